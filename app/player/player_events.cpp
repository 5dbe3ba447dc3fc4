// The player's main-timer steps (light colours, scrolling title, play time) and the handlers
// of its sliders, mute image and loop and random switches.

#include "app/player/player.h"
#include "app/player/cover_window.h"

#include "app/window/base.h"
#include "app/core/services.h"
#include "app/slider/slider.h"
#include "platform/media/media.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>

void StepLightColor(std::array<qint16, 3>& c) {
    qint16& r = c[0];
    qint16& g = c[1];
    qint16& b = c[2];
    auto up = [](qint16& v) { v = static_cast<qint16>(std::min(v + 4, 255)); };
    auto down = [](qint16& v) { v = static_cast<qint16>(std::max(v - 4, 0)); };
    if (r == 255 && g != 255 && b == 0) up(g);
    else if (r != 0 && g == 255 && b == 0) down(r);
    else if (r == 0 && g == 255 && b != 255) up(b);
    else if (r == 0 && g != 0 && b == 255) down(g);
    else if (r != 255 && g == 0 && b == 255) up(r);
    else if (r == 255 && g == 0 && b != 0) down(b);
}

void Base::CycleLightColors() {
    StepLightColor(LightColor);
    PaintLightPanels();
}

void Base::ScrollMarqueeText() {
    if (!IsPlaying) return;
    if (!SongText.isEmpty()) SongText = SongText.mid(1) + SongText.left(1);
    song->setText(SongText);
}

void Base::UpdatePlayTime() {
    if (!IsPlaying || !MediaPosition) return;
    // A position the graph cannot give leaves everything as it is.
    if (MediaPosition->Position() < 0) return;
    const auto rounded = [] { return static_cast<qint32>(std::nearbyint(MediaPosition->Position())); };
    // 1. The slider follows, except when it lags exactly one second behind.
    if (static_cast<qint64>(std::nearbyint(MediaPosition->Position() - Time_Slider->Value())) != 1)
        Time_Slider->SetValue(rounded());
    // 2-3. The time box and the slider's tip.
    ElapsedText = FormatMinSec(rounded());
    Timer_Text->setText(ElapsedText + QLatin1Char('/') + PlayingTime);
    Time_Slider->setToolTip(ElapsedText);
    // 4. The end of the track: the next entry, only when the play list has entries.
    const double duration = MediaPosition->Duration();
    if (duration >= 0 && rounded() >= static_cast<qint64>(std::trunc(duration)) && PlayListCount > 0) {
        SkipRequested = true;
        Next_Track_Click();
    }
}

// ---------------------------------------------------------------------------------------------
// Position slider: a click seeks once, a drag at every value change.

void Base::Time_Slider_Click() {
    if (IsPlaying && MediaPosition) MediaPosition->SetPosition(Time_Slider->Value());
    Time_Slider->setToolTip(ElapsedText);
}

void Base::Time_Slider_MouseDown(int) { TimeSliderDragging = 1; }

void Base::Time_Slider_MouseUp(int) { TimeSliderDragging = 0; }

void Base::Time_Slider_ValueChanged() {
    if (TimeSliderDragging == 1) Time_Slider_Click();
}

// ---------------------------------------------------------------------------------------------
// Volume, mute, balance

void Base::ApplySliderVolume(qint32 sliderValue) {
    PlayVolume = SliderVolume(sliderValue);
    if (IsPlaying && MediaControl) {
        BasicAudio = MediaControl;
        // While muted the graph keeps MuteVolume; unmuting applies the new value.
        if (!IsMuted()) BasicAudio->SetVolume(PlayVolume);
    }
}

void Base::Volume_Slider_Click() {
    if (CoverVolumeUpdating) return;
    MainVolumeUpdating = true;
    ApplySliderVolume(Volume_Slider->Value());
    Volume_Slider->setToolTip(QString::number(Volume_Slider->Value()) + QLatin1Char('%'));
    // The cover window's slider follows; its own handler sees MainVolumeUpdating.
    if (CoverWindowOpen && PlayCover) {
        PlayCover->Volume_Slider->SetValue(Volume_Slider->Value());
        PlayCover->Volume_Slider->setToolTip(Volume_Slider->toolTip());
    }
    MainVolumeUpdating = false;
}

void Base::Volume_Slider_ValueChanged() { Volume_Slider_Click(); }

void Base::mute_Click() {
    if (!IsMuted()) {
        SetMutePicture(true);
        if (IsPlaying && MediaControl) {
            PlayVolume = SliderVolume(Volume_Slider->Value());
            BasicAudio = MediaControl;
            BasicAudio->SetVolume(MuteVolume);
        }
    } else {
        SetMutePicture(false);
        if (IsPlaying && MediaControl) {
            BasicAudio = MediaControl;
            BasicAudio->SetVolume(PlayVolume);
        }
    }
}

void Base::Balance_Slider_Click() {
    if (IsPlaying && BasicAudio) BasicAudio->SetBalance(Balance_Slider->Value() * 200);
    Balance_Slider->setToolTip(QString::number(Balance_Slider->Value()));
}

void Base::Balance_Slider_ValueChanged() { Balance_Slider_Click(); }

// ---------------------------------------------------------------------------------------------
// Loop and random

void Base::CheckLoop_Click() {
    LoopPlay = CheckLoop->isChecked();
    if (CoverWindowOpen && PlayCover) PlayCover->mnu_PlayList_Loop->setChecked(LoopPlay);
}

void Base::CheckRandom_Click() {
    if (CoverWindowOpen && PlayCover) PlayCover->mnu_PlayList_Random->setChecked(CheckRandom->isChecked());
    if (CheckRandom->isChecked()) {
        RandomPlay = true;
        // The entry number becomes the slot that holds it.
        if (PlayListIndex > 0) {
            for (int p = 1; p <= PlayListCount; ++p)
                if (PlayOrder.value(p) == PlayListIndex) {
                    PlayListIndex = static_cast<qint16>(p);
                    break;
                }
        }
    } else {
        RandomPlay = false;
        // The slot becomes the entry number it holds.
        if (PlayListIndex >= 1 && PlayListCount >= 1) PlayListIndex = PlayOrder.value(CurrentPlayPosition());
    }
}

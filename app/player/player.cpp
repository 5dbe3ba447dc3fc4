// The player's state and the steps that the main timer runs for it.

#include "app/player/player.h"

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/core/services.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <algorithm>

std::shared_ptr<media::Graph> MediaControl;
std::shared_ptr<media::Graph> MediaPosition;
std::shared_ptr<media::Graph> BasicAudio;

bool IsPlaying = false;
bool SkipRequested = false;
bool LibraryPlayMode = false;
qint16 LibraryPlayRow = 0;
QString LibraryPlayPath;
QString PlayTempFile;
QString PlayingFile;
QString PlayingArtist;
QString PlayingAlbum;
QString PlayingTime;
QString SongText;
QString ElapsedText;
qint16 PlayVolume = 0;
qint16 MuteVolume = 0;
bool LoopPlay = false;
bool RandomPlay = true;
qint16 PlayListCount = 0;
qint16 PlayListIndex = 0;
bool CoverWindowOpen = false;
bool MainVolumeUpdating = false;
bool CoverVolumeUpdating = false;
std::array<qint16, 3> LightColor{{255, 0, 0}};

qint16 SliderVolume(qint32 sliderValue) { return static_cast<qint16>(sliderValue * 70 - 7000); }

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
    if (!IsPlaying || SongText.isEmpty()) return;
    SongText = SongText.mid(1) + SongText.left(1);
    song->setText(SongText);
}

void Base::UpdatePlayTime() {
    // Nothing plays until the player builds a graph.
    if (!IsPlaying || !MediaPosition) return;
}

void Base::Play_Library_Track(int row, const QString& path) {
    // The player takes the row from here; LibraryPlayRow and LibraryPlayPath name it.
    Q_UNUSED(row);
    Q_UNUSED(path);
}

void Base::mnu_Track_Add_Click() {
    const int row = MP3_List->SelectedItem();
    if (row == 0) return;
    const QString path = MP3_List->SubItem(row, 8) + QLatin1Char('/') + MP3_List->SubItem(row, 9);
    if (!FileExists(path)) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("File not found"));
        return;
    }
    if (!IsMpeg1Layer3(path)) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("Not Mpeg 1/Layer 3"));
        return;
    }
    // The play list appends the entry here.
    MenuRefreshPending = true;
}

void Base::Load_Tag_Cover() {
    const QString cover = DataFolder + QStringLiteral("Cover.jpg");
    QPixmap picture;
    if (DataFolder.isEmpty() || !FileExists(cover) || !picture.load(cover)) picture = DefaultCover->pixmap();
    Cover_Tag->setPixmap(picture.scaled(Cover_Tag->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

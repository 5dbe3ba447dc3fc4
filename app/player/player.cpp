// The player: Play, Pause, Stop, Next and Previous over the play list, library play, and the
// player's shared state.

#include "app/player/player.h"
#include "app/player/cover_window.h"

#include "app/window/base.h"
#include "app/cd/cd.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/slider/slider.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QSet>
#include <QLineEdit>
#include <QToolButton>

#include <cmath>

std::shared_ptr<media::Graph> MediaControl;
std::shared_ptr<media::Graph> MediaPosition;
std::shared_ptr<media::Graph> BasicAudio;

bool IsPlaying = false;
bool SkipRequested = false;
bool LibraryPlayMode = false;
qint32 LibraryPlayRow = 0;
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
bool HasSyncedLyrics = false;
qint16 LyricIndex = 0;
QString CoverCaption;
bool CoverWindowOpen = false;
bool MainVolumeUpdating = false;
bool CoverVolumeUpdating = false;
std::array<qint16, 3> LightColor{{255, 0, 0}};

qint16 SliderVolume(qint32 sliderValue) { return static_cast<qint16>(sliderValue * 70 - 7000); }

namespace {

const QString kBlanks20(20, QLatin1Char(' '));

// The source files whose start failed in the running failure loop of Play. An entry naming
// one of them again fails the same way: it is passed over without another copy and graph.
QSet<QString> gFailedSources;

// WAV and WMA files play in place; MP3 files from a copy without their ID3v2 tag.
bool PlaysInPlace(const QString& path) {
    const QString extension = path.right(3).toLower();
    return extension == QLatin1String("wav") || extension == QLatin1String("wma");
}

// The scrolling title: the file name without its extension, then 20 blanks.
QString TitleOf(const QString& path) {
    const QString name = GetFileNamePart(path);
    return name.left(std::max<qsizetype>(name.size() - 4, 0));
}

}  // namespace

int Base::PlayerState() const {
    const int state = MediaControl ? MediaControl->State(20) : -1;
    return state < 0 ? 0 : state;
}

bool Base::IsMuted() const { return mute->property("muted").toBool(); }

void Base::SetMutePicture(bool muted) {
    mute->setIcon(QIcon((muted ? nosound : sound)->pixmap()));
    mute->setProperty("muted", muted);
}

// ---------------------------------------------------------------------------------------------
// Play

void Base::Play_Track_Click() {
    // Nothing plays while the CD player panel holds the player.
    if (PlayerHeldByCd()) return;
    // Inside the failure loop below, the Next of a failed start (and a Play the user gives
    // while the loop yields) asks for the following start here instead of starting it itself,
    // so that failures never nest.
    if (playStarting_) {
        playStartPending_ = true;
        playSearchStopped_ = false;
        return;
    }
    const int state = PlayerState();
    if (state == 1) {
        MediaControl->Run();
        return;
    }
    if (state == 2 || PlayListCount == 0) return;
    playStarting_ = true;
    gFailedSources.clear();
    // The search for an entry that starts yields to the message loop after every failed start,
    // so that the window stays live through a long list of files that cannot play. Meanwhile
    // a Stop ends the search, a Play, Next, Previous or double-click moves it to the entry they
    // chose, and Library > Exit or an ending application or session (as the window learns of
    // them) ends it.
    // At most one failed start per entry; then the player stays stopped.
    int failed = 0;
    for (;;) {
        playStartPending_ = false;
        if (StartPlayListEntry()) break;
        gFailedSources.insert(PlayListFiles.value(EntryAtPosition(PlayListIndex)));
        ++failed;
        Stop_Track_Click();
        if (failed >= PlayListCount) break;
        playSearchStopped_ = false;
        QCoreApplication::processEvents();
        if (quitRequested_ || PlayListCount == 0 || PlayerHeldByCd()) break;
        // A start asked for meanwhile goes first (the list may be another one now: every
        // entry gets its try again, those that failed cost no graph); else a Stop ends the
        // search.
        if (playStartPending_) {
            failed = 0;
            continue;
        }
        if (playSearchStopped_) break;
        Next_Track_Click();
        if (!playStartPending_ || PlayListCount == 0) break;
    }
    playStarting_ = false;
    gFailedSources.clear();
}

bool Base::PlayerHeldByCd() const { return !mnu_Extra_CD_Player->isEnabled() && !RipperMenuLock; }

bool Base::StartPlayListEntry() {
    PlayListIndex = CurrentPlayPosition();
    const qint16 entry = EntryAtPosition(PlayListIndex);
    const QString source = PlayListFiles.value(entry);
    if (gFailedSources.contains(source)) {
        HasSyncedLyrics = false;
        LyricIndex = 0;
        return false;
    }
    const bool inPlace = PlaysInPlace(source);
    const QString play01 = DataFolder + QStringLiteral("Play01.mp3");
    const QString play02 = DataFolder + QStringLiteral("Play02.mp3");
    QString playFile;
    bool copied = true;
    if (inPlace) {
        // The older copy goes; the last one used stays until the next MP3 overwrites the other.
        if (PlayTempFile == play01) txn::RemoveWorkFile(play02);
        else if (PlayTempFile == play02) txn::RemoveWorkFile(play01);
        playFile = source;
    } else {
        playFile = PlayTempFile == play01 ? play02 : play01;
        txn::RemoveWorkFile(playFile);
        copied = CopyAudioWithoutId3v2(source, playFile);
    }
    HasSyncedLyrics = false;
    LyricIndex = 0;
    if (!copied) return false;

    PlayFind(entry);
    PlayingArtist = Play_List->Text(entry);
    PlayingAlbum = Play_List->SubItem(entry, 1);
    PlayingTime = Play_List->SubItem(Play_List->SelectedItem(), 3);
    const QString title = TitleOf(source);
    SongText = title + kBlanks20;

    // From here a failure records the play file, then the caller stops and moves on.
    if (!inPlace) HasSyncedLyrics = ReadSyncedLyricsFromTag(source);
    if (CoverWindowOpen && PlayCover) {
        PlayCover->ApplyLyricState();
        if (HasSyncedLyrics) PlayCover->LayoutLyrics();
    }
    if (!StartGraph(playFile)) {
        PlayTempFile = playFile;
        PlayingFile = source;
        return false;
    }
    if (!inPlace) Load_Play_Cover(source);
    if (CoverWindowOpen) {
        CoverCaption = title;
        if (PlayCover) {
            if (!inPlace) PlayCover->Image1->setPixmap(Cover_Play->pixmap());
            PlayCover->setWindowTitle(title);
        }
    }
    SkipRequested = false;
    PlayTempFile = playFile;
    PlayingFile = source;
    return true;
}

bool Base::StartGraph(const QString& file) {
    auto graph = std::make_shared<media::Graph>();
    MediaControl = graph;
    MediaPosition = graph;
    // A free-format MP3 (no bit rate in its frame headers) needs a decoder that takes it.
    if (!PlaysInPlace(file)) {
        MpegInfo first;
        graph->SetFreeFormat(ReadMpegInfo(file, first, AudioStart(file)) > 0 && first.FreeFrameLength > 0);
    }
    if (!graph->RenderFile(file)) return false;
    // The framework learns the duration of some constant bit rate MP3 files (32 to 56 kbit/s)
    // only after a while of playing: until then the length counts from the MPEG frames, as
    // the Time column has it.
    if (graph->Duration() < 0 && !PlaysInPlace(file)) {
        const qint32 seconds = GetTrackSeconds(file);
        if (seconds > 0) graph->SetKnownDuration(seconds);
    }
    if (!graph->Run()) return false;
    const double duration = graph->Duration();
    // A length that rounds to 0 seconds leaves the slider no range: the start fails.
    if (duration < 0 || !Time_Slider->SetMax(static_cast<qint32>(std::nearbyint(duration)))) return false;
    BasicAudio = graph;
    graph->SetVolume(IsMuted() ? MuteVolume : PlayVolume);
    // The balance is not applied: a new graph starts centred.
    IsPlaying = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pause, Stop

void Base::Pause_Track_Click() {
    const int state = PlayerState();
    if (state == 1) MediaControl->Run();
    else if (state == 2) MediaControl->Pause();
}

void Base::Stop_Track_Click() {
    // A Stop given while Play looks for an entry that starts ends that search.
    if (playStarting_) {
        playSearchStopped_ = true;
        playStartPending_ = false;
    }
    LibraryPlayMode = false;
    lblLibPlay->hide();
    const int state = PlayerState();
    if (state != 1 && state != 2) return;
    MediaControl->Stop();
    SongText.clear();
    song->clear();
    Timer_Text->clear();
    MediaControl.reset();
    MediaPosition.reset();
    BasicAudio.reset();
    IsPlaying = false;
    ShowCover(Cover_Play, QPixmap());
    PlayVolume = SliderVolume(Volume_Slider->Value());
    if (CoverWindowOpen) {
        CoverCaption = QStringLiteral("Cover Image (current playing track)");
        if (PlayCover) {
            PlayCover->Image1->setPixmap(Cover_Play->pixmap());
            PlayCover->setWindowTitle(CoverCaption);
        }
    }
    PlayingArtist.clear();
    PlayingAlbum.clear();
}

// ---------------------------------------------------------------------------------------------
// Next, Previous

void Base::Next_Track_Click() {
    if (LibraryPlayMode) {
        WalkLibrary(1);
        return;
    }
    const int state = PlayerState();
    if (state == 1 || state == 2) {
        // The user's Next on the last entry without loop lets it play on.
        if (!LoopPlay && !SkipRequested && PlayListIndex == PlayListCount) return;
        Stop_Track_Click();
    }
    FrameTag1->setEnabled(true);
    FrameTag2->setEnabled(true);
    if (PlayListCount == 0) return;
    qint32 next = qint32(PlayListIndex) + 1;
    if (next > PlayListCount) {
        if (!LoopPlay) {
            PlayListIndex = PlayListCount;
            return;
        }
        next = 1;
    }
    PlayListIndex = static_cast<qint16>(next);
    Play_Track_Click();
}

void Base::Previous_Track_Click() {
    if (LibraryPlayMode) {
        WalkLibrary(-1);
        return;
    }
    const int state = PlayerState();
    if (state == 1 || state == 2) Stop_Track_Click();
    if (PlayListCount == 0) return;
    qint32 previous = qint32(PlayListIndex) - 1;
    if (previous < 1) previous = LoopPlay ? PlayListCount : 1;
    PlayListIndex = static_cast<qint16>(previous);
    Play_Track_Click();
}

void Base::WalkLibrary(int step) {
    const qint32 rows = MP3_List->Count();
    for (;;) {
        LibraryPlayRow += step;
        if (LibraryPlayRow > rows || LibraryPlayRow < 1) break;
        const qint32 row = LibraryPlayRow;
        MP3_List->SetSelectedItem(0);
        MP3_List->SetSelectedItem(row);
        MP3_List->EnsureVisible(row);
        const QString path = MP3_List->SubItem(row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(row, FieldFilename);
        if (path.right(4).toLower() == QLatin1String(".mp3") && FileExists(path) && IsMpeg1Layer3(path)) {
            LibraryPlayPath = path;
            Play_Library_Track(row, path);
            MP3_List->setFocus();
            return;
        }
    }
    // Off the list's end: the play list takes over.
    LibraryPlayMode = false;
    lblLibPlay->hide();
    Stop_Track_Click();
    if (step > 0) Next_Track_Click();
    else Previous_Track_Click();
}

// ---------------------------------------------------------------------------------------------
// Library play

void Base::Play_Library_Track(qint32 row, const QString& path) {
    Stop_Track_Click();
    LibraryPlayMode = true;
    lblLibPlay->show();
    const QString play00 = DataFolder + QStringLiteral("Play00.mp3");
    txn::RemoveWorkFile(play00);
    if (!CopyAudioWithoutId3v2(path, play00)) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("Cannot play Library track"));
        Stop_Track_Click();
        LibraryPlayMode = false;
        lblLibPlay->hide();
        Next_Track_Click();
        return;
    }
    PlayingArtist = MP3_List->Text(row);
    PlayingAlbum = MP3_List->SubItem(row, 1);
    PlayingTime = MP3_List->SubItem(row, 4);
    SongText = TitleOf(path) + kBlanks20;
    const bool started = StartGraph(play00);
    PlayTempFile = play00;
    PlayingFile = path;
    if (!started) {
        // As a failed play-list start: stop and go on with the play list.
        Stop_Track_Click();
        Next_Track_Click();
        return;
    }
    Load_Play_Cover(path);
    SkipRequested = false;
    MenuRefreshPending = true;
}

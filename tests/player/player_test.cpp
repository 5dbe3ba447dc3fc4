// The player on a real offscreen main window over real MP3 files (hand-built tags with covers
// and synced lyrics before lame's audio) and WAV files: the temporary play copies, Play,
// Pause, Stop, Next and Previous, random order and loop, library play, volume, mute and
// balance as the pipeline reads them back, the timer steps, cover pictures, delete and clear.

#include "tests/player/player_window_fixture.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/player/cover_window.h"
#include "app/player/player.h"
#include "app/slider/slider.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace mainwindow;
using namespace tagbuild;

namespace {

struct Files {
    QString folder;
    QString covered, plain, third, broken, longer, wav;
    QByteArray coverJpeg;
    TestLibrary library;
};
Files* files = nullptr;

QByteArray AudioOf(double seconds) {
    const QString path = testsupport::NewScratchFolder(QStringLiteral("tone")) + QStringLiteral("/tone.mp3");
    EXPECT_TRUE(testsupport::MakeMp3(path, seconds, {QStringLiteral("-b"), QStringLiteral("128")}));
    return testsupport::ReadAll(path);
}

class Player : public playertest::PlayerWindowTest {
protected:
    static void SetUpTestSuite() {
        files = new Files;
        Files& f = *files;
        f.folder = testsupport::NewScratchFolder(QStringLiteral("player"));
        const QByteArray audio2 = AudioOf(2.0), audio6 = AudioOf(6.0);
        f.coverJpeg = Jpeg(QColor(220, 20, 20), 64);
        auto write = [&f](const QString& name, const QByteArray& bytes) {
            const QString path = f.folder + QLatin1Char('/') + name;
            EXPECT_TRUE(testsupport::WriteAll(path, bytes));
            return path;
        };
        f.covered = write(QStringLiteral("Ann - Covered.mp3"),
                          Tag(TextFrame("TPE1", "Ann") + TextFrame("TALB", "Reds") + TextFrame("TIT2", "Covered") +
                                  PictureFrame("image/jpeg", 3, f.coverJpeg) +
                                  LyricsFrame({{"First line", 0}, {"\nThe second and longest line", 900}}),
                              64) +
                              audio2);
        f.plain = write(QStringLiteral("Bob - Plain.mp3"),
                        Tag(TextFrame("TPE1", "Bob") + TextFrame("TIT2", "Plain") + TextFrame("TLEN", "2000")) + audio2);
        f.third = write(QStringLiteral("Cy - Third.mp3"), Tag(TextFrame("TPE1", "Cy")) + audio2);
        f.broken = write(QStringLiteral("Broken.mp3"),
                         Tag(TextFrame("TPE1", "Dee") + PictureFrame("image/jpeg", 3, "not a picture at all")) + audio2);
        f.longer = write(QStringLiteral("Long.mp3"), Tag(TextFrame("TPE1", "Eve")) + audio6);
        f.wav = f.folder + QStringLiteral("/Chime.wav");
        EXPECT_TRUE(testsupport::MakeWav(f.wav, 2.0));
        f.library = SampleLibrary(3);
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWindow(files->library.otl));
        ASSERT_EQ(base->MP3_List->Count(), 3);
        ASSERT_FALSE(RandomPlay);
        boxes.Clear();
    }
    void TearDown() override {
        PlayerWindowTest::TearDown();
        media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    }

    static QString DataFile(const char* name) { return DataFolder + QString::fromLatin1(name); }
    static double Position() { return MediaPosition ? MediaPosition->Position() : -1; }
    // Lets the graph play until its position reaches the duration's whole seconds.
    static void PlayOut() {
        ASSERT_TRUE(MediaPosition);
        QElapsedTimer clock;
        clock.start();
        const double end = std::trunc(MediaPosition->Duration());
        while (std::nearbyint(MediaPosition->Position()) < end && clock.elapsed() < 10000) QTest::qWait(10);
        ASSERT_GE(std::nearbyint(MediaPosition->Position()), end);
    }
    static void Wait(int ms) { QTest::qWait(ms); }
    // The position once the graph answers again after a seek (it answers no position while the
    // seek is under way, which takes longer than a fixed wait on a loaded machine); at most a
    // second, so that the playing position cannot drift to the target by itself meanwhile.
    static double PositionAfterSeek() {
        QElapsedTimer clock;
        clock.start();
        do QTest::qWait(20);
        while (Position() < 0 && clock.elapsed() < 1000);
        return Position();
    }
    QImage CoverImage() const { return base->Cover_Play->pixmap().toImage(); }
    QImage DefaultImage() const { return base->DefaultCover->pixmap().toImage(); }
};

TEST_F(Player, TemporaryCopiesAlternateAndAWavPlaysInPlace) {
    Entries({files->covered, files->plain, files->wav, files->third});
    EXPECT_EQ(base->Play_List->SubItem(2, 3), QStringLiteral("00:02"));  // from TLEN
    base->Play_Track_Click();
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(base->PlayerState(), 2);
    EXPECT_EQ(PlayTempFile, DataFile("Play01.mp3"));
    EXPECT_EQ(PlayingFile, files->covered);
    EXPECT_EQ(PlayingArtist, QStringLiteral("Ann"));
    EXPECT_EQ(PlayingAlbum, QStringLiteral("Reds"));
    EXPECT_EQ(base->Play_List->SelectedItem(), 1);
    EXPECT_TRUE(HasSyncedLyrics);
    EXPECT_EQ(LyricLines.value(LyricLongestLine), QStringLiteral("The second and longest line"));
    EXPECT_EQ(SongText, QStringLiteral("Ann - Covered") + QString(20, QLatin1Char(' ')));
    EXPECT_EQ(base->Time_Slider->Max(), 2);
    // The copy is the audio without the tag.
    const QByteArray copy = testsupport::ReadAll(DataFile("Play01.mp3"));
    ASSERT_GE(copy.size(), 2);
    EXPECT_EQ(quint8(copy[0]), 0xFF);

    base->Next_Track_Click();
    EXPECT_EQ(PlayTempFile, DataFile("Play02.mp3"));
    EXPECT_EQ(PlayingFile, files->plain);
    EXPECT_TRUE(QFile::exists(DataFile("Play01.mp3")));

    base->Next_Track_Click();  // the WAV: in place, the older copy goes
    EXPECT_EQ(PlayTempFile, files->wav);
    EXPECT_EQ(PlayingFile, files->wav);
    EXPECT_TRUE(IsPlaying);
    EXPECT_FALSE(HasSyncedLyrics);
    EXPECT_FALSE(QFile::exists(DataFile("Play01.mp3")));
    EXPECT_TRUE(QFile::exists(DataFile("Play02.mp3")));

    base->Next_Track_Click();
    EXPECT_EQ(PlayTempFile, DataFile("Play01.mp3"));
    EXPECT_EQ(PlayingFile, files->third);
    EXPECT_EQ(base->Play_List->SelectedItem(), 4);

    // Stop keeps the play file and the entry; the panel empties.
    base->Stop_Track_Click();
    EXPECT_FALSE(IsPlaying);
    EXPECT_FALSE(MediaControl);
    EXPECT_EQ(PlayingFile, files->third);
    EXPECT_EQ(PlayListIndex, 4);
    EXPECT_TRUE(base->song->text().isEmpty());
    EXPECT_TRUE(PlayingArtist.isEmpty());
}

// Constant bit rates of 32 to 56 kbit/s, as lame writes them (MPEG-2 at its own sample rate
// for a 44.1 kHz source, or MPEG-1 when told to keep 44.1 kHz): the media framework gives
// their duration only after a while of playing, so the length comes from the frames.
TEST_F(Player, LowBitRateFilesPlayAndAdvanceAtTheirEnd) {
    const QStringList settings[] = {
        {QStringLiteral("-b"), QStringLiteral("32")},
        {QStringLiteral("-b"), QStringLiteral("48")},
        {QStringLiteral("-b"), QStringLiteral("56")},
        {QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("--resample"), QStringLiteral("44.1")},
        {QStringLiteral("-b"), QStringLiteral("56"), QStringLiteral("--resample"), QStringLiteral("44.1")},
    };
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("lowrate"));
    for (const QStringList& lame : settings) {
        SCOPED_TRACE(lame.join(QLatin1Char(' ')).toStdString());
        base->mnu_PlayList_Clear_Click();
        const QString tone = folder + QStringLiteral("/tone.mp3");
        ASSERT_TRUE(testsupport::MakeMp3(tone, 3.0, lame));
        const QString track = folder + QStringLiteral("/Low ") + lame.join(QString()) + QStringLiteral(".mp3");
        ASSERT_TRUE(testsupport::WriteAll(track, Tag(TextFrame("TPE1", "Lo")) + testsupport::ReadAll(tone)));
        Entries({track, files->plain});
        base->Play_Track_Click();
        EXPECT_TRUE(IsPlaying);
        EXPECT_EQ(PlayingFile, track);
        EXPECT_EQ(base->Time_Slider->Max(), 3);
        EXPECT_EQ(base->Play_List->SubItem(1, 3), QStringLiteral("00:03"));
        // Played out (the test sink does not keep time), the play-time step moves on.
        QElapsedTimer clock;
        clock.start();
        while (Position() < 2.6 && clock.elapsed() < 10000) Wait(10);
        base->UpdatePlayTime();
        EXPECT_EQ(PlayingFile, files->plain);
        EXPECT_TRUE(IsPlaying);
    }
}

// A free-format MP3 (no bit rate in its frame headers, as `lame --freeformat` writes it): the
// framework's first choice of decoder refuses it, the graph takes one that decodes it, and the
// track plays to its end with its elapsed time counting up.
TEST_F(Player, FreeFormatFilePlaysToItsEnd) {
    if (!media::Graph::FreeFormatDecoderInstalled()) GTEST_SKIP() << "no decoder for free-format MP3 is installed";
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("freeformat"));
    const QString tone = folder + QStringLiteral("/tone.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(tone, 3.0, {QStringLiteral("--freeformat"), QStringLiteral("-b"), QStringLiteral("320")}));
    MpegInfo first;
    ASSERT_GT(ReadMpegInfo(tone, first, 1), 0);
    ASSERT_GT(first.FreeFrameLength, 0);
    const QString track = folder + QStringLiteral("/Fay - Free.mp3");
    ASSERT_TRUE(testsupport::WriteAll(track, Tag(TextFrame("TPE1", "Fay")) + testsupport::ReadAll(tone)));
    Entries({track, files->plain});
    EXPECT_EQ(base->Play_List->SubItem(1, 3), QStringLiteral("00:03"));

    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    ASSERT_EQ(PlayingFile, track);
    EXPECT_EQ(base->Time_Slider->Max(), 3);
    // The play-time step, as the main timer runs it, until the track has ended.
    QStringList shown;
    QElapsedTimer clock;
    clock.start();
    while (PlayingFile == track && clock.elapsed() < 15000) {
        base->UpdatePlayTime();
        if (PlayingFile == track && (shown.isEmpty() || shown.last() != ElapsedText)) shown << ElapsedText;
        Wait(50);
    }
    EXPECT_EQ(PlayingFile, files->plain);
    EXPECT_TRUE(shown.contains(QStringLiteral("00:01"))) << shown.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("00:02"))) << shown.join(QLatin1Char(' ')).toStdString();
}

TEST_F(Player, PauseAndPlayResumeWithoutRestarting) {
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));
    Entries({files->longer});
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    Wait(500);
    const media::Graph* graph = MediaControl.get();
    base->Pause_Track_Click();
    EXPECT_EQ(base->PlayerState(), 1);
    const double paused = Position();
    EXPECT_GT(paused, 0.2);
    Wait(300);
    EXPECT_NEAR(Position(), paused, 0.05);
    EXPECT_TRUE(IsPlaying);  // paused still counts as playing
    base->Play_Track_Click();  // resumes the same graph
    EXPECT_EQ(base->PlayerState(), 2);
    EXPECT_EQ(MediaControl.get(), graph);
    EXPECT_EQ(PlayTempFile, DataFile("Play01.mp3"));
    Wait(300);
    EXPECT_GT(Position(), paused + 0.1);
    // Play while running changes nothing; Pause twice resumes.
    base->Play_Track_Click();
    EXPECT_EQ(MediaControl.get(), graph);
    EXPECT_EQ(PlayTempFile, DataFile("Play01.mp3"));
    base->Pause_Track_Click();
    base->Pause_Track_Click();
    EXPECT_EQ(base->PlayerState(), 2);
}

TEST_F(Player, NextAndPreviousAtBothEndsWithAndWithoutLoop) {
    Entries({files->covered, files->plain, files->third});
    struct Case {
        const char* name;
        bool loop;
        qint16 start;          // the entry playing first
        int action;            // 0 Next pressed, 1 end of track, 2 Previous pressed
        QString playing;       // "" = stopped
        qint16 indexAfter;
    } cases[] = {
        {"Next on the last entry, loop off: it plays on", false, 3, 0, files->third, 3},
        {"end of the last track, loop off: stopped", false, 3, 1, QString(), 3},
        {"Next on the last entry, loop on: the first", true, 3, 0, files->covered, 1},
        {"end of the last track, loop on: the first", true, 3, 1, files->covered, 1},
        {"end of a track: the next", false, 1, 1, files->plain, 2},
        {"Previous on the first, loop off: the first again", false, 1, 2, files->covered, 1},
        {"Previous on the first, loop on: the last", true, 1, 2, files->third, 3},
        {"Previous in the middle", false, 2, 2, files->covered, 1},
    };
    for (const Case& c : cases) {
        base->Stop_Track_Click();
        base->CheckLoop->setChecked(c.loop);
        ASSERT_EQ(LoopPlay, c.loop);
        PlayListIndex = c.start;
        base->Play_Track_Click();
        ASSERT_TRUE(IsPlaying) << c.name;
        const media::Graph* graph = MediaControl.get();
        if (c.action == 0) base->Next_Track_Click();
        if (c.action == 2) base->Previous_Track_Click();
        if (c.action == 1) {
            PlayOut();
            base->UpdatePlayTime();
        }
        EXPECT_EQ(IsPlaying ? PlayingFile : QString(), c.playing) << c.name;
        EXPECT_EQ(PlayListIndex, c.indexAfter) << c.name;
        if (c.action == 0 && !c.loop) { EXPECT_EQ(MediaControl.get(), graph) << c.name; }
    }
    // Next while stopped plays the following entry without a stop.
    base->Stop_Track_Click();
    PlayListIndex = 1;
    base->Next_Track_Click();
    EXPECT_EQ(PlayingFile, files->plain);
}

TEST_F(Player, RandomModePlaysThePlayOrderEntryAndTheToggleKeepsTheCurrentEntry) {
    Entries({files->covered, files->plain, files->third});
    base->CheckRandom->setChecked(true);
    ASSERT_TRUE(RandomPlay);
    PlayOrder = {0, 3, 1, 2};
    PlayListIndex = 1;
    base->Play_Track_Click();
    EXPECT_EQ(PlayingFile, files->third);
    EXPECT_EQ(base->Play_List->SelectedItem(), 3);
    base->Next_Track_Click();  // slot 2
    EXPECT_EQ(PlayingFile, files->covered);
    EXPECT_EQ(base->Play_List->SelectedItem(), 1);

    // Double-click on row 2: the slot that holds entry 2.
    base->Play_List->SetSelectedItem(2);
    base->Play_List_DblClick();
    EXPECT_EQ(PlayListIndex, 3);
    EXPECT_EQ(PlayingFile, files->plain);

    base->Stop_Track_Click();
    PlayOrder = {0, 2, 3, 1};
    PlayListIndex = 3;
    base->CheckRandom->setChecked(false);
    EXPECT_EQ(PlayListIndex, 1);  // slot 3 holds entry 1
    base->CheckRandom->setChecked(true);
    EXPECT_EQ(PlayListIndex, 3);  // entry 1 lies in slot 3
    // An index beyond the count counts as 1.
    PlayListIndex = 9;
    base->Play_Track_Click();
    EXPECT_EQ(PlayListIndex, 1);
    EXPECT_EQ(PlayingFile, files->plain);
}

TEST_F(Player, LibraryPlayWalksTheLibraryAndThenThePlayList) {
    const TestLibrary& lib = files->library;
    Entries({files->covered, files->plain});
    LibraryPlayRow = 2;
    base->Play_Library_Track(2, lib.paths[1]);
    EXPECT_TRUE(LibraryPlayMode);
    EXPECT_TRUE(base->lblLibPlay->isVisibleTo(base.get()));
    EXPECT_EQ(base->lblLibPlay->text(), QStringLiteral("Playing from Library !!!"));
    EXPECT_EQ(PlayTempFile, DataFile("Play00.mp3"));
    EXPECT_EQ(PlayingFile, lib.paths[1]);
    EXPECT_EQ(PlayingArtist, base->MP3_List->Text(2));
    EXPECT_TRUE(MenuRefreshPending);
    EXPECT_EQ(base->Play_List->SelectedItem(), 0);  // the play list is not touched

    base->Next_Track_Click();
    EXPECT_EQ(PlayingFile, lib.paths[2]);
    EXPECT_EQ(base->MP3_List->SelectedItem(), 3);
    EXPECT_TRUE(LibraryPlayMode);
    // Off the end: library play ends and the play list's next entry plays.
    base->Next_Track_Click();
    EXPECT_FALSE(LibraryPlayMode);
    EXPECT_FALSE(base->lblLibPlay->isVisibleTo(base.get()));
    EXPECT_EQ(PlayingFile, files->plain);
    EXPECT_EQ(PlayListIndex, 2);

    // Previous walks back; from row 1 it leaves the library for the play list.
    LibraryPlayRow = 1;
    base->Play_Library_Track(1, lib.paths[0]);
    base->Previous_Track_Click();
    EXPECT_FALSE(LibraryPlayMode);
    EXPECT_EQ(PlayingFile, files->covered);

    // The right button plays the selected row.
    base->MP3_List->SetSelectedItem(3);
    base->MP3_List_MouseUp(2, 0, 1, 1);
    EXPECT_TRUE(LibraryPlayMode);
    EXPECT_EQ(PlayingFile, lib.paths[2]);
    EXPECT_EQ(LibraryPlayRow, 3);

    // With an empty play list the end of a library track does not advance.
    base->mnu_PlayList_Clear_Click();
    LibraryPlayRow = 1;
    base->Play_Library_Track(1, lib.paths[0]);
    PlayOut();
    base->UpdatePlayTime();
    EXPECT_TRUE(IsPlaying);
    EXPECT_TRUE(LibraryPlayMode);
    EXPECT_EQ(PlayingFile, lib.paths[0]);
    // A double-click on the empty play list stops it.
    base->Play_List_DblClick();
    EXPECT_FALSE(IsPlaying);
    EXPECT_FALSE(LibraryPlayMode);
}

TEST_F(Player, LibraryTrackThatCannotBeCopiedIsReportedAndThePlayListGoesOn) {
    Entries({files->covered, files->plain});
    const QString saved = DataFolder;
    // A data folder that nobody can write into: its path names a file.
    const QString notAFolder = testsupport::NewScratchFolder(QStringLiteral("nodata")) + QStringLiteral("/file");
    testsupport::WriteAll(notAFolder, "x");
    DataFolder = notAFolder + QLatin1Char('/');
    base->Play_Library_Track(1, files->library.paths[0]);
    DataFolder = saved;
    ASSERT_GE(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Cannot play Library track"));
    EXPECT_EQ(boxes.Last().text, files->library.paths[0]);
    EXPECT_FALSE(LibraryPlayMode);
    EXPECT_FALSE(base->lblLibPlay->isVisibleTo(base.get()));
    // Next went on with the play list (from entry 1 to entry 2).
    EXPECT_FALSE(IsPlaying);  // its copies could not be written either
    EXPECT_EQ(PlayListIndex, 2);
}

TEST_F(Player, AListWhoseFilesAllFailEndsStoppedWithLoopOn) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("vanish"));
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const QString p = folder + QStringLiteral("/t%1.mp3").arg(i);
        QFile::copy(files->plain, p);
        paths << p;
    }
    // A WAV the graph cannot render takes the failure path after its start was recorded.
    const QString bad = folder + QStringLiteral("/bad.wav");
    testsupport::WriteAll(bad, QByteArray(5000, 'w'));
    paths << bad;
    Entries(paths);
    for (int i = 0; i < 3; ++i) QFile::remove(paths[i]);
    base->CheckLoop->setChecked(true);
    base->Play_Track_Click();
    EXPECT_FALSE(IsPlaying);
    EXPECT_EQ(base->PlayerState(), 0);
    EXPECT_GE(PlayListIndex, 1);
    EXPECT_LE(PlayListIndex, PlayListCount);

    // A long list of vanished files: no deep recursion, and it ends.
    base->mnu_PlayList_Clear_Click();
    QStringList many;
    for (int i = 0; i < 3000; ++i) many << folder + QStringLiteral("/gone%1.mp3").arg(i);
    Entries(many);
    base->Play_Track_Click();
    EXPECT_FALSE(IsPlaying);
    base->CheckLoop->setChecked(false);
    PlayListIndex = 1;
    base->Play_Track_Click();
    EXPECT_FALSE(IsPlaying);
    EXPECT_EQ(PlayListIndex, PlayListCount);
}

// Library > Exit chosen while Play looks for an entry that starts (it yields after each failed
// start) ends that search at once: the program is ending.
TEST_F(Player, ExitEndsTheSearchForAnEntryThatStarts) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("exitsearch"));
    QStringList gone;
    for (int i = 0; i < 500; ++i) gone << folder + QStringLiteral("/gone%1.mp3").arg(i);
    Entries(gone);
    base->CheckLoop->setChecked(true);
    int ends = 0;
    const auto endProcess = Base::EndProcess;
    Base::EndProcess = [&ends](int) { ++ends; };
    QTimer::singleShot(0, base.get(), [this] { base->mnu_Library_Exit_Click(); });
    base->Play_Track_Click();
    Base::EndProcess = endProcess;
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(IsPlaying);
    // The search ended within the first few entries instead of trying all 500.
    EXPECT_LE(PlayListIndex, 5);
}

TEST_F(Player, VolumeMuteAndBalanceReachThePipeline) {
    Entries({files->covered, files->plain});
    base->Play_Track_Click();
    ASSERT_TRUE(MediaControl);
    EXPECT_EQ(MediaControl->Volume(), -1400);  // slider at 80
    base->Volume_Slider->SetValue(50);
    EXPECT_EQ(MediaControl->Volume(), -3500);
    EXPECT_EQ(base->Volume_Slider->toolTip(), QStringLiteral("50%"));
    base->mute_Click();
    EXPECT_TRUE(base->IsMuted());
    EXPECT_EQ(MediaControl->Volume(), -7000);
    base->Volume_Slider->SetValue(20);  // muted: the graph keeps the mute volume
    EXPECT_EQ(MediaControl->Volume(), -7000);
    EXPECT_EQ(PlayVolume, -5600);
    base->mute_Click();
    EXPECT_FALSE(base->IsMuted());
    EXPECT_EQ(MediaControl->Volume(), -5600);
    base->Volume_Slider->SetValue(0);
    EXPECT_EQ(MediaControl->Volume(), -7000);
    base->Volume_Slider->SetValue(100);
    EXPECT_EQ(MediaControl->Volume(), 0);

    base->Balance_Slider->SetValue(-50);
    EXPECT_EQ(MediaControl->Balance(), -10000);
    EXPECT_EQ(base->Balance_Slider->toolTip(), QStringLiteral("-50"));
    base->Balance_Slider->SetValue(12);
    EXPECT_EQ(MediaControl->Balance(), 2400);
    // A new track starts centred although the slider stays.
    base->Next_Track_Click();
    EXPECT_EQ(MediaControl->Balance(), 0);
    EXPECT_EQ(base->Balance_Slider->Value(), 12);

    // Muted when a track starts: the mute volume at once.
    base->mute_Click();
    base->Stop_Track_Click();
    PlayListIndex = 1;
    base->Play_Track_Click();
    EXPECT_EQ(MediaControl->Volume(), -7000);
    base->mute_Click();
    EXPECT_EQ(MediaControl->Volume(), 0);
}

TEST_F(Player, PlayTimeStepAndSeeking) {
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));
    Entries({files->longer});
    base->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(base.get()));
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    EXPECT_EQ(base->Time_Slider->Max(), 6);
    PlayingTime = QStringLiteral("00:06");
    QElapsedTimer clock;
    clock.start();
    while (Position() < 1.6 && clock.elapsed() < 10000) Wait(20);
    base->UpdatePlayTime();
    EXPECT_EQ(base->Time_Slider->Value(), 2);
    EXPECT_EQ(base->Timer_Text->text(), QStringLiteral("00:02/00:06"));
    EXPECT_EQ(base->Time_Slider->toolTip(), QStringLiteral("00:02"));

    // A value written by code does not seek.
    base->Time_Slider->SetValue(5);
    EXPECT_LT(Position(), 3.0);
    // A real click on the slider seeks once, to the value it gives.
    cpvSlider* slider = base->Time_Slider;
    const double L = slider->width() - slider->SliderIcon().width();
    const int x = int(L * 4 / 6 + slider->SliderIcon().width() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
    EXPECT_EQ(slider->Value(), 4);
    EXPECT_EQ(base->TimeSliderDragging, 0);
    EXPECT_NEAR(PositionAfterSeek(), 4.0, 0.5);
    // A drag seeks at every value change.
    const int thumb = int(slider->ThumbPosition().x()) + 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(thumb, 4));
    EXPECT_EQ(base->TimeSliderDragging, 1);
    QTest::mouseMove(slider, QPoint(thumb - int(L * 3 / 6), 4));
    EXPECT_EQ(slider->Value(), 1);
    EXPECT_NEAR(PositionAfterSeek(), 1.0, 0.5);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(thumb - int(L * 3 / 6), 4));
    EXPECT_EQ(base->TimeSliderDragging, 0);
}

TEST_F(Player, CoverPictures) {
    Entries({files->covered, files->plain, files->broken});
    base->Play_Track_Click();
    EXPECT_EQ(testsupport::ReadAll(DataFile("Playing.jpg")), files->coverJpeg);
    const QImage shown = CoverImage();
    const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(centre.red(), 180);
    EXPECT_LT(centre.green(), 80);
    // The next track has no picture: the old work file is gone and the default shows.
    base->Next_Track_Click();
    EXPECT_FALSE(QFile::exists(DataFile("Playing.jpg")));
    EXPECT_EQ(CoverImage(), DefaultImage());
    // A picture that cannot be loaded: the default picture, and the track plays.
    base->Next_Track_Click();
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, files->broken);
    EXPECT_EQ(CoverImage(), DefaultImage());

    // The play list's click shows the entry's tags and its cover in the tag panel.
    base->Play_List->SetSelectedItem(1);
    base->Play_List_Click();
    EXPECT_EQ(SelectedTrackPath, files->covered);
    EXPECT_EQ(base->Tag2_Text_Artist->text(), QStringLiteral("Ann"));
    const QImage tag = base->Cover_Tag->pixmap().toImage();
    EXPECT_GT(tag.pixelColor(tag.width() / 2, tag.height() / 2).red(), 180);
    // Stop shows the default picture.
    base->Stop_Track_Click();
    EXPECT_EQ(CoverImage(), DefaultImage());
}

TEST_F(Player, CdModeCoverChoiceStoresThePictureUnderItsDiscId) {
    const QString chosen = testsupport::NewScratchFolder(QStringLiteral("pics")) + QStringLiteral("/disc.jpg");
    testsupport::WriteAll(chosen, files->coverJpeg);
    base->mnu_Extra_CD_Player->setEnabled(false);  // the CD panel is open
    struct Case {
        QString id;
        bool dialog;
    } cases[] = {{QString(), false}, {QStringLiteral("00000000"), false}, {QStringLiteral("../../x1"), false},
                 {QStringLiteral("7a0b1c2d"), false}, {QStringLiteral("7A0B1C2D"), true}};
    for (const Case& c : cases) {
        boxes.Clear();
        base->CdDiscId = c.id;
        if (c.dialog) boxes.File(chosen);
        base->Cover_Play_DblClick();
        EXPECT_EQ(boxes.Count(), c.dialog ? 1 : 0) << c.id.toStdString();
    }
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Open"));
    EXPECT_EQ(base->CdCoverFile, DataFolder + QStringLiteral("Cover/7A0B1C2D.jpg"));
    EXPECT_EQ(testsupport::ReadAll(base->CdCoverFile), files->coverJpeg);
    EXPECT_EQ(base->CoverPictureFolder, GetParentFolder(chosen));
    // Choosing the stored file itself leaves it whole; the dialog starts in the last folder.
    boxes.Clear();
    boxes.File(base->CdCoverFile);
    base->Cover_Play_DblClick();
    EXPECT_EQ(boxes.Last().folder, GetParentFolder(chosen));
    EXPECT_EQ(testsupport::ReadAll(base->CdCoverFile), files->coverJpeg);
    base->mnu_Extra_CD_Player->setEnabled(true);
    // Play does nothing while the CD panel is open.
    Entries({files->plain});
    base->mnu_Extra_CD_Player->setEnabled(false);
    base->Play_Track_Click();
    EXPECT_FALSE(IsPlaying);
    base->mnu_Extra_CD_Player->setEnabled(true);
}

TEST_F(Player, DeleteTrackAndClearPlayList) {
    Entries({files->covered, files->plain, files->third});
    PlayListIndex = 2;
    base->Play_Track_Click();
    ASSERT_EQ(PlayingFile, files->plain);
    MenuRefreshPending = false;
    // Deleting the playing entry starts the next one first.
    base->Play_List->SetSelectedItem(2);
    base->mnu_Track_Delete_Click();
    EXPECT_EQ(PlayingFile, files->third);
    EXPECT_EQ(PlayListCount, 2);
    EXPECT_EQ(base->Play_List->Count(), 2);
    EXPECT_EQ(PlayListFiles[EntryAtPosition(PlayListIndex)], files->third);
    EXPECT_EQ(base->Play_List->Text(2), QStringLiteral("Cy"));
    EXPECT_TRUE(MenuRefreshPending);
    // An entry before the current one: the same track stays current.
    base->Playlist_Track_Delete(1);
    EXPECT_EQ(PlayListIndex, 1);
    EXPECT_EQ(PlayListFiles[1], files->third);
    EXPECT_TRUE(IsPlaying);
    // No selected row: nothing.
    base->Play_List->SetSelectedItem(0);
    base->mnu_Track_Delete_Click();
    EXPECT_EQ(PlayListCount, 1);
    // The only entry, playing: it stops.
    base->Playlist_Track_Delete(1);
    EXPECT_FALSE(IsPlaying);
    EXPECT_EQ(PlayListCount, 0);

    Entries({files->covered, files->plain});
    base->Play_Track_Click();
    MenuRefreshPending = false;
    base->mnu_PlayList_Clear_Click();
    EXPECT_FALSE(IsPlaying);
    EXPECT_EQ(PlayListCount, 0);
    EXPECT_EQ(PlayListIndex, 0);
    EXPECT_EQ(base->Play_List->Count(), 0);
    EXPECT_TRUE(MenuRefreshPending);
}

TEST_F(Player, DoubleClickOnALibraryRowAddsItAndTheFirstEntryPlays) {
    const TestLibrary& lib = files->library;
    base->MP3_List->SetSelectedItem(2);
    base->MP3_List_DblClick();
    EXPECT_EQ(PlayListCount, 1);
    EXPECT_EQ(PlayListIndex, 1);
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, lib.paths[1]);
    EXPECT_EQ(base->Play_List->RowTexts(1),
              (QStringList{base->MP3_List->Text(2), base->MP3_List->SubItem(2, 1), base->MP3_List->SubItem(2, 3),
                           base->MP3_List->SubItem(2, 4)}));
    base->MP3_List->SetSelectedItem(3);
    base->MP3_List_DblClick();
    EXPECT_EQ(PlayListCount, 2);
    EXPECT_EQ(PlayingFile, lib.paths[1]);  // an add to a list with entries only appends
}

TEST_F(Player, PathHookLightsMarqueeAndNonMp3Entries) {
    Entries({QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"), QStringLiteral("/m/a.mp3")});
    UpdatePlayListEntryPath(QStringLiteral("/m/a.mp3"), QStringLiteral("/n/a.mp3"));
    EXPECT_EQ(PlayListFiles.mid(1, 3), (QVector<QString>{"/n/a.mp3", "/m/b.mp3", "/m/a.mp3"}));

    LightColor = {255, 0, 0};
    struct Step {
        int ticks;
        std::array<qint16, 3> colour;
    } steps[] = {{1, {255, 4, 0}}, {62, {255, 252, 0}}, {1, {255, 255, 0}}, {1, {251, 255, 0}}};
    for (const Step& s : steps) {
        for (int i = 0; i < s.ticks; ++i) base->CycleLightColors();
        EXPECT_EQ(LightColor, s.colour);
    }
    EXPECT_EQ(base->Picture2[2]->palette().color(QPalette::Window), QColor(4, 0, 255));

    IsPlaying = true;
    SongText = QStringLiteral("Abcd") + QString(20, QLatin1Char(' '));
    const QString start = SongText;
    base->ScrollMarqueeText();
    EXPECT_EQ(SongText.right(1), QStringLiteral("A"));
    for (int i = 1; i < 24; ++i) base->ScrollMarqueeText();
    EXPECT_EQ(SongText, start);
    EXPECT_EQ(base->song->text(), start);
    IsPlaying = false;

    base->mnu_PlayList_Clear_Click();
    boxes.Input(QStringLiteral("Artist X")).Input(QString()).Input(QStringLiteral(" Title Z "));
    base->Add_Non_MP3_To_PlayList(files->wav, QStringLiteral("Chime.wav"));
    ASSERT_EQ(boxes.Count(), 3);
    EXPECT_EQ(boxes.History()[0].title, QStringLiteral("Unknown Artist"));
    EXPECT_EQ(boxes.History()[0].text, QStringLiteral("Please provide the artist name of this track Chime.wav"));
    EXPECT_EQ(boxes.History()[1].title, QStringLiteral("Unknown Album"));
    EXPECT_EQ(boxes.History()[2].text, QStringLiteral("Please provide the title of this track Chime.wav"));
    EXPECT_EQ(base->Play_List->RowTexts(1), (QStringList{"Artist X", "", " Title Z ", "00:02"}));
    // A click on a WAV row leaves the tag panel alone.
    SelectedTrackPath = QStringLiteral("unchanged");
    base->Play_List->SetSelectedItem(1);
    base->Play_List_Click();
    EXPECT_EQ(SelectedTrackPath, QStringLiteral("unchanged"));
    // A file the graph cannot measure shows 00:00.
    const QString junk = testsupport::NewScratchFolder(QStringLiteral("junk")) + QStringLiteral("/junk.wma");
    testsupport::WriteAll(junk, QByteArray(100, 'j'));
    base->Add_Non_MP3_To_PlayList(junk, QStringLiteral("junk.wma"));
    EXPECT_EQ(base->Play_List->SubItem(2, 3), QStringLiteral("00:00"));
}

// The play list's and the player cover's events reach their handlers through the window's
// filter: focus, a key released on the list, a double-click in the list and on the cover.
TEST_F(Player, ListAndCoverEventsReachTheirHandlers) {
    Entries({files->plain, files->third});
    base->show();
    base->ActiveTagList = 1;
    QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(base->Play_List, &focus);
    EXPECT_EQ(base->ActiveTagList, 2);

    base->Play_List->SetSelectedItem(2);
    SelectedTrackPath.clear();
    QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(base->Play_List, &repeated);
    EXPECT_TRUE(SelectedTrackPath.isEmpty());  // a held key's repeats are not releases
    QKeyEvent released(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(base->Play_List, &released);
    EXPECT_EQ(SelectedTrackPath, files->third);

    const QPointF middle(5, 5);
    QMouseEvent twice(QEvent::MouseButtonDblClick, middle, base->Play_List->viewport()->mapToGlobal(middle),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    base->Play_List->SetSelectedItem(2);
    QCoreApplication::sendEvent(base->Play_List->viewport(), &twice);
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, files->third);

    EXPECT_FALSE(CoverWindowOpen);
    QMouseEvent onCover(QEvent::MouseButtonDblClick, middle, base->Cover_Play->mapToGlobal(middle), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(base->Cover_Play, &onCover);
    EXPECT_TRUE(CoverWindowOpen);
    UnloadPlayCover();
    QCoreApplication::processEvents();
    EXPECT_FALSE(CoverWindowOpen);
}

}  // namespace

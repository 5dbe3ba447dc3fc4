// The cover and lyrics window on a real offscreen main window and the fakesink player: its
// load, the mirrored volume sliders, loop and random through its menu, the resize caption,
// Save as, and the lyric labels over time on a track with synced lyrics, driven by seeking a
// paused graph.

#include "tests/player/player_window_fixture.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/player/cover_window.h"
#include "app/player/player.h"
#include "app/settings/store.h"
#include "app/slider/slider.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace mainwindow;
using namespace tagbuild;

namespace {

struct Files {
    QString folder, lyrics, plain;
    QByteArray cover;
    TestLibrary library;
};
Files* files = nullptr;

const QString kLine1 = QStringLiteral("Morning comes");
const QString kLine2 = QStringLiteral("The longest line of them all, sung slowly");
const QString kLine3 = QStringLiteral("Night falls");

class CoverWindow : public playertest::PlayerWindowTest {
protected:
    static void SetUpTestSuite() {
        files = new Files;
        Files& f = *files;
        f.folder = testsupport::NewScratchFolder(QStringLiteral("cover"));
        const QString tone = f.folder + QStringLiteral("/tone.tmp");
        EXPECT_TRUE(testsupport::MakeMp3(tone, 14.0, {QStringLiteral("-b"), QStringLiteral("64")}));
        const QByteArray audio = testsupport::ReadAll(tone);
        QFile::remove(tone);
        f.cover = Jpeg(QColor(30, 90, 200), 64);
        f.lyrics = f.folder + QStringLiteral("/Lumen - Dawn.mp3");
        EXPECT_TRUE(testsupport::WriteAll(
            f.lyrics, Tag(TextFrame("TPE1", "Lumen/Light") + TextFrame("TALB", "Day: One") + TextFrame("TIT2", "Dawn") +
                              PictureFrame("image/jpeg", 3, f.cover) +
                              LyricsFrame({{kLine1, 5000}, {QLatin1Char('\n') + kLine2, 9000}, {QLatin1Char('\n') + kLine3, 12000}})) +
                          audio));
        f.plain = f.folder + QStringLiteral("/Plain.mp3");
        EXPECT_TRUE(testsupport::WriteAll(f.plain, Tag(TextFrame("TPE1", "Bob")) + audio));
        f.library = SampleLibrary(1);
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWindow(files->library.otl));
        base->CheckLoop->setChecked(false);
        boxes.Clear();
    }
    void TearDown() override {
        UnloadPlayCover();
        QCoreApplication::processEvents();
        PlayerWindowTest::TearDown();
    }
    frmPlayCover* Open() {
        base->show();
        base->Cover_Play_DblClick();
        EXPECT_TRUE(PlayCover);
        EXPECT_TRUE(CoverWindowOpen);
        return PlayCover;
    }
    // The current and next lyric lines shown (with their shadows checked equal).
    std::pair<QString, QString> Shown(frmPlayCover* w) {
        EXPECT_EQ(w->Label1[0]->text(), w->Label1[2]->text());
        EXPECT_EQ(w->Label1[1]->text(), w->Label1[3]->text());
        return {w->Label1[2]->text(), w->Label1[3]->text()};
    }
    // Seeks the paused graph and runs one lyric tick.
    std::pair<QString, QString> At(frmPlayCover* w, double seconds) {
        EXPECT_TRUE(MediaPosition->SetPosition(seconds));
        QElapsedTimer clock;
        clock.start();
        while (std::fabs(MediaPosition->Position() - seconds) > 0.0005 && clock.elapsed() < 3000) QTest::qWait(5);
        w->Timer2_Timer();
        return Shown(w);
    }
};

using Lines = std::pair<QString, QString>;

}  // namespace

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

TEST_F(CoverWindow, LoadsCentredOnTopWithTheMainWindowsState) {
    base->CheckLoop->setChecked(true);
    base->Volume_Slider->SetValue(35);
    frmPlayCover* w = Open();
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isVisible());
    const QRect main = base->frameGeometry();
    EXPECT_NEAR(w->x(), main.left() + (main.width() - w->width()) / 2, 1);
    EXPECT_NEAR(w->y(), main.top() + (main.height() - w->height()) / 2, 1);
    EXPECT_EQ(CoverCaption, QStringLiteral("Cover Image (current playing track)"));
    EXPECT_TRUE(w->mnu_PlayList_Loop->isChecked());
    EXPECT_FALSE(w->mnu_PlayList_Random->isChecked());
    EXPECT_EQ(w->Volume_Slider->Value(), 35);
    EXPECT_EQ(w->Volume_Slider->toolTip(), base->Volume_Slider->toolTip());
    EXPECT_FALSE(w->mnu_image_save->isEnabled());  // nothing plays: no Playing.jpg
    EXPECT_FALSE(w->mnu_Lyrics->isEnabled());
    EXPECT_FALSE(w->Label1[2]->isVisibleTo(w));
    EXPECT_TRUE(w->mnu_Volume_Show->isChecked());
    EXPECT_TRUE(w->mnu_Lyrics_On->isChecked());
    // A second double click raises the same window.
    base->Cover_Play_DblClick();
    EXPECT_EQ(PlayCover, w);
    // Image > Close unloads it.
    w->mnu_image_close->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(CoverWindowOpen);
    EXPECT_EQ(PlayCover, nullptr);
}

TEST_F(CoverWindow, VolumeSlidersMirrorEachOtherWithoutLooping) {
    Entries({files->plain});
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    frmPlayCover* w = Open();
    int mainChanges = 0, coverChanges = 0;
    QObject::connect(base->Volume_Slider, &cpvSlider::ValueChanged, [&] { ++mainChanges; });
    QObject::connect(w->Volume_Slider, &cpvSlider::ValueChanged, [&] { ++coverChanges; });
    ASSERT_TRUE(w->Volume_Slider->SetValue(0));
    EXPECT_EQ(BasicAudio->Volume(), -7000);
    EXPECT_EQ(PlayVolume, -7000);
    EXPECT_EQ(base->Volume_Slider->Value(), 0);
    EXPECT_EQ(w->Volume_Slider->toolTip(), QStringLiteral("0%"));
    EXPECT_EQ(base->Volume_Slider->toolTip(), QStringLiteral("0%"));
    EXPECT_EQ(mainChanges, 1);
    EXPECT_EQ(coverChanges, 1);
    EXPECT_FALSE(MainVolumeUpdating);
    EXPECT_FALSE(CoverVolumeUpdating);
    // The other way round.
    ASSERT_TRUE(base->Volume_Slider->SetValue(60));
    EXPECT_EQ(w->Volume_Slider->Value(), 60);
    EXPECT_EQ(w->Volume_Slider->toolTip(), QStringLiteral("60%"));
    EXPECT_EQ(BasicAudio->Volume(), -2800);
    EXPECT_EQ(mainChanges, 2);
    EXPECT_EQ(coverChanges, 2);
    // Muted: the graph keeps the mute volume.
    base->mute_Click();
    ASSERT_TRUE(w->Volume_Slider->SetValue(80));
    EXPECT_EQ(BasicAudio->Volume(), MuteVolume);
    EXPECT_EQ(PlayVolume, -1400);
}

TEST_F(CoverWindow, LoopAndRandomThroughItsMenuKeepThePlayingEntry) {
    Entries({files->plain, files->plain, files->plain, files->plain, files->plain, files->plain});
    // Entry 3 sits at play-order position 5.
    PlayOrder = {0, 1, 2, 6, 4, 3, 5};
    PlayListIndex = 3;
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    frmPlayCover* w = Open();
    w->mnu_PlayList_Random->trigger();
    EXPECT_TRUE(w->mnu_PlayList_Random->isChecked());
    EXPECT_TRUE(base->CheckRandom->isChecked());
    EXPECT_TRUE(RandomPlay);
    EXPECT_EQ(PlayListIndex, 5);  // converted once
    base->Next_Track_Click();
    EXPECT_EQ(PlayListIndex, 6);
    EXPECT_EQ(base->Play_List->SelectedItem(), 5);
    w->mnu_PlayList_Random->trigger();
    EXPECT_FALSE(RandomPlay);
    EXPECT_FALSE(base->CheckRandom->isChecked());
    EXPECT_EQ(PlayListIndex, 5);  // the entry at slot 6
    // Loop: the menu and the switch follow each other.
    w->mnu_PlayList_Loop->trigger();
    EXPECT_TRUE(LoopPlay);
    EXPECT_TRUE(base->CheckLoop->isChecked());
    EXPECT_TRUE(w->mnu_PlayList_Loop->isChecked());
    base->CheckLoop->setChecked(false);
    EXPECT_FALSE(w->mnu_PlayList_Loop->isChecked());
    EXPECT_FALSE(LoopPlay);
}

// The picture takes the window's outer size (its client size, menu bar included, and the frame
// the main window counts with) less 210 twips across and 840 down; the caption shows it. The
// sizes are stated for 96 dpi (15 twips to a pixel), the offscreen screen's.
TEST_F(CoverWindow, ResizeShowsThePictureSizeForASecond) {
    frmPlayCover* w = Open();
    if (w->logicalDpiX() != 96) GTEST_SKIP() << "the stated sizes are for a screen of 96 dpi";
    QTest::qWait(1100);
    EXPECT_EQ(w->windowTitle(), CoverCaption);
    const struct {
        int outerWidth, outerHeight;  // twips
        QSize picture;                // pixels
        const char* caption;
    } sizes[] = {{7200, 7200, {466, 424}, "6990 X 6360"},
                 {6120, 4980, {394, 276}, "5910 X 4140"},
                 {9000, 5400, {586, 304}, "8790 X 4560"}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.caption);
        w->resize((size.outerWidth - Base::kNonClientWidthTwips) / 15, (size.outerHeight - Base::kNonClientHeightTwips) / 15);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->Image1->size(), size.picture);
        EXPECT_EQ(w->windowTitle(), QString::fromLatin1(size.caption));
        EXPECT_TRUE(w->Timer1->isActive());
    }
    QTest::qWait(1200);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cover Image (current playing track)"));
    EXPECT_FALSE(w->Timer1->isActive());
}

TEST_F(CoverWindow, SaveAsProposesALegalNameAndNeverCopiesOntoItself) {
    Entries({files->lyrics});
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    frmPlayCover* w = Open();
    ASSERT_TRUE(w->mnu_image_save->isEnabled());
    const QString source = DataFolder + QStringLiteral("Playing.jpg");
    const QByteArray picture = testsupport::ReadAll(source);
    ASSERT_FALSE(picture.isEmpty());
    const QString target = testsupport::NewScratchFolder(QStringLiteral("art")) + QStringLiteral("/Dawn.jpg");
    boxes.File(target);
    w->mnu_image_save_Click();
    const ui::script::Shown dialog = boxes.Last();
    EXPECT_EQ(dialog.title, QStringLiteral("Save As"));
    // "Lumen/Light" and "Day: One" would name other folders: they are made legal.
    EXPECT_EQ(dialog.text, QStringLiteral("Lumen_Light - Day_ One.jpg"));
    EXPECT_EQ(dialog.defaultExtension, QStringLiteral("jpg"));
    EXPECT_EQ(testsupport::ReadAll(target), picture);
    EXPECT_EQ(ArtFolder, GetParentFolder(target));
    EXPECT_EQ(StoredSetting(QStringLiteral("Folders"), QStringLiteral("Art")), ArtFolder);
    // The same file under another spelling of its path is left alone.
    boxes.File(DataFolder + QStringLiteral("./Playing.jpg"));
    w->mnu_image_save_Click();
    EXPECT_EQ(testsupport::ReadAll(source), picture);
    // No artist and no album.
    base->Stop_Track_Click();
    boxes.File(QString());
    w->mnu_image_save_Click();
    EXPECT_EQ(boxes.Last().text, QStringLiteral(" - .jpg"));
}

TEST_F(CoverWindow, LyricLinesFollowThePositionOfTheTrack) {
    frmPlayCover* w = Open();
    Entries({files->lyrics});
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    ASSERT_TRUE(HasSyncedLyrics);
    // The player updated the window: picture, caption, lyric menu and labels, layout.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Lumen - Dawn"));
    EXPECT_EQ(CoverCaption, QStringLiteral("Lumen - Dawn"));
    EXPECT_TRUE(w->mnu_Lyrics->isEnabled());
    EXPECT_TRUE(w->Label1[2]->isVisibleTo(w));
    EXPECT_TRUE(w->Timer2->isActive());
    EXPECT_TRUE(w->mnu_image_save->isEnabled());
    EXPECT_EQ(w->Image1->pixmap().toImage(), base->Cover_Play->pixmap().toImage());
    EXPECT_GT(w->LyricFontSize(), 8);
    ASSERT_EQ(LyricCount, 3);
    EXPECT_EQ(LyricLines.value(LyricLongestLine), kLine2);
    const QFontMetricsF metrics(w->Label1[2]->font());
    EXPECT_GT(metrics.horizontalAdvance(kLine2), 0.8 * w->Image1->width());
    EXPECT_EQ(w->Label1[0]->y(), static_cast<int>(std::floor(0.7 * w->Image1->height())));
    EXPECT_EQ(w->Label1[1]->y(), w->Label1[0]->y() + w->Label1[0]->height());

    w->Timer2->stop();
    base->Pause_Track_Click();
    ASSERT_EQ(base->PlayerState(), 1);
    LyricIndex = 0;
    EXPECT_EQ(At(w, 0.0), Lines("", ""));
    EXPECT_EQ(At(w, 3.2), Lines("", ""));
    EXPECT_EQ(At(w, 3.202), Lines("", kLine1));  // 1.8 s before the first line
    EXPECT_EQ(At(w, 5.0), Lines("", kLine1));    // a line starts once its time has passed
    EXPECT_EQ(At(w, 5.002), Lines(kLine1, kLine2));
    EXPECT_EQ(LyricIndex, 1);
    // A forward jump catches up one line per tick.
    EXPECT_EQ(At(w, 12.1), Lines(kLine2, kLine3));
    EXPECT_EQ(At(w, 12.1), Lines(kLine3, ""));
    EXPECT_EQ(LyricIndex, 3);
    // A seek back keeps the current line.
    EXPECT_EQ(At(w, 0.5), Lines(kLine3, ""));
    // Lyrics > Off hides the labels and stops the timer.
    w->mnu_Lyrics_On->trigger();
    EXPECT_FALSE(w->mnu_Lyrics_On->isChecked());
    EXPECT_FALSE(w->Label1[3]->isVisibleTo(w));
    EXPECT_FALSE(w->Timer2->isActive());
    // Stopped: the next tick empties the labels; the caption returns to the design one.
    base->Stop_Track_Click();
    w->Timer2_Timer();
    EXPECT_EQ(Shown(w), Lines("", ""));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cover Image (current playing track)"));
}

TEST_F(CoverWindow, LyricFontGrowthStopsAtABound) {
    frmPlayCover* w = Open();
    HasSyncedLyrics = true;
    const QVector<QString> saved = LyricLines;
    const qint16 savedLongest = LyricLongestLine;
    // An empty longest line can never get wide enough: one step.
    LyricLines = {QString(), QString()};
    LyricLongestLine = 1;
    w->LayoutLyrics();
    EXPECT_EQ(w->LyricFontSize(), 9);
    // A very wide picture: the growth stops at 200 points.
    LyricLines = {QString(), QStringLiteral("i")};
    w->resize(4000, w->height());
    QCoreApplication::processEvents();
    EXPECT_LE(w->LyricFontSize(), 200);
    EXPECT_GE(w->LyricFontSize(), 199);
    LyricLines = saved;
    LyricLongestLine = savedLongest;
    HasSyncedLyrics = false;
}

TEST_F(CoverWindow, VolumePanelToggle) {
    frmPlayCover* w = Open();
    w->mnu_Volume_Show->trigger();
    EXPECT_FALSE(w->mnu_Volume_Show->isChecked());
    EXPECT_FALSE(w->Volume_Slider->isVisibleTo(w));
    EXPECT_FALSE(w->lblVolume->isVisibleTo(w));
    w->mnu_Volume_Show->trigger();
    EXPECT_TRUE(w->Volume_Slider->isVisibleTo(w));
    EXPECT_TRUE(w->lblVolume->isVisibleTo(w));
}

}  // namespace

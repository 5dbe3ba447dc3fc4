// Events of the library list on a real offscreen window over real, tagged MP3 files: clicks
// show tags and MPEG information, right clicks play or refuse, column clicks sort, double
// clicks add to the play list.

#include "tests/window/fixture.h"

#include "app/cd/cd.h"
#include "app/library/global.h"
#include "app/library/tracks_guard.h"
#include "app/player/player.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

// The tests assume the list shows its rows in the order the tracks were made, counted from 1: the
// five sample tracks, then the four added in SetUpTestSuite. SetUp checks that there are 9 of
// them.
enum Row { Moonrise = 1, Lanterns, LowWater, Attic, Flood, Bare, Missing, WmaRow, Mpeg2Row };

class ListEvents : public ::testing::Test {
protected:
    // Builds the library once for the whole suite. Every test starts a new program over the same
    // files, so no test may change those files.
    static void SetUpTestSuite() {
        QVector<TrackSpec> tracks = SampleTracks();
        TrackSpec bare;
        bare.artist = QStringLiteral("Untagged"), bare.album = QStringLiteral("Loose"), bare.title = QStringLiteral("Bare");
        // Bare has neither ID3 tag, and the three tracks copied from it keep that. Only the mpeg2
        // flag, the file name and the missing file set them apart.
        bare.track = QStringLiteral("1"), bare.id3v2 = false, bare.id3v1 = false;
        TrackSpec missing = bare;
        // No file is created for this row, so every event on it reaches the not-found path.
        missing.title = QStringLiteral("Gone"), missing.createFile = false;
        TrackSpec wma = bare;
        // This file is not created either. The right-click case below expects it to be refused by
        // its name before any file test.
        wma.title = QStringLiteral("Windows"), wma.fileName = QStringLiteral("Windows.WMA"), wma.createFile = false;
        TrackSpec mpeg2 = bare;
        mpeg2.title = QStringLiteral("Half Rate"), mpeg2.mpeg2 = true;
        tracks << bare << missing << wma << mpeg2;
        // The library is held through a raw pointer and freed only in TearDownTestSuite.
        library_ = new TestLibrary(MakeLibrary(tracks));
    }
    static void TearDownTestSuite() { delete library_; }

    // Stopping Main_Timer keeps timer work from changing the panels between a test's steps.
    // Clearing the boxes drops any that startup recorded, so each Count() below counts only the
    // test's own boxes.
    void SetUp() override {
        ResetProgram();
        base = StartProgram(library_->otl);
        ASSERT_TRUE(base);
        ASSERT_EQ(base->MP3_List->Count(), 9);
        base->Main_Timer->stop();
        base->resize(1200, 860);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(base.get()));
        boxes.Clear();
    }
    // These globals outlive the Base that each test destroys. Resetting them here keeps one test's
    // callback or lock from leaking into the next.
    void TearDown() override {
        FilenameTaggingOpen = false;
        InitFilenameTag = nullptr;
        RipperMenuLock = false;
    }

    // Rows are 1-based and paths are 0-based, so Moonrise (1) maps to paths.at(0).
    QString PathOf(int row) const { return library_->paths.at(row - 1); }
    // Pending model changes are flushed first, so the index row - 1 points at the row the list
    // shows now and not at a stale one.
    QPoint RowPoint(int row) const {
        base->MP3_List->Model()->FlushPending();
        return base->MP3_List->visualRect(base->MP3_List->Model()->index(row - 1, 0)).center();
    }
    // The row is scrolled into view first. For a row below the viewport, visualRect gives a point
    // outside it, and the click would land on nothing.
    void Click(int row, Qt::MouseButton button = Qt::LeftButton) {
        base->MP3_List->EnsureVisible(row);
        QTest::mouseClick(base->MP3_List->viewport(), button, {}, RowPoint(row));
    }
    // Reads the column's text from row 1 to Count(), in display order, so sort tests can compare
    // it with a sorted copy.
    QStringList Column(int column) const {
        QStringList texts;
        for (int i = 1; i <= base->MP3_List->Count(); ++i) texts << base->MP3_List->SubItem(i, column);
        return texts;
    }
    // The click lands 5 pixels inside the section's left edge, at half the header's height, clear
    // of the resize handle on its right edge.
    void ClickHeader(int column) {
        QHeaderView* header = base->MP3_List->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    }

    static TestLibrary* library_;
    std::unique_ptr<Base> base;
    ui::script::Session boxes;
};

TestLibrary* ListEvents::library_ = nullptr;

// Pads with spaces to `width`. The ID3v1 fields below are compared at width 30.
QString Padded(const QString& text, int width) { return text.leftJustified(width, QLatin1Char(' ')); }

}  // namespace

TEST_F(ListEvents, ClickShowsTheTagsAndTheMpegInformation) {
    Click(Moonrise);
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(SelectedTrackPath, PathOf(Moonrise));
    // ID3v1.1: the record's texts at their full width, the track as two digits.
    EXPECT_EQ(base->Tag1_Text_Artist->text(), Padded(QStringLiteral("Pianoforte"), 30));
    EXPECT_EQ(base->Tag1_Text_Title->text(), Padded(QStringLiteral("Moonrise"), 30));
    EXPECT_EQ(base->Tag1_Text_Year->text(), QStringLiteral("2001"));
    EXPECT_EQ(base->Tag1_Text_Track->text(), QStringLiteral("01"));
    EXPECT_EQ(base->Tag1_Combo_Genre->currentText(), QStringLiteral("Rock"));
    // ID3v2.3.
    EXPECT_EQ(base->Tag2_Text_Artist->text(), QStringLiteral("Pianoforte"));
    EXPECT_EQ(base->Tag2_Text_Album->text(), QStringLiteral("Night Music"));
    EXPECT_EQ(base->Tag2_Text_Title->text(), QStringLiteral("Moonrise"));
    EXPECT_EQ(base->Tag2_Text_Track->text(), QStringLiteral("1"));
    EXPECT_EQ(base->Tag2_Combo_Genre->currentText(), QStringLiteral("Rock"));
    EXPECT_EQ(base->Tag2_Text_Comment->text(), QStringLiteral("Comment of Moonrise"));
    EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Moonrise"));
    // MPEG information.
    const qint64 size = QFileInfo(PathOf(Moonrise)).size();
    EXPECT_EQ(base->labSize->text(), QStringLiteral("Size: %1 bytes").arg(size));
    EXPECT_EQ(base->labLayer->text(), QStringLiteral("Mpeg: MPEG 1.0 Layer 3"));
    // lame writes an Info header, which the engine counts as a variable bit rate.
    EXPECT_TRUE(base->labBitRate->text() == QStringLiteral("Bitrate: 128 Kbit") ||
                base->labBitRate->text() == QStringLiteral("Bitrate: Variable"));
    EXPECT_EQ(base->labFreqChan->text(), QStringLiteral("Freq: 44100 Hz"));
    // Only the prefix is checked, since the exact length depends on the encoder.
    EXPECT_TRUE(base->labLength->text().startsWith(QStringLiteral("Time: 00:0"))) << base->labLength->text().toStdString();
    EXPECT_TRUE(base->LabFramesCount->text().startsWith(QStringLiteral("Frames Count: "))) ;
    EXPECT_NE(base->LabTagSize->text(), QStringLiteral("Tag2 Size: 0 bytes"));

    // Keys refresh the panels for the row the keyboard leaves selected (any key, also Shift).
    base->MP3_List->SetSelectedItem(LowWater);
    QTest::keyClick(base->MP3_List, Qt::Key_Shift);
    EXPECT_EQ(base->Tag2_Text_Title->text(), QStringLiteral("Low Water"));
    EXPECT_EQ(base->Tag1_Text_Track->text(), QStringLiteral("10"));
    EXPECT_EQ(SelectedTrackPath, PathOf(LowWater));
}

TEST_F(ListEvents, UntaggedTrackShowsEmptyFieldsTheDefaultCommentAndCover) {
    Click(Moonrise);
    Click(Bare);
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(base->Tag2_Text_Artist->text(), QString());
    EXPECT_EQ(base->Tag2_Text_Title->text(), QString());
    EXPECT_EQ(base->Tag2_Combo_Genre->currentIndex(), 148);
    EXPECT_EQ(base->Tag2_Text_Comment->text(), DefaultTagComment);
    EXPECT_EQ(base->Tag1_Text_Artist->text(), Padded(QString(), 30));
    EXPECT_EQ(base->Tag1_Text_Track->text(), QStringLiteral("00"));
    EXPECT_EQ(base->LabTagSize->text(), QStringLiteral("Tag2 Size: 0 bytes"));
    // The shown cover must equal DefaultCover scaled exactly as here: to Cover_Tag's size, aspect
    // ratio kept, smooth transform. Any other scaling gives different pixels.
    const QImage shown = base->Cover_Tag->pixmap().toImage();
    const QImage standard = base->DefaultCover->pixmap()
                                .scaled(base->Cover_Tag->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage();
    EXPECT_EQ(shown, standard);
}

TEST_F(ListEvents, MissingFileIsReportedAndThePanelsStay) {
    // Moonrise is clicked first so the panels hold its tags. The checks after the box show that a
    // missing file leaves both them and SelectedTrackPath on Moonrise.
    Click(Moonrise);
    Click(Missing);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("File not found"));
    EXPECT_EQ(boxes.Last().text, PathOf(Missing));
    EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
    EXPECT_EQ(boxes.Last().icon, 0);
    EXPECT_EQ(base->Tag2_Text_Title->text(), QStringLiteral("Moonrise"));
    EXPECT_EQ(SelectedTrackPath, PathOf(Moonrise));
}

TEST_F(ListEvents, ClickLoadsTheRowIntoAnOpenFilenameTaggingWindow) {
    QStringList seen;
    // The callback records its five arguments in order. The first click, with FilenameTaggingOpen
    // still false, must not call it.
    InitFilenameTag = [&seen](const QString& track, const QString& folder, const QString& file, bool libFile, int row) {
        seen << track << folder << file << QString::number(libFile) << QString::number(row);
    };
    Click(Lanterns);
    EXPECT_TRUE(seen.isEmpty());
    FilenameTaggingOpen = true;
    Click(Lanterns);
    const QFileInfo info(PathOf(Lanterns));
    // The row argument is Lanterns' 1-based number, 2, and libFile comes through as 1.
    EXPECT_EQ(seen, (QStringList{info.filePath(), info.path(), info.fileName(), QStringLiteral("1"), QStringLiteral("2")}));
}

TEST_F(ListEvents, RightClickPlaysOnlyMpeg1Layer3Files) {
    struct Case {
        Row row;
        QString title;  // "" = no message, the row plays
    } cases[] = {
        {WmaRow, QStringLiteral("Not Mpeg 1/Layer 3")},  // refused by its name, before any file test
        {Missing, QStringLiteral("File not found")},
        {Mpeg2Row, QStringLiteral("Not Mpeg 1/Layer 3")},
        {Flood, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        boxes.Clear();
        // Both play globals are reset for each case. Otherwise a row played in an earlier case
        // could satisfy a later check.
        LibraryPlayRow = 0;
        LibraryPlayPath.clear();
        Click(c.row, Qt::RightButton);
        if (c.title.isEmpty()) {
            EXPECT_EQ(boxes.Count(), 0);
            EXPECT_EQ(LibraryPlayRow, c.row);
            EXPECT_EQ(LibraryPlayPath, PathOf(c.row));
        } else {
            ASSERT_EQ(boxes.Count(), 1);
            EXPECT_EQ(boxes.Last().title, c.title);
            EXPECT_EQ(boxes.Last().text, PathOf(c.row));
            // Or-ing the two checks that buttons and icon are both zero.
            EXPECT_EQ(boxes.Last().buttons | boxes.Last().icon, 0);
            EXPECT_EQ(LibraryPlayRow, 0);
        }
    }
}

TEST_F(ListEvents, RightClickIsIgnoredWhileTheCdPlayerOrAPlayListLoadHoldsThePlayer) {
    // Missing is used because a handled right click on it would show a box. No box means the click
    // was dropped before the file test.
    base->mnu_Extra_CD_Player->setEnabled(false);
    Click(Missing, Qt::RightButton);
    EXPECT_EQ(boxes.Count(), 0);
    // The ripper's lock lets library rows play again.
    RipperMenuLock = true;
    Click(Flood, Qt::RightButton);
    EXPECT_EQ(LibraryPlayRow, Flood);
    RipperMenuLock = false;
    base->mnu_Extra_CD_Player->setEnabled(true);
    // PlayListLoading gets the same check with the CD menu enabled again.
    base->PlayListLoading = true;
    Click(Missing, Qt::RightButton);
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(ListEvents, ColumnClicksSortAndASecondClickReverses) {
    // Title first: sorted by title in the current (ascending) direction.
    ClickHeader(3);
    QStringList titles = Column(3);
    QStringList expected = titles;
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(titles, expected);
    ClickHeader(3);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Column(3), expected);
    // A new column sorts in the direction in force (now descending); texts sort as texts.
    ClickHeader(2);
    QStringList tracks = Column(2);
    EXPECT_GT(tracks.indexOf(QStringLiteral("10")), tracks.indexOf(QStringLiteral("2")));
    EXPECT_EQ(base->MP3_List->SortOrder(), listview::SortDescending);
    ClickHeader(2);
    tracks = Column(2);
    EXPECT_LT(tracks.indexOf(QStringLiteral("10")), tracks.indexOf(QStringLiteral("2")));
}

// Inside the guard's scope, neither a header click nor the Sort menu may reorder the rows. The
// final EXPECT_NE assumes the starting order is not already sorted by title.
TEST_F(ListEvents, ColumnClicksAndLibrarySortWaitWhileALibraryCommandRuns) {
    const QStringList before = Column(3);
    {
        // The guard converts to true only when it holds the command lock. ASSERT_TRUE stops the
        // test if it does not.
        LibraryCommandGuard running;  // as a relocate or import that yields in its loop
        ASSERT_TRUE(running);
        ClickHeader(3);
        base->mnu_Library_Sort->trigger();
        EXPECT_EQ(Column(3), before) << "rows collected by the running command must keep their places";
    }
    ClickHeader(3);
    EXPECT_NE(Column(3), before);
}

TEST_F(ListEvents, ArtistColumnFirstReversesAtOnce) {
    // Unlike the title column, the artist column's first click gives descending order at once.
    ClickHeader(0);
    const QStringList artists = Column(0);
    QStringList expected = artists;
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) > 0;
    });
    EXPECT_EQ(artists, expected);
    EXPECT_EQ(base->MP3_List->SortOrder(), listview::SortDescending);
}

TEST_F(ListEvents, DoubleClickAddsTheRowToThePlayList) {
    // The flag is cleared beforehand, so only the double click can set it.
    MenuRefreshPending = false;
    // A single click first selects Attic, as a real double click is preceded by a press on the
    // row.
    Click(Attic);
    QTest::mouseDClick(base->MP3_List->viewport(), Qt::LeftButton, {}, RowPoint(Attic));
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_TRUE(MenuRefreshPending);

    // The play-list command checks the file.
    MenuRefreshPending = false;
    Click(Mpeg2Row);
    QTest::mouseDClick(base->MP3_List->viewport(), Qt::LeftButton, {}, RowPoint(Mpeg2Row));
    ASSERT_GE(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Not Mpeg 1/Layer 3"));
    // A refused file leaves the flag unset, so the play-list command reports through the box
    // alone.
    EXPECT_FALSE(MenuRefreshPending);

    // Nothing while a play list loads, nor without a selected row.
    boxes.Clear();
    // Missing would show a box if the double click were handled. With PlayListLoading set, none
    // may appear.
    base->PlayListLoading = true;
    base->MP3_List->SetSelectedItem(Missing);
    base->MP3_List_DblClick();
    base->PlayListLoading = false;
    // Item 0 means no selected row, and the double click must do nothing then.
    base->MP3_List->SetSelectedItem(0);
    base->MP3_List_DblClick();
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_FALSE(MenuRefreshPending);
}

TEST_F(ListEvents, FocusMakesTheLibraryListTheTagTarget) {
    base->ActiveTagList = 2;
    // The FocusIn event is sent straight to the list without moving real focus. This shows that
    // the event alone switches ActiveTagList from 2 to 1.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(base->MP3_List, &focus);
    EXPECT_EQ(base->ActiveTagList, 1);
}

// The album tagging window: its two openers, activation in tag and convert mode, editing and
// reordering entries, the album fields, the genre list and the cover choice.

#include "tests/tagedit/super_tagging_fixture.h"

#include "app/core/folders.h"
#include "app/tags/id3.h"
#include "app/settings/store.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/tables.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <QSet>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

using Window = AlbumTest;

// ---- Openers -------------------------------------------------------------------------------

struct OpenerCase {
    const char* name;
    bool albumButton;            // Tag Album (else Tag selection as Album)
    QVector<int> selectBefore;   // rows selected before the click (the first is the current row)
    QVector<int> expected;       // the rows that become entries; empty: the window does not show
    const char* message;         // the box shown instead, or ""
};

TEST_F(Window, OpenersSelectRowsOrExplain) {
    // 1 A/X, 2 B/X, 3 A/X, 4 A/Y, 5 A/X, 6 VA V (Yes), 7 VA V (No), 8 VA V (Yes), 9 VA "" (Yes), 10 ""/Z
    const OpenerCase cases[] = {
        {"artist album spread over the list", true, {3, 2}, {1, 3, 5}, ""},
        {"various-artists album only with VA rows", true, {8}, {6, 8}, ""},
        {"various-artists row without album", true, {9}, {}, "No Album known for this Track|Unknown Album"},
        {"artist row without artist", true, {10}, {}, "No Artist/Album known for this Track|Unknown Artist/Album"},
        {"one selected row", false, {4}, {},
         "Use [Shift] and/or [Ctrl] keys in combination with [Up] [Down] or mouse to make multiple selection in "
         "library list.|Multiple file selection required"},
        {"two selected rows", false, {4, 7}, {4, 7}, ""},
        {"no selected row", false, {}, {}, ""},
    };
    for (const OpenerCase& c : cases) {
        SCOPED_TRACE(c.name);
        List().Clear();
        FakeRow("A", "X", "1");
        FakeRow("B", "X", "2");
        FakeRow("A", "X", "3");
        FakeRow("A", "Y", "4");
        FakeRow("A", "X", "5");
        FakeRow("P", "V", "1", {}, {}, {}, QStringLiteral("Yes"));
        FakeRow("Q", "V", "2", {}, {}, {}, QStringLiteral("No"));
        FakeRow("R", "V", "3", {}, {}, {}, QStringLiteral("Yes"));
        FakeRow("S", "", "4", {}, {}, {}, QStringLiteral("Yes"));
        FakeRow("", "Z", "5");
        List().SetSelectedItem(0);
        for (int i = 1; i <= List().Count(); ++i) List().SetSelected(i, false);
        if (!c.selectBefore.isEmpty()) List().SetSelectedItem(c.selectBefore.first());
        for (const int r : c.selectBefore) List().SetSelected(r, true);
        ui::script::Clear();
        QVector<int> entries;
        const bool shown = WhileShown(
            [&] { c.albumButton ? window->CommandAlbumTag->click() : window->CommandSuperTag->click(); },
            [&] {
                for (int i = 1; i <= album->EntryCount; ++i) entries << album->Entry(i).EntryRow;
            });
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(shown, !c.expected.isEmpty());
        EXPECT_EQ(entries, c.expected);
        if (c.albumButton && !c.expected.isEmpty()) {
            EXPECT_EQ(List().SelectedIndexes(), c.expected);
        }
        const QString message = QString::fromLatin1(c.message);
        if (message.isEmpty()) {
            EXPECT_TRUE(ui::script::History().isEmpty());
        } else {
            ASSERT_EQ(ui::script::History().size(), 1);
            EXPECT_EQ(ui::script::Last().text + QLatin1Char('|') + ui::script::Last().title, message);
        }
    }
}

// ---- Activation ------------------------------------------------------------------------------

// The entries are ordered by their numbers; each keeps its own (two discs share theirs), and
// only one without a number is numbered by its place.
TEST_F(Window, TagModeOrdersByExchangeAndNumbersOnlyTracksWithoutOne) {
    struct Case {
        QStringList tracks;
        QStringList titles;  // in the resulting order
        QStringList numbers;
    } cases[] = {
        {{"3", "1", "2"}, {"T1", "T2", "T3"}, {"01", "02", "03"}},
        {{"2a", "2b", "1"}, {"T1", "T2b", "T2a"}, {"01", "02", "02"}},  // not stable: the later 2 comes first
        {{"4", "", "2"}, {"T", "T2", "T4"}, {"01", "02", "04"}},        // no number counts as 0
    };
    for (const Case& c : cases) {
        List().Clear();
        for (const QString& t : c.tracks) FakeRow("A", "X", t, QStringLiteral("T") + t.left(1) + t.mid(1));
        album->Form_Activate();
        QStringList expectedTitles = c.titles;
        EXPECT_EQ(Titles(), expectedTitles);
        EXPECT_EQ(Tracks(), c.numbers);
        EXPECT_EQ(album->TextTrackCount->text(), QStringLiteral("3"));
        EXPECT_EQ(album->TextSong[0]->text(), expectedTitles[0]);
        EXPECT_EQ(album->LabelName->text(), List().SubItem(album->Entry(1).EntryRow, FieldFilename));
        EXPECT_FALSE(album->CommandUp->isEnabled());
        EXPECT_TRUE(album->CommandDown->isEnabled());
    }
}

// A selection of more rows than 16 bits count is taken whole, in the order the exchanges give.
TEST_F(Window, TagModeTakesASelectionOfMoreRowsThanSixteenBitsCount) {
    constexpr int kRows = 33000;
    QVector<int> all;
    for (int k = 0; k < kRows; ++k) {
        all.append(FakeRow("A", "X", QString::number((kRows - k) % 20 + 1), QStringLiteral("T%1").arg(k), QString(),
                           QString(), QStringLiteral("No"), false));
    }
    List().SelectRows(all);
    ASSERT_EQ(List().SelectedIndexes(), all);
    album->Form_Activate();
    ASSERT_EQ(album->EntryCount, kRows);
    EXPECT_EQ(album->TextTrackCount->text(), QString::number(kRows));
    QSet<int> rows;
    for (int i = 1; i <= album->EntryCount; ++i) {
        rows.insert(album->Entry(i).EntryRow);
        if (i > 1) {
            ASSERT_LE(album->Entry(i - 1).EntryReadTrack.toInt(), album->Entry(i).EntryReadTrack.toInt()) << i;
        }
    }
    EXPECT_EQ(rows.size(), kRows);
    EXPECT_EQ(album->Entry(1).EntryReadTrack, QStringLiteral("1"));
}

TEST_F(Window, TagModeAlbumFieldsGenreVaAndCoverList) {
    // Album fields come from the first non-empty value of each in the ordered list.
    FakeRow("", "", "1", "a", "", "", "No");
    FakeRow("Art", "", "2", "b", "1999", "Rock");
    FakeRow("Other", "Alb", "3", "c", "2001", "Pop");
    album->Form_Activate();
    EXPECT_EQ(album->AlbumArtist, QStringLiteral("Art"));
    EXPECT_EQ(album->AlbumName, QStringLiteral("Alb"));
    EXPECT_EQ(album->AlbumYear, QStringLiteral("1999"));
    EXPECT_EQ(album->AlbumGenre, QStringLiteral("Rock"));
    EXPECT_EQ(album->Combo_Genre->currentIndex(), GenreNames.indexOf(QStringLiteral("Rock")));
    EXPECT_FALSE(album->TextGenre->isEnabled());
    EXPECT_FALSE(album->CheckVA->isChecked());
    EXPECT_TRUE(album->TextArtist->isEnabled());
    EXPECT_EQ(album->ComboCover->count(), 4);
    EXPECT_EQ(album->ComboCover->itemText(0), QStringLiteral("Browse Cover"));
    EXPECT_EQ(album->ComboCover->itemText(3), QStringLiteral("Track 03 Cover"));
    EXPECT_EQ(album->ComboCover->currentIndex(), 0);
    EXPECT_TRUE(album->CommandBrowseCover->isEnabled());
    EXPECT_FALSE(album->VScroll1->isEnabled());

    // "Unknown" is not among the listed genres searched: it is a user-defined text.
    List().Clear();
    FakeRow("A", "X", "1", "a", "", "Unknown", "Yes");
    FakeRow("B", "X", "2", "b", "", "Rock", "No");
    album->Form_Activate();
    EXPECT_EQ(album->Combo_Genre->currentIndex(), 149);
    EXPECT_TRUE(album->TextGenre->isEnabled());
    EXPECT_EQ(album->TextGenre->text(), QStringLiteral("Unknown"));
    // VA from the first entry: the row artist boxes of the entries open, the album artist closes.
    EXPECT_TRUE(album->CheckVA->isChecked());
    EXPECT_FALSE(album->TextArtist->isEnabled());
    EXPECT_TRUE(album->TextVA[1]->isEnabled());
    EXPECT_FALSE(album->TextVA[2]->isEnabled());

    // No genre anywhere: "Unknown" on index 148 in a locked box.
    List().Clear();
    FakeRow("A", "X", "1");
    album->Form_Activate();
    EXPECT_EQ(album->AlbumGenre, QStringLiteral("Unknown"));
    EXPECT_EQ(album->Combo_Genre->currentIndex(), 148);
    EXPECT_EQ(album->TextGenre->text(), QStringLiteral("Unknown"));
    EXPECT_FALSE(album->TextGenre->isEnabled());
}

TEST_F(Window, ScrollBarFrom26EntriesAndEntry100ReadsDoubleZero) {
    for (int i = 1; i <= 25; ++i) FakeRow("A", "X", QString::number(i));
    album->Form_Activate();
    EXPECT_FALSE(album->VScroll1->isEnabled());
    FakeRow("A", "X", "26");
    album->Form_Activate();
    EXPECT_TRUE(album->VScroll1->isEnabled());
    EXPECT_EQ(album->VScroll1->maximum(), 1);
    for (int i = 27; i <= 100; ++i) FakeRow("A", "X", QString::number(i));
    album->Form_Activate();
    // Tracks that have numbers of their own keep them; numbered by its place (a track without
    // one), entry 100 reads "00".
    EXPECT_EQ(album->Entry(100).EntryTrack, QStringLiteral("100"));
    EXPECT_EQ(album->VScroll1->maximum(), 75);
    List().Clear();
    for (int i = 1; i <= 101; ++i) FakeRow("A", "X", "");
    album->Form_Activate();
    EXPECT_EQ(album->Entry(100).EntryTrack, QStringLiteral("00"));
    EXPECT_EQ(album->VScroll1->maximum(), 76);
}

TEST_F(Window, ConvertModeStartsEmptyAfterATagModeUse) {
    FakeRow("A", "X", "1", "a", "1999", "Rock", "Yes");
    FakeRow("A", "X", "2");
    album->Form_Activate();
    AlbumConvertMode = true;
    AlbumConvertSource = 1;
    album->Form_Activate();
    EXPECT_EQ(album->windowTitle(), QStringLiteral("Album Converting & Tagging"));
    EXPECT_EQ(album->EntryCount, 0);
    EXPECT_EQ(album->FileEntryCount, 0);
    EXPECT_FALSE(album->CommandOK->isEnabled());
    EXPECT_TRUE(album->cmdAddTracks->isVisibleTo(album));
    EXPECT_FALSE(album->ComboCover->isVisibleTo(album));
    EXPECT_TRUE(album->CommandBrowseCover->isEnabled());
    EXPECT_EQ(album->AlbumGenre, QStringLiteral("Unknown"));
    EXPECT_EQ(album->Combo_Genre->currentIndex(), 148);
    EXPECT_FALSE(album->TextGenre->isEnabled());
    EXPECT_FALSE(album->CheckVA->isChecked());
    EXPECT_TRUE(album->AlbumArtist.isEmpty());
    for (int r = 0; r < SuperTagging::kRows; ++r) {
        EXPECT_TRUE(album->TextSong[r]->text().isEmpty());
        EXPECT_FALSE(album->TextVA[r]->isEnabled());
    }
    // The previous use's count stays until the first file is added.
    EXPECT_EQ(album->TextTrackCount->text(), QStringLiteral("2"));

    // Adding files: one chosen file keeps the folder with its closing "/", several give the
    // dialog's folder.
    const QString src = testsupport::NewScratchFolder(QStringLiteral("wavs"));
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) testsupport::WriteAll(src + QLatin1Char('/') + QLatin1String(n), "x");
    ui::script::QueueFile(src + QStringLiteral("/a.wav"));
    album->cmdAddTracks_Click();
    ui::script::QueueFile(src + QStringLiteral("|b.wav|gone.wav|c.wav"));
    album->cmdAddTracks_Click();
    ASSERT_EQ(album->EntryCount, 3);
    EXPECT_EQ(album->Entry(1).EntryFolder, src + QLatin1Char('/'));
    EXPECT_EQ(album->Entry(2).EntryFolder, src);
    EXPECT_EQ(album->Entry(3).EntryFileName, QStringLiteral("c.wav"));
    EXPECT_EQ(album->Entry(3).EntryTrack, QStringLiteral("03"));
    EXPECT_EQ(album->Entry(3).EntryYear, QStringLiteral("0000"));
    EXPECT_EQ(album->TextSong[2]->text(), QStringLiteral("Title"));
    EXPECT_TRUE(album->CommandOK->isEnabled());
    EXPECT_EQ(ui::script::History().back().title, QStringLiteral("Open"));
}

TEST_F(Window, CancelAndTheCloseBoxGiveBackTheTagSetFields) {
    FakeRow("A", "X", "1");
    FakeRow("A", "X", "2");
    for (int way = 0; way < 2; ++way) {
        EditorTagSet.CoverFile = QStringLiteral("/c/cover.jpg");
        EditorTagSet.OriginalCoverFile = QStringLiteral("/c/track.mp3");
        EditorTagSet.LengthMs = QStringLiteral("61000");
        const bool shown = WhileShown([&] { album->ShowModal(); },
                                      [&] {
                                          EXPECT_TRUE(EditorTagSet.CoverFile.isEmpty());
                                          EditorTagSet.CoverFile = QStringLiteral("/other.jpg");
                                          EditorTagSet.LengthMs = QStringLiteral("5");
                                          if (way == 0) album->CommandCancel_Click();
                                          else album->close();
                                      });
        EXPECT_TRUE(shown);
        EXPECT_FALSE(album->isVisible());
        EXPECT_EQ(EditorTagSet.CoverFile, QStringLiteral("/c/cover.jpg"));
        EXPECT_EQ(EditorTagSet.OriginalCoverFile, QStringLiteral("/c/track.mp3"));
        EXPECT_EQ(EditorTagSet.LengthMs, QStringLiteral("61000"));
        // The window stays, its genre list filled.
        EXPECT_EQ(window->AlbumTagWindow(), album);
        EXPECT_EQ(album->Combo_Genre->count(), 150);
    }
}

// The close box is refused (it cancels and only hides the window), but an application that
// quits while the window is open (a desktop session that ends) is not held up by it.
TEST_F(Window, AnEndingApplicationIsNotHeldUpByTheWindow) {
    FakeRow("A", "X", "1");
    FakeRow("A", "X", "2");
    bool refused = false;
    ASSERT_TRUE(WhileShown([&] { album->ShowModal(); }, [&] { refused = !album->close(); }));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(album->isVisible());

    bool shownAtQuit = false;
    QTimer::singleShot(0, album, [&] { album->ShowModal(); });
    QTimer::singleShot(50, album, [&] {
        shownAtQuit = album->isVisible();
        QCoreApplication::quit();
    });
    // A quit that the window drops leaves the loop running: it is ended from here.
    QTimer::singleShot(5000, album, [] { QCoreApplication::exit(7); });
    const int code = QCoreApplication::exec();
    EXPECT_TRUE(shownAtQuit);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(album->isVisible());
}

// ---- Editing ------------------------------------------------------------------------------

TEST_F(Window, MoveUpAndDownKeepTrackNumbersInPlace) {
    for (int i = 1; i <= 3; ++i) FakeRow("A", "X", QString::number(i));
    album->Form_Activate();
    album->TextSong[1]->setFocus();
    album->SelectedRow = 0;
    album->RowGotFocus(1);
    album->CommandUp_Click();
    EXPECT_EQ(Titles(), (QStringList{"T2", "T1", "T3"}));
    EXPECT_EQ(Tracks(), (QStringList{"01", "02", "03"}));
    EXPECT_EQ(album->SelectedRow, 0);
    EXPECT_EQ(album->TextSong[0]->text(), QStringLiteral("T2"));
    EXPECT_FALSE(album->CommandUp->isEnabled());
    album->RowGotFocus(1);
    album->CommandDown_Click();
    EXPECT_EQ(Titles(), (QStringList{"T2", "T3", "T1"}));
    EXPECT_EQ(album->SelectedRow, 2);
    EXPECT_FALSE(album->CommandDown->isEnabled());
    EXPECT_EQ(album->TextSong[2]->text(), QStringLiteral("T1"));
    // Typing into a row changes its entry.
    album->TextSong[2]->setText(QStringLiteral("Renamed"));
    EXPECT_EQ(album->Entry(3).EntryTitle, QStringLiteral("Renamed"));
}

TEST_F(Window, MoveUpOnTheTopRowScrollsWithTheEntry) {
    for (int i = 1; i <= 27; ++i) FakeRow("A", "X", QString::number(i));
    album->Form_Activate();
    album->VScroll1->setValue(2);
    EXPECT_EQ(album->TextSong[0]->text(), QStringLiteral("T3"));
    EXPECT_EQ(album->LabelNumber[0]->text(), QStringLiteral("03"));
    album->RowGotFocus(0);
    album->CommandUp_Click();
    EXPECT_EQ(album->VScroll1->value(), 1);
    EXPECT_EQ(album->SelectedRow, 0);
    EXPECT_EQ(album->TextSong[0]->text(), QStringLiteral("T3"));
    EXPECT_EQ(album->LabelNumber[0]->text(), QStringLiteral("02"));
    EXPECT_EQ(album->Entry(2).EntryTitle, QStringLiteral("T3"));
    EXPECT_EQ(album->Entry(2).EntryTrack, QStringLiteral("02"));
    // Move Down on the bottom row scrolls down.
    album->RowGotFocus(24);
    album->CommandDown_Click();
    EXPECT_EQ(album->VScroll1->value(), 2);
    EXPECT_EQ(album->Entry(27).EntryTitle, QStringLiteral("T26"));
    EXPECT_EQ(album->TextSong[24]->text(), QStringLiteral("T26"));
}

TEST_F(Window, PlusAndMinusAddAndRemovePlaceholders) {
    for (int i = 1; i <= 3; ++i) FakeRow("A", "X", QString::number(i));
    album->Form_Activate();
    album->CheckVA->setChecked(true);
    album->CheckVA_Click();
    EXPECT_TRUE(album->TextVA[2]->isEnabled());
    EXPECT_FALSE(album->TextVA[3]->isEnabled());
    album->CommandTrackPlus_Click();
    ASSERT_EQ(album->EntryCount, 4);
    EXPECT_FALSE(album->Entry(4).EntryHasFile);
    EXPECT_EQ(album->Entry(4).EntryFileName, QStringLiteral("FileName"));
    EXPECT_EQ(album->TextSong[3]->text(), QStringLiteral("Title"));
    EXPECT_TRUE(album->TextVA[3]->isEnabled());
    EXPECT_TRUE(album->CommandTrackMin->isEnabled());
    EXPECT_EQ(album->ComboCover->itemText(4), QStringLiteral("Track 04 Cover"));
    // The placeholder moves into the middle; "-" puts the last entry in its place with that
    // entry's own track number.
    album->RowGotFocus(3);
    album->CommandUp_Click();
    album->CommandUp_Click();
    EXPECT_FALSE(album->Entry(2).EntryHasFile);
    album->CommandTrackMin_Click();
    EXPECT_EQ(album->EntryCount, 3);
    EXPECT_EQ(Titles(), (QStringList{"T1", "T3", "T2"}));
    EXPECT_EQ(Tracks(), (QStringList{"01", "04", "03"}));
    EXPECT_FALSE(album->CommandTrackMin->isEnabled());
    EXPECT_EQ(album->ComboCover->count(), 4);
    // "-" with no placeholder left does nothing.
    album->CommandTrackMin->setEnabled(true);
    album->CommandTrackMin_Click();
    EXPECT_EQ(album->EntryCount, 3);
    // Clearing VA closes every row artist box.
    album->CheckVA->setChecked(false);
    album->CheckVA_Click();
    for (QLineEdit* box : album->TextVA) EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(album->TextArtist->isEnabled());
}

TEST_F(Window, AnEmptyListShowsBlankRowsAndOkChangesNothing) {
    AlbumConvertMode = true;
    AlbumConvertSource = 1;
    album->Form_Activate();
    album->CommandTrackPlus_Click();
    album->CommandTrackMin_Click();
    EXPECT_EQ(album->EntryCount, 0);
    EXPECT_TRUE(album->LabelName->text().isEmpty());
    EXPECT_FALSE(album->CommandUp->isEnabled());
    EXPECT_FALSE(album->CommandDown->isEnabled());
    for (int r = 0; r < SuperTagging::kRows; ++r) {
        EXPECT_TRUE(album->TextSong[r]->text().isEmpty());
        EXPECT_FALSE(album->TextSong[r]->isEnabled());
    }
    // Tag mode with no selected row: the same, and OK leaves the library alone.
    AlbumConvertMode = false;
    FakeRow("A", "X", "1");
    List().SetSelected(1, false);
    album->Form_Activate();
    EXPECT_EQ(album->EntryCount, 0);
    EXPECT_TRUE(album->LabelName->text().isEmpty());
    EXPECT_FALSE(album->CommandDown->isEnabled());
    album->AlbumArtist = QStringLiteral("Changed");
    album->CommandOK_Click();
    EXPECT_EQ(List().Text(1), QStringLiteral("A"));
}

TEST_F(Window, GenreListDrivesTheGenreBox) {
    FakeRow("A", "X", "1", "a", "", "Rock");
    album->Form_Activate();
    album->Combo_Genre->setCurrentIndex(5);
    album->Combo_Genre_Click();
    EXPECT_EQ(album->TextGenre->text(), GenreNames.at(5));
    EXPECT_FALSE(album->TextGenre->isEnabled());
    EXPECT_EQ(album->AlbumGenre, GenreNames.at(5));
    album->Combo_Genre->setCurrentIndex(149);
    album->Combo_Genre_Click();
    EXPECT_TRUE(album->TextGenre->isEnabled());
    EXPECT_EQ(album->TextGenre->text(), GenreNames.at(5));
    album->TextGenre->setText(QStringLiteral("Chiptune"));
    EXPECT_EQ(album->AlbumGenre, QStringLiteral("Chiptune"));
    album->TextArtist->setText(QStringLiteral("Typed"));
    EXPECT_EQ(album->AlbumArtist, QStringLiteral("Typed"));
}

// ---- Cover ------------------------------------------------------------------------------------

// Writes a tag with mutagen: `frames` is Python code adding frames to `tag`.
void MutagenTag(const QString& path, const QString& frames, const QString& picture) {
    const QString script = QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, APIC, TIT2, COMM, Frames
tag = ID3()
pic = open(sys.argv[2], "rb").read()
%1
tag.save(sys.argv[1], v2_version=3)
)").arg(frames);
    const auto r = testsupport::Python(script, {path, picture});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

TEST_F(Window, CoverListTakesAUsableFrontCoverFromTheTag) {
    const QString pic = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/p.jpg");
    WriteJpeg(pic, qRgb(200, 20, 20));
    const QString picBytes = QString::number(QFile(pic).size());
    struct Case {
        const char* name;
        const char* frames;
        bool cover;
    } cases[] = {
        {"front cover", "tag.add(TIT2(encoding=0, text='t'))\ntag.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=pic))", true},
        {"later usable picture",
         "tag.add(APIC(encoding=0, mime='image/png', type=3, desc='a', data=pic))\n"
         "tag.add(COMM(encoding=0, lang='eng', desc='', text='c'))\n"
         "tag.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='b', data=pic))",
         true},
        {"no front cover", "tag.add(APIC(encoding=0, mime='image/jpeg', type=4, desc='', data=pic))", false},
        {"unknown frame before the cover",
         "tag.add(Frames['TXXX'](encoding=0, desc='x', text='y'))\n"
         "tag.add(Frames['MCDI'](data=b'abc'))\n"
         "tag.add(Frames['RVA2'](desc='x', channel=1, gain=1, peak=1))\n"
         "tag.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=pic))",
         true},
    };
    QStringList titles;
    for (const Case& c : cases) {
        const QString path = Music(QStringLiteral("cov/%1.mp3").arg(titles.size()));
        MakeTaggedTrack(path, Track{QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("1")});
        MutagenTag(path, QString::fromLatin1(c.frames), pic);
        ASSERT_TRUE(window->Add_MP3(path));
        List().SetSelected(List().Count(), true);
        titles << QString::fromLatin1(c.name);
    }
    album->Form_Activate();
    for (int k = 1; k <= 4; ++k) {
        // Which entry holds which file: by file name.
        const int c = album->Entry(k).EntryFileName.left(1).toInt();
        SCOPED_TRACE(titles[c].toStdString());
        album->ComboCover->setCurrentIndex(k);
        album->ComboCover_Click();
        const QString st = DataFolder + QStringLiteral("STCover.jpg");
        EXPECT_FALSE(album->CommandBrowseCover->isEnabled());
        if (cases[c].cover) {
            EXPECT_EQ(QString::number(QFile(st).size()), picBytes);
            EXPECT_EQ(EditorTagSet.CoverFile, st);
        } else {
            EXPECT_FALSE(QFile::exists(st));
            EXPECT_TRUE(EditorTagSet.CoverFile.isEmpty());
        }
    }
    // Back to "Browse Cover" before any browsing: the default picture, no cover.
    album->ComboCover->setCurrentIndex(0);
    album->ComboCover_Click();
    EXPECT_TRUE(EditorTagSet.CoverFile.isEmpty());
    EXPECT_TRUE(album->CommandBrowseCover->isEnabled());
    // A file without an ID3v2.3 tag gives nothing.
    const QString plain = Music(QStringLiteral("cov/plain.mp3"));
    ASSERT_TRUE(testsupport::MakeMp3(plain, 0.2));
    QFile::remove(DataFolder + QStringLiteral("STCover.jpg"));
    album->ExtractTrackCover(plain);
    EXPECT_FALSE(QFile::exists(DataFolder + QStringLiteral("STCover.jpg")));
}

TEST_F(Window, BrowsingCopiesThePictureSafely) {
    FakeRow("A", "X", "1");
    album->Form_Activate();
    const QString dir = testsupport::NewScratchFolder(QStringLiteral("art"));
    const QString stb = DataFolder + QStringLiteral("STBCover.jpg");
    WriteJpeg(dir + QStringLiteral("/a.JPG"), qRgb(0, 0, 200));
    WriteJpeg(dir + QStringLiteral("/b.jpeg"), qRgb(0, 200, 0));
    testsupport::WriteAll(dir + QStringLiteral("/broken.jpg"), "not a picture");

    ui::script::QueueFile(dir + QStringLiteral("/b.jpeg"));
    album->CommandBrowseCover_Click();
    EXPECT_FALSE(QFile::exists(stb));

    ui::script::QueueFile(dir + QStringLiteral("/a.JPG"));
    album->CommandBrowseCover_Click();
    EXPECT_EQ(testsupport::ReadAll(stb), testsupport::ReadAll(dir + QStringLiteral("/a.JPG")));
    EXPECT_EQ(EditorTagSet.CoverFile, stb);
    EXPECT_EQ(ArtFolder, dir);
    EXPECT_EQ(ChosenPicturePath, dir + QStringLiteral("/a.JPG"));

    // Choosing the work file itself keeps it.
    ui::script::QueueFile(stb);
    album->CommandBrowseCover_Click();
    EXPECT_EQ(testsupport::ReadAll(stb), testsupport::ReadAll(dir + QStringLiteral("/a.JPG")));
    EXPECT_EQ(EditorTagSet.CoverFile, stb);

    // A picture that does not load: the default picture and no cover file.
    ui::script::QueueFile(dir + QStringLiteral("/broken.jpg"));
    album->CommandBrowseCover_Click();
    EXPECT_TRUE(EditorTagSet.CoverFile.isEmpty());
}

// The window goes with the main window (the program's end) while one of its rows has the focus:
// the row's box loses the focus as it is destroyed, and nothing of the half-destroyed window may
// be called then (the sanitizer build reports such a call).
TEST_F(Window, DestroyedWithARowFocusedItCallsNothingOfItself) {
    for (int i = 1; i <= 2; ++i) FakeRow("A", "X", QString::number(i));
    album->Form_Activate();
    album->show();
    album->activateWindow();
    album->TextSong[1]->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), album->TextSong[1]);
    album = nullptr;
    window.reset();
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

}  // namespace
}  // namespace tagedittest

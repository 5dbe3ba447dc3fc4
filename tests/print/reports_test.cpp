// The six reports on one generated library: which sheets, in which order and on which pages,
// the phase and item texts, the control lock, and the refusals.

#include "tests/print/printfixture.h"

#include "platform/listview/listview.h"
#include "platform/print/print.h"

#include <QAction>
#include <QMenu>

#include <functional>

using namespace printtest;

namespace {

// Artist albums, compilations, an empty VA flag, artists that differ only in letter case, and
// the title "Same" under two artists and on two compilations.
struct LibraryRow {
    const char *artist, *album, *track, *title, *va;
};
// SetUp adds these rows in order, and the tests address them by the numbers in the trailing
// comments: the first entry is row 1, and row 0 selects nothing.
const LibraryRow kLibrary[] = {
    {"Zed", "Same", "2", "Zed2", "No"},        // 1
    {"Abba", "Gold", "1", "Gold1", "No"},      // 2
    {"Mix", "Same", "3", "Comp3", "Yes"},      // 3
    {"ABBA", "Voulez", "1", "Voulez1", "No"},  // 4
    {"Zed", "Same", "1", "Zed1", "No"},        // 5
    {"Comp", "Same", "1", "Comp1", "Yes"},     // 6
    {"Abba", "Gold", "2", "Gold2", "No"},      // 7
    {"Odd", "Blank", "1", "Blank1", ""},       // 8: empty VA flag
    {"Kim", "Same", "1", "Kim1", "No"},        // 9
    {"Abba", "Arrival", "1", "Arr1", "No"},    // 10
    {"Pop", "Tops", "1", "Tops1", "Yes"},      // 11
};

}  // namespace

class Reports : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        for (const LibraryRow& r : kLibrary) Row(r.artist, r.album, r.track, r.title, r.va);
    }
    // Locked checks only the library menu and the list; Unlocked also checks the tracks menu and
    // the library frame, and requires the progress box to be hidden.
    bool Locked() const { return !base->mnu_Library->menuAction()->isEnabled() && !base->MP3_List->isEnabled(); }
    bool Unlocked() const {
        return base->mnu_Library->menuAction()->isEnabled() && base->mnu_Tracks->menuAction()->isEnabled() &&
               base->MP3_List->isEnabled() && base->FrameLibrary->isEnabled() && !base->ProgressBox->isVisible();
    }
};

TEST_F(Reports, SheetsOrderAndPagesOfEveryReport) {
    // The expected output splits Abba's Gold around ABBA's Voulez into two sheets, with its tracks
    // in reverse list order, so letter case sets apart artists that otherwise sort together.
    const QStringList abbaAndFriends = {
        "Abba/Arrival: 01 Arr1", "Abba/Gold: 02 Gold2", "ABBA/Voulez: 01 Voulez1", "Abba/Gold: 01 Gold1",
        "Kim/Same: 01 Kim1", "Zed/Same: 01 Zed1; 02 Zed2",
    };
    // Compilation headers read "album/Various Artists", and their track lines carry each track's
    // artist before the title.
    const QStringList compilations = {"Same/Various Artists: 01 Comp Comp1; 03 Mix Comp3",
                                      "Tops/Various Artists: 01 Pop Tops1"};
    struct Case {
        const char* name;
        void (Base::*handler)();
        int selected;
        QStringList sheets;
    };
    const Case cases[] = {
        {"all artist albums", &Base::mnu_Library_Print_ArtistAlbums_Click, 0, abbaAndFriends},
        {"various artists albums", &Base::mnu_Library_Print_VariousArtistsAlbums_Click, 0, compilations},
        {"all albums", &Base::mnu_Library_Print_All_Click, 0,
         abbaAndFriends + QStringList{"Blank/Various Artists: 01 Odd Blank1"} + compilations},
        {"current artist", &Base::mnu_Library_Print_CurrentArtistAlbums_Click, 7,
         {"Abba/Arrival: 01 Arr1", "Abba/Gold: 01 Gold1; 02 Gold2"}},
        {"current album", &Base::mnu_Library_Print_CurrentAlbum_Click, 1, {"Zed/Same: 01 Zed1; 02 Zed2"}},
        {"current compilation", &Base::mnu_Library_Print_CurrentAlbum_Click, 6,
         {"Same/Various Artists: 01 Comp Comp1; 03 Mix Comp3"}},
        {"check track count", &Base::mnu_Check_Current_Album_Click, 5, {"Zed/Same: 01 Zed1; 02 Zed2"}},
        // The selected row's VA flag is neither "Yes" nor "No": no row matches, nothing prints.
        {"current album, odd flag", &Base::mnu_Library_Print_CurrentAlbum_Click, 8, {}},
        // The row itself passes the artist tests but is not taken.
        {"current artist, odd flag", &Base::mnu_Library_Print_CurrentArtistAlbums_Click, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base->MP3_List->SetSelectedItem(c.selected);
        const QString pdf = PrintPdf(c.handler);
        // An empty expectation means the report writes no file at all.
        if (c.sheets.isEmpty()) {
            EXPECT_FALSE(QFile::exists(pdf));
            continue;
        }
        const QVector<Block> blocks = BlocksOf(pdf);
        EXPECT_EQ(Summaries(blocks), c.sheets);
        ASSERT_FALSE(blocks.isEmpty());
        // The last block's page equals the page count, so no page follows the last sheet.
        EXPECT_EQ(PageCount(pdf), blocks.last().page);
        ExpectChained(blocks);
        EXPECT_TRUE(Unlocked());
    }
}

TEST_F(Reports, PhaseAndItemTextsInTheirOrderWithTheControlsLockedMeanwhile) {
    // Starts true and is ANDed at each non-empty item caption, so a single unlocked or
    // progress-hidden moment fails it. This runs alongside SetUp's own recorder.
    bool lockedWhilePrinting = true;
    QObject::connect(base->Label18, &CaptionLabel::CaptionSet, base.get(), [&](const QString& t) {
        if (!t.isEmpty()) lockedWhilePrinting = lockedWhilePrinting && Locked() && base->ProgressBox->isVisible();
    });
    PrintPdf(&Base::mnu_Library_Print_All_Click);
    EXPECT_TRUE(lockedWhilePrinting);
    EXPECT_TRUE(Unlocked());
    // After printing, the progress bar is back at 0.
    EXPECT_EQ(base->ProgressBar1->value(), 0);
    EXPECT_EQ(phases, (QStringList{
                          "Reading Library: Counting 'Artist Album' tracks and 'Various Artists Album' tracks",
                          "Reading Library: Separating 'Artist Albums' from 'Various Artists Albums'",
                          "Reading Library: Sorting 'Artist Albums' on 'Artist'",
                          "Reading Library: Sorting Albums from Abba",
                          "Reading Library: Sorting Albums from ABBA",
                          "Reading Library: Sorting Albums from Abba",
                          "Reading Library: Sorting Albums from Kim",
                          "Reading Library: Sorting Albums from Zed",
                          "Reading Library: Sorting 'Various Artists' Albums",
                      }));
    // Each album gets one sort caption and then one print caption; Gold appears twice, matching
    // its two sheets.
    const QStringList albums = {"Arrival", "Gold", "Voulez", "Gold", "Same", "Same", "Blank", "Same", "Tops"};
    QStringList expectedItems;
    for (const QString& a : albums)
        expectedItems << QStringLiteral("Sorting Tracks from Album ") + a << QStringLiteral("Printing Album ") + a;
    EXPECT_EQ(items, expectedItems);

    struct Case {
        const char* name;
        void (Base::*handler)();
        int selected;
        QStringList phases, items;
    };
    const Case cases[] = {
        {"current album", &Base::mnu_Library_Print_CurrentAlbum_Click, 2,
         {"Reading Library: Counting Tracks from current Album", "Collecting Tracks from current Album"},
         {"Sorting Tracks from Album Gold", "Printing Album Gold"}},
        {"check track count", &Base::mnu_Check_Current_Album_Click, 2,
         {"Reading Library: Counting Tracks from current Album"},
         {"Sorting Tracks from Album Gold", "Printing Album Gold"}},
        {"current artist", &Base::mnu_Library_Print_CurrentArtistAlbums_Click, 4,
         {"Reading Library: Counting Current Artist's Album tracks",
          "Reading Library: Collecting current Artist's Album tracks", "Reading Library: Sorting Albums from ABBA"},
         {"Sorting Tracks from Album Voulez", "Printing Album Voulez"}},
        {"artist albums", &Base::mnu_Library_Print_ArtistAlbums_Click, 0,
         {"Reading Library: Counting 'Artist' Album tracks", "Reading Library: Collecting 'Artist' Album tracks",
          "Reading Library: Sorting Albums on 'Artist'", "Reading Library: Sorting Albums from Abba",
          "Reading Library: Sorting Albums from ABBA", "Reading Library: Sorting Albums from Abba",
          "Reading Library: Sorting Albums from Kim", "Reading Library: Sorting Albums from Zed"},
         expectedItems.mid(0, 12)},
        {"various artists", &Base::mnu_Library_Print_VariousArtistsAlbums_Click, 0,
         {"Reading Library: Counting 'Various Artists' Album tracks",
          "Reading Library: Collecting 'Various Artists' Album tracks",
          "Reading Library: Sorting 'Various Artists' Albums"},
         {"Sorting Tracks from Album Same", "Printing Album Same", "Sorting Tracks from Album Tops",
          "Printing Album Tops"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorders only append, so each case clears them before printing.
        phases.clear();
        items.clear();
        base->MP3_List->SetSelectedItem(c.selected);
        PrintPdf(c.handler);
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(items, c.items);
        EXPECT_TRUE(Unlocked());
    }
}

TEST_F(Reports, CurrentArtistRefusalsAndTheCasesThatDoNothing) {
    // The row with an empty artist becomes the last row, which Count() selects below.
    Row("", "Nameless", "1", "Who", "No");
    struct Case {
        const char* name;
        int selected;
        QString text, title;
    };
    const Case refusals[] = {
        {"no artist", base->MP3_List->Count(), "No Artist known for this Track", "Unknown Artist"},
        {"compilation", 3, "Compilation Albums are not allowed for this function", "Compilation Album"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        base->MP3_List->SetSelectedItem(c.selected);
        base->mnu_Library_Print_CurrentArtistAlbums_Click();
        // Each refusal shows exactly one OK-only box with icon 0 and starts no phase.
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().kind, QStringLiteral("msgbox"));
        EXPECT_EQ(boxes.Last().text, c.text);
        EXPECT_EQ(boxes.Last().title, c.title);
        EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
        EXPECT_EQ(boxes.Last().icon, 0);
        EXPECT_TRUE(Unlocked());
        EXPECT_TRUE(phases.isEmpty());
    }

    // With rows but no selected row, the three commands of the current row do nothing; the
    // Check Track Count items without an action do nothing either.
    boxes.Clear();
    // Row 0 leaves no row selected.
    base->MP3_List->SetSelectedItem(0);
    base->mnu_Library_Print_CurrentAlbum_Click();
    base->mnu_Library_Print_CurrentArtistAlbums_Click();
    base->mnu_Check_Current_Album_Click();
    base->MP3_List->SetSelectedItem(1);
    base->mnu_Check_Selected_Albums->trigger();
    base->mnu_Check_All_Albums->trigger();
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_TRUE(phases.isEmpty());
    // The check items stay enabled even though triggering them does nothing.
    EXPECT_TRUE(base->mnu_Check->isEnabled());
    EXPECT_TRUE(base->mnu_Check_Selected_Albums->isEnabled());

    // An empty library list: nothing at all, no dialog.
    base->MP3_List->Clear();
    for (auto handler : {&Base::mnu_Library_Print_CurrentAlbum_Click, &Base::mnu_Library_Print_All_Click,
                         &Base::mnu_Library_Print_ArtistAlbums_Click, &Base::mnu_Check_Current_Album_Click})
        (base.get()->*handler)();
    // With the list empty, not even the printer dialog opens, so no box is recorded.
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(Reports, CheckTrackCountPrintsThePagesOfCurrentAlbumAndTheMenusAreWired) {
    // Row 3 is a compilation, and both commands must print it identically.
    base->MP3_List->SetSelectedItem(3);
    boxes.Printer(printing::kPdfPrinterName, folder + "/print.pdf");
    base->mnu_Library_Print_CurrentAlbum->trigger();
    boxes.Printer(printing::kPdfPrinterName, folder + "/check.pdf");
    base->mnu_Check_Current_Album->trigger();
    ASSERT_EQ(boxes.Count(), 2);
    // The first recorded box is the printer dialog of the print command.
    EXPECT_EQ(boxes.History()[0].kind, QStringLiteral("printer"));
    const QVector<Word> print = Words(folder + "/print.pdf"), check = Words(folder + "/check.pdf");
    ASSERT_FALSE(print.isEmpty());
    ASSERT_EQ(print.size(), check.size());
    // Word by word, text, page and position agree to 0.01 mm, and page 1 renders to identical
    // pixels.
    for (int i = 0; i < print.size(); ++i) {
        EXPECT_EQ(print[i].text, check[i].text);
        EXPECT_EQ(print[i].page, check[i].page);
        EXPECT_NEAR(print[i].x, check[i].x, 0.01);
        EXPECT_NEAR(print[i].y, check[i].y, 0.01);
    }
    EXPECT_EQ(RenderPage(folder + "/print.pdf", 1), RenderPage(folder + "/check.pdf", 1));

    // The other items reach their reports through the menu.
    const std::pair<QAction*, QString> wired[] = {
        {base->mnu_Library_Print_CurrentArtistAlbums, "/artist.pdf"},
        {base->mnu_Library_Print_ArtistAlbums, "/artists.pdf"},
        {base->mnu_Library_Print_VariousArtistsAlbums, "/various.pdf"},
        {base->mnu_Library_Print_All, "/all.pdf"},
    };
    // Row 1 (Zed) has an artist and is not a compilation, so the current artist report prints.
    base->MP3_List->SetSelectedItem(1);
    for (const auto& [action, file] : wired) {
        boxes.Printer(printing::kPdfPrinterName, folder + file);
        action->trigger();
        EXPECT_GE(PageCount(folder + file), 1) << file.toStdString();
    }
}

TEST_F(Reports, TrackKeysAndEqualKeysPrintInReverseListOrder) {
    base->MP3_List->Clear();
    // Keys "00", "01", "10", "10", "23", "07" ("7/12"), "00" ("x"), "95" ("-5"), "12" (40012).
    const char* tracks[] = {"", "1", "10", "110", "123", "7/12", "x", "-5", "40012"};
    int n = 0;
    for (const char* t : tracks) Row("Ann", "Keys", t, QStringLiteral("K%1").arg(++n));
    for (int t = 1; t <= 3; ++t) Row("Bob", "Ties", "4", QStringLiteral("Tie%1").arg(t));
    base->MP3_List->SetSelectedItem(1);
    QVector<Block> blocks = BlocksOf(PrintPdf(&Base::mnu_Library_Print_CurrentAlbum_Click));
    ASSERT_EQ(blocks.size(), 1);
    // Equal keys print in reverse list order: "00" from "x" (K7) comes before "00" from "" (K1),
    // and K4 comes before K3.
    EXPECT_EQ(blocks[0].tracks, (QStringList{"00 K7", "00 K1", "01 K2", "07 K6", "10 K4", "10 K3", "12 K9", "23 K5",
                                             "95 K8"}));
    // After the Clear, rows 1 to 9 are Ann's and rows 10 to 12 are Bob's three tracks with track
    // "4".
    base->MP3_List->SetSelectedItem(10);
    blocks = BlocksOf(PrintPdf(&Base::mnu_Check_Current_Album_Click));
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].tracks, (QStringList{"04 Tie3", "04 Tie2", "04 Tie1"}));
}

TEST_F(Reports, ALibraryOfMoreThan32767Rows) {
    // 33,000 rows of one compilation, of which 40 are the album "Wide" (the rest "Narrow").
    base->MP3_List->Clear();
    for (int r = 1; r <= 33000; ++r) {
        // Every 825th row is "Wide", so 33,000 / 825 gives the 40 wide rows; row 825 is the first
        // of them.
        const bool wide = r % 825 == 0;
        // These rows have fewer columns and point at a file that was never written; the report
        // reads only the list.
        base->MP3_List->AddRow({QStringLiteral("A%1").arg(r), wide ? "Wide" : "Narrow", QString::number(r % 100),
                                QStringLiteral("T%1").arg(r), "", "", "", "Yes", folder, "none.mp3"});
    }
    int largestBar = 0;
    QObject::connect(base->Label17, &CaptionLabel::CaptionSet, base.get(),
                     [&](const QString&) { largestBar = std::max(largestBar, base->ProgressBar1->maximum()); });
    base->MP3_List->SetSelectedItem(825);
    const QVector<Block> blocks = BlocksOf(PrintPdf(&Base::mnu_Library_Print_CurrentAlbum_Click));
    // The progress bar's maximum must reach the full row count, past 32767.
    EXPECT_EQ(largestBar, 33000);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].tracks.size(), 40);
    // Wide rows have keys 25, 50, 75 and 00 in turn, and several get "00". Reverse list order puts
    // the last one, row 33000, first.
    EXPECT_EQ(blocks[0].tracks.first(), QStringLiteral("00 A33000 T33000"));
    EXPECT_TRUE(Unlocked());
}

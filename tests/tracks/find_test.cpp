// Finding a library row by a field's text.

#include "tests/tracks/trackstest.h"

#include "app/library/store/records.h"
#include "app/library/global.h"
#include "platform/listview/listview.h"

#include <QLineEdit>

using namespace trackstest;

namespace {

class FindTest : public TracksTest {
protected:
    void SetUp() override {
        TracksTest::SetUp();
        OpenLibrary();
        // Rows 1 to 4 are filled in this order. "Queen" appears twice and "abba" differs from row
        // 1 only by case and suffix, so the cases can tell whole-text, case-blind and wrap-around
        // matching apart.
        const QStringList artists{"Abba - Gold", "Queen", "abba", "Queen"};
        const QStringList albums{"Arrival", "Abba", "Gold", "Jazz"};
        for (int i = 0; i < artists.size(); ++i) {
            QStringList row(kTrackRecordFields);
            row[FieldArtist] = artists.at(i);
            row[FieldAlbum] = albums.at(i);
            row[FieldFolder] = Music();
            row[FieldFilename] = QStringLiteral("f%1.mp3").arg(i + 1);
            List().AddRow(row);
        }
    }
    // Returns the single selected row; otherwise it returns minus the number selected (0 for none,
    // -2 for two), so a failing expectation shows how many rows were selected.
    int Selected() const {
        const QVector<int> rows = List().SelectedIndexes();
        return rows.size() == 1 ? rows.first() : -static_cast<int>(rows.size());
    }
};

TEST_F(FindTest, SelectsTheOneRowByTheMatchingRules) {
    struct Case {
        const char* what;
        const char* text;
        int where;     // 0 Artist, 1 the other fields
        int start;     // 1 first row, 2 selection then first row, other: selection only
        int selected;  // the row selected before
        int expected;  // the only selected row afterwards
    } cases[] = {
        {"whole text, not a prefix", "Abba", 0, 1, 2, 3},
        {"letter case ignored", "QUEEN", 0, 1, 4, 2},
        {"from the first row", "Abba - Gold", 0, 1, 4, 1},
        {"second search from the first row", "Queen", 0, 2, 3, 4},
        {"wraps to the first row", "Arrival", 1, 2, 3, 1},
        {"selected row itself matches", "Queen", 0, 2, 4, 4},
        {"no second search: first row", "Abba", 0, 0, 4, 1},
        {"no second search, found below", "Jazz", 1, 0, 2, 4},
        {"Artist only with 0", "Gold", 0, 1, 2, 1},
        {"other fields with 1", "Gold", 1, 1, 2, 3},
        {"Artist not among the others", "queen", 1, 1, 3, 1},
        {"file name column", "F2.MP3", 1, 1, 4, 2},
    };
    // For example, "wraps to the first row" selects row 3 and starts after it. No field other than
    // Artist below row 3 holds "Arrival", so the search continues from row 1 and selects it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List().SetSelectedItem(c.selected);
        window->MP3Find(QString::fromUtf8(c.text), c.where, c.start, false);
        EXPECT_EQ(Selected(), c.expected);
        EXPECT_TRUE(List().MultiSelect());
    }
    // With the last argument false, no case loaded a row into the tag panels, and no case showed a
    // box.
    EXPECT_TRUE(SelectedTrackPath.isEmpty());
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(FindTest, SeveralSelectedRowsBecomeOneAndFocusShowsIt) {
    // Writes a real tagged file for row 4 so that the tag panels have something to read when the
    // found row is shown.
    MakeTrack(Music(QStringLiteral("f4.mp3")), Tags{QStringLiteral("Queen"), QStringLiteral("Jazz")});
    for (int r = 1; r <= 4; ++r) List().SetSelected(r, true);
    ASSERT_EQ(List().SelectedIndexes().size(), 4);
    window->MP3Find(QStringLiteral("jazz"), 1, 1, true);
    EXPECT_EQ(Selected(), 4);
    // The row found is shown in the tag panels.
    EXPECT_EQ(SelectedTrackPath, Music(QStringLiteral("f4.mp3")));
    EXPECT_EQ(window->Tag2_Text_Album->text(), QStringLiteral("Jazz"));
}

TEST_F(FindTest, NoSelectionStartsAtTheFirstRowAndAnEmptyListIsLeftAlone) {
    // Item 0 clears the selection, so even with start 0 the search begins at row 1 and finds
    // "Queen" at row 2.
    List().SetSelectedItem(0);
    window->MP3Find(QStringLiteral("Queen"), 0, 0, false);
    EXPECT_EQ(Selected(), 2);
    List().Clear();
    // Searching an empty list must leave it empty and show no box, even when the second-search
    // start and showing are asked for.
    window->MP3Find(QStringLiteral("Queen"), 0, 2, true);
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(boxes.Count(), 0);
}

}  // namespace

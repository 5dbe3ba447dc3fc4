// Rows placed by several columns at the end of a sort pause (folder, then file name, as the
// library's sort orders them): the order is the one a stable sort of the whole list gives, the
// rows that change places are counted exactly against the bound, and a list whose other rows are
// out of order is left for a whole sort.

#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace placingcolumns {
namespace {

using listview::ListModel;
using listview::ListView;

constexpr int kFolder = 0;
constexpr int kFile = 1;
constexpr int kName = 2;  // a text of its own per row, to tell rows apart
constexpr int kNoBound = 1 << 30;

QStringList Names(const ListView& list) {
    QStringList out;
    for (int i = 1; i <= list.Count(); ++i) out.append(list.SubItem(i, kName));
    return out;
}

// The rows as a stable sort of the whole list by folder, then file name, puts them.
QStringList StablySorted(const ListView& list) {
    std::vector<int> rows(static_cast<size_t>(list.Count()));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    const ListModel* model = list.Model();
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        for (const int column : {kFolder, kFile}) {
            const int c = model->CompareCells(column, model->Cell(a, column), model->Cell(b, column));
            if (c != 0) return c < 0;
        }
        return false;
    });
    QStringList out;
    for (const int r : rows) out.append(list.SubItem(r + 1, kName));
    return out;
}

// How many rows have another place in `after` than in `before`.
int Shifted(const QStringList& before, const QStringList& after) {
    int n = 0;
    for (qsizetype i = 0; i < before.size(); ++i) n += before.at(i) != after.at(i);
    return n;
}

// A list of `folders` folders of three files each ("f00/a.mp3" ...), sorted by folder and file
// name, its sorting paused.
void MakePausedList(ListView& list, int folders) {
    list.Clear();
    int made = 0;
    for (int f = 0; f < folders; ++f)
        for (const char* file : {"a.mp3", "b.mp3", "c.mp3"})
            list.AddRow({QStringLiteral("f%1").arg(f, 2, 10, QLatin1Char('0')), QString::fromLatin1(file),
                         QStringLiteral("row %1").arg(++made)});
    list.SortBy({kFolder, kFile}, listview::SortAscending);
    list.PauseSorting();
}

// Each case changes the rows of a paused list of 12 folders (36 rows) as a relocation does
// (a row's folder; a few rows' file names), then the pause ends by folder and file name: the rows
// end as a stable sort of the whole list puts them. Placed within the exact count of rows that
// change places, refused one below it with nothing moved.
TEST(ListViewPlacingColumns, EndsAsAStableSortOfTheWholeList) {
    struct Case {
        const char* name;
        std::function<void(ListView&)> change;
    };
    const auto setFolder = [](ListView& list, int row, const char* folder) { list.SetSubItem(row, kFolder, QString::fromUtf8(folder)); };
    const Case cases[] = {
        {"a row to the next folder", [&](ListView& l) { setFolder(l, 5, "f02"); }},
        {"a row to a folder before", [&](ListView& l) { setFolder(l, 20, "f01"); }},
        {"across the list", [&](ListView& l) { setFolder(l, 1, "f11"); }},
        {"to the first place", [&](ListView& l) { setFolder(l, 36, "e"); }},
        {"to the last place", [&](ListView& l) { setFolder(l, 2, "z"); }},
        // Equal in both columns to rows that stay (letter case aside): a stable sort keeps the
        // order the rows had, the moved row before a row it was before and after one it was after.
        {"a tie with a row after it", [&](ListView& l) {
             setFolder(l, 4, "F09");
             l.SetSubItem(4, kFile, QStringLiteral("B.mp3"));
         }},
        {"a tie with a row before it", [&](ListView& l) {
             setFolder(l, 33, "F02");
             l.SetSubItem(33, kFile, QStringLiteral("A.mp3"));
         }},
        {"ties among moved rows", [&](ListView& l) {
             for (const int row : {30, 3, 18}) setFolder(l, row, "f06");
         }},
        {"several rows crossing", [&](ListView& l) {
             setFolder(l, 2, "f10");
             setFolder(l, 34, "f00");
             setFolder(l, 12, "f07");
             setFolder(l, 25, "f03");
         }},
        {"rows crossing the whole list", [&](ListView& l) {
             for (int row = 1; row <= 10; ++row) setFolder(l, row, "z");
             for (int row = 27; row <= 36; ++row) setFolder(l, row, "a");
         }},
        {"a folder set to the text it had", [&](ListView& l) { setFolder(l, 7, "f02"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once refused (one row fewer allowed than change places), once placed.
        int shifted = -1;
        for (const bool refused : {true, false}) {
            ListView list(3);
            QAbstractItemModelTester tester(list.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
            MakePausedList(list, 12);
            c.change(list);
            const QStringList before = Names(list);
            const QStringList expected = StablySorted(list);
            shifted = Shifted(before, expected);
            if (refused && shifted == 0) continue;
            const ListModel::Placing placing = list.ResumeSortingBy({kFolder, kFile}, listview::SortAscending, refused ? shifted - 1 : shifted);
            EXPECT_FALSE(list.SortingPaused());
            if (refused) {
                EXPECT_EQ(placing, ListModel::Placing::TooManyShifted);
                EXPECT_EQ(Names(list), before);
                EXPECT_FALSE(list.Sorted());
                list.SortBy({kFolder, kFile}, listview::SortAscending);
            } else {
                EXPECT_EQ(placing, ListModel::Placing::Placed);
                EXPECT_TRUE(list.Sorted());
            }
            EXPECT_EQ(Names(list), expected);
            EXPECT_EQ(list.SortKey(), kFolder);
        }
    }
}

// Random folder changes of a few rows of a list with many equal texts (a folder in two letter
// cases, file names repeated): always the order of a stable sort, with the count of rows that
// change places as the bound that is just enough.
TEST(ListViewPlacingColumns, RandomChangesEndAsAStableSort) {
    const QStringList folders = {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c"),
                                 QStringLiteral("Östen"), QStringLiteral("d")};
    const QStringList files = {QStringLiteral("1.mp3"), QStringLiteral("2.mp3"), QStringLiteral("X.mp3"), QStringLiteral("x.mp3")};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](qsizetype n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        ListView list(3);
        for (int i = 0; i < 40; ++i)
            list.AddRow({folders.at(pick(folders.size())), files.at(pick(files.size())), QStringLiteral("row %1").arg(i)});
        list.SortBy({kFolder, kFile}, listview::SortAscending);
        list.PauseSorting();
        for (int k = 1 + pick(6); k > 0; --k) list.SetSubItem(1 + pick(list.Count()), kFolder, folders.at(pick(folders.size())));
        const QStringList before = Names(list);
        const QStringList expected = StablySorted(list);
        const ListModel::Placing placing =
            list.ResumeSortingBy({kFolder, kFile}, listview::SortAscending, Shifted(before, expected));
        EXPECT_EQ(placing, ListModel::Placing::Placed);
        EXPECT_EQ(Names(list), expected);
    }
}

// What is left to a whole sort, with nothing moved and the list's sorting off: rows that stay
// but are out of file name order (a file renamed behind the sort), the notes of a pause lost to
// a sort inside it, and a pause whose sort column was not the folder.
TEST(ListViewPlacingColumns, LeavesAListOutOfOrderAsItIs) {
    struct Case {
        const char* name;
        std::function<void(ListView&)> change;
    };
    const Case cases[] = {
        {"a file name out of order", [](ListView& l) {
             l.SetSubItem(8, kFile, QStringLiteral("0.mp3"));
             l.SetSubItem(20, kFolder, QStringLiteral("f01"));
         }},
        {"a sort inside the pause", [](ListView& l) {
             l.SetSortKey(kFolder);
             l.SetSubItem(20, kFolder, QStringLiteral("f01"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list(3);
        MakePausedList(list, 8);
        c.change(list);
        const QStringList before = Names(list);
        const QStringList expected = StablySorted(list);
        EXPECT_EQ(list.ResumeSortingBy({kFolder, kFile}, listview::SortAscending, kNoBound), ListModel::Placing::NotInOrder);
        EXPECT_EQ(Names(list), before);
        EXPECT_FALSE(list.Sorted());
        EXPECT_FALSE(list.SortingPaused());
        list.SortBy({kFolder, kFile}, listview::SortAscending);
        EXPECT_EQ(Names(list), expected);
    }
    // Sorted by file name: the pause's notes followed another column.
    ListView list(3);
    MakePausedList(list, 4);
    list.ResumeSorting();
    list.SetSortKey(kFile);
    list.PauseSorting();
    list.SetSubItem(2, kFolder, QStringLiteral("f03"));
    EXPECT_EQ(list.ResumeSortingBy({kFolder, kFile}, listview::SortAscending, kNoBound), ListModel::Placing::NotInOrder);
    // Without a pause nothing changes.
    const QStringList before = Names(list);
    EXPECT_EQ(list.ResumeSortingBy({kFolder, kFile}, listview::SortAscending, kNoBound), ListModel::Placing::NotInOrder);
    EXPECT_EQ(Names(list), before);
}

}  // namespace
}  // namespace placingcolumns

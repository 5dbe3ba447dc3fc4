// Rows placed by several columns at the end of a sort pause (folder, then file name, as the
// library's sort orders them): the order is the one a stable sort of the whole list gives, the
// rows that change places are counted exactly against the bound, and a list whose other rows are
// out of order is left for a whole sort. Between two placings the list remembers that its rows
// are in order but for those changed since, and which places may no longer hold their numbers:
// after every kind of change its answers are a walk's.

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

// ---------------------------------------------------------------------------------------------
// What the list remembers between two placings of rows: that its rows are in an order (a sort or
// a placing left it so) but for the rows changed since, and which places may no longer hold their
// numbers. After every kind of change between two looks (a cell edited, rows added, inserted,
// removed, moved, the list sorted by another column, a column compared otherwise, the list emptied
// and filled again) the answers are those of a walk over every row.

int CompareRows(const ListModel* model, int a, int b) {
    for (const int column : {kFolder, kFile})
        if (const int c = model->CompareCells(column, model->Cell(a, column), model->Cell(b, column)); c != 0) return c;
    return 0;
}

// Whether the rows other than `placed` (0-based) are in folder and file name order: each against
// the one before it.
bool OthersInOrder(const ListView& list, const std::vector<int>& placed) {
    int previous = -1;
    for (int r = 0; r < list.Count(); ++r) {
        if (std::find(placed.cbegin(), placed.cend(), r) != placed.cend()) continue;
        if (previous >= 0 && CompareRows(list.Model(), previous, r) > 0) return false;
        previous = r;
    }
    return true;
}

// Places the rows `indexes` (1-based) by folder and file name and checks the outcome against a
// walk: placed as a stable sort of the whole list puts them where the other rows are in order,
// else nothing moved.
void ExpectPlacedAsAWalkSays(ListView& list, const QVector<int>& indexes) {
    std::vector<int> placed;
    for (const int index : indexes) placed.push_back(index - 1);
    const bool inOrder = OthersInOrder(list, placed);
    const QStringList before = Names(list);
    const QStringList expected = StablySorted(list);
    const ListModel::Placing placing = list.PlaceRowsBy(indexes, {kFolder, kFile}, listview::SortAscending, kNoBound);
    if (inOrder) {
        EXPECT_EQ(placing, ListModel::Placing::Placed);
        EXPECT_EQ(Names(list), expected);
    } else {
        EXPECT_EQ(placing, ListModel::Placing::NotInOrder);
        EXPECT_EQ(Names(list), before);
    }
}

// The row (1-based) of `file` in `folder`.
int At(const ListView& list, const char* folder, const char* file) {
    for (int i = 1; i <= list.Count(); ++i)
        if (list.SubItem(i, kFolder) == QString::fromUtf8(folder) && list.SubItem(i, kFile) == QString::fromUtf8(file)) return i;
    return 0;
}

// A row in the middle of its folder given a file name that sorts first in it.
void PutOutOfOrder(ListView& list) {
    const int row = At(list, "f04", "b.mp3");
    ASSERT_GT(row, 0);
    list.SetSubItem(row, kFile, QStringLiteral("0.mp3"));
}

// 12 folders of three files each, and a folder whose file names are in another order when
// compared character by character ("Östen" before "Zoë" in the language's order only), in
// folder and file name order, as a sort or a relocation leaves the library list (not kept
// sorted).
void MakeOrderedList(ListView& list) {
    list.Clear();
    int made = 0;
    for (int f = 0; f < 12; ++f)
        for (const char* file : {"a.mp3", "b.mp3", "c.mp3"})
            list.AddRow({QStringLiteral("f%1").arg(f, 2, 10, QLatin1Char('0')), QString::fromLatin1(file),
                         QStringLiteral("row %1").arg(++made)});
    for (const QString& file : {QStringLiteral("Östen.mp3"), QStringLiteral("Zoë.mp3")})
        list.AddRow({QStringLiteral("f12"), file, QStringLiteral("row %1").arg(++made)});
    list.SortBy({kFolder, kFile}, listview::SortAscending);
    list.SetSorted(false);
}

// Each case changes an ordered list (after a first placing, so that the list has looked at its
// order), then one row is relocated (its folder set) and placed: the list is placed exactly as a
// walk over every row says, whatever it remembered from before the change.
TEST(ListViewKnownOrder, PlacesAsAWalkSaysAfterEveryChange) {
    struct Case {
        const char* name;
        std::function<void(ListView&)> change;
    };
    const auto row = [](const char* folder, const char* file) {
        return QStringList{QString::fromUtf8(folder), QString::fromUtf8(file), QStringLiteral("new")};
    };
    const Case cases[] = {
        {"nothing", [](ListView&) {}},
        {"a file name edited out of order", [](ListView& l) { PutOutOfOrder(l); }},
        {"a file name edited in order", [](ListView& l) { l.SetSubItem(At(l, "f02", "b.mp3"), kFile, QStringLiteral("b.mp4")); }},
        {"a folder edited out of order", [](ListView& l) { l.SetSubItem(30, kFolder, QStringLiteral("f01")); }},
        {"another column edited", [](ListView& l) { l.SetSubItem(8, kName, QStringLiteral("0")); }},
        {"a row added out of order", [&](ListView& l) { l.AddRow(row("f00", "z.mp3")); }},
        {"a row added in order", [&](ListView& l) { l.AddRow(row("g", "a.mp3")); }},
        {"rows added after a row out of order", [&](ListView& l) {
             l.AddRow(row("a", "a.mp3"));
             l.AddRow(row("g", "a.mp3"));
         }},
        {"a row inserted out of order", [&](ListView& l) { l.Model()->Insert(4, row("z", "a.mp3")); }},
        {"a row moved", [](ListView& l) { l.Model()->MoveRow(2, 20); }},
        {"a row out of order, then a row before it removed", [](ListView& l) {
             PutOutOfOrder(l);
             l.Remove(3);
         }},
        {"a row out of order, then rows before it removed together", [](ListView& l) {
             PutOutOfOrder(l);
             l.RemoveMany({2, 5, 6});
         }},
        {"a row out of order, then a row moved from after it to before it", [](ListView& l) {
             PutOutOfOrder(l);
             l.Model()->MoveRow(30, 1);
         }},
        {"a row out of order, then removed", [](ListView& l) {
             PutOutOfOrder(l);
             l.Remove(At(l, "f04", "0.mp3"));
         }},
        {"sorted by another column", [](ListView& l) {
             l.SortBy({kName}, listview::SortAscending);
             l.SetSorted(false);
         }},
        {"sorted by file name", [](ListView& l) {
             l.SortBy({kFile}, listview::SortAscending);
             l.SetSorted(false);
         }},
        {"sorted by folder alone", [](ListView& l) {
             l.SortBy({kFolder}, listview::SortAscending);
             l.SetSorted(false);
         }},
        {"sorted descending", [](ListView& l) {
             l.SortBy({kFolder, kFile}, listview::SortDescending);
             l.SetSorted(false);
         }},
        {"file names compared character by character", [](ListView& l) { l.Model()->SetCollated(kFile, false); }},
        {"emptied and filled again out of order", [&](ListView& l) {
             l.Clear();
             for (const char* folder : {"b", "c", "a", "d"}) l.AddRow(row(folder, "a.mp3"));
         }},
        {"emptied and filled again in order", [&](ListView& l) {
             l.Clear();
             for (const char* folder : {"a", "b", "c", "d"}) l.AddRow(row(folder, "a.mp3"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list(3);
        QAbstractItemModelTester tester(list.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        MakeOrderedList(list);
        // A first relocation: the list has looked at its order.
        list.SetSubItem(5, kFolder, QStringLiteral("f07"));
        ExpectPlacedAsAWalkSays(list, {5});
        list.SetSorted(false);
        c.change(list);
        // The second, of a row that none of the changes touch.
        const int relocated = 2;
        list.SetSubItem(relocated, kFolder, QStringLiteral("f03"));
        ExpectPlacedAsAWalkSays(list, {relocated});
    }
}

// Random changes of every kind between placings of a few rows: each placing as a walk says.
TEST(ListViewKnownOrder, RandomChangesBetweenPlacings) {
    const QStringList folders = {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("Östen"),
                                 QStringLiteral("c")};
    const QStringList files = {QStringLiteral("1.mp3"), QStringLiteral("2.mp3"), QStringLiteral("X.mp3"), QStringLiteral("x.mp3")};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(n, 1))); };
        const auto newRow = [&](int made) {
            return QStringList{folders.at(pick(5)), files.at(pick(4)), QStringLiteral("row %1").arg(made)};
        };
        ListView list(3);
        int made = 0;
        for (int i = 0; i < 30; ++i) list.AddRow(newRow(++made));
        list.SortBy({kFolder, kFile}, listview::SortAscending);
        list.SetSorted(false);
        for (int step = 0; step < 40; ++step) {
            // Changes that mostly keep the order (a row added at its place, a row removed), and
            // now and then one that breaks it.
            for (int k = pick(3); k >= 0; --k) {
                const int n = list.Count();
                switch (pick(9)) {
                case 0: list.AddRow(newRow(++made)); break;
                case 1:
                    if (n > 0) list.Model()->Insert(pick(n + 1), list.RowTexts(1 + pick(n)));
                    break;
                case 2:
                    if (n > 1) list.Remove(1 + pick(n));
                    break;
                case 3:
                    if (n > 3) list.RemoveMany({1 + pick(n), 1 + pick(n), 1 + pick(n)});
                    break;
                case 4:
                    if (n > 1) list.Model()->MoveRow(pick(n), pick(n));
                    break;
                case 5:
                    if (n > 0) list.SetSubItem(1 + pick(n), pick(2) == 0 ? kFolder : kFile, pick(2) == 0 ? folders.at(pick(5)) : files.at(pick(4)));
                    break;
                case 6:
                    list.SortBy({pick(3) == 0 ? kName : kFolder, kFile}, listview::SortAscending);
                    list.SetSorted(false);
                    break;
                default:
                    break;
                }
            }
            QVector<int> relocated;
            for (int k = pick(3); k >= 0 && list.Count() > 0; --k) {
                const int index = 1 + pick(list.Count());
                list.SetSubItem(index, kFolder, folders.at(pick(5)));
                relocated.append(index);
            }
            ExpectPlacedAsAWalkSays(list, relocated);
            list.SetSorted(false);
            if (!OthersInOrder(list, {})) {
                list.SortBy({kFolder, kFile}, listview::SortAscending);
                list.SetSorted(false);
            }
        }
    }
}

// The places whose cell does not hold "TRACK " and the place's number, as a walk finds them.
std::vector<int> WalkMisnumbered(const ListView& list, int column) {
    std::vector<int> rows;
    for (int r = 1; r <= list.Count(); ++r)
        if (list.SubItem(r, column) != QStringLiteral("TRACK %1").arg(r)) rows.push_back(r - 1);
    return rows;
}

// The misnumbered rows after random changes of every kind (the numbers renumbered now and then,
// as a relocation does), as a walk finds them; a look that stops at its bound changes nothing
// for the next.
TEST(ListViewKnownOrder, MisnumberedRowsAreThoseAWalkFinds) {
    constexpr int kNumber = kFile;
    {
        // A relocation: rows numbered in folder order, one of them placed in another folder.
        ListView list(3);
        for (int i = 1; i <= 20; ++i)
            list.AddRow({QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("TRACK %1").arg(i), QString()});
        list.SortBy({kFolder}, listview::SortAscending);
        std::vector<int> rows;
        ASSERT_TRUE(list.Model()->MisnumberedRows(kNumber, u"TRACK ", 20, &rows));
        EXPECT_TRUE(rows.empty());
        list.SetSorted(false);
        list.SetSubItem(4, kFolder, QStringLiteral("f10"));
        ASSERT_EQ(list.PlaceRowsBy({4}, {kFolder}, listview::SortAscending, kNoBound), ListModel::Placing::Placed);
        ASSERT_TRUE(list.Model()->MisnumberedRows(kNumber, u"TRACK ", 20, &rows));
        EXPECT_EQ(rows, WalkMisnumbered(list, kNumber));
        EXPECT_EQ(rows.size(), 6u);  // f05 .. f09, and the placed row (before its equal f10)
    }
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(n, 1))); };
        ListView list(3);
        ListModel* model = list.Model();
        const auto numbered = [](int place) { return QStringLiteral("TRACK %1").arg(place); };
        for (int i = 1; i <= 40; ++i) list.AddRow({QStringLiteral("f%1").arg(i % 7), numbered(i), QStringLiteral("row %1").arg(i)});
        std::vector<int> rows;
        for (int step = 0; step < 60; ++step) {
            const int n = list.Count();
            switch (pick(11)) {
            case 0: list.AddRow({QStringLiteral("f"), numbered(n + 1), QStringLiteral("added")}); break;
            case 1: list.AddRow({QStringLiteral("f"), numbered(n + 2), QStringLiteral("added")}); break;
            case 2:
                if (n > 0) list.Model()->Insert(pick(n + 1), list.RowTexts(1 + pick(n)));
                break;
            case 3:
                if (n > 1) list.Remove(n - pick(3));
                break;
            case 4:
                if (n > 3) list.RemoveMany({1 + pick(n), 1 + pick(n)});
                break;
            case 5:
                if (n > 1) model->MoveRow(pick(n), pick(n));
                break;
            case 6:
                if (n > 0) list.SetSubItem(1 + pick(n), kNumber, numbered(1 + pick(n)));
                break;
            case 7:
                if (n > 0) model->SetCellQuietly(pick(n), kNumber, QStringLiteral("TRACK"));
                break;
            case 8: list.SortBy({kFolder}, pick(2)); list.SetSorted(false); break;
            case 9:
                if (n > 0) {
                    // A row relocated and placed (where the others are in order).
                    const int index = 1 + pick(n);
                    list.SetSubItem(index, kFolder, QStringLiteral("f%1").arg(pick(7)));
                    list.PlaceRowsBy({index}, {kFolder}, listview::SortAscending, kNoBound);
                    list.SetSorted(false);
                }
                break;
            default:
                list.Clear();
                for (int i = 1; i <= 20; ++i)
                    list.AddRow({QStringLiteral("f%1").arg(i % 3), numbered(i + (i == 7 ? 1 : 0)), QStringLiteral("row %1").arg(i)});
                break;
            }
            const std::vector<int> expected = WalkMisnumbered(list, kNumber);
            // Asked after most changes, not all: the notes must follow changes made unasked too.
            if (step % 4 == 3) continue;
            if (!expected.empty() && pick(4) == 0) {
                EXPECT_FALSE(model->MisnumberedRows(kNumber, u"TRACK ", expected.size() - 1, &rows)) << "step " << step;
                continue;
            }
            ASSERT_TRUE(model->MisnumberedRows(kNumber, u"TRACK ", static_cast<size_t>(n) + 1, &rows)) << "step " << step;
            ASSERT_EQ(rows, expected) << "step " << step;
            // Renumbered now and then, as a relocation renumbers the rows that changed places.
            if (pick(2) == 0)
                for (const int r : rows) model->SetCellQuietly(r, kNumber, numbered(r + 1));
        }
    }
}

// A row's cell found by its whole text ignoring letter case, in the columns asked for, from a
// row on; cells that only begin with the text, or hold it in another column, are passed over.
TEST(ListViewKnownOrder, FindsACellByItsWholeTextIgnoringCase) {
    ListView list(3);
    list.AddRow({QStringLiteral("Abba"), QStringLiteral("Gold.mp3"), QStringLiteral("x")});
    list.AddRow({QStringLiteral("b"), QStringLiteral("Gold.mp3 2"), QStringLiteral("gold.MP3")});
    list.AddRow({QStringLiteral("Gold.mp3"), QStringLiteral("c"), QStringLiteral("GOLD.mp3")});
    // Letters beyond ASCII, one of them outside the first plane (a pair of units), and letters
    // whose ASCII neighbours differ by the same bit as a letter's two cases.
    list.AddRow({QStringLiteral("\u00c4rger"), QString::fromUtf16(u"\U00010400x"), QStringLiteral("a@[")});
    const ListModel* model = list.Model();
    struct Case {
        const char* text;
        int first, last, from, expected;
    } cases[] = {
        {"gold.mp3", 1, 2, 0, 0}, {"gold.mp3", 1, 2, 1, 1}, {"gold.mp3", 2, 2, 0, 1}, {"gold.mp3", 0, 0, 0, 2},
        {"gold", 0, 2, 0, -1},    {"abba", 1, 2, 0, -1},    {"ABBA", 0, 2, 0, 0},     {"gold.mp3", 1, 2, 4, -1},
        {"\u00e4RGER", 0, 2, 0, 3}, {"\U00010428X", 0, 2, 0, 3}, {"\U00010429x", 0, 2, 0, -1},
        {"A`{", 0, 2, 0, -1},     {"A@[", 0, 2, 0, 3},     {"arger", 0, 2, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model->FindCellIgnoringCase(QString::fromUtf8(c.text), c.first, c.last, c.from), c.expected)
            << c.text << " " << c.first << ".." << c.last << " from " << c.from;
}

}  // namespace
}  // namespace placingcolumns

// The list control's index of a column's texts and the placing of rows changed over a sort pause:
// both are checked against the plain answer (a walk over every row, a stable sort of the whole
// list) after random sequences of every kind of list change.

#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

using listview::ListView;

namespace {

constexpr int kKey = 0;    // the sort column in the placing tests
constexpr int kAlbum = 1;  // the indexed column
constexpr int kName = 2;   // a text of its own per row, to tell rows apart

// A few texts, so that many rows share each; some beyond printable ASCII and some that differ
// only in letter case (equal in the sort, apart in the index).
const QStringList kTexts = {QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("Östen"),
                            QStringLiteral("c"), QString(), QStringLiteral("10"), QStringLiteral("2")};

QStringList Names(const ListView& list) {
    QStringList out;
    for (int i = 1; i <= list.Count(); ++i) out.append(list.SubItem(i, kName));
    return out;
}

// What a walk over every row finds: the rows (0-based) whose `column` holds `text`.
QVector<int> Walk(const ListView& list, const QString& text, int column = kAlbum) {
    QVector<int> rows;
    for (int i = 1; i <= list.Count(); ++i)
        if (list.SubItem(i, column) == text) rows.append(i - 1);
    return rows;
}

// The list's rows as a stable sort by the key column puts them.
QStringList StablySorted(const ListView& list, int order) {
    std::vector<int> rows(static_cast<size_t>(list.Count()));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i) + 1;
    const listview::ListModel* model = list.Model();
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c = model->CompareCells(kKey, model->Cell(a - 1, kKey), model->Cell(b - 1, kKey));
        return order == listview::SortDescending ? c > 0 : c < 0;
    });
    QStringList out;
    for (const int r : rows) out.append(list.SubItem(r, kName));
    return out;
}

// One random change of the list of any kind (rows added, inserted, removed one or many, moved,
// texts changed through the list or quietly); `sortToo` adds sorts and switches of the sorted mode.
void RandomChange(ListView& list, std::mt19937& random, int& made, bool sortToo) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(n, 1))); };
    auto text = [&] { return kTexts.at(pick(static_cast<int>(kTexts.size()))); };
    const int n = list.Count();
    switch (pick(sortToo ? 9 : 7)) {
    case 0:
    case 1:
        list.AddRow({text(), text(), QStringLiteral("row %1").arg(++made)});
        break;
    case 2:
        list.Model()->Insert(pick(n + 1), {text(), text(), QStringLiteral("row %1").arg(++made)});
        break;
    case 3:
        if (n > 0) list.Remove(1 + pick(n));
        break;
    case 4: {
        QVector<int> rows;
        for (int k = pick(6); k >= 0; --k) rows.append(1 + pick(n));
        list.RemoveMany(rows);
        break;
    }
    case 5:
        if (n > 0) list.SetSubItem(1 + pick(n), pick(2) == 0 ? kKey : kAlbum, text());
        break;
    case 6:
        if (n > 1) list.Model()->MoveRow(pick(n), pick(n));
        break;
    case 7:
        list.SortBy({pick(2) == 0 ? kKey : kAlbum, kName}, pick(2));
        break;
    default:
        list.SetSorted(!list.Sorted());
        break;
    }
}

// The rows of a text through the index are the rows a walk finds, for every text, after every
// kind of change, with the index made at the start, in the middle and after a clear.
TEST(ListViewIndex, FindsTheRowsAWalkFinds) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        ListView list(3);
        QAbstractItemModelTester tester(list.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        int made = 0;
        for (int i = 0; i < 40; ++i) list.AddRow({kTexts.at(i % 8), kTexts.at(i * 3 % 8), QStringLiteral("row %1").arg(++made)});
        for (int step = 0; step < 400; ++step) {
            if (step == 200) {
                list.Clear();
                for (int i = 0; i < 10; ++i)
                    list.AddRow({kTexts.at(i % 8), kTexts.at(i % 5), QStringLiteral("row %1").arg(++made)});
            }
            RandomChange(list, random, made, true);
            // Asked after most changes, not all: the index must follow changes made unasked too.
            if (step % 3 == 0) continue;
            for (const QString& text : kTexts) {
                ASSERT_EQ(list.Model()->RowsWithText(kAlbum, text), Walk(list, text))
                    << "step " << step << " text " << text.toStdString();
            }
        }
        // Another column indexed, then the first one again.
        const QString name = list.SubItem(list.Count() / 2, kName);
        EXPECT_EQ(list.Model()->RowsWithText(kName, name), Walk(list, name, kName));
        for (const QString& text : kTexts) EXPECT_EQ(list.Model()->RowsWithText(kAlbum, text), Walk(list, text));
    }
}

// Over a pause of a sorted list, rows added, removed, moved and changed (in the sort column or
// not) end where a stable sort of the whole list puts them, in both directions, in a collated
// column and in one compared character by character; with a few changes or many (the list is
// then sorted whole); with the sort settings changed inside the pause; pauses nested.
TEST(ListViewPlacing, EndsAsAStableSortOfTheWholeList) {
    struct Case {
        const char* name;
        int order;
        bool collated;
        int changes;     // random changes inside the pause
        bool settings;   // the sort column set again inside the pause
        bool nested;     // a second pause inside the first
    };
    const Case cases[] = {
        {"one change", listview::SortAscending, true, 1, false, false},
        {"a few changes", listview::SortAscending, true, 12, false, false},
        {"descending", listview::SortDescending, true, 12, false, false},
        {"not collated", listview::SortAscending, false, 12, false, false},
        {"many changes", listview::SortAscending, true, 1200, false, false},
        {"settings changed", listview::SortAscending, true, 6, true, false},
        {"nested", listview::SortDescending, true, 8, false, true},
    };
    for (const Case& c : cases) {
        for (const unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            ListView list(3);
            list.SetMultiSelect(true);
            list.Model()->SetCollated(kKey, c.collated);
            QAbstractItemModelTester tester(list.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
            int made = 0;
            for (int i = 0; i < 300; ++i)
                list.AddRow({kTexts.at(random() % kTexts.size()), kTexts.at(i % 8), QStringLiteral("row %1").arg(++made)});
            list.SortBy({kKey}, c.order);
            ASSERT_EQ(Names(list), StablySorted(list, c.order));
            list.SetSelectedItem(7);
            const QString selected = list.SubItem(7, kName);
            QStringList expected;
            {
                listview::SortPause pause(&list);
                std::optional<listview::SortPause> inner;
                if (c.nested) inner.emplace(&list);
                ASSERT_FALSE(list.Sorted());
                for (int k = 0; k < c.changes; ++k) RandomChange(list, random, made, false);
                if (c.settings) list.SetSortKey(kKey);
                inner.reset();
                expected = StablySorted(list, c.order);
            }
            EXPECT_TRUE(list.Sorted());
            EXPECT_EQ(Names(list), expected);
            // The selection follows a row that moved.
            const int at = static_cast<int>(Names(list).indexOf(selected)) + 1;
            if (at > 0) EXPECT_TRUE(list.Selected(at));
            // The list is in order for what comes after: a row added goes to its place.
            list.AddRow({QStringLiteral("b"), QString(), QStringLiteral("after")});
            EXPECT_EQ(Names(list), StablySorted(list, c.order));
        }
    }
}

// A pause over which only other columns change leaves the rows where they are and tells the view
// of no move.
TEST(ListViewPlacing, OtherColumnsMoveNothing) {
    ListView list(3);
    for (int i = 0; i < 50; ++i) list.AddRow({kTexts.at(i % 8), QString(), QStringLiteral("row %1").arg(i)});
    list.SortBy({kKey}, listview::SortAscending);
    const QStringList before = Names(list);
    list.Model()->FlushPending();
    QSignalSpy moved(list.Model(), &QAbstractItemModel::rowsMoved);
    QSignalSpy layout(list.Model(), &QAbstractItemModel::layoutChanged);
    {
        listview::SortPause pause(&list);
        for (int r = 1; r <= list.Count(); ++r) list.SetSubItem(r, kAlbum, QStringLiteral("album %1").arg(r));
        list.SetSubItem(3, kKey, list.SubItem(3, kKey));  // the same text again
    }
    EXPECT_EQ(Names(list), before);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(layout.count(), 0);
}

// A few changed rows are moved one by one, each past the rows between its two places; when the
// rows they would pass over come to more than a sort of the whole list handles, the list is
// sorted once instead (the same order either way).
TEST(ListViewPlacing, RowsThatTravelFarAreSortedOnce) {
    struct Case {
        const char* name;
        int changed;  // rows given the text that sorts last
        int moves;    // moves the view is told of
        int sorts;    // sorts the view is told of
    };
    const Case cases[] = {{"a few rows", 2, 2, 0}, {"many rows from the top to the end", 300, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list(3);
        for (int i = 0; i < 1000; ++i)
            list.AddRow({QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')), QString(), QString::number(i)});
        list.SortBy({kKey}, listview::SortAscending);
        list.Model()->FlushPending();
        QSignalSpy moved(list.Model(), &QAbstractItemModel::rowsMoved);
        QSignalSpy sorted(list.Model(), &QAbstractItemModel::layoutChanged);
        {
            listview::SortPause pause(&list);
            for (int r = 1; r <= c.changed; ++r) list.SetSubItem(r, kKey, QStringLiteral("z"));
        }
        EXPECT_EQ(Names(list), StablySorted(list, listview::SortAscending));
        EXPECT_EQ(list.SubItem(list.Count(), kKey), QStringLiteral("z"));
        EXPECT_EQ(moved.count(), c.moves);
        EXPECT_EQ(sorted.count(), c.sorts);
    }
}

}  // namespace

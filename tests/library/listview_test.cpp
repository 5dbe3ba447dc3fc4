// The report list control: rows and sub-items, sorting, selection, find-item, bulk adds.

#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLocale>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QAbstractItemModelTester>
#include <QTest>
#include <QCollator>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

using listview::ListView;

namespace {

QStringList Column(const ListView& list, int column) {
    QStringList out;
    for (int i = 1; i <= list.Count(); ++i) out.append(list.SubItem(i, column));
    return out;
}

TEST(ListView, RowsAndSubItemsCountFromOne) {
    ListView list(4);
    EXPECT_EQ(list.Add(QStringLiteral("Abba")), 1);
    EXPECT_EQ(list.AddRow({QStringLiteral("Bob"), QStringLiteral("Album"), QStringLiteral("3")}), 2);
    EXPECT_EQ(list.Count(), 2);
    list.SetSubItem(1, 2, QStringLiteral("Gold"));
    list.SetSubItem(1, 1, QStringLiteral("Greatest"));
    list.SetSubItem(1, 3, QStringLiteral("04:12"));
    list.SetSubItem(1, 1, QStringLiteral("Hits"));  // shorter text in the middle of the row
    EXPECT_EQ(list.RowTexts(1), (QStringList{"Abba", "Hits", "Gold", "04:12"}));
    EXPECT_EQ(list.RowTexts(2), (QStringList{"Bob", "Album", "3", ""}));
    EXPECT_EQ(list.SubItem(3, 0), QString());   // no such row
    EXPECT_EQ(list.SubItem(1, 9), QString());   // no such column
    // The model shows the same texts to the view once the rows are announced.
    list.Model()->FlushPending();
    EXPECT_EQ(list.Model()->rowCount(), 2);
    EXPECT_EQ(list.Model()->index(0, 2).data().toString(), QStringLiteral("Gold"));
    list.Remove(1);
    EXPECT_EQ(list.Text(1), QStringLiteral("Bob"));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Many rows taken out at once: runs of adjacent rows and single ones, the others kept in order,
// in the list and in what the view shows, and a selected row that stays still selected.
TEST(ListView, ManyRowsAreRemovedTogether) {
    struct Case {
        const char* name;
        QVector<int> remove;
        QStringList left;
    };
    const Case cases[] = {
        {"a run at the start", {1, 2, 3}, {"4", "5", "6", "7", "8"}},
        {"runs and single rows", {2, 3, 5, 8}, {"1", "4", "6", "7"}},
        {"every row", {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"none", {}, {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"out of order and repeated", {8, 3, 5, 2, 5, 3}, {"1", "4", "6", "7"}},
        {"rows that are not there", {0, 4, 9, -1}, {"1", "2", "3", "5", "6", "7", "8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list(2);
        list.SetMultiSelect(true);
        for (int i = 1; i <= 8; ++i) list.AddRow({QString::number(i), QStringLiteral("x")});
        list.Model()->FlushPending();
        list.SetSelected(7, true);
        list.RemoveMany(c.remove);
        EXPECT_EQ(Column(list, 0), c.left);
        ASSERT_EQ(list.Model()->rowCount(), c.left.size());
        for (int r = 0; r < c.left.size(); ++r) EXPECT_EQ(list.Model()->index(r, 0).data().toString(), c.left.at(r));
        const qsizetype seven = c.left.indexOf(QStringLiteral("7"));
        EXPECT_EQ(list.SelectedIndexes(), seven < 0 ? QVector<int>{} : QVector<int>{int(seven) + 1});
    }
}

// Many rows apart taken out at once, some of them selected: at every run the view is told of,
// the model holds exactly the rows it has been told are left (a view may read them then); the
// selected rows that stay are still selected afterwards, and in single selection a current row
// taken out hands the selection on to the row after it, as for one row.
TEST(ListView, RowsApartAreRemovedTogetherAndTheSelectionFollows) {
    for (const bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "multiple selection" : "single selection");
        ListView list(3);
        list.SetMultiSelect(multi);
        constexpr int kRows = 300;
        QStringList shown;
        for (int i = 1; i <= kRows; ++i) {
            shown << QStringLiteral("r%1").arg(i);
            list.AddRow({shown.last(), QStringLiteral("x%1").arg(i), QString()});
        }
        list.Model()->FlushPending();
        // Rows taken out: runs of one to three, irregular gaps between them, the first and the
        // last row among them.
        QVector<int> remove;
        std::uint32_t seed = 12345;
        for (int i = 1; i <= kRows;) {
            seed = seed * 1103515245u + 12345u;
            const int run = 1 + static_cast<int>((seed >> 16) % 3);
            for (int k = 0; k < run && i <= kRows; ++k) remove << i++;
            i += 1 + static_cast<int>((seed >> 8) % 5);
        }
        if (remove.last() != kRows) remove << kRows;
        // Selected: every seventh row, taken out or not (one row in single selection: one that
        // is taken out, whose successor stays).
        QStringList selectedLeft;
        if (multi) {
            for (int i = 1; i <= kRows; i += 7) {
                list.SetSelected(i, true);
                if (!remove.contains(i)) selectedLeft << shown.at(i - 1);
            }
        } else {
            int current = 0;
            for (int i = 1; i < kRows && current == 0; ++i)
                if (remove.contains(i) && !remove.contains(i + 1)) current = i;
            list.SetSelectedItem(current);
            selectedLeft << shown.at(current);
        }
        QStringList expected = shown;
        QStringList told = shown;
        int mismatches = 0;
        QObject::connect(list.Model(), &QAbstractItemModel::rowsRemoved, &list, [&](const QModelIndex&, int first, int last) {
            told.erase(told.begin() + first, told.begin() + last + 1);
            if (list.Model()->rowCount() != told.size()) ++mismatches;
            for (int r = 0; r < told.size(); ++r)
                if (list.Model()->index(r, 0).data().toString() != told.at(r)) ++mismatches;
        });
        list.RemoveMany(remove);
        EXPECT_EQ(mismatches, 0);
        for (auto it = remove.crbegin(); it != remove.crend(); ++it) expected.removeAt(*it - 1);
        EXPECT_EQ(Column(list, 0), expected);
        EXPECT_EQ(told, expected);
        QStringList selected;
        for (const int index : list.SelectedIndexes()) selected << list.Text(index);
        EXPECT_EQ(selected, selectedLeft);
    }
}

// A row is as tall as the marks above capitals: the text of a row is clipped to it, and the
// font's line height alone cut the dots of "Ü" and "Ö" off.
TEST(ListView, RowsAreTallEnoughForTheMarksAboveCapitals) {
    ListView list(1);
    list.Add(QStringLiteral("\u00DCber \u00D6l \u00C9t\u00E9"));
    list.resize(300, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const int row = list.visualRect(list.model()->index(0, 0)).height();
    EXPECT_GE(row, QFontMetrics(list.font()).boundingRect(QStringLiteral("\u00DC\u00D6\u00C9gj")).height());
}

// The list draws a cell whose text fits on its own, laying the text out once: every cell looks
// exactly as the style draws it (texts that fit and texts cut short, right-to-left and accented
// texts, empty cells, selected, focused, alternating and disabled rows, another font).
TEST(ListView, CellsLookAsTheStyleDrawsThem) {
    // Paints with the style's own item drawing and the list's row height.
    class StylePainted : public QStyledItemDelegate {
    public:
        explicit StylePainted(QAbstractItemDelegate* own) : own_(own) {}
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
            return own_->sizeHint(option, index);
        }

    private:
        QAbstractItemDelegate* own_;
    };
    const QStringList texts = {"\u00D6sten W\u00E4rnerbring", "Zo\u00EB", "abba", "",
                               "A title long enough to be cut short at the end of its column",
                               "\u05E9\u05DC\u05D5\u05DD", "\u65E5\u672C\u8A9E", "\u00C2\u00C5\u00C4\u00D6\u00DC\u00C9 gj",
                               "AV To Wa", "x\u0301y", "   spaces   ", "TRACK 123"};
    struct Case {
        const char* name;
        bool multi, focus, enabled, alternate, bigItalicFont;
    };
    const Case cases[] = {
        {"plain", false, false, true, false, false},
        {"selected rows with the focus", true, true, true, false, false},
        {"disabled", false, false, false, false, false},
        {"alternating rows, another font", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list(6);
        list.SetColumnHeaders({"Artist", "Album", "Track", "Title", "Folder", "File"});
        for (int i = 0; i < 24; ++i) {
            QStringList row;
            for (int col = 0; col < 6; ++col) row << texts[(i * 7 + col * 5) % texts.size()];
            list.AddRow(row);
        }
        list.resize(900, 500);
        for (int col = 0; col < 6; ++col) list.header()->resizeSection(col, 60 + col * 30);
        if (c.bigItalicFont) {
            QFont font = list.font();
            font.setPointSize(font.pointSize() + 4);
            font.setItalic(true);
            list.setFont(font);
        }
        list.setAlternatingRowColors(c.alternate);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        list.SetMultiSelect(c.multi);
        list.SetSelectedItem(3);
        if (c.multi) list.SetSelected(6, true);
        if (c.focus) list.setFocus();
        list.setEnabled(c.enabled);
        QCoreApplication::processEvents();
        const QImage own = list.viewport()->grab().toImage();
        QAbstractItemDelegate* ownDelegate = list.itemDelegate();
        StylePainted byStyle(ownDelegate);
        list.setItemDelegate(&byStyle);
        QCoreApplication::processEvents();
        const QImage reference = list.viewport()->grab().toImage();
        list.setItemDelegate(ownDelegate);
        ASSERT_EQ(own.size(), reference.size());
        EXPECT_TRUE(own == reference);
    }
}

TEST(ListView, BulkAddsReachTheViewInOneBatch) {
    ListView list(3);
    QSignalSpy inserted(list.Model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 1000; ++i) list.AddRow({QString::number(i), QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(list.Count(), 1000);
    EXPECT_EQ(inserted.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(list.Model()->rowCount(), 1000);
}

// Every way the list changes its rows keeps to Qt's rules for item models (what a view relies
// on): the indexes it hands out, the counts and the signals around each insert, removal, move,
// sort and reset, checked after each step by Qt's own model tester.
TEST(ListView, EveryChangeKeepsTheItemModelRules) {
    static QStringList warnings;
    warnings.clear();
    // The tester tells what it finds as warnings of its own category.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& m) {
        if (c.category && QByteArrayView(c.category) == "qt.modeltest") warnings << m;
    });
    ListView list(3);
    list.resize(400, 300);
    list.show();
    QAbstractItemModelTester tester(list.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    const auto row = [](int i) {
        return QStringList{QStringLiteral("t%1").arg(i), QStringLiteral("f%1.mp3").arg(i % 7), QStringLiteral("/m/%1").arg(i % 3)};
    };
    // Rows added before the view is told (one announcement for the batch), and after it.
    for (int i = 0; i < 40; ++i) list.AddRow(row(i));
    QCoreApplication::processEvents();
    list.AddRow(row(40));
    list.Model()->FlushPending();
    // Rows apart and runs of rows taken out together, one row alone, a row put in.
    list.SelectRows({3, 4, 10});
    list.RemoveMany({1, 2, 3, 9, 20, 21, 22, 40});
    list.Remove(5);
    list.Model()->Insert(2, row(100));
    // Sorted: rows move to their places, also when a sort text changes or a row is added.
    list.SetSortKey(1);
    list.SetSorted(true);
    list.SetSubItem(3, 1, QStringLiteral("a-first.mp3"));
    list.AddRow(row(101));
    list.SortBy({2, 1}, listview::SortDescending);
    list.Model()->SetCellQuietly(0, 1, QStringLiteral("quiet"));
    list.Model()->AnnounceColumn(1);
    list.SetSorted(false);
    QCoreApplication::processEvents();
    // Asked for what it does not hold, it hands out no index.
    const int rows = list.Model()->rowCount();
    EXPECT_FALSE(list.Model()->index(rows, 0).isValid());
    EXPECT_FALSE(list.Model()->index(0, 3).isValid());
    EXPECT_FALSE(list.Model()->index(-1, 0).isValid());
    EXPECT_FALSE(list.Model()->index(0, 0, list.Model()->index(0, 0)).isValid());
    EXPECT_EQ(list.Model()->index(rows - 1, 2).data().toString(), list.SubItem(rows, 2));
    list.Clear();
    list.AddRow(row(200));
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The list's cells carry the flags any table model gives its cells: selectable, enabled, never a
// parent (so the view never offers to expand a row); an index that is not one of its cells
// carries none.
TEST(ListView, CellsCarryTheFlagsOfATableModel) {
    class Table : public QAbstractTableModel {
    public:
        int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
        int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
        QVariant data(const QModelIndex&, int) const override { return {}; }
    } table;
    ListView list(2);
    for (int i = 0; i < 3; ++i) list.AddRow({QStringLiteral("a%1").arg(i), QStringLiteral("b%1").arg(i)});
    list.Model()->FlushPending();
    const listview::ListModel* model = list.Model();
    // What a table model gives a cell of its own.
    const Qt::ItemFlags cell = table.flags(table.index(0, 0));
    const struct {
        const char* what;
        QModelIndex index;
        Qt::ItemFlags expected;
    } cases[] = {
        {"first cell", model->index(0, 0), cell},
        {"last cell", model->index(2, 1), cell},
        {"no index", QModelIndex(), Qt::ItemFlags()},
        {"another model's cell", table.index(1, 1), Qt::ItemFlags()},
    };
    for (const auto& c : cases) EXPECT_EQ(model->flags(c.index), c.expected) << c.what;
    EXPECT_EQ(model->flags(model->index(1, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    list.expand(model->index(1, 0));
    EXPECT_FALSE(list.isExpanded(model->index(1, 0)));
}

TEST(ListView, SortIsCaseInsensitiveStableAndKeepsRowsInPlaceWhenSorted) {
    ListView list(3);
    // Folder in column 2, file name in column 1.
    list.AddRow({"r1", "b.mp3", "D:/A"});
    list.AddRow({"r2", "a.mp3", "d:/a"});
    list.AddRow({"r3", "c.mp3", "C:/Z"});
    list.AddRow({"r4", "B.mp3", "c:/z"});
    list.SetSortKey(1);
    EXPECT_EQ(Column(list, 0), (QStringList{"r1", "r2", "r3", "r4"}));  // switch off: nothing moves
    list.SetSorted(true);
    EXPECT_EQ(Column(list, 1), (QStringList{"a.mp3", "b.mp3", "B.mp3", "c.mp3"}));  // equal keys keep order
    list.SetSortKey(2);  // by folder, file-name order kept within a folder
    EXPECT_EQ(Column(list, 0), (QStringList{"r4", "r3", "r2", "r1"}));
    list.SetSortOrder(listview::SortDescending);
    EXPECT_EQ(Column(list, 2), (QStringList{"d:/a", "D:/A", "c:/z", "C:/Z"}));
    list.SetSortOrder(listview::SortAscending);

    // While sorted, new rows and changed sort texts take their place.
    EXPECT_EQ(list.AddRow({"r5", "e.mp3", "c:/m"}), 1);
    EXPECT_EQ(Column(list, 0), (QStringList{"r5", "r4", "r3", "r2", "r1"}));
    list.SetSubItem(1, 2, QStringLiteral("z:/last"));
    EXPECT_EQ(Column(list, 0), (QStringList{"r4", "r3", "r2", "r1", "r5"}));
    list.SetSubItem(5, 1, QStringLiteral("other.mp3"));  // not the sort column: stays
    EXPECT_EQ(list.Text(5), QStringLiteral("r5"));
}

TEST(ListView, SelectionFollowsRowsThroughASort) {
    ListView list(2);
    for (const char* t : {"c", "a", "b"}) list.Add(QString::fromLatin1(t));
    EXPECT_EQ(list.SelectedItem(), 0);
    list.SetSelectedItem(1);  // "c"
    EXPECT_EQ(list.SelectedItem(), 1);
    list.SetSorted(true);
    EXPECT_EQ(list.SelectedItem(), 3);
    EXPECT_EQ(list.Text(list.SelectedItem()), QStringLiteral("c"));

    // Single selection replaces; multiple selection adds.
    list.SetSelectedItem(1);
    EXPECT_EQ(list.SelectedIndexes(), (QVector<int>{1}));
    list.SetMultiSelect(true);
    list.SetSelected(3, true);
    EXPECT_EQ(list.SelectedIndexes(), (QVector<int>{1, 3}));
    EXPECT_TRUE(list.Selected(3));
    // Switching multiple selection off and setting the selected row leaves one row selected.
    list.SetMultiSelect(false);
    list.SetSelectedItem(2);
    list.SetMultiSelect(true);
    EXPECT_EQ(list.SelectedIndexes(), (QVector<int>{2}));
    EXPECT_EQ(list.SelectedItem(), 2);
    list.SetSelectedItem(0);
    EXPECT_EQ(list.SelectedItem(), 0);

    // Many rows added to the selection at once: in any order, twice, with rows that are not
    // there; the rows already selected stay.
    for (int k = 0; k < 7; ++k) list.Add(QStringLiteral("r%1").arg(k));
    list.SetSelectedItem(10);
    list.SelectRows({9, 2, 0, 3, 2, 4, 11, 7, -1});
    EXPECT_EQ(list.SelectedIndexes(), (QVector<int>{2, 3, 4, 7, 9, 10}));
    for (const int r : {2, 3, 4, 7, 9, 10}) EXPECT_TRUE(list.Selected(r)) << r;
    EXPECT_FALSE(list.Selected(8));
    EXPECT_EQ(list.SelectedItem(), 10);
    list.SelectRows({});
    EXPECT_EQ(list.SelectedIndexes().size(), 6);
}

TEST(ListView, FindItemSearchesTextOrSubItemsFromAStartRow) {
    ListView list(3);
    list.AddRow({"Abba", "Gold", "Waterloo.mp3"});
    list.AddRow({"ABBA Tribute", "Live", "waterloo.mp3"});
    list.AddRow({"Abbado", "Verdi", "Requiem.mp3"});
    struct Case {
        const char* text;
        int where, start, match, expected;
    };
    const Case cases[] = {
        {"abba", listview::FindText, 1, listview::MatchWholeWord, 1},
        {"abba", listview::FindText, 2, listview::MatchWholeWord, 2},  // followed by a blank: a whole word
        {"abba", listview::FindText, 3, listview::MatchWholeWord, 0},  // "Abbado" is not the word
        {"abba", listview::FindText, 3, listview::MatchPartial, 3},
        {"WATERLOO.MP3", listview::FindSubItem, 1, listview::MatchWholeWord, 1},
        {"waterloo.mp3", listview::FindSubItem, 2, listview::MatchWholeWord, 2},
        {"verdi", listview::FindSubItem, 1, listview::MatchWholeWord, 3},
        {"verdi", listview::FindText, 1, listview::MatchWholeWord, 0},
        {"nothing", listview::FindSubItem, 1, listview::MatchPartial, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list.FindItem(QString::fromLatin1(c.text), c.where, c.start, c.match), c.expected);
    }
}

TEST(ListView, ManyRowsStayResponsive) {
    // A shown list of 100,000 rows: the view only asks for what it paints, scrolling a row
    // into view and sorting work on the whole list.
    ListView list(13);
    list.resize(800, 400);
    list.show();
    QStringList row(13);
    for (int i = 0; i < 100000; ++i) {
        row[0] = QStringLiteral("Artist %1").arg(i % 997);
        row[8] = QStringLiteral("/music/%1").arg(99999 - i);
        list.AddRow(row);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(list.Model()->rowCount(), 100000);
    list.SetSelectedItem(99999);
    list.EnsureVisible(99999);
    QCoreApplication::processEvents();
    list.SetSortKey(8);
    list.SetSorted(true);
    EXPECT_EQ(list.Text(list.SelectedItem()), QStringLiteral("Artist %1").arg(99998 % 997));
    EXPECT_LE(list.SubItem(1, 8).compare(list.SubItem(2, 8), Qt::CaseInsensitive), 0);
}

TEST(ListView, ColumnClicksAreReported) {
    ListView list(3);
    list.SetColumnHeaders({"Artist", "Album", "Track"});
    list.show();
    QSignalSpy clicks(&list, &ListView::ColumnClick);
    emit list.header()->sectionClicked(2);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 2);
    EXPECT_EQ(list.Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Album"));
}

}  // namespace

namespace {

// Makes `locale` the user's language for the lists made while it lives.
class UserLocale {
public:
    explicit UserLocale(const QLocale& locale) : saved_(QLocale()) { QLocale::setDefault(locale); }
    ~UserLocale() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

TEST(ListView, TextColumnsSortInTheUsersLanguageOrderNumbersCharacterByCharacter) {
    struct Case {
        QLocale locale;
        QStringList expected;  // column 0 after an ascending sort
        int ozRow;             // where a row "Oz" goes in that order
    };
    const Case cases[] = {
        // Accented letters go with their base letter; letter case is ignored (equal texts keep
        // their order); in the C locale the common order still applies.
        {QLocale(QLocale::German, QLocale::Germany), {"abba", "ABBA", "Ärzte", "Élan", "émile", "Östen", "Zoë", "zz"}, 7},
        {QLocale::c(), {"abba", "ABBA", "Ärzte", "Élan", "émile", "Östen", "Zoë", "zz"}, 7},
        // Swedish has Ä and Ö as letters of their own after Z.
        {QLocale(QLocale::Swedish, QLocale::Sweden), {"abba", "ABBA", "Élan", "émile", "Zoë", "zz", "Ärzte", "Östen"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        UserLocale user(c.locale);
        ListView list(3);
        list.Model()->SetCollated(2, false);  // a number column
        const QStringList texts = {"Zoë", "Östen", "abba", "zz", "émile", "Ärzte", "ABBA", "Élan"};
        const QStringList numbers = {"2", "10", "9", "1", "03", "04:12", "4:12", "100"};
        for (int i = 0; i < texts.size(); ++i) list.AddRow({texts[i], QString::number(i), numbers[i]});
        list.SetSorted(true);
        EXPECT_EQ(Column(list, 0), c.expected);
        // A row added while sorted takes its place by the same order.
        EXPECT_EQ(list.AddRow({"Oz", "8", "5"}), c.ozRow);
        list.Remove(c.ozRow);
        list.SetSortOrder(listview::SortDescending);
        QStringList reversed = c.expected;
        std::reverse(reversed.begin(), reversed.end());
        std::swap(reversed[6], reversed[7]);  // "abba" and "ABBA" are equal: they keep their order
        EXPECT_EQ(Column(list, 0), reversed);

        // Number columns keep the character order: "10" before "2".
        list.SetSortOrder(listview::SortAscending);
        list.SetSortKey(2);
        EXPECT_EQ(Column(list, 2), (QStringList{"03", "04:12", "1", "10", "100", "2", "4:12", "9"}));
    }
}

// Rows for the many-column sort: a folder (few texts, some equal but for letter case or
// accents), a file name (repeating within a folder, again with texts that compare equal), a
// row number in no order, and a track number column compared character by character. Folder
// "/m/Big" holds more rows than are sorted by comparing texts, the others a few each.
void FillForManyColumnSort(ListView* list) {
    const QStringList folders = {"/m/B", "/m/a", "/M/A", "/m/Big", "/m/É", "/m/e", "/m/big"};
    const QStringList files = {"b.mp3", "A.mp3", "a.mp3", "é.mp3", "E.mp3", "z.mp3", "10.mp3", "9.mp3"};
    for (int i = 0; i < 400; ++i) {
        const int f = (i * 37) % 23;
        const QString folder = f < 10 ? folders[3] : folders[(i * 7) % folders.size()];
        list->AddRow({QString::number((i * 7919) % 1009), files[(i * 5 + i / 3) % files.size()], folder,
                      QString::number(i % 13)});
    }
}

TEST(ListView, SortByManyColumnsGivesTheOrderOfSuccessiveSorts) {
    struct Case {
        const char* name;
        QVector<int> columns;  // most significant first
        int order;
    };
    const Case cases[] = {
        {"folder, file name", {2, 1}, listview::SortAscending},
        {"descending", {2, 1}, listview::SortDescending},
        {"three columns, one by characters", {2, 3, 1}, listview::SortAscending},
        {"a column that hardly repeats first", {0, 2}, listview::SortAscending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView once(4), steps(4);
        once.Model()->SetCollated(3, false);
        steps.Model()->SetCollated(3, false);
        FillForManyColumnSort(&once);
        FillForManyColumnSort(&steps);
        once.SetSelectedItem(17);
        const QStringList selected = once.RowTexts(17);
        // The reference: the last column first, each earlier one after it, stable each time.
        steps.SetSortOrder(c.order);
        steps.SetSortKey(c.columns.back());
        steps.SetSorted(true);
        for (auto k = c.columns.size() - 1; k-- > 0;) steps.SetSortKey(c.columns[k]);

        QSignalSpy layout(once.Model(), &QAbstractItemModel::layoutChanged);
        switch (c.columns.size()) {
            case 2: once.SortBy({c.columns[0], c.columns[1]}, c.order); break;
            default: once.SortBy({c.columns[0], c.columns[1], c.columns[2]}, c.order); break;
        }
        EXPECT_EQ(layout.count(), 1);
        for (int column = 0; column < 4; ++column) EXPECT_EQ(Column(once, column), Column(steps, column)) << column;
        EXPECT_TRUE(once.Sorted());
        EXPECT_EQ(once.SortKey(), c.columns[0]);
        EXPECT_EQ(once.SortOrder(), c.order);
        // The selection followed its row.
        EXPECT_EQ(once.RowTexts(once.SelectedItem()), selected);
        // Sorting what is in order already moves nothing.
        once.SortBy({c.columns[0], c.columns[1]}, c.order);
        if (c.columns.size() == 2) {
            EXPECT_EQ(layout.count(), 1);
        }
    }
}

TEST(ListView, CellsSetQuietlyReachTheViewInOneAnnouncement) {
    ListView list(3);
    for (const char* t : {"c", "a", "b"}) list.AddRow({QString::fromLatin1(t), QStringLiteral("old"), QStringLiteral("x")});
    list.SetSorted(true);
    list.SetSelectedItem(2);  // "b"
    QSignalSpy changed(list.Model(), &QAbstractItemModel::dataChanged);
    // Texts of other lengths than before, in the middle of the row; the sort column changes
    // too, and the rows stay where they are.
    for (int row = 0; row < 3; ++row) list.Model()->SetCellQuietly(row, 1, QStringLiteral("TRACK %1").arg(row * 100 + 1));
    list.Model()->SetCellQuietly(0, 0, QStringLiteral("zz"));
    list.Model()->SetCellQuietly(5, 0, QStringLiteral("no such row"));
    EXPECT_EQ(changed.count(), 0);
    list.Model()->AnnounceColumn(1);
    EXPECT_EQ(Column(list, 0), (QStringList{"zz", "b", "c"}));
    EXPECT_EQ(Column(list, 1), (QStringList{"TRACK 1", "TRACK 101", "TRACK 201"}));
    EXPECT_EQ(Column(list, 2), (QStringList{"x", "x", "x"}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), list.Model()->index(0, 1));
    EXPECT_EQ(changed[0][1].toModelIndex(), list.Model()->index(2, 1));
    EXPECT_EQ(list.Model()->index(1, 1).data().toString(), QStringLiteral("TRACK 101"));
    EXPECT_EQ(list.SelectedItem(), 2);
}

// Texts of printable ASCII (most folders and file names) are ordered without asking the
// collator for every pair; the order must stay the collator's in every language, also in
// those that join letters (Czech "ch", Hungarian "cs", Danish "aa"), rank I apart from i
// (Turkish) or put punctuation in another place, and for texts that mix in other letters.
TEST(ListView, PlainTextsSortInTheCollatorsOrderInEveryLanguage) {
    const QLocale locales[] = {QLocale::c(),
                               QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Swedish, QLocale::Sweden),
                               QLocale(QLocale::Czech, QLocale::CzechRepublic),
                               QLocale(QLocale::Hungarian, QLocale::Hungary),
                               QLocale(QLocale::Danish, QLocale::Denmark),
                               QLocale(QLocale::Turkish, QLocale::Turkey),
                               QLocale(QLocale::Lithuanian, QLocale::Lithuania),
                               QLocale(QLocale::Japanese, QLocale::Japan)};
    // Texts built from pieces that the languages above treat apart, in both letter cases,
    // with digits, blanks and punctuation; a few carry a letter outside ASCII.
    const QStringList pieces = {"a", "A", "aa", "b", "c", "ch", "CH", "cs", "d", "dz", "h", "i", "I", "y", "ly", "n",
                                "ny", "o", "s", "sz", "z", "zs", "0", "1", "9", "10", " ", "-", "_", ".", ",", "'",
                                "&", "(", "!", "~", "/", "@", "^", "`", "+", "="};
    const QStringList others = {QStringLiteral("é"), QStringLiteral("ı"), QStringLiteral("ß"), QStringLiteral("Ö"),
                                QStringLiteral("\u00a0"), QStringLiteral("日")};
    quint32 seed = 12345;
    auto next = [&seed](quint32 below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    QStringList texts;
    for (int i = 0; i < 600; ++i) {
        QString t = i % 3 == 0 ? QStringLiteral("Music/") : QString();  // a shared beginning
        for (int k = static_cast<int>(next(6)); k >= 0; --k) t += pieces[static_cast<int>(next(pieces.size()))];
        if (i % 25 == 0) t.insert(static_cast<int>(next(t.size() + 1)), others[static_cast<int>(next(others.size()))]);
        texts << t;
    }
    texts << QString() << QStringLiteral("ch") << QStringLiteral("CH") << QStringLiteral("hz") << QStringLiteral("ci");
    for (const QLocale& locale : locales) {
        SCOPED_TRACE(locale.name().toStdString());
        UserLocale user(locale);
        QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setNumericMode(false);
        auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };

        ListView list(2);
        for (int i = 0; i + 1 < texts.size(); i += 2)
            EXPECT_EQ(sign(list.Model()->CompareCells(0, texts[i], texts[i + 1])), sign(collator.compare(texts[i], texts[i + 1])))
                << texts[i].toStdString() << " | " << texts[i + 1].toStdString();

        // Sorted by a first column of few texts and a second of many: each first-column text
        // holds a run of rows, several of them longer than a folder's few files.
        const QStringList firsts = {"Rock", "rock", "Pop-Up", "Pop up", "Chanson", "Hz"};
        for (int i = 0; i < texts.size(); ++i) list.AddRow({firsts[i % firsts.size()], texts[i]});
        std::vector<int> expected(static_cast<size_t>(texts.size()));
        std::iota(expected.begin(), expected.end(), 0);
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            const int byFirst = collator.compare(firsts[a % firsts.size()], firsts[b % firsts.size()]);
            return byFirst != 0 ? byFirst < 0 : collator.compare(texts[a], texts[b]) < 0;
        });
        QStringList expectedSecond;
        for (const int i : expected) expectedSecond << texts[i];
        list.SortBy({0, 1}, listview::SortAscending);
        EXPECT_EQ(Column(list, 1), expectedSecond);
        // The second column alone, falling; equal texts keep their order.
        QStringList expectedFalling = Column(list, 1);
        std::stable_sort(expectedFalling.begin(), expectedFalling.end(),
                         [&](const QString& a, const QString& b) { return collator.compare(b, a) < 0; });
        list.SortBy({1}, listview::SortDescending);
        EXPECT_EQ(Column(list, 1), expectedFalling);
    }
}

// A pass that sets a column of every row quietly and announces it once has the shown rows
// painted anew, however many rows it changed.
TEST(ListView, AWholeColumnAnnouncedRepaintsTheShownRows) {
    for (const int rows : {3, 5000}) {
        SCOPED_TRACE(rows);
        ListView list(2);
        for (int i = 0; i < rows; ++i) list.AddRow({QString::number(i), QStringLiteral("old")});
        testsupport::PaintCounter counter;
        list.viewport()->installEventFilter(&counter);
        list.resize(400, 300);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        // The first layout and paints are over once the view has painted and then stays still
        // for a while (a loaded machine may deliver a late paint of the first layout).
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const int before = counter.paints;
            QTest::qWait(30);
            return before > 0 && counter.paints == before;
        }, 5000));
        counter.paints = 0;
        QSignalSpy changed(list.Model(), &QAbstractItemModel::dataChanged);
        for (int i = 0; i < rows; ++i) list.Model()->SetCellQuietly(i, 1, QStringLiteral("new %1").arg(i));
        QTest::qWait(20);
        EXPECT_EQ(counter.paints, 0);
        list.Model()->AnnounceColumn(1);
        QApplication::processEvents();
        EXPECT_GE(counter.paints, 1);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(list.SubItem(rows, 1), QStringLiteral("new %1").arg(rows - 1));
        list.viewport()->removeEventFilter(&counter);
    }
}

}  // namespace

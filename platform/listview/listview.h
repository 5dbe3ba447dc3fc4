#pragma once
// The report-style list control used for the library list and its hidden companion.
//
// Each row holds a main text and a fixed number of sub-items (columns). Rows are counted
// from 1, as the program's procedures count them; 0 means "no row". The control is a
// model/view pair: rows live in `ListModel` (all texts of a row in one string with column
// offsets, so 100,000 rows stay cheap), shown by a `QTreeView`. Rows appended one by one are
// announced to the view in batches the next time the message loop runs (or before any call
// that needs the view to know them), so a bulk load costs no per-row view work.
//
// Sorting follows the classic list control: a sort column (0 = main text, n = sub-item n), a
// direction (0 ascending, 1 descending) and a sorted switch; while the switch is on the rows
// are kept in order of the sort column. Texts are compared in the user's language order
// ignoring letter case ("Östen" before "Zoë"); a column marked as not collated (numbers,
// times, dates) compares its texts character by character ignoring letter case, so "10"
// still sorts before "2". The sort is stable: rows with equal texts keep their earlier order.

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QVector>

#include <array>
#include <bitset>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace listview {

// What a find-item search looks at.
enum : int { FindText = 0, FindSubItem = 1 };
// How a find-item search compares: the row's text begins with the searched text as a whole
// word (equal, or followed by a character that is not a letter or digit), or merely begins
// with it. Both ignore letter case.
enum : int { MatchWholeWord = 0, MatchPartial = 1 };
// Sort directions.
enum : int { SortAscending = 0, SortDescending = 1 };

class AsciiOrder;

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 16;

    explicit ListModel(int columns, QObject* parent = nullptr);
    ~ListModel() override;

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The flags a table model gives its cells (selectable, enabled, never a parent), without
    // its two calls through the base classes: the tree view asks twice per row each time it
    // lays the rows out, which it does over every row after any row is removed.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int Columns() const { return columns_; }
    void SetHeaders(const QStringList& headers);

    // Storage access by 0-based row and column; every row exists at once, even before the
    // view has been told about it.
    int Count() const { return static_cast<int>(order_.size()) - gapLength_; }
    QStringView Cell(int row, int column) const;
    QString CellText(int row, int column) const { return Cell(row, column).toString(); }
    // All cells of the row one after another (each Cell of the row is a part of it).
    QStringView RowText(int row) const;
    // Asks the processor to bring the row's texts into its cache ahead of a pass that reads
    // the rows in an order their memory does not follow. Does nothing outside the rows.
    void PrefetchRow(int row) const;
    void SetCell(int row, int column, const QString& text);
    // Appends a row (texts beyond the column count are ignored); returns its 0-based index.
    int Append(const QStringList& texts);
    int Append(const QStringView* texts, int count);
    // Appends a row whose cells are already one after another in `text`: cell c ends at
    // ends[c] (count cells; the others are empty).
    int AppendPacked(QString&& text, const quint32* ends, int count);
    // Inserts a row at `row` (the view is told at once).
    void Insert(int row, const QStringList& texts);
    void Remove(int row);
    // Removes `rows` (in any order; a row named twice goes once), each row moving at most
    // twice however many runs of adjacent rows there are; the view is told once per run.
    void RemoveRows(const QVector<int>& rows);
    void MoveRow(int from, int to);
    void Clear();
    // Makes room for `rows` rows in all (a hint before a bulk load).
    void Reserve(int rows) {
        store_.reserve(static_cast<size_t>(std::max(rows, 0)));
        order_.reserve(static_cast<size_t>(std::max(rows, 0)));
    }

    // Whether `column` is compared in the user's language order (the default) or character
    // by character; both ignore letter case.
    void SetCollated(int column, bool collated);
    bool Collated(int column) const;
    // <0, 0 or >0 as `a` sorts before, with or after `b` in `column`: the order of the sort.
    int CompareCells(int column, QStringView a, QStringView b) const;

    // Re-orders the rows by `column` (stable); persistent indexes follow their rows.
    void SortRows(int column, int order);
    // Re-orders the rows by columns[0], rows equal there by columns[1] and so on, all in one
    // direction; rows equal in every column keep their earlier order. This is the order that
    // sorting by the last column and then by each earlier one in turn gives, in one pass.
    void SortRows(const int* columns, int count, int order);
    // A pass that changes one column in many rows sets the cells quietly and then tells the
    // view once, for the whole column. A quiet change never moves a row of a sorted list.
    void SetCellQuietly(int row, int column, QStringView text);
    void AnnounceColumn(int column);
    // The position where a row whose `column` text is `text` goes to keep the order (after
    // the rows that compare equal).
    int SortedPosition(int column, int order, QStringView text, int skipRow = -1) const;

    // Tells the view about rows appended since the last time.
    void FlushPending();

    // The rows (0-based, ascending) whose `column` holds exactly `text`. The first call for a
    // column builds an index of its texts, which every later change of the list keeps (rows
    // added, inserted, removed, moved or sorted, cells changed): a call then costs the rows it
    // finds, not the length of the list. One column is indexed at a time.
    QVector<int> RowsWithText(int column, QStringView text) const;

    // Keeping an order over a pause of a sorted list: from BeginPlacing on, the rows added and
    // the rows whose `column` text changes are noted (and followed through removals and moves);
    // EndPlacing puts them where a stable sort of the whole list by `column` would, moving only
    // them, the other rows being in that order already. With many noted rows, or after a
    // change that the notes cannot follow (a sort, LosePlacing), it sorts the whole list.
    void BeginPlacing(int column);
    void EndPlacing(int column, int order);
    void LosePlacing();

private:
    struct Row {
        QString text;                          // all cells, one after another
        std::array<quint32, kMaxColumns> end;  // end offset of each cell in `text`
    };
    struct TextIndex;
    // A cell of a row as stored.
    QStringView CellOf(const Row& r, int column) const;
    // Index upkeep: a new row at `row` (its place is set), a row going (by its place in
    // store_), the places of the rows first..last-1 set again after they moved (rows moved up to
    // the end of the list are set again when the index is next asked). (A cell of the indexed
    // column that changes is moved to its new text by ReplaceCell.)
    void IndexAdd(int row);
    void IndexDrop(int stored);
    void IndexPlaces(int first, int last);
    // Placing upkeep: a row added at `row`; the noted rows after rows went or moved.
    void NotePlaced(int row);
    void NoteInserted(int row);
    void NoteRemoved(const std::vector<int>& removed);
    void NoteMoved(int from, int to);
    // More rows than this noted over a pause are not placed one by one: the list is sorted.
    static constexpr size_t kMostPlaced = 512;
    static Row MakeRow(int columns, const QStringView* texts, int count);
    // Asks the processor to bring the cell's text (its first 64 characters) into its cache;
    // row and column must exist.
    void PrefetchCell(int row, int column) const;
    // Puts `text` into the cell; false when it held that text already.
    bool ReplaceCell(int row, int column, QStringView text);
    // Each row's place in the order of `column` (0 = first; rows that compare equal share one).
    std::vector<int> Ranks(int column) const;
    // Stable-sorts the rows first..last (row numbers) by `column`.
    void SortRun(int* first, int* last, int column, int order) const;
    // Runs up to this long are sorted by comparing texts, longer ones by collation keys.
    static constexpr size_t kCompareRunLimit = 48;
    // The collator's order of printable ASCII characters, read off the collator once; null
    // where the language's order of such texts is not that of their characters one by one.
    const AsciiOrder* QuickOrder() const;
    void SchedulePendingFlush();

    int columns_;
    QStringList headers_;
    QCollator collator_;                   // the user's language order, letter case ignored
    mutable const AsciiOrder* quickOrder_ = nullptr;
    mutable bool quickOrderRead_ = false;
    std::bitset<kMaxColumns> plainOrder_;  // columns compared character by character
    // The place in order_ of row `row`. While RemoveRows runs, the rows it has taken out so far
    // leave a gap in order_ that begins at gapStart_; the rows behind it are `gapLength_` places
    // further on. Otherwise there is no gap and every row is at its own place.
    size_t Slot(int row) const {
        return static_cast<size_t>(row) + (row >= gapStart_ ? static_cast<size_t>(gapLength_) : 0);
    }
    // The place in store_ of row `row`, and the row itself.
    int Stored(int row) const { return order_[Slot(row)]; }
    const Row& RowAt(int row) const { return store_[static_cast<size_t>(Stored(row))]; }
    Row& RowAt(int row) { return store_[static_cast<size_t>(Stored(row))]; }
    // Keeps a new row in store_ (a place a removed row left, else a new one); gives its place.
    int Store(Row&& row);
    // Appends `row` at the end of the list (its store place, indexes and numbering), shown with
    // the next pending flush; its index.
    int AppendRow(Row&& row);
    // Frees the place in store_ of a row that left the list.
    void Unstore(int stored);
    // Stores the rows in list order, `stored` holding their present places in store_ in that
    // order: a pass over every row in list order then reads the store from its start to its end.
    void StoreInOrder(std::vector<int> stored);

    // The rows' texts stay where they were stored for as long as the row is in the list: a
    // removal, an insertion, a move or a sort moves only the rows' places in order_ (4 bytes a
    // row behind the change, where moving the rows themselves moved about a hundred).
    std::vector<Row> store_;
    std::vector<int> freeStored_;  // places in store_ that no row holds
    std::vector<int> order_;       // the rows in list order: their places in store_
    mutable std::unique_ptr<TextIndex> index_;  // made by the first RowsWithText
    int placingColumn_ = -1;                    // >= 0 between BeginPlacing and EndPlacing
    std::vector<int> placed_;                   // the noted rows (any order, may repeat)
    bool placeAll_ = false;                     // the notes cannot restore the order
    int gapStart_ = std::numeric_limits<int>::max();
    int gapLength_ = 0;
    int committed_ = 0;  // rows the view knows about
    bool flushScheduled_ = false;

public:
    // Putting rows where a sort by several columns puts them, moving only them: what came of it.
    enum class Placing {
        Placed,          // the rows are in the order of the columns
        NotInOrder,      // nothing moved: the other rows are not in that order, or a pause's notes
                         // cannot say which rows changed (the list is to be sorted whole)
        TooManyShifted,  // nothing moved: more rows would change places than were allowed
    };
    // Moves `rows` (0-based, any order; a row named twice counts once) where a stable sort of the
    // whole list by columns[0], rows equal there by columns[1] and so on, all in `order`, would
    // put them, when every other row is in that order already (checked: where the list knows it
    // keeps that order, as a sort or an earlier placing left it, only the rows changed since then
    // are checked against their neighbours; otherwise one pass over the rows): only the rows from
    // the first to the last that change places move, in one step that the view is told of once. Nothing moves when more than `mostShifted` rows, moved or shifted, would
    // change places (always when it is negative), nor with more rows to place than a pause places
    // one by one.
    Placing PlaceRows(std::vector<int> rows, const int* columns, int count, int order, int mostShifted);
    // Ends the notes of a pause (BeginPlacing) by placing the noted rows with PlaceRows, where the
    // notes followed columns[0]; NotInOrder, nothing moved, where they cannot be trusted (another
    // column, a sort or LosePlacing meanwhile).
    Placing EndPlacingBy(const int* columns, int count, int order, int mostShifted);

    // Rows numbered by their places: `column` of the row at place r (0-based) holds `prefix`
    // followed by r + 1 (as "TRACK 12" in the 12th row). Gives the rows (0-based, ascending)
    // where that does not hold, or false, with `rows` incomplete, as soon as more than `most` do.
    // The first call for a column and prefix reads every row; from then on the model notes the
    // places that a change may have left otherwise (rows added, inserted, removed, moved, placed
    // or sorted, cells of the column set), and a later call reads only those.
    bool MisnumberedRows(int column, QStringView prefix, size_t most, std::vector<int>* rows);

    // The first row from `from` on (0-based) with a cell in the columns first..last that equals
    // `text` as a whole, ignoring letter case; -1 when none does. Cells of another length are
    // passed over by their stored lengths, without reading their texts.
    int FindCellIgnoringCase(QStringView text, int firstColumn, int lastColumn, int from) const;

private:
    // <0, 0 or >0 as row a sorts before, with or after row b by columns[0], rows equal there by
    // columns[1] and so on, in `order`. Texts that are the same need no collator.
    int CompareRowsBy(int a, int b, const int* columns, int count, int order) const;

    // The order the rows are known to keep: a sort, or rows placed, left them in order of
    // `orderColumns_` in `orderDirection_`, and every change since then that could have broken
    // that order noted the row it concerns (a row added, inserted or moved, a cell of one of
    // those columns set) in `orderSuspects_` (ascending). The rows other than those are in that
    // order (rows removed leave the others in order). With many suspect rows the order is
    // forgotten. PlaceRows then checks the suspect rows against their neighbours only.
    bool orderKnown_ = false;
    std::vector<int> orderColumns_;
    int orderDirection_ = SortAscending;
    std::vector<int> orderSuspects_;
    void KnowOrder(const int* columns, int count, int order, std::vector<int> suspects);
    // After a sort by these columns (stable).
    void KnowSortedBy(const int* columns, int count, int order);
    bool OrderKnownBy(const int* columns, int count, int order) const;
    void SuspectOrder(int row);
    void OrderAppended(int row);
    void OrderInserted(int row);
    void OrderRemoved(const std::vector<int>& removed);
    void OrderMoved(int from, int to);

    // The numbering that MisnumberedRows follows: the column (-1: none) and prefix, and the
    // ranges of places [first, last) where it may no longer hold.
    int numberColumn_ = -1;
    QString numberPrefix_;
    std::vector<std::pair<int, int>> unnumbered_;
    static constexpr size_t kMostUnnumberedRanges = 256;
    bool Numbered(int row) const;
    void Unnumber(int first, int last);
    void NumberAppended(int row);
};

class ListView : public QTreeView {
    Q_OBJECT
public:
    explicit ListView(int columns, QWidget* parent = nullptr);

    ListModel* Model() const { return model_; }
    void SetColumnHeaders(const QStringList& headers) { model_->SetHeaders(headers); }

    // Rows (1-based).
    int Count() const { return model_->Count(); }
    // Appends a row with the main text (sub-items empty); returns its index. With the sorted
    // switch on the row goes where the sort column puts it.
    int Add(const QString& text = QString());
    // Appends a row from its texts (main text first); returns its index, placed as by Add.
    // Callers that fill a row while the sorted switch is on use this, so the index they get
    // back is the row's final place.
    int AddRow(const QStringList& texts);
    int AddRow(const QStringView* texts, int count);
    // Adds a row whose cells lie one after another in `text` (cell c ends at ends[c]): the
    // cheapest way to fill a large list.
    int AddPackedRow(QString&& text, const quint32* ends, int count);
    void Remove(int index);
    // Removes the rows `indexes` (in any order; an index named twice goes once): the cost is one
    // move of the list in all, however many runs of adjacent rows there are.
    void RemoveMany(const QVector<int>& indexes);
    void Clear();
    QString Text(int index) const { return SubItem(index, 0); }
    void SetText(int index, const QString& text) { SetSubItem(index, 0, text); }
    // Sub-item `column` of the row (0 = the main text); "" outside the row or the columns.
    QString SubItem(int index, int column) const;
    // With the sorted switch on, a change of the sort column's text moves the row to its
    // place (the row's index then changes).
    void SetSubItem(int index, int column, const QString& text);
    QStringList RowTexts(int index) const;

    // Sort state.
    int SortKey() const { return sortKey_; }
    int SortOrder() const { return sortOrder_; }
    bool Sorted() const { return sorted_; }
    void SetSortKey(int column);    // re-sorts at once while the switch is on
    void SetSortOrder(int order);   // re-sorts at once while the switch is on
    void SetSorted(bool sorted);    // switching on sorts at once
    // Switches sorting on with `columns[0]` as the sort column and `order` as the direction,
    // and orders the rows by columns[0], rows equal there by columns[1] and so on (stable):
    // the order that setting each column as the sort column in turn, from the last to the
    // first, leaves, reached with one sort.
    void SortBy(std::initializer_list<int> columns, int order);
    // Stops keeping the rows in order while a command adds or changes rows by index (a row
    // would move under its loop), and starts again: the rows added or changed in the sort
    // column meanwhile are put in their places, in the order that sorting the whole list again
    // (stably) gives, without sorting it. A change of the sort settings meanwhile sorts the whole
    // list at the end. Does nothing on a list that is not sorted.
    void PauseSorting();
    void ResumeSorting();

    // Selection.
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool on);
    // The selected row that has the focus, else the first selected row; 0 when none is.
    int SelectedItem() const;
    // Makes the row the current, selected row; without multiple selection the others are
    // deselected. 0 clears the selection.
    void SetSelectedItem(int index);
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);
    // Adds the rows (any order; rows that are not there are passed over) to the selection in
    // one step: selecting many rows one by one costs a walk over the whole selection per row.
    void SelectRows(const QVector<int>& indexes);
    QVector<int> SelectedIndexes() const;

    // The first row from `start` on (1-based, inclusive) whose main text (FindText) or one of
    // whose sub-items (FindSubItem) matches `text`; 0 when none does.
    int FindItem(const QString& text, int where = FindText, int start = 1, int match = MatchWholeWord) const;

    // Scrolls the row into view.
    void EnsureVisible(int index);

signals:
    // The header of a column was clicked (0 = the main text's column).
    void ColumnClick(int column);

protected:
    // A change of many rows at once (a column set in one pass) repaints what is shown. The
    // rows are all one height, which their texts do not change, so the tree view's walk over
    // every changed row (its height cache and the rectangle to repaint) is passed over.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    static constexpr int kManyChangedRows = 256;
    void Resort();
    int ToRow(int index) const { return index - 1; }
    bool Valid(int index) const { return index >= 1 && index <= Count(); }
    // The selected rows (0-based, ascending), read off the selection's ranges: asking the
    // selection about each row in turn costs a walk over all its ranges per row.
    std::vector<int> SelectedRows() const;
    // The rows (0-based, ascending, each once) of the indexes that are there.
    std::vector<int> RowsOf(const QVector<int>& indexes) const;

    ListModel* model_;
    int sortKey_ = 0;
    int sortOrder_ = SortAscending;
    bool sorted_ = false;
    bool paused_ = false;  // between PauseSorting and ResumeSorting
    bool multiSelect_ = false;

public:
    // Whether sorting is paused (between PauseSorting and ResumeSorting).
    bool SortingPaused() const { return paused_; }
    // Ends a pause of sorting with the list as SortBy over `columns` in `order` leaves it, moving
    // only the rows added, or changed in the sort column, meanwhile (ListModel::PlaceRows). When
    // that cannot be done (NotInOrder, TooManyShifted) nothing moves, and the list is left with
    // columns[0] as its sort column, `order` as its direction and its sorting switched off: the
    // caller sorts it (SortBy). Without a pause it returns NotInOrder and changes nothing.
    ListModel::Placing ResumeSortingBy(std::initializer_list<int> columns, int order, int mostShifted);
    // Moves the rows `indexes` where SortBy over `columns` in `order` would put them, when the
    // other rows are in that order already (ListModel::PlaceRows), and then keeps the list sorted
    // as SortBy leaves it; otherwise nothing changes. Inside a pause of sorting it returns
    // NotInOrder (the pause's own notes say which rows changed: ResumeSortingBy).
    ListModel::Placing PlaceRowsBy(const QVector<int>& indexes, std::initializer_list<int> columns, int order,
                                   int mostShifted);
};

// Keeps a list from sorting itself while rows are added or changed by index (a row would move
// under the loop, and each row placed at its sorted place moves every row behind it); when the
// pause ends a sorted list puts the rows added or changed meanwhile in their places, in the
// order a stable sort gives, so rows equal in the sort column keep the order they were added in,
// as placing each at its sorted place gave.
class SortPause {
public:
    explicit SortPause(ListView* list) : list_(list), sorted_(list->Sorted()) {
        if (sorted_) list_->PauseSorting();
    }
    ~SortPause() {
        if (sorted_) list_->ResumeSorting();
    }
    SortPause(const SortPause&) = delete;
    SortPause& operator=(const SortPause&) = delete;

private:
    ListView* list_;
    bool sorted_;
};

}  // namespace listview

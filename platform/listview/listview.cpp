#include "platform/listview/listview.h"

#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMetaObject>
#include <QVarLengthArray>

#include <algorithm>
#include <numeric>

namespace listview {
namespace {

int CompareText(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive); }

// Puts perm (row numbers) in ascending or descending order of key(row) by a stable sort.
template <typename Key>
void StableSortBy(std::vector<int>& perm, int order, const Key& key) {
    if (order == SortDescending)
        std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) { return key(b) < key(a); });
    else
        std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) { return key(a) < key(b); });
}

// The rows (0..ranks.size()-1) in ascending or descending order of their ranks, rows of the
// same rank in their present order: a stable sort, made by counting as every rank is a number
// from 0 to the row count.
std::vector<int> OrderByRank(const std::vector<int>& ranks, int order) {
    const size_t n = ranks.size();
    std::vector<int> start(n + 1, 0);  // rank -> first position of its rows
    for (const int r : ranks) ++start[static_cast<size_t>(r)];
    int at = 0;
    for (size_t k = 0; k <= n; ++k) {
        const size_t rank = order == SortDescending ? n - k : k;
        const int count = start[rank];
        start[rank] = at;
        at += count;
    }
    std::vector<int> perm(n);
    for (size_t row = 0; row < n; ++row) perm[static_cast<size_t>(start[static_cast<size_t>(ranks[row])]++)] = static_cast<int>(row);
    return perm;
}

// Whole-word rule: `item` begins with `text` and the match is not followed by a letter or digit.
bool Matches(QStringView item, QStringView text, int match) {
    if (!item.startsWith(text, Qt::CaseInsensitive)) return false;
    if (match == MatchPartial || item.size() == text.size()) return true;
    return !item.at(text.size()).isLetterOrNumber();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ListModel

ListModel::ListModel(int columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::clamp(columns, 1, kMaxColumns)) {
    // The C locale has no language order (it would put "Östen" after "Zoë"): it takes the
    // common order that English uses.
    if (QLocale().language() == QLocale::C) collator_.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(false);
}

void ListModel::SetCollated(int column, bool collated) {
    if (column >= 0 && column < kMaxColumns) plainOrder_.set(static_cast<size_t>(column), !collated);
}

bool ListModel::Collated(int column) const {
    return column < 0 || column >= kMaxColumns || !plainOrder_.test(static_cast<size_t>(column));
}

int ListModel::CompareCells(int column, QStringView a, QStringView b) const {
    if (!Collated(column)) return CompareText(a, b);
    return collator_.compare(a, b);
}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : committed_; }

int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= committed_ || index.column() >= columns_) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return CellText(index.row(), index.column());
    return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void ListModel::SetHeaders(const QStringList& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

ListModel::Row ListModel::MakeRow(int columns, const QStringView* texts, int count) {
    Row row;
    qsizetype total = 0;
    for (int c = 0; c < count && c < columns; ++c) total += texts[c].size();
    row.text.reserve(total);
    for (int c = 0; c < kMaxColumns; ++c) {
        if (c < count && c < columns) row.text.append(texts[c]);
        row.end[c] = static_cast<quint32>(row.text.size());
    }
    return row;
}

QStringView ListModel::Cell(int row, int column) const {
    if (row < 0 || row >= Count() || column < 0 || column >= columns_) return {};
    const Row& r = rows_[row];
    const quint32 start = column == 0 ? 0 : r.end[column - 1];
    return QStringView(r.text).mid(start, r.end[column] - start);
}

bool ListModel::ReplaceCell(int row, int column, QStringView text) {
    Row& r = rows_[row];
    const quint32 start = column == 0 ? 0 : r.end[column - 1];
    const quint32 oldLen = r.end[column] - start;
    if (QStringView(r.text).mid(start, oldLen) == text) return false;
    r.text.replace(start, oldLen, text.data(), text.size());
    const qint64 delta = static_cast<qint64>(text.size()) - oldLen;
    for (int c = column; c < kMaxColumns; ++c) r.end[c] = static_cast<quint32>(r.end[c] + delta);
    return true;
}

QStringView ListModel::RowText(int row) const {
    if (row < 0 || row >= Count()) return {};
    const Row& r = rows_[static_cast<size_t>(row)];
    return QStringView(r.text).left(r.end[static_cast<size_t>(columns_ - 1)]);
}

void ListModel::SetCell(int row, int column, const QString& text) {
    if (row < 0 || row >= Count() || column < 0 || column >= columns_) return;
    if (ReplaceCell(row, column, text) && row < committed_) {
        const QModelIndex i = index(row, column);
        emit dataChanged(i, i, {Qt::DisplayRole});
    }
}

void ListModel::SetCellQuietly(int row, int column, QStringView text) {
    if (row >= 0 && row < Count() && column >= 0 && column < columns_) ReplaceCell(row, column, text);
}

void ListModel::AnnounceColumn(int column) {
    if (column >= 0 && column < columns_ && committed_ > 0)
        emit dataChanged(index(0, column), index(committed_ - 1, column), {Qt::DisplayRole});
}

void ListModel::SchedulePendingFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    QMetaObject::invokeMethod(this, &ListModel::FlushPending, Qt::QueuedConnection);
}

void ListModel::FlushPending() {
    flushScheduled_ = false;
    if (Count() <= committed_) return;
    beginInsertRows(QModelIndex(), committed_, Count() - 1);
    committed_ = Count();
    endInsertRows();
}

int ListModel::Append(const QStringList& texts) {
    QVarLengthArray<QStringView, kMaxColumns> views;
    for (int c = 0; c < texts.size() && c < columns_; ++c) views.append(texts.at(c));
    return Append(views.constData(), static_cast<int>(views.size()));
}

int ListModel::Append(const QStringView* texts, int count) {
    rows_.push_back(MakeRow(columns_, texts, count));
    SchedulePendingFlush();
    return Count() - 1;
}

int ListModel::AppendPacked(QString&& text, const quint32* ends, int count) {
    Row row;
    row.text = std::move(text);
    quint32 last = 0;
    for (int c = 0; c < kMaxColumns; ++c) {
        if (c < count && c < columns_) last = std::clamp<quint32>(ends[c], last, static_cast<quint32>(row.text.size()));
        row.end[c] = last;
    }
    row.text.truncate(last);
    rows_.push_back(std::move(row));
    SchedulePendingFlush();
    return Count() - 1;
}

void ListModel::Insert(int row, const QStringList& texts) {
    FlushPending();
    row = std::clamp(row, 0, Count());
    QVarLengthArray<QStringView, kMaxColumns> views;
    for (int c = 0; c < texts.size() && c < columns_; ++c) views.append(texts.at(c));
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + row, MakeRow(columns_, views.constData(), static_cast<int>(views.size())));
    committed_ = Count();
    endInsertRows();
}

void ListModel::Remove(int row) {
    if (row < 0 || row >= Count()) return;
    FlushPending();
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    committed_ = Count();
    endRemoveRows();
}

void ListModel::MoveRow(int from, int to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    FlushPending();
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    Row moving = std::move(rows_[from]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(moving));
    endMoveRows();
}

void ListModel::Clear() {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    committed_ = 0;
    endResetModel();
}

int ListModel::SortedPosition(int column, int order, QStringView text, int skipRow) const {
    // Binary search over the rows without `skipRow` for the first row that sorts after `text`.
    const int n = Count() - (skipRow >= 0 && skipRow < Count() ? 1 : 0);
    auto at = [&](int i) { return (skipRow >= 0 && i >= skipRow) ? i + 1 : i; };
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int cmp = CompareCells(column, text, Cell(at(mid), column));
        const bool after = order == SortDescending ? cmp > 0 : cmp < 0;
        if (after) hi = mid; else lo = mid + 1;
    }
    return lo;
}

std::vector<int> ListModel::Ranks(int column) const {
    const int n = Count();
    // Rows with the same text share one entry (a folder repeats in every row of its tracks), so
    // each different text is compared or given a collation key once.
    // A column whose texts hardly repeat (a title, a file name) is not worth it: when the first
    // fifth of the rows has brought mostly new texts, the other rows get an entry each.
    QHash<QStringView, int> seen;
    seen.reserve(n);
    bool shared = true;
    std::vector<int> textOf(static_cast<size_t>(n));  // row -> its entry
    std::vector<QStringView> texts;                   // entry -> text
    for (int r = 0; r < n; ++r) {
        const QStringView text = Cell(r, column);
        if (r == n / 5 && texts.size() * 5 > static_cast<size_t>(r) * 4) {
            shared = false;
            seen.clear();
        }
        if (!shared) {
            textOf[static_cast<size_t>(r)] = static_cast<int>(texts.size());
            texts.push_back(text);
            continue;
        }
        auto it = seen.constFind(text);
        if (it == seen.cend()) {
            it = seen.insert(text, static_cast<int>(texts.size()));
            texts.push_back(text);
        }
        textOf[static_cast<size_t>(r)] = it.value();
    }
    const size_t d = texts.size();
    std::vector<int> byOrder(d);  // the entries in sort order
    std::iota(byOrder.begin(), byOrder.end(), 0);
    std::vector<int> entryRank(d);
    // Entries that compare equal get the same rank.
    auto rank = [&](const auto& equal) {
        for (size_t k = 0; k < d; ++k) {
            const int e = byOrder[k];
            entryRank[static_cast<size_t>(e)] =
                k > 0 && equal(byOrder[k - 1], e) ? entryRank[static_cast<size_t>(byOrder[k - 1])] : static_cast<int>(k);
        }
    };
    if (Collated(column)) {
        // One collation key per text, made once: comparing two keys is a byte comparison,
        // far cheaper than collating the two texts at every step of the sort.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(d);
        for (const QStringView text : texts)
            keys.push_back(collator_.sortKey(QString::fromRawData(text.data(), text.size())));
        std::sort(byOrder.begin(), byOrder.end(),
                  [&](int a, int b) { return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0; });
        rank([&](int a, int b) { return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) == 0; });
    } else {
        std::sort(byOrder.begin(), byOrder.end(), [&](int a, int b) {
            return CompareText(texts[static_cast<size_t>(a)], texts[static_cast<size_t>(b)]) < 0;
        });
        rank([&](int a, int b) { return CompareText(texts[static_cast<size_t>(a)], texts[static_cast<size_t>(b)]) == 0; });
    }
    std::vector<int> ranks(static_cast<size_t>(n));
    for (size_t r = 0; r < ranks.size(); ++r) ranks[r] = entryRank[static_cast<size_t>(textOf[r])];
    return ranks;
}

void ListModel::SortRun(int* first, int* last, int column, int order) const {
    const auto size = static_cast<size_t>(last - first);
    std::vector<int> run(first, last);
    if (Collated(column) && size > kCompareRunLimit) {
        // A long run: one collation key per row, as for a whole column.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size);
        for (int r : run) {
            const QStringView text = Cell(r, column);
            keys.push_back(collator_.sortKey(QString::fromRawData(text.data(), text.size())));
        }
        std::vector<int> at(size);  // position in the run
        std::iota(at.begin(), at.end(), 0);
        StableSortBy(at, order, [&](int p) -> const QCollatorSortKey& { return keys[static_cast<size_t>(p)]; });
        for (size_t p = 0; p < size; ++p) first[p] = run[static_cast<size_t>(at[p])];
        return;
    }
    // A short run: comparing its texts directly costs less than making their keys.
    struct Text {
        const ListModel* model;
        int column;
        QStringView text;
        bool operator<(const Text& other) const { return model->CompareCells(column, text, other.text) < 0; }
    };
    StableSortBy(run, order, [&](int r) { return Text{this, column, Cell(r, column)}; });
    std::copy(run.begin(), run.end(), first);
}

void ListModel::SortRows(int column, int order) { SortRows(&column, 1, order); }

void ListModel::SortRows(const int* columns, int count, int order) {
    FlushPending();
    const int n = Count();
    if (n < 2 || count < 1) return;
    // By the first column: each row by its rank there. runRank holds, per position, what the
    // rows are equal by so far (the same number for rows equal in the columns sorted by).
    std::vector<int> runRank = Ranks(columns[0]);
    std::vector<int> perm = OrderByRank(runRank, order);  // new position -> old row
    {
        std::vector<int> atPos(static_cast<size_t>(n));
        for (size_t i = 0; i < atPos.size(); ++i) atPos[i] = runRank[static_cast<size_t>(perm[i])];
        runRank.swap(atPos);
    }
    // By each further column: only the rows equal in the columns before change places, so each
    // run of them is sorted on its own (most runs are a folder's few files).
    for (int k = 1; k < count; ++k) {
        const int column = columns[k];
        const bool refine = k + 1 < count;
        for (int start = 0; start < n;) {
            int end = start + 1;
            while (end < n && runRank[static_cast<size_t>(end)] == runRank[static_cast<size_t>(start)]) ++end;
            if (end - start > 1) SortRun(perm.data() + start, perm.data() + end, column, order);
            if (refine) {
                for (int i = start; i < end; ++i) {
                    const bool same = i > start && CompareCells(column, Cell(perm[static_cast<size_t>(i - 1)], column),
                                                                Cell(perm[static_cast<size_t>(i)], column)) == 0;
                    runRank[static_cast<size_t>(i)] = same ? runRank[static_cast<size_t>(i - 1)] : i;
                }
            }
            start = end;
        }
    }
    bool unchanged = true;
    for (int i = 0; i < n && unchanged; ++i) unchanged = perm[static_cast<size_t>(i)] == i;
    if (unchanged) return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPos(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) newPos[static_cast<size_t>(perm[static_cast<size_t>(i)])] = i;
    // The rows move into their places in place, one cycle of the permutation after another:
    // no second copy of the rows is made.
    std::vector<bool> placed(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        if (placed[static_cast<size_t>(i)] || perm[static_cast<size_t>(i)] == i) continue;
        Row held = std::move(rows_[static_cast<size_t>(i)]);
        int at = i;
        for (;;) {
            placed[static_cast<size_t>(at)] = true;
            const int from = perm[static_cast<size_t>(at)];
            if (from == i) {
                rows_[static_cast<size_t>(at)] = std::move(held);
                break;
            }
            rows_[static_cast<size_t>(at)] = std::move(rows_[static_cast<size_t>(from)]);
            at = from;
        }
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.append(index(newPos[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------------------------
// ListView

ListView::ListView(int columns, QWidget* parent) : QTreeView(parent), model_(new ListModel(columns, this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, &ListView::ColumnClick);
}

int ListView::Add(const QString& text) {
    const QStringView view(text);
    return AddRow(&view, 1);
}

int ListView::AddRow(const QStringList& texts) {
    QVarLengthArray<QStringView, ListModel::kMaxColumns> views;
    for (int c = 0; c < texts.size() && c < model_->Columns(); ++c) views.append(texts.at(c));
    return AddRow(views.constData(), static_cast<int>(views.size()));
}

int ListView::AddRow(const QStringView* texts, int count) {
    if (!sorted_) return model_->Append(texts, count) + 1;
    const QStringView key = sortKey_ < count ? texts[sortKey_] : QStringView();
    const int pos = model_->SortedPosition(sortKey_, sortOrder_, key);
    if (pos == model_->Count()) return model_->Append(texts, count) + 1;
    QStringList list;
    for (int c = 0; c < count; ++c) list.append(texts[c].toString());
    model_->Insert(pos, list);
    return pos + 1;
}

int ListView::AddPackedRow(QString&& text, const quint32* ends, int count) {
    if (!sorted_) return model_->AppendPacked(std::move(text), ends, count) + 1;
    QVarLengthArray<QStringView, ListModel::kMaxColumns> views;
    quint32 start = 0;
    for (int c = 0; c < count && c < model_->Columns(); ++c) {
        const quint32 end = std::clamp<quint32>(ends[c], start, static_cast<quint32>(text.size()));
        views.append(QStringView(text).mid(start, end - start));
        start = end;
    }
    return AddRow(views.constData(), static_cast<int>(views.size()));
}

void ListView::Remove(int index) {
    if (Valid(index)) model_->Remove(ToRow(index));
}

void ListView::Clear() { model_->Clear(); }

QString ListView::SubItem(int index, int column) const { return model_->CellText(ToRow(index), column); }

QStringList ListView::RowTexts(int index) const {
    QStringList out;
    for (int c = 0; c < model_->Columns(); ++c) out.append(SubItem(index, c));
    return out;
}

void ListView::SetSubItem(int index, int column, const QString& text) {
    if (!Valid(index) || column < 0 || column >= model_->Columns()) return;
    const int row = ToRow(index);
    model_->SetCell(row, column, text);
    if (sorted_ && column == sortKey_) {
        const int pos = model_->SortedPosition(sortKey_, sortOrder_, model_->Cell(row, column), row);
        model_->MoveRow(row, pos);
    }
}

void ListView::Resort() {
    if (sorted_) model_->SortRows(sortKey_, sortOrder_);
}

void ListView::SortBy(std::initializer_list<int> columns, int order) {
    if (columns.size() == 0) return;
    QVarLengthArray<int, ListModel::kMaxColumns> valid;
    for (int column : columns) valid.append(std::clamp(column, 0, model_->Columns() - 1));
    sortKey_ = valid.front();
    sortOrder_ = order == SortDescending ? SortDescending : SortAscending;
    sorted_ = true;
    model_->SortRows(valid.constData(), static_cast<int>(valid.size()), sortOrder_);
}

void ListView::SetSortKey(int column) {
    sortKey_ = std::clamp(column, 0, model_->Columns() - 1);
    Resort();
}

void ListView::SetSortOrder(int order) {
    sortOrder_ = order == SortDescending ? SortDescending : SortAscending;
    Resort();
}

void ListView::SetSorted(bool sorted) {
    sorted_ = sorted;
    Resort();
}

void ListView::SetMultiSelect(bool on) {
    multiSelect_ = on;
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

int ListView::SelectedItem() const {
    const QItemSelectionModel* sel = selectionModel();
    const QModelIndex current = sel->currentIndex();
    if (current.isValid() && sel->isRowSelected(current.row(), QModelIndex())) return current.row() + 1;
    const QModelIndexList rows = sel->selectedRows();
    int best = 0;
    for (const QModelIndex& i : rows)
        if (best == 0 || i.row() + 1 < best) best = i.row() + 1;
    return best;
}

void ListView::SetSelectedItem(int index) {
    model_->FlushPending();
    QItemSelectionModel* sel = selectionModel();
    if (!Valid(index)) {
        sel->clearSelection();
        return;
    }
    const QModelIndex i = model_->index(ToRow(index), 0);
    const auto flags = (multiSelect_ ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                       QItemSelectionModel::Rows;
    sel->setCurrentIndex(i, flags);
}

bool ListView::Selected(int index) const {
    return Valid(index) && ToRow(index) < model_->rowCount() &&
           selectionModel()->isRowSelected(ToRow(index), QModelIndex());
}

void ListView::SetSelected(int index, bool selected) {
    if (!Valid(index)) return;
    model_->FlushPending();
    const QModelIndex i = model_->index(ToRow(index), 0);
    selectionModel()->select(i, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                    QItemSelectionModel::Rows);
}

QVector<int> ListView::SelectedIndexes() const {
    QVector<int> out;
    for (const QModelIndex& i : selectionModel()->selectedRows()) out.append(i.row() + 1);
    std::sort(out.begin(), out.end());
    return out;
}

int ListView::FindItem(const QString& text, int where, int start, int match) const {
    const int n = Count();
    const int columns = model_->Columns();
    for (int row = std::max(start, 1) - 1; row < n; ++row) {
        if (where == FindSubItem) {
            for (int c = 1; c < columns; ++c)
                if (Matches(model_->Cell(row, c), text, match)) return row + 1;
        } else if (Matches(model_->Cell(row, 0), text, match)) {
            return row + 1;
        }
    }
    return 0;
}

void ListView::EnsureVisible(int index) {
    if (!Valid(index)) return;
    model_->FlushPending();
    scrollTo(model_->index(ToRow(index), 0), QAbstractItemView::EnsureVisible);
}

}  // namespace listview

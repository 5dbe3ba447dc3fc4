// The list control's model: the rows' texts, their changes and their sorting.

#include "platform/listview/listview_internal.h"

#include <QLocale>
#include <QMetaObject>
#include <QVarLengthArray>
#include <algorithm>
#include <bit>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace listview {

using namespace detail;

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



ListModel::~ListModel() = default;

void ListModel::SetCollated(int column, bool collated) {
    if (column >= 0 && column < kMaxColumns) plainOrder_.set(static_cast<size_t>(column), !collated);
    // The rows' order by that column is another one now.
    if (std::find(orderColumns_.cbegin(), orderColumns_.cend(), column) != orderColumns_.cend()) orderKnown_ = false;
}

bool ListModel::Collated(int column) const {
    return column < 0 || column >= kMaxColumns || !plainOrder_.test(static_cast<size_t>(column));
}

int ListModel::CompareCells(int column, QStringView a, QStringView b) const {
    if (!Collated(column)) return CompareText(a, b);
    int result = 0;
    if (const AsciiOrder* quick = QuickOrder(); quick && quick->Compare(a, b, &result)) return result;
    return collator_.compare(a, b);
}

const AsciiOrder* ListModel::QuickOrder() const {
    if (!quickOrderRead_) {
        quickOrder_ = AsciiOrder::For(collator_);
        quickOrderRead_ = true;
    }
    return quickOrder_;
}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : committed_; }

int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QModelIndex ListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || row >= committed_ || column >= columns_) return {};
    return createIndex(row, column);
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= committed_ || index.column() >= columns_) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return CellText(index.row(), index.column());
    return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    // As QAbstractTableModel gives them: none for an index that is not this model's cell.
    if (index.row() < 0 || index.column() < 0 || index.model() != this) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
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

void ListModel::PrefetchCell(int row, int column) const {
    const Row& r = RowAt(row);
    const QChar* text = r.text.constData() + (column == 0 ? 0 : r.end[static_cast<size_t>(column - 1)]);
    __builtin_prefetch(text);
    __builtin_prefetch(text + 32);
}

void ListModel::PrefetchRow(int row) const {
    if (row < 0 || row >= Count()) return;
    const Row& r = RowAt(row);
    const char* text = reinterpret_cast<const char*>(r.text.constData());
    const qsizetype bytes = static_cast<qsizetype>(r.end[static_cast<size_t>(columns_ - 1)]) * 2;
    for (qsizetype at = 0; at < bytes; at += 64) __builtin_prefetch(text + at);
}

QStringView ListModel::Cell(int row, int column) const {
    if (row < 0 || row >= Count() || column < 0 || column >= columns_) return {};
    return CellOf(RowAt(row), column);
}

QStringView ListModel::CellOf(const Row& r, int column) const {
    const quint32 start = column == 0 ? 0 : r.end[static_cast<size_t>(column - 1)];
    return QStringView(r.text).mid(start, r.end[static_cast<size_t>(column)] - start);
}

bool ListModel::ReplaceCell(int row, int column, QStringView text) {
    const int id = Stored(row);
    Row& r = store_[static_cast<size_t>(id)];
    const quint32 start = column == 0 ? 0 : r.end[column - 1];
    const quint32 oldLen = r.end[column] - start;
    if (QStringView(r.text).mid(start, oldLen) == text) return false;
    const bool indexed = index_ && index_->column == column;
    if (indexed) index_->Unlink(id, QStringView(r.text).mid(start, oldLen));
    r.text.replace(start, oldLen, text.data(), text.size());
    const qint64 delta = static_cast<qint64>(text.size()) - oldLen;
    for (int c = column; c < kMaxColumns; ++c) r.end[c] = static_cast<quint32>(r.end[c] + delta);
    if (indexed) index_->Link(id, text);
    if (column == placingColumn_) NotePlaced(row);
    if (orderKnown_ && std::find(orderColumns_.cbegin(), orderColumns_.cend(), column) != orderColumns_.cend())
        SuspectOrder(row);
    if (column == numberColumn_) Unnumber(row, row + 1);
    return true;
}


QStringView ListModel::RowText(int row) const {
    if (row < 0 || row >= Count()) return {};
    const Row& r = RowAt(row);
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
    return AppendRow(MakeRow(columns_, texts, count));
}

int ListModel::AppendRow(Row&& row) {
    order_.push_back(Store(std::move(row)));
    IndexAdd(Count() - 1);
    NotePlaced(Count() - 1);
    OrderAppended(Count() - 1);
    NumberAppended(Count() - 1);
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
    return AppendRow(std::move(row));
}

void ListModel::Insert(int row, const QStringList& texts) {
    FlushPending();
    row = std::clamp(row, 0, Count());
    QVarLengthArray<QStringView, kMaxColumns> views;
    for (int c = 0; c < texts.size() && c < columns_; ++c) views.append(texts.at(c));
    beginInsertRows(QModelIndex(), row, row);
    order_.insert(order_.begin() + row, Store(MakeRow(columns_, views.constData(), static_cast<int>(views.size()))));
    committed_ = Count();
    IndexAdd(row);
    IndexPlaces(row + 1, Count());
    NoteInserted(row);
    OrderInserted(row);
    Unnumber(row, std::numeric_limits<int>::max());
    endInsertRows();
}

void ListModel::Remove(int row) {
    if (row < 0 || row >= Count()) return;
    FlushPending();
    beginRemoveRows(QModelIndex(), row, row);
    Unstore(order_[static_cast<size_t>(row)]);
    order_.erase(order_.begin() + row);
    committed_ = Count();
    IndexPlaces(row, Count());
    NoteRemoved({row});
    OrderRemoved({row});
    Unnumber(row, std::numeric_limits<int>::max());
    endRemoveRows();
}

void ListModel::RemoveRows(const QVector<int>& given) {
    // The rows in ascending order, each once (the gap below relies on it).
    QVector<int> ordered;
    const bool ascending = std::adjacent_find(given.cbegin(), given.cend(), std::greater_equal<int>()) == given.cend();
    if (!ascending) {
        ordered = given;
        std::sort(ordered.begin(), ordered.end());
        ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    }
    const QVector<int>& rows = ascending ? given : ordered;
    FlushPending();
    // From the first run on. The view is told of each run, and between the runs the rows are
    // what it has been told: the runs taken out so far make one gap in order_, just before the
    // next run, which the rows between two runs cross once on their way down; the rows behind
    // the last run close it at the end. Every row behind the first run moves once, however many
    // runs there are (erasing each run at once moved every row behind it per run).
    const int total = Count();
    gapLength_ = 0;
    std::vector<int> removed;  // the rows taken out, by their numbers before
    for (qsizetype k = 0; k < rows.size();) {
        const int first = rows.at(k);
        int last = first;
        for (++k; k < rows.size() && rows.at(k) == last + 1; ++k) ++last;
        if (first < 0 || last >= total) continue;
        for (int r = first; r <= last; ++r) removed.push_back(r);
        // (Before the first run there is no gap yet: the rows stay where they are.)
        if (gapLength_ > 0)
            std::move(order_.begin() + gapStart_ + gapLength_, order_.begin() + first, order_.begin() + gapStart_);
        // The run's rows, now numbered from gapStart_ on.
        gapStart_ = first - gapLength_;
        beginRemoveRows(QModelIndex(), gapStart_, gapStart_ + (last - first));
        for (int r = first; r <= last; ++r) Unstore(order_[static_cast<size_t>(r)]);
        gapLength_ += last - first + 1;
        committed_ = Count();
        endRemoveRows();
    }
    if (gapLength_ > 0) {
        std::move(order_.begin() + gapStart_ + gapLength_, order_.end(), order_.begin() + gapStart_);
        order_.resize(order_.size() - static_cast<size_t>(gapLength_));
    }
    gapStart_ = std::numeric_limits<int>::max();
    gapLength_ = 0;
    if (!removed.empty()) {
        IndexPlaces(removed.front(), Count());
        NoteRemoved(removed);
        OrderRemoved(removed);
        Unnumber(removed.front(), std::numeric_limits<int>::max());
    }
}

void ListModel::MoveRow(int from, int to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    FlushPending();
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    // Only the rows between the two places move.
    if (from < to)
        std::rotate(order_.begin() + from, order_.begin() + from + 1, order_.begin() + to + 1);
    else
        std::rotate(order_.begin() + to, order_.begin() + from, order_.begin() + from + 1);
    IndexPlaces(std::min(from, to), std::max(from, to) + 1);
    NoteMoved(from, to);
    OrderMoved(from, to);
    Unnumber(std::min(from, to), std::max(from, to) + 1);
    endMoveRows();
}

void ListModel::Clear() {
    beginResetModel();
    store_.clear();
    store_.shrink_to_fit();
    std::vector<int>().swap(freeStored_);
    std::vector<int>().swap(order_);
    index_.reset();
    placed_.clear();
    // No row is out of order or misnumbered in an empty list: the rows added next are checked
    // as they come.
    orderKnown_ = !orderColumns_.empty();
    orderSuspects_.clear();
    unnumbered_.clear();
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
    // The entries are found by their text's hash in a table of open slots: a slot holds the
    // entry's number + 1 (0: empty) and the upper half of its hash, so a probe seldom has to
    // read a text that is not the one looked for.
    const size_t mask = std::bit_ceil(static_cast<size_t>(n) * 2) - 1;
    std::vector<quint64> table(mask + 1, 0);
    const size_t seed = qGlobalQHashSeed();
    bool shared = true;
    std::vector<int> textOf(static_cast<size_t>(n));  // row -> its entry
    std::vector<QStringView> texts;                   // entry -> text
    QStringView previous;
    for (int r = 0; r < n; ++r) {
        if (r + 8 < n) PrefetchCell(r + 8, column);
        const QStringView text = Cell(r, column);
        if (r == n / 5 && texts.size() * 5 > static_cast<size_t>(r) * 4) {
            shared = false;
            std::vector<quint64>().swap(table);
        }
        if (!shared) {
            textOf[static_cast<size_t>(r)] = static_cast<int>(texts.size());
            texts.push_back(text);
            continue;
        }
        // The tracks of a folder mostly follow one another.
        if (r > 0 && text == previous) {
            textOf[static_cast<size_t>(r)] = textOf[static_cast<size_t>(r - 1)];
            continue;
        }
        previous = text;
        const quint64 hash = qHash(text, seed);
        const quint64 tag = hash >> 32 << 32;
        size_t at = static_cast<size_t>(hash) & mask;
        int entry = -1;
        for (; table[at] != 0; at = (at + 1) & mask) {
            const quint64 slot = table[at];
            const auto number = static_cast<size_t>(slot & 0xFFFFFFFFu) - 1;
            if ((slot & ~quint64(0xFFFFFFFFu)) == tag && texts[number] == text) {
                entry = static_cast<int>(number);
                break;
            }
        }
        if (entry < 0) {
            entry = static_cast<int>(texts.size());
            texts.push_back(text);
            table[at] = tag | static_cast<quint64>(entry + 1);
        }
        textOf[static_cast<size_t>(r)] = entry;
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
    const AsciiOrder* quick = Collated(column) ? QuickOrder() : nullptr;
    if (quick && std::all_of(texts.begin(), texts.end(), [](QStringView t) { return AsciiOrder::Covers(t); })) {
        // Every text is in the table: compared through it, no collation key is needed.
        auto compare = [&](int a, int b) {
            return quick->CompareCovered(texts[static_cast<size_t>(a)], texts[static_cast<size_t>(b)]);
        };
        std::sort(byOrder.begin(), byOrder.end(), [&](int a, int b) { return compare(a, b) < 0; });
        rank([&](int a, int b) { return compare(a, b) == 0; });
    } else if (Collated(column)) {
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
    // Each row with its text, looked up once.
    struct Entry {
        int row;
        QStringView text;
    };
    QVarLengthArray<Entry, kCompareRunLimit> run;
    run.reserve(static_cast<qsizetype>(size));
    const AsciiOrder* quick = Collated(column) ? QuickOrder() : nullptr;
    bool covered = quick != nullptr;
    for (const int* p = first; p != last; ++p) {
        const QStringView text = Cell(*p, column);
        run.append(Entry{*p, text});
        covered = covered && AsciiOrder::Covers(text);
    }
    // A stable sort of the entries by `less`; a short run by insertion, which needs no
    // memory of its own and few comparisons for a folder's files.
    auto sortBy = [&](const auto& less) {
        auto before = [&](const Entry& a, const Entry& b) { return order == SortDescending ? less(b, a) : less(a, b); };
        if (size > kCompareRunLimit) {
            std::stable_sort(run.begin(), run.end(), before);
            return;
        }
        for (qsizetype i = 1; i < run.size(); ++i) {
            const Entry held = run[i];
            qsizetype j = i;
            for (; j > 0 && before(held, run[j - 1]); --j) run[j] = run[j - 1];
            run[j] = held;
        }
    };
    if (covered) {
        // Every text is in the table of the collator's order.
        sortBy([&](const Entry& a, const Entry& b) { return quick->CompareCovered(a.text, b.text) < 0; });
    } else if (!Collated(column) || size <= kCompareRunLimit) {
        // A short run: comparing its texts directly costs less than making their keys.
        sortBy([&](const Entry& a, const Entry& b) { return CompareCells(column, a.text, b.text) < 0; });
    } else {
        // A long run: one collation key per row, as for a whole column.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size);
        for (qsizetype i = 0; i < run.size(); ++i) {
            keys.push_back(collator_.sortKey(QString::fromRawData(run[i].text.data(), run[i].text.size())));
            run[i].row = static_cast<int>(i);  // now its place in `keys`
        }
        sortBy([&](const Entry& a, const Entry& b) {
            return keys[static_cast<size_t>(a.row)].compare(keys[static_cast<size_t>(b.row)]) < 0;
        });
        for (qsizetype i = 0; i < run.size(); ++i) run[i].row = first[run[i].row];
    }
    for (size_t i = 0; i < size; ++i) first[i] = run[static_cast<qsizetype>(i)].row;
}

void ListModel::SortRows(int column, int order) { SortRows(&column, 1, order); }

void ListModel::SortRows(const int* columns, int count, int order) {
    FlushPending();
    // A sort over a pause leaves the notes of changed rows behind: the pause sorts at its end.
    LosePlacing();
    const int n = Count();
    if (count < 1) return;
    if (n < 2) {
        KnowSortedBy(columns, count, order);
        return;
    }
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
        int rowsAsked = 0, cellsAsked = 0;  // positions before these have been asked for
        for (int start = 0; start < n;) {
            int end = start + 1;
            while (end < n && runRank[static_cast<size_t>(end)] == runRank[static_cast<size_t>(start)]) ++end;
            // The rows of the runs that follow lie anywhere in memory: their texts are asked
            // for while this run is sorted, each row once.
            for (; rowsAsked < std::min(n, end + 32); ++rowsAsked)
                __builtin_prefetch(&RowAt(perm[static_cast<size_t>(rowsAsked)]));
            for (; cellsAsked < std::min(n, end + 16); ++cellsAsked) PrefetchCell(perm[static_cast<size_t>(cellsAsked)], column);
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
    KnowSortedBy(columns, count, order);
    if (unchanged) return;
    Unnumber(0, n);

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPos(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) newPos[static_cast<size_t>(perm[static_cast<size_t>(i)])] = i;
    for (int& row : perm) row = order_[static_cast<size_t>(row)];
    StoreInOrder(std::move(perm));
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.append(index(newPos[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListModel::StoreInOrder(std::vector<int> stored) {
    // The free places go last: `stored` becomes a permutation of the store's places (new place
    // -> old place). The rows move into their new places in place, one cycle of the permutation
    // after another: no second copy of the rows is made.
    const size_t n = stored.size(), size = store_.size();
    stored.insert(stored.end(), freeStored_.cbegin(), freeStored_.cend());
    std::vector<int> newPlace(size);
    for (size_t i = 0; i < size; ++i) newPlace[static_cast<size_t>(stored[i])] = static_cast<int>(i);
    std::vector<bool> moved(size, false);
    for (size_t i = 0; i < size; ++i) {
        if (moved[i] || stored[i] == static_cast<int>(i)) continue;
        Row held = std::move(store_[i]);
        size_t at = i;
        for (;;) {
            moved[at] = true;
            const auto from = static_cast<size_t>(stored[at]);
            if (from == i) {
                store_[at] = std::move(held);
                break;
            }
            store_[at] = std::move(store_[from]);
            at = from;
        }
    }
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0);
    freeStored_.resize(size - n);
    std::iota(freeStored_.begin(), freeStored_.end(), static_cast<int>(n));
    // The index knows the rows by their places in the store: it follows them.
    if (index_) {
        std::vector<int> textSlots(size, -1), rows(size, -1);
        for (size_t id = 0; id < size && id < index_->slotOfId.size(); ++id) {
            const auto to = static_cast<size_t>(newPlace[id]);
            textSlots[to] = index_->slotOfId[id];
            if (to < n) rows[to] = static_cast<int>(to);
        }
        for (auto it = index_->idsByText.begin(); it != index_->idsByText.end(); ++it)
            for (int& id : *it) id = newPlace[static_cast<size_t>(id)];
        index_->slotOfId.swap(textSlots);
        index_->rowOfId.swap(rows);
        index_->movedFrom = std::numeric_limits<int>::max();
    }
}

namespace {

// Whether two texts of the same length are equal ignoring letter case, as QStringView::compare
// with Qt::CaseInsensitive finds them: the characters are compared one by one while they are
// ASCII (most names are), which ends at the first that differs; a difference in a character
// beyond ASCII is left to the whole comparison (a letter outside the first plane folds as a
// pair of units).
bool EqualIgnoringCase(QStringView a, QStringView b) {
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = pa[i], y = pb[i];
        if (x == y) continue;
        if (x >= 0x80 || y >= 0x80) return a.compare(b, Qt::CaseInsensitive) == 0;
        if (lower(x) != lower(y)) return false;
    }
    return true;
}

}  // namespace

int ListModel::FindCellIgnoringCase(QStringView text, int firstColumn, int lastColumn, int from) const {
    firstColumn = std::max(firstColumn, 0);
    lastColumn = std::min(lastColumn, columns_ - 1);
    const auto size = static_cast<quint32>(text.size());
    // The texts of the cells of a row a few rows on that have the searched length are asked for
    // ahead of their comparison: each lies in its row's own block of memory.
    constexpr int kAhead = 8;
    const auto ask = [&](const Row& r) {
        quint32 start = firstColumn == 0 ? 0 : r.end[static_cast<size_t>(firstColumn - 1)];
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const quint32 end = r.end[static_cast<size_t>(c)];
            if (end - start == size) __builtin_prefetch(r.text.constData() + start);
            start = end;
        }
    };
    for (int row = std::max(from, 0), n = Count(); row < n; ++row) {
        if (row + kAhead < n) ask(RowAt(row + kAhead));
        const Row& r = RowAt(row);
        quint32 start = firstColumn == 0 ? 0 : r.end[static_cast<size_t>(firstColumn - 1)];
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const quint32 end = r.end[static_cast<size_t>(c)];
            if (end - start == size && EqualIgnoringCase(QStringView(r.text).mid(start, size), text)) return row;
            start = end;
        }
    }
    return -1;
}

}  // namespace listview

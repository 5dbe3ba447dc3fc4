#include "platform/listview/listview.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>
#include <QHash>
#include <QHeaderView>
#include <QMutex>
#include <QMutexLocker>
#include <QStyledItemDelegate>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMetaObject>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <bit>
#include <charconv>
#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace listview {
namespace {

int CompareText(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive); }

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

// Where a stable sort puts rows taken out of a list whose other rows (`m` of them) are in order:
// the row to place i had q[i] of the rows that stay before it, and goes before the g[i]-th of
// them, after those that sort before it and, among those equal to it, after the ones it
// followed. `stayBefore(s, i)`: the s-th row that stays sorts before row i; `placedBefore(i,
// s)`: row i sorts before the s-th row that stays.
template <typename StayBefore, typename PlacedBefore>
std::vector<int> StableSlots(const std::vector<int>& q, int m, StayBefore stayBefore, PlacedBefore placedBefore) {
    std::vector<int> g(q.size());
    for (size_t i = 0; i < q.size(); ++i) {
        int lo = 0, hi = m;
        while (lo < hi) {  // the first row that stays and does not sort before this one
            const int mid = lo + (hi - lo) / 2;
            if (stayBefore(mid, i)) lo = mid + 1; else hi = mid;
        }
        const int equalFrom = lo;
        hi = m;
        while (lo < hi) {  // the first that sorts after it
            const int mid = lo + (hi - lo) / 2;
            if (placedBefore(i, mid)) hi = mid; else lo = mid + 1;
        }
        g[i] = std::clamp(q[i], equalFrom, lo);
    }
    return g;
}

// Rows noted by their places, after the rows `removed` (ascending) went: those that stay, at
// their new places.
void FollowRemoval(std::vector<int>* rows, const std::vector<int>& removed) {
    std::vector<int> kept;
    kept.reserve(rows->size());
    for (const int row : *rows) {
        const auto at = std::lower_bound(removed.cbegin(), removed.cend(), row);
        if (at != removed.cend() && *at == row) continue;
        kept.push_back(row - static_cast<int>(at - removed.cbegin()));
    }
    rows->swap(kept);
}

// The place of the row at `row` after the row at `from` moved to `to`.
int PlaceAfterMove(int row, int from, int to) {
    if (row == from) return to;
    if (from < to && row > from && row <= to) return row - 1;
    if (from > to && row >= to && row < from) return row + 1;
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AsciiOrder

// Most texts of a music library (folders, file names) are plain printable ASCII. In the common
// languages each such character has one weight of its own and no two of them form a unit, so
// two such texts compare as their characters' places in the collator's order, one pair after
// another, and the shorter first where one begins the other. The places are read off the
// collator itself, and the table is used only when the collator orders every two-character
// text as the table predicts: a language that joins letters ("ch" in Czech) or orders letter
// case apart fails that check and keeps asking the collator for every pair.
class AsciiOrder {
public:
    static constexpr char16_t kFirst = 0x20, kLast = 0x7E;

    // The table for this collator; null where it does not hold. Built once per set of
    // collator settings.
    static const AsciiOrder* For(const QCollator& collator);

    // Whether every character of `text` is in the table.
    static bool Covers(QStringView text) { return Covered(text.utf16(), text.size()); }
    // <0, 0 or >0 as the collator compares `a` and `b`, in *result; false (and no result)
    // when either text has a character outside the table.
    bool Compare(QStringView a, QStringView b, int* result) const {
        if (!Covers(a) || !Covers(b)) return false;
        *result = CompareCovered(a, b);
        return true;
    }
    // The same for two texts the table covers.
    int CompareCovered(QStringView a, QStringView b) const {
        const char16_t* pa = a.utf16();
        const char16_t* pb = b.utf16();
        const qsizetype common = std::min(a.size(), b.size());
        // The texts' shared beginning is passed over eight characters at a time.
        qsizetype i = 0;
#if defined(__SSE2__)
        for (; i + 8 <= common; i += 8) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i));
            const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(va, vb)));
            if (same != 0xFFFF) {
                i += std::countr_zero(~same) / 2;
                break;
            }
        }
#endif
        // Characters that differ only in letter case share a rank.
        for (; i < common; ++i)
            if (pa[i] != pb[i] && rank_[pa[i]] != rank_[pb[i]]) return rank_[pa[i]] < rank_[pb[i]] ? -1 : 1;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }

private:
    explicit AsciiOrder(const QCollator& collator);
    static bool InTable(char16_t c) { return static_cast<char16_t>(c - kFirst) <= kLast - kFirst; }
#if defined(__SSE2__)
    // Whether all eight characters are in the table: c - kFirst, taken as unsigned, is at
    // most kLast - kFirst.
    static bool InTable(__m128i v) {
        const __m128i over = _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(kFirst)), _mm_set1_epi16(kLast - kFirst));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    static bool Covered(const char16_t* p, qsizetype n) {
        qsizetype i = 0;
#if defined(__SSE2__)
        for (; i + 8 <= n; i += 8)
            if (!InTable(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) return false;
#endif
        for (; i < n; ++i)
            if (!InTable(p[i])) return false;
        return true;
    }
    bool valid_ = false;
    std::array<quint8, 128> rank_{};  // 0: not in the table
};

AsciiOrder::AsciiOrder(const QCollator& collator) {
    std::vector<char16_t> chars;
    for (char16_t c = kFirst; c <= kLast; ++c) chars.push_back(c);
    auto cmp = [&](QStringView a, QStringView b) { return collator.compare(a, b); };
    // Every character must weigh something: one the collator passes over cannot be ranked.
    for (const char16_t c : chars)
        if (cmp(QStringView(&c, 1), QStringView()) <= 0) return;
    std::stable_sort(chars.begin(), chars.end(),
                     [&](char16_t a, char16_t b) { return cmp(QStringView(&a, 1), QStringView(&b, 1)) < 0; });
    int rank = 0;
    for (size_t k = 0; k < chars.size(); ++k) {
        if (k == 0 || cmp(QStringView(&chars[k - 1], 1), QStringView(&chars[k], 1)) != 0) ++rank;
        rank_[chars[k]] = static_cast<quint8>(rank);
    }
    // All two-character texts in the table's order: the collator must put each neighbour
    // pair in the same order (and call them equal exactly where the table does).
    char16_t prev[2] = {0, 0};
    bool first = true;
    for (const char16_t x : chars) {
        for (const char16_t y : chars) {
            const char16_t text[2] = {x, y};
            if (!first) {
                const int expected = rank_[prev[0]] != rank_[x] ? (rank_[prev[0]] < rank_[x] ? -1 : 1)
                                                                  : (rank_[prev[1]] < rank_[y] ? -1 : (rank_[prev[1]] > rank_[y] ? 1 : 0));
                const int got = cmp(QStringView(prev, 2), QStringView(text, 2));
                if ((got < 0 ? -1 : (got > 0 ? 1 : 0)) != expected) {
                    rank_.fill(0);
                    return;
                }
            }
            prev[0] = x;
            prev[1] = y;
            first = false;
        }
    }
    valid_ = true;
}

const AsciiOrder* AsciiOrder::For(const QCollator& collator) {
    static QMutex mutex;
    // One table per collator setting, made once and owned here: freed when the program ends
    // (after every list), so that nothing of it is left unfreed at exit.
    static std::map<QString, std::unique_ptr<const AsciiOrder>> made;
    const QString settings = collator.locale().bcp47Name() + QLatin1Char('/') +
                             QString::number(int(collator.caseSensitivity())) + QString::number(int(collator.numericMode())) +
                             QString::number(int(collator.ignorePunctuation()));
    QMutexLocker lock(&mutex);
    auto it = made.find(settings);
    if (it == made.end()) {
        std::unique_ptr<const AsciiOrder> order(new AsciiOrder(collator));
        if (!order->valid_) order.reset();
        it = made.emplace(settings, std::move(order)).first;
    }
    return it->second.get();
}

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

// The rows of a column by their texts. A row has a number (Row::id) for as long as it is in the
// list; the index keeps each number's row and its place in the list of its text, so that a row
// is added, dropped or given another text at a cost that does not depend on how many rows share
// its text.
struct ListModel::TextIndex {
    int column = -1;
    QHash<QString, std::vector<int>> idsByText;
    std::vector<int> rowOfId;   // id -> its row (-1: a free number)
    std::vector<int> slotOfId;  // id -> its place in idsByText of its text
    std::vector<int> freeIds;

    void Link(int id, QStringView text) {
        std::vector<int>& ids = idsByText[text.toString()];
        slotOfId[static_cast<size_t>(id)] = static_cast<int>(ids.size());
        ids.push_back(id);
    }
    void Unlink(int id, QStringView text) {
        const auto it = idsByText.find(text.toString());
        if (it == idsByText.end()) return;
        std::vector<int>& ids = *it;
        const auto slot = static_cast<size_t>(slotOfId[static_cast<size_t>(id)]);
        if (slot >= ids.size() || ids[slot] != id) return;
        ids[slot] = ids.back();
        slotOfId[static_cast<size_t>(ids[slot])] = static_cast<int>(slot);
        ids.pop_back();
        if (ids.empty()) idsByText.erase(it);
    }
    int NewId() {
        if (!freeIds.empty()) {
            const int id = freeIds.back();
            freeIds.pop_back();
            return id;
        }
        rowOfId.push_back(-1);
        slotOfId.push_back(-1);
        return static_cast<int>(rowOfId.size()) - 1;
    }
};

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
    const Row& r = rows_[Slot(row)];
    const QChar* text = r.text.constData() + (column == 0 ? 0 : r.end[static_cast<size_t>(column - 1)]);
    __builtin_prefetch(text);
    __builtin_prefetch(text + 32);
}

void ListModel::PrefetchRow(int row) const {
    if (row < 0 || row >= Count()) return;
    const Row& r = rows_[Slot(row)];
    const char* text = reinterpret_cast<const char*>(r.text.constData());
    const qsizetype bytes = static_cast<qsizetype>(r.end[static_cast<size_t>(columns_ - 1)]) * 2;
    for (qsizetype at = 0; at < bytes; at += 64) __builtin_prefetch(text + at);
}

QStringView ListModel::Cell(int row, int column) const {
    if (row < 0 || row >= Count() || column < 0 || column >= columns_) return {};
    return CellOf(rows_[Slot(row)], column);
}

QStringView ListModel::CellOf(const Row& r, int column) const {
    const quint32 start = column == 0 ? 0 : r.end[static_cast<size_t>(column - 1)];
    return QStringView(r.text).mid(start, r.end[static_cast<size_t>(column)] - start);
}

bool ListModel::ReplaceCell(int row, int column, QStringView text) {
    Row& r = rows_[Slot(row)];
    const quint32 start = column == 0 ? 0 : r.end[column - 1];
    const quint32 oldLen = r.end[column] - start;
    if (QStringView(r.text).mid(start, oldLen) == text) return false;
    const bool indexed = index_ && index_->column == column && r.id >= 0;
    if (indexed) index_->Unlink(r.id, QStringView(r.text).mid(start, oldLen));
    r.text.replace(start, oldLen, text.data(), text.size());
    const qint64 delta = static_cast<qint64>(text.size()) - oldLen;
    for (int c = column; c < kMaxColumns; ++c) r.end[c] = static_cast<quint32>(r.end[c] + delta);
    if (indexed) index_->Link(r.id, text);
    if (column == placingColumn_) NotePlaced(row);
    if (orderKnown_ && std::find(orderColumns_.cbegin(), orderColumns_.cend(), column) != orderColumns_.cend())
        SuspectOrder(row);
    if (column == numberColumn_) Unnumber(row, row + 1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The text index

QVector<int> ListModel::RowsWithText(int column, QStringView text) const {
    if (column < 0 || column >= columns_) return {};
    if (!index_ || index_->column != column) {
        auto index = std::make_unique<TextIndex>();
        index->column = column;
        const int n = Count();
        index->rowOfId.resize(static_cast<size_t>(n));
        index->slotOfId.resize(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
            const Row& row = rows_[Slot(r)];
            row.id = r;
            index->rowOfId[static_cast<size_t>(r)] = r;
            index->Link(r, CellOf(row, column));
        }
        index_ = std::move(index);
    }
    const auto it = index_->idsByText.constFind(text.toString());
    if (it == index_->idsByText.constEnd()) return {};
    QVector<int> rows;
    rows.reserve(static_cast<qsizetype>(it->size()));
    for (const int id : *it) rows.append(index_->rowOfId[static_cast<size_t>(id)]);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ListModel::IndexAdd(int row) {
    if (!index_) return;
    const Row& r = rows_[Slot(row)];
    r.id = index_->NewId();
    index_->rowOfId[static_cast<size_t>(r.id)] = row;
    index_->Link(r.id, CellOf(r, index_->column));
}

void ListModel::IndexDrop(const Row& r) {
    if (!index_ || r.id < 0) return;
    index_->Unlink(r.id, CellOf(r, index_->column));
    index_->rowOfId[static_cast<size_t>(r.id)] = -1;
    index_->freeIds.push_back(r.id);
    r.id = -1;
}

void ListModel::IndexPlaces(int first, int last) {
    if (!index_) return;
    for (int row = std::max(first, 0); row < last; ++row) {
        const int id = rows_[Slot(row)].id;
        if (id >= 0) index_->rowOfId[static_cast<size_t>(id)] = row;
    }
}

// ---------------------------------------------------------------------------------------------
// Placing the rows a pause changed

void ListModel::BeginPlacing(int column) {
    placingColumn_ = column;
    placed_.clear();
    placeAll_ = false;
}

void ListModel::LosePlacing() {
    if (placingColumn_ >= 0) placeAll_ = true;
}

void ListModel::NotePlaced(int row) {
    if (placingColumn_ < 0 || placeAll_) return;
    if (!placed_.empty() && placed_.back() == row) return;
    if (placed_.size() >= kMostPlaced) {
        placeAll_ = true;
        std::vector<int>().swap(placed_);
        return;
    }
    placed_.push_back(row);
}

void ListModel::NoteInserted(int row) {
    if (placingColumn_ < 0) return;
    for (int& noted : placed_)
        if (noted >= row) ++noted;
    NotePlaced(row);
}

void ListModel::NoteRemoved(const std::vector<int>& removed) {
    if (placingColumn_ >= 0) FollowRemoval(&placed_, removed);
}

void ListModel::NoteMoved(int from, int to) {
    if (placingColumn_ < 0) return;
    bool noted = false;
    for (int& row : placed_) {
        noted = noted || row == from;
        row = PlaceAfterMove(row, from, to);
    }
    // A row moved by hand is out of its place too.
    if (!noted) NotePlaced(to);
}

void ListModel::EndPlacing(int column, int order) {
    std::vector<int> noted;
    noted.swap(placed_);
    const bool all = placeAll_ || column != placingColumn_;
    placingColumn_ = -1;
    placeAll_ = false;
    FlushPending();
    const int n = Count();
    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    noted.erase(std::remove_if(noted.begin(), noted.end(), [n](int row) { return row < 0 || row >= n; }), noted.end());
    const size_t k = noted.size();
    if (all || k > kMostPlaced) {
        if (all || k > 0) SortRows(column, order);
        return;
    }
    if (k == 0) return;
    // The other rows (`m` of them) are in order. A noted row at `noted[i]` has q[i] of them
    // before it. A stable sort puts it among them after those that sort before its text, and
    // among those equal to it after the ones it followed: before the g[i]-th of them. Noted rows
    // bound for the same place keep the order of their texts, then the order they were in.
    const int m = n - static_cast<int>(k);
    std::vector<int> q(k);
    for (size_t i = 0; i < k; ++i) q[i] = noted[i] - static_cast<int>(i);
    // The row of the s-th row that stays: s rows that stay before it, and the noted rows whose
    // q is at most s.
    auto rowOf = [&](int s) { return s + static_cast<int>(std::upper_bound(q.cbegin(), q.cend(), s) - q.cbegin()); };
    auto before = [&](QStringView a, QStringView b) {
        const int c = CompareCells(column, a, b);
        return order == SortDescending ? c > 0 : c < 0;
    };
    std::vector<QString> keys(k);
    for (size_t i = 0; i < k; ++i) keys[i] = Cell(noted[i], column).toString();
    const std::vector<int> g = StableSlots(
        q, m, [&](int s, size_t i) { return before(Cell(rowOf(s), column), keys[i]); },
        [&](size_t i, int s) { return before(keys[i], Cell(rowOf(s), column)); });
    std::vector<int> sequence(k);
    std::iota(sequence.begin(), sequence.end(), 0);
    std::stable_sort(sequence.begin(), sequence.end(), [&](int a, int b) {
        const size_t ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
        return g[ia] != g[ib] ? g[ia] < g[ib] : before(keys[ia], keys[ib]);
    });
    // Each noted row in its final order goes just before the g-th row that stays. Where it is
    // now: after its q rows that stay, the noted rows placed before those, and the noted rows
    // not placed yet that were before it. Where it goes: after g rows that stay, the rows placed
    // so far, and the noted rows not placed yet that lie before that row.
    std::vector<char> done(k, 0);
    std::vector<std::pair<int, int>> moves;
    moves.reserve(k);
    qint64 distance = 0;  // rows passed over by the moves in all
    for (size_t j = 0; j < k; ++j) {
        const auto x = static_cast<size_t>(sequence[j]);
        int from = q[x], to = g[x] + static_cast<int>(j);
        for (size_t y = 0; y < k; ++y) {
            if (y == x) continue;
            if (done[y]) {
                if (g[y] < q[x]) ++from;
            } else {
                if (noted[y] < noted[x]) ++from;
                if (q[y] <= g[x]) ++to;
            }
        }
        if (from != to) moves.emplace_back(from, to);
        distance += std::abs(from - to);
        done[x] = 1;
    }
    // Each move shifts the rows between its two places: rows that travel far across a long list
    // cost more that way than one sort of the whole list, which gives the same order.
    if (distance > 4 * static_cast<qint64>(n)) {
        SortRows(column, order);
        return;
    }
    for (const auto& [from, to] : moves) MoveRow(from, to);
}

QStringView ListModel::RowText(int row) const {
    if (row < 0 || row >= Count()) return {};
    const Row& r = rows_[Slot(row)];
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
    rows_.push_back(std::move(row));
    IndexAdd(Count() - 1);
    NotePlaced(Count() - 1);
    OrderAppended(Count() - 1);
    NumberAppended(Count() - 1);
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
    IndexDrop(rows_[static_cast<size_t>(row)]);
    rows_.erase(rows_.begin() + row);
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
    // what it has been told: the runs taken out so far make one gap in rows_, just before the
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
            std::move(rows_.begin() + gapStart_ + gapLength_, rows_.begin() + first, rows_.begin() + gapStart_);
        // The run's rows, now numbered from gapStart_ on.
        gapStart_ = first - gapLength_;
        beginRemoveRows(QModelIndex(), gapStart_, gapStart_ + (last - first));
        for (int r = first; r <= last; ++r) {
            IndexDrop(rows_[static_cast<size_t>(r)]);
            rows_[static_cast<size_t>(r)] = Row();
        }
        gapLength_ += last - first + 1;
        committed_ = Count();
        endRemoveRows();
    }
    if (gapLength_ > 0) {
        std::move(rows_.begin() + gapStart_ + gapLength_, rows_.end(), rows_.begin() + gapStart_);
        rows_.resize(rows_.size() - static_cast<size_t>(gapLength_));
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
        std::rotate(rows_.begin() + from, rows_.begin() + from + 1, rows_.begin() + to + 1);
    else
        std::rotate(rows_.begin() + to, rows_.begin() + from, rows_.begin() + from + 1);
    IndexPlaces(std::min(from, to), std::max(from, to) + 1);
    NoteMoved(from, to);
    OrderMoved(from, to);
    Unnumber(std::min(from, to), std::max(from, to) + 1);
    endMoveRows();
}

void ListModel::Clear() {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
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
                __builtin_prefetch(&rows_[static_cast<size_t>(perm[static_cast<size_t>(rowsAsked)])]);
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
    IndexPlaces(0, n);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.append(index(newPos[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------------------------
// ListView

namespace {

// Rows tall enough for the marks above capitals ("Ü", "Ö", "É"): the style's own height is the
// font's line height, and a row's text is clipped to its row, so those marks were cut off.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int marks = QFontMetrics(option.font).boundingRect(QStringLiteral("\u00C2\u00C5\u00C4\u00D6\u00DC\u00C9gj")).height();
        size.setHeight(std::max(size.height(), marks + 2));
        return size;
    }

    // A cell's text is laid out (shaped) once, or twice when it is cut short. The common style
    // lays a cell's text out three times (for the text's size, for eliding it, and to draw it)
    // and once more when it is cut short, which made painting the shown rows the largest part
    // of a list command on a few thousand rows. A cell with a line of text is drawn here as the
    // common style draws it; anything else (several lines, an icon, a check box, another
    // style's own drawing) by the style.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QString styleName = style->name();
        const bool plain = (styleName == QLatin1String("fusion") || styleName == QLatin1String("windows")) &&
                           (opt.features & ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::Alternate)) == 0 &&
                           !opt.text.isEmpty() && opt.decorationPosition == QStyleOptionViewItem::Left &&
                           !(opt.state & QStyle::State_Editing);
        if (!plain) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::ManualWrap);
        textOption.setTextDirection(opt.direction);
        textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
        QTextLayout layout(opt.text, opt.font);
        layout.setTextOption(textOption);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        const int width = opt.rect.width() - 2 * margin;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        const bool oneLine = !layout.createLine().isValid();
        layout.endLayout();
        // A text of variants (U+009C between them) is cut short by the style's rules for them.
        const bool cut = line.naturalTextWidth() > width;
        if (!oneLine || (cut && opt.text.contains(QChar(0x9C)))) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
        // A text too wide for the cell is cut short as the style cuts it, and laid out again.
        std::optional<QTextLayout> shortened;
        if (cut) {
            shortened.emplace(QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, width), opt.font);
            shortened->setTextOption(textOption);
            shortened->beginLayout();
            QTextLine shortLine = shortened->createLine();
            if (shortLine.isValid()) {
                shortLine.setLineWidth(width);
                shortLine.setPosition(QPointF(0, 0));
            }
            shortened->endLayout();
        }
        // The cell's text rectangle as the style places it: the text's own size within the cell
        // (the whole cell where the style shows selected items whole), then the margins off.
        const QSize textSize(qCeil(line.naturalTextWidth()) + 2 * margin, qCeil(line.height()));
        const QRect display = opt.showDecorationSelected
                                  ? opt.rect
                                  : QStyle::alignedRect(opt.direction, opt.displayAlignment, textSize.boundedTo(opt.rect.size()), opt.rect);
        const QRect textRect = display.adjusted(margin, 0, -margin, 0);
        const QRect lineRect = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment & Qt::AlignVertical_Mask,
                                                   layout.boundingRect().size().toSize(), textRect);

        painter->save();
        painter->setClipRegion(painter->hasClipping() ? (painter->clipRegion() & opt.rect) : QRegion(opt.rect));
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        (shortened ? *shortened : layout).draw(painter, QPointF(textRect.x(), lineRect.top()));
        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(opt);
            focus.rect = display;
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            const QPalette::ColorGroup focusGroup = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
            focus.backgroundColor =
                opt.palette.color(focusGroup, (opt.state & QStyle::State_Selected) ? QPalette::Highlight : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
        painter->restore();
    }
};

}  // namespace

ListView::ListView(int columns, QWidget* parent) : QTreeView(parent), model_(new ListModel(columns, this)) {
    setModel(model_);
    setItemDelegate(new RowDelegate(this));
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

void ListView::RemoveMany(const QVector<int>& indexes) {
    const std::vector<int> rows = RowsOf(indexes);
    if (rows.empty()) return;
    model_->FlushPending();
    // The selection follows each run of rows taken out by a walk over all its ranges, which
    // with many runs and many ranges (rows picked apart) grows with both. So the selected rows
    // that stay are noted with their numbers after the removal, the selection is emptied, and
    // they are selected again afterwards in one step. The current row is left to the view: in
    // single selection it moves on from a current row taken out, as it does for one row.
    QItemSelectionModel* sel = selectionModel();
    // The ranges that stay (top, bottom, left and right as after the removal), made into a
    // selection only afterwards: a selection holds its corners as persistent indexes, which
    // would follow their rows through the removal.
    std::vector<std::array<int, 4>> kept;
    // (The old selection is let go before the rows go: the model moves every persistent index
    // at each run.)
    if (const QItemSelection before = sel->selection(); !before.isEmpty()) {
        const auto removedBefore = [&rows](int row) {
            return static_cast<int>(std::lower_bound(rows.cbegin(), rows.cend(), row) - rows.cbegin());
        };
        for (const QItemSelectionRange& range : before) {
            if (!range.isValid() || range.parent().isValid()) continue;
            int top = range.top();
            while (top <= range.bottom()) {
                // The rows of the range from `top` on up to the next one taken out.
                const int gone = removedBefore(top);
                const int stop = gone < static_cast<int>(rows.size()) ? std::min(rows.at(static_cast<size_t>(gone)) - 1, range.bottom())
                                                                     : range.bottom();
                if (stop >= top) kept.push_back({top - gone, stop - gone, range.left(), range.right()});
                top = std::max(stop, top) + 1;
            }
        }
        sel->clearSelection();
    }
    model_->RemoveRows(QVector<int>(rows.cbegin(), rows.cend()));
    if (kept.empty()) return;
    QItemSelection again;
    again.reserve(static_cast<qsizetype>(kept.size()));
    for (const auto& [top, bottom, left, right] : kept)
        again.append(QItemSelectionRange(model_->index(top, left), model_->index(bottom, right)));
    sel->select(again, QItemSelectionModel::Select);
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

void ListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (!topLeft.isValid() || !bottomRight.isValid() || bottomRight.row() - topLeft.row() < kManyChangedRows) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
}

void ListView::Resort() {
    if (sorted_) model_->SortRows(sortKey_, sortOrder_);
}

void ListView::SortBy(std::initializer_list<int> columns, int order) {
    if (columns.size() == 0) return;
    if (paused_) model_->LosePlacing();
    QVarLengthArray<int, ListModel::kMaxColumns> valid;
    for (int column : columns) valid.append(std::clamp(column, 0, model_->Columns() - 1));
    sortKey_ = valid.front();
    sortOrder_ = order == SortDescending ? SortDescending : SortAscending;
    sorted_ = true;
    model_->SortRows(valid.constData(), static_cast<int>(valid.size()), sortOrder_);
}

void ListView::SetSortKey(int column) {
    if (paused_) model_->LosePlacing();
    sortKey_ = std::clamp(column, 0, model_->Columns() - 1);
    Resort();
}

void ListView::SetSortOrder(int order) {
    if (paused_) model_->LosePlacing();
    sortOrder_ = order == SortDescending ? SortDescending : SortAscending;
    Resort();
}

void ListView::SetSorted(bool sorted) {
    if (paused_) model_->LosePlacing();
    sorted_ = sorted;
    Resort();
}

void ListView::PauseSorting() {
    if (!sorted_) return;
    sorted_ = false;
    // (Sorting switched on again inside a pause has made the pause sort at its end already.)
    if (paused_) return;
    paused_ = true;
    model_->BeginPlacing(sortKey_);
}

void ListView::ResumeSorting() {
    if (!paused_) {
        SetSorted(true);
        return;
    }
    paused_ = false;
    sorted_ = true;
    model_->EndPlacing(sortKey_, sortOrder_);
}

void ListView::SetMultiSelect(bool on) {
    multiSelect_ = on;
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

int ListView::SelectedItem() const {
    const QItemSelectionModel* sel = selectionModel();
    const QModelIndex current = sel->currentIndex();
    if (current.isValid() && sel->isRowSelected(current.row(), QModelIndex())) return current.row() + 1;
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? 0 : rows.front() + 1;
}

std::vector<int> ListView::SelectedRows() const {
    const QItemSelectionModel* sel = selectionModel();
    std::vector<int> rows;
    const int lastColumn = model_->columnCount() - 1;
    for (const QItemSelectionRange& range : sel->selection()) {
        if (!range.isValid() || range.parent().isValid()) continue;
        // Rows are selected whole; a range of some columns only counts for the rows that other
        // ranges complete.
        const bool whole = range.left() == 0 && range.right() == lastColumn;
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (whole || sel->isRowSelected(row, QModelIndex())) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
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

std::vector<int> ListView::RowsOf(const QVector<int>& indexes) const {
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(indexes.size()));
    for (const int index : indexes)
        if (Valid(index)) rows.push_back(ToRow(index));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ListView::SelectRows(const QVector<int>& indexes) {
    model_->FlushPending();
    const std::vector<int> rows = RowsOf(indexes);
    if (rows.empty()) return;
    const int right = model_->columnCount() - 1;
    QItemSelection add;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        add.append(QItemSelectionRange(model_->index(rows[i], 0), model_->index(rows[j], right)));
        i = j + 1;
    }
    selectionModel()->select(add, QItemSelectionModel::Select);
}

QVector<int> ListView::SelectedIndexes() const {
    QVector<int> out;
    const std::vector<int> rows = SelectedRows();
    out.reserve(static_cast<qsizetype>(rows.size()));
    for (const int row : rows) out.append(row + 1);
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

// ---------------------------------------------------------------------------------------------
// Placing rows by several columns

int ListModel::CompareRowsBy(int a, int b, const int* columns, int count, int order) const {
    for (int c = 0; c < count; ++c) {
        const QStringView x = Cell(a, columns[c]), y = Cell(b, columns[c]);
        if (x == y) continue;
        if (const int result = CompareCells(columns[c], x, y); result != 0) return order == SortDescending ? -result : result;
    }
    return 0;
}

ListModel::Placing ListModel::PlaceRows(std::vector<int> rows, const int* columns, int count, int order,
                                        int mostShifted) {
    if (mostShifted < 0) return Placing::TooManyShifted;
    if (count < 1) return Placing::NotInOrder;
    FlushPending();
    const int n = Count();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [n](int row) { return row < 0 || row >= n; }), rows.end());
    const size_t k = rows.size();
    if (k > kMostPlaced) return Placing::NotInOrder;
    const auto compareRows = [&](int a, int b) { return CompareRowsBy(a, b, columns, count, order); };
    const auto toPlace = [&](int row) { return std::binary_search(rows.cbegin(), rows.cend(), row); };
    // The other rows must be in order already: each against the one before it.
    if (OrderKnownBy(columns, count, order)) {
        // Known to be so but for the suspect rows: each of those that is not to be placed is
        // checked against the rows that are not placed either on each side of it.
        for (const int suspect : orderSuspects_) {
            if (suspect >= n || toPlace(suspect)) continue;
            int before = suspect - 1, after = suspect + 1;
            while (before >= 0 && toPlace(before)) --before;
            while (after < n && toPlace(after)) ++after;
            if ((before >= 0 && compareRows(before, suspect) > 0) || (after < n && compareRows(suspect, after) > 0))
                return Placing::NotInOrder;
        }
    } else {
        for (int r = 0, previous = -1, next = 0; r < n; ++r) {
            if (static_cast<size_t>(next) < k && rows[static_cast<size_t>(next)] == r) {
                ++next;
                continue;
            }
            if (r + 8 < n)
                for (int c = 0; c < count; ++c) PrefetchCell(r + 8, columns[c]);
            if (previous >= 0 && compareRows(previous, r) > 0) return Placing::NotInOrder;
            previous = r;
        }
    }
    // The other rows are in order; the rows to place may not be.
    KnowOrder(columns, count, order, rows);
    if (k == 0) return Placing::Placed;
    // As in EndPlacing: the other rows (`m` of them) are in order, and a row to place at rows[i]
    // has q[i] of them before it. A stable sort puts it after those that sort before it, and
    // among those equal to it after the ones it followed: before the g[i]-th of them. Rows bound
    // for the same place keep the order of their texts, then the order they were in.
    const int m = n - static_cast<int>(k);
    std::vector<int> q(k);
    for (size_t i = 0; i < k; ++i) q[i] = rows[i] - static_cast<int>(i);
    const auto rowOf = [&](int s) { return s + static_cast<int>(std::upper_bound(q.cbegin(), q.cend(), s) - q.cbegin()); };
    const std::vector<int> g = StableSlots(
        q, m, [&](int s, size_t i) { return compareRows(rowOf(s), rows[i]) < 0; },
        [&](size_t i, int s) { return compareRows(rows[i], rowOf(s)) < 0; });
    std::vector<int> sequence(k);
    std::iota(sequence.begin(), sequence.end(), 0);
    std::stable_sort(sequence.begin(), sequence.end(), [&](int a, int b) {
        const size_t ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
        return g[ia] != g[ib] ? g[ia] < g[ib] : compareRows(rows[ia], rows[ib]) < 0;
    });
    // The rows that change places: a placed row ends after its g rows that stay and the placed
    // rows before it in `sequence`; a row that stays, the s-th, has the placed rows whose q is at
    // most s before it now and those whose g is at most s afterwards.
    qint64 shifted = 0;
    int lo = rows.front(), hi = rows.back();  // the places any row leaves or takes lie between
    for (size_t j = 0; j < k; ++j) {
        const auto x = static_cast<size_t>(sequence[j]);
        const int to = g[x] + static_cast<int>(j);
        shifted += to != rows[x];
        lo = std::min(lo, to);
        hi = std::max(hi, to);
    }
    {
        std::vector<int> gs(g);
        std::sort(gs.begin(), gs.end());
        size_t a = 0, b = 0;  // q[0..a) and gs[0..b) are at most s
        for (int s = 0; s < m;) {
            while (a < k && q[a] <= s) ++a;
            while (b < k && gs[b] <= s) ++b;
            const int next = std::min({a < k ? q[a] : m, b < k ? gs[b] : m, m});
            if (a != b) shifted += next - s;
            s = next;
        }
    }
    if (shifted > mostShifted) return Placing::TooManyShifted;
    // The new order of the places lo..hi (new place -> old row): the rows that stay in their
    // order, each placed row in `sequence` order before the g-th of them. The rows before lo and
    // after hi keep their places (the s-th row that stays at place lo is the lo-th: no placed row
    // lies or goes before it).
    std::vector<int> perm(static_cast<size_t>(hi - lo + 1));
    {
        size_t j = 0, next = 0;
        int at = lo;
        for (int old = lo, s = lo; at <= hi; ++old) {
            if (old < n && next < k && rows[next] == old) {
                ++next;
                continue;
            }
            for (; j < k && g[static_cast<size_t>(sequence[j])] <= s && at <= hi; ++j)
                perm[static_cast<size_t>(at++ - lo)] = rows[static_cast<size_t>(sequence[j])];
            if (at > hi) break;
            if (old < n) {
                perm[static_cast<size_t>(at++ - lo)] = old;
                ++s;
            }
        }
    }
    const auto from = [&](int place) { return perm[static_cast<size_t>(place - lo)]; };
    int first = lo, last = hi;
    while (first <= hi && from(first) == first) ++first;
    if (first > hi) {
        KnowOrder(columns, count, order, {});
        return Placing::Placed;
    }
    while (from(last) == last) --last;
    // The rows from the first to the last that change places take their new places in one step,
    // the view told once (a move per row made the view and the selection follow each move).
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Row> stretch;
    stretch.reserve(static_cast<size_t>(last - first + 1));
    for (int i = first; i <= last; ++i) stretch.push_back(std::move(rows_[static_cast<size_t>(from(i))]));
    std::vector<int> newPos(static_cast<size_t>(last - first + 1));
    for (int i = first; i <= last; ++i) {
        rows_[static_cast<size_t>(i)] = std::move(stretch[static_cast<size_t>(i - first)]);
        newPos[static_cast<size_t>(from(i) - first)] = i;
    }
    IndexPlaces(first, last + 1);
    KnowOrder(columns, count, order, {});
    Unnumber(first, last + 1);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        const int row = i.row() >= first && i.row() <= last ? newPos[static_cast<size_t>(i.row() - first)] : i.row();
        after.append(index(row, i.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return Placing::Placed;
}

ListModel::Placing ListModel::EndPlacingBy(const int* columns, int count, int order, int mostShifted) {
    std::vector<int> noted;
    noted.swap(placed_);
    const bool trusted = count > 0 && !placeAll_ && placingColumn_ == columns[0];
    placingColumn_ = -1;
    placeAll_ = false;
    if (mostShifted < 0) return Placing::TooManyShifted;
    if (!trusted) return Placing::NotInOrder;
    return PlaceRows(std::move(noted), columns, count, order, mostShifted);
}

ListModel::Placing ListView::ResumeSortingBy(std::initializer_list<int> columns, int order, int mostShifted) {
    if (!paused_ || columns.size() == 0) return ListModel::Placing::NotInOrder;
    QVarLengthArray<int, ListModel::kMaxColumns> valid;
    for (int column : columns) valid.append(std::clamp(column, 0, model_->Columns() - 1));
    paused_ = false;
    sortKey_ = valid.front();
    sortOrder_ = order == SortDescending ? SortDescending : SortAscending;
    const ListModel::Placing placing =
        model_->EndPlacingBy(valid.constData(), static_cast<int>(valid.size()), sortOrder_, mostShifted);
    sorted_ = placing == ListModel::Placing::Placed;
    return placing;
}

ListModel::Placing ListView::PlaceRowsBy(const QVector<int>& indexes, std::initializer_list<int> columns, int order,
                                         int mostShifted) {
    if (paused_ || columns.size() == 0) return ListModel::Placing::NotInOrder;
    QVarLengthArray<int, ListModel::kMaxColumns> valid;
    for (int column : columns) valid.append(std::clamp(column, 0, model_->Columns() - 1));
    order = order == SortDescending ? SortDescending : SortAscending;
    const ListModel::Placing placing =
        model_->PlaceRows(RowsOf(indexes), valid.constData(), static_cast<int>(valid.size()), order, mostShifted);
    if (placing == ListModel::Placing::Placed) {
        sortKey_ = valid.front();
        sortOrder_ = order;
        sorted_ = true;
    }
    return placing;
}


// ---------------------------------------------------------------------------------------------
// The order the rows keep, and rows numbered by their places

void ListModel::KnowOrder(const int* columns, int count, int order, std::vector<int> suspects) {
    if (suspects.size() > kMostPlaced) {
        orderKnown_ = false;
        return;
    }
    orderKnown_ = true;
    orderColumns_.assign(columns, columns + count);
    orderDirection_ = order == SortDescending ? SortDescending : SortAscending;
    orderSuspects_ = std::move(suspects);
}

void ListModel::KnowSortedBy(const int* columns, int count, int order) {
    // A list known to be in order of more columns, these first, is in that order still: the sort
    // moved nothing. So is a list of one row or none in any order.
    const bool finer = orderKnown_ && orderSuspects_.empty() &&
                       orderDirection_ == (order == SortDescending ? SortDescending : SortAscending) &&
                       static_cast<size_t>(count) <= orderColumns_.size() &&
                       std::equal(columns, columns + count, orderColumns_.cbegin());
    if (!finer && !(orderKnown_ && Count() < 2)) KnowOrder(columns, count, order, {});
}

bool ListModel::OrderKnownBy(const int* columns, int count, int order) const {
    return orderKnown_ && orderDirection_ == (order == SortDescending ? SortDescending : SortAscending) &&
           std::equal(orderColumns_.cbegin(), orderColumns_.cend(), columns, columns + count);
}

void ListModel::SuspectOrder(int row) {
    if (!orderKnown_) return;
    const auto at = std::lower_bound(orderSuspects_.begin(), orderSuspects_.end(), row);
    if (at != orderSuspects_.end() && *at == row) return;
    if (orderSuspects_.size() >= kMostPlaced) {
        orderKnown_ = false;
        std::vector<int>().swap(orderSuspects_);
        return;
    }
    orderSuspects_.insert(at, row);
}

void ListModel::OrderAppended(int row) {
    if (!orderKnown_ || row == 0) return;
    // After the last row, which is in order, a row in order keeps the order; any other is a
    // suspect.
    const bool lastInOrder = orderSuspects_.empty() || orderSuspects_.back() != row - 1;
    if (!lastInOrder ||
        CompareRowsBy(row - 1, row, orderColumns_.data(), static_cast<int>(orderColumns_.size()), orderDirection_) > 0)
        SuspectOrder(row);
}

void ListModel::OrderInserted(int row) {
    if (!orderKnown_) return;
    for (int& suspect : orderSuspects_)
        if (suspect >= row) ++suspect;
    SuspectOrder(row);
}

void ListModel::OrderRemoved(const std::vector<int>& removed) {
    if (orderKnown_) FollowRemoval(&orderSuspects_, removed);
}

void ListModel::OrderMoved(int from, int to) {
    if (!orderKnown_) return;
    for (int& suspect : orderSuspects_) suspect = PlaceAfterMove(suspect, from, to);
    std::sort(orderSuspects_.begin(), orderSuspects_.end());
    SuspectOrder(to);
}

bool ListModel::Numbered(int row) const {
    const QStringView cell = Cell(row, numberColumn_);
    if (!cell.startsWith(numberPrefix_)) return false;
    char digits[12];
    const char* const end = std::to_chars(digits, digits + sizeof digits, row + 1).ptr;
    const QStringView number = cell.mid(numberPrefix_.size());
    if (number.size() != end - digits) return false;
    for (qsizetype i = 0; i < number.size(); ++i)
        if (number.at(i).unicode() != static_cast<char16_t>(digits[i])) return false;
    return true;
}

void ListModel::Unnumber(int first, int last) {
    if (numberColumn_ < 0 || first >= last) return;
    unnumbered_.emplace_back(first, last);
    if (unnumbered_.size() <= kMostUnnumberedRanges) return;
    // Many ranges: those that meet become one, and where that is not enough, all of them one.
    std::sort(unnumbered_.begin(), unnumbered_.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& range : unnumbered_) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    if (merged.size() > kMostUnnumberedRanges / 2) merged = {{merged.front().first, merged.back().second}};
    unnumbered_.swap(merged);
}

void ListModel::NumberAppended(int row) {
    if (numberColumn_ >= 0 && !Numbered(row)) Unnumber(row, row + 1);
}

bool ListModel::MisnumberedRows(int column, QStringView prefix, size_t most, std::vector<int>* rows) {
    rows->clear();
    if (column < 0 || column >= columns_) return false;
    const int n = Count();
    if (column != numberColumn_ || prefix != numberPrefix_) {
        numberColumn_ = column;
        numberPrefix_ = prefix.toString();
        unnumbered_.assign(1, {0, n});
    }
    std::sort(unnumbered_.begin(), unnumbered_.end());
    int checked = 0;  // the places before it are read
    for (const auto& [first, last] : unnumbered_) {
        const int end = std::min(last, n);
        for (int row = std::max(first, checked); row < end; ++row) {
            if (row + 8 < end) PrefetchCell(row + 8, column);
            if (Numbered(row)) continue;
            rows->push_back(row);
            if (rows->size() > most) return false;
        }
        checked = std::max(checked, end);
    }
    // Every other place holds its number: only these can differ until the next change.
    unnumbered_.clear();
    for (const int row : *rows) unnumbered_.emplace_back(row, row + 1);
    if (unnumbered_.size() > kMostUnnumberedRanges) unnumbered_ = {{rows->front(), rows->back() + 1}};
    return true;
}

int ListModel::FindCellIgnoringCase(QStringView text, int firstColumn, int lastColumn, int from) const {
    firstColumn = std::max(firstColumn, 0);
    lastColumn = std::min(lastColumn, columns_ - 1);
    const auto size = static_cast<quint32>(text.size());
    for (int row = std::max(from, 0), n = Count(); row < n; ++row) {
        const Row& r = rows_[Slot(row)];
        quint32 start = firstColumn == 0 ? 0 : r.end[static_cast<size_t>(firstColumn - 1)];
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const quint32 end = r.end[static_cast<size_t>(c)];
            if (end - start == size && QStringView(r.text).mid(start, size).compare(text, Qt::CaseInsensitive) == 0) return row;
            start = end;
        }
    }
    return -1;
}

}  // namespace listview

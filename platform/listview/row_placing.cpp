// Placing rows that a pause of sorting changed, or that are named, by one column or several,
// without sorting the whole list.

#include "platform/listview/listview_internal.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace listview {

using namespace detail;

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


// ---------------------------------------------------------------------------------------------
// Placing rows by several columns

namespace {

// Sorts the rows named, drops those named twice and those beyond the n rows of the list.
void KeepDistinctRowsBelow(std::vector<int>* rows, int n) {
    std::sort(rows->begin(), rows->end());
    rows->erase(std::unique(rows->begin(), rows->end()), rows->end());
    rows->erase(std::remove_if(rows->begin(), rows->end(), [n](int row) { return row < 0 || row >= n; }),
                rows->end());
}

// The rows that change places when the rows to place (rows[i], with q[i] rows that stay before
// it) go in `sequence` order before the g-th of the m rows that stay; widens lo..hi to every
// place a placed row takes.
qint64 CountShifted(const std::vector<int>& rows, const std::vector<int>& q, const std::vector<int>& g,
                    const std::vector<int>& sequence, int m, int* lo, int* hi) {
    const size_t k = rows.size();
    qint64 shifted = 0;
    for (size_t j = 0; j < k; ++j) {
        const auto x = static_cast<size_t>(sequence[j]);
        const int to = g[x] + static_cast<int>(j);
        shifted += to != rows[x];
        *lo = std::min(*lo, to);
        *hi = std::max(*hi, to);
    }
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
    return shifted;
}

// The new order of the places lo..hi of a list of n rows (new place - lo -> old row).
std::vector<int> NewOrderOfPlaces(const std::vector<int>& rows, const std::vector<int>& g,
                                  const std::vector<int>& sequence, int n, int lo, int hi) {
    const size_t k = rows.size();
    std::vector<int> perm(static_cast<size_t>(hi - lo + 1));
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
    return perm;
}

}  // namespace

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
    KeepDistinctRowsBelow(&rows, n);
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
    int lo = rows.front(), hi = rows.back();  // the places any row leaves or takes lie between
    if (CountShifted(rows, q, g, sequence, m, &lo, &hi) > mostShifted) return Placing::TooManyShifted;
    // The new order of the places lo..hi (new place -> old row): the rows that stay in their
    // order, each placed row in `sequence` order before the g-th of them. The rows before lo and
    // after hi keep their places (the s-th row that stays at place lo is the lo-th: no placed row
    // lies or goes before it).
    const std::vector<int> perm = NewOrderOfPlaces(rows, g, sequence, n, lo, hi);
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
    std::vector<int> stretch;
    stretch.reserve(static_cast<size_t>(last - first + 1));
    for (int i = first; i <= last; ++i) stretch.push_back(order_[static_cast<size_t>(from(i))]);
    std::vector<int> newPos(static_cast<size_t>(last - first + 1));
    for (int i = first; i <= last; ++i) {
        order_[static_cast<size_t>(i)] = stretch[static_cast<size_t>(i - first)];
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

}  // namespace listview

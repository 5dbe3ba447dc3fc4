#pragma once
// The list control's inner parts that its source files share (not for use outside
// platform/listview): small ordering helpers, the plain-ASCII collation table and the column's
// text index.

#include "platform/listview/listview.h"

#include <QCollator>
#include <QHash>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace listview {
namespace detail {

inline int CompareText(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive); }

// The rows (0..ranks.size()-1) in ascending or descending order of their ranks, rows of the
// same rank in their present order: a stable sort, made by counting as every rank is a number
// from 0 to the row count.
inline std::vector<int> OrderByRank(const std::vector<int>& ranks, int order) {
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
inline bool Matches(QStringView item, QStringView text, int match) {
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
inline void FollowRemoval(std::vector<int>* rows, const std::vector<int>& removed) {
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
inline int PlaceAfterMove(int row, int from, int to) {
    if (row == from) return to;
    if (from < to && row > from && row <= to) return row - 1;
    if (from > to && row >= to && row < from) return row + 1;
    return row;
}

}  // namespace detail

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

// The rows of a column by their texts. A row is known by its place in the model's store (its
// id, which it keeps for as long as it is in the list); the index keeps each id's row and its
// place in the list of its text, so that a row is added, dropped or given another text at a cost
// that does not depend on how many rows share its text.
struct ListModel::TextIndex {
    int column = -1;
    QHash<QString, std::vector<int>> idsByText;
    std::vector<int> rowOfId;   // id -> its row (-1: no row)
    std::vector<int> slotOfId;  // id -> its place in idsByText of its text
    // The rows from this one on may have moved since rowOfId was set for them.
    int movedFrom = std::numeric_limits<int>::max();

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
    void Reserve(int id) {
        if (static_cast<size_t>(id) < rowOfId.size()) return;
        rowOfId.resize(static_cast<size_t>(id) + 1, -1);
        slotOfId.resize(static_cast<size_t>(id) + 1, -1);
    }
};

}  // namespace listview

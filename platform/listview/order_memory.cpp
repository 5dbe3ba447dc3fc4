// The order the model's rows are known to keep (by which columns, and which rows may break it),
// followed through appends, insertions, removals and moves.

#include "platform/listview/listview_internal.h"

#include <algorithm>
#include <vector>

namespace listview {

using namespace detail;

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

}  // namespace listview

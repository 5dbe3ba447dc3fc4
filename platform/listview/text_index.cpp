// The list model's index of one column's texts (ListModel::RowsWithText).

#include "platform/listview/listview_internal.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace listview {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// The text index

QVector<int> ListModel::RowsWithText(int column, QStringView text) const {
    if (column < 0 || column >= columns_) return {};
    const int n = Count();
    if (!index_ || index_->column != column) {
        auto index = std::make_unique<TextIndex>();
        index->column = column;
        index->rowOfId.assign(store_.size(), -1);
        index->slotOfId.assign(store_.size(), -1);
        for (int r = 0; r < n; ++r) {
            const int id = Stored(r);
            index->rowOfId[static_cast<size_t>(id)] = r;
            index->Link(id, CellOf(store_[static_cast<size_t>(id)], column));
        }
        index_ = std::move(index);
    }
    const auto it = index_->idsByText.constFind(text.toString());
    if (it == index_->idsByText.constEnd()) return {};
    // The rows that moved since the last look get their places: one pass over the list's
    // order, which holds no texts.
    for (int r = std::max(index_->movedFrom, 0); r < n; ++r) index_->rowOfId[static_cast<size_t>(Stored(r))] = r;
    index_->movedFrom = std::numeric_limits<int>::max();
    QVector<int> rows;
    rows.reserve(static_cast<qsizetype>(it->size()));
    for (const int id : *it) rows.append(index_->rowOfId[static_cast<size_t>(id)]);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ListModel::IndexAdd(int row) {
    if (!index_) return;
    const int id = Stored(row);
    index_->Reserve(id);
    index_->rowOfId[static_cast<size_t>(id)] = row;
    index_->Link(id, CellOf(store_[static_cast<size_t>(id)], index_->column));
}

void ListModel::IndexDrop(int stored) {
    if (!index_ || static_cast<size_t>(stored) >= index_->rowOfId.size() || index_->rowOfId[static_cast<size_t>(stored)] < 0)
        return;
    index_->Unlink(stored, CellOf(store_[static_cast<size_t>(stored)], index_->column));
    index_->rowOfId[static_cast<size_t>(stored)] = -1;
}

void ListModel::IndexPlaces(int first, int last) {
    if (!index_) return;
    first = std::max(first, 0);
    // Rows moved up to the list's end (a removal or an insertion shifts every row behind it)
    // get their places when the index is next asked: many changes may come before that.
    if (last >= Count()) {
        index_->movedFrom = std::min(index_->movedFrom, first);
        return;
    }
    for (int row = first; row < last; ++row) index_->rowOfId[static_cast<size_t>(Stored(row))] = row;
}

// ---------------------------------------------------------------------------------------------
// The rows' store

int ListModel::Store(Row&& row) {
    if (!freeStored_.empty()) {
        const int at = freeStored_.back();
        freeStored_.pop_back();
        store_[static_cast<size_t>(at)] = std::move(row);
        return at;
    }
    store_.push_back(std::move(row));
    return static_cast<int>(store_.size()) - 1;
}

void ListModel::Unstore(int stored) {
    IndexDrop(stored);
    store_[static_cast<size_t>(stored)] = Row();
    freeStored_.push_back(stored);
}

}  // namespace listview

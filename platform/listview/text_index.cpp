// The list model's index of one column's texts (ListModel::RowsWithText).

#include "platform/listview/listview_internal.h"

#include <memory>
#include <vector>

namespace listview {

using namespace detail;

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

}  // namespace listview

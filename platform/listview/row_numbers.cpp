// Rows numbered by their places (a column whose text begins with the row's number): which
// places are known to hold their number, and which ones may not.

#include "platform/listview/listview_internal.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace listview {

using namespace detail;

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

}  // namespace listview

#include "platform/listview/listview.h"
#include "platform/listview/listview_internal.h"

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
#include <memory>
#include <optional>

namespace listview {

using namespace detail;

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
        // The rows the view would repaint as they leave the selection are being taken out: the
        // view repaints every row after the removal anyway, and looking each range up in its
        // rows costs a walk over them per range.
        const bool updates = updatesEnabled();
        setUpdatesEnabled(false);
        sel->clearSelection();
        setUpdatesEnabled(updates);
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
    out.reserve(model_->Columns());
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

}  // namespace listview

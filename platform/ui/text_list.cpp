/*
 * Backs the list box with one string list in a flat list model, so that a whole new list is one
 * model reset rather than a row per item. The box's row-based calls read and change that list
 * through the model. Its selection reaches outside only through itemSelectionChanged, which relays
 * the selection model's selectionChanged.
 */
#include "platform/ui/text_list.h"

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QSignalBlocker>

namespace ui {

// The texts of a list box as one list, handed over whole.
class TextListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A flat list: only the invisible root has rows, and any child index has none.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(items_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // A row past the end, or any role but display and edit, gives an empty variant.
        if (!index.isValid() || index.row() >= items_.size()) return QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole) return items_.at(index.row());
        return QVariant();
    }
    void Set(const QStringList& items) {
        beginResetModel();
        items_ = items;  // shared, not copied
        endResetModel();
    }
    // Announced as a one-row insertion rather than a reset, so the view adds the row and keeps the
    // current selection.
    void Append(const QString& text) {
        const int row = static_cast<int>(items_.size());
        beginInsertRows(QModelIndex(), row, row);
        items_.append(text);
        endInsertRows();
    }
    const QStringList& Items() const { return items_; }

private:
    QStringList items_;
};

TextListBox::TextListBox(QWidget* parent) : QListView(parent), model_(new TextListModel(this)) {
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Signal to signal: every selection change, from the user or from setCurrentRow, is sent on as
    // itemSelectionChanged.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TextListBox::itemSelectionChanged);
}

void TextListBox::SetItems(const QStringList& items) {
    // A reset drops the selection without a signal of the selection model; the view's own
    // signals stay quiet too, as filling the list is no choice of the user.
    const QSignalBlocker quiet(this);
    model_->Set(items);
}

void TextListBox::clear() { SetItems(QStringList()); }

void TextListBox::addItem(const QString& text) { model_->Append(text); }

int TextListBox::count() const { return static_cast<int>(model_->Items().size()); }

// value() gives "" for a row outside the list, so -1 or count() need no check.
QString TextListBox::text(int row) const { return model_->Items().value(row); }

const QStringList& TextListBox::Items() const { return model_->Items(); }

QList<int> TextListBox::findItems(const QString& text, Qt::MatchFlags flags) const {
    // Case is compared only with MatchCaseSensitive or a plain MatchExactly; MatchFixedString
    // alone ignores it, so "ABC" finds "abc". Every other match type is also treated as a
    // whole-text comparison.
    const Qt::CaseSensitivity cs = (flags & Qt::MatchCaseSensitive) || (flags & Qt::MatchTypeMask) == Qt::MatchExactly
                                       ? Qt::CaseSensitive
                                       : Qt::CaseInsensitive;
    QList<int> rows;
    const QStringList& items = model_->Items();
    for (int row = 0; row < items.size(); ++row)
        if (items.at(row).compare(text, cs) == 0) rows.append(row);
    return rows;
}

QRect TextListBox::visualItemRect(int row) const { return visualRect(model_->index(row)); }

void TextListBox::setCurrentRow(int row) {
    const QModelIndex index = model_->index(row);
    // A row outside the list, including -1, leaves nothing selected.
    if (!index.isValid()) {
        selectionModel()->clear();
        return;
    }
    // ClearAndSelect replaces any earlier selection, so at most this one row is selected.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

int TextListBox::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

QString TextListBox::SelectedText() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // The first selected index decides the text.
    return selected.isEmpty() ? QString() : text(selected.first().row());
}

}  // namespace ui

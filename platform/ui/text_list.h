#pragma once
// A list box of texts. The texts are held as one list and drawn only where they are seen, so
// that showing thousands of them costs no more than handing the list over (the search panel
// refills its result lists on every keystroke).

#include <QListView>
#include <QString>
#include <QStringList>

namespace ui {

class TextListModel;

class TextListBox : public QListView {
    Q_OBJECT
public:
    explicit TextListBox(QWidget* parent = nullptr);

    // Shows `items` in this order; the selection is dropped and no selection signal is sent.
    void SetItems(const QStringList& items);
    // Shows nothing; the selection is dropped and no selection signal is sent.
    void clear();
    // Appends one entry.
    void addItem(const QString& text);
    int count() const;
    QString text(int row) const;
    const QStringList& Items() const;
    // The rows whose text matches `text` (Qt::MatchExactly or Qt::MatchFixedString), first to last.
    QList<int> findItems(const QString& text, Qt::MatchFlags flags) const;
    QRect visualItemRect(int row) const;
    // Selects the row and makes it current (-1: no selection).
    void setCurrentRow(int row);
    int currentRow() const;
    // The selected entry's text ("" when none is selected).
    QString SelectedText() const;

signals:
    // The selected entry changed, by the user or by setCurrentRow.
    void itemSelectionChanged();

private:
    TextListModel* model_;
};

}  // namespace ui

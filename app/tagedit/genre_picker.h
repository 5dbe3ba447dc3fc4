#pragma once
// The genre picker `frmGenre`: a small modal window that hands a genre choice back through
// its `Tag`. It has no owner window and is only ever hidden by its buttons, so its list
// position, genre text and the text field's state stay as the user left them.

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmGenre : public QWidget {
    Q_OBJECT
public:
    frmGenre();

    QLabel* Label14 = nullptr;
    QComboBox* Tag2_Combo_Genre = nullptr;  // the 150 GenreNames, filled at start-up
    QLineEdit* Tag2_Text_Genre = nullptr;   // enabled only for "User Defined"
    QPushButton* Command1 = nullptr;        // OK
    QPushButton* Command2 = nullptr;        // Cancel

    // The choice: three digits (the list position) followed by the genre text, or "Cancel".
    QString Tag;

    // Shows the picker modally and returns when one of its buttons (or its frame) hid it.
    void ShowModal();

    void Command1_Click();
    void Command2_Click();
    void Tag2_Combo_Genre_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
};

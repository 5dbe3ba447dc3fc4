// The genre picker `frmGenre` of the tag selection.

#include "app/tagedit/genre_picker.h"

#include "app/tagedit/tagedit_internal.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

frmGenre::frmGenre() : QWidget(nullptr, Qt::Dialog) {
    setWindowTitle(QStringLiteral("Select Genre"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(300, 104);
    Label14 = new QLabel(QStringLiteral("Genre"), this);
    Label14->setTextFormat(Qt::PlainText);
    Label14->setGeometry(12, 16, 50, 20);
    Tag2_Combo_Genre = new QComboBox(this);
    Tag2_Combo_Genre->setGeometry(64, 14, 110, 24);
    Tag2_Text_Genre = new QLineEdit(this);
    Tag2_Text_Genre->setGeometry(180, 15, 108, 22);
    Tag2_Text_Genre->setEnabled(false);
    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command1->setGeometry(64, 62, 100, 28);
    Command2 = new QPushButton(QStringLiteral("Cancel"), this);
    Command2->setGeometry(188, 62, 100, 28);
    for (QPushButton* button : {Command1, Command2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Tag2_Combo_Genre, &QComboBox::activated, this, [this] { Tag2_Combo_Genre_Click(); });
    // Getting the focus selects the whole text; Enter moves on to the list.
    tagedit::InstallFieldKeys(Tag2_Text_Genre, [this] { return Tag2_Combo_Genre; });
}

void frmGenre::ShowModal() {
    Tag.clear();
    show();
    raise();
    activateWindow();
    // The buttons and the frame only hide the picker; the wait ends when it is hidden.
    tagedit::WaitUntilHidden(this);
    if (Tag.isEmpty()) Tag = QStringLiteral("Cancel");
}

void frmGenre::Command1_Click() {
    const int p = Tag2_Combo_Genre->currentIndex();
    // With no genre chosen there is no position to hand back: that counts as Cancel.
    Tag = p < 0 ? QStringLiteral("Cancel") : QString::number(p + 1000).right(3) + Tag2_Text_Genre->text();
    hide();
}

void frmGenre::Command2_Click() {
    Tag = QStringLiteral("Cancel");
    hide();
}

void frmGenre::Tag2_Combo_Genre_Click() { tagedit::ApplyGenreChoice(Tag2_Combo_Genre, Tag2_Text_Genre); }

void frmGenre::closeEvent(QCloseEvent* event) {
    // Closed by its frame: counts as Cancel; the picker is only hidden.
    Tag = QStringLiteral("Cancel");
    event->accept();
}

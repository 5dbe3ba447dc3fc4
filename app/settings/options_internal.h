#pragma once
// The options window's shared parts (not for use outside app/settings): the sizes that follow
// the screen's dpi, the makers of its controls, and the steps that show stored values in them.

#include "app/settings/options.h"
#include "app/settings/options_data.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QString>
#include <QtMath>

#include <array>
#include <cstddef>

namespace optionswindow {

// Sizes are given in pixels at 96 dpi (15 twips per pixel) and follow the screen's dpi.
inline double DpiScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}
inline int Px(int pixels) { return qRound(pixels * DpiScale()); }
inline int Tw(int twips) { return qRound(twips / 15.0 * DpiScale()); }

inline void Place(QWidget* w, int x, int y, int width, int height) { w->setGeometry(Px(x), Px(y), Px(width), Px(height)); }

inline QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int width, int height = 17) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    Place(label, x, y, width, height);
    return label;
}

// A read-only value label (texts come from files and settings: shown as plain text).
inline QLabel* ValueLabel(QWidget* parent, int x, int y, int width, int height = 21) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(3);
    Place(label, x, y, width, height);
    return label;
}

inline QPushButton* Button(QWidget* parent, const QString& text, int x, int y, int width, int height = 25) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    Place(button, x, y, width, height);
    return button;
}

inline QComboBox* DropDown(QWidget* parent, int x, int y, int width) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Place(combo, x, y, width, 22);
    return combo;
}

inline QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int width) {
    auto* box = new QCheckBox(text, parent);
    Place(box, x, y, width, 20);
    return box;
}

inline QRadioButton* Option(QWidget* parent, const QString& text, int x, int y, int width) {
    auto* option = new QRadioButton(text, parent);
    Place(option, x, y, width, 20);
    return option;
}

// VB-style Trim: blanks only.
inline QString TrimOptionSpaces(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}

inline void ShowCombo(QComboBox* combo, const OptionsCombo& value) {
    QStringList shown;
    shown.reserve(combo->count());
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    if (shown != value.items) {
        combo->clear();
        combo->addItems(value.items);
    }
    combo->setCurrentIndex(value.listIndex >= 0 && value.listIndex < value.items.size() ? value.listIndex : -1);
    combo->setEnabled(value.enabled);
}

inline void ShowText(QLineEdit* edit, const OptionsTextBox& value) {
    if (edit->text() != value.text) {
        edit->setText(value.text);
        edit->setCursorPosition(0);  // the start of a long folder path stays in view
    }
    edit->setEnabled(value.enabled);
}

// Option buttons of one group: the value's chosen button is set, every other one cleared
// (also when the value chooses none).
template <std::size_t N>
void ShowOptions(const std::array<QRadioButton*, N>& buttons, const std::array<bool, N>& values) {
    for (std::size_t i = 0; i < N; ++i) {
        if (buttons[i]->isChecked() == values[i]) continue;
        buttons[i]->setAutoExclusive(false);
        buttons[i]->setChecked(values[i]);
        buttons[i]->setAutoExclusive(true);
    }
}

// The chosen index of a list, or `stored` when the list has no chosen entry (an empty list
// must not overwrite a stored choice with "none").
inline qint16 IndexOr(const OptionsCombo& combo, qint16 stored) {
    return combo.listIndex >= 0 ? static_cast<qint16>(combo.listIndex) : stored;
}

}  // namespace optionswindow

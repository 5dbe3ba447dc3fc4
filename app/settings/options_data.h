#pragma once
// The values of the options dialog's controls, named after the controls.
//
// The options dialog is created once and afterwards only hidden; while hidden, other code
// reads its controls (the naming lists, the separator lists and the prefix box for the name
// builders; the rip page for the CD ripper). The settings procedures fill and read this
// object; the dialog window shows it and writes the user's edits back into it.

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>

// One item of a check-box list: its text (a field word) and its tick.
struct OptionsListItem {
    QString text;
    bool checked = false;
};

// A check-box list view; item positions are 0-based here (position 1 of the dialog is index 0).
struct OptionsCheckList {
    QVector<OptionsListItem> items;
    int selected = -1;  // the selected item's index, -1 for none
    void Clear() {
        items.clear();
        selected = -1;
    }
    void Add(const QString& text, bool checked) { items.append({text, checked}); }
};

// A drop-down list (choice only).
struct OptionsCombo {
    QStringList items;
    int listIndex = -1;  // the chosen entry, -1 for none
    bool enabled = true;
    QString Text() const { return listIndex >= 0 && listIndex < items.size() ? items.at(listIndex) : QString(); }
    // Chooses `index` when the list holds it; false (and nothing chosen) otherwise.
    bool Select(int index) {
        if (index < 0 || index >= items.size()) return false;
        listIndex = index;
        return true;
    }
};

struct OptionsCheckBox {
    bool checked = false;
    bool enabled = true;
};

struct OptionsLabel {
    QString caption;
    bool enabled = true;
};

struct OptionsTextBox {
    QString text;
    bool enabled = true;
};

struct OptionsData {
    OptionsData();  // the fixed list entries, initial texts and the standard tag boxes

    // "Main Info": LabMainFolder 0 library folder, 1 backup folder, 2 album-art folder, 3 library file.
    std::array<QString, 4> LabMainFolder;
    std::array<bool, 2> optMainImport{true, false};   // 0 "Copy to Library", 1 "Move to Library"
    std::array<bool, 3> optStartupLib{true, false, false};  // 0 nothing, 1 last used, 2 specific
    OptionsLabel Label5;   // the specific library's file name
    OptionsLabel Label6;   // "Specific library:"
    bool cmdBrowseStartupEnabled = true;

    // "Rename Options" (lists 0 and 1) and "Relocate Options" (lists 2 and 3).
    std::array<OptionsCheckList, 4> Details_List;
    std::array<OptionsCombo, 2> Combo_Separator;
    OptionsCheckBox CheckPrefix;

    // "Rip/Conversion Options".
    OptionsCombo cboConvertAs, cboBitrateMP3, cboVBRQualityMP3, cboMaxVBRBitrateMP3;
    OptionsCombo cboBitrateWAV, cboSamplesWAV, cboChannelsWAV, cboCodecsWMA, cboFormatWMA;
    OptionsCheckBox chkVBRMP3, chkDestLibrary;
    OptionsTextBox txtDestMP3, txtDestWAV, txtDestWMA;
    bool cmdBrowseMP3Enabled = true;

    // "ID3 Tag v2.3 Options": Check1(0..13).
    std::array<OptionsCheckBox, 14> Check1;

    // The dialog's public procedures that list the WMA codecs and formats through the ripping
    // control. Until the dialog provides them, the control counts as unavailable.
    std::function<bool()> GetWMACodecs;
    std::function<void()> GetWMAFormats;

    // Called after a settings procedure changed the values, so that a shown dialog follows.
    std::function<void()> Changed;
};

// The options dialog's values (created with the program; the dialog window shows them).
extern OptionsData OptionsValues;

// Empties both separator lists and adds the eight separator entries to each, in order, so
// that an entry's list index is its index in SeparatorNames. The chosen entries are kept.
void FillSeparatorLists();

// Tells a shown dialog that the values changed.
void OptionsValuesChanged();

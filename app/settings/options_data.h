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

    // "Rip/Conversion Options". RipAsWMAVisible is the WMA frame's visibility: start-up hides
    // the frame for the rest of the run when the WMA codecs could not be listed.
    bool RipAsWMAVisible = true;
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

// True while code refills the options dialog from the settings: the dialog's start-up option
// and separator handlers then do nothing.
extern bool OptionsFilling;

// The CD ripper window, as the options dialog sees it. The ripper window sets
// RipperWindowOpen from its load until its unload and provides the two setters; the dialog
// brings the ripper's rip button caption and first status-bar panel up to date through them
// only while RipperWindowOpen is True.
extern bool RipperWindowOpen;
extern std::function<void(const QString&)> SetRipperCommandRipCaption;  // the rip button's caption
extern std::function<void(const QString&)> SetRipperStatusText;         // the status bar's first panel

// The main window's UpdateMenus, run as soon as the options dialog has been left. Until the
// main window provides it, leaving the dialog asks the next main-timer tick for it instead.
extern std::function<void()> OptionsUpdateMenus;

// Empties both separator lists and adds the eight separator entries to each, in order, so
// that an entry's list index is its index in SeparatorNames. The chosen entries are kept.
void FillSeparatorLists();

// Tells a shown dialog that the values changed.
void OptionsValuesChanged();

// The menu-state rule for the rip-into-library box: enabled only while a library is open;
// with none open it is cleared and disabled, and the MP3 target folder controls are enabled
// again (as the box's own click rule says).
void SetRipToLibraryBox(bool libraryOpen);

// Start-up's WMA check for the dialog: when the WMA codecs could not be listed
// (WmaCodecsListed False), the WMA rip frame is hidden for the rest of the run.
void HideWmaRipFrameUnlessListed();

/*
 * Builds the program-wide OptionsData: the constructor fills the fixed drop-down entries, the rip
 * target texts and the standard tag boxes. The free procedures change OptionsValues and then call
 * OptionsValuesChanged, which runs the Changed callback only once a dialog has set one.
 */
#include "app/settings/options_data.h"

#include "app/settings/store.h"
#include "app/tags/tables.h"

OptionsData::OptionsData() {
    OptionsData& o = *this;
    // Both MP3 bitrate lists share these 14 entries, so an index means the same bitrate in either;
    // the fill code's fallback 8 chooses "128".
    const QStringList bitrates = {QStringLiteral("32"),  QStringLiteral("40"),  QStringLiteral("48"),
                                  QStringLiteral("56"),  QStringLiteral("64"),  QStringLiteral("80"),
                                  QStringLiteral("96"),  QStringLiteral("112"), QStringLiteral("128"),
                                  QStringLiteral("160"), QStringLiteral("192"), QStringLiteral("224"),
                                  QStringLiteral("256"), QStringLiteral("320")};
    o.cboConvertAs.items = {QStringLiteral("MP3"), QStringLiteral("WAV"), QStringLiteral("WMA")};
    o.cboBitrateMP3.items = bitrates;
    o.cboMaxVBRBitrateMP3.items = bitrates;
    o.cboVBRQualityMP3.items = {QStringLiteral("Very High"),   QStringLiteral("Pretty High"),
                                QStringLiteral("High"),        QStringLiteral("Almost High"),
                                QStringLiteral("Middle"),      QStringLiteral("Less then Middle"),
                                QStringLiteral("Almost Low"),  QStringLiteral("Pretty Low"),
                                QStringLiteral("Ground")};
    o.cboBitrateWAV.items = {QStringLiteral("44100"), QStringLiteral("22050"), QStringLiteral("11025"),
                             QStringLiteral("8000")};
    o.cboSamplesWAV.items = {QStringLiteral("8"), QStringLiteral("16")};
    o.cboChannelsWAV.items = {QStringLiteral("Mono"), QStringLiteral("Stereo")};
    o.txtDestMP3.text = o.txtDestWAV.text = o.txtDestWMA.text = QStringLiteral("/");
    // Boxes 0, 1, 2 and 5 are ticked and disabled for good; ShowTagSelection skips exactly these
    // four when it copies TagSelection.
    for (int i : {0, 1, 2, 5}) {
        o.Check1[i].checked = true;
        o.Check1[i].enabled = false;
    }
}

OptionsData OptionsValues;
bool OptionsFilling = false;
bool RipperWindowOpen = false;
std::function<void(const QString&)> SetRipperCommandRipCaption;
std::function<void(const QString&)> SetRipperStatusText;
std::function<void()> OptionsUpdateMenus;

void FillSeparatorLists() {
    for (OptionsCombo& c : OptionsValues.Combo_Separator) {
        // The old choice is chosen again after the refill; an index past the new list's end, like
        // a list that had none, leaves -1.
        const int chosen = c.listIndex;
        c.items = SeparatorNames;
        c.listIndex = -1;
        c.Select(chosen);
    }
}

void OptionsValuesChanged() {
    // An unset callback means no dialog listens yet; testing it avoids std::bad_function_call.
    if (OptionsValues.Changed) OptionsValues.Changed();
}

void SetRipToLibraryBox(bool libraryOpen) {
    OptionsData& o = OptionsValues;
    if (libraryOpen) {
        o.chkDestLibrary.enabled = true;
    } else {
        // With no library open the box is cleared, not just disabled, and the MP3 folder controls
        // are enabled, so the folder is never left locked.
        o.chkDestLibrary.checked = false;
        o.chkDestLibrary.enabled = false;
        o.txtDestMP3.enabled = true;
        o.cmdBrowseMP3Enabled = true;
    }
    OptionsValuesChanged();
}

void HideWmaRipFrameUnlessListed() {
    if (WmaCodecsListed) return;
    OptionsValues.RipAsWMAVisible = false;
    OptionsValuesChanged();
}

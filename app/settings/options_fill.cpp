/*
 * Copies each settings group from its globals into OptionsValues, and the folder group back into
 * the store. Each Show procedure ends with OptionsValuesChanged so that a shown dialog follows.
 * Drop-down choices go through SelectOr, so a stored index outside a list falls back to a fixed
 * entry. ShowRipSettings creates the dialog first when its WMA callbacks are missing.
 */
#include "app/settings/options_fill.h"

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "platform/ini/ini.h"

namespace {

const QString kFolders = QStringLiteral("Folders");
const QString kImport = QStringLiteral("Import");
const QString kStartup = QStringLiteral("Startup");
const QString kBakFolder = QStringLiteral("BAK_FOLDER");

QString Number(int value) { return QString::number(value); }

// Chooses `index` in the list; an index the list does not hold chooses `fallback` instead
// (or nothing when the list is empty), so that the selection stays valid.
void SelectOr(OptionsCombo& combo, int index, int fallback) {
    if (combo.Select(index)) return;
    if (combo.Select(fallback)) return;
    // Reached only when the fallback too is outside the list, e.g. fallback 1 on a one-entry list.
    combo.listIndex = combo.items.isEmpty() ? -1 : 0;
}

}  // namespace

void ShowFolderSettings() {
    OptionsData& o = OptionsValues;
    o.LabMainFolder[3] = LibraryFile;
    o.LabMainFolder[0] = LibraryFolder;
    o.LabMainFolder[1] = BackupFolder;
    o.LabMainFolder[2] = ArtFolder;
    o.optMainImport[1] = ImportMode != 0;
    o.optMainImport[0] = ImportMode == 0;
    OptionsValuesChanged();
}

void SaveFolderSettings() {
    const OptionsData& o = OptionsValues;
    // The backup folder is written into the library file, so only while one is named; art folder
    // and import mode go through WriteSetting.
    if (!LibraryFile.isEmpty()) ini::Write(LibraryFile, kLibrarySection, kBakFolder, o.LabMainFolder[1]);
    WriteSetting(kFolders, QStringLiteral("Art"), o.LabMainFolder[2]);
    WriteSetting(kImport, QStringLiteral("Mode"), Number(ImportMode));
}

void ShowStartupSettings() {
    OptionsData& o = OptionsValues;
    const int option = StartupOption >= 0 && StartupOption <= 2 ? StartupOption : 0;
    for (int i = 0; i < 3; ++i) o.optStartupLib[i] = i == option;
    if (option != 2) {
        o.Label5.enabled = o.Label6.enabled = o.cmdBrowseStartupEnabled = false;
        // With the specific option not chosen, an existing remembered library is shown greyed out;
        // a missing one is forgotten and the empty name stored.
        if (!SpecificLibrary.isEmpty() && FileExists(SpecificLibrary)) {
            o.Label5.caption = GetFileNamePart(SpecificLibrary);
        } else {
            o.Label5.caption.clear();
            SpecificLibrary.clear();
            WriteSetting(kStartup, QStringLiteral("Specific_Lib"), QString());
        }
    } else {
        o.Label5.enabled = o.Label6.enabled = o.cmdBrowseStartupEnabled = true;
        o.Label5.caption = GetFileNamePart(SpecificLibrary);
    }
    // SpecificLibraryChoice is the dialog's pending choice; starting it here means OK without
    // browsing keeps the current library.
    SpecificLibraryChoice = SpecificLibrary;
    OptionsValuesChanged();
}

void ShowRipSettings() {
    OptionsData& o = OptionsValues;
    // The WMA lists come through the ripping control on the options dialog.
    if (!o.GetWMACodecs) EnsureOptionsWindow();
    const RipSettingsType& r = RipSettings;
    SelectOr(o.cboConvertAs, r.Rip_As, 0);
    SelectOr(o.cboBitrateMP3, r.MP3_Bitrate, 8);

    o.chkVBRMP3.checked = r.MP3_VBR;
    o.cboVBRQualityMP3.enabled = r.MP3_VBR;
    o.cboMaxVBRBitrateMP3.enabled = r.MP3_VBR;
    SelectOr(o.cboVBRQualityMP3, r.MP3_VBR_Quality, 0);
    SelectOr(o.cboMaxVBRBitrateMP3, r.MP3_Max_VBR, 8);

    o.chkDestLibrary.checked = r.MP3_Rip_To;
    o.cmdBrowseMP3Enabled = !r.MP3_Rip_To;
    o.txtDestMP3.enabled = !r.MP3_Rip_To;
    o.txtDestMP3.text = r.MP3_Rip_To_Folder;

    SelectOr(o.cboBitrateWAV, r.WAV_Bitrate, 0);
    SelectOr(o.cboSamplesWAV, r.WAV_Samples, 1);
    SelectOr(o.cboChannelsWAV, r.WAV_Channels, 0);
    o.txtDestWAV.text = r.WAV_Rip_To_Folder;

    // Reset on every fill; it is set only with a CD drive and a successful codec listing,
    // otherwise the WMA lists keep their old contents.
    WmaCodecsListed = false;
    if (CdDriveFound && o.GetWMACodecs && o.GetWMACodecs()) {
        WmaCodecsListed = true;
        // The codec must be chosen before GetWMAFormats lists its formats; the stored format index
        // is applied only afterwards.
        SelectOr(o.cboCodecsWMA, r.WMA_Codecs, 0);
        if (o.GetWMAFormats) o.GetWMAFormats();
        SelectOr(o.cboFormatWMA, r.WMA_Format, 0);
        o.txtDestWMA.text = r.WMA_Rip_To_Folder;
    }
    OptionsValuesChanged();
}

void ShowTagSelection() {
    for (int i = 3; i <= 13; ++i) {
        if (i != 5) OptionsValues.Check1[i].checked = TagSelection[i];
    }
    OptionsValuesChanged();
}

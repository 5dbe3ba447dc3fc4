/*
 * Reads and writes the program's settings with settings::GetSetting and SaveSetting under one
 * application name, and keeps the loaded values in globals. SettingDefault gives each known key
 * its default, and ReadSetting passes that default with every read. FlagValue and IntegerValue
 * turn stored text into values and fall back to the given default on text they cannot read. The
 * Load functions fill the globals from the store, and the Save functions write them back through
 * WriteSetting, which clears leftover work files first and counts failed writes. The backup folder
 * alone is read from the library file instead.
 */
#include "app/settings/store.h"

#include "app/library/global.h"
#include "app/library/txn/leftovers.h"
#include "app/core/services.h"
#include "app/tags/id3.h"
#include "platform/ini/ini.h"
#include "platform/settings/settings.h"

#include <cmath>

const QString SettingsAppName = QStringLiteral("OrvoTunarium");

QString ArtFolder;
qint16 ImportMode = 0;
QString PlayListFolder;
qint16 StartupOption = 0;
QString LastUsedLibrary;
QString SpecificLibrary;
QString SpecificLibraryChoice;
RipSettingsType RipSettings;
bool WmaCodecsListed = false;
bool CdDriveFound = false;

namespace {

const QString kStoreFolders = QStringLiteral("Folders");
const QString kStoreImport = QStringLiteral("Import");
const QString kStoreStartup = QStringLiteral("Startup");
const QString kRipData = QStringLiteral("RipData");
const QString kTagData = QStringLiteral("TagData");
const QString kStoreBakFolder = QStringLiteral("BAK_FOLDER");

// Section and key names are compared without case, so "ripdata" matches "RipData".
bool Is(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The store key of tag-selection index i: "TAG_" and the last two digits of i + 100.
QString TagKey(int index) { return QStringLiteral("TAG_") + QString::number(index + 100).right(2); }

int failedSettingWrites = 0;

// Tag choices 11 and 12 default to off; all others default to on.
bool TagDefault(int index) { return !(index == 11 || index == 12); }

QString StoreNumber(int value) { return QString::number(value); }

}  // namespace

QString FlagText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Accepts "True" or "False" in any case after trimming, or else a number, where any non-zero value
// is true: "0" is false and "-1" is true. Any other text gives def.
bool FlagValue(const QString& text, bool def) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const double n = t.toDouble(&ok);
    if (ok) return n != 0;
    return def;
}

qint16 IntegerValue(const QString& text, qint16 def) {
    bool ok = false;
    const double n = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(n)) return def;
    const double r = std::nearbyint(n);
    if (r < -32768 || r > 32767) return def;
    return static_cast<qint16>(r);
}

// Unknown sections and keys give an empty string. Some defaults come from globals read at call
// time: LibraryFile, and DataFolder.
QString SettingDefault(const QString& section, const QString& key) {
    if (Is(section, "Folders")) {
        if (Is(key, "Album") || Is(key, "Playlists")) return GetSpecialFolder(13);
        if (Is(key, "Art")) return GetSpecialFolder(39);
    } else if (Is(section, "Import")) {
        if (Is(key, "Mode")) return QStringLiteral("0");
    } else if (Is(section, "Startup")) {
        if (Is(key, "Option")) return QStringLiteral("0");
        if (Is(key, "Last_Used_Lib")) return LibraryFile;
        if (Is(key, "Specific_Lib")) return QString();
    } else if (Is(section, "RipData")) {
        if (Is(key, "Rip_As") || Is(key, "MP3_VBR_Quality") || Is(key, "WAV_Bitrate") || Is(key, "WAV_Channels") ||
            Is(key, "WMA_Codecs") || Is(key, "WMA_Format")) {
            return QStringLiteral("0");
        }
        if (Is(key, "MP3_Bitrate") || Is(key, "MP3_Max_VBR")) return QStringLiteral("8");
        if (Is(key, "MP3_VBR") || Is(key, "MP3_Rip_To")) return QStringLiteral("True");
        if (Is(key, "WAV_Samples")) return QStringLiteral("1");
        if (Is(key, "MP3_Rip_To_Folder") || Is(key, "WAV_Rip_To_Folder") || Is(key, "WMA_Rip_To_Folder")) {
            return DataFolder;
        }
    } else if (Is(section, "TagData")) {
        // Covers keys TAG_03 to TAG_13 except TAG_05. For example, index 11 gives "TAG_11" and the
        // default "False".
        for (int i = 3; i <= 13; ++i) {
            if (i != 5 && key.compare(TagKey(i), Qt::CaseInsensitive) == 0) return FlagText(TagDefault(i));
        }
    } else if (Is(section, "Convert")) {
        if (Is(key, "SourceFolder") || Is(key, "TargetFolder")) return GetSpecialFolder(13);
    }
    return QString();
}

QString ReadSetting(const QString& section, const QString& key) {
    return settings::GetSetting(SettingsAppName, section, key, SettingDefault(section, key));
}

bool WriteSetting(const QString& section, const QString& key, const QString& value) {
    // A write of the settings file that was ended on the way left its new file beside it.
    RemoveWorkFilesBeside({settings::StoreFile(SettingsAppName)});
    if (settings::SaveSetting(SettingsAppName, section, key, value)) return true;
    ++failedSettingWrites;
    return false;
}

int FailedSettingWrites() { return failedSettingWrites; }

// ---------------------------------------------------------------------------------------------
// Folder and import group

void LoadFolderSettings() {
    // With no library open, BackupFolder is left as it is. A non-empty folder gets a trailing
    // backslash, and that form is written back to the library file.
    if (!LibraryFile.isEmpty()) {
        BackupFolder = ini::Read(LibraryFile, kLibrarySection, kStoreBakFolder, QString(), kLibraryValueBuffer);
        if (!BackupFolder.isEmpty()) {
            BackupFolder = AddTrailingBackslash(BackupFolder);
            ini::Write(LibraryFile, kLibrarySection, kStoreBakFolder, BackupFolder);
        }
    }
    ArtFolder = ReadSetting(kStoreFolders, QStringLiteral("Art"));
    ImportMode = IntegerValue(ReadSetting(kStoreImport, QStringLiteral("Mode")), 0);
}

// ---------------------------------------------------------------------------------------------
// Start-up group

void LoadStartupSettings() {
    StartupOption = IntegerValue(ReadSetting(kStoreStartup, QStringLiteral("Option")), 0);
    // Only this program writes the option; anything outside its three choices means "do nothing".
    if (StartupOption < 0 || StartupOption > 2) StartupOption = 0;
    LastUsedLibrary = ReadSetting(kStoreStartup, QStringLiteral("Last_Used_Lib"));
    SpecificLibrary = ReadSetting(kStoreStartup, QStringLiteral("Specific_Lib"));
    SpecificLibraryChoice = SpecificLibrary;
}

void SaveStartupSettings() {
    WriteSetting(kStoreStartup, QStringLiteral("Option"), StoreNumber(StartupOption));
    WriteSetting(kStoreStartup, QStringLiteral("Last_Used_Lib"), LastUsedLibrary);
    WriteSetting(kStoreStartup, QStringLiteral("Specific_Lib"), SpecificLibrary);
}

// ---------------------------------------------------------------------------------------------
// Rip group

void LoadRipSettings() {
    RipSettingsType& r = RipSettings;
    auto integer = [](const char* key) {
        const QString k = QLatin1String(key);
        // The fallback is the key's own default, parsed, so unreadable stored text still gives
        // that default. For example, "MP3_Bitrate" falls back to 8.
        return IntegerValue(ReadSetting(kRipData, k), IntegerValue(SettingDefault(kRipData, k), 0));
    };
    auto text = [](const char* key) { return ReadSetting(kRipData, QLatin1String(key)); };
    r.Rip_As = integer("Rip_As");
    r.MP3_Bitrate = integer("MP3_Bitrate");
    r.MP3_VBR = FlagValue(text("MP3_VBR"), true);
    r.MP3_VBR_Quality = integer("MP3_VBR_Quality");
    r.MP3_Max_VBR = integer("MP3_Max_VBR");
    // Ripping into the library needs an open library.
    r.MP3_Rip_To = LibraryFile.isEmpty() ? false : FlagValue(text("MP3_Rip_To"), true);
    r.MP3_Rip_To_Folder = text("MP3_Rip_To_Folder");
    r.WAV_Bitrate = integer("WAV_Bitrate");
    r.WAV_Samples = integer("WAV_Samples");
    r.WAV_Channels = integer("WAV_Channels");
    r.WAV_Rip_To_Folder = text("WAV_Rip_To_Folder");
    r.WMA_Codecs = integer("WMA_Codecs");
    r.WMA_Format = integer("WMA_Format");
    r.WMA_Rip_To_Folder = text("WMA_Rip_To_Folder");
}

void SaveRipSettings() {
    const RipSettingsType& r = RipSettings;
    auto put = [](const char* key, const QString& value) { WriteSetting(kRipData, QLatin1String(key), value); };
    put("Rip_As", StoreNumber(r.Rip_As));
    put("MP3_Bitrate", StoreNumber(r.MP3_Bitrate));
    put("MP3_VBR", FlagText(r.MP3_VBR));
    put("MP3_VBR_Quality", StoreNumber(r.MP3_VBR_Quality));
    put("MP3_Max_VBR", StoreNumber(r.MP3_Max_VBR));
    put("MP3_Rip_To", FlagText(r.MP3_Rip_To));
    put("MP3_Rip_To_Folder", r.MP3_Rip_To_Folder);
    put("WAV_Bitrate", StoreNumber(r.WAV_Bitrate));
    put("WAV_Samples", StoreNumber(r.WAV_Samples));
    put("WAV_Channels", StoreNumber(r.WAV_Channels));
    put("WAV_Rip_To_Folder", r.WAV_Rip_To_Folder);
    put("WMA_Codecs", StoreNumber(r.WMA_Codecs));
    put("WMA_Format", StoreNumber(r.WMA_Format));
    put("WMA_Rip_To_Folder", r.WMA_Rip_To_Folder);
}

// ---------------------------------------------------------------------------------------------
// Tag-selection group

void LoadTagSelection() {
    // Choices 0 to 2 are always on and are never read from the store.
    TagSelection[0] = TagSelection[1] = TagSelection[2] = true;
    for (int i = 3; i <= 13; ++i) {
        if (i == 5) continue;
        TagSelection[i] = FlagValue(ReadSetting(kTagData, TagKey(i)), TagDefault(i));
    }
    // Genre is always written, whatever its key may hold.
    TagSelection[5] = true;
}

void SaveTagSelection() {
    // Only choices 3 to 13, except 5, are written. Choices 0 to 2 and 5 have no stored key.
    for (int i = 3; i <= 13; ++i) {
        if (i != 5) WriteSetting(kTagData, TagKey(i), FlagText(TagSelection[i]));
    }
}


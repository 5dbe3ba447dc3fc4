#pragma once
// The per-user settings of the program (sections Folders, Import, Startup, RipData, TagData,
// Convert under the application name OrvoTunarium) with their globals, and the procedures
// that move each group between the store and the globals (options_fill.h moves them on to
// the options dialog's values).

#include <QString>

// The application name the settings are kept under.
extern const QString SettingsAppName;  // "OrvoTunarium"

// Folder and import group (BackupFolder and LibraryDataFolder are library globals).
extern QString ArtFolder;        // album-art folder (the default has no trailing "/")
extern qint16 ImportMode;        // 0 copy imported tracks into the library, 1 move them
extern QString PlayListFolder;   // Folders/Playlists

// Start-up group.
extern qint16 StartupOption;     // 0 do nothing, 1 open the last used library, 2 the specific one
extern QString LastUsedLibrary;
extern QString SpecificLibrary;
extern QString SpecificLibraryChoice;  // the dialog's working copy of SpecificLibrary

// Rip group: one field per key of section RipData (list indexes refer to the rip page's lists).
struct RipSettingsType {
    qint16 Rip_As = 0;           // 0 MP3, 1 WAV, 2 WMA
    qint16 MP3_Bitrate = 0;
    bool MP3_VBR = false;
    qint16 MP3_VBR_Quality = 0;
    qint16 MP3_Max_VBR = 0;
    bool MP3_Rip_To = false;     // True: MP3 rips go into the open library
    QString MP3_Rip_To_Folder;
    qint16 WAV_Bitrate = 0;
    qint16 WAV_Samples = 0;
    qint16 WAV_Channels = 0;
    QString WAV_Rip_To_Folder;
    qint16 WMA_Codecs = 0;
    qint16 WMA_Format = 0;
    QString WMA_Rip_To_Folder;
};
extern RipSettingsType RipSettings;

extern bool WmaCodecsListed;  // the options dialog could list the WMA codecs
extern bool CdDriveFound;     // start-up found at least one CD-ROM drive

// A setting of the store, with the default its key has when it is missing (every section and
// key of the program has one; "" for a key that is not known).
QString SettingDefault(const QString& section, const QString& key);
QString ReadSetting(const QString& section, const QString& key);
// False when the settings file could not be written (it keeps its old content).
bool WriteSetting(const QString& section, const QString& key, const QString& value);
// How many writes of WriteSetting have failed since the program started (a command that saves
// many keys compares it before and after, and says a failure once).
int FailedSettingWrites();

// Store texts of numbers and flags: flags are written "True"/"False"; on reading a flag
// accepts "True"/"False" or a number (non-zero is true). A text that is neither gives `def`.
QString FlagText(bool value);
bool FlagValue(const QString& text, bool def);
qint16 IntegerValue(const QString& text, qint16 def);

// Folder and import group, and the library's backup folder (GENERAL/BAK_FOLDER).
void LoadFolderSettings();
// Start-up group.
void LoadStartupSettings();
void SaveStartupSettings();
// Rip group.
void LoadRipSettings();
void SaveRipSettings();
// Tag-selection group (TagSelection of the tag engine).
void LoadTagSelection();
void SaveTagSelection();

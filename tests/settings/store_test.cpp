/*
 * Runs the four settings groups through load, show and save against the fixture's fresh store. The
 * tests check the defaults a first start writes, the values that survive a restart (simulated by
 * ForgetGlobals followed by StartUp), the repairs applied to odd stored values, and the WMA lists.
 * The WMA lists are filled through swappable callbacks and depend on CdDriveFound and on the codec
 * callback's result. Stored values are read back through settings::GetSetting and the ini helpers
 * rather than through the code under test.
 */
#include "app/core/services.h"
#include "app/tags/id3.h"
#include "platform/ini/ini.h"
#include "platform/settings/settings.h"
#include "tests/settings/settings_fixture.h"

#include <QFile>

using testsupport::NewScratchFolder;
using testsupport::WriteAll;

namespace {

// The four groups as start-up runs them.
void StartUp() {
    // Each group is loaded, shown in the dialog data and saved back, so a first start writes every
    // default into the store.
    LoadStartupSettings();
    ShowStartupSettings();
    SaveStartupSettings();
    LoadRipSettings();
    ShowRipSettings();
    SaveRipSettings();
    LoadFolderSettings();
    ShowFolderSettings();
    SaveFolderSettings();
    LoadTagSelection();
    ShowTagSelection();
    SaveTagSelection();
}

// Forgets every global, as a new run of the program starts.
void ForgetGlobals() {
    // These are plain empty or zero values, so anything seen after StartUp must come from the
    // store or the library file.
    ArtFolder.clear();
    ImportMode = 0;
    StartupOption = 0;
    LastUsedLibrary.clear();
    SpecificLibrary.clear();
    SpecificLibraryChoice.clear();
    RipSettings = RipSettingsType();
    TagSelection.fill(false);
    BackupFolder.clear();
}

QString Stored(const QString& section, const QString& key) {
    // The "<missing>" fallback tells an absent key apart from one stored as an empty string.
    return settings::GetSetting("OrvoTunarium", section, key, "<missing>");
}

}  // namespace

TEST_F(SettingsTest, FirstStartWritesEveryDefault) {
    // With no store file yet, every value comes from the defaults.
    ASSERT_FALSE(QFile::exists(StoreFile()));
    StartUp();

    const QString pictures = qEnvironmentVariable("HOME") + "/Pictures";
    struct Expected {
        const char* section;
        const char* key;
        QString value;
    };
    const Expected expected[] = {
        {"Folders", "Art", pictures},
        {"Import", "Mode", "0"},
        {"Startup", "Option", "0"},
        {"Startup", "Last_Used_Lib", ""},
        {"Startup", "Specific_Lib", ""},
        {"RipData", "Rip_As", "0"},
        {"RipData", "MP3_Bitrate", "8"},
        {"RipData", "MP3_VBR", "True"},
        {"RipData", "MP3_VBR_Quality", "0"},
        {"RipData", "MP3_Max_VBR", "8"},
        {"RipData", "MP3_Rip_To", "False"},
        {"RipData", "MP3_Rip_To_Folder", DataFolder},
        {"RipData", "WAV_Bitrate", "0"},
        {"RipData", "WAV_Samples", "1"},
        {"RipData", "WAV_Channels", "0"},
        {"RipData", "WAV_Rip_To_Folder", DataFolder},
        {"RipData", "WMA_Codecs", "0"},
        {"RipData", "WMA_Format", "0"},
        {"RipData", "WMA_Rip_To_Folder", DataFolder},
        {"TagData", "TAG_03", "True"},
        {"TagData", "TAG_04", "True"},
        {"TagData", "TAG_06", "True"},
        {"TagData", "TAG_07", "True"},
        {"TagData", "TAG_08", "True"},
        {"TagData", "TAG_09", "True"},
        {"TagData", "TAG_10", "True"},
        {"TagData", "TAG_11", "False"},
        {"TagData", "TAG_12", "False"},
        {"TagData", "TAG_13", "True"},
    };
    for (const Expected& e : expected) EXPECT_EQ(Stored(e.section, e.key), e.value) << e.section << "/" << e.key;
    // Tag index 5 is never written.
    EXPECT_EQ(Stored("TagData", "TAG_05"), "<missing>");
    // ini::Keys lists the keys in file order, so this also checks the order in which the rip group
    // is saved.
    EXPECT_EQ(ini::Keys(StoreFile(), "RipData"),
              QStringList({"Rip_As", "MP3_Bitrate", "MP3_VBR", "MP3_VBR_Quality", "MP3_Max_VBR", "MP3_Rip_To",
                           "MP3_Rip_To_Folder", "WAV_Bitrate", "WAV_Samples", "WAV_Channels", "WAV_Rip_To_Folder",
                           "WMA_Codecs", "WMA_Format", "WMA_Rip_To_Folder"}));

    // The keys that other commands write read their defaults until then.
    const QString music = qEnvironmentVariable("HOME") + "/Music";
    // Start-up does not write these keys, so reading them falls back to the user's Music folder.
    EXPECT_EQ(ReadSetting("Folders", "Album"), music);
    EXPECT_EQ(ReadSetting("Folders", "Playlists"), music);
    EXPECT_EQ(ReadSetting("Convert", "SourceFolder"), music);
    EXPECT_EQ(ReadSetting("Convert", "TargetFolder"), music);

    // The dialog shows the defaults.
    const OptionsData& o = OptionsValues;
    // Startup option 0 selects the first option button and leaves the browse button disabled.
    EXPECT_TRUE(o.optStartupLib[0]);
    EXPECT_FALSE(o.cmdBrowseStartupEnabled);
    // The stored bitrate index 8 is expected to show as "128".
    EXPECT_EQ(o.cboBitrateMP3.Text(), "128");
    EXPECT_TRUE(o.chkVBRMP3.checked);
    EXPECT_TRUE(o.cboVBRQualityMP3.enabled);
    EXPECT_FALSE(o.chkDestLibrary.checked);
    EXPECT_TRUE(o.txtDestMP3.enabled);
    EXPECT_EQ(o.cboSamplesWAV.Text(), "16");
    EXPECT_EQ(o.LabMainFolder[2], pictures);
    EXPECT_TRUE(o.optMainImport[0]);
    EXPECT_FALSE(o.Check1[11].checked);
    EXPECT_TRUE(o.Check1[13].checked);
    EXPECT_FALSE(WmaCodecsListed);
    // The selection matches the stored TAG values: every index except 11 and 12 is on.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(TagSelection[i], i != 11 && i != 12) << i;
}

TEST_F(SettingsTest, ChangedSettingsSurviveARestart) {
    StartUp();
    const QString lib = NewScratchFolder("libs") + "/Mine.otl";
    // The library file gives the folder settings a backup folder to read.
    ASSERT_TRUE(WriteAll(lib, "[GENERAL]\r\nBAK_FOLDER=/backup/here\r\n"));
    // An open library is needed for MP3_Rip_To to survive the reload.
    LibraryFile = lib;

    // Edits as the dialog's OK takes them.
    StartupOption = 2;
    SpecificLibrary = lib;
    LastUsedLibrary = lib;
    SaveStartupSettings();
    ImportMode = 1;
    // Dialog label 1 holds the backup folder and label 2 the art folder, as the expectations after
    // the restart show.
    OptionsValues.LabMainFolder[1] = "/backup/other/";
    OptionsValues.LabMainFolder[2] = "/art work/";
    SaveFolderSettings();
    RipSettings.Rip_As = 1;
    RipSettings.MP3_Rip_To = true;
    RipSettings.MP3_Rip_To_Folder = "/rips/mp3";
    RipSettings.MP3_VBR = false;
    SaveRipSettings();
    TagSelection[11] = true;
    TagSelection[7] = false;
    SaveTagSelection();

    // Wipes the globals so the restart has to read everything back from the store and the library
    // file.
    ForgetGlobals();
    StartUp();
    EXPECT_EQ(StartupOption, 2);
    EXPECT_TRUE(OptionsValues.optStartupLib[2]);
    // Option 2 enables the browse button, and Label5 shows only the file name of the specific
    // library.
    EXPECT_TRUE(OptionsValues.cmdBrowseStartupEnabled);
    EXPECT_EQ(OptionsValues.Label5.caption, "Mine.otl");
    EXPECT_EQ(SpecificLibrary, lib);
    EXPECT_EQ(LastUsedLibrary, lib);
    EXPECT_EQ(ImportMode, 1);
    EXPECT_EQ(ArtFolder, "/art work/");
    EXPECT_EQ(BackupFolder, "/backup/other/");
    EXPECT_EQ(RipSettings.Rip_As, 1);
    EXPECT_TRUE(RipSettings.MP3_Rip_To);
    EXPECT_EQ(RipSettings.MP3_Rip_To_Folder, "/rips/mp3");
    EXPECT_FALSE(RipSettings.MP3_VBR);
    // With VBR off the quality combo is disabled, and with rip-to-library on the destination text
    // is disabled.
    EXPECT_FALSE(OptionsValues.cboVBRQualityMP3.enabled);
    EXPECT_FALSE(OptionsValues.txtDestMP3.enabled);
    EXPECT_TRUE(TagSelection[11]);
    EXPECT_FALSE(TagSelection[7]);

    // Without an open library the rip target is never the library.
    LibraryFile.clear();
    LoadRipSettings();
    EXPECT_FALSE(RipSettings.MP3_Rip_To);
}

TEST_F(SettingsTest, StoredValuesAreRepairedAsTheProgramExpects) {
    // Genre (index 5) is always on and never stored.
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_05", "False");
    // A stored "0" reads as false and "-1" as true.
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_03", "0");
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_11", "-1");
    LoadTagSelection();
    EXPECT_TRUE(TagSelection[5]);
    EXPECT_FALSE(TagSelection[3]);
    EXPECT_TRUE(TagSelection[11]);
    TagSelection[5] = false;
    SaveTagSelection();
    // Saving leaves TAG_05 as it was stored, even though the selection now has index 5 off.
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "TagData", "TAG_05"), "False");

    // A specific library that was deleted, with option 1: cleared in memory and in the store.
    const QString gone = NewScratchFolder("libs") + "/Gone.otl";
    settings::SaveSetting("OrvoTunarium", "Startup", "Option", "1");
    settings::SaveSetting("OrvoTunarium", "Startup", "Specific_Lib", gone);
    // The file at this path was never created, so the library counts as deleted.
    LoadStartupSettings();
    ShowStartupSettings();
    EXPECT_EQ(OptionsValues.Label5.caption, "");
    EXPECT_EQ(SpecificLibrary, "");
    // The "x" fallback shows the key is still present, holding an empty value.
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "Startup", "Specific_Lib", "x"), "");
    // With option 2 the name is shown as it is.
    settings::SaveSetting("OrvoTunarium", "Startup", "Option", "2");
    settings::SaveSetting("OrvoTunarium", "Startup", "Specific_Lib", gone);
    LoadStartupSettings();
    ShowStartupSettings();
    EXPECT_EQ(OptionsValues.Label5.caption, "Gone.otl");
    EXPECT_EQ(SpecificLibrary, gone);
    // An option outside the three choices means "do nothing".
    settings::SaveSetting("OrvoTunarium", "Startup", "Option", "7");
    LoadStartupSettings();
    // An out-of-range option is read as 0.
    EXPECT_EQ(StartupOption, 0);

    // MP3_Rip_To "True" with no library open is False.
    settings::SaveSetting("OrvoTunarium", "RipData", "MP3_Rip_To", "True");
    LoadRipSettings();
    EXPECT_FALSE(RipSettings.MP3_Rip_To);
    // An index the list does not hold keeps the selection valid.
    settings::SaveSetting("OrvoTunarium", "RipData", "MP3_Bitrate", "99");
    LoadRipSettings();
    ShowRipSettings();
    // The unknown index falls back to the default "128".
    EXPECT_EQ(OptionsValues.cboBitrateMP3.Text(), "128");

    // A backup folder stored without a trailing "/" is read and written back with one.
    const QString lib = NewScratchFolder("libs") + "/Lib.otl";
    // LIB_FOLDER is here to check that the backup repair leaves the library file's other keys
    // alone.
    ASSERT_TRUE(WriteAll(lib, "[GENERAL]\nLIB_FOLDER=/music/\nBAK_FOLDER=/backups\n"));
    LibraryFile = lib;
    LoadFolderSettings();
    EXPECT_EQ(BackupFolder, "/backups/");
    // Read straight from the file to prove the repaired value was written back.
    EXPECT_EQ(ini::Read(lib, "GENERAL", "BAK_FOLDER"), "/backups/");
    EXPECT_EQ(ini::Read(lib, "GENERAL", "LIB_FOLDER"), "/music/");
}

TEST_F(SettingsTest, WmaListsAreShownOnlyWhenTheControlListsCodecs) {
    settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Codecs", "1");
    settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Format", "2");
    settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Rip_To_Folder", "/rips/wma");
    LoadRipSettings();
    int formatsListed = 0;
    // Stands in for the codec listing: it fills two codecs, sets index 0, and returns true to
    // report success.
    OptionsValues.GetWMACodecs = [] {
        OptionsValues.cboCodecsWMA.items = {"Codec A", "Codec B"};
        OptionsValues.cboCodecsWMA.listIndex = 0;
        return true;
    };
    // Counts calls so the test can show that formats are listed only after codecs are.
    OptionsValues.GetWMAFormats = [&formatsListed] {
        ++formatsListed;
        OptionsValues.cboFormatWMA.items = {"f0", "f1", "f2"};
        OptionsValues.cboFormatWMA.listIndex = 0;
    };

    // Without a CD drive neither list is filled.
    CdDriveFound = false;
    ShowRipSettings();
    EXPECT_FALSE(WmaCodecsListed);
    EXPECT_EQ(formatsListed, 0);

    CdDriveFound = true;
    ShowRipSettings();
    EXPECT_TRUE(WmaCodecsListed);
    // The stored indexes 1 and 2 override the index 0 each callback set, selecting "Codec B" and
    // "f2".
    EXPECT_EQ(OptionsValues.cboCodecsWMA.Text(), "Codec B");
    EXPECT_EQ(OptionsValues.cboFormatWMA.Text(), "f2");
    EXPECT_EQ(OptionsValues.txtDestWMA.text, "/rips/wma");

    // A codec listing that reports failure clears WmaCodecsListed.
    OptionsValues.GetWMACodecs = [] { return false; };
    ShowRipSettings();
    EXPECT_FALSE(WmaCodecsListed);
    // The fixture does not reset CdDriveFound, so it is put back to false here.
    CdDriveFound = false;
}

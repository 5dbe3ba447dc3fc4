/*
 * Checks the settings store: it lives at settings.ini under XDG_CONFIG_HOME, a missing store
 * yields the caller's default, and values come back exactly as saved even when section and key are
 * read in another case. It also checks that the store's folder is closed to group and others, and
 * that a saved value cannot add a line of its own to the file.
 */
#include "platform/settings/settings.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::ReadAll;

TEST(SettingsStore, LivesUnderTheConfigHomeAndKeepsValuesExactly) {
    const testsupport::FreshHome home;  // a first start: no store yet
    const QString file = settings::StoreFile("OrvoTunarium");
    EXPECT_EQ(file, qEnvironmentVariable("XDG_CONFIG_HOME") + "/OrvoTunarium/settings.ini");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "Folders", "Art", "/pictures"), "/pictures");

    const QStringList values = {"  leading and trailing  ", "\"quoted\"", "a=b;c", "Ünïcödé/Ordner", ""};
    for (int i = 0; i < values.size(); ++i) {
        settings::SaveSetting("OrvoTunarium", "Folders", QStringLiteral("K%1").arg(i), values.at(i));
    }
    for (int i = 0; i < values.size(); ++i) {
        // The values were saved under "Folders" and "K0".."K4" and are read under "folders" and
        // "k0".."k4", so the lookup must ignore case. The empty value at index 4 must come back as
        // "", not as "default".
        EXPECT_EQ(settings::GetSetting("OrvoTunarium", "folders", QStringLiteral("k%1").arg(i), "default"), values.at(i));
    }
    EXPECT_TRUE(QFileInfo::exists(file));
    // The folder is the user's own.
    EXPECT_EQ(QFileInfo(QFileInfo(file).absolutePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    settings::SaveSetting("OrvoTunarium", "Import", "Mode", "1\r\nInjected=1");
    // Both the CR and the LF come back as spaces, so "1\r\nInjected=1" stays one value. It does
    // not start a new key line.
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "Import", "Mode"), "1  Injected=1");
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "Import", "Injected", "none"), "none");
    EXPECT_FALSE(ReadAll(file).contains("\nInjected"));
}

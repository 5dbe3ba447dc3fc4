/*
 * Redirects XDG_CONFIG_HOME to a new scratch folder in SetUp, so every test writes to a settings
 * file that does not exist yet. SetUp also clears the library globals, resets the option values
 * and refills the separator lists. TearDown puts the caller's config folder back and clears the
 * library globals again.
 */
#pragma once
// A fresh settings store, no open library and default globals for every test.

#include "app/library/global.h"
#include "app/settings/options_data.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so TearDown can restore the environment the tests started with.
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", testsupport::NewScratchFolder("config").toUtf8());
        // The store tests expect this folder as the default rip destination.
        DataFolder = qEnvironmentVariable("XDG_DATA_HOME") + "/OrvoTunarium/";
        LibraryFile.clear();
        LibraryFolder.clear();
        BackupFolder.clear();
        OptionsValues = OptionsData();
        FillSeparatorLists();
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", savedConfig_);
        LibraryFile.clear();
        LibraryFolder.clear();
    }
    // Only valid after SetUp, because it follows the redirected config folder.
    QString StoreFile() const { return qEnvironmentVariable("XDG_CONFIG_HOME") + "/OrvoTunarium/settings.ini"; }

private:
    QByteArray savedConfig_;
};

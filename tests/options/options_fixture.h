#pragma once
// A fresh settings store, a fresh options dialog over a main-window stand-in, the scripted
// ripping control, and the settings start-up as the main window runs it.

#include "app/library/global.h"
#include "app/settings/naming.h"
#include "app/settings/options.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "platform/ini/ini.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"
#include "tests/doubles/ripper_doubles.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", testsupport::NewScratchFolder("config").toUtf8());
        root_ = testsupport::NewScratchFolder("options");
        DataFolder = root_ + "/data/";
        AppFolder = root_ + "/app/";
        QDir().mkpath(DataFolder);
        QDir().mkpath(AppFolder);
        LibraryFile.clear();
        LibraryFolder.clear();
        LibraryDataFolder.clear();
        BackupFolder.clear();
        ArtFolder.clear();
        ImportMode = 0;
        StartupOption = 0;
        LastUsedLibrary.clear();
        SpecificLibrary.clear();
        SpecificLibraryChoice.clear();
        RipSettings = RipSettingsType();
        TagSelection.fill(false);
        OptionsFilling = false;
        RipperWindowOpen = false;
        SetRipperCommandRipCaption = nullptr;
        SetRipperStatusText = nullptr;
        OptionsUpdateMenus = nullptr;
        MenuRefreshPending = false;
        CdDriveFound = true;
        WmaCodecsListed = false;

        testdoubles::UseScriptedTrackmill();
        testdoubles::Ripper().SetTwoCodecs();

        // Every test gets a window of its own, made as the program makes it.
        delete OptionsWindow();
        OptionsValues = OptionsData();
        FillSeparatorLists();
        OptionsWindow();

        owner_ = std::make_unique<QMainWindow>();
        owner_->setGeometry(100, 80, 900, 700);
        owner_->show();
    }

    void TearDown() override {
        owner_.reset();
        delete OptionsWindow();
        qputenv("XDG_CONFIG_HOME", savedConfig_);
        LibraryFile.clear();
        LibraryFolder.clear();
        RipperWindowOpen = false;
    }

    // A library file with its folder, opened as the library code opens one.
    void OpenLibrary(const QByteArray& extra = {}) {
        LibraryFolder = root_ + "/Music/";
        QDir().mkpath(LibraryFolder);
        LibraryFile = root_ + "/Lib/My Tunes.otl";
        LibraryDataFolder = root_ + "/Lib";
        QDir().mkpath(LibraryDataFolder);
        ASSERT_TRUE(testsupport::WriteAll(LibraryFile, "[GENERAL]\r\nLIB_FOLDER=" + LibraryFolder.toUtf8() +
                                                           "\r\nBAK_FOLDER=" + root_.toUtf8() + "/Backup\r\n" + extra));
    }

    // The settings part of the main window's start-up (naming schemes, start-up, rip, WMA
    // check, folder and tag groups), then the open library's schemes.
    void StartUp() {
        OptionsFilling = true;
        ResetFileNameScheme();
        ResetFolderScheme();
        LoadStartupSettings();
        ShowStartupSettings();
        SaveStartupSettings();
        LoadRipSettings();
        ShowRipSettings();
        SaveRipSettings();
        OptionsFilling = false;
        HideWmaRipFrameUnlessListed();
        LoadFolderSettings();
        ShowFolderSettings();
        SaveFolderSettings();
        LoadTagSelection();
        ShowTagSelection();
        SaveTagSelection();
        if (!LibraryFile.isEmpty()) {
            OptionsFilling = true;
            LoadFileNameScheme();
            ShowFileNameScheme();
            LoadFolderScheme();
            ShowFolderScheme();
            OptionsFilling = false;
        }
    }

    // Opens the dialog as Extra > Options does and runs `actions` while it is shown. The
    // actions leave it through OK or Cancel; a dialog left open fails the test.
    void OpenDialog(const std::function<void(Options&)>& actions) {
        bool ran = false;
        // Refilling the pages yields to the message loop: wait until the dialog is shown.
        std::function<void()> whenShown = [&] {
            Options* dialog = OptionsWindow();
            if (!dialog->isVisible()) {
                QTimer::singleShot(0, whenShown);
                return;
            }
            ran = true;
            actions(*dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog was not left";
                dialog->CommandCancel->click();
            }
        };
        QTimer::singleShot(0, whenShown);
        ShowOptionsDialog(owner_.get());
        EXPECT_TRUE(ran);
    }

    static QString Stored(const QString& section, const QString& key) {
        return settings::GetSetting("OrvoTunarium", section, key, "<missing>");
    }
    static QString Detail(const QString& key) { return ini::Read(LibraryFile, "DETAILS", key, "<missing>", 1000); }
    static QString StoreFile() { return settings::StoreFile("OrvoTunarium"); }

    static QStringList Items(const QTreeWidget* list) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
        return out;
    }
    static QVector<bool> Ticks(const QTreeWidget* list) {
        QVector<bool> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out << (list->topLevelItem(i)->checkState(0) == Qt::Checked);
        return out;
    }
    static void Tick(QTreeWidget* list, int row, bool on) {
        list->topLevelItem(row)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    static void Select(QTreeWidget* list, int row) {
        list->setCurrentItem(list->topLevelItem(row));
        emit list->itemClicked(list->topLevelItem(row), 0);
    }

    QString root_;
    std::unique_ptr<QMainWindow> owner_;

private:
    QByteArray savedConfig_;
};

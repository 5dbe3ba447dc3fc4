// The dialog's frame and its "Main Info" page: created once and only hidden, centred over the
// main window, the close box refused, OK storing the page and Cancel leaving every stored byte.

#include "tests/options/options_fixture.h"

#include <QKeyEvent>
#include <QWindow>

using testsupport::ReadAll;
using testsupport::WriteAll;

// The pointer from the first OptionsWindow() call is kept and compared after each opening, so
// every OK and Cancel must hide that same object rather than delete it and build a new one.
TEST_F(OptionsTest, CreatedOnceHiddenByItsButtonsAndTheCloseBoxRefused) {
    StartUp();
    Options* first = OptionsWindow();
    int menuUpdates = 0;
    bool hiddenWhenMenusUpdated = false;
    // The hook counts menu refreshes and records whether the dialog was already hidden when each
    // one ran; after OK exactly one refresh is expected, and only after the hide.
    OptionsUpdateMenus = [&] {
        ++menuUpdates;
        hiddenWhenMenusUpdated = !first->isVisible();
    };

    OpenDialog([&](Options& d) {
        EXPECT_EQ(&d, first);
        EXPECT_EQ(d.windowTitle(), "Options");
        EXPECT_TRUE(d.isModal());
        // Close box, Alt+F4 (the window system's close) and Escape leave it open.
        EXPECT_FALSE(d.close());
        // This goes through the window system's close request rather than QWidget::close, so both
        // routes are shown to be refused.
        d.windowHandle()->close();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &escape);
        // Pending events are run before visibility is checked, so a hide queued by the close
        // request or by Escape would already have taken effect here.
        QCoreApplication::processEvents();
        EXPECT_TRUE(d.isVisible());
        d.CommandOK->click();
    });
    EXPECT_EQ(menuUpdates, 1);
    EXPECT_TRUE(hiddenWhenMenusUpdated);
    // The refresh ran through the hook directly; a pending flag here would mean the timer path was
    // taken as well.
    EXPECT_FALSE(MenuRefreshPending);  // at once, not through the timer
    ASSERT_EQ(OptionsWindow(), first);
    EXPECT_FALSE(first->isVisible());

    // It reopens on the page last shown, and Cancel hides the same window again.
    OpenDialog([&](Options& d) {
        // Page 3 is chosen before Cancel so that the next opening can show the page is kept across
        // a hide even when nothing is accepted.
        d.Tab_Details->setCurrentIndex(3);
        d.CommandCancel->click();
    });
    // Cancel refreshes the menus too: one refresh from OK plus one from this Cancel gives 2.
    EXPECT_EQ(menuUpdates, 2);
    OpenDialog([&](Options& d) {
        EXPECT_EQ(d.Tab_Details->currentIndex(), 3);
        // The page's own widget is checked as well as the tab index, so a tab bar that moved
        // without showing its page would fail.
        EXPECT_TRUE(d.OptionTab[3]->isVisible());
        d.CommandCancel->click();
    });
    EXPECT_EQ(OptionsWindow(), first);

    // Without the main window's UpdateMenus the next timer tick is asked for it.
    OptionsUpdateMenus = nullptr;
    OpenDialog([](Options& d) { d.CommandCancel->click(); });
    // With no hook set, the same closing raises MenuRefreshPending instead of refreshing at once.
    EXPECT_TRUE(MenuRefreshPending);
}

TEST_F(OptionsTest, CentredOverTheMainWindowWithTheHalvesCutTowardsZero) {
    StartUp();
    QSize size;
    OpenDialog([&](Options& d) {
        // Already on its first showing.
        size = d.frameGeometry().size();
        const QRect main = owner_->frameGeometry();
        // The offset is half the size difference in C++ integer division, which cuts towards zero;
        // a difference of -3 gives -1, not the -2 that rounding down would give.
        EXPECT_EQ(d.frameGeometry().left(), main.left() + (main.width() - size.width()) / 2);
        EXPECT_EQ(d.frameGeometry().top(), main.top() + (main.height() - size.height()) / 2);
        d.CommandCancel->click();
    });
    // 10720 x 6344 twips with borders and caption.
    EXPECT_NEAR(OptionsWindow()->width() + 6, 10720 / 15, 1);
    // At 15 twips per pixel, 10720 / 15 gives 714 and 6344 / 15 gives 422 in integer division; the
    // added 6 and 29 turn the client size into the outer size these figures describe, within one
    // pixel.
    EXPECT_NEAR(OptionsWindow()->height() + 29, 6344 / 15, 1);

    struct Case {
        QSize owner;
        QPoint offset;  // where the dialog lies relative to the main window
    };
    const Case cases[] = {
        {QSize(900, 700), QPoint((900 - size.width()) / 2, (700 - size.height()) / 2)},
        // Smaller than the dialog: the odd differences -3 and -5 are halved to -1 and -2.
        {QSize(size.width() - 3, size.height() - 5), QPoint(-1, -2)},
    };
    for (const Case& c : cases) {
        owner_->resize(c.owner - (owner_->frameGeometry().size() - owner_->size()));
        owner_->move(50, 40);
        // Lets the resize and move reach the window system before frameGeometry() is read.
        QCoreApplication::processEvents();
        const QRect main = owner_->frameGeometry();
        ASSERT_EQ(main.size(), c.owner);
        OpenDialog([&](Options& d) {
            // For 900 x 700 the expected top-left is (50, 40) plus half of each size difference.
            EXPECT_EQ(d.frameGeometry().topLeft(), main.topLeft() + c.offset);
            d.CommandCancel->click();
        });
    }
}

TEST_F(OptionsTest, MainInfoShowsTheLibraryAndOkStoresFoldersImportAndStartUp) {
    OpenLibrary();
    StartUp();
    const QString specific = root_ + "/Lib/Other.otl";
    ASSERT_TRUE(WriteAll(specific, "[GENERAL]\r\n"));
    ui::script::Session boxes;
    // The scripted answers are used in order: the first folder goes to CommandFolder[0] (backup),
    // "/art/" to CommandFolder[1] (album art), and the file to the startup library browse.
    boxes.Folder(root_ + "/Backup Two").Folder("/art/").File(specific);

    OpenDialog([&](Options& d) {
        // LabMainFolder[3] shows the library file, [0] the library folder and [1] the backup
        // folder, all read from the open library.
        EXPECT_EQ(d.LabMainFolder[3]->text(), LibraryFile);
        EXPECT_EQ(d.LabMainFolder[0]->text(), LibraryFolder);
        EXPECT_EQ(d.LabMainFolder[1]->text(), root_ + "/Backup/");
        EXPECT_EQ(d.Label2[2]->text(), "LIBRARY Name:");
        EXPECT_EQ(d.Label2[5]->text(), "ALBUM ART Folder:");
        EXPECT_TRUE(d.optMainImport[0]->isChecked());
        EXPECT_TRUE(d.optStartupLib[0]->isChecked());
        EXPECT_FALSE(d.cmdBrowseStartup->isEnabled());

        d.CommandFolder[0]->click();  // gets a trailing "/"
        d.CommandFolder[1]->click();  // already has one
        EXPECT_EQ(d.LabMainFolder[1]->text(), root_ + "/Backup Two/");
        EXPECT_EQ(d.LabMainFolder[2]->text(), "/art/");
        d.optMainImport[1]->click();
        d.optStartupLib[2]->click();
        EXPECT_TRUE(d.cmdBrowseStartup->isEnabled());
        EXPECT_TRUE(d.Label5->isEnabled());
        EXPECT_TRUE(d.Label6->isEnabled());
        d.cmdBrowseStartup->click();
        EXPECT_EQ(d.Label5->text(), "Other.otl");
        // Nothing is taken before OK.
        EXPECT_EQ(ImportMode, 0);
        EXPECT_EQ(SpecificLibrary, "");
        d.CommandOK->click();
    });

    // Entry 2 is the third box shown: the two folder pickers come first, then this file picker.
    const ui::script::Shown file = boxes.History().at(2);
    EXPECT_EQ(file.kind, "file");
    EXPECT_EQ(file.title, "Select Library");
    EXPECT_EQ(file.mode, 1);
    // The filter is a description and a pattern, each ended by a NUL character.
    EXPECT_EQ(file.filter, QString("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) + "*.otl" + QChar(0));
    EXPECT_EQ(file.folder, LibraryDataFolder);
    EXPECT_EQ(file.defaultExtension, "otl");
    EXPECT_FALSE(file.multiSelect);

    EXPECT_EQ(BackupFolder, root_ + "/Backup Two/");
    EXPECT_EQ(ArtFolder, "/art/");
    EXPECT_EQ(ImportMode, 1);
    EXPECT_EQ(StartupOption, 2);
    EXPECT_EQ(SpecificLibrary, specific);
    // The backup folder is written into the library file's GENERAL section, while the other values
    // go to the settings store.
    EXPECT_EQ(ini::Read(LibraryFile, "GENERAL", "BAK_FOLDER"), root_ + "/Backup Two/");
    EXPECT_EQ(Stored("Folders", "Art"), "/art/");
    EXPECT_EQ(Stored("Import", "Mode"), "1");
    EXPECT_EQ(Stored("Startup", "Option"), "2");
    EXPECT_EQ(Stored("Startup", "Specific_Lib"), specific);

    // "Do nothing" after a specific library was chosen keeps the library; "Copy" gives 0.
    OpenDialog([&](Options& d) {
        EXPECT_TRUE(d.optMainImport[1]->isChecked());
        EXPECT_TRUE(d.optStartupLib[2]->isChecked());
        EXPECT_EQ(d.Label5->text(), "Other.otl");
        d.optStartupLib[0]->click();
        EXPECT_FALSE(d.cmdBrowseStartup->isEnabled());
        EXPECT_FALSE(d.Label5->isEnabled());
        d.optMainImport[0]->click();
        d.CommandOK->click();
    });
    EXPECT_EQ(Stored("Startup", "Option"), "0");
    EXPECT_EQ(Stored("Startup", "Specific_Lib"), specific);
    EXPECT_EQ(Stored("Import", "Mode"), "0");
}

// With no library open both library labels are empty, and the picked folder is still stored with a
// trailing "/".
TEST_F(OptionsTest, WithoutALibraryTheBackupFolderIsStillAccepted) {
    StartUp();
    ui::script::Session boxes;
    boxes.Folder(root_ + "/Spare");
    OpenDialog([&](Options& d) {
        EXPECT_EQ(d.LabMainFolder[3]->text(), "");
        EXPECT_EQ(d.LabMainFolder[0]->text(), "");
        d.CommandFolder[0]->click();
        d.CommandOK->click();
    });
    EXPECT_EQ(BackupFolder, root_ + "/Spare/");
}

TEST_F(OptionsTest, OkSaysOnceWhenTheSettingsCannotBeSaved) {
    StartUp();
    ui::script::Session boxes;
    OpenDialog([&](Options& d) { d.CommandOK->click(); });
    // A writable store gives a silent OK, so the one box below comes from the failure alone.
    EXPECT_TRUE(boxes.History().isEmpty());

    // The settings folder is a file: no key of any page can be stored.
    const QString folder = QFileInfo(settings::StoreFile(SettingsAppName)).absolutePath();
    // Replacing the settings folder with a file makes every key's write fail.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(WriteAll(folder, "not a folder"));
    OpenDialog([&](Options& d) { d.CommandOK->click(); });
    // Many keys fail, yet only one box is shown.
    ASSERT_EQ(boxes.History().size(), 1);
    EXPECT_EQ(boxes.History().at(0).title, QStringLiteral("Options"));
    EXPECT_EQ(boxes.History().at(0).text, QStringLiteral("The options could not be saved:\n\r") +
                                                settings::StoreFile(SettingsAppName));
    // The failed save does not write over the file standing in the folder's place.
    EXPECT_EQ(ReadAll(folder), QByteArray("not a folder"));
}

TEST_F(OptionsTest, TheLibraryChoiceTakesOnlyAnExistingDotOtlFile) {
    StartUp();
    const QString upper = root_ + "/Upper.OTL";
    const QString good = root_ + "/Good.otl";
    ASSERT_TRUE(WriteAll(upper, "x"));
    ASSERT_TRUE(WriteAll(good, "x"));
    struct Case {
        const char* name;
        QString chosen;
        QString label;
    };
    // The cases run in order inside one dialog: a rejected choice leaves whatever label was last
    // accepted, so the final upper-case pick keeps "Good.otl", and ".OTL" is rejected because the
    // extension test is case-sensitive.
    const Case cases[] = {
        {"cancelled", "", ""},
        {"upper-case extension", upper, ""},
        {"missing file", root_ + "/Gone.otl", ""},
        {"good file", good, "Good.otl"},
        {"then another upper-case one", upper, "Good.otl"},
    };
    ui::script::Session boxes;
    OpenDialog([&](Options& d) {
        d.optStartupLib[2]->click();
        for (const Case& c : cases) {
            boxes.File(c.chosen);
            d.cmdBrowseStartup->click();
            EXPECT_EQ(d.Label5->text(), c.label) << c.name;
        }
        d.CommandCancel->click();
    });
    // With no library folder known the dialog starts in the program's folder, kept from now on.
    EXPECT_EQ(boxes.History().first().folder, root_ + "/app");
    // The folder the picker started in is stored in LibraryDataFolder for later pickers.
    EXPECT_EQ(LibraryDataFolder, root_ + "/app");
    EXPECT_EQ(SpecificLibrary, "");

    // Cancel forgot the choice: the next opening shows the accepted (empty) library.
    OpenDialog([&](Options& d) {
        EXPECT_EQ(d.Label5->text(), "");
        EXPECT_TRUE(d.optStartupLib[0]->isChecked());
        d.CommandOK->click();
    });
    EXPECT_EQ(SpecificLibrary, "");
}

TEST_F(OptionsTest, WhileFillingTheStartUpAndSeparatorHandlersStayQuiet) {
    StartUp();
    OpenDialog([&](Options& d) {
        const QString preview = d.Label_Preview[0]->text();
        d.Tab_Details->setCurrentIndex(0);
        d.CommandOK->setFocus();
        OptionsFilling = true;
        d.optStartupLib[2]->click();
        d.Combo_Separator[0]->setCurrentIndex(2);
        OptionsFilling = false;
        EXPECT_FALSE(d.cmdBrowseStartup->isEnabled());
        EXPECT_EQ(d.Label_Preview[0]->text(), preview);
        EXPECT_EQ(d.focusWidget(), d.CommandOK);

        // With the flag cleared, the same kind of change rebuilds the preview and moves focus to
        // the first details list.
        d.Combo_Separator[0]->setCurrentIndex(3);
        EXPECT_EQ(d.Label_Preview[0]->text(), "Artist.Album.Tracknumber.Title.mp3");
        EXPECT_EQ(d.focusWidget(), d.Details_List[0]);
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, CancelLeavesTheStoreAndTheLibraryFileByteForByte) {
    OpenLibrary();
    StartUp();
    // Accept once so that every key exists, as after any earlier OK.
    OpenDialog([](Options& d) { d.CommandOK->click(); });
    const QByteArray store = ReadAll(StoreFile());
    const QByteArray library = ReadAll(LibraryFile);
    ASSERT_FALSE(store.isEmpty());
    ASSERT_FALSE(library.isEmpty());
    const QString specific = root_ + "/Lib/Other.otl";
    ASSERT_TRUE(WriteAll(specific, "x"));

    ui::script::Session boxes;
    // Answers follow the order of the clicks below: backup and art folders, the startup library,
    // then the MP3, WAV and WMA browse buttons.
    boxes.Folder("/elsewhere").Folder("/pictures").File(specific).Folder("/mp3s").Folder("/wavs").Folder("/wmas");
    OpenDialog([&](Options& d) {
        d.CommandFolder[0]->click();
        d.CommandFolder[1]->click();
        d.optMainImport[1]->click();
        d.optStartupLib[2]->click();
        d.cmdBrowseStartup->click();
        // For each of the four details lists, item 1 is moved up and the last item is ticked,
        // changing both order and ticks before Cancel.
        for (int i = 0; i < 4; ++i) {
            Select(d.Details_List[i], 1);
            d.CommandUp[i]->click();
            Tick(d.Details_List[i], d.Details_List[i]->topLevelItemCount() - 1, true);
        }
        d.Combo_Separator[0]->setCurrentIndex(0);
        d.Combo_Separator[1]->setCurrentIndex(7);
        d.CheckPrefix->click();
        d.cboConvertAs->setCurrentIndex(2);
        d.cboBitrateMP3->setCurrentIndex(13);
        d.chkVBRMP3->click();
        d.chkDestLibrary->click();
        d.cmdBrowseMP3->click();
        d.cmdBrowseWAV->click();
        d.cmdBrowseWMA->click();
        d.cboCodecsWMA->setCurrentIndex(1);
        d.cboChannelsWAV->setCurrentIndex(1);
        d.Check1[3]->click();
        d.Check1[12]->click();
        d.CommandCancel->click();
    });
    // Cancel must leave both files byte for byte and every global at its accepted value.
    EXPECT_EQ(ReadAll(StoreFile()), store);
    EXPECT_EQ(ReadAll(LibraryFile), library);
    EXPECT_EQ(BackupFolder, root_ + "/Backup/");
    EXPECT_EQ(ImportMode, 0);
    EXPECT_EQ(SpecificLibrary, "");
    EXPECT_EQ(RipSettings.Rip_As, 0);
    EXPECT_TRUE(TagSelection[3]);
    EXPECT_EQ(FileNameSchemeA.entries[0].name, "Artist");

    // The hidden dialog shows the accepted settings again, which the name builders read.
    const OptionsData& o = OptionsValues;
    EXPECT_EQ(o.Details_List[0].items[0].text, "Artist");
    EXPECT_FALSE(o.Details_List[0].items[5].checked);
    EXPECT_EQ(o.Combo_Separator[0].listIndex, 5);
    EXPECT_TRUE(o.CheckPrefix.checked);
    // The name builder reads the accepted scheme: track 7 becomes "07", parts are joined by " - ",
    // and the genre and year given are not used.
    EXPECT_EQ(BuildTargetFileName(0, 7, "Band", "Disc", "Song", "Rock", "1999"), "Band - Disc - 07 - Song.mp3");
    EXPECT_EQ(o.cboConvertAs.listIndex, 0);
    EXPECT_TRUE(o.chkVBRMP3.checked);
    EXPECT_EQ(o.LabMainFolder[1], root_ + "/Backup/");
    EXPECT_TRUE(o.optMainImport[0]);
    EXPECT_TRUE(o.optStartupLib[0]);
    EXPECT_TRUE(o.Check1[3].checked);
    EXPECT_FALSE(o.Check1[12].checked);
}

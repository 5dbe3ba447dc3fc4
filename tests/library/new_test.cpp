// Library > New on a real offscreen main window: a library made from a folder tree of
// generated MP3 files, with the wizard's boxes and dialogs answered by script.

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/naming.h"
#include "app/settings/store.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/library/frozen_folder.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <gtest/gtest.h>

#include <unistd.h>

using librarytest::TrackTags;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Exact texts of the wizard's boxes, compared character for character: the "\n\r" order inside the
// backup and discard texts has to match what the window shows.
const QString kInfoText = QStringLiteral("Please locate or create the Main Folder for this new Library...");
const QString kBackupText =
    QStringLiteral("Do you want to locate a Backup folder now?\n\rIf so, please locate that folder.");
const QString kDiscardText = QStringLiteral("No folder was selected!\n\rDiscard Backup folder for now?");
const QString kScanText =
    QStringLiteral("On the next step, the selected Library Folder and subfolders will be scanned to collect any mp3 track.");

// Adds a libs folder for the new .otl files and a tree folder that becomes the main folder; boxes
// replays scripted answers in the order the wizard asks and keeps a history of every dialog and
// box shown.
class NewLibraryTest : public librarytest::LibraryWindowTest {
protected:
    // Last_Used_Lib is set to "before" so the failure and cancel tests can prove that a wizard
    // that ends early leaves the setting untouched.
    void SetUp() override {
        LibraryWindowTest::SetUp();
        libs = dir + QStringLiteral("/libs");
        tree = dir + QStringLiteral("/tree");
        QDir().mkpath(libs);
        QDir().mkpath(tree);
        LastUsedLibrary.clear();
        WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), QStringLiteral("before"));
    }
    // Three tagged tracks in two album folders and one below the main folder.
    void MakeTree() {
        // The three tags give the counts the first test expects: three rows, three records, and
        // ALBUM_COUNT and ID_COUNT of 3.
        librarytest::MakeTrack(tree + QStringLiteral("/Alpha/One/01.mp3"),
                               TrackTags{QStringLiteral("Alpha"), QStringLiteral("One"), QStringLiteral("1"),
                                         QStringLiteral("First")});
        librarytest::MakeTrack(tree + QStringLiteral("/Alpha/One/02.mp3"),
                               TrackTags{QStringLiteral("Alpha"), QStringLiteral("One"), QStringLiteral("2"),
                                         QStringLiteral("Second")});
        librarytest::MakeTrack(tree + QStringLiteral("/Beta/loose.mp3"),
                               TrackTags{QStringLiteral("Beta"), QStringLiteral("Two"), QStringLiteral("1"),
                                         QStringLiteral("Third")});
    }
    QString GeneralOf(const QString& file, const QString& key) const {
        return ini::Read(file, QStringLiteral("GENERAL"), key, QStringLiteral("<none>"), 1000);
    }
    // One "kind:title" entry per shown box, in order, e.g. "msgbox:Info"; the backup test compares
    // these as a sequence.
    QStringList Titles() const {
        QStringList out;
        for (const auto& b : boxes.History()) out << b.kind + QLatin1Char(':') + b.title;
        return out;
    }
    // List rows are numbered from 1; each row's texts are joined with '|' so whole rows can be
    // compared after a restart.
    QStringList Rows() const {
        QStringList out;
        for (int r = 1; r <= List().Count(); ++r) out << List().RowTexts(r).join(QLatin1Char('|'));
        return out;
    }
    QString libs, tree;
};

// Runs the whole wizard over an open library, then checks the boxes, the file set, the rows, the
// settings and a reopen after a restart.
TEST_F(NewLibraryTest, MakesTheFileSetAndScansTheMainFolderIn) {
    MakeTree();
    OpenLibrary();  // an open library is closed first
    AddTrack(QStringLiteral("old.mp3"), TrackTags{QStringLiteral("Old")});
    FileNameSchemes[0].separator = 1;  // not the default: the new library gets the defaults
    // History starts empty here, so indices 0 to 4 below are the wizard's first five boxes.
    boxes.Clear();
    const QString newOtl = libs + QStringLiteral("/Fresh.otl");
    // Answers in asking order: the save dialog gets the path, Info gets OK, the folder picker gets
    // tree, "Library Backup?" gets No, "MP3 Scan" gets OK, and the last No goes to a box after the
    // scan that this test does not check by title.
    boxes.File(newOtl).Answer(ui::OK).Folder(tree).Answer(ui::No).Answer(ui::OK).Answer(ui::No);

    window->mnu_Library_New_Click();

    // The dialogs and boxes, in order.
    const auto& shown = boxes.History();
    // Guards the fixed indices below, so a short history fails here rather than reading past the
    // end.
    ASSERT_GE(shown.size(), 5);
    EXPECT_EQ(shown[0].kind, QStringLiteral("file"));
    EXPECT_EQ(shown[0].title, QStringLiteral("Save New Library As"));
    EXPECT_EQ(shown[0].mode, 2);
    EXPECT_EQ(shown[0].defaultExtension, QStringLiteral("otl"));
    // The filter is a description and a pattern, each ended by a NUL character.
    EXPECT_EQ(shown[0].filter, QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) +
                                   QStringLiteral("*.otl") + QChar(0));
    EXPECT_EQ(shown[1].title, QStringLiteral("Info"));
    EXPECT_EQ(shown[1].text, kInfoText);
    EXPECT_EQ(shown[1].icon, ui::Information);
    EXPECT_EQ(shown[2].kind, QStringLiteral("folder"));
    EXPECT_EQ(shown[3].title, QStringLiteral("Library Backup?"));
    EXPECT_EQ(shown[3].text, kBackupText);
    EXPECT_EQ(shown[3].buttons, ui::YesNo);
    EXPECT_EQ(shown[3].icon, 0);
    EXPECT_EQ(shown[4].title, QStringLiteral("MP3 Scan"));
    EXPECT_EQ(shown[4].text, kScanText);
    EXPECT_EQ(shown[4].icon, ui::Exclamation);

    // The file set: the library file and the generated record files in the data folder.
    const QString recordFile = DataFolder + QStringLiteral("Trackfile000.tri");
    const QString freeFile = DataFolder + QStringLiteral("IDfile000.tri");
    EXPECT_EQ(LibraryFile, newOtl);
    EXPECT_EQ(TrackRecordFile, recordFile);
    EXPECT_EQ(FreeIdFile, freeFile);
    EXPECT_EQ(GeneralOf(newOtl, QStringLiteral("ALBUMLIB_NAME")), recordFile);
    EXPECT_EQ(GeneralOf(newOtl, QStringLiteral("FREEID_NAME")), freeFile);
    // The main folder is stored with a trailing slash.
    EXPECT_EQ(GeneralOf(newOtl, QStringLiteral("LIB_FOLDER")), tree + QLatin1Char('/'));
    EXPECT_EQ(GeneralOf(newOtl, QStringLiteral("ALBUM_COUNT")), QStringLiteral("3"));
    EXPECT_EQ(GeneralOf(newOtl, QStringLiteral("ID_COUNT")), QStringLiteral("3"));
    // Checked on the raw bytes to prove that the key is written with an empty value between CRLF
    // line ends; the whole file is printed if it is not.
    EXPECT_TRUE(ReadAll(newOtl).contains("\r\nBAK_FOLDER=\r\n")) << ReadAll(newOtl).constData();
    // The quarantine folder is made inside the main folder, under this spelling.
    EXPECT_TRUE(QFileInfo(tree + QStringLiteral("/Quarantaine")).isDir());
    EXPECT_EQ(QuarantineFolder, tree + QStringLiteral("/Quarantaine"));
    EXPECT_TRUE(BackupFolder.isEmpty());

    // The tracks: three rows, three records, no free IDs; the old library's row is gone.
    ASSERT_EQ(List().Count(), 3);
    // The scan order of the rows is not fixed, so the paths are sorted before they are compared.
    QStringList paths;
    for (int r = 1; r <= 3; ++r) paths << RowPath(r);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{tree + "/Alpha/One/01.mp3", tree + "/Alpha/One/02.mp3", tree + "/Beta/loose.mp3"}));
    EXPECT_EQ(librarytest::ReadRecords(recordFile).size(), 3);
    // A new library has freed no IDs, so its free-ID file is empty.
    EXPECT_EQ(QFileInfo(freeFile).size(), 0);

    // The settings, the caption and the default schemes.
    EXPECT_EQ(ReadSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")), newOtl);
    EXPECT_EQ(LastUsedLibrary, newOtl);
    // The Album folder setting becomes the folder of the chosen .otl, without a trailing slash.
    EXPECT_EQ(ReadSetting(QStringLiteral("Folders"), QStringLiteral("Album")), libs);
    // The caption uses the library's base name, without ".otl".
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium - Fresh"));
    // The schemes are snapshotted and then reset to their defaults; equality proves the wizard
    // reset them, including the separator changed on purpose above.
    const auto schemesAfter = FileNameSchemes;
    const auto foldersAfter = FolderSchemes;
    ResetFileNameScheme();
    ResetFolderScheme();
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(schemesAfter[n].separator, FileNameSchemes[n].separator);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(schemesAfter[n].entries[i].name, FileNameSchemes[n].entries[i].name);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(foldersAfter[n].entries[i].name, FolderSchemes[n].entries[i].name);
    }
    // The wizard leaves a menu refresh pending and the window enabled again.
    EXPECT_TRUE(MenuRefreshPending);
    EXPECT_TRUE(window->isEnabled());

    // After a restart the library opens with the same rows.
    const QStringList rowsBefore = Rows();
    // A restart: the window is destroyed, the library globals are reset, and a new window opens
    // whatever Last_Used_Lib names. This proves the written file set and setting are enough to
    // rebuild the same rows.
    window.reset();
    librarytest::ResetLibraryGlobals();
    window = std::make_unique<Base>();
    window->show();
    window->OpenLibrary(ReadSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")));
    EXPECT_EQ(LibraryFile, newOtl);
    EXPECT_EQ(Rows(), rowsBefore);
}

// A Library > New that ends while it asks for the main folder (killed, a power cut) leaves no new
// library: the library file is written once, whole, after the questions. (The child waits for a
// folder that never comes until its alarm ends it.)
// A library made with Library > New is this program's at once: a second program that opens it
// is told that it is in use, and opens nothing.
TEST_F(NewLibraryTest, ANewLibraryIsLockedAgainstASecondProgram) {
    MakeTree();
    const QString newOtl = libs + QStringLiteral("/Fresh.otl");
    boxes.File(newOtl).Answer(ui::OK).Folder(tree).Answer(ui::No).Answer(ui::OK).Answer(ui::No);
    window->mnu_Library_New_Click();
    ASSERT_EQ(LibraryFile, newOtl);
    ASSERT_EQ(List().Count(), 3);
    // Captured so the test can show that the child's attempt to open the library changed no
    // record.
    const QByteArray recordsBefore = ReadAll(TrackRecordFile);
    // The lambda runs in a child process whose result comes back here: 10 if the library opened, 0
    // if the last box is "Library in use" naming the test process (the child's parent, from
    // getppid), and 1 otherwise.
    const int second = testsupport::RunInChild([&] {
        window->hide();
        // Globals, list and boxes are cleared so the child behaves like a second program starting
        // without a library.
        librarytest::ResetLibraryGlobals();
        List().Clear();
        boxes.Clear();
        window->OpenLibrary(newOtl);
        if (!LibraryFile.isEmpty()) return 10;  // opened
        const auto shown = boxes.History();
        return !shown.isEmpty() && shown.last().title == QStringLiteral("Library in use") &&
                       shown.last().text.contains(QStringLiteral("process %1").arg(::getppid()))
                   ? 0
                   : 1;
    });
    EXPECT_EQ(second, 0);
    EXPECT_EQ(ReadAll(TrackRecordFile), recordsBefore);
}

// The child answers only the save dialog, so it blocks at the main-folder picker until its alarm
// ends it.
TEST_F(NewLibraryTest, ACutWhileAskingForTheMainFolderLeavesNoNewLibrary) {
    MakeTree();
    const QString newOtl = libs + QStringLiteral("/Cut.otl");
    const QStringList dataBefore = QDir(DataFolder).entryList(QDir::Files);
    const int result = testsupport::RunInChild(
        [&] {
            window->hide();
            boxes.Clear();
            boxes.File(newOtl).Answer(ui::OK);  // and no folder
            window->mnu_Library_New_Click();
            return 0;
        },
        0, 2);
    // -1 is the result for a child that was ended by its alarm rather than returning.
    EXPECT_EQ(result, -1) << "the child was to be ended by its alarm";
    EXPECT_FALSE(QFileInfo::exists(newOtl));
    // Comparing the file listings before and after shows that no record files were generated for
    // the unfinished library.
    EXPECT_EQ(QDir(DataFolder).entryList(QDir::Files), dataBefore);
}

// An empty path from the save dialog counts as a cancel, yet the library that was open is closed
// and not reopened.
TEST_F(NewLibraryTest, ACancelledSaveDialogLeavesNoLibraryOpen) {
    OpenLibrary();
    // Rewritten after OpenLibrary so the final check shows that the cancelled wizard did not touch
    // the setting.
    WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), QStringLiteral("before"));
    boxes.File(QString());
    window->mnu_Library_New_Click();
    EXPECT_TRUE(LibraryFile.isEmpty());
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
    EXPECT_EQ(ReadSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")), QStringLiteral("before"));
    EXPECT_EQ(boxes.Count(), 1);  // the dialog only
    EXPECT_TRUE(QDir(DataFolder).entryList(QDir::Files).isEmpty());
}

TEST_F(NewLibraryTest, TheBackupFolderPickerRepeatsUntilAnswered) {
    struct Case {
        const char* name;
        QStringList folders;    // the backup pickers' answers
        QVector<int> discards;  // the answers to "Discard Backup folder for now?"
        bool chosen;            // a backup folder was set at the end
    };
    const QString backup = dir + QStringLiteral("/backup");
    QDir().mkpath(backup);
    const Case cases[] = {
        {"picked at once", {backup}, {}, true},
        {"cancelled, not discarded, picked", {QString(), backup}, {ui::No}, true},
        {"cancelled twice, then discarded", {QString(), QString()}, {ui::No, ui::Yes}, false},
    };
    int k = 0;
    // Each case writes its own .otl (B0, B1, B2), and BackupFolder is cleared so a previous case's
    // choice cannot carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        BackupFolder.clear();
        const QString otlPath = libs + QStringLiteral("/B%1.otl").arg(k++);
        boxes.File(otlPath).Answer(ui::OK).Folder(tree).Answer(ui::Yes);
        QStringList expected{"file:Save New Library As", "msgbox:Info", "folder:", "msgbox:Library Backup?"};
        // Picker answers and discard answers are queued in turn, and each one adds its expected
        // box. For the second case ({"", backup}, {No}) this gives: folder cancelled, "Library
        // Backup?" answered No, then folder picks backup.
        for (int i = 0; i < c.folders.size(); ++i) {
            boxes.Folder(c.folders[i]);
            expected << "folder:";
            if (i < c.discards.size()) {
                boxes.Answer(c.discards[i]);
                expected << "msgbox:Library Backup?";
            }
        }
        boxes.Answer(ui::OK).Answer(ui::No);
        expected << "msgbox:MP3 Scan";

        window->mnu_Library_New_Click();

        QStringList titles = Titles();
        // Picker titles are not checked, so they are cut down to "folder:".
        for (QString& t : titles)
            if (t.startsWith(QLatin1String("folder:"))) t = QStringLiteral("folder:");
        // Only the prefix up to the scan box is compared.
        EXPECT_EQ(titles.mid(0, expected.size()), expected);
        // Every "Library Backup?" box other than the first question must carry the discard text,
        // since the discard box uses the same title.
        for (const auto& b : boxes.History())
            if (b.title == QStringLiteral("Library Backup?") && b.text != kBackupText) {
                EXPECT_EQ(b.text, kDiscardText);
            }
        const QString stored = GeneralOf(otlPath, QStringLiteral("BAK_FOLDER"));
        // A chosen backup folder is stored with a trailing slash; a discarded one is stored as an
        // empty value.
        EXPECT_EQ(stored, c.chosen ? backup + QLatin1Char('/') : QString());
        EXPECT_EQ(BackupFolder, stored);
    }
}

TEST_F(NewLibraryTest, TakesTheFirstNumberWithNeitherFileAndNeverAnotherLibrarysFiles) {
    // An old library of the chosen name and its record files (number 001), and a lone
    // Trackfile000.tri: 000 and 001 are taken, the new library gets 002.
    const QString data = DataFolder.chopped(1);
    librarytest::WriteLibraryFileSet(data, tree, librarytest::RecordBytes(1, JoinTrackRecord({"A", "B"})),
                                     librarytest::FreeIdBytes({}), 1, 1, QStringLiteral("Old.otl"));
    const QString oldOtl = data + QStringLiteral("/Old.otl");
    const QByteArray oldRecords = ReadAll(DataFolder + QStringLiteral("Trackfile001.tri"));
    // An empty Trackfile000.tri with no IDfile000.tri still takes number 000.
    ASSERT_TRUE(WriteAll(DataFolder + QStringLiteral("Trackfile000.tri"), QByteArray()));
    // The old library's own path is chosen, so the new library replaces its .otl file.
    boxes.File(oldOtl).Answer(ui::OK).Folder(tree).Answer(ui::No).Answer(ui::OK).Answer(ui::No);

    window->mnu_Library_New_Click();

    EXPECT_EQ(LibraryFile, oldOtl);
    EXPECT_EQ(GeneralOf(oldOtl, QStringLiteral("ALBUMLIB_NAME")), DataFolder + QStringLiteral("Trackfile002.tri"));
    EXPECT_EQ(GeneralOf(oldOtl, QStringLiteral("FREEID_NAME")), DataFolder + QStringLiteral("IDfile002.tri"));
    // The tree folder holds no tracks in this test, so the scan finds nothing.
    EXPECT_EQ(GeneralOf(oldOtl, QStringLiteral("ID_COUNT")), QStringLiteral("0"));
    EXPECT_EQ(List().Count(), 0);
    // The replaced library's files stay on disk as they were.
    EXPECT_EQ(ReadAll(DataFolder + QStringLiteral("Trackfile001.tri")), oldRecords);
    EXPECT_TRUE(QFileInfo::exists(DataFolder + QStringLiteral("IDfile001.tri")));
    EXPECT_EQ(QFileInfo(DataFolder + QStringLiteral("Trackfile000.tri")).size(), 0);
    // A track added now is the new library's first record, alone in its file.
    AddTrack(QStringLiteral("n.mp3"), TrackTags{QStringLiteral("New")});
    const auto read = librarytest::ReadRecords(TrackRecordFile);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].id, 1);
}

TEST_F(NewLibraryTest, AllNamesTakenEndsBeforeWritingAnything) {
    // Numbers 000 to 999 are padded to three digits (for example, 7 becomes "007"). Only the
    // free-ID files exist, and that alone makes every number taken.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(WriteAll(DataFolder + QStringLiteral("IDfile%1.tri").arg(i, 3, 10, QLatin1Char('0')), {}));
    const QString otlPath = libs + QStringLiteral("/Full.otl");
    boxes.File(otlPath);

    window->mnu_Library_New_Click();

    // The save dialog and the "New Library" error box are shown, and nothing after them.
    ASSERT_EQ(boxes.Count(), 2);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("New Library"));
    EXPECT_TRUE(boxes.Last().text.contains(DataFolder));
    EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
    EXPECT_FALSE(QFileInfo::exists(otlPath));
    EXPECT_TRUE(LibraryFile.isEmpty());
    EXPECT_EQ(QDir(DataFolder).entryList(QDir::Files).size(), 1000);
    EXPECT_EQ(ReadSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")), QStringLiteral("before"));
    // The Library menu is usable again after the failure.
    EXPECT_TRUE(window->mnu_Library->isEnabled());
}

TEST_F(NewLibraryTest, AnUnwritableLibraryFileIsReportedAndNothingIsOpen) {
    const QString otlPath = libs + QStringLiteral("/Locked.otl");
    // An existing .otl whose bytes must survive the failed write unchanged.
    ASSERT_TRUE(WriteAll(otlPath, "[GENERAL]\r\nALBUMLIB_NAME=/somewhere/else.tri\r\n"));
    const QByteArray before = ReadAll(otlPath);
    boxes.File(otlPath);
    {
        librarytest::FrozenFolder frozen(libs);
        if (!frozen.Available()) GTEST_SKIP() << "no way to make a folder refuse writes here";
        window->mnu_Library_New_Click();
    }
    ASSERT_EQ(boxes.Count(), 2);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("New Library"));
    // The message starts with this text, immediately followed by the path of the .otl.
    EXPECT_TRUE(boxes.Last().text.startsWith(QStringLiteral("The Library file could not be written:\n\r") + otlPath));
    EXPECT_EQ(ReadAll(otlPath), before);
    EXPECT_TRUE(LibraryFile.isEmpty());
    EXPECT_TRUE(TrackRecordFile.isEmpty());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
    // The data folder stays empty, so no record files were made when the .otl could not be
    // written.
    EXPECT_TRUE(QDir(DataFolder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(ReadSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")), QStringLiteral("before"));
    EXPECT_TRUE(window->mnu_Library->isEnabled());
}

}  // namespace

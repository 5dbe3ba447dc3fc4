// Library > Delete on a real offscreen main window: another library, the open one, the
// answers No, names that are refused, and companion names that must not be deleted.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/library/txn/command_transaction.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"
#include "tests/library/frozen_folder.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <unistd.h>

using librarytest::TrackTags;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Tail shared by both confirmation texts. The tests compare whole box texts character for
// character, so any change to the program's wording must be made here as well.
const QString kNote = QStringLiteral("NOTE: The Libray folders and tracks will remain untouched.");

// Expected question for a library that is not the open one. The name is the file name without its
// extension, so a file "Other.otl" is asked about as "Other".
QString OtherText(const QString& name) {
    return QStringLiteral("Are you sure you want to delete the Library named ") + name + QStringLiteral(" ?\n\r\r") + kNote;
}

// Expected question when the chosen file leads to the open library, whether it is picked by its
// own path or through a link.
const QString kCurrentText =
    QStringLiteral("The Library you want to delete is the current Library.\n\r"
                   "If you delete this Library, the current library will be closed as well.\n\r"
                   "Are you sure you want to delete the current library?\n\r\r") +
    kNote;

// A library file with the given GENERAL keys (a null value leaves the key out).
void WriteOtl(const QString& path, const QString& records, const QString& freeIds) {
    // The section header and every key line end in CR LF.
    QByteArray text = "[GENERAL]\r\n";
    // The check is isNull, not isEmpty: a null QString leaves the key out, while an empty but
    // non-null string writes the key with no value.
    if (!records.isNull()) text += "ALBUMLIB_NAME=" + records.toUtf8() + "\r\n";
    if (!freeIds.isNull()) text += "FREEID_NAME=" + freeIds.toUtf8() + "\r\n";
    // The counts are always 1, whatever the companion keys name.
    text += "ALBUM_COUNT=1\r\nID_COUNT=1\r\n";
    // An ASSERT in a void helper returns only from WriteOtl, so a failed write does not stop the
    // calling test by itself.
    ASSERT_TRUE(WriteAll(path, text));
}

// Uses the base fixture's window, box script, temporary dir and the open library's otl, records
// and freeIds paths. It adds a separate folder for libraries that are not open.
class DeleteLibraryTest : public librarytest::LibraryWindowTest {
protected:
    void SetUp() override {
        LibraryWindowTest::SetUp();
        // A folder apart from the open library's files, so deleting a set there cannot reach them
        // by a shared name.
        other = dir + QStringLiteral("/other");
        QDir().mkpath(other);
    }
    // Another library's file set in `folder`: Name.otl, its record file and free-ID file.
    struct Set {
        // All three are full paths. The otl keys name records and freeIds.
        QString otl, records, freeIds;
    };
    // The companions always get the fixed names T.tri and F.tri in `folder`, so two sets in one
    // folder share them. EXPECT is used here because ASSERT cannot appear in a function that
    // returns a value.
    Set OtherLibrary(const QString& folder, const QString& name) {
        Set s{folder + QLatin1Char('/') + name, folder + QStringLiteral("/T.tri"), folder + QStringLiteral("/F.tri")};
        EXPECT_TRUE(WriteAll(s.records, librarytest::RecordBytes(1, JoinTrackRecord({"A", "B"}))));
        EXPECT_TRUE(WriteAll(s.freeIds, {}));
        WriteOtl(s.otl, s.records, s.freeIds);
        return s;
    }
    // Keeps only message boxes, dropping file and folder dialogs and any "File not found" box.
    // Counts in the tests are therefore counts of questions and reports.
    QVector<ui::script::Shown> Boxes() const {
        QVector<ui::script::Shown> out;
        for (const auto& b : boxes.History())
            if (b.kind == QStringLiteral("msgbox") && b.title != QStringLiteral("File not found")) out << b;
        return out;
    }
    // Opens the library with two tracks of one album. It selects row 1 and fires the list click so
    // the tag fields are filled. It then clears the history so only boxes from the delete are
    // seen.
    void OpenWithTracks() {
        OpenLibrary();
        AddTrack(QStringLiteral("A/one.mp3"), TrackTags{QStringLiteral("Ann"), QStringLiteral("First")});
        AddTrack(QStringLiteral("A/two.mp3"), TrackTags{QStringLiteral("Ann"), QStringLiteral("First")});
        List().SetSelectedItem(1);
        window->MP3_List_Click();
        boxes.Clear();
    }
    // Folder for libraries other than the open one, made fresh in SetUp.
    QString other;
};

TEST_F(DeleteLibraryTest, AnotherLibraryGoesAndTheOpenOneStays) {
    OpenWithTracks();
    const Set s = OtherLibrary(other, QStringLiteral("Other.otl"));
    // Its record file's change journal, left by a run that was killed, goes with it.
    const QString journal = TrackRecordJournalPath(s.records);
    // The journal's content is not checked; the test only needs the file to exist.
    ASSERT_TRUE(WriteAll(journal, "TRJ1"));
    // Scripts the Delete dialog to pick the other library's file and the question to be answered
    // Yes.
    boxes.File(s.otl).Answer(ui::Yes);

    window->mnu_Library_Delete_Click();
    EXPECT_FALSE(QFileInfo::exists(journal));

    // The history holds the file dialog first and then the question.
    ASSERT_GE(boxes.Count(), 2);
    const ui::script::Shown dialog = boxes.History().first();
    EXPECT_EQ(dialog.kind, QStringLiteral("file"));
    EXPECT_EQ(dialog.title, QStringLiteral("Delete Library"));
    EXPECT_EQ(dialog.mode, 1);
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Delete Libray?"));
    EXPECT_EQ(shown[0].text, OtherText(QStringLiteral("Other")));
    EXPECT_EQ(shown[0].buttons, ui::YesNo);
    EXPECT_EQ(shown[0].icon, ui::Exclamation);
    for (const QString& f : {s.otl, s.records, s.freeIds}) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    // The open library is untouched: it is still the current file, keeps both rows and keeps all
    // three files.
    EXPECT_EQ(LibraryFile, otl);
    EXPECT_EQ(List().Count(), 2);
    for (const QString& f : {otl, records, freeIds}) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // The Library menu is enabled once the command returns.
    EXPECT_TRUE(window->mnu_Library->isEnabled());
}

// Each pass builds its own window, because the first pass deletes and closes the library it
// opened. The pass ends by dropping the window and resetting the globals.
TEST_F(DeleteLibraryTest, TheOpenLibraryGoesAndClosesAlsoThroughALink) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "by its path");
        window = std::make_unique<Base>();
        window->show();
        OpenWithTracks();
        ASSERT_FALSE(window->Tag2_Text_Artist->text().isEmpty());
        // A single record change made the record file's change journal: it goes too.
        ASSERT_TRUE(ReplaceTrackRecord(1, JoinTrackRecord(List().RowTexts(1))));
        ASSERT_TRUE(QFileInfo::exists(TrackRecordJournalPath(records)));
        QString chosen = otl;
        if (throughLink) {
            // A symbolic link in the other folder pointing at the open library file. Any file
            // already at that name is removed first so the link can be made.
            chosen = other + QStringLiteral("/Link.otl");
            QFile::remove(chosen);
            ASSERT_TRUE(QFile::link(otl, chosen));
        }
        // Rip-to-library is switched on in memory, in the options and in the stored settings. The
        // test can then see deleting the current library turn all three off.
        RipSettings.MP3_Rip_To = true;
        OptionsValues.chkDestLibrary.checked = true;
        WriteSetting(QStringLiteral("RipData"), QStringLiteral("MP3_Rip_To"), QStringLiteral("True"));
        // Cleared so that the check at the end proves the delete itself asked for a menu refresh.
        MenuRefreshPending = false;
        boxes.File(chosen).Answer(ui::Yes);

        window->mnu_Library_Delete_Click();

        const auto shown = Boxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("Delete current Libray?"));
        EXPECT_EQ(shown[0].text, kCurrentText);
        EXPECT_EQ(shown[0].icon, ui::Exclamation);
        for (const QString& f : {otl, records, freeIds, TrackRecordJournalPath(records)})
            EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
        EXPECT_EQ(List().Count(), 0);
        // Every path global of the open library is emptied, not only the file names.
        for (const QString* g : {&LibraryFile, &LibraryFileName, &TrackRecordFile, &FreeIdFile, &LibraryFolder,
                                 &BackupFolder, &QuarantineFolder, &SelectedTrackPath})
            EXPECT_TRUE(g->isEmpty());
        // ID and free-ID counts go back to zero along with the paths.
        EXPECT_EQ(IdCount, 0);
        EXPECT_EQ(FreeIdCount, 0);
        // The title drops the library part and shows the program name alone.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
        EXPECT_EQ(window->labSize->text(), QStringLiteral("Size:"));
        EXPECT_EQ(window->labLength->text(), QStringLiteral("Time:"));
        EXPECT_EQ(window->labLayer->text(), QStringLiteral("Mpeg:"));
        EXPECT_EQ(window->labBitRate->text(), QStringLiteral("Bitrate:"));
        EXPECT_EQ(window->labFreqChan->text(), QStringLiteral("Freq:"));
        EXPECT_EQ(window->labChannels->text(), QStringLiteral("Channels:"));
        EXPECT_TRUE(window->Tag2_Text_Artist->text().isEmpty());
        EXPECT_TRUE(window->Tag1_Text_Title->text().isEmpty());
        EXPECT_EQ(window->Tag2_Combo_Genre->currentIndex(), -1);
        EXPECT_FALSE(RipSettings.MP3_Rip_To);
        EXPECT_FALSE(OptionsValues.chkDestLibrary.checked);
        EXPECT_EQ(ReadSetting(QStringLiteral("RipData"), QStringLiteral("MP3_Rip_To")), QStringLiteral("False"));
        // The album folder and the tracks stay.
        EXPECT_TRUE(QFileInfo::exists(Music(QStringLiteral("A/one.mp3"))));
        // The menus follow on the next tick.
        EXPECT_TRUE(MenuRefreshPending);
        // The timer tick performs the pending refresh. With no library open, Refresh, Restore and
        // Move are disabled and New stays enabled.
        window->Main_Timer_Timer();
        EXPECT_FALSE(window->mnu_Library_Refresh->isEnabled());
        EXPECT_FALSE(window->mnu_Library_Restore->isEnabled());
        EXPECT_FALSE(window->mnu_Library_Move->isEnabled());
        EXPECT_TRUE(window->mnu_Library_New->isEnabled());
        EXPECT_TRUE(window->mnu_Library->isEnabled());
        // Drops this pass's window and the library globals so the next pass starts from nothing.
        window.reset();
        librarytest::ResetLibraryGlobals();
    }
}

// Tries No first on the other library, then on the open one. The history is cleared each time, so
// each answer sees exactly one question.
TEST_F(DeleteLibraryTest, NoInEitherBoxDeletesNothing) {
    OpenWithTracks();
    const Set s = OtherLibrary(other, QStringLiteral("Other.otl"));
    for (const QString& chosen : {s.otl, otl}) {
        SCOPED_TRACE(chosen.toStdString());
        boxes.Clear();
        boxes.File(chosen).Answer(ui::No);
        window->mnu_Library_Delete_Click();
        EXPECT_EQ(Boxes().size(), 1);
        for (const QString& f : {s.otl, s.records, s.freeIds, otl, records, freeIds})
            EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        EXPECT_EQ(LibraryFile, otl);
        EXPECT_EQ(List().Count(), 2);
        EXPECT_TRUE(window->mnu_Library->isEnabled());
        // The list stays enabled after a No, so no state of the command is left behind.
        EXPECT_TRUE(window->MP3_List->isEnabled());
    }
}

// Three picks that must raise no question: a name whose extension is in capitals, a path that does
// not exist, and an empty pick.
TEST_F(DeleteLibraryTest, NamesThatAreNotLibraryFilesAreLeftAlone) {
    OpenLibrary();
    const Set s = OtherLibrary(other, QStringLiteral("Caps.otl"));
    const QString caps = other + QStringLiteral("/Caps.OTL");
    // The rename leaves the companions in place. Only the library file's name no longer ends in
    // lower-case ".otl".
    ASSERT_TRUE(QFile::rename(s.otl, caps));
    for (const QString& chosen : {caps, other + QStringLiteral("/Missing.otl"), QString()}) {
        boxes.Clear();
        // No answer is scripted, because no question is expected. A question would make Boxes()
        // non-empty.
        boxes.File(chosen);
        window->mnu_Library_Delete_Click();
        EXPECT_TRUE(Boxes().isEmpty());
        EXPECT_TRUE(window->mnu_Library->isEnabled());
    }
    for (const QString& f : {caps, s.records, s.freeIds}) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
}

// FREEID_NAME is left out of the library file. The record file named by the other key is deleted,
// the unnamed free-ID file stays, and no report follows the question.
TEST_F(DeleteLibraryTest, AMissingKeyDeletesTheOthers) {
    OpenLibrary();
    const Set s = OtherLibrary(other, QStringLiteral("NoFree.otl"));
    WriteOtl(s.otl, s.records, QString());
    boxes.File(s.otl).Answer(ui::Yes);
    window->mnu_Library_Delete_Click();
    EXPECT_FALSE(QFileInfo::exists(s.otl));
    EXPECT_FALSE(QFileInfo::exists(s.records));
    EXPECT_TRUE(QFileInfo::exists(s.freeIds));
    EXPECT_EQ(Boxes().size(), 1);  // the question only
}

// Library files whose keys name files that are not theirs. Each such file survives and is named in
// a second box, while the library file itself is deleted.
TEST_F(DeleteLibraryTest, HostileCompanionsSurviveAndAreNamed) {
    OpenWithTracks();
    const QByteArray openRecords = ReadAll(records);
    const QByteArray openFree = ReadAll(freeIds);
    const QString notes = other + QStringLiteral("/notes.txt");
    ASSERT_TRUE(WriteAll(notes, "a user's own notes\n"));
    struct Case {
        const char* name;
        QString recordKey, freeKey;
        // Each of these paths must appear in the "Library Delete" box.
        QStringList survivors;  // named in the message
    };
    const QString hostile = other + QStringLiteral("/Hostile.otl");
    // The cases are: a user's file plus the library file named as its own free-ID file; the open
    // library's two companions; and the open library's file with no free key at all.
    const Case cases[] = {
        {"a user's file and the library file itself", notes, hostile, {notes}},
        {"the open library's files", records, freeIds, {records, freeIds}},
        {"the open library's file", otl, QString(), {otl}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        // Rewritten each pass, because the previous pass deleted it.
        WriteOtl(hostile, c.recordKey, c.freeKey);
        boxes.File(hostile).Answer(ui::Yes);
        window->mnu_Library_Delete_Click();
        EXPECT_FALSE(QFileInfo::exists(hostile));
        const auto shown = Boxes();
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[1].title, QStringLiteral("Library Delete"));
        for (const QString& f : c.survivors) EXPECT_TRUE(shown[1].text.contains(f)) << shown[1].text.toStdString();
        // The library file itself was deleted, so the report must not list it among the files that
        // remain.
        EXPECT_FALSE(shown[1].text.contains(hostile));
    }
    // After all three cases, the user's file and the open library keep their bytes, and the
    // library stays open with both rows.
    EXPECT_EQ(ReadAll(notes), QByteArray("a user's own notes\n"));
    EXPECT_EQ(ReadAll(records), openRecords);
    EXPECT_EQ(ReadAll(freeIds), openFree);
    EXPECT_TRUE(QFileInfo::exists(otl));
    EXPECT_EQ(LibraryFile, otl);
    EXPECT_EQ(List().Count(), 2);
}

TEST_F(DeleteLibraryTest, ALibraryFileThatCannotGoKeepsEverything) {
    // The library file in a folder that refuses changes, its record files elsewhere.
    const QString locked = dir + QStringLiteral("/locked");
    QDir().mkpath(locked);
    QDir().mkpath(Music());
    const QString lockedOtl = locked + QStringLiteral("/Locked.otl");
    // Called only to create companion files in `other`. Its own unused.otl is not the file that is
    // deleted.
    const Set s = OtherLibrary(other, QStringLiteral("unused.otl"));
    WriteOtl(lockedOtl, s.records, s.freeIds);
    // Opening it makes this a delete of the current library.
    window->OpenLibrary(lockedOtl);
    ASSERT_EQ(LibraryFile, lockedOtl);
    const int rows = List().Count();
    boxes.Clear();
    boxes.File(lockedOtl).Answer(ui::Yes);
    {
        // The folder refuses changes only inside this block. The test skips where that cannot be
        // arranged.
        librarytest::FrozenFolder frozen(locked);
        if (!frozen.Available()) GTEST_SKIP() << "no way to make a folder refuse changes here";
        window->mnu_Library_Delete_Click();
    }
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].title, QStringLiteral("Library Delete"));
    // The report starts with a fixed sentence followed by the library file's path.
    EXPECT_TRUE(shown[1].text.startsWith(QStringLiteral("The Library file could not be deleted:\n\r") + lockedOtl));
    for (const QString& f : {lockedOtl, s.records, s.freeIds}) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // A library file that could not be deleted leaves the library open with the same rows.
    EXPECT_EQ(LibraryFile, lockedOtl);
    EXPECT_EQ(List().Count(), rows);
    EXPECT_TRUE(window->mnu_Library->isEnabled());

    // Companions that cannot go are named once the library file is gone.
    const QString free = dir + QStringLiteral("/free");
    QDir().mkpath(free);
    const QString otherOtl = free + QStringLiteral("/Elsewhere.otl");
    // The layout is now reversed: the companions sit in the locked folder and the library file
    // sits in a writable one.
    const Set t = OtherLibrary(locked, QStringLiteral("unused.otl"));
    WriteOtl(otherOtl, t.records, t.freeIds);
    boxes.Clear();
    boxes.File(otherOtl).Answer(ui::Yes);
    {
        librarytest::FrozenFolder frozen(locked);
        window->mnu_Library_Delete_Click();
    }
    // The library file goes, and the second box names both companions that could not.
    EXPECT_FALSE(QFileInfo::exists(otherOtl));
    const auto named = Boxes();
    ASSERT_EQ(named.size(), 2);
    EXPECT_TRUE(named[1].text.contains(t.records));
    EXPECT_TRUE(named[1].text.contains(t.freeIds));
}

TEST_F(DeleteLibraryTest, NewAndDeleteWaitForARunningLibraryCommand) {
    OpenLibrary();
    // While this guard is held, a library command counts as running.
    LibraryCommandGuard running;
    // The guard must have been taken, or the checks below would prove nothing.
    ASSERT_TRUE(running);
    boxes.File(otl).Answer(ui::Yes);
    window->mnu_Library_Delete_Click();
    window->mnu_Library_New_Click();
    // Count covers every kind of entry, so not even the file dialog was shown by Delete or New.
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(LibraryFile, otl);
    for (const QString& f : {otl, records, freeIds}) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
}

}  // namespace

namespace {

// A library that another program has open is not deleted from under it: the second program is
// told by whom, and nothing is deleted. Once the first program closed it, it goes, and its lock
// file with it.
TEST_F(DeleteLibraryTest, ALibraryAnotherProgramHasOpenIsNotDeleted) {
    OpenWithTracks();
    // The open library's lock file, which sits beside its record file, must already exist.
    const QString lockFile = shell::LibraryLock::LockFileOf(records);
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    // The child returns 0 when it refused and its last box names this process by pid, 1 when it
    // refused any other way, and 2 when the library file is gone.
    const auto deleteInSecondProgram = [&] {
        return testsupport::RunInChild([&] {
            window->hide();
            window->CloseLibrary();  // what it inherited of the first program's library
            boxes.Clear();
            boxes.File(otl).Answer(ui::Yes);
            window->mnu_Library_Delete_Click();
            const auto shown = Boxes();
            // The library file still being there means the delete was refused.
            if (QFileInfo::exists(otl)) {
                return !shown.isEmpty() && shown.last().title == QStringLiteral("Library in use") &&
                               shown.last().text.contains(QStringLiteral("process %1").arg(::getppid()))
                           ? 0
                           : 1;
            }
            return 2;  // deleted
        });
    };
    // The first try runs while this process holds the library, so it must be refused and all three
    // files must stay.
    EXPECT_EQ(deleteInSecondProgram(), 0);
    for (const QString& f : {otl, records, freeIds}) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // Once this process closes the library, the child's delete removes the files and the lock
    // file.
    window->CloseLibrary();
    EXPECT_EQ(deleteInSecondProgram(), 2);
    for (const QString& f : {otl, records, freeIds, lockFile}) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
}

TEST_F(DeleteLibraryTest, EveryNoteAndTheLockFileGoWithTheLibraryButAUsersFileAtANotesNameStays) {
    OpenLibrary();
    const Set s = OtherLibrary(other, QStringLiteral("Noted.otl"));
    QStringList notes;
    // The notes checked are three suffixed files beside the record file, the lock file and the
    // note history.
    for (const char* suffix : {".inplace", ".writing", ".library-move"}) notes << s.records + suffix;
    notes << shell::LibraryLock::LockFileOf(s.records) << fs::NoteHistoryPath(s.records);
    for (const QString& note : notes) ASSERT_TRUE(WriteAll(note, "a note of the program's"));
    // A file of the user's with a second name at the moves note's name is the user's.
    const QString usersFile = dir + QStringLiteral("/kept.txt");
    ASSERT_TRUE(WriteAll(usersFile, "the user's"));
    // ::link makes a hard link, so the user's bytes have two names, one at the moves note's name.
    // Both names must keep those bytes after the delete.
    ASSERT_EQ(::link(QFile::encodeName(usersFile).constData(), QFile::encodeName(s.records + ".moves").constData()), 0);
    boxes.File(s.otl).Answer(ui::Yes);
    window->mnu_Library_Delete_Click();
    // The library file, its record file and every program note must be gone.
    for (const QString& f : QStringList{s.otl, s.records} + notes) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    EXPECT_EQ(ReadAll(s.records + ".moves"), QByteArray("the user's"));
    EXPECT_EQ(ReadAll(usersFile), QByteArray("the user's"));
}

TEST_F(DeleteLibraryTest, ALibraryWhoseRecordFilesAreNotHereAsksToDeleteOnlyTheLibraryFile) {
    OpenLibrary();
    // A library file brought from another computer: its record files are in that home.
    const QString elsewhere = QStringLiteral("/home/someone-elsewhere/.local/share/OrvoTunarium/T.tri");
    const QString otlPath = other + QStringLiteral("/Tunes.otl");
    WriteOtl(otlPath, elsewhere, QStringLiteral("/home/someone-elsewhere/.local/share/OrvoTunarium/F.tri"));
    const QByteArray otlBytes = ReadAll(otlPath);
    const QString question =
        QStringLiteral("The track-record file of the Library named Tunes is not here or cannot be read by this user:\n\r") +
        elsewhere +
        QStringLiteral("\n\r\rThe Library was made by another account or on another computer, and it is still used "
                       "wherever its record files are.\n\rOnly the Library file would be deleted:\n\r") +
        otlPath + QStringLiteral("\n\r\rDo you want to delete the Library file?");
    // No comes first, so the Yes pass still finds the library file to delete.
    for (const int answer : {ui::No, ui::Yes}) {
        SCOPED_TRACE(answer == ui::Yes ? "Yes" : "No");
        boxes.Clear();
        boxes.File(otlPath).Answer(answer);
        window->mnu_Library_Delete_Click();
        const auto shown = Boxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("Delete Libray?"));
        EXPECT_EQ(shown[0].text, question);
        EXPECT_EQ(shown[0].buttons, ui::YesNo);
        EXPECT_EQ(QFileInfo::exists(otlPath), answer == ui::No);
        // After No, the file is left byte for byte as written.
        if (answer == ui::No) EXPECT_EQ(ReadAll(otlPath), otlBytes);
        // The open library stays current in both passes.
        EXPECT_EQ(LibraryFile, otl);
        EXPECT_TRUE(window->mnu_Library->isEnabled());
    }
    // The open library's files are as they were.
    for (const QString& f : {otl, records, freeIds}) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
}

}  // namespace

namespace {

// The notes a deleted library left (a kept copy of each, or one an earlier version wrote), put back
// beside a new library of the same record file's name, never act for it: the new library has an
// identity of its own.
TEST_F(DeleteLibraryTest, NotesOfADeletedLibraryNeverActForANewLibraryOfTheSameName) {
    OpenWithTracks();
    // The note beside the record file that a track write leaves.
    const QString recordFile = TrackRecordFile, note = TrackRecordFile + QStringLiteral(".writing");
    const QString track = Music(QStringLiteral("A/one.mp3"));
    // An entry is the path's length as four bytes, high byte first, then the path, then the seal.
    // A 20-byte path starts 00 00 00 14, from shifts 24, 16, 8 and 0.
    const auto noteOf = [](const QByteArray& path, const QByteArray& seal) {
        QByteArray entry;
        for (int shift = 24; shift >= 0; shift -= 8) entry.append(char((quint32(path.size()) >> shift) & 0xff));
        return entry + path + seal;
    };
    // A note an earlier version wrote (no history yet: bound to the record file alone).
    ASSERT_FALSE(QFileInfo::exists(fs::NoteHistoryPath(recordFile)));
    // Sealed with a binding of the note kind and the record file alone, since no history exists
    // yet.
    const QByteArray earlier = noteOf(track.toUtf8(), fs::SealNote(fs::NoteBinding("writing", recordFile), track.toUtf8()));
    // The note of a command of the library's, kept while it ran.
    QByteArray kept;
    {
        // The note is flushed and read while the command is still open, so `kept` holds a copy the
        // program itself wrote.
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        txn::NoteTrackWrite(track);
        ASSERT_TRUE(fs::DurabilityBatch::FlushNow());
        kept = ReadAll(note);
        ASSERT_TRUE(command.End());
    }
    ASSERT_FALSE(kept.isEmpty());
    // After a command has run, the record file has a note history.
    ASSERT_TRUE(QFileInfo::exists(fs::NoteHistoryPath(recordFile)));

    boxes.File(otl).Answer(ui::Yes);
    window->mnu_Library_Delete_Click();
    // The delete takes the record file, its history and the note.
    ASSERT_FALSE(QFileInfo::exists(recordFile));
    EXPECT_FALSE(QFileInfo::exists(fs::NoteHistoryPath(recordFile)));
    EXPECT_FALSE(QFileInfo::exists(note));

    // A new library takes the free record file name the deleted one had (the number before it
    // is taken).
    DataFolder = QFileInfo(recordFile).path() + QLatin1Char('/');
    ASSERT_TRUE(WriteAll(DataFolder + QStringLiteral("Trackfile000.tri"), {}));
    const QString tree = dir + QStringLiteral("/fresh");
    ASSERT_TRUE(QDir().mkpath(tree));
    const QString newOtl = other + QStringLiteral("/Fresh.otl");
    boxes.Clear();
    // The answers run in order: the new file's path, OK, the tree folder, then No, OK and No.
    boxes.File(newOtl).Answer(ui::OK).Folder(tree).Answer(ui::No).Answer(ui::OK).Answer(ui::No);
    window->mnu_Library_New_Click();
    ASSERT_EQ(LibraryFile, newOtl);
    // The two paths are compared as std::string so a failure prints both.
    ASSERT_EQ(TrackRecordFile.toStdString(), recordFile.toStdString());
    // The track is one of the new library's too.
    AddTrack(QStringLiteral("A/one.mp3"), TrackTags{QStringLiteral("Ann"), QStringLiteral("First")});
    // Each put-back note is checked on a fresh open of the new library.
    for (const QByteArray& putBack : {kept, earlier}) {
        ASSERT_TRUE(WriteAll(note, putBack));
        window->CloseLibrary();
        boxes.Clear();
        window->OpenLibrary(newOtl);
        ASSERT_EQ(LibraryFile, newOtl);
        int said = 0;
        for (const auto& box : Boxes())
            if (box.title == QStringLiteral("Library note") && box.text.contains(note) && box.text.contains("left as it is")) ++said;
        // The note is reported once per open as left as it is, and its bytes are unchanged.
        EXPECT_EQ(said, 1);
        EXPECT_EQ(ReadAll(note), putBack);
    }
}

}  // namespace

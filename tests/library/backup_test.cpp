// Library > Backup on a real library and a real backup folder.

#include "tests/library/backup_support.h"

#include "app/library/txn/library_place.h"
#include "platform/fs/moves_note.h"
#include "platform/ini/ini.h"
#include "tests/support/support.h"

using namespace backuptest;

namespace {

TEST_F(BackupTest, MirrorsTheLibraryAndASecondRunCopiesAndDeletesNothing) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Cure/Disintegration/c1.mp3", "Cure", "Disintegration");
    Track("loose.mp3", "", "");  // directly in the library folder: mirrors to the backup root
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/Folder.jpg"), "picture"));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/AlbumArtSmall.jpg"), "small"));
    SetModified(Music("Abba/Gold/Folder.jpg"), 1'500'000'000);

    Backup();
    EXPECT_EQ(LastReport(), BackupReport(4, 4, 0));
    EXPECT_EQ(BackupFolder, Bak() + "/");
    EXPECT_EQ(General("BAK_FOLDER"), Bak() + "/");
    for (const QString rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Disintegration/c1.mp3", "loose.mp3",
                               "Abba/Gold/Folder.jpg", "Abba/Gold/AlbumArtSmall.jpg"}) {
        SCOPED_TRACE(rel.toStdString());
        EXPECT_EQ(Bytes(Bak(rel)), Bytes(Music(rel)));
        // Copies carry the library file's time, so the next run sees them as unchanged.
        EXPECT_EQ(fs::ModifiedSeconds(Bak(rel)), fs::ModifiedSeconds(Music(rel)));
    }
    EXPECT_FALSE(QFileInfo::exists(Bak("Quarantaine/a1.mp3")));
    // Rows run by folder and file name afterwards.
    EXPECT_EQ(List().SubItem(1, FieldFolder), Music());
    EXPECT_EQ(List().SubItem(2, FieldFilename), "a1.mp3");

    // Second run: nothing is copied, nothing removed, and the mirror folders whose MP3 count
    // matches the library's are not even read.
    boxes.Clear();
    CaptureItemTexts();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(4, 0, 0));
    for (const QString& t : itemTexts) {
        EXPECT_FALSE(t.startsWith("Saving") || t.startsWith("Refreshing") || t.startsWith("Removing") ||
                     t.startsWith("Collecting track"))
            << t.toStdString();
    }
    EXPECT_TRUE(Boxes("Library not up-to-date").isEmpty());
}

// Two rows that name one file, in a folder the backup makes anew: the file is copied once.
TEST_F(BackupTest, AFileTwoRowsNameIsCopiedOnceIntoANewFolder) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    ASSERT_EQ(List().Count(), 3);
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(3, 2, 0));
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), Bytes(Music("Abba/Gold/a1.mp3")));
    EXPECT_EQ(QDir(Bak("Abba/Gold")).entryList(QDir::Files).size(), 2);
}

TEST_F(BackupTest, AStoredFolderSpelledOtherwiseMirrorsToTheSameFilesAndDeletesNone) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Backup();
    // The library file names the same folder with a doubled separator.
    BackupFolder = dir + "//bak//";
    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(1, 0, 0));
    EXPECT_TRUE(QFileInfo::exists(Bak("Abba/Gold/a1.mp3")));
}

TEST_F(BackupTest, CopiesANewerLibraryFileAgainAndLeavesANewerBackupCopy) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    ASSERT_EQ(LastReport(), BackupReport(2, 2, 0));

    // a1 retagged in the library; a2's backup copy is newer than the library's (left alone).
    MakeTrack(Music("Abba/Gold/a1.mp3"), Tags("Abba", "Gold", "Retagged"));
    SetModified(Music("Abba/Gold/a1.mp3"), 1'600'000'100);
    ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/a2.mp3"), Bytes(Music("Abba/Gold/a2.mp3")) + "newer"));
    SetModified(Bak("Abba/Gold/a2.mp3"), 1'700'000'000);
    const QByteArray newerCopy = Bytes(Bak("Abba/Gold/a2.mp3"));
    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(2, 0, 1));
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), Bytes(Music("Abba/Gold/a1.mp3")));
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a2.mp3")), newerCopy);
}

// A power cut can leave a copy named but empty or short, with its source's time (the time is
// set before the copy takes its name). The next backup tells it by its length and copies it
// again; a copy of the same time and length is taken as it is (contents are never compared).
TEST_F(BackupTest, ACopyLeftEmptyOrShortWithItsSourcesTimeIsCopiedAgain) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Abba/Gold/a3.mp3", "Abba", "Gold");
    Track("Abba/Gold/a4.mp3", "Abba", "Gold");
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/Folder.jpg"), "picture"));
    Backup();
    ASSERT_EQ(LastReport(), BackupReport(4, 4, 0));

    struct Damage {
        const char* copy;
        QByteArray bytes;  // what the cut left; a null array keeps the length and changes a byte
    };
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    const Damage damages[] = {
        {"Abba/Gold/a1.mp3", QByteArray("")},
        {"Abba/Gold/a2.mp3", a2.left(a2.size() / 2)},
        {"Abba/Gold/Folder.jpg", QByteArray("")},
        {"Abba/Gold/a3.mp3", QByteArray()},
    };
    QByteArray sameLength;
    for (const Damage& d : damages) {
        QByteArray bytes = d.bytes;
        if (bytes.isNull()) {
            bytes = Bytes(Bak(d.copy));
            bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 1);
            sameLength = bytes;
        }
        ASSERT_TRUE(WriteBytes(Bak(d.copy), bytes));
        SetModified(Bak(d.copy), fs::ModifiedSeconds(Music(d.copy)));
    }
    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(4, 0, 2));
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Abba/Gold/Folder.jpg", "Abba/Gold/a4.mp3"}) {
        EXPECT_EQ(Bytes(Bak(rel)), Bytes(Music(rel))) << rel;
        EXPECT_EQ(fs::ModifiedSeconds(Bak(rel)), fs::ModifiedSeconds(Music(rel))) << rel;
    }
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a3.mp3")), sameLength);
}

// A backup killed while it wrote a copy leaves its work file beside the copy (the program's
// mark, the key of the copy's name and a random part), and the copy out of date, so the next
// backup copies into that folder again: before it does, it takes away the work files of the
// folder's tracks and album pictures, and nothing of the user's.
TEST_F(BackupTest, WorkFilesAKilledRunLeftBesideItsCopiesGo) {
    using librarytest::WorkName;
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/Folder.jpg"), "picture"));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/notes.txt"), "the user's"));
    Backup();
    // The killed run's copy of a1 never took its name.
    ASSERT_TRUE(QFile::remove(Bak("Abba/Gold/a1.mp3")));
    const QStringList gone = {WorkName("a1.mp3", "Ab12Cd34"), WorkName("a2.mp3", "00000000"),
                              WorkName("Folder.jpg", "zzzzzzzz")};
    const QStringList kept = {WorkName("gone.mp3"),           // no such track in the library folder
                              WorkName("AlbumArtSmall.jpg"),  // no such picture there
                              WorkName("notes.txt"),          // neither a track nor a picture
                              WorkName("a1.mp3", "Ab12C"), WorkName("a1.mp3", "Ab_2Cd34"), "notes.txt",
                              "a1.mp3.~Ab12Cd", "a1.mp3.~backup",  // the old form, or the user's
                              "a1.mp3.backup", "Folder.jpg.old001"};  // the user's copies
    for (const QString& name : gone + kept) ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/" + name), "left")) << name.toStdString();
    ASSERT_TRUE(QDir().mkdir(Bak("Abba/Gold/" + WorkName("a1.mp3", "Folder00"))));
    ASSERT_TRUE(QFile::link(Music("Abba/Gold/a2.mp3"), Bak("Abba/Gold/" + WorkName("a2.mp3", "L1nk0000"))));
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));

    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(2, 1, 0));
    for (const QString& name : gone) EXPECT_FALSE(QFileInfo::exists(Bak("Abba/Gold/" + name))) << name.toStdString();
    for (const QString& name : kept) EXPECT_EQ(Bytes(Bak("Abba/Gold/" + name)), "left") << name.toStdString();
    EXPECT_TRUE(QFileInfo(Bak("Abba/Gold/" + WorkName("a1.mp3", "Folder00"))).isDir());
    EXPECT_TRUE(QFileInfo(Bak("Abba/Gold/" + WorkName("a2.mp3", "L1nk0000"))).isSymLink());
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), a2);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), Bytes(Music("Abba/Gold/a1.mp3")));
}

TEST_F(BackupTest, AVanishedLibraryFileIsRestoredOnYesAndDroppedOnNo) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    const QByteArray a1 = Bytes(Music("Abba/Gold/a1.mp3"));
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    QFile::remove(Music("Abba/Gold/a1.mp3"));
    QFile::remove(Music("Abba/Gold/a2.mp3"));

    boxes.Clear();
    boxes.Answer(ui::Yes).Answer(ui::Yes);  // location, use folder
    boxes.Answer(ui::OK);                   // "File not found" as the first row is shown
    boxes.Answer(ui::Yes);                  // restore a1
    boxes.Answer(ui::No);                   // not a2
    boxes.Answer(ui::OK);                   // report
    boxes.Answer(ui::No);                   // no refresh
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    const QString dataHome = testsupport::NewScratchFolder("data-home");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    window->mnu_Library_Backup_Click();
    qputenv("XDG_DATA_HOME", oldDataHome);
    const auto asked = Boxes("Restore missing track?");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0).text, "The current library refers to track a1.mp3." + kBreak +
                                    "This track don't exist any longer, however..." + kBreak +
                                    "the track is still available in the current backup." + kBreak +
                                    "Do you want to restore that track?");
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), a1);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), a1);
    EXPECT_FALSE(QFileInfo::exists(Bak("Abba/Gold/a2.mp3")));
    // The declined track's last copy is kept in the desktop trash.
    EXPECT_EQ(Bytes(dataHome + "/Trash/files/a2.mp3"), a2);
    EXPECT_EQ(LastReport(), BackupReport(2, 0, 0));
    ASSERT_EQ(Boxes("Library not up-to-date").size(), 1);
    EXPECT_EQ(List().Count(), 2);  // the row stays; the refresh was declined
}

TEST_F(BackupTest, PrunesStaleMirrorsAndExtraTracksButKeepsTheUsersOtherFiles) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Backup();
    // An extra MP3 in a mirror folder, a user's note there, and an old album folder that no
    // library row maps to any more (with the pictures the backup wrote there).
    MakeTrack(Bak("Abba/Gold/extra.mp3"), Tags("X", "Y", "extra"));
    ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/notes.txt"), "mine"));
    MakeTrack(Bak("Old/Album/o1.mp3"), Tags("Old", "Album", "o1"));
    ASSERT_TRUE(WriteBytes(Bak("Old/Album/Folder.jpg"), "pic"));
    ASSERT_TRUE(WriteBytes(Bak("Old/Album/AlbumArtSmall.jpg"), "pic"));
    MakeTrack(Bak("Kept/Album/k1.mp3"), Tags("K", "Album", "k1"));
    ASSERT_TRUE(WriteBytes(Bak("Kept/Album/letter.txt"), "user's"));

    boxes.Clear();
    CaptureItemTexts("Removing non-existing");
    Backup();
    EXPECT_FALSE(QFileInfo::exists(Bak("Abba/Gold/extra.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Bak("Abba/Gold/a1.mp3")));
    EXPECT_EQ(Bytes(Bak("Abba/Gold/notes.txt")), "mine");
    EXPECT_FALSE(QFileInfo::exists(Bak("Old/Album")));
    // A folder holding a user's own file stays, without its MP3 files.
    EXPECT_FALSE(QFileInfo::exists(Bak("Kept/Album/k1.mp3")));
    EXPECT_EQ(Bytes(Bak("Kept/Album/letter.txt")), "user's");
    EXPECT_TRUE(itemTexts.contains("Removing extra.mp3 from " + Bak("Abba/Gold"))) << itemTexts.join('\n').toStdString();
}

// The prune does not read the folders its own run made (they hold nothing but its copies), and
// reads every folder that was there before the run, the one that holds a folder made now
// included: a stale track beside a new album folder, or above it, goes all the same.
TEST_F(BackupTest, APruneReadsEveryFolderThatWasThereBeforeTheRun) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Beatles/Help/b1.mp3", "Beatles", "Help");
    MakeTrack(Bak("Abba/stale.mp3"), Tags("Abba", "Old", "stale"));
    MakeTrack(Bak("top stale.mp3"), Tags("X", "Y", "top stale"));
    Backup();
    EXPECT_FALSE(QFileInfo::exists(Bak("Abba/stale.mp3")));
    EXPECT_FALSE(QFileInfo::exists(Bak("top stale.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Bak("Abba/Gold/a1.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Bak("Beatles/Help/b1.mp3")));
    EXPECT_EQ(LastReport(), BackupReport(2, 2, 0) + kBreak + "2 files not in the Library were moved to the trash.");
}

TEST_F(BackupTest, FilesTheLibraryDoesNotHoldGoToTheTrashAndAreCounted) {
    struct Case {
        const char* name;
        bool trashAvailable;
        QString reportLine;
    };
    const Case cases[] = {
        {"a desktop trash", true, "2 files not in the Library were moved to the trash."},
        // A data folder whose "Trash" is a file: no trash takes the track, it stays where it is
        // and the report names it (and its folder, holding an MP3 still, keeps its picture).
        {"no trash", false,
         "1 files not in the Library could not be moved to the trash and were left in the backup folder:"},
    };
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A backup folder that already holds the user's other music, with its own picture.
        QDir(Bak()).removeRecursively();
        BackupFolder.clear();
        MakeTrack(Bak("Other Music/Keep me.mp3"), Tags("Someone", "Else", "Keep me"));
        ASSERT_TRUE(WriteBytes(Bak("Other Music/Folder.jpg"), "their picture"));
        // A backup folder at the top of a drive holds the drive's trash: left alone.
        MakeTrack(Bak(".Trash-1000/files/Trashed.mp3"), Tags("Gone", "Before", "Trashed"));
        const QByteArray music = Bytes(Bak("Other Music/Keep me.mp3"));
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        const QString dataHome = testsupport::NewScratchFolder("data-home");
        if (!c.trashAvailable) {
            ASSERT_TRUE(WriteBytes(dataHome + "/Trash", "not a folder"));
        }
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // Nothing may land in the working folder either.
        const QString oldCurrent = QDir::currentPath();
        const QString working = testsupport::NewScratchFolder("working");
        QDir::setCurrent(working);
        boxes.Clear();
        Backup();
        QDir::setCurrent(oldCurrent);
        qputenv("XDG_DATA_HOME", oldDataHome);
        EXPECT_EQ(QDir(working).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        EXPECT_TRUE(LastReport().startsWith(BackupReport(1, 1, 0) + kBreak + c.reportLine)) << LastReport().toStdString();
        EXPECT_TRUE(QFileInfo::exists(Bak("Abba/Gold/a1.mp3")));
        EXPECT_EQ(QFileInfo::exists(Bak("Other Music/Keep me.mp3")), !c.trashAvailable);
        EXPECT_TRUE(QFileInfo::exists(Bak(".Trash-1000/files/Trashed.mp3")));
        if (c.trashAvailable) {
            EXPECT_EQ(Bytes(dataHome + "/Trash/files/Keep me.mp3"), music);
            EXPECT_EQ(Bytes(dataHome + "/Trash/files/Folder.jpg"), "their picture");
            EXPECT_TRUE(Bytes(dataHome + "/Trash/info/Keep me.mp3.trashinfo").startsWith("[Trash Info]"));
        } else {
            EXPECT_EQ(Bytes(dataHome + "/Trash"), "not a folder");
            EXPECT_EQ(Bytes(Bak("Other Music/Keep me.mp3")), music);
            EXPECT_EQ(Bytes(Bak("Other Music/Folder.jpg")), "their picture");
            EXPECT_TRUE(LastReport().endsWith(kBreak + Bak("Other Music/Keep me.mp3"))) << LastReport().toStdString();
        }
    }
}

// A backup folder on a full disk (a small tmpfs filled up): the trash's info file cannot be
// written, so no trash takes the files the library does not hold. They stay where they are,
// whole, the report names them, and the trash holds nothing half-done.
TEST_F(BackupTest, FilesNoTrashTakesOnAFullDiskStayAndAreNamed) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    QDir().mkpath(Bak());
    const auto mounted = testsupport::Run("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", Bak()});
    if (mounted.exitCode != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << QString::fromLocal8Bit(mounted.err).trimmed().toStdString();
    struct Unmount {
        QString folder;
        ~Unmount() { testsupport::Run("umount", {folder}); }
    } unmount{Bak()};
    const QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    QDir(dataHome + "/Trash").removeRecursively();  // what earlier tests put there
    Backup();
    ASSERT_EQ(LastReport(), BackupReport(1, 1, 0));
    MakeTrack(Bak("Other Music/Keep me.mp3"), Tags("Someone", "Else", "Keep me"));
    const QByteArray music = Bytes(Bak("Other Music/Keep me.mp3"));
    // The disk is filled to its last byte.
    {
        QFile filler(Bak("filler.bin"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    {
        QFile probe(Bak("probe"));
        ASSERT_TRUE(!probe.open(QIODevice::WriteOnly) || probe.write(QByteArray(4096, 'p')) != 4096 || !probe.flush());
    }
    QFile::remove(Bak("probe"));

    boxes.Clear();
    Backup();
    const QString report = LastReport();
    EXPECT_TRUE(report.startsWith(BackupReport(1, 0, 0) + kBreak +
                                  "1 files not in the Library could not be moved to the trash and were left in the "
                                  "backup folder:" + kBreak + Bak("Other Music/Keep me.mp3")))
        << report.toStdString();
    EXPECT_EQ(Bytes(Bak("Other Music/Keep me.mp3")), music);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), Bytes(Music("Abba/Gold/a1.mp3")));
    // No info file without its file, nothing in any trash.
    for (const QString& trash : {Bak(".Trash-0"), Bak(".Trash-1000"), dataHome + "/Trash"}) {
        EXPECT_TRUE(QDir(trash + "/info").entryList(QDir::Files | QDir::Hidden).isEmpty()) << trash.toStdString();
        EXPECT_TRUE(QDir(trash + "/files").entryList(QDir::Files | QDir::Hidden).isEmpty()) << trash.toStdString();
    }
}

TEST_F(BackupTest, RelocatesOutsideRowsFirst) {
    const QString outside = Outside("o1.mp3");
    MakeTrack(outside, Tags("Outer", "Space", "o1"));
    ASSERT_TRUE(window->Add_MP3(outside));
    Backup();
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(Music("Outer/Space/o1.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Bak("Outer/Space/o1.mp3")));
    EXPECT_EQ(LastReport(), BackupReport(1, 1, 0));
    ExpectRecordsMatchRows();
    // The backup is one command: once its end flushed the old name's removal, the note of the
    // moves it made is emptied (no second name is left for the next load to judge).
    EXPECT_EQ(QFileInfo(movesnote::NotePath(txn::OpenLibraryPlace())).size(), 0);
}

TEST_F(BackupTest, RefusesABackupFolderThatOverlapsTheLibraryFolder) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    QDir().mkpath(Music("Abba/inside"));
    QDir().mkpath(dir + "/linked");
    ASSERT_TRUE(QFile::link(Music(), dir + "/linked/music"));
    const QStringList refused{Music(), Music("Abba/inside"), dir, dir + "/linked/music"};
    for (const QString& folder : refused) {
        SCOPED_TRACE(folder.toStdString());
        boxes.Clear();
        BackupFolder.clear();
        boxes.Answer(ui::Yes).Answer(ui::OK).Folder(folder);
        window->mnu_Library_Backup_Click();
        EXPECT_EQ(Boxes("Backup folder refused").size(), 1);
        EXPECT_TRUE(BackupFolder.isEmpty());
        EXPECT_EQ(General("BAK_FOLDER"), "");
        EXPECT_TRUE(Boxes("Backup report").isEmpty());
        EXPECT_TRUE(QFileInfo::exists(Music("Abba/Gold/a1.mp3")));
    }
    // A stored folder inside the library is refused at the backup and at the restore too.
    BackupFolder = Music("Abba/inside") + "/";
    boxes.Clear();
    boxes.Answer(ui::Yes).Answer(ui::Yes);
    window->mnu_Library_Backup_Click();
    EXPECT_EQ(Boxes("Backup folder refused").size(), 1);
    boxes.Answer(ui::Yes);
    window->mnu_Library_Restore_Click();
    EXPECT_EQ(Boxes("Backup folder refused").size(), 2);
    EXPECT_EQ(QDir(Music("Abba/inside")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST_F(BackupTest, FailedCopiesAreReportedAndNothingIsLost) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    MakeTrack(Music("Abba/Gold/a1.mp3"), Tags("Abba", "Gold", "Retagged"));
    SetModified(Music("Abba/Gold/a1.mp3"), 1'700'000'000);
    const QByteArray oldCopy = Bytes(Bak("Abba/Gold/a1.mp3"));
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    boxes.Clear();
    {
        // A full backup disk (a read-only backup folder as well, for a user who is not root).
        FileSizeLimit full;
        ASSERT_TRUE(full.Arm(4096));
        if (!RunningAsRoot()) QFile::setPermissions(Bak("Abba/Gold"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        Backup();
        QFile::setPermissions(Bak("Abba/Gold"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Each track that could not be copied is named with the system's reason.
    const QString report = LastReport();
    EXPECT_TRUE(report.startsWith(BackupReport(3, 0, 0) + kBreak + "2 files could not be copied." + kBreak + Music("Abba/Gold/a1.mp3") + " (") &&
                report.contains(kBreak + Music("Cure/Wish/c1.mp3") + " ("))
        << report.toStdString();
    // The old backup copy is whole, no part of a copy is left, the library is untouched.
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), oldCopy);
    EXPECT_TRUE(QFileInfo::exists(Bak("Abba/Gold/a2.mp3")));
    EXPECT_EQ(QDir(Bak("Cure/Wish")).entryList(QDir::Files).size(), 0);
    EXPECT_EQ(QDir(Bak("Abba/Gold")).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QFileInfo::exists(Music("Abba/Gold/a1.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Music("Cure/Wish/c1.mp3")));
}

TEST_F(BackupTest, NoAnswersOrACancelledBrowserChangeNothing) {
    window->mnu_Library_Backup_Click();  // empty library: nothing at all
    EXPECT_EQ(boxes.Count(), 0);
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    boxes.Clear();
    boxes.Answer(ui::No);
    window->mnu_Library_Backup_Click();
    boxes.Answer(ui::Yes).Answer(ui::OK).Folder(QString());
    window->mnu_Library_Backup_Click();
    EXPECT_TRUE(BackupFolder.isEmpty());
    EXPECT_EQ(General("BAK_FOLDER"), "");
    EXPECT_TRUE(Boxes("Backup report").isEmpty());
}

}  // namespace

namespace {

// A backup folder the user may not write (a read-only backup target): Backup says, naming each
// track with the system's reason, that it could not copy them, and loses nothing: the tracks,
// their rows and the backup folder's own file stay. (Root ignores permissions: the command
// runs in a child that drops to a user id of its own.)
TEST_F(BackupTest, ABackupFolderTheUserCannotWriteIsSaidAndLosesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    QDir().mkpath(Bak());
    ASSERT_TRUE(testsupport::WriteAll(Bak("theirs.txt"), "the owner's file"));
    const QByteArray a1 = Bytes(Music("Abba/Gold/a1.mp3")), c1 = Bytes(Music("Cure/Wish/c1.mp3"));
    const int rows = List().Count();
    constexpr unsigned kUser = 65534;
    // The library is the user's; the backup folder stays root's (0755): the user may read it only.
    ASSERT_EQ(testsupport::Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUser), Music()}).exitCode, 0);
    ASSERT_EQ(testsupport::Run(QStringLiteral("chown"), {QStringLiteral("%1:%1").arg(kUser), dir, DataFolder, otl, records, freeIds}).exitCode, 0);
    ASSERT_TRUE(QFile::setPermissions(Bak(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QByteArray home = QFile::encodeName(testsupport::TempHome());
    struct stat homeStatus {};
    ASSERT_EQ(::stat(home.constData(), &homeStatus), 0);
    ASSERT_EQ(::chmod(home.constData(), (homeStatus.st_mode & 07777) | S_IXOTH), 0);
    const int result = testsupport::RunInChild(
        [&] {
            window->hide();
            boxes.Clear();
            Backup();
            const QString report = LastReport();
            if (!report.contains(QStringLiteral("2 files could not be copied.")) || !report.contains(Music("Abba/Gold/a1.mp3")) ||
                !report.contains(Music("Cure/Wish/c1.mp3")))
                return 1;
            return List().Count() == rows ? 0 : 2;
        },
        kUser);
    ::chmod(home.constData(), homeStatus.st_mode & 07777);
    EXPECT_EQ(result, 0) << "1: the report does not name the tracks it could not copy; 2: rows lost";
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), a1);
    EXPECT_EQ(Bytes(Music("Cure/Wish/c1.mp3")), c1);
    EXPECT_EQ(Bytes(Bak("theirs.txt")), QByteArray("the owner's file"));
    window->OpenLibrary(otl);
    EXPECT_EQ(List().Count(), rows);
}

}  // namespace

// The maintenance commands as the system sees them. This program stands in for the system by
// defining the file-changing calls (rename, link, unlink and their *at forms) and the flushes
// (fsync, fdatasync, syncfs) of its own; the program's code and Qt call these, and each passes
// the call on.
//
// Stopped at each step: before every call that changes a name, the track-record file on the
// disk must name only whole files (what a kill at that moment leaves), and an old name of a
// track goes only after a flush that followed the record's last rewrite (what a power cut
// leaves: names reach the disk in the order of the flushes).
//
// A failing disk: every flush fails with EIO; the command says so and the user's files stay whole.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/txn/library_place.h"
#include "platform/fs/fs.h"
#include "platform/fs/moves_note.h"
#include "platform/fs/notes.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace maintest;

namespace {

bool gWatching = false;   // check every step of the command under test
bool gInCheck = false;    // a check's own calls are not checked
bool gRecordDirty = false;  // the record file was renamed or linked since the last flush
bool gFailFlushes = false;  // every flush fails with EIO
QStringList gProblems;      // what the checks found
int gSteps = 0;             // name changes seen while watching
QStringList gNotEmpty;      // folders that a removal was tried on while they held files
int gFlushes = 0;           // flushes made (failed ones too)

QString Decode(const char* path) { return path ? QFile::decodeName(path) : QString(); }

bool IsRecordFile(const QString& path) {
    return !TrackRecordFile.isEmpty() && QFileInfo(path).absoluteFilePath() == QFileInfo(TrackRecordFile).absoluteFilePath();
}

// What a kill now leaves: every record names a whole file.
void CheckRecords(const QString& step) {
    if (!gWatching || gInCheck || TrackRecordFile.isEmpty()) return;
    gInCheck = true;
    ++gSteps;
    for (const Record& r : ReadRecords(TrackRecordFile)) {
        const QStringList fields = r.text.split(QLatin1Char('|'));
        if (fields.size() < kTrackRecordFields || fields.at(FieldFilename).isEmpty()) continue;  // a free slot
        const QString path = fields.at(FieldFolder) + QLatin1Char('/') + fields.at(FieldFilename);
        if (!QFileInfo(path).isFile()) gProblems << QStringLiteral("before %1: the record names %2, not there").arg(step, path);
    }
    gInCheck = false;
}

// An old name of a track goes: the record naming its new place must be flushed.
void CheckRemoval(const QString& step, const QString& path) {
    if (!gWatching || gInCheck || !path.endsWith(QLatin1String(".mp3"))) return;
    if (gRecordDirty) gProblems << QStringLiteral("%1 before the record file was flushed").arg(step);
}

void NoteNewName(const QString& path) {
    if (gWatching && IsRecordFile(path)) gRecordDirty = true;
}

// Appends first: the record file's appends in place reach the disk before any other flush (on
// ext4 a flush of another file can commit the record file's new size without its bytes). Seen
// at each flush: the record file as it was when it was last flushed (its inode and size).
bool gCheckAppends = false;
ino_t gRecordIno = 0;
off_t gRecordFlushedSize = -1;

QString PathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = static_cast<ssize_t>(::syscall(SYS_readlink, link, target, sizeof target - 1));
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n))) : QString();
}

void CheckAppendsFirst(int fd) {
    if (!gCheckAppends || gInCheck || TrackRecordFile.isEmpty()) return;
    struct stat record {}, flushed {};
    if (::stat(QFile::encodeName(TrackRecordFile).constData(), &record) != 0 || ::fstat(fd, &flushed) != 0) return;
    if (flushed.st_dev == record.st_dev && flushed.st_ino == record.st_ino) {
        gRecordIno = record.st_ino;
        gRecordFlushedSize = record.st_size;
        return;
    }
    // A record file put in place whole was flushed before it took its name.
    if (record.st_ino != gRecordIno) {
        gRecordIno = record.st_ino;
        gRecordFlushedSize = record.st_size;
        return;
    }
    if (record.st_size > gRecordFlushedSize)
        gProblems << QStringLiteral("%1 flushed before the record file's append").arg(PathOfFd(fd));
}

// Removals flushed: the folders a name was removed from (a file's or an empty folder's) since
// their last flush, while the check runs.
bool gCheckRemovals = false;
QSet<QString> gUnflushedRemovals;

void NoteRemoval(int dirFd, const char* path, long result, bool folder) {
    if (!gCheckRemovals || result != 0) return;
    QString p = Decode(path);
    if (!p.startsWith(QLatin1Char('/'))) p = (dirFd == AT_FDCWD ? QDir::currentPath() : PathOfFd(dirFd)) + QLatin1Char('/') + p;
    p = QFileInfo(p).absoluteFilePath();
    // A removed folder has nothing left to flush: its own removal is flushed in its parent.
    if (folder) gUnflushedRemovals.remove(p);
    gUnflushedRemovals.insert(QFileInfo(p).absolutePath());
}

// Second names noted first: a track's file gets a second name only once the moves note holds its
// pair on the disk (a filesystem may commit the name with anything else flushed meanwhile, and
// never the note's unflushed bytes). Seen at each flush of the note: how much of it is flushed.
bool gCheckNotedNames = false;
qint64 gNoteFlushedSize = 0;
int gNoteFlushes = 0;
int gNoteWrites = 0;  // writes into the moves note while they are counted

void NoteFlushOf(int fd) {
    if (gCheckRemovals) gUnflushedRemovals.remove(PathOfFd(fd));
    struct stat st {};
    if (gCheckNotedNames && !movesnote::NotePath(txn::OpenLibraryPlace()).isEmpty() &&
        PathOfFd(fd) == QFileInfo(movesnote::NotePath(txn::OpenLibraryPlace())).absoluteFilePath() && ::fstat(fd, &st) == 0) {
        gNoteFlushedSize = st.st_size;
        ++gNoteFlushes;
    }
}

// A link from a track's name (not a work file's) to another name is a second name of the track.
void CheckNoted(const QString& from, const QString& to) {
    if (!gCheckNotedNames || !from.endsWith(QLatin1String(".mp3")) || !to.endsWith(QLatin1String(".mp3"))) return;
    QFile note(movesnote::NotePath(txn::OpenLibraryPlace()));
    const QByteArray flushed = note.open(QIODevice::ReadOnly) ? note.read(gNoteFlushedSize) : QByteArray();
    if (!flushed.contains(to.toUtf8())) gProblems << QStringLiteral("%1 was made before its pair was on the disk").arg(to);
}

// Folders made again: while counted, the mkdir calls that found a folder there already.
bool gCountFolders = false;
QStringList gMadeAgain;

int Flushed(long result) {
    if (gFailFlushes) {
        errno = EIO;
        return -1;
    }
    if (result == 0) gRecordDirty = false;
    return static_cast<int>(result);
}

}  // namespace

extern "C" {

// A rename seen: checked before, passed on, the new name noted.
static int Renamed(const char* call, int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    const QString step = QStringLiteral("%1 %2 -> %3").arg(QLatin1String(call), Decode(from), Decode(to));
    CheckRecords(step);
    CheckRemoval(step, Decode(from));
    const int result = static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
    if (result == 0) NoteNewName(Decode(to));
    return result;
}

int rename(const char* from, const char* to) { return Renamed("rename", AT_FDCWD, from, AT_FDCWD, to, 0); }

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return Renamed("renameat", fromDir, from, toDir, to, 0);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    return Renamed("renameat2", fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    CheckRecords(QStringLiteral("link %1 -> %2").arg(Decode(from), Decode(to)));
    CheckNoted(Decode(from), Decode(to));
    const int result = static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
    if (result == 0) NoteNewName(Decode(to));
    return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    CheckRecords(QStringLiteral("linkat %1 -> %2").arg(Decode(from), Decode(to)));
    const auto whole = [](int dir, const char* path) {
        return dir == AT_FDCWD || (path && path[0] == '/') ? Decode(path) : PathOfFd(dir) + QLatin1Char('/') + Decode(path);
    };
    CheckNoted(whole(fromDir, from), whole(toDir, to));
    const int result = static_cast<int>(::syscall(SYS_linkat, fromDir, from, toDir, to, flags));
    if (result == 0) NoteNewName(Decode(to));
    return result;
}

int unlink(const char* path) {
    const QString step = QStringLiteral("unlink %1").arg(Decode(path));
    CheckRecords(step);
    CheckRemoval(step, Decode(path));
    const long result = ::syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    NoteRemoval(AT_FDCWD, path, result, false);
    return static_cast<int>(result);
}

int unlinkat(int dirFd, const char* path, int flags) {
    const QString step = QStringLiteral("unlinkat %1").arg(Decode(path));
    CheckRecords(step);
    if (!(flags & AT_REMOVEDIR)) CheckRemoval(step, Decode(path));
    const long result = ::syscall(SYS_unlinkat, dirFd, path, flags);
    NoteRemoval(dirFd, path, result, flags & AT_REMOVEDIR);
    return static_cast<int>(result);
}

int mkdirat(int dir, const char* path, mode_t mode) {
    const long result = ::syscall(SYS_mkdirat, dir, path, mode);
    if (result != 0 && errno == EEXIST && gCountFolders) gMadeAgain << Decode(path);
    return static_cast<int>(result);
}
int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

int rmdir(const char* path) {
    const int result = static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, AT_REMOVEDIR));
    if (result != 0 && (errno == ENOTEMPTY || errno == EEXIST) && gWatching) gNotEmpty << Decode(path);
    NoteRemoval(AT_FDCWD, path, result, true);
    return result;
}

// A write seen: counted when it goes into the moves note while its pairs are watched.
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    if (gCheckNotedNames && !movesnote::NotePath(txn::OpenLibraryPlace()).isEmpty() &&
        PathOfFd(fd) == QFileInfo(movesnote::NotePath(txn::OpenLibraryPlace())).absoluteFilePath())
        ++gNoteWrites;
    return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buffer, n, offset));
}

int fsync(int fd) {
    CheckAppendsFirst(fd);
    NoteFlushOf(fd);
    ++gFlushes;
    return Flushed(gFailFlushes ? -1 : ::syscall(SYS_fsync, fd));
}
int fdatasync(int fd) {
    CheckAppendsFirst(fd);
    NoteFlushOf(fd);
    ++gFlushes;
    return Flushed(gFailFlushes ? -1 : ::syscall(SYS_fdatasync, fd));
}
int syncfs(int fd) {
    if (gCheckRemovals) gUnflushedRemovals.clear();  // the whole filesystem (the tests' one)
    ++gFlushes;
    return Flushed(gFailFlushes ? -1 : ::syscall(SYS_syncfs, fd));
}

}  // extern "C"

namespace {

class FileCallsTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    void TearDown() override {
        gWatching = gFailFlushes = false;
        MaintenanceTest::TearDown();
    }
    // Runs `command` with every step checked.
    template <typename Command>
    void Watch(Command command) {
        gProblems.clear();
        gSteps = 0;
        gRecordDirty = false;
        gWatching = true;
        command();
        gWatching = false;
        CheckRecordsNow();
        EXPECT_GT(gSteps, 0);
        EXPECT_EQ(gProblems, QStringList());
    }
    // Every record names a whole file now, and the rows match the records.
    void CheckRecordsNow() {
        gWatching = true;
        CheckRecords(QStringLiteral("the end"));
        gWatching = false;
        ExpectRecordsMatchRows();
        for (int r = 1; r <= List().Count(); ++r) EXPECT_TRUE(QFileInfo(RowPath(r)).isFile()) << RowPath(r).toStdString();
    }
};

// Every command that gives a track's file a new place: the new name is there before the
// record names it, and the old name goes only once that record is on the disk.
TEST_F(FileCallsTest, ATrackFileGetsItsNewPlaceBeforeItsRecordAndLosesItsOldOneAfter) {
    struct Case {
        const char* name;
        std::function<void()> run;
        QStringList expected;  // files under the library folder afterwards
    };
    const QList<Case> cases{
        {"Tracks > Import > Track",
         [this] {
             MakeTrack(Outside("one/a.mp3"), Tags("Abba", "Gold", "a"));
             Watch([&] {
                 boxes.File(Outside("one/a.mp3"));
                 window->mnu_Library_Add_MP3_Click();
             });
         },
         {"Abba/Gold/a.mp3"}},
        {"Tracks > Import > Folder",
         [this] {
             MakeTrack(Outside("two/b.mp3"), Tags("Abba", "Gold", "b"));
             MakeTrack(Outside("two/c.mp3"), Tags("Cure", "Wish", "c"));
             Watch([&] {
                 boxes.Folder(Outside("two"));
                 window->mnu_Library_Scan_Folder_Click();
             });
         },
         {"Abba/Gold/b.mp3", "Cure/Wish/c.mp3"}},
        {"Tracks > Relocate > All",
         [this] {
             AddTrack("X/d.mp3", Tags("Abba", "Gold", "d"));
             AddTrack("Y/e.mp3", Tags("Cure", "Wish", "e"));
             List().SetSelectedItem(1);
             Watch([&] { window->mnu_Library_Relocate_All_Click(); });
         },
         {"Abba/Gold/d.mp3", "Cure/Wish/e.mp3"}},
        {"Library > Move with a track outside the library",
         [this] {
             AddTrack("Abba/Gold/f.mp3", Tags("Abba", "Gold", "f"));
             MakeTrack(Outside("three/g.mp3"), Tags("Cure", "Wish", "g"));
             ASSERT_TRUE(window->Add_MP3(Outside("three/g.mp3")));
             Watch([&] {
                 boxes.Answer(ui::OK).Folder(dir + "/moved");
                 window->mnu_Library_Move_Click();
             });
         },
         {"Abba/Gold/f.mp3", "Cure/Wish/g.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewLibrary();
        ASSERT_FALSE(HasFatalFailure());
        c.run();
        ASSERT_FALSE(HasFatalFailure());
        QStringList found;
        for (int r = 1; r <= List().Count(); ++r) found << RowPath(r).mid(LibraryFolder.size());
        found.sort();
        EXPECT_EQ(found, c.expected);
    }
}

// Library > Move takes the old folders away once their tracks have gone, and tries no folder
// that still holds a file: not the artist folder while its next album is still to come, and
// none while a track cannot be placed (a file of that name was already at the new place: every
// track stays).
TEST_F(FileCallsTest, MoveRemovesOnlyFoldersItHasEmptied) {
    OpenNewLibrary();
    AddTrack("Abba/Gold/a.mp3", Tags("Abba", "Gold", "a"));
    AddTrack("Abba/Gold/b.mp3", Tags("Abba", "Gold", "b"));
    AddTrack("Abba/More/c.mp3", Tags("Abba", "More", "c"));
    AddTrack("Abba/Most/d.mp3", Tags("Abba", "Most", "d"));
    AddTrack("Cure/Wish/e.mp3", Tags("Cure", "Wish", "e"));
    const QString oldMain = LibraryFolder;
    // A file of the same name but other content at the new place: that track stays.
    MakeTrack(dir + "/moved/Cure/Wish/e.mp3", Tags("Other", "Other", "other"));
    gNotEmpty.clear();
    // Every name the move removes (the new names it takes back, the old names, the emptied
    // folders) is flushed away before the command ends.
    gUnflushedRemovals.clear();
    gCheckRemovals = true;
    Watch([&] {
        boxes.Answer(ui::OK).Folder(dir + "/moved");
        window->mnu_Library_Move_Click();
    });
    gCheckRemovals = false;
    EXPECT_EQ(gUnflushedRemovals, QSet<QString>());
    EXPECT_EQ(gNotEmpty, QStringList());
    EXPECT_TRUE(QFileInfo(oldMain + "Abba/Gold/a.mp3").isFile());
    EXPECT_TRUE(QFileInfo(oldMain + "Cure/Wish/e.mp3").isFile());

    // With the other file out of the way every track moves, and the old tree goes.
    ASSERT_TRUE(QFile::remove(dir + "/moved/Cure/Wish/e.mp3"));
    gCheckRemovals = true;
    Watch([&] {
        boxes.Answer(ui::OK).Folder(dir + "/moved");
        window->mnu_Library_Move_Click();
    });
    gCheckRemovals = false;
    EXPECT_EQ(gUnflushedRemovals, QSet<QString>());
    EXPECT_EQ(gNotEmpty, QStringList());
    EXPECT_FALSE(QFileInfo::exists(oldMain + "Abba"));
    EXPECT_TRUE(QFileInfo(dir + "/moved/Cure/Wish/e.mp3").isFile());
}

// Tracks > Rename gives a file its new name as a relocation gives it its new place: the new
// name first, then the record naming it (flushed), then the old name goes. A full disk (the
// record cannot be written) and a failing flush leave every row and record naming a whole file,
// and the failure is said.
TEST_F(FileCallsTest, RenameNamesTheFileBeforeItsRecordAndLosesNoTrackOnAFailingDisk) {
    struct Case {
        const char* what;
        enum { Kill, FullDisk, FailingFlush } fault;
        bool all;  // Rename > All, else Rename > Track
    } cases[] = {{"every step, All", Case::Kill, true},
                 {"every step, Track", Case::Kill, false},
                 {"a failing flush, All", Case::FailingFlush, true},
                 {"a full disk, All", Case::FullDisk, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenNewLibrary();
        boxes.Clear();
        AddTrack("Abba/Gold/x1.mp3", Tags("Abba", "Gold", "One"));
        AddTrack("Abba/Gold/x2.mp3", Tags("Abba", "Gold", "Two"));
        AddTrack("Cure/Wish/x3.mp3", Tags("Cure", "Wish", "Three"));
        QStringList before, renamed;
        QHash<QString, QByteArray> contents;  // by the track's title
        for (int r = 1; r <= List().Count(); ++r) {
            before << RowPath(r);
            renamed << List().SubItem(r, FieldFolder) + "/" +
                           window->MakeNewTrack(r, List().SubItem(r, FieldVA) == "No" ? 0 : 1);
            contents.insert(List().SubItem(r, FieldTitle), testsupport::ReadAll(RowPath(r)));
        }
        const auto run = [&] {
            List().SetSelectedItem(1);
            if (c.all) window->mnu_Library_Rename_All_Click();
            else window->mnu_Library_Rename_Track_Click();
        };
        if (c.fault == Case::Kill) {
            Watch(run);
        } else if (c.fault == Case::FullDisk) {
            FileSizeLimit full;
            ASSERT_TRUE(full.Arm(64));
            run();
        } else {
            gFailFlushes = true;
            run();
            gFailFlushes = false;
        }
        CheckRecordsNow();
        for (int r = 1; r <= List().Count(); ++r)
            EXPECT_EQ(testsupport::ReadAll(RowPath(r)), contents.value(List().SubItem(r, FieldTitle))) << RowPath(r).toStdString();
        QStringList found;
        for (int r = 1; r <= List().Count(); ++r) found << RowPath(r);
        if (c.fault != Case::Kill) {
            // The record naming the new name cannot reach the disk: every track keeps its name.
            EXPECT_EQ(found, before);
        }
        if (c.fault == Case::FullDisk) {
            // The note of the moves does not fit: the command stops before its first track.
            const auto said = Boxes("Rename failure");
            ASSERT_EQ(said.size(), 1);
            // The note, or the library's history that its seal moves on first, is what fails.
            const QString head = "The following track couldn't be renamed:" + kBreak + before.at(0) + kBreak;
            EXPECT_TRUE(said.at(0).text.startsWith(head + movesnote::NotePath(txn::OpenLibraryPlace()) + ": ") ||
                        said.at(0).text.startsWith(head + fs::NoteHistoryPath(TrackRecordFile) + ": "))
                << said.at(0).text.toStdString();
        } else if (c.fault == Case::Kill) {
            const QStringList expected = c.all ? renamed : QStringList{renamed.at(0), before.at(1), before.at(2)};
            EXPECT_EQ(found, expected);
        }
        if (c.fault == Case::FailingFlush) {
            // The note of the moves cannot reach the disk: the command stops before its first
            // track, and says why.
            const auto failure = Boxes("Rename failure");
            ASSERT_EQ(failure.size(), 1);
            EXPECT_EQ(failure.at(0).text, "The following track couldn't be renamed:" + kBreak + before.at(0) + kBreak +
                                              QString::fromLocal8Bit(std::strerror(EIO)));
        } else if (c.fault == Case::Kill) {
            EXPECT_EQ(boxes.Count(), 0);
            for (int i = 0; i < before.size(); ++i)
                if (found.at(i) != before.at(i)) {
                    EXPECT_FALSE(QFileInfo::exists(before.at(i))) << before.at(i).toStdString();
                }
        }
    }
}

// Every flush fails (a failing disk): the command reports it, and no track's file is lost.
TEST_F(FileCallsTest, AFailingFlushIsReportedAndTheFilesStayWhole) {
    AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
    AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
    AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
    QHash<QString, QByteArray> contents;
    for (int r = 1; r <= List().Count(); ++r) contents.insert(List().SubItem(r, FieldFilename), testsupport::ReadAll(RowPath(r)));
    const auto expectWhole = [&] {
        for (int r = 1; r <= List().Count(); ++r)
            EXPECT_EQ(testsupport::ReadAll(RowPath(r)), contents.value(List().SubItem(r, FieldFilename)))
                << RowPath(r).toStdString();
        ExpectRecordsMatchRows();
    };

    // Library > Move: nothing is taken from the old place, the library stays there.
    const QString to = dir + "/moved";
    gFailFlushes = true;
    boxes.Answer(ui::OK).Folder(to);
    window->mnu_Library_Move_Click();
    gFailFlushes = false;
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    // The move's own note cannot reach the disk: nothing is placed in the new folder.
    EXPECT_EQ(report.at(0).text, "The library was not moved." + kBreak + QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_FALSE(QFileInfo::exists(to + "/Abba"));
    EXPECT_EQ(LibraryFolder, Music() + "/");
    EXPECT_EQ(General("LIB_FOLDER"), Music() + "/");
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3"})
        EXPECT_EQ(testsupport::ReadAll(Music(rel)), contents.value(QFileInfo(rel).fileName())) << rel;
    expectWhole();
    // The library as a fresh load reads it.
    window->OpenLibrary(otl);
    ASSERT_EQ(List().Count(), 3);
    expectWhole();

    // Tracks > ERASE: the record cannot be freed (its new content cannot reach the disk), so
    // the track keeps its row, record and file, and both failures are told.
    boxes.Clear();
    List().SetSelectedItem(1);
    const QString erased = RowPath(1);
    gFailFlushes = true;
    window->mnu_Tracks_Delete_Track_Click();
    gFailFlushes = false;
    const auto failure = Boxes("Library file update failure");
    ASSERT_EQ(failure.size(), 1);
    EXPECT_EQ(failure.at(0).text, "1 tracks could not be removed (their records could not be freed)." + kBreak +
                                      "Not everything could be written to the disk:" + kBreak +
                                      QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(List().Count(), 3);
    EXPECT_TRUE(QFileInfo(erased).isFile());
    expectWhole();
}

// Tracks > Copy of many tracks flushes their copies together, not each copy by itself. On a
// failing disk no copy takes its name, and the box names the tracks (the first 20 of them, a
// box of every name would outgrow the screen) and the system's reason.
TEST_F(FileCallsTest, CopyFlushesItsCopiesTogetherAndNamesWhatAFailingDiskKept) {
    constexpr int kTracks = 25;
    for (int i = 1; i <= kTracks; ++i)
        AddTrack(QStringLiteral("Abba/Gold/a%1.mp3").arg(i, 2, 10, QLatin1Char('0')),
                 Tags("Abba", "Gold", QStringLiteral("a%1").arg(i)));
    ASSERT_EQ(List().Count(), kTracks);
    const auto selectAll = [&] {
        List().SetMultiSelect(true);
        for (int r = 1; r <= kTracks; ++r) List().SetSelected(r, true);
    };
    const QString copies = dir + "/copies";
    ASSERT_TRUE(QDir().mkpath(copies));

    selectAll();
    boxes.Folder(copies);
    gFlushes = 0;
    window->mnu_Tracks_Copy_Selection_Click();
    EXPECT_EQ(QDir(copies).entryList(QDir::Files).size(), kTracks);
    for (int r = 1; r <= kTracks; ++r)
        EXPECT_EQ(testsupport::ReadAll(copies + "/" + List().SubItem(r, FieldFilename)), testsupport::ReadAll(RowPath(r)));
    // The filesystem's flush and those of the folders (again for each second the run may take),
    // not two flushes a copy.
    EXPECT_LT(gFlushes, kTracks);
    EXPECT_EQ(Boxes("Copy failure").size(), 0);

    const QString failing = dir + "/failing";
    ASSERT_TRUE(QDir().mkpath(failing));
    boxes.Clear();
    selectAll();
    boxes.Folder(failing);
    gFailFlushes = true;
    window->mnu_Tracks_Copy_Selection_Click();
    gFailFlushes = false;
    EXPECT_EQ(QDir(failing).entryList(QDir::Files | QDir::Hidden), QStringList());
    QString expected = "The following tracks could not be copied to " + failing + "/:";
    for (int r = 1; r <= 20; ++r) expected += kBreak + List().SubItem(r, FieldFilename);
    expected += kBreak + "..." + kBreak + "Not everything could be written to the disk:" + kBreak;
    const auto failure = Boxes("Copy failure");
    ASSERT_EQ(failure.size(), 1);
    EXPECT_TRUE(failure.at(0).text.startsWith(expected) &&
                failure.at(0).text.endsWith(QString::fromLocal8Bit(std::strerror(EIO))))
        << failure.at(0).text.toStdString();
}

// Import > Folder of many tracks flushes their copies together (their data, then their names,
// then their records), not each copy by itself. On a failing disk no copy takes its name and no
// row names one: each file's box gives the system's reason, and the sources stay.
TEST_F(FileCallsTest, ImportFlushesItsCopiesTogetherAndNamesNoneOnAFailingDisk) {
    constexpr int kTracks = 40;
    // No flush at a batch second: the count does not depend on the machine's speed.
    struct LongInterval {
        qint64 interval = fs::DurabilityBatch::SyncInterval();
        LongInterval() { fs::DurabilityBatch::SetSyncInterval(3'600'000); }
        ~LongInterval() { fs::DurabilityBatch::SetSyncInterval(interval); }
    } longInterval;
    QStringList names;
    const auto makeSources = [&] {
        names.clear();
        for (int i = 1; i <= kTracks; ++i) {
            names << QStringLiteral("t%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
            // Every other track names its album, and leaves the quarantine folder for it.
            MakeTrack(Outside("cd/" + names.last()),
                      i % 2 ? std::optional<Tags>(Tags("Abba", "Gold", names.last())) : std::nullopt);
        }
        boxes.Clear();
        boxes.Folder(Outside("cd"));
    };
    makeSources();
    gFlushes = 0;
    window->mnu_Library_Scan_Folder_Click();
    const int flushes = gFlushes;
    EXPECT_EQ(boxes.History().size(), 1) << "only the folder dialog";
    ASSERT_EQ(List().Count(), kTracks);
    for (int r = 1; r <= kTracks; ++r) {
        EXPECT_EQ(List().SubItem(r, FieldFilename), names.at(r - 1));
        EXPECT_EQ(testsupport::ReadAll(RowPath(r)), testsupport::ReadAll(Outside("cd/" + names.at(r - 1))));
        EXPECT_EQ(RowPath(r), Music((r % 2 ? "Abba/Gold/" : "Quarantaine/") + names.at(r - 1)));
    }
    ExpectRecordsMatchRows();
    // The filesystem's flush and those of the notes, the folders and the records, not eight a copy.
    EXPECT_LT(flushes, kTracks);

    OpenNewLibrary();
    makeSources();
    gFailFlushes = true;
    window->mnu_Library_Scan_Folder_Click();
    gFailFlushes = false;
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(QDir(QuarantineFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
    const auto errors = Boxes("File error");
    ASSERT_FALSE(errors.isEmpty());
    for (const auto& box : errors)
        EXPECT_TRUE(box.text.endsWith(QString::fromLocal8Bit(std::strerror(EIO)))) << box.text.toStdString();
    EXPECT_EQ(QDir(Outside("cd")).entryList(QDir::Files), names);
}

// Import > Folder appends each track's record in place and then relocates the track (the note
// of the moves first): every flush in between comes after the record file's append is flushed.
TEST_F(FileCallsTest, ImportFlushesTheRecordFilesAppendsBeforeAnythingElse) {
    const QString folder = Outside("cd");
    MakeTrack(folder + "/a.mp3", Tags("Band", "Disc", "a"));
    MakeTrack(folder + "/b.mp3", Tags("Band", "Disc", "b"));
    MakeTrack(folder + "/c.mp3", Tags("Cure", "Wish", "c"));
    gProblems.clear();
    gRecordIno = 0;
    gRecordFlushedSize = -1;
    struct stat record {};
    ASSERT_EQ(::stat(QFile::encodeName(TrackRecordFile).constData(), &record), 0);
    gRecordIno = record.st_ino;
    gRecordFlushedSize = record.st_size;
    boxes.Folder(folder);
    gCheckAppends = true;
    window->mnu_Library_Scan_Folder_Click();
    gCheckAppends = false;
    EXPECT_EQ(List().Count(), 3);
    EXPECT_EQ(RowPath(1), Music("Band/Disc/a.mp3"));
    EXPECT_EQ(gProblems, QStringList());
}

// Import, Relocate and Rename give a track's file its new name only once the moves note's pair
// is on the disk, and note a batch second's moves in one flush, not one a track.
TEST_F(FileCallsTest, ASecondNameIsMadeOnceItsPairIsOnDiskWithOneNoteFlushABatchSecond) {
    constexpr int kTracks = 6;
    const auto tags = [](int i) {
        return Tags(i % 2 ? QStringLiteral("Abba") : QStringLiteral("Cure"), QStringLiteral("Album %1").arg(i % 3),
                    QStringLiteral("t%1").arg(i));
    };
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> run;
    } cases[] = {
        {"Tracks > Import > Folder",
         [&] {
             for (int i = 1; i <= kTracks; ++i) MakeTrack(Outside(QStringLiteral("cd/t%1.mp3").arg(i)), tags(i));
         },
         [&] {
             boxes.Folder(Outside("cd"));
             window->mnu_Library_Scan_Folder_Click();
         }},
        {"Tracks > Relocate > All",
         [&] {
             for (int i = 1; i <= kTracks; ++i) AddTrack(QStringLiteral("misc/t%1.mp3").arg(i), tags(i));
             List().SetSelectedItem(1);
         },
         [&] { window->mnu_Library_Relocate_All_Click(); }},
        {"Tracks > Relocate > Selection",
         [&] {
             for (int i = 1; i <= kTracks; ++i) AddTrack(QStringLiteral("misc/t%1.mp3").arg(i), tags(i));
             SelectTitles({QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4"),
                           QStringLiteral("t5"), QStringLiteral("t6")});
         },
         [&] { window->mnu_Library_Relocate_Selection_Click(); }},
        {"Tracks > Relocate > Album",
         [&] {
             for (int i = 1; i <= kTracks; ++i)
                 AddTrack(QStringLiteral("misc/t%1.mp3").arg(i), Tags(QStringLiteral("Abba"), QStringLiteral("Gold"), QStringLiteral("t%1").arg(i)));
             List().SetSelectedItem(1);
         },
         [&] { window->mnu_Library_Relocate_Album_Click(); }},
        {"Tracks > Rename > All",
         [&] {
             for (int i = 1; i <= kTracks; ++i) AddTrack(QStringLiteral("Abba/Gold/x%1.mp3").arg(i), tags(i));
             List().SetSelectedItem(1);
         },
         [&] { window->mnu_Library_Rename_All_Click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewLibrary();
        ASSERT_FALSE(HasFatalFailure());
        c.setUp();
        const QStringList before = [&] {
            QStringList paths;
            for (int r = 1; r <= List().Count(); ++r) paths << RowPath(r);
            return paths;
        }();
        gProblems.clear();
        gNoteFlushedSize = 0;
        gNoteFlushes = 0;
        gNoteWrites = 0;
        gCheckNotedNames = true;
        c.run();
        gCheckNotedNames = false;
        EXPECT_EQ(gProblems, QStringList());
        ASSERT_EQ(List().Count(), kTracks);
        int moved = 0;
        for (int r = 1; r <= List().Count(); ++r) moved += before.contains(RowPath(r)) ? 0 : 1;
        EXPECT_EQ(moved, kTracks);
        // All within a second or two: one write and one flush of the note a batch second, not one
        // a track.
        EXPECT_GE(gNoteFlushes, 1);
        EXPECT_LE(gNoteFlushes, 2);
        EXPECT_GE(gNoteWrites, 1);
        EXPECT_LE(gNoteWrites, 2);
    }
}

// Relocate makes each album folder once a command, not once a track: no mkdir of the command finds
// its folder there already (the tracks come from one folder into two new album folders, or one).
TEST_F(FileCallsTest, RelocateMakesEachAlbumFolderOnce) {
    using Command = void (Base::*)();
    const struct {
        const char* name;
        Command command;
        int moved;
    } cases[] = {{"All", &Base::mnu_Library_Relocate_All_Click, 8},
                 {"Selection", &Base::mnu_Library_Relocate_Selection_Click, 8},
                 {"Album", &Base::mnu_Library_Relocate_Album_Click, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewLibrary();
        ASSERT_FALSE(HasFatalFailure());
        QStringList titles;
        for (int i = 1; i <= 8; ++i) {
            titles << QStringLiteral("t%1").arg(i);
            AddTrack(QStringLiteral("misc/t%1.mp3").arg(i),
                     Tags(QStringLiteral("Abba"), i % 2 ? QStringLiteral("Gold") : QStringLiteral("Blue"), titles.last()));
        }
        SelectTitles(titles);
        gMadeAgain.clear();
        gCountFolders = true;
        (window.get()->*c.command)();
        gCountFolders = false;
        EXPECT_EQ(gMadeAgain, QStringList());
        int moved = 0;
        for (int r = 1; r <= List().Count(); ++r) moved += RowPath(r).contains(QStringLiteral("/Abba/")) ? 1 : 0;
        EXPECT_EQ(moved, c.moved);
        ExpectRecordsMatchRows();
    }
}

}  // namespace

// Library > Move and its note as the disk sees them. This program stands in for the system by
// defining the calls that write the note (pwrite), make or take away names (link, symlink,
// rename, mkdir, unlink and their *at forms) and flush (fsync, fdatasync, syncfs) of its own;
// the program's code calls these, and each passes the call on to the kernel.
//
// - A note entry that cannot be written (a full disk: the note's write fails with ENOSPC) stops
//   the move there: what was placed is taken back, and the report says why.
// - Every name the move makes in the new folder (a track's new name or link, an album picture, a
//   folder) is held by the note's part on the disk before it is made.
// - Killed at any of those calls, then another program's flush on the same filesystem, then a
//   power cut: the names made so far are on the disk (the other flush committed them), the note
//   only as far as it was flushed, its later bytes zeros (ext4: the size reaches the disk without
//   the data) or missing (XFS). One load then leaves the library whole in one of its two main
//   folders: no second name, every album picture with its album's rows, the note emptied.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QSet>

#include <functional>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace maintest;

namespace {

bool gQuiet = false;          // the test's own calls (pictures, restores) are passed on unseen
int gFailNoteWrite = 0;       // the note's write of this number fails with ENOSPC (0: none)
int gNoteWrites = 0;          // the note's writes so far
QByteArray gNoteFlushed;      // the note's bytes as its last flush left them on the disk
QString gNewRoot;             // the new main folder (no trailing "/") whose names the order check watches
QStringList gProblems;        // names made before the note held them
std::function<void()> gAtCall;  // at the entry of each name change and flush, while set

QString Decode(const char* path) { return path ? QFile::decodeName(path) : QString(); }

QString PathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = static_cast<ssize_t>(::syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1));
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n))) : QString();
}

QString Whole(int dirFd, const char* path) {
    const QString p = Decode(path);
    if (dirFd == AT_FDCWD || p.startsWith(QLatin1Char('/'))) return QFileInfo(p).absoluteFilePath();
    return PathOfFd(dirFd) + QLatin1Char('/') + p;
}

QString NotePath() { return TrackRecordFile.isEmpty() ? QString() : QFileInfo(TrackRecordFile + ".library-move").absoluteFilePath(); }

bool IsNote(int fd) { return !gQuiet && !NotePath().isEmpty() && PathOfFd(fd) == NotePath(); }

// A kill could come here: the test's point.
void AtCall() {
    if (gQuiet || !gAtCall) return;
    gQuiet = true;
    gAtCall();
    gQuiet = false;
}

// A name is about to be made at `path`: inside the new main folder, the note's flushed part
// holds it, or a folder above it that the move notes it makes. The new main folder's
// quarantine folder is made only once the library is there (every record names the new folder).
void CheckNoted(const QString& path) {
    if (gQuiet || gNewRoot.isEmpty() || (path != gNewRoot && !path.startsWith(gNewRoot + "/"))) return;
    if (path == gNewRoot + "/Quarantaine") return;
    for (QString p = path; p == gNewRoot || p.startsWith(gNewRoot + "/"); p = QFileInfo(p).path())
        if (gNoteFlushed.contains(QFile::encodeName(p) + '\0')) return;
    gProblems << path + " was made before the note held it on the disk";
}

void NoteFlushOf(int fd) {
    if (!IsNote(fd)) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    QByteArray bytes(qsizetype(st.st_size), '\0');
    if (::pread(fd, bytes.data(), size_t(bytes.size()), 0) == bytes.size()) gNoteFlushed = bytes;
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    if (IsNote(fd) && ++gNoteWrites == gFailNoteWrite) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buffer, n, offset));
}
ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) { return pwrite(fd, buffer, n, offset); }

// A name made at `to` (in the folder `toDir`) by the call that gave `result`.
static int Made(long result, int toDir, const char* to) {
    if (result == 0) CheckNoted(Whole(toDir, to));
    return static_cast<int>(result);
}

int link(const char* from, const char* to) {
    AtCall();
    return Made(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0), AT_FDCWD, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    AtCall();
    return Made(::syscall(SYS_linkat, fromDir, from, toDir, to, flags), toDir, to);
}
int symlink(const char* text, const char* to) {
    AtCall();
    return Made(::syscall(SYS_symlinkat, text, AT_FDCWD, to), AT_FDCWD, to);
}
int symlinkat(const char* text, int toDir, const char* to) {
    AtCall();
    return Made(::syscall(SYS_symlinkat, text, toDir, to), toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    AtCall();
    return Made(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags), toDir, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) { return renameat2(fromDir, from, toDir, to, 0); }
int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }
int mkdirat(int dir, const char* path, mode_t mode) {
    AtCall();
    return Made(::syscall(SYS_mkdirat, dir, path, mode), dir, path);
}
int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }
int unlinkat(int dir, const char* path, int flags) {
    AtCall();
    return static_cast<int>(::syscall(SYS_unlinkat, dir, path, flags));
}
int unlink(const char* path) { return unlinkat(AT_FDCWD, path, 0); }
int rmdir(const char* path) { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }
int fsync(int fd) {
    AtCall();
    const int result = static_cast<int>(::syscall(SYS_fsync, fd));
    if (result == 0) NoteFlushOf(fd);
    return result;
}
int fdatasync(int fd) {
    AtCall();
    const int result = static_cast<int>(::syscall(SYS_fdatasync, fd));
    if (result == 0) NoteFlushOf(fd);
    return result;
}
int syncfs(int fd) {
    AtCall();
    const int result = static_cast<int>(::syscall(SYS_syncfs, fd));
    if (result == 0 && !NotePath().isEmpty()) {
        gQuiet = true;
        gNoteFlushed = testsupport::ReadAll(NotePath());
        gQuiet = false;
    }
    return result;
}

}  // extern "C"

namespace {

// One entry of a folder tree: a file's bytes and identity, a link's text, or a folder.
struct Entry {
    char type = 'd';  // 'f' file, 'l' link, 'd' folder
    QByteArray data;
    QString id;       // a file's device and inode: names of one file share it
    bool operator==(const Entry& o) const { return type == o.type && data == o.data; }
};
using Tree = QMap<QString, Entry>;

// The tree below `root` (no link followed; lock files passed over), with `note` as the note's
// bytes.
Tree TreeOf(const QString& root, const QString& notePath = QString(), const QByteArray* note = nullptr) {
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".lock")) continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        Entry e;
        if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            e.data = QFile::encodeName(QFileInfo(path).symLinkTarget());
            char text[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
            if (n > 0) e.data = QByteArray(text, qsizetype(n));
        } else if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            e.data = note && path == notePath ? *note : testsupport::ReadAll(path);
            e.id = QString::number(st.st_dev) + ":" + QString::number(st.st_ino);
        }
        tree.insert(path, e);
    }
    return tree;
}

// Puts the tree below `root` back as `tree` had it (lock files stay), names of one file as
// hard links of one file.
void WriteTree(const QString& root, const Tree& tree) {
    for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString path = root + "/" + name;
        if (path.endsWith(".lock")) continue;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) QDir(path).removeRecursively();
        else QFile::remove(path);
    }
    QHash<QString, QString> firstName;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QByteArray path = QFile::encodeName(it.key());
        const Entry& e = it.value();
        if (e.type == 'd') ::mkdir(path.constData(), 0755);
        else if (e.type == 'l') ::symlink(e.data.constData(), path.constData());
        else if (firstName.contains(e.id)) ::link(QFile::encodeName(firstName.value(e.id)).constData(), path.constData());
        else {
            testsupport::WriteAll(it.key(), e.data);
            firstName.insert(e.id, it.key());
        }
    }
}

class MoveNoteDiskTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
        if (HasFatalFailure()) return;
        // Two albums with pictures, a track in the main folder, and two tracks that are the
        // user's relative links: one to a file outside the library, one to a track inside it.
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
        AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
        AddTrack("loose.mp3", Tags("", "", "loose"));
        ASSERT_TRUE(testsupport::WriteAll(Music("Abba/Gold/Folder.jpg"), "big picture"));
        ASSERT_TRUE(testsupport::WriteAll(Music("Abba/Gold/AlbumArtSmall.jpg"), "small picture"));
        ASSERT_TRUE(testsupport::WriteAll(Music("Cure/Wish/Folder.jpg"), "cure picture"));
        librarytest::MakeTrack(dir + "/outside/o.mp3", Tags("Out", "Side", "o"));
        ASSERT_TRUE(QDir().mkpath(Music("Links")));
        ASSERT_EQ(::symlink("../../outside/o.mp3", QFile::encodeName(Music("Links/out.mp3")).constData()), 0);
        ASSERT_EQ(::symlink("../Abba/Gold/a1.mp3", QFile::encodeName(Music("Links/in.mp3")).constData()), 0);
        ASSERT_TRUE(window->Add_MP3(Music("Links/out.mp3")));
        ASSERT_TRUE(window->Add_MP3(Music("Links/in.mp3")));
        ASSERT_EQ(List().Count(), 6);
        for (int r = 1; r <= List().Count(); ++r) contents[List().SubItem(r, FieldFilename)] = testsupport::ReadAll(RowPath(r));
    }
    void TearDown() override {
        gAtCall = nullptr;
        gFailNoteWrite = 0;
        gNewRoot.clear();
        MaintenanceTest::TearDown();
    }
    QString Main() const { return Music() + "/"; }
    void Move(const QString& to) {
        boxes.Answer(ui::OK).Folder(to);
        window->mnu_Library_Move_Click();
    }
    // The library as one load leaves it: whole in `main` (with its trailing "/"), each track
    // with one name and its bytes, each album picture beside its album's tracks only, links
    // resolving, no work file, the note empty.
    void ExpectWholeIn(const QString& main, const QString& other) {
        EXPECT_EQ(LibraryFolder, main);
        EXPECT_EQ(General("LIB_FOLDER"), main);
        ASSERT_EQ(List().Count(), contents.size());
        for (int r = 1; r <= List().Count(); ++r) {
            const QString path = RowPath(r);
            SCOPED_TRACE(path.toStdString());
            EXPECT_TRUE(path.startsWith(main));
            EXPECT_EQ(testsupport::ReadAll(path), contents.value(List().SubItem(r, FieldFilename)));
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(st.st_nlink, 1u);
            }
            // No second name in the other main folder.
            const QString there = other + path.mid(main.size());
            EXPECT_FALSE(QFileInfo::exists(there) || QFileInfo(there).isSymLink()) << there.toStdString();
        }
        for (const char* picture : {"Abba/Gold/Folder.jpg", "Abba/Gold/AlbumArtSmall.jpg", "Cure/Wish/Folder.jpg"}) {
            EXPECT_TRUE(QFileInfo(main + picture).isFile()) << main.toStdString() << picture;
            EXPECT_FALSE(QFileInfo::exists(other + picture)) << other.toStdString() << picture;
        }
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_TRUE(fs::KeyOfNameBeside(QFileInfo(path).fileName()).isEmpty()) << "work file " << path.toStdString();
        }
        EXPECT_TRUE(testsupport::ReadAll(TrackRecordFile + ".library-move").isEmpty());
    }

    QHash<QString, QByteArray> contents;
};

// A full disk at any of the note's writes: the move stops at that step and takes back what it
// placed; nothing is left in the new folder, every track stays where it was, and the report gives
// the system's reason. The last run, with no write failing, moves the library.
TEST_F(MoveNoteDiskTest, ANoteEntryThatCannotBeWrittenStopsTheMoveAndTakesItBack) {
    // Enough albums that the note holds the steps ahead in several parts.
    for (int album = 0; album < 30; ++album)
        for (int track = 0; track < 10; ++track) {
            const QString name = QStringLiteral("m%1-%2.mp3").arg(album).arg(track);
            AddTrack(QStringLiteral("Many/Album%1/").arg(album) + name, std::nullopt);
            contents[name] = testsupport::ReadAll(Music(QStringLiteral("Many/Album%1/").arg(album) + name));
        }
    const Tree before = TreeOf(Music());
    int k = 1;
    for (;; ++k) {
        SCOPED_TRACE("the note's write " + std::to_string(k) + " fails");
        const QString to = dir + "/moved" + QString::number(k);
        // A folder of the new tree that is there already: its names are looked at one by one.
        ASSERT_TRUE(QDir().mkpath(to + "/Cure/Wish"));
        const Tree targetBefore = TreeOf(to);
        gNewRoot = to;
        gProblems.clear();
        gNoteFlushed.clear();
        gNoteWrites = 0;
        gFailNoteWrite = k;
        boxes.Clear();
        Move(to);
        gFailNoteWrite = 0;
        gNewRoot.clear();
        EXPECT_EQ(gProblems, QStringList());
        if (gNoteWrites < k) {
            // No write failed: the whole move.
            EXPECT_TRUE(Boxes("Move report").isEmpty());
            ExpectWholeIn(to + "/", Main());
            break;
        }
        const auto report = Boxes("Move report");
        ASSERT_EQ(report.size(), 1);
        EXPECT_TRUE(report.at(0).text.contains("No space left on device")) << report.at(0).text.toStdString();
        if (k > 1) {
            EXPECT_TRUE(report.at(0).text.contains("The note of the move could not be written: ")) << report.at(0).text.toStdString();
            EXPECT_TRUE(report.at(0).text.endsWith("The library stays in " + Main())) << report.at(0).text.toStdString();
        }
        EXPECT_EQ(TreeOf(Music()), before);
        EXPECT_EQ(TreeOf(to), targetBefore);
        ExpectWholeIn(Main(), to + "/");
        // The next load finds nothing to finish.
        boxes.Clear();
        window->CloseLibrary();
        window->OpenLibrary(otl);
        EXPECT_TRUE(Boxes("Move report").isEmpty());
        ExpectWholeIn(Main(), to + "/");
        if (HasFailure()) return;
    }
    // Each write was failed in turn: the note's start, then the steps of 256 rows or more (the
    // rest of the last folder with them) in each write, so that the 306 rows in 34 folders take
    // two writes and two flushes, not one a folder.
    EXPECT_EQ(k, 4);
}

// Killed at each name change or flush of the move, then another program's flush, then a power
// cut: the names made so far are on the disk, the note as far as its last flush (its later
// bytes zeros, or cut off). One load leaves the library whole in one of its main folders. Every
// name the move made in the new folder was held by the note on the disk before it was made.
TEST_F(MoveNoteDiskTest, CutAfterAKillAndAnotherProgramsFlushOneLoadLeavesTheLibraryWhole) {
    const QString to = dir + "/moved";
    ASSERT_TRUE(QDir().mkpath(to + "/Cure/Wish"));
    const QString notePath = NotePath();
    struct Cut {
        QString at;
        Tree zerosAfter;  // the note's unflushed bytes read as zeros (ext4)
        Tree cutAfter;    // the note as long as its last flush left it (XFS)
    };
    QVector<Cut> cuts;
    int calls = 0;
    gNoteFlushed.clear();
    gProblems.clear();
    gAtCall = [&] {
        ++calls;
        const QByteArray now = testsupport::ReadAll(notePath);
        QByteArray zeros = gNoteFlushed.left(now.size());
        zeros.append(QByteArray(now.size() - zeros.size(), '\0'));
        cuts.append({QString::number(calls), TreeOf(dir, notePath, &zeros), TreeOf(dir, notePath, &gNoteFlushed)});
    };
    gNewRoot = to;
    Move(to);
    gAtCall = nullptr;
    gNewRoot.clear();
    const QStringList problems = gProblems;
    ExpectWholeIn(to + "/", Main());
    ASSERT_GT(cuts.size(), 10);
    for (const Cut& cut : std::as_const(cuts)) {
        for (const Tree* tree : {&cut.zerosAfter, &cut.cutAfter}) {
            SCOPED_TRACE("cut at call " + cut.at.toStdString() + (tree == &cut.zerosAfter ? " (zeros)" : " (cut off)"));
            window->CloseLibrary();
            WriteTree(dir, *tree);
            boxes.Clear();
            window->OpenLibrary(otl);
            ASSERT_EQ(LibraryFile, otl);
            const QString main = LibraryFolder;
            ASSERT_TRUE(main == Main() || main == to + "/") << main.toStdString();
            ExpectWholeIn(main, main == Main() ? to + "/" : Main());
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    EXPECT_EQ(problems, QStringList());
}

// Tracks that are the user's links, relative and absolute, to a file outside the library and to
// tracks inside it. After a move to a folder at another depth every one reaches the same file
// (the inside ones, that file at its new place), and the rows read them as the list's click and
// Play do.
TEST_F(MoveNoteDiskTest, LinksKeepPointingAtTheirFilesAndTheirRowsRead) {
    // At another depth than the old main folder: from there a relative link to outside, as it
    // is, would reach another place.
    const QString to = dir + "/new/place";
    struct Case {
        const char* name;  // in the library's "Links" folder
        QByteArray text;   // the link's text
        QString file;      // the file it reaches after the move
        QString title;
        QByteArray textAfter;  // the new link's text, where the rule keeps it relative
    } cases[] = {
        {"out.mp3", "../../outside/o.mp3", dir + "/outside/o.mp3", "o", {}},
        {"in.mp3", "../Abba/Gold/a1.mp3", to + "/Abba/Gold/a1.mp3", "a1", "../Abba/Gold/a1.mp3"},
        {"absout.mp3", QFile::encodeName(dir + "/outside/o.mp3"), dir + "/outside/o.mp3", "o", {}},
        {"absin.mp3", QFile::encodeName(Music("Abba/Gold/a2.mp3")), to + "/Abba/Gold/a2.mp3", "a2", {}},
        {"round.mp3", "../../music/Cure/Wish/c1.mp3", to + "/Cure/Wish/c1.mp3", "c1", {}},
    };
    for (const Case& c : cases) {
        const QString path = Music("Links/") + c.name;
        if (!QFileInfo(path).isSymLink()) {
            ASSERT_EQ(::symlink(c.text.constData(), QFile::encodeName(path).constData()), 0);
            ASSERT_TRUE(window->Add_MP3(path));
        }
        contents[c.name] = testsupport::ReadAll(path);
    }
    Move(to);
    EXPECT_TRUE(Boxes("Move report").isEmpty());
    ExpectWholeIn(to + "/", Main());
    int rows = 0;
    for (const Case& c : cases) {
        const QString path = to + "/Links/" + c.name;
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(c.file).canonicalFilePath());
        char text[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
        if (!c.textAfter.isEmpty()) {
            EXPECT_EQ(QByteArray(text, n > 0 ? qsizetype(n) : 0), c.textAfter);
        }
        // The row reads through its link: the list's click shows the tags of the file it points
        // at, and Play's file test finds it and reads its first frame as that file's.
        for (int r = 1; r <= List().Count(); ++r) {
            if (RowPath(r) != path) continue;
            ++rows;
            boxes.Clear();
            List().SetSelectedItem(r);
            window->MP3_List_Click();
            EXPECT_EQ(SelectedTrackPath, path);
            EXPECT_EQ(window->Tag2_Text_Title->text(), c.title);
            EXPECT_EQ(window->IsPlayableTrack(path), window->IsPlayableTrack(c.file));
            EXPECT_TRUE(Boxes("File not found").isEmpty());
        }
    }
    EXPECT_EQ(rows, int(std::size(cases)));
}

// A file of the user's at a link's new name is never replaced: the move says so and takes back
// what it placed; the user's file and the link stay as they were.
TEST_F(MoveNoteDiskTest, AFileAtALinksNewNameKeepsTheLibraryWhereItIs) {
    const QString to = dir + "/moved";
    ASSERT_TRUE(QDir().mkpath(to + "/Links"));
    ASSERT_TRUE(testsupport::WriteAll(to + "/Links/out.mp3", "the user's own"));
    Move(to);
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report.at(0).text.contains("1 tracks were not moved: a file of the same name is in the new folder."))
        << report.at(0).text.toStdString();
    EXPECT_TRUE(report.at(0).text.contains(Music("Links/out.mp3"))) << report.at(0).text.toStdString();
    EXPECT_EQ(testsupport::ReadAll(to + "/Links/out.mp3"), "the user's own");
    EXPECT_FALSE(QFileInfo(to + "/Links/out.mp3").isSymLink());
    // Nothing else of the move's is left there, and every row names its old place.
    EXPECT_EQ(TreeOf(to).keys(), QStringList({to + "/Links", to + "/Links/out.mp3"}));
    EXPECT_EQ(LibraryFolder, Main());
    for (int r = 1; r <= List().Count(); ++r) {
        EXPECT_TRUE(RowPath(r).startsWith(Main())) << RowPath(r).toStdString();
        EXPECT_EQ(testsupport::ReadAll(RowPath(r)), contents.value(List().SubItem(r, FieldFilename)));
    }
    EXPECT_TRUE(QFileInfo(Music("Links/out.mp3")).isSymLink());
}

}  // namespace

// The program's notes as input: what is taken at a note's name (only a regular file of the user's
// with one name, within its bound, opened without waiting), and the seal that tells a note this
// user's program wrote for this purpose from any other bytes.

#include "platform/fs/notes.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

struct Seen {
    bool exists = false;
    mode_t mode = 0;
    QByteArray bytes;
    struct timespec modified {};
};

Seen Look(const QString& path) {
    Seen seen;
    struct stat st {};
    if (::lstat(Native(path).constData(), &st) != 0) return seen;
    seen.exists = true;
    seen.mode = st.st_mode;
    seen.modified = st.st_mtim;
    if (S_ISREG(st.st_mode)) seen.bytes = ReadAll(path);
    return seen;
}

void ExpectUnchanged(const Seen& before, const Seen& after) {
    EXPECT_EQ(after.exists, before.exists);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

// A special file at `path` as a device would be one: a character device where this process may
// make one, else a socket (neither may ever be opened as a note).
bool MakeSpecialFile(const QString& path) {
    if (::mknod(Native(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0) return true;
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = Native(path);
    if (name.size() >= qsizetype(sizeof(address.sun_path))) return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(s);
    return bound;
}

QString KeyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/OrvoTunarium/notes.key";
}

TEST(Notes, OnlyARegularFileOfTheUsersWithOneNameWithinItsBoundIsRead) {
    const QString dir = NewScratchFolder();
    const QString note = dir + "/library.records.note";
    const QString usersFile = dir + "/bashrc";
    const QByteArray usersBytes = "alias ll='ls -l'\n";
    struct Case {
        const char* what;
        std::function<bool()> plant;  // puts something at the note's name
        QString watched;              // a file whose bytes and time must stay as they are
        bool needsRoot = false;       // only root may give a file to another user
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(Native(note).constData(), 0600) == 0; }, note},
        {"a device", [&] { return MakeSpecialFile(note); }, note},
        {"a symbolic link to the user's file",
         [&] { return ::symlink(Native(usersFile).constData(), Native(note).constData()) == 0; }, usersFile},
        {"a hard link of the user's file",
         [&] { return ::link(Native(usersFile).constData(), Native(note).constData()) == 0; }, usersFile},
        {"another user's file",
         [&] {
             if (!WriteAll(note, "planted")) return false;
             const int fd = ::open(Native(note).constData(), O_RDONLY | O_CLOEXEC);
             const bool given = fd >= 0 && ::fchown(fd, 65534, 65534) == 0;
             if (fd >= 0) ::close(fd);
             return given;
         },
         note, true},
        {"a file over the bound", [&] { return WriteAll(note, QByteArray(4097, 'x')); }, note},
        {"a sparse file of 32 MB",
         [&] {
             const int fd = ::open(Native(note).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             const bool cut = fd >= 0 && ::ftruncate(fd, 32 << 20) == 0;
             if (fd >= 0) ::close(fd);
             return cut;
         },
         note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("[  SKIPPED ] %s: needs root to give a file to another user\n", c.what);
            continue;
        }
        ASSERT_TRUE(WriteAll(usersFile, usersBytes));
        ASSERT_TRUE(c.plant());
        const Seen before = Look(c.watched);
        // In a child that is ended when it waits: a FIFO or device opened for reading must not
        // hold the load up.
        const int result = testsupport::RunInChild(
            [&] {
                const fs::NoteRead read = fs::ReadNote(note, 4096);
                if (read.state != fs::NoteState::Refused || !read.bytes.isEmpty() || read.reason.isEmpty()) return 1;
                fs::NoteState state = fs::NoteState::Read;
                QString reason;
                const int fd = fs::OpenNote(note, &state, &reason);
                if (c.what != std::string("a file over the bound") && c.what != std::string("a sparse file of 32 MB")) {
                    if (fd >= 0 || state != fs::NoteState::Refused || reason.isEmpty()) return 2;
                } else if (fd < 0 || state != fs::NoteState::Read) {
                    return 3;  // the descriptor's reader bounds what it parses itself
                }
                if (fd >= 0) ::close(fd);
                return 0;
            },
            0, 20);
        EXPECT_EQ(result, 0);
        ExpectUnchanged(before, Look(c.watched));
        EXPECT_EQ(ReadAll(usersFile), usersBytes);
        ASSERT_EQ(::unlink(Native(note).constData()), 0);
    }

    // The user's own note is read whole, up to its bound; no note is Absent.
    EXPECT_EQ(fs::ReadNote(note, 4096).state, fs::NoteState::Absent);
    ASSERT_TRUE(WriteAll(note, QByteArray(4096, 'n')));
    const fs::NoteRead read = fs::ReadNote(note, 4096);
    EXPECT_EQ(read.state, fs::NoteState::Read);
    EXPECT_EQ(read.bytes, QByteArray(4096, 'n'));
    fs::NoteState state = fs::NoteState::Absent;
    QString reason;
    const int fd = fs::OpenNote(note, &state, &reason);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(state, fs::NoteState::Read);
    if (fd >= 0) ::close(fd);
}

TEST(Notes, TheKeyIsMadeOnceForTheUserAndASealHoldsOnlyForItsBytesAndPurpose) {
    const QString record = NewScratchFolder() + "/library.records";
    ASSERT_TRUE(WriteAll(record, "records"));
    const QString otherRecord = NewScratchFolder() + "/library.records";
    ASSERT_TRUE(WriteAll(otherRecord, "records"));
    QFile::remove(KeyPath());

    const QByteArray binding = fs::NoteBinding("undo", record);
    const QByteArray bytes = "entry: track.mp3 0 600";
    const QByteArray seal = fs::SealNote(binding, bytes);
    ASSERT_EQ(seal.size(), 32);

    // Made at the first seal, for the user alone, and used again as it is.
    struct stat key {};
    ASSERT_EQ(::lstat(Native(KeyPath()).constData(), &key), 0);
    EXPECT_TRUE(S_ISREG(key.st_mode));
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    EXPECT_EQ(key.st_size, 32);
    const QByteArray keyBytes = ReadAll(KeyPath());
    EXPECT_EQ(fs::SealNote(binding, bytes), seal);
    EXPECT_TRUE(fs::NoteSealHolds(binding, bytes, seal));
    struct stat again {};
    ASSERT_EQ(::lstat(Native(KeyPath()).constData(), &again), 0);
    EXPECT_EQ(again.st_ino, key.st_ino);
    EXPECT_EQ(ReadAll(KeyPath()), keyBytes);

    // The seal holds for its bytes and its purpose only.
    QByteArray changed = bytes;
    changed[5] = char(changed[5] ^ 1);
    QByteArray otherSeal = seal;
    otherSeal[31] = char(otherSeal[31] ^ 0x80);
    EXPECT_FALSE(fs::NoteSealHolds(binding, changed, seal));
    EXPECT_FALSE(fs::NoteSealHolds(binding, bytes, otherSeal));
    EXPECT_FALSE(fs::NoteSealHolds(binding, bytes, seal.left(31)));
    EXPECT_FALSE(fs::NoteSealHolds(binding, bytes, QByteArray()));
    EXPECT_FALSE(fs::NoteSealHolds(fs::NoteBinding("moves", record), bytes, seal));
    EXPECT_FALSE(fs::NoteSealHolds(fs::NoteBinding("undo", otherRecord), bytes, seal));
    // No two purposes are one: the kind and the path are kept apart.
    EXPECT_NE(fs::NoteBinding("undo", "/a/b"), fs::NoteBinding("und", "o/a/b"));
    // A library opened through a linked folder is the same library.
    const QString linked = NewScratchFolder() + "/linked";
    ASSERT_EQ(::symlink(Native(QFileInfo(record).path()).constData(), Native(linked).constData()), 0);
    EXPECT_EQ(fs::NoteBinding("undo", linked + "/library.records"), binding);

    // Another key (another user's, or one made again) holds for none of them.
    ASSERT_TRUE(QFile::remove(KeyPath()));
    EXPECT_FALSE(fs::NoteSealHolds(binding, bytes, seal));
    EXPECT_EQ(ReadAll(KeyPath()).size(), 32);
    EXPECT_NE(ReadAll(KeyPath()), keyBytes);

    // A key of the user's that others may read (a copy from a backup) is narrowed and used.
    const QByteArray newSeal = fs::SealNote(binding, bytes);
    ASSERT_EQ(newSeal.size(), 32);
    const QByteArray newKey = ReadAll(KeyPath());
    ASSERT_TRUE(QFile::remove(KeyPath()));
    ASSERT_TRUE(WriteAll(KeyPath(), newKey));
    ASSERT_EQ(::chmod(Native(KeyPath()).constData(), 0644), 0);
    EXPECT_EQ(fs::SealNote(binding, bytes), newSeal);
    ASSERT_EQ(::lstat(Native(KeyPath()).constData(), &again), 0);
    EXPECT_EQ(again.st_mode & 07777, 0600u);
    EXPECT_TRUE(fs::NoteSealHolds(binding, bytes, newSeal));
}

// What each note key's shape comes to: the file at the key's name, and the key's folder.
struct KeyFixture {
    QString folder = QFileInfo(KeyPath()).path();
    QStringList notices;

    KeyFixture() {
        // A fresh data folder for each case: nothing of an earlier case's key is left.
        QDir(folder).removeRecursively();
        fs::SetNoteKeyNoticeHandler([this](const QString& text) { notices.append(text); });
    }
    ~KeyFixture() {
        fs::SetNoteKeyNoticeHandler(nullptr);
        fs::detail::SetNoModesCheckForTests(nullptr);
        ::chmod(Native(folder).constData(), 0700);
        QDir(folder).removeRecursively();
    }
    // The names in the key's folder, sorted.
    QStringList Names() const { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name); }
};

bool GiveToNobody(const QString& path) { return ::lchown(Native(path).constData(), 65534, 65534) == 0; }

QByteArray Bytes32(char c) { return QByteArray(32, c); }

TEST(Notes, AKeyThatCannotBeTheKeyIsSetAsideAndMadeAnewSaidOnceNamingBoth) {
    const QString outside = NewScratchFolder() + "/elsewhere.key";
    struct Case {
        const char* what;
        std::function<bool(const QString& key)> plant;
        bool needsRoot = false;
    } cases[] = {
        {"a symbolic link to a file of the user's",
         [&](const QString& key) {
             return WriteAll(outside, Bytes32('k')) && ::chmod(Native(outside).constData(), 0600) == 0 &&
                    ::symlink(Native(outside).constData(), Native(key).constData()) == 0;
         }},
        {"a dangling link", [&](const QString& key) { return ::symlink("/nowhere/notes.key", Native(key).constData()) == 0; }},
        {"a FIFO", [&](const QString& key) { return ::mkfifo(Native(key).constData(), 0600) == 0; }},
        {"a second name of a file of the user's",
         [&](const QString& key) {
             return WriteAll(outside, Bytes32('k')) && ::chmod(Native(outside).constData(), 0600) == 0 &&
                    ::link(Native(outside).constData(), Native(key).constData()) == 0;
         }},
        {"a folder", [&](const QString& key) { return QDir().mkdir(key); }},
        {"a file of another length",
         [&](const QString& key) { return WriteAll(key, "short") && ::chmod(Native(key).constData(), 0600) == 0; }},
        {"another user's file",
         [&](const QString& key) { return WriteAll(key, Bytes32('k')) && ::chmod(Native(key).constData(), 0600) == 0 && GiveToNobody(key); },
         true},
    };
    const QByteArray binding = fs::NoteBinding("undo", "/library/library.records");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("[  SKIPPED ] %s: needs root to give a file to another user\n", c.what);
            continue;
        }
        QFile::remove(outside);
        KeyFixture f;
        ASSERT_TRUE(QDir().mkpath(f.folder));
        ASSERT_TRUE(c.plant(KeyPath()));
        const Seen outsideBefore = Look(outside);
        // In a child that is ended when it waits: a FIFO at the key's name must not hold it up.
        const int result = testsupport::RunInChild(
            [&] {
                const QByteArray seal = fs::SealNote(binding, "bytes");
                return seal.size() == 32 && fs::NoteSealHolds(binding, "bytes", seal) ? 0 : 1;
            },
            0, 20);
        EXPECT_EQ(result, 0);
        // Here too, to hear the notice: the key the child made is used as it is.
        const QByteArray seal = fs::SealNote(binding, "bytes");
        EXPECT_EQ(seal.size(), 32);
        // The old file was set aside beside the key, not removed; the new key is whole.
        const QStringList names = f.Names();
        ASSERT_EQ(names.size(), 2) << names.join(' ').toStdString();
        EXPECT_EQ(names.at(0), "notes.key");
        EXPECT_TRUE(names.at(1).startsWith("notes.key.set-aside-")) << names.at(1).toStdString();
        struct stat key {};
        ASSERT_EQ(::lstat(Native(KeyPath()).constData(), &key), 0);
        EXPECT_TRUE(S_ISREG(key.st_mode));
        EXPECT_EQ(key.st_mode & 07777, 0600u);
        EXPECT_EQ(key.st_nlink, 1u);
        EXPECT_EQ(key.st_size, 32);
        ExpectUnchanged(outsideBefore, Look(outside));
        // The child made the key and said so; this process finds the key whole and says nothing.
        EXPECT_TRUE(f.notices.isEmpty()) << f.notices.join('\n').toStdString();
    }

    // Said once, naming both files, by the process that set the file aside.
    KeyFixture f;
    ASSERT_TRUE(QDir().mkpath(f.folder));
    ASSERT_EQ(::symlink("/nowhere/notes.key", Native(KeyPath()).constData()), 0);
    const QByteArray seal = fs::SealNote(binding, "bytes");
    ASSERT_EQ(seal.size(), 32);
    ASSERT_EQ(f.notices.size(), 1);
    EXPECT_TRUE(f.notices.at(0).contains(KeyPath()));
    EXPECT_TRUE(f.notices.at(0).contains(f.folder + "/" + f.Names().at(1))) << f.notices.at(0).toStdString();
    EXPECT_TRUE(fs::NoteSealHolds(binding, "bytes", seal));
    EXPECT_EQ(f.notices.size(), 1);
}

TEST(Notes, TheKeysFolderIsUsedOnlyWhenItIsTheUsersOwnAndNoOneElseMayWriteIntoIt) {
    const QByteArray binding = fs::NoteBinding("undo", "/library/library.records");
    {
        SCOPED_TRACE("a folder of the user's that anyone may write into is narrowed");
        KeyFixture f;
        ASSERT_TRUE(QDir().mkpath(f.folder));
        ASSERT_EQ(::chmod(Native(f.folder).constData(), 0777), 0);
        EXPECT_EQ(fs::SealNote(binding, "bytes").size(), 32);
        struct stat st {};
        ASSERT_EQ(::stat(Native(f.folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_TRUE(f.notices.isEmpty());
    }
    if (::geteuid() != 0) {
        std::printf("[  SKIPPED ] a folder of another user's: needs root to give a folder to another user\n");
        return;
    }
    {
        SCOPED_TRACE("a folder of another user's is not used, and that is said once");
        KeyFixture f;
        ASSERT_TRUE(QDir().mkpath(f.folder));
        ASSERT_TRUE(WriteAll(KeyPath(), Bytes32('k')));
        ASSERT_EQ(::chmod(Native(KeyPath()).constData(), 0600), 0);
        ASSERT_TRUE(GiveToNobody(f.folder));
        const Seen before = Look(KeyPath());
        EXPECT_TRUE(fs::SealNote(binding, "bytes").isEmpty());
        EXPECT_TRUE(fs::SealNote(binding, "bytes").isEmpty());
        ASSERT_EQ(f.notices.size(), 1) << f.notices.join('\n').toStdString();
        EXPECT_TRUE(f.notices.at(0).contains(f.folder));
        EXPECT_TRUE(f.notices.at(0).contains("another user"));
        ExpectUnchanged(before, Look(KeyPath()));
        EXPECT_EQ(f.Names(), QStringList{"notes.key"});
        // Once it is the user's own again, the key is used.
        ASSERT_EQ(::chown(Native(f.folder).constData(), ::geteuid(), ::getegid()), 0);
        EXPECT_EQ(fs::SealNote(binding, "bytes").size(), 32);
        EXPECT_EQ(ReadAll(KeyPath()), Bytes32('k'));
    }
}

TEST(Notes, OnAFilesystemWithoutModesTheKeyIsUsedAndThatIsSaidOnce) {
    const QByteArray binding = fs::NoteBinding("undo", "/library/library.records");
    KeyFixture f;
    fs::detail::SetNoModesCheckForTests([](int) { return true; });
    // What such a filesystem shows: every file with the mount's wide mode, and a chmod that
    // does not take.
    ASSERT_TRUE(QDir().mkpath(f.folder));
    ASSERT_EQ(::chmod(Native(f.folder).constData(), 0777), 0);
    ASSERT_TRUE(WriteAll(KeyPath(), Bytes32('k')));
    ASSERT_EQ(::chmod(Native(KeyPath()).constData(), 0777), 0);
    const QByteArray seal = fs::SealNote(binding, "bytes");
    EXPECT_EQ(seal.size(), 32);
    EXPECT_EQ(ReadAll(KeyPath()), Bytes32('k'));
    EXPECT_TRUE(fs::NoteSealHolds(binding, "bytes", seal));
    ASSERT_EQ(f.notices.size(), 1) << f.notices.join('\n').toStdString();
    EXPECT_TRUE(f.notices.at(0).contains(KeyPath()));
    EXPECT_TRUE(f.notices.at(0).contains("no file modes"));
    EXPECT_EQ(f.Names(), QStringList{"notes.key"});
}

TEST(Notes, OnARealFatFilesystemTheKeyIsMadeAndUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an exFAT or FAT image";
    const QString dir = NewScratchFolder();
    const QString image = dir + "/fat.img";
    const QString mount = dir + "/mnt";
    ASSERT_TRUE(QDir().mkpath(mount));
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(16) << 20));
    }
    const auto made = [&](const char* tool) {
        return testsupport::RunInChild([&] { return ::execlp(tool, tool, Native(image).constData(), nullptr), 127; }, 0, 60) == 0;
    };
    if (!(made("mkfs.exfat") || made("mkfs.vfat")) ||
        testsupport::RunInChild([&] { return ::execlp("mount", "mount", "-o", "loop", Native(image).constData(), Native(mount).constData(), nullptr), 127; }, 0, 60) != 0)
        GTEST_SKIP() << "an exFAT or FAT image cannot be made or mounted here";
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", Native(mount));
    {
        KeyFixture f;
        const QByteArray binding = fs::NoteBinding("undo", "/library/library.records");
        const QByteArray seal = fs::SealNote(binding, "bytes");
        EXPECT_EQ(seal.size(), 32);
        EXPECT_TRUE(fs::NoteSealHolds(binding, "bytes", seal));
        EXPECT_EQ(f.Names(), QStringList{"notes.key"});
        EXPECT_EQ(f.notices.size(), 1) << f.notices.join('\n').toStdString();
    }
    qputenv("XDG_DATA_HOME", Native(data));
    testsupport::RunInChild([&] { return ::execlp("umount", "umount", Native(mount).constData(), nullptr), 127; }, 0, 60);
}

}  // namespace

#include "platform/fs/fs.h"
#include "tests/support/support.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

TEST(SafeReplace, ReplacesContentAndKeepsPermissions) {
    const QString dir = NewScratchFolder();
    const QString target = dir + "/track.mp3";
    ASSERT_TRUE(WriteAll(target, "old content"));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(fs::ReplaceFileWithData(target, "new"));
    EXPECT_EQ(ReadAll(target), QByteArray("new"));
    const auto perms = QFileInfo(target).permissions();
    EXPECT_TRUE(perms & QFileDevice::WriteOwner);
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // No stray temporary files are left beside the target.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
}

namespace {

// The ways the replace helpers give a file new content: bytes, and a work file written beside
// it; each alone, and inside a durability batch (where a work file waits for the batch's flush).
enum class ReplaceWay { Data, DataInBatch, Work, WorkAtFlush };

bool ReplaceBy(ReplaceWay way, const QString& target, const QByteArray& content, QString* error) {
    if (way == ReplaceWay::Data) return fs::ReplaceFileWithData(target, content, error);
    fs::DurabilityBatch batch;
    bool done = false;
    if (way == ReplaceWay::DataInBatch) {
        done = fs::ReplaceFileWithData(target, content, error);
    } else {
        const QString work = fs::NewWorkFileBeside(target);
        done = !work.isEmpty() && WriteAll(work, content) &&
               (way == ReplaceWay::Work ? fs::PlaceWorkFile(work, target, error) : fs::PlaceWorkFileAtFlush(work, target, error));
    }
    return batch.End() && done;
}

}  // namespace

// A replaced file keeps its owner, group, mode and extended attributes, whoever writes it:
// root writing another user's group-writable track, a 0640 and a 0444 one. A user who may
// write the file (a member of its group) but cannot give a new file its owner does not
// replace it: the helper says so, and the file stays as it was.
TEST(SafeReplace, AReplacedFileKeepsItsOwnerGroupModeAndAttributesOrIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    const struct passwd* nobody = ::getpwnam("nobody");
    const struct group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup) GTEST_SKIP() << "no user nobody or group nogroup";
    const uid_t otherUid = nobody->pw_uid;
    const gid_t otherGid = nogroup->gr_gid;
    const QString dir = NewScratchFolder();
    // Any user may make files in the folder (the group member's work files) and reach it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 01777), 0);
    const QByteArray home = QFile::encodeName(testsupport::TempHome());
    struct stat homeStatus {};
    ASSERT_EQ(::stat(home.constData(), &homeStatus), 0);
    ASSERT_EQ(::chmod(home.constData(), (homeStatus.st_mode & 07777) | S_IXOTH), 0);
    const auto makeTrack = [&](const QString& path, uid_t uid, gid_t gid, mode_t mode) {
        EXPECT_TRUE(WriteAll(path, "old content"));
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        // An attribute of the user's, where the filesystem has them.
        return ::setxattr(QFile::encodeName(path).constData(), "user.tunarium-test", "kept", 4, 0) == 0;
    };
    const auto attribute = [](const QString& path) {
        char value[16] = {};
        const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.tunarium-test", value, sizeof value);
        return n < 0 ? QByteArray() : QByteArray(value, int(n));
    };
    struct Track {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    const Track tracks[] = {
        {"another user's group-writable track", otherUid, otherGid, 0664},
        {"a 0640 track", 0, 0, 0640},
        {"a 0444 track", 0, 0, 0444},
    };
    int n = 0;
    for (const ReplaceWay way : {ReplaceWay::Data, ReplaceWay::DataInBatch, ReplaceWay::Work, ReplaceWay::WorkAtFlush}) {
        for (const Track& t : tracks) {
            SCOPED_TRACE(testing::Message() << t.name << ", way " << int(way));
            const QString path = dir + QStringLiteral("/track%1.mp3").arg(++n);
            const bool withAttribute = makeTrack(path, t.uid, t.gid, t.mode);
            QString error;
            ASSERT_TRUE(ReplaceBy(way, path, "new content", &error)) << error.toStdString();
            EXPECT_EQ(ReadAll(path), QByteArray("new content"));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, t.uid);
            EXPECT_EQ(st.st_gid, t.gid);
            EXPECT_EQ(st.st_mode & 07777, t.mode);
            if (withAttribute) {
                EXPECT_EQ(attribute(path), QByteArray("kept"));
            }
        }
        // A member of the track's group, not its owner.
        SCOPED_TRACE(testing::Message() << "a member of the group, way " << int(way));
        const QString path = dir + QStringLiteral("/shared%1.mp3").arg(++n);
        makeTrack(path, otherUid, otherGid, 0664);
        const QString own = dir + QStringLiteral("/own%1.mp3").arg(n);
        constexpr uid_t kMember = 4242;
        const int result = testsupport::RunInChild([&] {
            if (::setgroups(1, &otherGid) != 0 || ::setgid(kMember) != 0 || ::setuid(kMember) != 0) return 20;
            if (!WriteAll(own, "mine")) return 21;
            // Its own file it may replace: it is the owner, in the file's group.
            QString error;
            if (!fs::CanKeepOwnerOf(own) || !ReplaceBy(way, own, "mine again", &error)) return 22;
            if (::access(QFile::encodeName(path).constData(), W_OK) != 0) return 23;  // it may write the track
            if (fs::CanKeepOwnerOf(path)) return 24;
            if (ReplaceBy(way, path, "new content", &error)) return 25;
            return error.startsWith(fs::KeptStatusFailure()) ? 0 : 26;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadAll(path), QByteArray("old content"));
        EXPECT_EQ(ReadAll(own), QByteArray("mine again"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, otherUid);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        // No work file of the refused replacement stays behind.
        QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        left.removeIf([](const QString& f) { return !f.startsWith(QLatin1Char('.')); });
        EXPECT_EQ(left, QStringList{});
    }
    EXPECT_TRUE(fs::CanKeepOwnerOf(dir + QStringLiteral("/track1.mp3")));  // root keeps any owner
    ::chmod(home.constData(), homeStatus.st_mode & 07777);
}

TEST(SafeReplace, FailureLeavesTheOldFileWhole) {
    const QString dir = NewScratchFolder();
    const QString target = dir + "/track.mp3";
    ASSERT_TRUE(WriteAll(target, "precious"));
    // A missing source: nothing may happen to the target.
    EXPECT_FALSE(fs::ReplaceFileWithCopy(target, dir + "/missing.mp3"));
    EXPECT_EQ(ReadAll(target), QByteArray("precious"));
    // A folder that cannot be written: the replacement cannot be made beside the target.
    const QString locked = NewScratchFolder(QStringLiteral("locked"));
    const QString lockedTarget = locked + "/a.mp3";
    ASSERT_TRUE(WriteAll(lockedTarget, "kept"));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_FALSE(fs::ReplaceFileWithData(lockedTarget, "lost?"));
        EXPECT_EQ(ReadAll(lockedTarget), QByteArray("kept"));
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(SafeReplace, CopyLeavesTheSourceAndMoveRemovesIt) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/src", QByteArray(100000, 'x')));
    ASSERT_TRUE(WriteAll(dir + "/dst", "old"));
    ASSERT_TRUE(fs::ReplaceFileWithCopy(dir + "/dst", dir + "/src"));
    EXPECT_EQ(ReadAll(dir + "/dst"), QByteArray(100000, 'x'));
    EXPECT_TRUE(QFile::exists(dir + "/src"));

    ASSERT_TRUE(WriteAll(dir + "/other", "moved"));
    ASSERT_TRUE(fs::MoveFileReplacing(dir + "/other", dir + "/dst"));
    EXPECT_EQ(ReadAll(dir + "/dst"), QByteArray("moved"));
    EXPECT_FALSE(QFile::exists(dir + "/other"));
}

TEST(SafeReplace, MovingAFileOntoItselfKeepsIt) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/a.mp3", "self"));
    EXPECT_TRUE(fs::MoveFileReplacing(dir + "/a.mp3", dir + "/./a.mp3"));
    EXPECT_EQ(ReadAll(dir + "/a.mp3"), QByteArray("self"));
    EXPECT_TRUE(fs::SameFile(dir + "/a.mp3", dir + "/../" + QFileInfo(dir).fileName() + "/a.mp3"));
    EXPECT_FALSE(fs::SameFile(dir + "/a.mp3", dir + "/A.mp3"));
    // A symbolic link is never the file it points at; a linked folder on the way is followed,
    // and a second hard link is the file.
    ASSERT_EQ(::symlink("a.mp3", QFile::encodeName(dir + "/link.mp3").constData()), 0);
    ASSERT_EQ(::symlink(".", QFile::encodeName(dir + "/here").constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(dir + "/a.mp3").constData(), QFile::encodeName(dir + "/b.mp3").constData()), 0);
    EXPECT_FALSE(fs::SameFile(dir + "/a.mp3", dir + "/link.mp3"));
    EXPECT_FALSE(fs::SameFile(dir + "/link.mp3", dir + "/link.mp3"));
    EXPECT_TRUE(fs::SameFile(dir + "/a.mp3", dir + "/here/a.mp3"));
    EXPECT_TRUE(fs::SameFile(dir + "/a.mp3", dir + "/b.mp3"));
    EXPECT_TRUE(fs::SameTarget(dir + "/a.mp3", dir + "/link.mp3"));
    EXPECT_TRUE(fs::SameTarget(dir, dir + "/here"));
    // Moving the file onto a link to it replaces the link, never the file.
    EXPECT_TRUE(fs::MoveFileReplacing(dir + "/a.mp3", dir + "/link.mp3"));
    EXPECT_EQ(ReadAll(dir + "/link.mp3"), QByteArray("self"));
}

TEST(SafeReplace, MoveOfAMissingSourceFailsAndKeepsTheTarget) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/dst", "keep"));
    EXPECT_FALSE(fs::MoveFileReplacing(dir + "/nothing", dir + "/dst"));
    EXPECT_EQ(ReadAll(dir + "/dst"), QByteArray("keep"));
}

TEST(SafeReplace, MoveAcrossFilesystemsCopiesThenRemovesTheSource) {
    // /dev/shm is a tmpfs, another filesystem than the test folder on these machines.
    QDir shm(QStringLiteral("/dev/shm"));
    if (!shm.exists()) GTEST_SKIP() << "no /dev/shm";
    const QString source = QStringLiteral("/dev/shm/tunarium-move-%1.mp3").arg(::getpid());
    ASSERT_TRUE(WriteAll(source, QByteArray(50000, 'y')));
    const QString target = NewScratchFolder() + "/moved.mp3";
    ASSERT_TRUE(WriteAll(target, "old"));
    ASSERT_TRUE(fs::MoveFileReplacing(source, target));
    EXPECT_EQ(ReadAll(target), QByteArray(50000, 'y'));
    EXPECT_FALSE(QFile::exists(source));
}

// Opening never blocks: a FIFO (which a blocking open would wait on until a writer comes), a
// folder or a device is refused before it is opened; a regular file is opened and its
// descriptor blocks as usual afterwards. The FIFO cases run in a child that an alarm ends.
TEST(OpenRegularFile, RefusesAllButRegularFilesWithoutBlocking) {
    const QString dir = NewScratchFolder();
    const QString fifo = dir + "/pipe.mp3";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(WriteAll(dir + "/dst", "keep"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(20);
        int bad = 0;
        for (int flags : {O_RDONLY, O_RDWR, O_WRONLY, O_RDWR | O_CREAT | O_TRUNC}) bad += fs::OpenRegularFile(fifo, flags) >= 0;
        bad += fs::OpenRegularFileToRead(fifo) >= 0;
        bad += fs::SyncFile(fifo);
        bad += fs::ReplaceFileWithCopy(dir + "/dst", fifo);
        bad += fs::MoveFileReplacing(fifo, dir + "/dst");
        ::_exit(bad);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "blocked or crashed: signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(dir + "/dst"), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo::exists(fifo));

    EXPECT_LT(fs::OpenRegularFile(dir, O_RDONLY), 0);
    EXPECT_LT(fs::OpenRegularFile(QStringLiteral("/dev/null"), O_RDWR), 0);
    EXPECT_LT(fs::OpenRegularFile(dir + "/missing", O_RDONLY), 0);
    EXPECT_LT(fs::OpenRegularFile(QString(), O_RDONLY), 0);
    for (const QString& path : {dir, QStringLiteral("/dev/null"), dir + "/missing", QString()})
        EXPECT_LT(fs::OpenRegularFileToRead(path), 0) << path.toStdString();
    EXPECT_FALSE(fs::SyncFile(dir + "/missing"));

    qint64 size = -1;
    const int fd = fs::OpenRegularFile(dir + "/dst", O_RDONLY, &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    // For reading only: the length from the status, and the descriptor reads the file.
    size = -1;
    const int reader = fs::OpenRegularFileToRead(dir + "/dst", &size);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(size, 4);
    EXPECT_NE(::fcntl(reader, F_GETFD) & FD_CLOEXEC, 0);
    char bytes[8] = {};
    EXPECT_EQ(::pread(reader, bytes, sizeof bytes, 0), 4);
    EXPECT_EQ(QByteArray(bytes, 4), QByteArray("keep"));
    EXPECT_EQ(::write(reader, "x", 1), -1);
    EXPECT_TRUE(fs::ClearNonBlocking(reader));
    EXPECT_EQ(::fcntl(reader, F_GETFL) & O_NONBLOCK, 0);
    ::close(reader);
    const int created = fs::OpenRegularFile(dir + "/new", O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(created, 0);
    EXPECT_EQ(::write(created, "abc", 3), 3);
    ::close(created);
    EXPECT_EQ(ReadAll(dir + "/new"), QByteArray("abc"));
    EXPECT_TRUE(fs::SyncFile(dir + "/new"));
}

TEST(SafeReplace, SaysTheSystemsReasonAndFollowsLinks) {
    const QString dir = NewScratchFolder();
    QString error;
    EXPECT_FALSE(fs::ReplaceFileWithData(dir + "/no such folder/a", "x", &error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
    // A link keeps being a link: the file it names gets the new content.
    ASSERT_TRUE(WriteAll(dir + "/real", "old"));
    ASSERT_TRUE(QFile::link(dir + "/real", dir + "/link"));
    ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/link", "new"));
    EXPECT_TRUE(QFileInfo(dir + "/link").isSymLink());
    EXPECT_EQ(ReadAll(dir + "/real"), QByteArray("new"));
}

TEST(AppendToFile, AddsAtTheEndOfAnExistingRegularFileOnly) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/records", "one"));
    ASSERT_TRUE(fs::AppendToFile(dir + "/records", "+two"));
    EXPECT_EQ(ReadAll(dir + "/records"), QByteArray("one+two"));
    EXPECT_FALSE(fs::AppendToFile(dir + "/missing", "x"));
    EXPECT_FALSE(QFile::exists(dir + "/missing"));
    EXPECT_FALSE(fs::AppendToFile(dir, "x"));
}

TEST(DurabilityBatch, WritesStayWholeAndAreSyncedOnceAtTheEnd) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/records", ""));
    int before = fs::DurabilityBatch::SyncCount();
    EXPECT_FALSE(fs::DurabilityBatch::Active());
    QElapsedTimer work;  // started before the batch's own clock
    work.start();
    {
        fs::DurabilityBatch batch;
        {
            fs::DurabilityBatch nested;  // an inner batch does not end the outer one
            EXPECT_TRUE(fs::DurabilityBatch::Active());
            for (int i = 0; i < 50; ++i) {
                ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/count", QByteArray::number(i)));
                ASSERT_TRUE(fs::AppendToFile(dir + "/records", QByteArray::number(i % 10)));
                // Every write is whole and readable at once.
                ASSERT_EQ(ReadAll(dir + "/count"), QByteArray::number(i));
            }
        }
        EXPECT_TRUE(fs::DurabilityBatch::Active());
        EXPECT_EQ(ReadAll(dir + "/records").size(), 50);
        // No flush per write: only the one after each whole second of work, however long the
        // writes took (none on an idle machine).
        const int during = fs::DurabilityBatch::SyncCount() - before;
        EXPECT_LE(during, work.elapsed() / 1000);
        before += during;
    }
    EXPECT_FALSE(fs::DurabilityBatch::Active());
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 1);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);  // no temporary files left
    // Outside a batch each write syncs at once, not through the batch.
    ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/count", "x"));
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 1);
    // A batch that wrote nothing has nothing to flush.
    { fs::DurabilityBatch idle; }
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 1);
    // A batch ended early (before a command waits for the user) syncs then, and only then.
    {
        fs::DurabilityBatch batch;
        ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/count", "y"));
        batch.End();
        EXPECT_FALSE(fs::DurabilityBatch::Active());
        EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 2);
        batch.End();
    }
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 2);
}

TEST(DurabilityBatch, FlushesAtMostOncePerSecondOfWorkPlusOnceAtTheEnd) {
    // Work that lets the message loop run after every write (a command that yields) is flushed
    // as often as work that does not: the batch's timer, armed for the first second, does not
    // flush again just after the work's own flush at that second.
    for (const bool yields : {false, true}) {
        SCOPED_TRACE(yields ? "the work yields to the message loop" : "the work never yields");
        const QString dir = NewScratchFolder();
        const int before = fs::DurabilityBatch::SyncCount();
        QElapsedTimer work;
        int duringWork = 0;
        {
            fs::DurabilityBatch batch;
            work.start();
            // Work that writes every 50 ms until the batch has flushed twice (after its first
            // and its second second), or for 60 seconds: a loaded machine that makes a flush
            // slow must not end the work before the second one.
            for (int i = 0; duringWork < 2 && work.elapsed() < 60000; ++i) {
                ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/count", QByteArray::number(i)));
                ASSERT_TRUE(fs::AppendToFile(dir + "/count", "+"));
                // The pace of the work is what is measured against the batch's second: there is
                // no condition to wait for.
                ::usleep(50 * 1000);
                if (yields) QCoreApplication::processEvents();
                duringWork = fs::DurabilityBatch::SyncCount() - before;
            }
            // Work after the last flush, for the batch's end to flush.
            ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/count", "end"));
        }
        const int syncs = fs::DurabilityBatch::SyncCount() - before;
        const int seconds = static_cast<int>(work.elapsed() / 1000);
        EXPECT_EQ(duringWork, 2);  // one after each second of work
        EXPECT_EQ(syncs, 3);       // and one at the end
        EXPECT_LE(syncs, seconds + 1);
    }
}

TEST(DurabilityBatch, HeldContentReplacesTheFileAtTheFlush) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/Lib.otl";
    ASSERT_TRUE(WriteAll(file, "old"));
    QByteArray held;
    ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "at once"));  // no batch: written now
    EXPECT_EQ(ReadAll(file), QByteArray("at once"));
    EXPECT_FALSE(fs::HeldContent(file, &held));
    {
        fs::DurabilityBatch batch;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "count " + QByteArray::number(i)));
        ASSERT_TRUE(fs::HeldContent(dir + "/./Lib.otl", &held));
        EXPECT_EQ(held, QByteArray("count 99"));
        EXPECT_EQ(ReadAll(file), QByteArray("at once"));  // the file is whole: its old content
        EXPECT_FALSE(fs::ReplaceFileAtFlush(dir + "/missing/x.otl", "x"));
    }
    EXPECT_EQ(ReadAll(file), QByteArray("count 99"));
    EXPECT_FALSE(fs::HeldContent(file, &held));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
}

TEST(DurabilityBatch, ACommandWaitingInTheEventLoopHasItsWorkFlushedAfterASecond) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/Lib.otl";
    ASSERT_TRUE(WriteAll(file, "old"));
    fs::DurabilityBatch batch;
    const int before = fs::DurabilityBatch::SyncCount();
    ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "new"));
    ASSERT_TRUE(fs::AppendToFile(file, ""));
    EXPECT_EQ(ReadAll(file), QByteArray("old"));
    // As while a message box waits for the user: the loop runs until the batch's own timer has
    // flushed, however late a busy machine runs it (the bound only ends a test that fails).
    QEventLoop wait;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (fs::DurabilityBatch::SyncCount() != before || waited.hasExpired(60000)) wait.quit();
    });
    poll.start(10);
    wait.exec();
    // Not at once: the work waited for its second (a timer may run a little early, never half).
    EXPECT_GE(waited.elapsed(), fs::DurabilityBatch::SyncInterval() / 2);
    EXPECT_EQ(ReadAll(file), QByteArray("new"));
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 1);
    QByteArray held;
    EXPECT_FALSE(fs::HeldContent(file, &held));
}

TEST(DurabilityBatch, TheSecondOfAnEndedBatchDoesNotFlushTheNextOne) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/Lib.otl";
    ASSERT_TRUE(WriteAll(file, "old"));
    {
        fs::DurabilityBatch first;
        ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "first"));  // its second starts now
    }
    ASSERT_EQ(ReadAll(file), QByteArray("first"));
    // The next command begins half a second later and waits in the event loop past the end of
    // the first one's second, but not to the end of its own. (The time between the two commands
    // is what is tried: there is no condition to wait for.)
    ::usleep(500 * 1000);
    fs::DurabilityBatch second;
    const int before = fs::DurabilityBatch::SyncCount();
    ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "second"));
    QEventLoop wait;
    QTimer::singleShot(700, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(ReadAll(file), QByteArray("first"));
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before);
}

TEST(DurabilityBatch, AFlushOnTheWayStartsTheSecondOfTheTimerAnew) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/Lib.otl";
    ASSERT_TRUE(WriteAll(file, "old"));
    fs::DurabilityBatch batch;
    const int before = fs::DurabilityBatch::SyncCount();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "first"));  // the timer is armed for its second
    // Half a second in, the command flushes on its own (as before it rewrites a track whose
    // copy the batch holds), then writes again. (The time between is what is tried: there is no
    // condition to wait for.)
    ::usleep(500 * 1000);
    ASSERT_TRUE(fs::DurabilityBatch::FlushNow());
    ASSERT_EQ(fs::DurabilityBatch::SyncCount(), before + 1);
    const qint64 flushedAt = clock.elapsed();
    ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "second"));
    // The message loop runs past the end of the first second: the new work waits for a second
    // after that flush, not for the timer armed before it.
    QEventLoop wait;
    QTimer::singleShot(700, &wait, &QEventLoop::quit);
    wait.exec();
    if (clock.elapsed() - flushedAt < fs::DurabilityBatch::SyncInterval()) {
        EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 1);
        EXPECT_EQ(ReadAll(file), QByteArray("first"));
    }
    // It is flushed all the same, by the timer, however late a busy machine runs it (the bound
    // only ends a test that fails).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (fs::DurabilityBatch::SyncCount() != before + 1 || clock.hasExpired(60000)) wait.quit();
    });
    poll.start(10);
    wait.exec();
    EXPECT_EQ(fs::DurabilityBatch::SyncCount(), before + 2);
    EXPECT_EQ(ReadAll(file), QByteArray("second"));
}

TEST(DurabilityBatch, FlushNowWritesWhatTheRunningBatchHolds) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/Lib.otl";
    ASSERT_TRUE(WriteAll(file, "old"));
    fs::DurabilityBatch::FlushNow();  // no batch: nothing to do
    fs::DurabilityBatch batch;
    ASSERT_TRUE(fs::ReplaceFileAtFlush(file, "ID_COUNT=7"));
    EXPECT_EQ(ReadAll(file), QByteArray("old"));
    // As Library > Exit does before the process ends inside a command.
    fs::DurabilityBatch::FlushNow();
    EXPECT_EQ(ReadAll(file), QByteArray("ID_COUNT=7"));
    QByteArray held;
    EXPECT_FALSE(fs::HeldContent(file, &held));
    EXPECT_TRUE(fs::DurabilityBatch::Active());
}

// The copy that keeps the source's time, and the move that treats an existing target as a
// conflict, on one filesystem and across to a tmpfs folder.
namespace {

void SetModified(const QString& path, qint64 seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A new folder on another filesystem than the scratch folders (/dev/shm is a tmpfs); empty when
// there is none, and the test then says that it checked less (SkipWithoutOtherFilesystem).
QString OtherFilesystemFolder() {
    const QString base = QStringLiteral("/dev/shm");
    if (!QFileInfo(base).isDir() || !QFileInfo(base).isWritable()) return {};
    struct stat shm {}, scratch {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(NewScratchFolder()).constData(), &scratch) != 0 ||
        shm.st_dev == scratch.st_dev)
        return {};
    QDir dir(base);
    const QString name = QStringLiteral("tunarium-fs-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
    return dir.mkpath(name) ? base + QLatin1Char('/') + name : QString();
}

// Ends a test whose cases on one filesystem ran as skipped when it had no other filesystem
// for the rest: a run that checked less says so.
#define SKIP_WITHOUT_OTHER_FILESYSTEM(other) \
    if (!(other).isEmpty()) {                \
    } else                                   \
        GTEST_SKIP() << "the cases across filesystems were not run: no writable tmpfs at /dev/shm"

}  // namespace

TEST(CopyKeepingTime, ReplacesSafelyAndCarriesTheModificationTime) {
    const QString dir = NewScratchFolder();
    const QString source = dir + "/a.mp3", target = dir + "/b.mp3";
    ASSERT_TRUE(WriteAll(source, "new content"));
    ASSERT_TRUE(WriteAll(target, "old"));
    SetModified(source, 1'000'000'000);
    ASSERT_TRUE(fs::CopyFileKeepingTime(target, source));
    EXPECT_EQ(ReadAll(target), QByteArray("new content"));
    EXPECT_EQ(fs::ModifiedSeconds(target), 1'000'000'000);
    EXPECT_EQ(fs::ModifiedSeconds(source), 1'000'000'000);
    // A missing source leaves the target whole.
    EXPECT_FALSE(fs::CopyFileKeepingTime(target, dir + "/gone.mp3"));
    EXPECT_EQ(ReadAll(target), QByteArray("new content"));
    EXPECT_EQ(fs::ModifiedSeconds(dir + "/gone.mp3"), -1);
}

TEST(CopyKeepingTime, ANewCopyGetsTheNewFileModeAndRefusesAFifoWithoutBlocking) {
    const QString dir = NewScratchFolder();
    const QString source = dir + "/a.mp3";
    ASSERT_TRUE(WriteAll(source, QByteArray(70000, 'm')));
    SetModified(source, 1'100'000'000);
    // The scan's status of the source: the copy takes its length and times.
    struct stat scanned {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &scanned), 0);
    const mode_t mask = ::umask(027);
    const bool copied = fs::CopyNewFileKeepingTime(dir + "/new.mp3", source, scanned);
    const bool replaced = fs::ReplaceFileWithData(dir + "/data.txt", "x");
    ::umask(mask);
    ASSERT_TRUE(copied);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(ReadAll(dir + "/new.mp3"), QByteArray(70000, 'm'));
    EXPECT_EQ(fs::ModifiedSeconds(dir + "/new.mp3"), 1'100'000'000);
    // A new file gets what the umask leaves of rw for all, as any new file does.
    for (const QString& name : {QStringLiteral("new.mp3"), QStringLiteral("data.txt")}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir + "/" + name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name.toStdString();
    }
    // A source swapped for a FIFO after the scan is refused at once, and nothing is left.
    const QString fifo = dir + "/fifo.mp3";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(fs::CopyNewFileKeepingTime(dir + "/from-fifo.mp3", fifo, scanned));
    EXPECT_FALSE(QFileInfo::exists(dir + "/from-fifo.mp3"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System).size(), 4);
    // A source shorter than the status says, or gone, gives no copy at all.
    ASSERT_TRUE(WriteAll(source, QByteArray(100, 'm')));
    EXPECT_FALSE(fs::CopyNewFileKeepingTime(dir + "/shrunk.mp3", source, scanned));
    EXPECT_FALSE(fs::CopyNewFileKeepingTime(dir + "/gone.mp3", dir + "/missing.mp3", scanned));
    for (const char* name : {"shrunk.mp3", "gone.mp3"}) EXPECT_FALSE(QFileInfo::exists(dir + "/" + name));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System).size(), 4);
    // A file that took the name since the scan is replaced by the whole copy, as a replace
    // does, and nothing is left beside it.
    ASSERT_TRUE(WriteAll(source, QByteArray(70000, 'm')));
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &scanned), 0);
    ASSERT_TRUE(WriteAll(dir + "/taken.mp3", "someone else's"));
    EXPECT_TRUE(fs::CopyNewFileKeepingTime(dir + "/taken.mp3", source, scanned));
    EXPECT_EQ(ReadAll(dir + "/taken.mp3"), QByteArray(70000, 'm'));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System).size(), 5);
}

TEST(MoveNoReplace, MovesOnOneFilesystemAndAcrossKeepingTheTime) {
    const QString dir = NewScratchFolder();
    const QString other = OtherFilesystemFolder();
    QStringList targets{dir + "/moved.mp3"};
    if (!other.isEmpty()) targets << other + "/moved.mp3";
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const QString source = dir + "/a.mp3";
        ASSERT_TRUE(WriteAll(source, "track bytes"));
        SetModified(source, 1'100'000'000);
        EXPECT_EQ(fs::MoveFileNoReplace(source, target), fs::MoveOutcome::Moved);
        EXPECT_FALSE(QFileInfo::exists(source));
        EXPECT_EQ(ReadAll(target), QByteArray("track bytes"));
        EXPECT_EQ(fs::ModifiedSeconds(target), 1'100'000'000);
        // Nothing staged is left beside the target.
        EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::Files).size(), 1);
    }
    SKIP_WITHOUT_OTHER_FILESYSTEM(other);
    QDir(other).removeRecursively();
}

TEST(MoveNoReplace, AnExistingTargetIsAConflictAndBothFilesStay) {
    const QString dir = NewScratchFolder();
    const QString other = OtherFilesystemFolder();
    QStringList targets{dir + "/there.mp3"};
    if (!other.isEmpty()) targets << other + "/there.mp3";
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const QString source = dir + "/a.mp3";
        ASSERT_TRUE(WriteAll(source, "mine"));
        ASSERT_TRUE(WriteAll(target, "older file"));
        QString error;
        EXPECT_EQ(fs::MoveFileNoReplace(source, target, &error), fs::MoveOutcome::Conflict);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(source), QByteArray("mine"));
        EXPECT_EQ(ReadAll(target), QByteArray("older file"));
        QFile::remove(source);
    }
    // A missing source fails and leaves no file at the target.
    EXPECT_EQ(fs::MoveFileNoReplace(dir + "/none.mp3", dir + "/none2.mp3"), fs::MoveOutcome::Failed);
    EXPECT_FALSE(QFileInfo::exists(dir + "/none2.mp3"));
    SKIP_WITHOUT_OTHER_FILESYSTEM(other);
    QDir(other).removeRecursively();
}

// Both forms: by two paths, and by two names in folders held open (each looked up alone).
TEST(PlaceNoReplace, GivesTheFileItsNewNameAndKeepsTheOld) {
    const QString dir = NewScratchFolder();
    const QString other = OtherFilesystemFolder();
    QStringList targets{dir + "/new/a.mp3"};
    if (!other.isEmpty()) targets << other + "/a.mp3";
    QDir().mkpath(dir + "/new");
    const auto byPaths = [](const QString& source, const QString& target) { return fs::PlaceFileNoReplace(source, target); };
    const auto byNames = [](const QString& source, const QString& target) {
        const QFileInfo from(source), to(target);
        const int fromFolder = ::open(QFile::encodeName(from.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int toFolder = ::open(QFile::encodeName(to.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const fs::MoveOutcome outcome = fs::PlaceFileNoReplaceAt(fromFolder, QFile::encodeName(from.fileName()), toFolder,
                                                                 QFile::encodeName(to.fileName()), source, target);
        ::close(fromFolder);
        ::close(toFolder);
        return outcome;
    };
    const std::pair<const char*, std::function<fs::MoveOutcome(const QString&, const QString&)>> forms[] = {
        {"by paths", byPaths}, {"by names in open folders", byNames}};
    for (const auto& [form, place] : forms) {
        for (const QString& target : targets) {
            SCOPED_TRACE(std::string(form) + " " + target.toStdString());
            const QString source = dir + "/a.mp3";
            ASSERT_TRUE(WriteAll(source, "track bytes"));
            SetModified(source, 1'100'000'000);
            EXPECT_EQ(place(source, target), fs::MoveOutcome::Moved);
            EXPECT_EQ(ReadAll(source), QByteArray("track bytes"));
            EXPECT_EQ(ReadAll(target), QByteArray("track bytes"));
            EXPECT_EQ(fs::ModifiedSeconds(target), 1'100'000'000);
            EXPECT_EQ(fs::SameFile(source, target), target.startsWith(dir));  // a hard link on one filesystem
            // Nothing staged is left beside the target; a second placement is a conflict.
            EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::Files).size(), 1);
            EXPECT_EQ(place(source, target), fs::MoveOutcome::Conflict);
            QFile::remove(source);
            EXPECT_EQ(ReadAll(target), QByteArray("track bytes"));
            QFile::remove(target);
        }
        EXPECT_EQ(place(dir + "/none.mp3", dir + "/none2.mp3"), fs::MoveOutcome::Failed);
        EXPECT_FALSE(QFileInfo::exists(dir + "/none2.mp3"));
    }
    SKIP_WITHOUT_OTHER_FILESYSTEM(other);
    QDir(other).removeRecursively();
}

TEST(Trash, TakesFilesIntoTheHomeTrashOrLeavesThemWhereNoneCan) {
    // The data folder and the working folder are set back however the test ends.
    struct Restore {
        QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        QString current = QDir::currentPath();
        ~Restore() {
            qputenv("XDG_DATA_HOME", dataHome);
            QDir::setCurrent(current);
        }
    } restore;
    const QString working = NewScratchFolder("working");
    QDir::setCurrent(working);
    const QString dir = NewScratchFolder();
    const QString dataHome = NewScratchFolder("data-home");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    // Two files of one name: the second takes another name in the trash.
    QString first, second;
    QDir().mkpath(dir + "/a");
    QDir().mkpath(dir + "/b");
    ASSERT_TRUE(WriteAll(dir + "/a/x y.mp3", "first"));
    ASSERT_TRUE(WriteAll(dir + "/b/x y.mp3", "second"));
    EXPECT_TRUE(fs::MoveToTrash(dir + "/a/x y.mp3", &first));
    EXPECT_TRUE(fs::MoveToTrash(dir + "/b/x y.mp3", &second));
    EXPECT_EQ(first, dataHome + "/Trash/files/x y.mp3");
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadAll(first), QByteArray("first"));
    EXPECT_EQ(ReadAll(second), QByteArray("second"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/a/x y.mp3"));
    const QByteArray info = ReadAll(dataHome + "/Trash/info/x y.mp3.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
    EXPECT_TRUE(info.contains("/a/x%20y.mp3\nDeletionDate=")) << info.toStdString();

    // A data folder whose "Trash" is a file: no trash, the file stays where it was.
    const QString noTrash = NewScratchFolder("no-trash");
    ASSERT_TRUE(WriteAll(noTrash + "/Trash", "not a folder"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(noTrash));
    ASSERT_TRUE(WriteAll(dir + "/c.mp3", "kept"));
    EXPECT_FALSE(fs::MoveToTrash(dir + "/c.mp3"));
    EXPECT_EQ(ReadAll(dir + "/c.mp3"), QByteArray("kept"));

    // A file on another filesystem goes to the trash at the top of that filesystem.
    const QString other = OtherFilesystemFolder();
    if (!other.isEmpty()) {
        const QString mountTrash = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
        const bool hadTrash = QFileInfo::exists(mountTrash);
        // Named directly, and through a link in the home filesystem that leads there.
        ASSERT_TRUE(QFile::link(other, dir + "/link"));
        for (const QString& path : {other + "/d.mp3", dir + "/link/d.mp3"}) {
            SCOPED_TRACE(path.toStdString());
            ASSERT_TRUE(WriteAll(other + "/d.mp3", "elsewhere"));
            QString where;
            const bool moved = fs::MoveToTrash(path, &where);
            EXPECT_TRUE(moved);
            if (moved) {
                EXPECT_FALSE(QFileInfo::exists(other + "/d.mp3"));
                EXPECT_EQ(ReadAll(where), QByteArray("elsewhere"));
                EXPECT_TRUE(where.startsWith(mountTrash + "/files/")) << where.toStdString();
                QFile::remove(where);
                QFile::remove(QFileInfo(where).path() + "/../info/" + QFileInfo(where).fileName() + ".trashinfo");
            }
        }
        EXPECT_FALSE(QFileInfo::exists(other + "/.Trash-" + QString::number(::getuid())));
        if (!hadTrash) QDir(mountTrash).removeRecursively();
        QDir(other).removeRecursively();
    }
    EXPECT_EQ(QDir(working).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    SKIP_WITHOUT_OTHER_FILESYSTEM(other);
}

// A trash that holds a name many times over (the first track of every album, trashed over the
// years) still takes one more file of that name, and the file and its info file keep one name.
// (Each new file tried every numbered name before it, one after another, and gave up after
// 10,000: a trash with that many files of one name took no more of them.)
TEST(Trash, TakesOneMoreFileOfANameItHoldsTenThousandTimes) {
    struct Restore {
        QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        ~Restore() { qputenv("XDG_DATA_HOME", dataHome); }
    } restore;
    const QString dataHome = NewScratchFolder("data-home-full");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString info = dataHome + "/Trash/info/";
    ASSERT_TRUE(QDir().mkpath(info));
    ASSERT_TRUE(QDir().mkpath(dataHome + "/Trash/files"));
    QSet<QString> taken;
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? QStringLiteral("01 - Intro.mp3") : QStringLiteral("01 - Intro.mp3.%1").arg(n);
        taken.insert(name);
        ASSERT_TRUE(WriteAll(info + name + ".trashinfo", "[Trash Info]\n"));
    }
    const QString dir = NewScratchFolder("full-trash");
    for (const char* album : {"one", "two"}) {
        SCOPED_TRACE(album);
        const QString path = dir + "/" + album + "/01 - Intro.mp3";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(WriteAll(path, album));
        QString where;
        ASSERT_TRUE(fs::MoveToTrash(path, &where));
        const QString name = QFileInfo(where).fileName();
        EXPECT_TRUE(name.startsWith(QStringLiteral("01 - Intro.mp3."))) << name.toStdString();
        EXPECT_FALSE(taken.contains(name)) << name.toStdString();
        taken.insert(name);
        EXPECT_EQ(ReadAll(where), QByteArray(album));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(ReadAll(info + name + ".trashinfo").contains("/" + QByteArray(album) + "/01%20-%20Intro.mp3\n"));
    }
}

// A work name holds the program's mark, the key of its file's name and a random part, and is
// short whatever that name's length; a user's names, and work names of the old form, are never
// taken for work files.
TEST(NameBeside, OnlyTheMarkTheKeyOfTheBaseAndEightLettersOrDigitsMatch) {
    const QString base = QStringLiteral("01 - Track.mp3");
    const QString key = fs::WorkNameKey(base);
    ASSERT_EQ(key.size(), 16);
    EXPECT_NE(key, fs::WorkNameKey(QStringLiteral("01 - track.mp3")));
    const QString mark = QStringLiteral(".tunarium-work~");
    const struct {
        QString name;
        bool beside;
    } cases[] = {
        {mark + key + "~aZ09xQbc", true},
        {mark + key + "~ABCDEFGH", true},
        {mark + key + "~aZ09xQb", false},
        {mark + key + "~aZ09xQbcd", false},
        {mark + key + "~aZ0-xQbc", false},
        {mark + key + "-aZ09xQbc", false},
        {mark + fs::WorkNameKey(QStringLiteral("02 - Track.mp3")) + "~aZ09xQbc", false},
        {".tunarium-wor~" + key + "~aZ09xQbc", false},
        {"x" + mark + key + "~aZ09xQbc", false},
        {base, false},
        // The old form and a user's copies: never work files.
        {"01 - Track.mp3.~aZ09xQ", false},
        {"01 - Track.mp3.~backup", false},
        {"01 - Track.mp3.backup", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::IsNameBeside(c.name, base), c.beside) << c.name.toStdString();
        EXPECT_EQ(fs::KeyOfNameBeside(c.name) == key, c.beside) << c.name.toStdString();
    }
    EXPECT_EQ(fs::KeyOfNameBeside(QStringLiteral("Lib.otl.backup")), QString());
    // A name of 255 bytes has a work name of 40.
    const QString longName = QString(251, QLatin1Char('n')) + ".mp3";
    EXPECT_EQ(QFile::encodeName(mark + fs::WorkNameKey(longName) + "~aZ09xQbc").size(), 40);
}

// Reads at an offset: the whole request, less only at the end of the file, -1 with the
// system's reason for what cannot be read at a position (a folder, a pipe), never waiting.
TEST(ReadAt, ReadsTheRequestUpToTheEndOfTheFile) {
    const QString dir = NewScratchFolder();
    QByteArray bytes(300'000, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    ASSERT_TRUE(WriteAll(dir + "/a.bin", bytes));
    const int fd = fs::OpenRegularFileToRead(dir + "/a.bin");
    ASSERT_GE(fd, 0);
    QByteArray buffer(400'000, 'x');
    EXPECT_EQ(fs::ReadAt(fd, buffer.data(), 200'000, 50'000), 200'000);
    EXPECT_EQ(buffer.left(200'000), bytes.mid(50'000, 200'000));
    EXPECT_EQ(fs::ReadAt(fd, buffer.data(), 400'000, 100'000), 200'000);
    EXPECT_EQ(buffer.left(200'000), bytes.mid(100'000));
    EXPECT_EQ(fs::ReadAt(fd, buffer.data(), 10, 300'000), 0);
    EXPECT_EQ(fs::ReadAt(fd, buffer.data(), 10, 999'999), 0);
    EXPECT_EQ(fs::ReadAt(fd, buffer.data(), 0, 0), 0);
    ::close(fd);

    const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    errno = 0;
    EXPECT_EQ(fs::ReadAt(folder, buffer.data(), 10, 0), -1);
    EXPECT_EQ(errno, EISDIR);
    ::close(folder);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    errno = 0;
    EXPECT_EQ(fs::ReadAt(pipe[0], buffer.data(), 10, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// A folder bind-mounted from the home's own filesystem: a rename into the home trash fails
// there (a rename cannot leave a mount), so the file goes into the trash at the top of the
// bind mount, as the trash layout has it: "$top/.Trash/$uid" when "$top/.Trash" is a real
// sticky folder, else "$top/.Trash-$uid". Run in a child with a mount namespace of its own.
TEST(Trash, AFileOnABindMountGoesToTheTrashOfThatMount) {
    const QString home = NewScratchFolder("bind-home");
    const QString real = NewScratchFolder("bind-real");
    const QString mounted = NewScratchFolder("bind-mounted");
    struct Case {
        const char* name;
        const char* sharedTrash;  // what "$top/.Trash" is: "" none, "sticky", "plain", "link"
        const char* expected;     // the trash folder below the mount's top
    };
    const QString uid = QString::number(::getuid());
    const Case cases[] = {
        {"no shared trash", "", ".Trash-"},
        {"a sticky shared trash", "sticky", ".Trash/"},
        {"a shared trash without the sticky bit", "plain", ".Trash-"},
        {"a shared trash that is a link", "link", ".Trash-"},
    };
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeEnds[0]);
        ::alarm(20);
        const QByteArray from = QFile::encodeName(real), to = QFile::encodeName(mounted);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        QByteArray report;
        for (const Case& c : cases) {
            QDir(mounted + "/.Trash").removeRecursively();
            QFile::remove(mounted + "/.Trash");
            QDir(mounted + "/.Trash-" + uid).removeRecursively();
            const QByteArray shared = QFile::encodeName(mounted + "/.Trash");
            if (c.sharedTrash == QByteArrayLiteral("sticky") || c.sharedTrash == QByteArrayLiteral("plain")) {
                ::mkdir(shared.constData(), 0777);
                ::chmod(shared.constData(), c.sharedTrash == QByteArrayLiteral("sticky") ? 01777 : 0777);
            } else if (c.sharedTrash == QByteArrayLiteral("link")) {
                QDir().mkpath(real + "/elsewhere");
                ::chmod(QFile::encodeName(real + "/elsewhere").constData(), 01777);
                ::symlink(QFile::encodeName(real + "/elsewhere").constData(), shared.constData());
            }
            QDir().mkpath(mounted + "/Artist/Album");
            const QString file = mounted + "/Artist/Album/01 - Track.mp3";
            WriteAll(file, c.name);
            QString where;
            const bool moved = fs::MoveToTrash(file, &where);
            report += QByteArray(c.name) + ": " + (moved ? QFile::encodeName(where) : QByteArray("not moved")) + " " +
                      (QFileInfo::exists(file) ? "still there" : "gone") + " " + ReadAll(where) + "\n";
        }
        (void)!::write(pipeEnds[1], report.constData(), size_t(report.size()));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, int(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bind mount can be made here (needs a mount namespace and the right to mount)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    QByteArray expected;
    for (const Case& c : cases) {
        const QString trash = mounted + "/" + c.expected + uid;
        expected += QByteArray(c.name) + ": " + QFile::encodeName(trash + "/files/01 - Track.mp3") + " gone " + c.name + "\n";
    }
    EXPECT_EQ(report, expected);
    // The home trash took nothing.
    EXPECT_FALSE(QFileInfo::exists(home + "/Trash/files/01 - Track.mp3"));
}

namespace {

// A filesystem mounted on a scratch folder while it lives: a small tmpfs, or an image file made
// by a mkfs program and mounted through a loop device. Mounting needs rights (root,
// CAP_SYS_ADMIN, loop devices, /dev/fuse) that a machine may refuse: Error() says why.
class ScratchMount {
public:
    static ScratchMount Tmpfs(const QString& size) {
        ScratchMount m;
        m.Mount({"-t", "tmpfs", "-o", "size=" + size, "tmpfs", m.folder_});
        return m;
    }
    // `mkfs` makes the image (of 32 MB); `mountProgram` mounts the loop device on the folder.
    static ScratchMount Image(const QString& mkfs, const QStringList& mountCommand) {
        ScratchMount m;
        const QString image = NewScratchFolder("image") + "/disk.img";
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(32) << 20)) {
            m.error_ = "cannot make an image file";
            return m;
        }
        f.close();
        if (!testsupport::HaveTool(mkfs) || !testsupport::HaveTool("losetup")) {
            m.error_ = mkfs + " or losetup is not installed";
            return m;
        }
        const auto made = testsupport::Run(mkfs, {image});
        if (made.exitCode != 0) {
            m.error_ = mkfs + ": " + QString::fromLocal8Bit(made.err).trimmed();
            return m;
        }
        const auto loop = testsupport::Run("losetup", {"-f", "--show", image});
        if (loop.exitCode != 0) {
            m.error_ = "losetup: " + QString::fromLocal8Bit(loop.err).trimmed();
            return m;
        }
        m.loop_ = QString::fromLocal8Bit(loop.out).trimmed();
        QStringList command = mountCommand;
        const QString program = command.takeFirst();
        m.Mount(command << m.loop_ << m.folder_, program);
        return m;
    }
    ScratchMount(ScratchMount&& other) noexcept
        : folder_(other.folder_), loop_(std::exchange(other.loop_, {})), error_(other.error_),
          mounted_(std::exchange(other.mounted_, false)) {}
    ~ScratchMount() {
        if (mounted_) testsupport::Run("umount", {folder_});
        if (!loop_.isEmpty()) testsupport::Run("losetup", {"-d", loop_});
    }
    bool Mounted() const { return mounted_; }
    std::string Error() const { return error_.toStdString(); }
    QString Folder() const { return folder_; }

private:
    ScratchMount() : folder_(NewScratchFolder("mounted")) {}
    void Mount(const QStringList& args, const QString& program = "mount") {
        const auto result = testsupport::Run(program, args);
        mounted_ = result.exitCode == 0;
        if (!mounted_) error_ = program + ": " + QString::fromLocal8Bit(result.err).trimmed();
    }
    QString folder_, loop_, error_;
    bool mounted_ = false;
};

// Fills the filesystem of `folder` to its last byte.
void FillUp(const QString& folder) {
    QFile filler(folder + "/filler.bin");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

}  // namespace

// On a full disk the trash's info file cannot be written: the file is not moved, no info file
// is left without its file, and the caller hears it (false), so that it can keep the file and
// say so instead of deleting it.
TEST(Trash, OnAFullDiskNothingIsMovedAndNothingHalfDoneIsLeft) {
    const ScratchMount disk = ScratchMount::Tmpfs("1m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.Error();
    const QString folder = disk.Folder();
    ASSERT_TRUE(QDir().mkpath(folder + "/Artist"));
    ASSERT_TRUE(WriteAll(folder + "/Artist/01 - Track.mp3", "the user's track"));
    const QString uid = QString::number(::getuid());
    for (const bool trashMade : {false, true}) {
        SCOPED_TRACE(trashMade ? "the trash folders made before" : "no trash yet");
        QFile::remove(folder + "/filler.bin");
        if (trashMade) {
            ASSERT_TRUE(QDir().mkpath(folder + "/.Trash-" + uid + "/files"));
            ASSERT_TRUE(QDir().mkpath(folder + "/.Trash-" + uid + "/info"));
        }
        FillUp(folder);
        QString where;
        EXPECT_FALSE(fs::MoveToTrash(folder + "/Artist/01 - Track.mp3", &where));
        EXPECT_EQ(ReadAll(folder + "/Artist/01 - Track.mp3"), QByteArray("the user's track"));
        for (const char* part : {"/files", "/info"})
            EXPECT_TRUE(QDir(folder + "/.Trash-" + uid + part).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A filesystem with neither the no-replace rename nor hard links (exFAT through FUSE): files
// are still placed there without replacing anything, on the filesystem and from another one;
// a name taken is a conflict that leaves both files as they were, and no work file stays.
TEST(MoveNoReplace, PlacesFilesOnExfatThroughFuseWithoutReplacing) {
    const ScratchMount disk = ScratchMount::Image("mkfs.exfat", {"mount.exfat-fuse"});
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount an exFAT image through FUSE: " << disk.Error();
    const QString stick = disk.Folder();
    const QString home = NewScratchFolder();
    const QByteArray bytes(300'000, 'm');
    ASSERT_TRUE(QDir().mkpath(stick + "/Artist/Album"));
    struct Case {
        const char* name;
        QString source, target;
        bool place;  // PlaceFileNoReplace (the source stays) or MoveFileNoReplace
    };
    const Case cases[] = {
        {"a move onto the stick", home + "/a.mp3", stick + "/Artist/Album/a.mp3", false},
        {"a move on the stick", stick + "/b.mp3", stick + "/Artist/Album/b.mp3", false},
        {"a placement onto the stick", home + "/c.mp3", stick + "/Artist/Album/c.mp3", true},
        {"a placement on the stick", stick + "/d.mp3", stick + "/Artist/Album/d.mp3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(c.source, bytes + c.name));
        QString error;
        const fs::MoveOutcome outcome =
            c.place ? fs::PlaceFileNoReplace(c.source, c.target, &error) : fs::MoveFileNoReplace(c.source, c.target, &error);
        EXPECT_EQ(outcome, fs::MoveOutcome::Moved) << error.toStdString();
        EXPECT_EQ(ReadAll(c.target), bytes + c.name);
        EXPECT_EQ(QFileInfo::exists(c.source), c.place);
        // A name taken: nothing replaced, nothing moved.
        ASSERT_TRUE(WriteAll(c.source, "another file"));
        const fs::MoveOutcome again =
            c.place ? fs::PlaceFileNoReplace(c.source, c.target, &error) : fs::MoveFileNoReplace(c.source, c.target, &error);
        EXPECT_EQ(again, fs::MoveOutcome::Conflict);
        EXPECT_EQ(ReadAll(c.target), bytes + c.name);
        EXPECT_EQ(ReadAll(c.source), QByteArray("another file"));
        QFile::remove(c.source);
    }
    EXPECT_EQ(QDir(stick + "/Artist/Album").entryList(QDir::Files | QDir::Hidden),
              QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
}

// A run killed between the exclusive create of the target's name and the rename over it leaves
// an empty file there and its work file beside it. That empty file is the program's own: the
// next placement takes the name (no conflict for ever after). A user's empty file, with no work
// file beside it, stays a conflict.
TEST(MoveNoReplace, AnEmptyFileAKilledPlacementLeftOnExfatIsNoConflict) {
    const ScratchMount disk = ScratchMount::Image("mkfs.exfat", {"mount.exfat-fuse"});
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount an exFAT image through FUSE: " << disk.Error();
    const QString stick = disk.Folder();
    const QString home = NewScratchFolder();
    ASSERT_TRUE(QDir().mkpath(stick + "/Album"));
    // What the killed run left: the empty name and the whole copy beside it.
    const QString target = stick + "/Album/a.mp3";
    ASSERT_TRUE(WriteAll(target, QByteArray()));
    ASSERT_TRUE(WriteAll(stick + "/Album/.tunarium-work~" + fs::WorkNameKey("a.mp3") + "~Kx3Yz9ab", "the cut run's copy"));
    ASSERT_TRUE(WriteAll(home + "/a.mp3", "track a"));
    ASSERT_TRUE(WriteAll(stick + "/b.mp3", "track b"));
    QString error;
    EXPECT_EQ(fs::MoveFileNoReplace(home + "/a.mp3", target, &error), fs::MoveOutcome::Moved) << error.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("track a"));
    // On the stick itself too (the rename path).
    ASSERT_TRUE(WriteAll(stick + "/Album/b.mp3", QByteArray()));
    ASSERT_TRUE(WriteAll(stick + "/Album/.tunarium-work~" + fs::WorkNameKey("b.mp3") + "~Qw8Rt2cd", "the cut run's copy"));
    EXPECT_EQ(fs::MoveFileNoReplace(stick + "/b.mp3", stick + "/Album/b.mp3", &error), fs::MoveOutcome::Moved)
        << error.toStdString();
    EXPECT_EQ(ReadAll(stick + "/Album/b.mp3"), QByteArray("track b"));
    // A user's empty file.
    ASSERT_TRUE(WriteAll(stick + "/Album/c.mp3", QByteArray()));
    ASSERT_TRUE(WriteAll(home + "/c.mp3", "track c"));
    EXPECT_EQ(fs::MoveFileNoReplace(home + "/c.mp3", stick + "/Album/c.mp3", &error), fs::MoveOutcome::Conflict);
    EXPECT_EQ(ReadAll(stick + "/Album/c.mp3"), QByteArray());
    EXPECT_EQ(ReadAll(home + "/c.mp3"), QByteArray("track c"));
}

// The same on a vfat image where the kernel has vfat.
TEST(MoveNoReplace, PlacesFilesOnVfatWithoutReplacing) {
    if (!QFile(QStringLiteral("/proc/filesystems")).open(QIODevice::ReadOnly) ||
        !ReadAll(QStringLiteral("/proc/filesystems")).contains("vfat"))
        GTEST_SKIP() << "the kernel has no vfat filesystem";
    const ScratchMount disk = ScratchMount::Image("mkfs.vfat", {"mount", "-t", "vfat"});
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a vfat image: " << disk.Error();
    const QString stick = disk.Folder();
    const QString home = NewScratchFolder();
    ASSERT_TRUE(WriteAll(home + "/a.mp3", "track a"));
    ASSERT_TRUE(WriteAll(stick + "/b.mp3", "track b"));
    EXPECT_EQ(fs::MoveFileNoReplace(home + "/a.mp3", stick + "/a.mp3"), fs::MoveOutcome::Moved);
    EXPECT_EQ(fs::MoveFileNoReplace(stick + "/b.mp3", stick + "/a.mp3"), fs::MoveOutcome::Conflict);
    EXPECT_EQ(fs::PlaceFileNoReplace(stick + "/b.mp3", stick + "/c.mp3"), fs::MoveOutcome::Moved);
    EXPECT_EQ(ReadAll(stick + "/a.mp3"), QByteArray("track a"));
    EXPECT_EQ(ReadAll(stick + "/b.mp3"), QByteArray("track b"));
    EXPECT_EQ(ReadAll(stick + "/c.mp3"), QByteArray("track b"));
}

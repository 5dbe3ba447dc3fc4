#include "platform/fs/fs.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    EXPECT_FALSE(fs::SyncFile(dir + "/missing"));

    qint64 size = -1;
    const int fd = fs::OpenRegularFile(dir + "/dst", O_RDONLY, &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    const int created = fs::OpenRegularFile(dir + "/new", O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(created, 0);
    EXPECT_EQ(::write(created, "abc", 3), 3);
    ::close(created);
    EXPECT_EQ(ReadAll(dir + "/new"), QByteArray("abc"));
    EXPECT_TRUE(fs::SyncFile(dir + "/new"));
}

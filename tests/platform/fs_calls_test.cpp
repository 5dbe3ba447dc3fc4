// The file code as the system sees it: the calls it makes, and what it does when a call that
// works on most filesystems is refused. This program stands in for the system by defining
// linkat, renameat2, fsync and unlink of its own (the executable's are the ones the file code
// calls); each records the call and passes it on.
//
// A new copy is written as an unnamed file that takes its name once whole. Some filesystems
// (FUSE, overlays) and sandboxes make such files but refuse to name them; the copy must then
// be made the other way.

#include "platform/fs/fs.h"
#include "tests/support/support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
int gRefuseWith = 0;  // the error linkat gives; 0 lets it through
int gLinkCalls = 0;
QStringList gCalls;   // "rename TARGET" (done), "fsync-folder FOLDER", "unlink PATH", in order

QString FdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? QFile::decodeName(QByteArray(path, int(n))) : QString();
}
}  // namespace

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    ++gLinkCalls;
    if (gRefuseWith != 0) {
        errno = gRefuseWith;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    const int result = static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
    if (result == 0) gCalls << QStringLiteral("rename ") + QFile::decodeName(newpath);
    return result;
}

extern "C" int fsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) gCalls << QStringLiteral("fsync-folder ") + FdPath(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int unlink(const char* path) {
    gCalls << QStringLiteral("unlink ") + QFile::decodeName(path);
    return static_cast<int>(::syscall(SYS_unlink, path));
}

namespace {

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

TEST(UnnamedCopy, AFilesystemThatWillNotNameItGetsTheCopyTheOtherWay) {
    const QString dir = NewScratchFolder();
    const QString source = dir + "/source.mp3";
    const QByteArray bytes(200'000, 'x');
    ASSERT_TRUE(WriteAll(source, bytes + "end"));
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'100'000'000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &st), 0);

    for (const int refusal : {0, EPERM, ENOENT, EXDEV}) {
        SCOPED_TRACE(refusal);
        const QString folder = dir + "/copy" + QString::number(refusal);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = folder + "/track.mp3";
        gRefuseWith = refusal;
        gLinkCalls = 0;
        for (const bool inBatch : {false, true}) {
            QFile::remove(target);
            fs::DurabilityBatch batch;
            if (!inBatch) batch.End();
            QString error;
            EXPECT_TRUE(fs::CopyNewFileKeepingTime(target, source, st, &error)) << error.toStdString();
            EXPECT_EQ(ReadAll(target), bytes + "end");
            EXPECT_EQ(fs::ModifiedSeconds(target), 1'100'000'000);
            // Nothing is left beside the copy.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("track.mp3")});
        }
        EXPECT_GT(gLinkCalls, 0);  // the unnamed way was tried first
    }
    gRefuseWith = 0;
}

// A move to another filesystem copies the file; the copy's name must be on disk before the
// source goes, as the two filesystems keep no order between their changes. Inside a durability
// batch too: the batch would flush the name only later.
TEST(MoveAcrossFilesystems, TheCopysNameIsOnDiskBeforeTheSourceGoes) {
    const QString other = QStringLiteral("/dev/shm/tunarium-calls-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
    if (!QDir().mkpath(other)) GTEST_SKIP() << "no second filesystem at /dev/shm";
    const QString dir = NewScratchFolder();
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch);
        const QString source = dir + "/a.mp3", target = other + "/a.mp3";
        ASSERT_TRUE(WriteAll(source, "track bytes"));
        QFile::remove(target);
        fs::DurabilityBatch batch;
        if (!inBatch) batch.End();
        gCalls.clear();
        ASSERT_EQ(fs::MoveFileNoReplace(source, target), fs::MoveOutcome::Moved);
        const QStringList calls = gCalls;
        EXPECT_EQ(ReadAll(target), QByteArray("track bytes"));
        const qsizetype renamed = calls.indexOf(QStringLiteral("rename ") + target);
        const qsizetype removed = calls.indexOf(QStringLiteral("unlink ") + source);
        ASSERT_GE(renamed, 0) << calls.join('\n').toStdString();
        ASSERT_GT(removed, renamed) << calls.join('\n').toStdString();
        EXPECT_TRUE(calls.mid(renamed, removed - renamed).contains(QStringLiteral("fsync-folder ") + other))
            << calls.join('\n').toStdString();
    }
    QDir(other).removeRecursively();
}

}  // namespace

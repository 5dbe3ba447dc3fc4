// A new copy is written as an unnamed file that takes its name once whole. Some filesystems
// (FUSE, overlays) and sandboxes make such files but refuse to name them; the copy must then
// be made the other way. This program stands in for such a filesystem by refusing the naming
// call of its own (the executable's linkat is the one the file code calls).

#include "platform/fs/fs.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
int gRefuseWith = 0;  // the error linkat gives; 0 lets it through
int gLinkCalls = 0;
}  // namespace

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    ++gLinkCalls;
    if (gRefuseWith != 0) {
        errno = gRefuseWith;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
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

}  // namespace

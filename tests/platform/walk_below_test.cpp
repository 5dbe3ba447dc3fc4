// The walk from a folder one name at a time that the notes' readers and the undo journal's
// finish take to the names they are given: it reaches a name only through real folders below
// the folder it starts from, never through a link, ".." or "." on the way.

#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::WriteAll;

namespace {

// A top folder "top" with a/b/t.mp3 and a/file, a link to the folder a ("linked") and to the
// track ("link.mp3") inside it, a FIFO, and beside the top a folder "outside" holding t.mp3.
struct WalkTree {
    QString base = NewScratchFolder("walk");
    QString top = base + "/top";

    WalkTree() {
        EXPECT_TRUE(QDir().mkpath(top + "/a/b"));
        EXPECT_TRUE(QDir().mkpath(base + "/outside"));
        EXPECT_TRUE(WriteAll(top + "/a/b/t.mp3", "track"));
        EXPECT_TRUE(WriteAll(top + "/a/file", "file"));
        EXPECT_TRUE(WriteAll(base + "/outside/t.mp3", "outside"));
        EXPECT_EQ(::symlink("a", QFile::encodeName(top + "/linked").constData()), 0);
        EXPECT_EQ(::symlink("b/t.mp3", QFile::encodeName(top + "/a/link.mp3").constData()), 0);
        EXPECT_EQ(::mkfifo(QFile::encodeName(top + "/a/fifo").constData(), 0600), 0);
    }
};

TEST(WalkBelow, TheFolderOfANameIsReachedOnlyThroughRealFoldersBelowTheTop) {
    const WalkTree tree;
    struct Case {
        const char* what;
        const char* below;
        const char* name;  // the last name given back; nullptr: the walk refuses
    };
    const Case cases[] = {
        {"a name two folders down", "a/b/t.mp3", "t.mp3"},
        {"a name in the top itself", "a", "a"},
        {"a last name that is a link (for the caller to judge)", "a/link.mp3", "link.mp3"},
        {"a linked folder on the way, though it leads inside", "linked/b/t.mp3", nullptr},
        {"a file on the way", "a/file/t.mp3", nullptr},
        {"a missing folder on the way", "a/none/t.mp3", nullptr},
        {"\"..\" climbing out to a folder that is there", "a/../../outside/t.mp3", nullptr},
        {"\"..\" as the last name", "a/..", nullptr},
        {"\".\" on the way", "./a/b/t.mp3", nullptr},
        {"an empty part", "a//b/t.mp3", nullptr},
        {"nothing", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray name;
        const int folder = fs::OpenFolderOfNameBelow(tree.top, QString::fromUtf8(c.below), &name);
        if (!c.name) {
            EXPECT_LT(folder, 0);
            if (folder >= 0) ::close(folder);
            continue;
        }
        ASSERT_GE(folder, 0);
        EXPECT_EQ(name, QByteArray(c.name));
        struct stat st {};
        EXPECT_EQ(::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW), 0);
        ::close(folder);
    }
}

TEST(WalkBelow, OnlyARegularFileBelowTheFolderIsOpenedWithoutALinkOnTheWay) {
    const WalkTree tree;
    struct Case {
        const char* what;
        QString path;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {"a track two folders down", tree.top + "/a/b/t.mp3", 0},
        {"a link to the track", tree.top + "/a/link.mp3", ELOOP},
        {"the track through a linked folder", tree.top + "/linked/b/t.mp3", -1},
        {"a FIFO, which is not waited on", tree.top + "/a/fifo", EINVAL},
        {"a folder", tree.top + "/a/b", EINVAL},
        {"a missing file", tree.top + "/a/b/none.mp3", ENOENT},
        {"a file beside the folder", tree.base + "/outside/t.mp3", EXDEV},
        {"\"..\" climbing out", tree.top + "/a/../../outside/t.mp3", EXDEV},
        {"the folder itself", tree.top, EXDEV},
        {"a relative path", "top/a/b/t.mp3", EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        const int fd = fs::OpenFileBelow(tree.top, c.path, O_RDONLY);
        const int error = errno;
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << std::strerror(error);
            char bytes[5] = {};
            EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
            EXPECT_EQ(QByteArray(bytes, 5), QByteArray("track"));
            // Opened without waiting, and read as any file is: O_NONBLOCK is cleared again.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
            continue;
        }
        EXPECT_LT(fd, 0);
        if (fd >= 0) ::close(fd);
        if (c.error > 0) {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace

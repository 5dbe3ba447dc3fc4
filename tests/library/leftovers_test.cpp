// The sweep of the work files that killed commands leave beside the files they replace: only the
// work files made for a file that is named go, only while they are regular files, and a
// command's sweep that lists a folder once keeps to that.

#include "app/library/txn/leftovers.h"
#include "platform/fs/fs.h"
#include "tests/support/support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::NewScratchFolder;
using testsupport::WriteAll;

bool IsThere(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

TEST(WorkFileSweep, OnlyTheRegularWorkFilesOfTheNamedFilesGo) {
    const QString folder = NewScratchFolder("sweep");
    const QString a = folder + "/a.mp3", b = folder + "/b.mp3", c = folder + "/c.mp3", d = folder + "/d.mp3";
    ASSERT_TRUE(WriteAll(a, "a"));
    ASSERT_TRUE(WriteAll(b, "b"));
    ASSERT_TRUE(WriteAll(d, "d"));
    // A work file for each of a, b and c (c itself is not there), two for a, and files of the
    // user's whose names only look like the program's.
    const QString workA1 = fs::NewWorkFileBeside(a), workA2 = fs::NewWorkFileBeside(a);
    const QString workB = fs::NewWorkFileBeside(b), workC = fs::NewWorkFileBeside(c), workD = fs::NewWorkFileBeside(d);
    for (const QString& work : {workA1, workA2, workB, workC, workD}) ASSERT_FALSE(work.isEmpty());
    const QString usersOwn[] = {folder + "/a.mp3.bak", folder + "/a.mp3.~abc123"};
    for (const QString& file : usersOwn) ASSERT_TRUE(WriteAll(file, "the user's"));

    // A command's sweep lists the folder at its first file and keeps that listing.
    WorkFileSweep sweep;
    EXPECT_EQ(sweep.RemoveBeside(a), 2);
    EXPECT_FALSE(IsThere(workA1));
    EXPECT_FALSE(IsThere(workA2));
    EXPECT_TRUE(IsThere(workB));
    EXPECT_TRUE(IsThere(workC));
    EXPECT_EQ(sweep.RemoveBeside(a), 0) << "a work file is removed once";

    // b's work file, listed as a regular file, is a link when its turn comes: it stays, and so
    // does what it names.
    ASSERT_EQ(::unlink(QFile::encodeName(workB).constData()), 0);
    ASSERT_EQ(::symlink("a.mp3", QFile::encodeName(workB).constData()), 0);
    EXPECT_EQ(sweep.RemoveBeside(b), 0);
    EXPECT_TRUE(IsThere(workB));
    EXPECT_TRUE(IsThere(a));
    // A later file of the same folder takes its work files from the listing already made.
    EXPECT_EQ(sweep.RemoveBeside(d), 1);
    EXPECT_FALSE(IsThere(workD));

    // The backup's and the load's sweep by the files named: c's work file goes with c named.
    EXPECT_EQ(RemoveWorkFilesMadeFor(folder, WorkFileCandidates(folder), {"b.mp3"}), 0);
    EXPECT_EQ(RemoveWorkFilesBeside({c}), 1);
    EXPECT_FALSE(IsThere(workC));
    for (const QString& file : usersOwn) EXPECT_TRUE(IsThere(file)) << file.toStdString();
    EXPECT_TRUE(IsThere(a));
    EXPECT_TRUE(IsThere(b));
}

TEST(WorkFileSweep, TheWorkFilesOfAFolderAreHandedOutOncePerFile) {
    const QString folder = NewScratchFolder("listing");
    const QString a = folder + "/a.mp3";
    ASSERT_TRUE(WriteAll(a, "a"));
    const QString workA = fs::NewWorkFileBeside(a), workB = fs::NewWorkFileBeside(folder + "/b.mp3");
    ASSERT_FALSE(workA.isEmpty());
    ASSERT_FALSE(workB.isEmpty());
    FolderWorkFiles listing(folder);
    EXPECT_FALSE(listing.IsEmpty());
    EXPECT_EQ(listing.TakeMadeFor("c.mp3"), QStringList());
    EXPECT_EQ(listing.TakeMadeFor("a.mp3"), QStringList{workA});
    EXPECT_EQ(listing.TakeMadeFor("a.mp3"), QStringList());
    EXPECT_EQ(listing.TakeMadeFor("b.mp3"), QStringList{workB});
    EXPECT_TRUE(listing.IsEmpty());
    // Taken off the list is not removed: the caller removes them its own way.
    EXPECT_TRUE(IsThere(workA));
    EXPECT_TRUE(IsThere(workB));
}

}  // namespace

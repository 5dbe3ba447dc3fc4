// The file code as the system sees it: the calls it makes, in which order (fs_call_log.h), and
// what it does when a call that works on most filesystems is refused or a flush to disk fails.
//
// A new copy is written as an unnamed file that takes its name once whole. Some filesystems
// (FUSE, overlays) and sandboxes make such files but refuse to name them; the copy must then
// be made the other way.

#include "platform/fs/fs.h"
#include "tests/platform/fs_call_log.h"
#include "tests/support/support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace fscalls;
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
            SCOPED_TRACE(inBatch);
            QFile::remove(target);
            fs::DurabilityBatch batch;
            if (!inBatch) batch.End();
            QString error;
            EXPECT_TRUE(fs::CopyNewFileKeepingTime(target, source, st, &error)) << error.toStdString();
            // In a batch the copy takes its name at the batch's flush.
            EXPECT_EQ(QFileInfo::exists(target), !inBatch);
            EXPECT_TRUE(batch.End(&error)) << error.toStdString();
            EXPECT_EQ(ReadAll(target), bytes + "end");
            EXPECT_EQ(fs::ModifiedSeconds(target), 1'100'000'000);
            // Nothing is left beside the copy.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("track.mp3")});
        }
        EXPECT_GT(gLinkCalls, 0);  // the unnamed way was tried first
    }
    gRefuseWith = 0;
}

// Copies whose source stays (a backup, a restore) made inside a durability batch: the flush
// that ends the batch must put each copy's data on disk before any name points at it (a power
// cut in between leaves an empty file under the track's name, and a backup that compares times
// never copies it again), and the names on disk before the batch says it is done. With few
// copies the flush syncs them one by one, with many a filesystem at a time: both are checked.
TEST(FlushOrder, BatchedCopiesAreNamedOnlyOnceTheirDataIsOnDisk) {
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        const QString dir = NewScratchFolder();
        const QString backup = NewScratchFolder(QStringLiteral("backup"));
        QStringList targets;
        fs::DurabilityBatch batch;
        gCalls.clear();
        for (int i = 0; i < count; ++i) {
            const QString source = dir + QStringLiteral("/%1.mp3").arg(i);
            const QString target = backup + QStringLiteral("/%1.mp3").arg(i);
            ASSERT_TRUE(WriteAll(source, QByteArray(5000 + i, char('a' + i % 26))));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &st), 0);
            // A new copy as the backup's scan sees it, a new copy looked up, and a copy that
            // replaces an older one.
            if (i % 3 == 2) {
                ASSERT_TRUE(WriteAll(target, "older copy"));
            }
            const bool copied = i % 3 == 0 ? fs::CopyNewFileKeepingTime(target, source, st)
                                           : fs::CopyFileKeepingTime(target, source);
            ASSERT_TRUE(copied);
            gCalls << QStringLiteral("made ") + target;
            targets << target;
        }
        // Until the flush the targets are as they were.
        EXPECT_EQ(ReadAll(targets.last()), count % 3 == 0 ? QByteArray("older copy") : QByteArray());
        QString error;
        ASSERT_TRUE(batch.End(&error)) << error.toStdString();
        gCalls << QStringLiteral("ended");
        const QStringList calls = gCalls;
        const qsizetype ended = calls.size() - 1;
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(targets[i].toStdString());
            EXPECT_EQ(ReadAll(targets[i]), QByteArray(5000 + i, char('a' + i % 26)));
            const QString id = FileIdOf(targets[i]);
            const qsizetype made = calls.indexOf(QStringLiteral("made ") + targets[i]);
            const qsizetype named = FirstName(calls, id);
            ASSERT_GE(named, 0) << Shown(calls);
            EXPECT_GT(named, made) << Shown(calls);
            EXPECT_TRUE(DataFlushed(calls, made, named, id)) << Shown(calls);
            const qsizetype lastName = calls.lastIndexOf(QRegularExpression(QStringLiteral("^name ") +
                                                                            QRegularExpression::escape(targets[i]) + " "));
            EXPECT_TRUE(FolderFlushed(calls, lastName, ended, backup, id)) << Shown(calls);
        }
        EXPECT_EQ(QDir(backup).entryList(QDir::Files | QDir::Hidden).size(), count);
    }
}

// Returns once the coarse clock that stamps a batch's beginning has passed the last change of
// each folder of `paths` (a change at the same tick counts as made while the batch ran).
void WaitPastChangesOf(const QStringList& paths) {
    for (const QString& path : paths) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        struct timespec now {};
        do {
            std::this_thread::yield();
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        } while (now.tv_sec < st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
    }
}

// A batch flushes the folders it changed, and the folders above them only as far as those
// changed while it ran (a folder it made has its own name in its parent). A folder that did not
// change since the batch began holds no name of the batch's, and neither does any folder above
// it: the folders above the library's own (the data folder's parents, `/`) are never flushed.
TEST(FlushOrder, OnlyTheFoldersABatchChangedAreFlushed) {
    const QString root = QFileInfo(NewScratchFolder()).canonicalFilePath();
    const QString a = root + QStringLiteral("/a"), b = a + QStringLiteral("/b"), deep = b + QStringLiteral("/c");
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(WriteAll(deep + QStringLiteral("/f"), "one"));
    // The folders' change times are then older than the batches.
    WaitPastChangesOf({a, b, deep});
    const auto flushed = [&](const std::function<void()>& work) {
        fs::DurabilityBatch batch;
        gCalls.clear();
        work();
        QString error;
        EXPECT_TRUE(batch.End(&error)) << error.toStdString();
        QStringList folders;
        for (const QString& call : std::as_const(gCalls))
            if (call.startsWith(QStringLiteral("folder "))) folders << call.mid(7);
        folders.sort();
        return folders;
    };
    const auto replace = [&](const QString& path, const QByteArray& content) {
        return [path, content] { EXPECT_TRUE(fs::ReplaceFileWithData(path, content)); };
    };
    EXPECT_EQ(flushed(replace(deep + QStringLiteral("/f"), "two")), QStringList{deep});
    // A folder changed before the batch began (by anyone) is not the batch's to flush.
    ASSERT_TRUE(QDir().mkdir(a + QStringLiteral("/new")));
    WaitPastChangesOf({a});
    EXPECT_EQ(flushed(replace(deep + QStringLiteral("/f"), "three")), QStringList{deep});
    // Folders made while the batch runs are flushed with the folder that holds them.
    const QString made = b + QStringLiteral("/x/y");
    EXPECT_EQ(flushed([&] {
                  ASSERT_TRUE(QDir().mkpath(made));
                  replace(made + QStringLiteral("/g"), "new")();
              }),
              (QStringList{b, b + QStringLiteral("/x"), made}));
    EXPECT_EQ(ReadAll(deep + QStringLiteral("/f")), QByteArray("three"));
    EXPECT_EQ(ReadAll(made + QStringLiteral("/g")), QByteArray("new"));
}

// A file that reaches another filesystem by a copy takes the place of the user's only copy of a
// track (a move, a tag rewrite whose work file lies in the data folder): its data is on disk
// before it takes its name, and its name before the helper returns (the source, or the old
// name, goes right after), whatever a durability batch flushed before. The batch's
// once-a-second flush is made to fall inside the copy.
TEST(FlushOrder, ACopyAcrossFilesystemsIsOnDiskUnderItsNameBeforeTheHelperReturns) {
    const QString other = OtherFilesystemFolder();
    if (other.isEmpty()) GTEST_SKIP() << "no second filesystem (a writable tmpfs at /dev/shm) to copy across to";
    const QString dir = NewScratchFolder();
    enum Helper { Place, MoveNoReplace, MoveReplacing };
    for (const Helper helper : {Place, MoveNoReplace, MoveReplacing}) {
        for (const bool inBatch : {false, true}) {
            SCOPED_TRACE(testing::Message() << "helper " << helper << (inBatch ? " in a batch" : ""));
            const QString source = dir + "/a.mp3", target = other + "/a.mp3";
            ASSERT_TRUE(WriteAll(source, "track bytes"));
            QFile::remove(target);
            if (helper == MoveReplacing) {
                ASSERT_TRUE(WriteAll(target, "the track before"));
            }
            fs::DurabilityBatch batch;
            if (!inBatch) batch.End();
            // Work the batch has not flushed yet, its second over: the next write flushes it.
            ASSERT_TRUE(fs::ReplaceFileWithData(dir + "/Lib.otl", "counter"));
            const qint64 interval = fs::DurabilityBatch::SyncInterval();
            if (inBatch) fs::DurabilityBatch::SetSyncInterval(0);
            gCalls.clear();
            QString error;
            const bool done = helper == Place           ? fs::PlaceFileNoReplace(source, target, &error) == fs::MoveOutcome::Moved
                              : helper == MoveNoReplace ? fs::MoveFileNoReplace(source, target, &error) == fs::MoveOutcome::Moved
                                                        : fs::MoveFileReplacing(source, target, &error);
            fs::DurabilityBatch::SetSyncInterval(interval);
            ASSERT_TRUE(done) << error.toStdString();
            gCalls << QStringLiteral("returned");
            const QStringList calls = gCalls;
            EXPECT_EQ(ReadAll(target), QByteArray("track bytes"));
            EXPECT_EQ(QFileInfo::exists(source), helper == Place);
            const QString id = FileIdOf(target);
            const qsizetype named = Find(calls, QStringLiteral("name %1 %2").arg(target, id));
            const qsizetype returned = calls.size() - 1;
            ASSERT_GE(named, 0) << Shown(calls);
            EXPECT_TRUE(DataFlushed(calls, -1, FirstName(calls, id), id)) << Shown(calls);
            EXPECT_TRUE(FolderFlushed(calls, named, returned, other, id)) << Shown(calls);
            const qsizetype removed = Find(calls, QStringLiteral("unlink ") + source);
            if (helper != Place) {
                ASSERT_GE(removed, 0) << Shown(calls);
                EXPECT_TRUE(FolderFlushed(calls, named, removed, other, id)) << Shown(calls);
            }
            EXPECT_EQ(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.mp3")});
            QFile::remove(source);
        }
    }
    QDir(other).removeRecursively();
}

// With every flush to disk failing (a disk that answers EIO), no helper reports success: each
// says the system's reason, and the user's files stay whole (an old file where its replacement
// could not be flushed, the source of a move). `across`: the helpers that copy to another
// filesystem, into `other`.
void ExpectEveryHelperReportsAFailingFlush(bool across, const QString& other) {
    const QString dir = NewScratchFolder();
    const QString source = dir + "/source.mp3", existing = dir + "/existing.mp3";
    const QByteArray eio = QFile::encodeName(QString::fromLocal8Bit(std::strerror(EIO)));
    struct Case {
        const char* name;
        std::function<bool(QString*)> call;  // true when the helper reported success
        bool needsOther;
    };
    struct stat st {};
    const Case cases[] = {
        {"ReplaceFileWithData", [&](QString* e) { return fs::ReplaceFileWithData(existing, "new", e); }, false},
        {"ReplaceFileWithData new", [&](QString* e) { return fs::ReplaceFileWithData(dir + "/new.mp3", "new", e); }, false},
        {"ReplaceFileWithCopy", [&](QString* e) { return fs::ReplaceFileWithCopy(existing, source, e); }, false},
        {"CopyFileKeepingTime", [&](QString* e) { return fs::CopyFileKeepingTime(existing, source, e); }, false},
        {"CopyFileKeepingTime new", [&](QString* e) { return fs::CopyFileKeepingTime(dir + "/new.mp3", source, e); }, false},
        {"CopyNewFileKeepingTime", [&](QString* e) { return fs::CopyNewFileKeepingTime(dir + "/new.mp3", source, st, e); }, false},
        {"AppendToFile", [&](QString* e) { return fs::AppendToFile(existing, "more", e); }, false},
        {"SyncFile", [&](QString* e) { return fs::SyncFile(existing, e); }, false},
        {"PlaceFileNoReplace", [&](QString* e) { return fs::PlaceFileNoReplace(source, dir + "/new.mp3", e) == fs::MoveOutcome::Moved; }, false},
        {"PlaceFileNoReplace across", [&](QString* e) { return fs::PlaceFileNoReplace(source, other + "/new.mp3", e) == fs::MoveOutcome::Moved; }, true},
        {"MoveFileNoReplace across", [&](QString* e) { return fs::MoveFileNoReplace(source, other + "/new.mp3", e) == fs::MoveOutcome::Moved; }, true},
        {"MoveFileReplacing across", [&](QString* e) { return fs::MoveFileReplacing(source, other + "/existing.mp3", e); }, true},
    };
    for (const Case& c : cases) {
        if (c.needsOther != across) continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(source, "the track"));
        ASSERT_TRUE(WriteAll(existing, "the old file"));
        if (across) {
            ASSERT_TRUE(WriteAll(other + "/existing.mp3", "the old file"));
            QFile::remove(other + "/new.mp3");
        }
        ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &st), 0);
        QFile::remove(dir + "/new.mp3");
        gFailSyncsWith = EIO;
        QString error;
        const bool reported = c.call(&error);
        gFailSyncsWith = 0;
        EXPECT_FALSE(reported);
        EXPECT_TRUE(QFile::encodeName(error).contains(eio)) << error.toStdString();
        EXPECT_EQ(ReadAll(source), QByteArray("the track"));
        EXPECT_EQ(ReadAll(existing), QByteArray("the old file"));
        EXPECT_FALSE(QFileInfo::exists(dir + "/new.mp3"));
        if (across) {
            EXPECT_FALSE(QFileInfo::exists(other + "/new.mp3"));
            EXPECT_EQ(ReadAll(other + "/existing.mp3"), QByteArray("the old file"));
        }
    }
}

TEST(FailingFlush, EveryHelperReportsItAndKeepsTheFilesWhole) {
    ExpectEveryHelperReportsAFailingFlush(false, QString());

    // Inside a batch: the helpers leave the flush of names to the batch, which remembers that
    // it failed; a replacement whose own data cannot be flushed never takes the old file's name.
    const QString dir = NewScratchFolder();
    const QString source = dir + "/source.mp3", existing = dir + "/existing.mp3";
    const QByteArray eio = QFile::encodeName(QString::fromLocal8Bit(std::strerror(EIO)));
    ASSERT_TRUE(WriteAll(source, "the track"));
    ASSERT_TRUE(WriteAll(existing, "the old file"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &st), 0);
    {
        fs::DurabilityBatch batch;
        gFailSyncsWith = EIO;
        QString reason;
        EXPECT_FALSE(fs::ReplaceFileWithData(existing, "new", &reason));
        EXPECT_TRUE(QFile::encodeName(reason).contains(eio)) << reason.toStdString();
        EXPECT_EQ(ReadAll(existing), QByteArray("the old file"));
        EXPECT_TRUE(fs::CopyNewFileKeepingTime(dir + "/copy.mp3", source, st));
        EXPECT_TRUE(fs::ReplaceFileAtFlush(dir + "/Lib.otl", "held"));
        reason.clear();
        EXPECT_FALSE(fs::DurabilityBatch::FlushNow(&reason));
        EXPECT_TRUE(QFile::encodeName(reason).contains(eio)) << reason.toStdString();
        EXPECT_TRUE(fs::DurabilityBatch::Failed());
        reason.clear();
        EXPECT_FALSE(batch.End(&reason));
        gFailSyncsWith = 0;
        EXPECT_TRUE(QFile::encodeName(reason).contains(eio)) << reason.toStdString();
        // A copy or held content whose data may not be on disk has no name.
        EXPECT_FALSE(QFileInfo::exists(dir + "/copy.mp3"));
        EXPECT_FALSE(QFileInfo::exists(dir + "/Lib.otl"));
        EXPECT_TRUE(fs::DurabilityBatch::Failed());
        EXPECT_FALSE(fs::DurabilityBatch::FlushNow());
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"existing.mp3", "source.mp3"}));
    EXPECT_EQ(ReadAll(existing), QByteArray("the old file"));
    // The next batch starts clean.
    fs::DurabilityBatch next;
    EXPECT_FALSE(fs::DurabilityBatch::Failed());
    EXPECT_TRUE(fs::ReplaceFileWithData(existing, "again"));
    EXPECT_TRUE(next.End());
}

TEST(FailingFlush, EveryHelperAcrossFilesystemsReportsItAndKeepsTheFilesWhole) {
    const QString other = OtherFilesystemFolder();
    if (other.isEmpty()) GTEST_SKIP() << "no second filesystem (a writable tmpfs at /dev/shm) to copy across to";
    ExpectEveryHelperReportsAFailingFlush(true, other);
    QDir(other).removeRecursively();
}

// Inside a durability batch a file replaced at once (the record file, the free-ID file, the
// library file's held content, a new file) is readable under its name at once, but its name
// reaches the disk only after its data: the batch's next flush of anything would otherwise
// commit a name that a power cut leaves pointing at an empty file.
TEST(FlushOrder, AFileReplacedInsideABatchHasItsDataOnDiskBeforeItsName) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/Trackfile001.tri", "old records"));
    ASSERT_TRUE(WriteAll(dir + "/IDfile001.tri", "old ids"));
    ASSERT_TRUE(WriteAll(dir + "/Lib.otl", "[GENERAL]"));
    fs::DurabilityBatch batch;
    gCalls.clear();
    struct Step {
        QString target;
        QByteArray bytes;
        bool held;
    };
    const Step steps[] = {
        {dir + "/Trackfile001.tri", QByteArray(3000, 'r'), false},
        {dir + "/IDfile001.tri", QByteArray(40, 'i'), false},
        {dir + "/new.tri", QByteArray(500, 'n'), false},
        {dir + "/Lib.otl", QByteArray("[GENERAL]\r\nID_COUNT=3\r\n"), true},
    };
    for (const Step& step : steps) {
        gCalls << QStringLiteral("made ") + step.target;
        ASSERT_TRUE(step.held ? fs::ReplaceFileAtFlush(step.target, step.bytes) : fs::ReplaceFileWithData(step.target, step.bytes));
        if (!step.held) {
            EXPECT_EQ(ReadAll(step.target), step.bytes);
        }
        // Something else written and flushed in between: the batch's flush of a track's data.
        ASSERT_TRUE(fs::DurabilityBatch::FlushNow());
    }
    QString error;
    ASSERT_TRUE(batch.End(&error)) << error.toStdString();
    gCalls << QStringLiteral("ended");
    const QStringList calls = gCalls;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.target.toStdString());
        EXPECT_EQ(ReadAll(step.target), step.bytes);
        const QString id = FileIdOf(step.target);
        const qsizetype made = calls.indexOf(QStringLiteral("made ") + step.target);
        const qsizetype named = FirstName(calls, id);
        ASSERT_GE(named, 0) << Shown(calls);
        EXPECT_TRUE(DataFlushed(calls, made, named, id)) << Shown(calls);
        EXPECT_TRUE(FolderFlushed(calls, named, calls.size() - 1, dir, id)) << Shown(calls);
    }
}

// A reader opened without blocking reads on through an interrupted read and through a
// filesystem that answers "would block" for a regular file: it loses O_NONBLOCK and reads again.
TEST(ReadAt, RetriesAnInterruptedReadAndOneThatWouldBlock) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/a.mp3", "0123456789"));
    const int fd = fs::OpenRegularFileToRead(dir + "/a.mp3");
    ASSERT_GE(fd, 0);
    ASSERT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char bytes[8] = {};
    gFailReads = 2;
    EXPECT_EQ(fs::ReadAt(fd, bytes, 6, 3), 6);
    EXPECT_EQ(gFailReads, 0);
    EXPECT_EQ(QByteArray(bytes, 6), QByteArray("345678"));
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Blocking already: a read that would block all the same is a failure, not a loop.
    gFailReads = 1;
    errno = 0;
    EXPECT_EQ(fs::ReadAt(fd, bytes, 6, 3), -1);
    EXPECT_EQ(errno, EAGAIN);
    gFailReads = 0;
    ::close(fd);
}

// The work file that a replace writes beside its target has the name IsNameBeside knows, so
// that a command can remove what a killed run left; beside a name of 255 bytes too.
TEST(NameBeside, TheWorkFileOfAReplaceHasThePattern) {
    const QString dir = NewScratchFolder();
    ASSERT_TRUE(WriteAll(dir + "/a.mp3", "track"));
    for (const QString& name : {QStringLiteral("Lib.otl"), QString(251, QLatin1Char('n')) + ".mp3"}) {
        const QString target = dir + "/" + name;
        ASSERT_TRUE(WriteAll(target, "old"));
        for (const bool copy : {false, true}) {
            gRenamedFrom.clear();
            ASSERT_TRUE(copy ? fs::CopyFileKeepingTime(target, dir + "/a.mp3") : fs::ReplaceFileWithData(target, "new"));
            EXPECT_EQ(QFileInfo(gRenamedFrom).path(), dir);
            EXPECT_TRUE(fs::IsNameBeside(QFileInfo(gRenamedFrom).fileName(), name)) << gRenamedFrom.toStdString();
            EXPECT_EQ(ReadAll(target), copy ? QByteArray("track") : QByteArray("new"));
        }
    }
}

}  // namespace

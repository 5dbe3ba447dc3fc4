// The durability batch's rules, each held by the order of the system's file calls that the file
// code makes (fs_call_log.h): an append in place reaches the disk before any other flush, a name
// placed in a batch reaches it before a file that is renamed into place after it (the record
// that names it), a removed name is flushed with its folder, and a work file never takes over
// a file that is already at its name.

#include "platform/fs/fs.h"
#include "tests/platform/fs_call_log.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace fscalls;
using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Sets a knob of the recorded calls for one scope.
template <typename T>
struct Set {
    T& knob;
    T was;
    Set(T& k, T value) : knob(k), was(k) { knob = std::move(value); }
    ~Set() { knob = std::move(was); }
};

// The index of the first flush of any kind (a file's, a folder's, a filesystem's) after `from`;
// -1 when none.
qsizetype FirstFlushAfter(const QStringList& calls, qsizetype from) {
    for (qsizetype i = from + 1; i < calls.size(); ++i)
        if (calls[i].startsWith(QLatin1String("data ")) || calls[i].startsWith(QLatin1String("folder ")) ||
            calls[i].startsWith(QLatin1String("syncfs ")))
            return i;
    return -1;
}

// A file already at the name a work file is about to take (another program's, or one a user put
// there): the first work file the code creates finds it in its place. The code must pick another
// name; writing into that file, or renaming it over the target, would destroy it. Files without
// a name are refused, so that every helper writes its work file beside the target.
TEST(WorkFiles, AFileAtTheNameAWorkFileTakesIsNeverWrittenOverNorMoved) {
    const QString other = OtherFilesystemFolder();
    const QByteArray theirs = "a file that is not the program's";
    struct Case {
        const char* name;
        // Writes "new" to `target` in the folder `dir`; `made`: the work file it was given, if any.
        std::function<bool(const QString& dir, const QString& target, QString* made)> run;
        bool across;  // the target lies on another filesystem
    };
    const Case cases[] = {
        {"a replacement", [](const QString&, const QString& target, QString*) { return fs::ReplaceFileWithData(target, "new"); }, false},
        {"a replacement in a batch",
         [](const QString&, const QString& target, QString*) {
             fs::DurabilityBatch batch;
             return fs::ReplaceFileWithData(target, "new") && batch.End();
         },
         false},
        {"a copy in a batch",
         [](const QString& dir, const QString& target, QString*) {
             fs::DurabilityBatch batch;
             return fs::CopyFileKeepingTime(target, dir + "/source") && batch.End();
         },
         false},
        {"a work file for a writer",
         [](const QString&, const QString& target, QString* made) {
             *made = fs::NewWorkFileBeside(target);
             return !made->isEmpty() && WriteAll(*made, "new") && fs::PlaceWorkFile(*made, target);
         },
         false},
        {"a move across filesystems",
         [](const QString& dir, const QString& target, QString*) { return fs::MoveFileReplacing(dir + "/source", target); },
         true},
    };
    const Set<bool> noUnnamed(gNoUnnamedFiles, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.across && other.isEmpty()) continue;
        const QString dir = NewScratchFolder();
        const QString target = (c.across ? other : dir) + "/Lib.otl";
        ASSERT_TRUE(WriteAll(target, "old"));
        ASSERT_TRUE(WriteAll(dir + "/source", "new"));
        QString planted;
        const Set<std::function<void(const char*)>> before(gBeforeCreate, [&](const char* path) {
            const QString name = QFileInfo(QFile::decodeName(path)).fileName();
            if (!planted.isEmpty() || !fs::IsNameBeside(name, QStringLiteral("Lib.otl"))) return;
            const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (fd < 0) return;
            if (::write(fd, theirs.constData(), size_t(theirs.size())) == theirs.size()) planted = QFile::decodeName(path);
            ::close(fd);
        });
        QString made;
        EXPECT_TRUE(c.run(dir, target, &made));
        ASSERT_FALSE(planted.isEmpty()) << "no work file was made beside the target";
        EXPECT_NE(made, planted);
        EXPECT_EQ(ReadAll(planted), theirs);
        EXPECT_EQ(ReadAll(target), QByteArray("new"));
    }
    if (!other.isEmpty()) QDir(other).removeRecursively();
}

// Inside a batch, a file added to in place (the record file, the journal) is flushed before any
// other flush the batch makes, by whatever helper makes it: on ext4 any flush can commit the
// file's new size without its new bytes, which then read as zeros after a power cut.
TEST(AppendsFirst, AnAppendIsOnDiskBeforeAnyOtherFlushOfItsBatch) {
    const QString other = OtherFilesystemFolder();
    struct Case {
        const char* name;
        std::function<bool(const QString& dir)> next;  // the batch's next step that flushes
        bool needsOther;
        bool noUnnamed;
    };
    const Case cases[] = {
        {"a file synced", [](const QString& dir) { return fs::SyncFile(dir + "/a.mp3"); }, false, false},
        {"a replacement", [](const QString& dir) { return fs::ReplaceFileWithData(dir + "/a.mp3", "new"); }, false, false},
        {"a replacement beside its target", [](const QString& dir) { return fs::ReplaceFileWithData(dir + "/a.mp3", "new"); }, false, true},
        {"a work file placed",
         [](const QString& dir) {
             const QString work = fs::NewWorkFileBeside(dir + "/a.mp3");
             return !work.isEmpty() && WriteAll(work, "new") && fs::PlaceWorkFile(work, dir + "/a.mp3");
         },
         false, false},
        {"a copy named at the batch's flush",
         [](const QString& dir) {
             return fs::CopyFileKeepingTime(dir + "/b.mp3", dir + "/a.mp3") && fs::DurabilityBatch::FlushNow();
         },
         false, false},
        {"a move across filesystems",
         [&other](const QString& dir) {
             QFile::remove(other + "/a.mp3");
             return fs::MoveFileReplacing(dir + "/a.mp3", other + "/a.mp3");
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOther && other.isEmpty()) continue;
        const Set<bool> noUnnamed(gNoUnnamedFiles, c.noUnnamed);
        const QString dir = NewScratchFolder();
        const QString records = dir + "/Trackfile001.tri";
        ASSERT_TRUE(WriteAll(records, "records"));
        ASSERT_TRUE(WriteAll(dir + "/a.mp3", "track"));
        fs::DurabilityBatch batch;
        gCalls.clear();
        ASSERT_TRUE(fs::AppendToFile(records, " and one more"));
        gCalls << QStringLiteral("appended");
        EXPECT_TRUE(c.next(dir));
        EXPECT_TRUE(batch.End());
        const QStringList calls = gCalls;
        const qsizetype first = FirstFlushAfter(calls, calls.indexOf(QStringLiteral("appended")));
        ASSERT_GE(first, 0) << Shown(calls);
        EXPECT_EQ(calls[first], QStringLiteral("data ") + FileIdOf(records)) << Shown(calls);
        EXPECT_EQ(ReadAll(records), QByteArray("records and one more"));
    }
    if (!other.isEmpty()) QDir(other).removeRecursively();
}

// Files added to in place reach the disk in the order they were first added to since the last
// flush: a note of what a command is about to write (the tracks it writes, the names it moves) is
// added to before the files it names are, and must not be found empty beside them after a power
// cut. Ten files (one of them added to twice), whose names hash in no order of theirs.
TEST(AppendsFirst, FilesAddedToAreFlushedInTheOrderTheyWereFirstAddedTo) {
    const QString dir = NewScratchFolder();
    const QStringList names{"note", "k2", "b7", "zz", "a1", "q0", "m5", "c3", "x9", "e4"};
    QStringList order;
    for (const QString& name : names) {
        ASSERT_TRUE(WriteAll(dir + "/" + name, "old"));
        order << QStringLiteral("data ") + FileIdOf(dir + "/" + name);
    }
    fs::DurabilityBatch batch;
    gCalls.clear();
    for (const QString& name : names) {
        ASSERT_TRUE(fs::AppendToFile(dir + "/" + name, "+1"));
        if (name != names.first()) {
            ASSERT_TRUE(fs::AppendToFile(dir + "/" + names.first(), "+" + name.toUtf8()));
        }
    }
    EXPECT_TRUE(fs::DurabilityBatch::FlushNow());
    // The first flushes are the appends' (each file is flushed again as written after them).
    QStringList flushed;
    for (const QString& call : std::as_const(gCalls))
        if (call.startsWith(QLatin1String("data ")) && flushed.size() < order.size()) flushed << call;
    EXPECT_EQ(flushed, order) << Shown(gCalls);
    EXPECT_TRUE(batch.End());
}

// Work files that a writer added to at their end (a track's copy given its ID3v1 block) and then
// left to take their names at the batch's flush: their whole data is flushed before they are
// named, a filesystem at a time, so the additions cost no flush of their own (one per track).
TEST(AppendsFirst, AnAdditionToAWorkFileWaitsForTheCopiesFlush) {
    constexpr int kCopies = 20;
    const QString dir = QFileInfo(NewScratchFolder()).canonicalFilePath();
    QStringList targets;
    fs::DurabilityBatch batch;
    gCalls.clear();
    for (int i = 0; i < kCopies; ++i) {
        const QString target = dir + QStringLiteral("/%1.mp3").arg(i);
        ASSERT_TRUE(WriteAll(target, "old track"));
        const QString work = fs::NewWorkFileBeside(target);
        ASSERT_FALSE(work.isEmpty());
        ASSERT_TRUE(WriteAll(work, "new track"));
        const int fd = ::open(QFile::encodeName(work).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, " TAG", 4), 4);
        EXPECT_TRUE(fs::SyncAddedInPlace(fd, work));
        ::close(fd);
        ASSERT_TRUE(fs::PlaceWorkFileAtFlush(work, target));
        gCalls << QStringLiteral("placed ") + target;
        targets << target;
    }
    EXPECT_TRUE(batch.End());
    const QStringList calls = gCalls;
    for (const QString& target : std::as_const(targets)) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(ReadAll(target), QByteArray("new track TAG"));
        const QString id = FileIdOf(target);
        EXPECT_FALSE(calls.contains(QStringLiteral("data ") + id)) << Shown(calls);
        const qsizetype named = FirstName(calls, id);
        ASSERT_GT(named, calls.indexOf(QStringLiteral("placed ") + target)) << Shown(calls);
        EXPECT_TRUE(DataFlushed(calls, calls.indexOf(QStringLiteral("placed ") + target), named, id)) << Shown(calls);
    }
}

// Inside a batch, a file renamed into place (the record file, the library file) takes its name
// only after the names the batch placed before it have reached the disk with their folders: on
// btrfs a file flushed before its rename has the rename logged at once, so that a power cut
// could keep the record and lose the track's new name it holds. The track here is given its
// new name in a new folder, the record file then replaced each way a replacement is made.
TEST(NamesFirst, ANamePlacedInABatchIsOnDiskBeforeTheNextFileTakesItsName) {
    struct Case {
        const char* name;
        std::function<bool(const QString& records)> replace;
        bool noUnnamed;
    };
    const Case cases[] = {
        {"a replacement", [](const QString& records) { return fs::ReplaceFileWithData(records, "new records"); }, false},
        {"a replacement beside its target", [](const QString& records) { return fs::ReplaceFileWithData(records, "new records"); }, true},
        {"a work file placed",
         [](const QString& records) {
             const QString work = fs::NewWorkFileBeside(records);
             return !work.isEmpty() && WriteAll(work, "new records") && fs::PlaceWorkFile(work, records);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Set<bool> noUnnamed(gNoUnnamedFiles, c.noUnnamed);
        const QString dir = QFileInfo(NewScratchFolder()).canonicalFilePath();
        const QString records = dir + "/Trackfile001.tri", album = dir + "/Abba/Gold", track = album + "/a1.mp3";
        ASSERT_TRUE(WriteAll(records, "old records"));
        fs::DurabilityBatch batch;
        gCalls.clear();
        ASSERT_TRUE(QDir().mkpath(album));
        ASSERT_TRUE(fs::ReplaceFileWithData(track, "track"));
        gCalls << QStringLiteral("placed");
        ASSERT_TRUE(c.replace(records));
        EXPECT_TRUE(batch.End());
        const QStringList calls = gCalls;
        const QString trackId = FileIdOf(track), recordsId = FileIdOf(records);
        const qsizetype trackNamed = Find(calls, QStringLiteral("name %1 %2").arg(track, trackId));
        const qsizetype placed = calls.indexOf(QStringLiteral("placed"));
        qsizetype recordsNamed = -1;
        for (qsizetype i = placed; i < calls.size() && recordsNamed < 0; ++i)
            if (calls[i].startsWith(QLatin1String("name ")) && calls[i].endsWith(QLatin1Char(' ') + recordsId)) recordsNamed = i;
        ASSERT_GE(trackNamed, 0) << Shown(calls);
        ASSERT_GT(recordsNamed, placed) << Shown(calls);
        EXPECT_TRUE(FolderFlushed(calls, trackNamed, recordsNamed, album, trackId)) << Shown(calls);
        // The new folder's own name, in the folder above it.
        EXPECT_TRUE(FolderFlushed(calls, trackNamed, recordsNamed, dir + "/Abba", trackId)) << Shown(calls);
        EXPECT_EQ(ReadAll(records), QByteArray("new records"));
    }
}

// A removed name is flushed with its folder before the removal is said to be done, or, inside a
// batch, before the batch ends: a power cut could otherwise bring back an old name of a track
// that a command gave a new one (two names of one file, one of them in no record).
// The name goes by its path, or by its name in its folder held open.
TEST(RemovedNames, ARemovalIsFlushedWithItsFolder) {
    for (const bool inBatch : {false, true}) {
        for (const bool byName : {false, true}) {
            SCOPED_TRACE(std::string(inBatch ? "in a batch" : "alone") + (byName ? ", by name in its folder" : ", by path"));
            const QString dir = QFileInfo(NewScratchFolder()).canonicalFilePath();
            ASSERT_TRUE(WriteAll(dir + "/old.mp3", "track"));
            ASSERT_EQ(::link(QFile::encodeName(dir + "/old.mp3").constData(), QFile::encodeName(dir + "/new.mp3").constData()), 0);
            const QString id = FileIdOf(dir + "/new.mp3");
            const int folder = ::open(QFile::encodeName(dir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(folder, 0);
            fs::DurabilityBatch batch;
            if (!inBatch) batch.End();
            gCalls.clear();
            QString error;
            const bool removedOk = byName ? fs::RemoveNameAt(folder, "old.mp3", dir + "/old.mp3", &error)
                                          : fs::RemoveName(dir + "/old.mp3", &error);
            ::close(folder);
            ASSERT_TRUE(removedOk) << error.toStdString();
            EXPECT_TRUE(batch.End(&error)) << error.toStdString();
            gCalls << QStringLiteral("done");
            const QStringList calls = gCalls;
            const qsizetype removed = calls.indexOf(QStringLiteral("unlink ") + dir + "/old.mp3");
            ASSERT_GE(removed, 0) << Shown(calls);
            EXPECT_TRUE(FolderFlushed(calls, removed, calls.size() - 1, dir, id)) << Shown(calls);
            EXPECT_FALSE(QFileInfo::exists(dir + "/old.mp3"));
            EXPECT_EQ(ReadAll(dir + "/new.mp3"), QByteArray("track"));
        }
    }
}

}  // namespace

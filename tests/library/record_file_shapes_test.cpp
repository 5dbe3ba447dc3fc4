// The library's record files as whatever stands at their names: a FIFO, a socket, a folder or a
// device is refused at once, and a file's holes or its count of records cost no memory by its
// length; the load of such a library, on a real offscreen main window, ends with the failure box.

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using librarytest::RecordBytes;
using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

enum class Kind { Fifo, Socket, Folder, Device };
struct KindCase {
    const char* name;
    Kind kind;
    const char* said;  // how the reason names it
};
const KindCase kKinds[] = {
    {"a FIFO", Kind::Fifo, "It is a FIFO (named pipe), not a file."},
    {"a socket", Kind::Socket, "It is a socket, not a file."},
    {"a folder", Kind::Folder, "It is a folder, not a file."},
    {"a character device", Kind::Device, "It is a character device, not a file."},
};

// Makes `kind` at `path` (nothing there before). False when it cannot be made here: a device
// needs root (and a system that lets root make one).
bool Plant(Kind kind, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
        case Kind::Fifo: return ::mkfifo(name.constData(), 0600) == 0;
        case Kind::Folder: return ::mkdir(name.constData(), 0700) == 0;
        case Kind::Device: return ::geteuid() == 0 && ::mknod(name.constData(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
        case Kind::Socket: return testsupport::BindSocketAt(path);
    }
    return false;
}

// Runs `body` in a child process that an alarm ends after 30 seconds: a read that waits for
// a writer (a FIFO's open does) fails its case instead of holding the test up.
int InChild(const std::function<int()>& body) { return testsupport::RunInChild(body, 0, 30); }

// What a child run of a load gave: its exit code (-1 when it did not exit) and its peak
// resident memory.
struct Measured {
    int code = -1;
    long peakKb = 0;
};

// Runs `body` in a forked child of the window test (quiet, ended by an alarm after 60
// seconds) and measures it. The children of one test fork from the same parent, so their
// peaks differ only by what their bodies took.
Measured RunMeasured(QWidget* window, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        testsupport::QuietForkedChild(window, 60);
        ::_exit(body() & 0xff);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// A record of a track in the library folder `music`.
QByteArray Record(int id, const QString& music) {
    return RecordBytes(id, QStringLiteral("Artist|Album|1|Title %1|03:00|2001|Pop|No|").arg(id) + music +
                               QStringLiteral("|t%1.mp3|TRACK %1|01.02.2003 04:05:06|12345").arg(id));
}

// Gives the file `path` the length `size` (a hole from its end on: no disk is used).
bool Lengthen(const QString& path, qint64 size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

// Writes `count` records to `path`: those of `cycle` (each `recordSize` bytes) again and again,
// a megabyte or so at a time.
bool WriteRecords(const QString& path, qint64 count, const QByteArray& cycle, qint64 recordSize) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const qint64 perCycle = cycle.size() / recordSize;
    for (qint64 left = count; left > 0; left -= perCycle) {
        const qint64 bytes = std::min(left, perCycle) * recordSize;
        if (f.write(cycle.constData(), bytes) != bytes) return false;
    }
    return true;
}

// `count` records of IDs from 1 with texts of `textBytes` bytes ("" makes free slots).
QByteArray RecordCycle(int count, int textBytes) {
    QByteArray out;
    for (int id = 1; id <= count; ++id) out += RecordBytes(id, QString(textBytes, QLatin1Char('x')));
    return out;
}

// Where the first stretch of data of the file `path` ends (its holes begin).
qint64 DataEnd(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const off_t end = fd >= 0 ? ::lseek(fd, 0, SEEK_HOLE) : -1;
    if (fd >= 0) ::close(fd);
    return end;
}

}  // namespace

// The record file, its change journal and the free-ID file, each as a FIFO, a socket, a folder
// and a device: refused at once (no read waits for a writer), the record file with what stands
// at its name; the journal and the free-ID file are not taken as theirs.
TEST(RecordFileShapes, WhatIsNoRegularFileIsRefusedAtOnceWithWhatItIs) {
    for (const KindCase& k : kKinds) {
        for (const char* target : {"record file", "change journal", "free-ID file"}) {
            SCOPED_TRACE(std::string(k.name) + " as the " + target);
            const QString dir = NewScratchFolder(QStringLiteral("shapes"));
            const QString records = dir + QStringLiteral("/Trackfile001.tri");
            const QString freeIds = dir + QStringLiteral("/IDfile001.tri");
            const QByteArray one = Record(1, dir);
            const QString planted = QString::fromLatin1(target) == QLatin1String("record file") ? records
                                    : QString::fromLatin1(target) == QLatin1String("change journal")
                                        ? TrackRecordJournalPath(records)
                                        : freeIds;
            if (planted != records) ASSERT_TRUE(WriteAll(records, one));
            if (!Plant(k.kind, planted)) {
                ASSERT_EQ(k.kind, Kind::Device) << "only a device needs root";
                continue;  // no device without root
            }
            const int code = InChild([&] {
                QByteArray data;
                QVector<qint32> entries;
                if (planted == records) {
                    if (TrackRecordFileProblem(records) != QString::fromLatin1(k.said)) return 1;
                    if (IsTrackRecordFile(records) || ReadTrackRecords(records, &data)) return 2;
                } else if (planted == freeIds) {
                    if (IsFreeIdFile(freeIds) || ReadFreeIdEntries(freeIds, 1, &entries)) return 3;
                } else {
                    if (IsTrackRecordJournal(planted) || UnusableTrackRecordJournal(records).isEmpty()) return 4;
                    // The record file is read as it is, without the journal.
                    if (!ReadTrackRecords(records, &data) || data != one) return 5;
                }
                return 0;
            });
            EXPECT_EQ(code, 0) << "-1: a read waited (the alarm ended it)";
        }
    }
}

// Holes cost nothing: a record file of more holes than a power cut can leave behind its records
// is refused before it is read, and says its size; one of fewer is read as it is.
TEST(RecordFileShapes, AFileOfMoreHolesThanACutLeavesIsRefusedBeforeItIsRead) {
    const QString dir = NewScratchFolder(QStringLiteral("holes"));
    const QString records = dir + QStringLiteral("/Trackfile001.tri");
    const QByteArray two = Record(1, dir) + Record(2, dir);
    ASSERT_TRUE(WriteAll(records, two));
    ASSERT_TRUE(Lengthen(records, qint64(1) << 30));
    // Holes begin where the file system's block that holds the records ends.
    const qint64 dataEnd = DataEnd(records);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(records).constData(), &st), 0);
    if (dataEnd >= (qint64(1) << 30) || st.st_blocks * 512 > (qint64(1) << 20)) GTEST_SKIP() << "this file system keeps no holes";
    struct Case {
        const char* name;
        qint64 length;
        bool refused;
    } cases[] = {
        {"a megabyte of holes", dataEnd + (qint64(1) << 20), false},
        {"holes up to the bound", dataEnd + kMostRecordFileHoleBytes, false},
        {"one byte of holes more", dataEnd + kMostRecordFileHoleBytes + 1, true},
        {"1 GB", qint64(1) << 30, true},
        {"3 GB", qint64(3) << 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(records, two));
        ASSERT_TRUE(Lengthen(records, c.length));
        const QString why = TrackRecordFileProblem(records);
        if (!c.refused) {
            EXPECT_EQ(why, QString());
            QByteArray data;
            ASSERT_TRUE(ReadTrackRecords(records, &data));
            EXPECT_EQ(data, two + QByteArray(c.length - two.size(), '\0'));
            // A reader of the descriptor that OpenTrackRecordFile gives reads from the start.
            qint64 size = 0;
            const int fd = OpenTrackRecordFile(records, &size);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(size, c.length);
            QByteArray start(two.size(), '\0');
            EXPECT_EQ(::read(fd, start.data(), static_cast<size_t>(start.size())), start.size());
            ::close(fd);
            EXPECT_EQ(start, two);
            continue;
        }
        EXPECT_EQ(why, QStringLiteral("It is %1 MB long, but %2 MB of it are empty space that this program never leaves "
                                      "in a track-record file.")
                           .arg(c.length >> 20)
                           .arg((c.length - dataEnd) >> 20));
        EXPECT_FALSE(IsTrackRecordFile(records));
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        QByteArray data;
        EXPECT_FALSE(ReadTrackRecords(records, &data));
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB more at the peak";
    }
}

// More records than any library of this program holds: refused with the reason, counted
// without reading the file whole; a file as large of fewer, longer records is one.
TEST(RecordFileShapes, AFileOfMoreRecordsThanAnyLibraryHoldsIsRefusedWithTheReason) {
    const QString dir = NewScratchFolder(QStringLiteral("many"));
    const QString records = dir + QStringLiteral("/Trackfile001.tri");
    // Free slots, the smallest records there are: one more than the bound.
    constexpr qint64 kSmallest = kTrackRecordHeaderSize + 1;
    ASSERT_TRUE(WriteRecords(records, kMostTrackRecords + 1, RecordCycle(65536, 0), kSmallest));
    ASSERT_EQ(QFileInfo(records).size(), (kMostTrackRecords + 1) * kSmallest);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(TrackRecordFileProblem(records),
              QStringLiteral("It holds more than 10,000,000 records, more than any library of this program."));
    QByteArray data;
    EXPECT_FALSE(ReadTrackRecords(records, &data));
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB more at the peak";
    // As many bytes in a tenth as many records.
    ASSERT_TRUE(WriteRecords(records, (kMostTrackRecords + 1) / 10 + 1, RecordCycle(65536, 10 * kSmallest - kSmallest),
                             10 * kSmallest));
    EXPECT_EQ(TrackRecordFileProblem(records), QString());
    ASSERT_TRUE(QFile::remove(records));
}

namespace {

class LoadShapes : public librarytest::LibraryWindowTest {
protected:
    // A library file set of `records` (its ALBUM_COUNT and ID_COUNT `count`) in the test's folder.
    void WriteSet(const QByteArray& recordData, int count) {
        QDir().mkpath(Music());
        const librarytest::LibraryFileSet set = librarytest::WriteLibraryFileSet(dir, Music(), recordData, {}, count, count);
        ASSERT_TRUE(set.written);
        otl = set.otl;
        records = set.records;
        freeIds = set.freeIds;
    }
    // 0 when the load of the library refused it with its failure box and opened nothing.
    int LoadRefused() {
        boxes.Clear();
        window->LoadLibraryFile(otl);
        bool failureBox = false;
        for (const ui::script::Shown& box : boxes.History())
            failureBox = failureBox || box.title == QStringLiteral("Open Library Failure");
        return !failureBox ? 1 : List().Count() != 0 ? 2 : !LibraryFile.isEmpty() ? 3 : 0;
    }
};

}  // namespace

// The library file and the record file as a FIFO, a socket, a folder and a device: the load
// refuses the library at once with its failure box, and nothing at the name is touched.
TEST_F(LoadShapes, ALibraryOrRecordFileThatIsNoRegularFileIsRefusedAtOnce) {
    for (const KindCase& k : kKinds) {
        for (const bool libraryFile : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (libraryFile ? " as the library file" : " as the record file"));
            WriteSet(Record(1, Music()), 1);
            const QString planted = libraryFile ? otl : records;
            ASSERT_TRUE(QFile::remove(planted));
            if (!Plant(k.kind, planted)) {
                ASSERT_EQ(k.kind, Kind::Device) << "only a device needs root";
                continue;
            }
            struct stat before {};
            ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &before), 0);
            const Measured run = RunMeasured(window.get(), [&] { return LoadRefused(); });
            EXPECT_EQ(run.code, 0) << "1: no failure box, 2: rows, 3: a library open; -1: the load waited";
            struct stat after {};
            ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            ASSERT_EQ(::remove(QFile::encodeName(planted).constData()), 0);
        }
    }
}

// A record file of one record followed by 1 GB and 3 GB of holes: the load's peak memory stays
// within 64 MB of an empty library's (it refuses the file before reading it). A torn addition
// of holes, as a power cut leaves one, still opens with its tail cut off.
TEST_F(LoadShapes, SparseRecordFilesCostTheLoadNoMemoryByTheirLength) {
    WriteSet({}, 0);
    const Measured empty = RunMeasured(window.get(), [&] {
        window->LoadLibraryFile(otl);
        return LibraryFile == otl && List().Count() == 0 ? 0 : 1;
    });
    ASSERT_EQ(empty.code, 0) << "the empty library opens";
    for (const qint64 length : {qint64(1) << 30, qint64(3) << 30}) {
        SCOPED_TRACE(length >> 30);
        WriteSet(Record(1, Music()), 1);
        ASSERT_TRUE(Lengthen(records, length));
        const Measured sparse = RunMeasured(window.get(), [&] { return LoadRefused(); });
        EXPECT_EQ(sparse.code, 0) << "refused with the failure box";
        EXPECT_LT(sparse.peakKb - empty.peakKb, 64 * 1024) << "kB more at the peak than the empty library's";
    }
    // A torn addition of a megabyte of holes behind two records.
    const QByteArray two = Record(1, Music()) + Record(2, Music());
    WriteSet(two, 2);
    ASSERT_TRUE(Lengthen(records, two.size() + (qint64(1) << 20)));
    window->LoadLibraryFile(otl);
    EXPECT_EQ(LibraryFile, otl);
    EXPECT_EQ(List().Count(), 2);
    EXPECT_EQ(ReadAll(records), two);
}

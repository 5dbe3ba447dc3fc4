// A library load that repairs its files and re-sorts them, killed after each of the files it
// puts in place: whatever the kill leaves, the next load repairs, with no slot lost or used
// twice.
//
// Every file the program writes takes its place by a rename (written beside it, renamed over
// it), so the states a kill can leave are the ones between two renames. This program counts the
// renames of a child process and kills the child with SIGKILL right after the n-th one.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Renames still to go before the process kills itself; 0 when not armed.
int gRenamesLeft = 0;

}  // namespace

// Every rename of this program passes here: the real one runs, and an armed count kills the
// process once it reaches 0.
extern "C" int rename(const char* from, const char* to) noexcept {
    using RenameFn = int (*)(const char*, const char*);
    static const RenameFn real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
    const int rc = real(from, to);
    if (gRenamesLeft > 0 && --gRenamesLeft == 0) ::kill(::getpid(), SIGKILL);
    return rc;
}

namespace {

using librarytest::RecordBytes;
using librarytest::TrackTags;

QStringList Fields(int n) {
    return {QStringLiteral("Artist %1").arg(n), QStringLiteral("Album"), QString::number(n),
            QStringLiteral("Title %1").arg(n), QStringLiteral("03:00"), QStringLiteral("2001"), QStringLiteral("Pop"),
            QStringLiteral("No"), QStringLiteral("/music/%1").arg(QChar(QLatin1Char('F' - n % 3))),
            QStringLiteral("file%1.mp3").arg(n, 3, 10, QLatin1Char('0')), TrackIdText(n),
            QStringLiteral("01.02.2003 04:05:06"), QStringLiteral("12345")};
}

QByteArray Rec(int n) { return RecordBytes(n, JoinTrackRecord(Fields(n))); }

class KilledRepair : public librarytest::LibraryWindowTest {
protected:
    // Runs the load of the library in a child that is killed after its n-th rename. True when
    // the child was killed, false when the load ended before that many renames.
    bool LoadKilledAfter(int n) {
        // The child is the next start of the program: this one has ended (its library let go).
        if (!LibraryFile.isEmpty()) window->CloseLibrary();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return false;
        }
        if (pid == 0) {
            // The child has only this thread: the painter's helper threads are gone, so the
            // window is not painted while the child loads.
            testsupport::QuietForkedChild(window.get(), 20);
            gRenamesLeft = n;
            window->OpenLibrary(otl);
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            return false;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return true;
    }

    // The library open now: the rows are the five tracks, every empty slot of the record file is
    // listed as free, no free entry names a live slot, and keys are distinct and within IdCount.
    void ExpectConsistent(const QStringList& files) {
        QStringList listed;
        for (int i = 1; i <= List().Count(); ++i) listed << List().SubItem(i, FieldFilename);
        listed.sort();
        EXPECT_EQ(listed, files);
        const QVector<qint32> freeList = FreeIds.mid(1, FreeIdCount);
        QSet<qint32> keys, empty;
        for (const librarytest::Record& r : librarytest::ReadRecords(records)) {
            EXPECT_FALSE(keys.contains(r.id)) << "key " << r.id << " twice";
            EXPECT_LE(r.id, IdCount);
            keys.insert(r.id);
            if (r.text.isEmpty()) empty.insert(r.id);
        }
        EXPECT_EQ(QSet<qint32>(freeList.begin(), freeList.end()), empty);
        EXPECT_EQ(freeList.size(), empty.size()) << "an ID listed twice";
    }
};

TEST_F(KilledRepair, EveryStateTheRepairCanBeCutInIsRepairedByTheNextLoad) {
    // Slot 3 is empty, and the free-ID file names the live slot 5 instead: the load drops the
    // entry and re-sorts the library.
    const QByteArray slotBytes = Rec(1) + Rec(2) + RecordBytes(3, QString()) + Rec(4) + Rec(5) + Rec(6);
    const QStringList files = {"file001.mp3", "file002.mp3", "file004.mp3", "file005.mp3", "file006.mp3"};
    QDir().mkpath(Music());
    bool killed = true;
    int n = 0;
    while (killed) {
        ++n;
        ASSERT_LT(n, 40) << "the load never ends";
        SCOPED_TRACE(n);
        const librarytest::LibraryFileSet set =
            librarytest::WriteLibraryFileSet(dir, Music(), slotBytes, librarytest::FreeIdBytes({5}), 5, 6);
        ASSERT_TRUE(set.written);
        otl = set.otl;
        records = set.records;
        freeIds = set.freeIds;

        killed = LoadKilledAfter(n);

        // The next start.
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        ExpectConsistent(files);

        // A new track takes the lowest free slot, or a new one.
        const QVector<qint32> freeList = FreeIds.mid(1, FreeIdCount);
        const qint32 expected = freeList.isEmpty() ? IdCount + 1 : *std::min_element(freeList.begin(), freeList.end());
        const int row = AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
        EXPECT_EQ(List().SubItem(row, FieldId), TrackIdText(expected));
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        ExpectConsistent(QStringList(files) << QStringLiteral("new.mp3"));
        QFile::remove(Music(QStringLiteral("A/new.mp3")));
    }
    // The load and its re-sort put several files in place; each was cut after in turn.
    EXPECT_GE(n, 4);
}

}  // namespace

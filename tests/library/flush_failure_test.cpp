// Backup, Restore and Sort on a disk whose flushes fail. This program stands in for the system's
// fsync, fdatasync and syncfs with its own (the executable's are the ones the file code calls):
// while `gFailFlush` is set each fails with EIO, as a failing disk makes them, after the call
// was made; otherwise each passes the call on.

#include "tests/library/backup_support.h"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
bool gFailFlush = false;
int gFailedFlushes = 0;

int Flush(long call, int fd) {
    const int result = static_cast<int>(::syscall(call, fd));
    if (!gFailFlush || result != 0) return result;
    ++gFailedFlushes;
    errno = EIO;
    return -1;
}
}  // namespace

extern "C" int fsync(int fd) { return Flush(SYS_fsync, fd); }
extern "C" int fdatasync(int fd) { return Flush(SYS_fdatasync, fd); }
extern "C" int syncfs(int fd) { return Flush(SYS_syncfs, fd); }

using namespace backuptest;

namespace {

const QString kReason = QString::fromLocal8Bit(std::strerror(EIO));

// Every flush fails while it lives.
struct FailingDisk {
    FailingDisk() {
        gFailFlush = true;
        gFailedFlushes = 0;
    }
    ~FailingDisk() { gFailFlush = false; }
};

class FlushFailure : public BackupTest {
protected:
    // The library's tracks and their bytes.
    QHash<QString, QByteArray> TrackBytes() const {
        QHash<QString, QByteArray> bytes;
        for (int r = 1; r <= List().Count(); ++r) bytes.insert(RowPath(r), Bytes(RowPath(r)));
        return bytes;
    }
    void ExpectTracksWhole(const QHash<QString, QByteArray>& before) const {
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            ASSERT_FALSE(it.value().isEmpty());
            EXPECT_EQ(Bytes(it.key()), it.value()) << it.key().toStdString();
        }
    }
};

TEST_F(FlushFailure, BackupReportsTheFailureInItsReport) {
    // A first backup (every copy new) and a second one that replaces a retagged track's copy.
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    const QHash<QString, QByteArray> tracks = TrackBytes();
    {
        FailingDisk disk;
        Backup();
        EXPECT_GT(gFailedFlushes, 0);
    }
    EXPECT_EQ(LastReport(), BackupReport(3, 3, 0) + kBreak + "The backup could not be written to the disk: " +
                                kReason + ".");
    ExpectTracksWhole(tracks);
    ExpectRecordsMatchRows();

    MakeTrack(Music("Abba/Gold/a1.mp3"), Tags("Abba", "Gold", "Retagged"));
    SetModified(Music("Abba/Gold/a1.mp3"), 1'600'000'100);
    const QHash<QString, QByteArray> retagged = TrackBytes();
    boxes.Clear();
    {
        FailingDisk disk;
        Backup();
    }
    EXPECT_EQ(LastReport(), BackupReport(3, 0, 1) + kBreak + "The backup could not be written to the disk: " +
                                kReason + ".");
    ExpectTracksWhole(retagged);

    // With the disk well again the report is the plain one.
    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(3, 0, 0));
}

TEST_F(FlushFailure, RestoreReportsTheFailureInAFileErrorBox) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    const QHash<QString, QByteArray> tracks = TrackBytes();
    const QByteArray copy = Bytes(Bak("Abba/Gold/a1.mp3"));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a1.mp3")));

    boxes.Clear();
    boxes.Answer(ui::Yes);  // Confirm Backup folder
    boxes.Answer(ui::OK);   // File error
    boxes.Answer(ui::OK);   // Refresh Report
    {
        FailingDisk disk;
        window->mnu_Library_Restore_Click();
        EXPECT_GT(gFailedFlushes, 0);
    }
    const auto errors = Boxes("File error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].text, "The restored tracks could not be written to the disk: " + kReason + ".");
    EXPECT_EQ(errors[0].icon, ui::Exclamation);
    // The track came back (as the system holds it), the backup and the other track are whole.
    ExpectTracksWhole(tracks);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), copy);
    EXPECT_FALSE(window->ProgressBox->isVisible());
}

TEST_F(FlushFailure, SortReportsTheFailureInItsFailureBox) {
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    const QHash<QString, QByteArray> tracks = TrackBytes();
    List().SetSelectedItem(1);
    boxes.Clear();
    {
        FailingDisk disk;
        window->mnu_Library_Sort_Click();
        EXPECT_GT(gFailedFlushes, 0);
    }
    const auto failures = Boxes("ID Sort failure");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].text,
              "Sorting ID numbers of current librarytracks failed, the library files could not be written to the disk: " +
                  kReason + "," + kBreak + "please select the menufunction Libray => Sort later.");
    EXPECT_EQ(failures[0].icon, ui::Exclamation);
    // The rows and the record files agree: the rows name the records the files now hold.
    ExpectRecordsMatchRows();
    EXPECT_EQ(General("ID_COUNT"), "3");
    ExpectTracksWhole(tracks);
    EXPECT_TRUE(window->MP3_List->isEnabled());

    // A sort on a sound disk says nothing.
    boxes.Clear();
    window->mnu_Library_Sort_Click();
    EXPECT_TRUE(Boxes("ID Sort failure").isEmpty());
}

}  // namespace

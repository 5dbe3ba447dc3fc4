// Backup, Restore and Sort on a disk whose flushes fail (tests/support/failing_flush.h).

#include "tests/library/backup_support.h"
#include "app/library/txn/library_place.h"
#include "platform/fs/moves_note.h"
#include "platform/ini/ini.h"
#include "tests/support/failing_flush.h"
#include "tests/support/support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>

// A file whose data cannot be read (a failing disk under it): while `gUnreadable` names it, a
// copy from it fails with EIO. This program's copy_file_range stands in for the system's (its
// first few bytes, which the scans read, stay readable). With `gNoReads` its reads (read,
// pread) fail with EIO as well.
namespace {
QString gUnreadable;
bool gNoReads = false;

bool Unreadable(int fd) {
    if (gUnreadable.isEmpty()) return false;
    char link[4096];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), link, sizeof link - 1);
    return n > 0 && QFile::decodeName(QByteArray(link, static_cast<qsizetype>(n))) == gUnreadable;
}
}  // namespace

extern "C" ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t length, unsigned flags) {
    if (Unreadable(in)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_copy_file_range, in, inAt, out, outAt, length, flags);
}

extern "C" ssize_t read(int fd, void* buffer, size_t length) {
    if (gNoReads && Unreadable(fd)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_read, fd, buffer, length);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t length, off64_t at) {
    if (gNoReads && Unreadable(fd)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_pread64, fd, buffer, length, at);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t length, off_t at) { return pread64(fd, buffer, length, at); }

using namespace backuptest;

namespace {

const QString kReason = QString::fromLocal8Bit(std::strerror(EIO));

using failingflush::FailingDisk;
const int& gFailedFlushes = failingflush::gFailed;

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

// A copy takes its name only once its data is flushed: the report counts the copies in place,
// the others as not copied, and names the failure with the system's reason.
TEST_F(FlushFailure, BackupReportsTheFailureInItsReport) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    const QHash<QString, QByteArray> tracks = TrackBytes();
    const auto expectFailureReport = [&](const QString& counts) {
        const QString report = LastReport();
        EXPECT_TRUE(report.startsWith(counts + kBreak + "The backup could not be written to the disk: ") &&
                    report.endsWith(kReason + "."))
            << report.toStdString();
    };
    {
        FailingDisk disk;
        Backup();
        EXPECT_GT(gFailedFlushes, 0);
    }
    expectFailureReport(BackupReport(3, 0, 0) + kBreak + "3 files could not be copied.");
    ExpectTracksWhole(tracks);
    ExpectRecordsMatchRows();
    // Whatever is in the backup is whole.
    for (const QString& path : tracks.keys()) {
        const QString copy = Bak(QDir(Music()).relativeFilePath(path));
        if (QFileInfo::exists(copy)) {
            EXPECT_EQ(Bytes(copy), tracks[path]) << copy.toStdString();
        }
    }

    // With the disk well again everything is copied.
    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(3, 3, 0));

    // A retagged track's copy that cannot be flushed: the old copy stays whole.
    const QByteArray oldCopy = Bytes(Bak("Abba/Gold/a1.mp3"));
    MakeTrack(Music("Abba/Gold/a1.mp3"), Tags("Abba", "Gold", "Retagged"));
    SetModified(Music("Abba/Gold/a1.mp3"), 1'600'000'100);
    const QHash<QString, QByteArray> retagged = TrackBytes();
    boxes.Clear();
    {
        FailingDisk disk;
        Backup();
    }
    expectFailureReport(BackupReport(3, 0, 0) + kBreak + "1 files could not be copied.");
    ExpectTracksWhole(retagged);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), oldCopy);
    boxes.Clear();
    Backup();
    EXPECT_EQ(LastReport(), BackupReport(3, 0, 1));
}

TEST_F(FlushFailure, RestoreReportsTheFailureInAFileErrorBox) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    const QByteArray a1 = Bytes(Music("Abba/Gold/a1.mp3"));
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a1.mp3")));

    boxes.Clear();
    boxes.Answer(ui::Yes);  // Confirm Backup folder
    boxes.Answer(ui::OK);   // File error
    {
        FailingDisk disk;
        window->mnu_Library_Restore_Click();
        EXPECT_GT(gFailedFlushes, 0);
    }
    const auto errors = Boxes("File error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith("The restored tracks could not be written to the disk: ") &&
                errors[0].text.endsWith(kReason + "."))
        << errors[0].text.toStdString();
    EXPECT_EQ(errors[0].icon, ui::Exclamation);
    // The track to restore is whole or absent; the other track and the backup are whole.
    if (QFileInfo::exists(Music("Abba/Gold/a1.mp3"))) {
        EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), a1);
    }
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), a2);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), a1);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a2.mp3")), a2);
    EXPECT_FALSE(window->ProgressBox->isVisible());
}

// A backup copy that cannot be read (EIO): Restore says so, with the system's reason, and the
// track it could not bring back keeps its row; the other track is restored.
TEST_F(FlushFailure, RestoreSaysABackupCopyItCannotReadAndKeepsTheTracksRow) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a1.mp3")));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a2.mp3")));
    const int rows = List().Count();

    boxes.Clear();
    boxes.Answer(ui::Yes);  // Confirm Backup folder
    boxes.Answer(ui::OK);   // File error
    boxes.Answer(ui::No);   // Refresh Report: no sort
    gUnreadable = QFileInfo(Bak("Abba/Gold/a1.mp3")).canonicalFilePath();
    window->mnu_Library_Restore_Click();
    gUnreadable.clear();
    const auto errors = Boxes("File error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.contains("a1.mp3") && errors[0].text.endsWith(kReason)) << errors[0].text.toStdString();
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), a2);
    EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/a1.mp3")));
    // The row of the track that could not be restored is there, in the list and after a load.
    EXPECT_EQ(List().Count(), rows);
    window->OpenLibrary(otl);
    EXPECT_EQ(List().Count(), rows);
    // A second restore, with the disk well again, brings it back.
    boxes.Clear();
    boxes.Answer(ui::Yes).Answer(ui::No);
    window->mnu_Library_Restore_Click();
    EXPECT_TRUE(Boxes("File error").isEmpty());
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), Bytes(Bak("Abba/Gold/a1.mp3")));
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
    // The new record file could not be flushed, so it never took the old one's place: the sort
    // says that nothing changed.
    const auto failures = Boxes("ID Sort failure");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].text, "Sorting ID numbers of current librarytracks failed, no changes are made," + kBreak +
                                    "please select the menufunction Libray => Sort later.");
    EXPECT_EQ(failures[0].icon, ui::Exclamation);
    // The rows and the record files agree: the rows name the records the files still hold.
    ExpectRecordsMatchRows();
    EXPECT_EQ(General("ID_COUNT"), "3");
    ExpectTracksWhole(tracks);
    EXPECT_TRUE(window->MP3_List->isEnabled());

    // A sort on a sound disk says nothing.
    boxes.Clear();
    window->mnu_Library_Sort_Click();
    EXPECT_TRUE(Boxes("ID Sort failure").isEmpty());
}

// The folder that holds the library's record file, and the folders flushed while a sort runs on
// a disk whose folder flushes fail (the files' own flushes pass).
struct stat gRecordFolder {};
int gRecordFolderFlushes = 0, gOtherFolderFlushes = 0;
bool FailFolderFlushes(long, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if (st.st_dev == gRecordFolder.st_dev && st.st_ino == gRecordFolder.st_ino)
        ++gRecordFolderFlushes;
    else
        ++gOtherFolderFlushes;
    return false;
}

// On its own the sort flushes the new record file's data, and then the folder that holds it and
// no folder above it. Should that folder flush fail, the new records are in place all the same:
// the rows keep their new IDs, which the records hold, and the sort says that the files may not
// be on the disk, with the system's reason.
TEST_F(FlushFailure, SortFlushesTheRecordFilesFolderAloneAndSaysWhenItCannot) {
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(records).absolutePath()).constData(), &gRecordFolder), 0);
    gRecordFolderFlushes = gOtherFolderFlushes = 0;
    boxes.Clear();
    {
        FailingDisk disk(FailFolderFlushes);
        window->mnu_Library_Sort_Click();
    }
    EXPECT_GE(gRecordFolderFlushes, 1);
    EXPECT_EQ(gOtherFolderFlushes, 0);
    const auto failures = Boxes("ID Sort failure");
    ASSERT_EQ(failures.size(), 1);
    // The reason names the folder that could not be flushed.
    EXPECT_EQ(failures[0].text, "Sorting ID numbers of current librarytracks failed, the library files could not be written to "
                                "the disk: " + QFileInfo(records).absolutePath() + ": " + kReason + "," + kBreak +
                                    "please select the menufunction Libray => Sort later.");
    EXPECT_EQ(RowPath(1), Music("Abba/Gold/a1.mp3"));
    EXPECT_EQ(RowPath(3), Music("Cure/Wish/c1.mp3"));
    EXPECT_EQ(List().SubItem(1, FieldId), TrackIdText(1));
    ExpectRecordsMatchRows();
}

// Library > New on a disk where the flush of the folder that is to hold the new library file
// fails: the library file may have taken its name all the same. Whichever way it ended, a
// library file there names record and free-ID files that are there, and the user is told.
struct stat gLibraryFolder {};
bool FailLibraryFolderFlushes(long, int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_dev != gLibraryFolder.st_dev || st.st_ino != gLibraryFolder.st_ino;
}

TEST_F(FlushFailure, NewLibraryWhoseFolderCannotBeFlushedNamesOnlyFilesThatAreThere) {
    const QString folder = dir + QStringLiteral("/newlibs");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString otl = folder + QStringLiteral("/Fresh.otl");
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &gLibraryFolder), 0);
    boxes.Clear();
    boxes.File(otl).Answer(ui::OK).Folder(Music()).Answer(ui::No).Answer(ui::OK).Answer(ui::No).Answer(ui::No);
    {
        FailingDisk disk(FailLibraryFolderFlushes);
        window->mnu_Library_New_Click();
    }
    EXPECT_EQ(Boxes("New Library").size(), 1u);
    ASSERT_TRUE(QFileInfo::exists(otl));
    for (const char* key : {"ALBUMLIB_NAME", "FREEID_NAME"}) {
        const QString named = ini::Read(otl, QStringLiteral("GENERAL"), QString::fromLatin1(key), QString(), 1000);
        ASSERT_FALSE(named.isEmpty()) << key;
        EXPECT_TRUE(QFileInfo(named).isFile()) << key << " " << named.toStdString();
    }
}

// A load that mends the library (here a free slot that the free-ID file no longer lists) writes
// what it mended when it ends; when that cannot be flushed, the load says so, and the library is
// open all the same. On a sound disk it mends the same quietly.
TEST_F(FlushFailure, LoadSaysWhenWhatItMendedCannotBeFlushed) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    List().SetSelectedItem(1);
    window->mnu_Library_Remove_MP3_Click();
    ASSERT_EQ(List().Count(), 1);
    const QString library = LibraryFile, freeIdFile = FreeIdFile;
    const QByteArray listed = Bytes(freeIdFile);
    ASSERT_EQ(listed.size(), 4);
    const auto loadUnlisted = [&] {
        EXPECT_TRUE(WriteBytes(freeIdFile, QByteArray()));
        boxes.Clear();
        window->LoadLibraryFile(library);
        EXPECT_EQ(List().Count(), 1);
        EXPECT_EQ(FreeIdCount, 1);
        EXPECT_TRUE(window->MP3_List->isEnabled());
    };
    loadUnlisted();
    EXPECT_TRUE(boxes.History().isEmpty());
    EXPECT_EQ(Bytes(freeIdFile), listed);

    {
        FailingDisk disk;
        loadUnlisted();
        EXPECT_GT(gFailedFlushes, 0);
    }
    const auto failures = Boxes("Library file update failure");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].text, "Not everything could be written to the disk:\n\r" + kReason);
    EXPECT_EQ(failures[0].icon, ui::Exclamation);
    // The mended file's data never reached the disk, so it did not take the file's place.
    EXPECT_TRUE(Bytes(freeIdFile).isEmpty());
}

// A change that waits in the record file's journal (a removed track's freed record) is part of
// the library whatever the disk does: a load that cannot put it into the record file shows the
// library with it all the same, and the next load puts it in.
TEST_F(FlushFailure, LoadThatCannotFoldTheJournalShowsItsChanges) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Abba/Gold/a3.mp3", "Abba", "Gold");
    List().SetSelectedItem(1);
    window->mnu_Library_Remove_MP3_Click();
    const QStringList rows{RowPath(1), RowPath(2)};
    ASSERT_EQ(List().Count(), 2);
    const QString library = LibraryFile, journal = TrackRecordJournalPath(TrackRecordFile);
    ASSERT_TRUE(QFileInfo(journal).size() > 0);
    const QByteArray recordsBefore = Bytes(TrackRecordFile);
    {
        FailingDisk disk;
        window->LoadLibraryFile(library);
        EXPECT_GT(gFailedFlushes, 0);
    }
    EXPECT_EQ(Bytes(TrackRecordFile), recordsBefore);
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ((QStringList{RowPath(1), RowPath(2)}), rows);
    // A change made now goes into the records with the journal's.
    List().SetSelectedItem(2);
    window->mnu_Library_Remove_MP3_Click();
    ASSERT_EQ(List().Count(), 1);
    window->LoadLibraryFile(library);
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), rows.at(0));
    ExpectRecordsMatchRows();
}

// A refresh whose writes (its new track's record, and the sort it is asked for) cannot be flushed
// says so after its report, with the system's reason; on a sound disk it says nothing more.
// A relocation whose last flushes fail, once its old names went: their removal may not be on the
// disk (a power cut could bring them back as second names), so the note of the moves stays for
// the next load, which finds the old names gone and then empties it.
QByteArray gOldName;
bool PassWhileTheOldNameIsThere(long, int) { return ::access(gOldName.constData(), F_OK) == 0; }

TEST_F(FlushFailure, RelocationWhoseRemovalCannotBeFlushedKeepsItsNote) {
    Track("loose/c1.mp3", "Cure", "Wish");
    Track("loose/a1.mp3", "Abba", "Gold");
    // The note's own file is made by a relocation on a well disk.
    List().SetMultiSelect(true);
    List().SetSelectedItem(1);
    List().SetSelected(1, true);
    window->mnu_Library_Relocate_Selection_Click();
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    ASSERT_TRUE(QFileInfo(note).isFile());
    ASSERT_EQ(QFileInfo(note).size(), 0);
    const QString oldPath = Music("loose/a1.mp3"), newPath = Music("Abba/Gold/a1.mp3");
    const int row = RowPath(1) == oldPath ? 1 : 2;
    ASSERT_EQ(RowPath(row), oldPath);
    gOldName = QFile::encodeName(oldPath);
    boxes.Clear();
    {
        FailingDisk disk(PassWhileTheOldNameIsThere);
        List().SetSelected(3 - row, false);
        List().SetSelectedItem(row);
        List().SetSelected(row, true);
        window->mnu_Library_Relocate_Selection_Click();
        EXPECT_GT(gFailedFlushes, 0);
    }
    ASSERT_TRUE(QFileInfo(newPath).isFile());
    ASSERT_FALSE(QFileInfo::exists(oldPath));
    EXPECT_EQ(Boxes("Library file update failure").size(), 1);
    EXPECT_GT(QFileInfo(note).size(), 0) << "an old name whose removal may not be on the disk, and no note of it";
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    EXPECT_EQ(QFileInfo(note).size(), 0);
    ExpectRecordsMatchRows();
}

TEST_F(FlushFailure, RefreshReportsTheFailureAfterItsReport) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    MakeTrack(Music("Abba/Gold/a2.mp3"), Tags("Abba", "Gold", "a2"));
    boxes.Clear();
    boxes.Answer(ui::Yes);  // sort the library file
    {
        FailingDisk disk;
        window->mnu_Library_Refresh_Click();
        EXPECT_GT(gFailedFlushes, 0);
    }
    const auto reports = Boxes("Refresh Report");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[0].text.startsWith("0 tracks were removed."));
    EXPECT_EQ(reports[1].text, "Not everything could be written to the disk:\n\r" + kReason);
    EXPECT_EQ(reports[1].icon, ui::Exclamation);
    EXPECT_EQ(List().Count(), 2);
    // A record whose new content could not be flushed kept its old content: the library files
    // are whole and open with both tracks.
    const QString library = LibraryFile;
    boxes.Clear();
    window->LoadLibraryFile(library);
    EXPECT_TRUE(Boxes("Open Library Failure").isEmpty());
    EXPECT_EQ(List().Count(), 2);

    MakeTrack(Music("Abba/Gold/a3.mp3"), Tags("Abba", "Gold", "a3"));
    boxes.Clear();
    boxes.Answer(ui::No);
    window->mnu_Library_Refresh_Click();
    EXPECT_EQ(Boxes("Refresh Report").size(), 1);
    ExpectRecordsMatchRows();
}

}  // namespace

namespace {

// One track whose data cannot be read at all (EIO on every read and copy) under a command that
// reads or copies it: the command says so, naming the track, and the track keeps its row and its
// bytes; the other tracks are done.
struct UnreadableCase {
    const char* name;
    std::function<void(FlushFailure&)> run;
    const char* boxTitle;  // the box or report that names the track
};

class UnreadableTrack : public FlushFailure, public ::testing::WithParamInterface<UnreadableCase> {
protected:
    void TearDown() override {
        gUnreadable.clear();
        gNoReads = false;
        if (!elsewhere.isEmpty()) QDir(elsewhere).removeRecursively();
        FlushFailure::TearDown();
    }

public:
    using FlushFailure::Backup;
    using FlushFailure::boxes;
    using FlushFailure::List;
    using FlushFailure::Music;
    using FlushFailure::window;
    // A folder on another filesystem than the library's (a move there copies the tracks).
    QString Elsewhere() {
        struct stat own {}, other {};
        ::stat(QFile::encodeName(dir).constData(), &own);
        if (::stat("/dev/shm", &other) != 0 || other.st_dev == own.st_dev) return QString();
        elsewhere = QStringLiteral("/dev/shm/tunarium-unreadable-%1").arg(::getpid());
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(elsewhere);
        return elsewhere;
    }
    QString elsewhere;
};

TEST_P(UnreadableTrack, IsSaidAndKeepsItsRow) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    // A newer file: Refresh reads the track again.
    SetModified(Music("Abba/Gold/a2.mp3"), 1'700'000'000);
    const QString bad = Music("Abba/Gold/a2.mp3");
    const QByteArray badBytes = Bytes(bad);
    const int rows = List().Count();
    boxes.Clear();
    gUnreadable = QFileInfo(bad).canonicalFilePath();
    gNoReads = true;
    GetParam().run(*this);
    gNoReads = false;
    gUnreadable.clear();
    if (IsSkipped()) return;

    QStringList named;
    for (const auto& b : boxes.History())
        if (b.title == QLatin1String(GetParam().boxTitle)) named << b.text;
    EXPECT_TRUE(named.join("\n").contains("a2.mp3"))
        << "no \"" << GetParam().boxTitle << "\" box names the track; boxes: "
        << [&] {
               QStringList all;
               for (const auto& b : boxes.History()) all << b.title + ": " + b.text;
               return all.join(" | ").toStdString();
           }();
    // The track is whole where it was, and its row names it, in the list and after a load.
    EXPECT_EQ(Bytes(bad), badBytes);
    const auto rowOfA2 = [&] {
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldTitle) == "a2") return RowPath(r);
        return QString();
    };
    EXPECT_EQ(List().Count(), rows);
    EXPECT_EQ(rowOfA2(), bad);
    window->OpenLibrary(otl);
    EXPECT_EQ(List().Count(), rows);
    EXPECT_EQ(rowOfA2(), bad);
    ExpectRecordsMatchRows();
}

const UnreadableCase kUnreadableCases[] = {
    {"Backup", [](FlushFailure& t) { static_cast<UnreadableTrack&>(t).Backup(); }, "Backup report"},
    {"MoveToAnotherFilesystem",
     [](FlushFailure& t) {
         auto& u = static_cast<UnreadableTrack&>(t);
         const QString to = u.Elsewhere();
         if (to.isEmpty()) GTEST_SKIP() << "no other filesystem at /dev/shm";
         u.boxes.Answer(ui::OK).Folder(to);
         u.window->mnu_Library_Move_Click();
     },
     "Move report"},
    {"QuickRetagAll",
     [](FlushFailure& t) {
         auto& u = static_cast<UnreadableTrack&>(t);
         u.List().SetSelectedItem(1);
         u.window->mnu_Retag_All->trigger();
     },
     "Tag update error"},
    {"Refresh",
     [](FlushFailure& t) {
         auto& u = static_cast<UnreadableTrack&>(t);
         u.List().SetSelectedItem(1);
         u.boxes.Answer(ui::No);  // no sort
         u.window->mnu_Library_Refresh_Click();
     },
     "Refresh Report"},
};

INSTANTIATE_TEST_SUITE_P(Commands, UnreadableTrack, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The library on a read-only mount (its folder, tracks and files bind-mounted read-only; root
// cannot write there either): each command says that it could not write, nothing is half
// written and every row stays.
struct ReadOnlyCase {
    const char* name;
    std::function<void(FlushFailure&)> run;
    const char* stillOpen = nullptr;  // what the case still finds (it is skipped); TUNARIUM_RUN_OPEN=1 runs it
};

class ReadOnlyMount : public FlushFailure, public ::testing::WithParamInterface<ReadOnlyCase> {
public:
    using FlushFailure::boxes;
    using FlushFailure::List;
    using FlushFailure::window;
};

TEST_P(ReadOnlyMount, EachCommandSaysSoAndKeepsEveryRow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount the library read-only";
    if (GetParam().stillOpen && !std::getenv("TUNARIUM_RUN_OPEN")) GTEST_SKIP() << GetParam().stillOpen;
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    // A newer file: Refresh reads the track again.
    SetModified(Music("Abba/Gold/a2.mp3"), 1'700'000'000);
    const QHash<QString, QByteArray> tracks = TrackBytes();
    const QByteArray recordBytes = Bytes(records), libraryBytes = Bytes(otl);
    const int rows = List().Count();
    if (testsupport::Run(QStringLiteral("mount"), {QStringLiteral("--bind"), dir, dir}).exitCode != 0)
        GTEST_SKIP() << "a bind mount was refused";
    const bool readOnly =
        testsupport::Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), dir}).exitCode == 0;
    boxes.Clear();
    if (readOnly) {
        List().SetSelectedItem(1);
        GetParam().run(*this);
    }
    const auto history = boxes.History();
    testsupport::Run(QStringLiteral("umount"), {dir});
    ASSERT_TRUE(readOnly) << "remounting read-only was refused";

    bool said = false;
    QStringList all;
    for (const auto& b : history) {
        all << b.title + ": " + b.text;
        const QString text = (b.title + ' ' + b.text).toLower();
        said = said || (b.icon & 0x70) == ui::Exclamation || (b.icon & 0x70) == ui::Critical ||
               text.contains("could not") || text.contains("read-only") || text.contains("fail");
    }
    EXPECT_TRUE(said) << "nothing is said; boxes: " << all.join(" | ").toStdString();
    ExpectTracksWhole(tracks);
    EXPECT_EQ(Bytes(records), recordBytes);
    EXPECT_EQ(Bytes(otl), libraryBytes);
    EXPECT_EQ(List().Count(), rows);
    window->OpenLibrary(otl);
    EXPECT_EQ(List().Count(), rows);
    ExpectRecordsMatchRows();
}

// Relocate onto a library folder mounted read-only (the library file and its notes elsewhere,
// writable): the album folder cannot be made, and the command stops there with the system's
// reason in one box, before it notes or moves anything.
TEST_F(FlushFailure, RelocateOntoAReadOnlyFolderSaysTheReasonOnceAndNotesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount the library folder read-only";
    Track("misc/a1.mp3", "Abba", "Gold");
    Track("misc/a2.mp3", "Abba", "Gold");
    Track("misc/c1.mp3", "Cure", "Wish");
    const QHash<QString, QByteArray> tracks = TrackBytes();
    const QByteArray recordBytes = Bytes(records);
    const QString music = Music();
    if (testsupport::Run(QStringLiteral("mount"), {QStringLiteral("--bind"), music, music}).exitCode != 0)
        GTEST_SKIP() << "a bind mount was refused";
    const bool readOnly =
        testsupport::Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), music}).exitCode == 0;
    boxes.Clear();
    if (readOnly) {
        List().SetSelectedItem(1);
        window->mnu_Library_Relocate_All_Click();
    }
    const auto history = boxes.History();
    testsupport::Run(QStringLiteral("umount"), {music});
    ASSERT_TRUE(readOnly) << "remounting read-only was refused";
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.at(0).title, QStringLiteral("Relocate failure"));
    EXPECT_TRUE(history.at(0).text.contains(QString::fromLocal8Bit(std::strerror(EROFS))) &&
                history.at(0).text.contains(Music("Abba")))
        << history.at(0).text.toStdString();
    EXPECT_LE(QFileInfo(movesnote::NotePath(txn::OpenLibraryPlace())).size(), 0);
    ExpectTracksWhole(tracks);
    EXPECT_EQ(Bytes(records), recordBytes);
    ExpectRecordsMatchRows();
}

const ReadOnlyCase kReadOnlyCases[] = {
    {"Refresh",
     [](FlushFailure& t) {
         auto& u = static_cast<ReadOnlyMount&>(t);
         u.boxes.Answer(ui::No);  // no sort
         u.window->mnu_Library_Refresh_Click();
     }},
    {"QuickRetagAll", [](FlushFailure& t) { static_cast<ReadOnlyMount&>(t).window->mnu_Retag_All->trigger(); }},
    {"Sort", [](FlushFailure& t) { static_cast<ReadOnlyMount&>(t).window->mnu_Library_Sort_Click(); }},
};

INSTANTIATE_TEST_SUITE_P(Commands, ReadOnlyMount, ::testing::ValuesIn(kReadOnlyCases),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

}  // namespace

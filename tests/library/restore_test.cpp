// Library > Restore from a backup folder made by Library > Backup.

#include "tests/library/backup_support.h"
#include "tests/support/support.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace backuptest;

// A file that cannot be read (a failing disk under one file): the program's own read calls
// (read, pread, pread64, copy_file_range, sendfile) stand in for the system's and fail with
// EIO on a descriptor of the file at `gUnreadable`; every other call is made as it is.
namespace readfault {
QByteArray gUnreadable;
bool Faulty(int fd) {
    if (gUnreadable.isEmpty()) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = static_cast<ssize_t>(::syscall(SYS_readlink, link, target, sizeof target - 1));
    return n > 0 && QByteArray(target, static_cast<qsizetype>(n)) == gUnreadable;
}
struct UnreadableFile {
    explicit UnreadableFile(const QString& path) { gUnreadable = QFile::encodeName(path); }
    ~UnreadableFile() { gUnreadable.clear(); }
};
}  // namespace readfault

extern "C" {
ssize_t read(int fd, void* buffer, size_t n) {
    if (readfault::Faulty(fd)) return errno = EIO, -1;
    return ::syscall(SYS_read, fd, buffer, n);
}
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    if (readfault::Faulty(fd)) return errno = EIO, -1;
    return ::syscall(SYS_pread64, fd, buffer, n, offset);
}
ssize_t pread64(int fd, void* buffer, size_t n, off64_t offset) {
    if (readfault::Faulty(fd)) return errno = EIO, -1;
    return ::syscall(SYS_pread64, fd, buffer, n, offset);
}
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t n, unsigned int flags) {
    if (readfault::Faulty(in)) return errno = EIO, -1;
    return ::syscall(SYS_copy_file_range, in, inOffset, out, outOffset, n, flags);
}
ssize_t sendfile(int out, int in, off_t* offset, size_t n) {
    if (readfault::Faulty(in)) return errno = EIO, -1;
    return ::syscall(SYS_sendfile, out, in, offset, n);
}
}

namespace {

class RestoreTest : public BackupTest {
protected:
    // Library > Restore, confirmed; the refresh's report is answered with `sort`.
    void Restore(int sort = ui::No) {
        boxes.Answer(ui::Yes);  // Confirm Backup folder
        boxes.Answer(sort);     // Refresh Report (OK, or Yes/No when tracks were added)
        window->mnu_Library_Restore_Click();
    }
    int RowOf(const QString& path) const {
        for (int r = 1; r <= List().Count(); ++r)
            if (RowPath(r) == path) return r;
        return 0;
    }
};

TEST_F(RestoreTest, AMissingTrackComesBackWithItsFoldersAndReachesListAndRecords) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    ASSERT_TRUE(WriteBytes(Music("Cure/Wish/Folder.jpg"), "pic"));
    Backup();
    const QByteArray c1 = Bytes(Music("Cure/Wish/c1.mp3"));
    // The track leaves the library and its folder goes from disk.
    List().SetSelectedItem(RowOf(Music("Cure/Wish/c1.mp3")));
    window->mnu_Library_Remove_MP3_Click();
    ASSERT_EQ(List().Count(), 1);
    ASSERT_TRUE(QDir(Music("Cure")).removeRecursively());

    boxes.Clear();
    CaptureItemTexts("Checking tracks");
    Restore();
    EXPECT_EQ(Bytes(Music("Cure/Wish/c1.mp3")), c1);
    EXPECT_EQ(fs::ModifiedSeconds(Music("Cure/Wish/c1.mp3")), fs::ModifiedSeconds(Bak("Cure/Wish/c1.mp3")));
    // Album pictures are not restored.
    EXPECT_FALSE(QFileInfo::exists(Music("Cure/Wish/Folder.jpg")));
    EXPECT_TRUE(itemTexts.contains("Restoring " + Music("Cure/Wish/c1.mp3")));
    ASSERT_EQ(List().Count(), 2);
    EXPECT_GT(RowOf(Music("Cure/Wish/c1.mp3")), 0);
    ASSERT_EQ(Boxes("Refresh Report").size(), 1);
    ExpectRecordsMatchRows();
    EXPECT_FALSE(window->ProgressBox->isVisible());
}

// A killed restore leaves, where files cannot be written without a name, its copy under a work
// name beside the track. The next restore takes away the work files of every track of the
// folder it looks at, in a folder of several tracks each with its own, and nothing of the
// user's.
TEST_F(RestoreTest, WorkFilesAKilledRestoreLeftBesideTheTracksGo) {
    using librarytest::WorkName;
    for (const char* name : {"a1.mp3", "a2.mp3", "a3.mp3"}) Track(QStringLiteral("Abba/Gold/") + name, "Abba", "Gold");
    Backup();
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a2.mp3")));  // the one the killed run was copying
    const QStringList gone = {WorkName("a1.mp3", "Ab12Cd34"), WorkName("a2.mp3", "00000000"),
                              WorkName("a2.mp3", "11111111"), WorkName("a3.mp3", "zzzzzzzz")};
    const QStringList kept = {WorkName("gone.mp3"), "a1.mp3.~Ab12Cd", "a3.mp3.backup"};
    for (const QString& name : gone + kept) ASSERT_TRUE(WriteBytes(Music("Abba/Gold/" + name), "left")) << name.toStdString();

    boxes.Clear();
    Restore();
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), a2);
    for (const QString& name : gone) EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/" + name))) << name.toStdString();
    for (const QString& name : kept) EXPECT_EQ(Bytes(Music("Abba/Gold/" + name)), "left") << name.toStdString();
    ASSERT_EQ(List().Count(), 3);
}

TEST_F(RestoreTest, ANewerBackupCopyReplacesTheTrackEqualOrOlderOnesStay) {
    const int newer = Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Abba/Gold/a3.mp3", "Abba", "Gold");
    Backup();
    // a1: the backup holds a later version; a2: the same time and length, other bytes (contents
    // are never compared); a3: the library's copy is newer than the backup's, and longer.
    MakeTrack(Bak("Abba/Gold/a1.mp3"), Tags("Abba", "Gold", "From backup"));
    SetModified(Bak("Abba/Gold/a1.mp3"), 1'700'000'000);
    QByteArray other = Bytes(Bak("Abba/Gold/a2.mp3"));
    other[other.size() - 1] = static_cast<char>(other.back() ^ 1);
    ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/a2.mp3"), other));
    SetModified(Bak("Abba/Gold/a2.mp3"), fs::ModifiedSeconds(Music("Abba/Gold/a2.mp3")));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a3.mp3"), Bytes(Music("Abba/Gold/a3.mp3")) + "edited"));
    SetModified(Music("Abba/Gold/a3.mp3"), 1'800'000'000);
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    const QByteArray a3 = Bytes(Music("Abba/Gold/a3.mp3"));
    ASSERT_EQ(List().SubItem(newer, FieldTitle), "a1");

    boxes.Clear();
    Restore(ui::OK);
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), Bytes(Bak("Abba/Gold/a1.mp3")));
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), a2);
    EXPECT_EQ(Bytes(Music("Abba/Gold/a3.mp3")), a3);
    // The refresh read the replaced track again.
    const int row = RowOf(Music("Abba/Gold/a1.mp3"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(List().SubItem(row, FieldTitle), "From backup");
    ExpectRecordsMatchRows();
}

// A power cut during a restore can leave a track named but empty, or short with zeros where
// its data had not reached the disk, with its backup copy's time; the next restore tells it by
// its length and content and copies it again.
TEST_F(RestoreTest, ATrackLeftEmptyOrShortWithItsBackupCopysTimeIsCopiedAgain) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    const QByteArray a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a1.mp3"), QByteArray()));
    QByteArray cut = a2.left(a2.size() / 3);
    cut.replace(cut.size() - 1000, 1000, QByteArray(1000, '\0'));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a2.mp3"), cut));
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3"}) SetModified(Music(rel), fs::ModifiedSeconds(Bak(rel)));

    boxes.Clear();
    CaptureItemTexts("Checking tracks");
    Restore(ui::OK);
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3"}) {
        EXPECT_EQ(Bytes(Music(rel)), Bytes(Bak(rel))) << rel;
        EXPECT_TRUE(itemTexts.contains("Updating " + Music(rel))) << rel;
    }
    EXPECT_TRUE(Boxes("File error").isEmpty());
    ExpectRecordsMatchRows();
}

// A tag edited by a program that keeps the file's time (mutagen, then `touch -r`) leaves the
// track with its backup copy's time and another length: Restore keeps the edit, whether the tag
// grew or went, and names the track. A track a cut left empty, or short with zeros where its
// data had not reached the disk, is still copied again.
TEST_F(RestoreTest, ATrackEditedWithItsTimeKeptStaysAndIsNamedACutOneIsCopiedAgain) {
    for (int t = 1; t <= 4; ++t) Track(QStringLiteral("Abba/Gold/a%1.mp3").arg(t), "Abba", "Gold");
    Backup();
    const QString script = QStringLiteral(
        "import sys\n"
        "from mutagen.id3 import ID3, COMM, TIT2\n"
        "tags = ID3(sys.argv[1])\n"
        "if sys.argv[2] == 'grow':\n"
        "    tags.setall('TIT2', [TIT2(encoding=3, text='Edited title')])\n"
        "    tags.setall('COMM', [COMM(encoding=3, lang='eng', desc='', text='x' * 6000)])\n"
        "    tags.save(v2_version=3)\n"
        "else:\n"
        "    tags.delete()\n");
    for (const char* how : {"grow", "delete"}) {
        const QString rel = QStringLiteral("Abba/Gold/a%1.mp3").arg(QString::fromLatin1(how) == "grow" ? 1 : 2);
        const auto edited = testsupport::Python(script, {Music(rel), QString::fromLatin1(how)});
        ASSERT_EQ(edited.exitCode, 0) << edited.err.toStdString();
        ASSERT_EQ(testsupport::Run("touch", {"-r", Bak(rel), Music(rel)}).exitCode, 0);
        ASSERT_NE(Bytes(Music(rel)).size(), Bytes(Bak(rel)).size()) << how;
        ASSERT_EQ(fs::ModifiedSeconds(Music(rel)), fs::ModifiedSeconds(Bak(rel))) << how;
    }
    const QByteArray a1 = Bytes(Music("Abba/Gold/a1.mp3")), a2 = Bytes(Music("Abba/Gold/a2.mp3"));
    // a3: cut empty; a4: cut, with zeros where the copy has data.
    QByteArray a4 = Bytes(Bak("Abba/Gold/a4.mp3")).left(Bytes(Bak("Abba/Gold/a4.mp3")).size() / 2);
    a4.replace(100, 3000, QByteArray(3000, '\0'));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a3.mp3"), QByteArray()));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a4.mp3"), a4));
    for (const char* rel : {"Abba/Gold/a3.mp3", "Abba/Gold/a4.mp3"}) SetModified(Music(rel), fs::ModifiedSeconds(Bak(rel)));

    boxes.Clear();
    boxes.Answer(ui::Yes);  // Confirm Backup folder
    boxes.Answer(ui::OK);   // Tracks kept
    boxes.Answer(ui::OK);   // Refresh Report
    window->mnu_Library_Restore_Click();
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), a1);
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), a2);
    for (const char* rel : {"Abba/Gold/a3.mp3", "Abba/Gold/a4.mp3"}) EXPECT_EQ(Bytes(Music(rel)), Bytes(Bak(rel))) << rel;
    const auto kept = Boxes("Tracks kept");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().text.contains(Music("Abba/Gold/a1.mp3"))) << kept.first().text.toStdString();
    EXPECT_TRUE(kept.first().text.contains(Music("Abba/Gold/a2.mp3"))) << kept.first().text.toStdString();
    EXPECT_FALSE(kept.first().text.contains("a3.mp3"));
    EXPECT_TRUE(Boxes("File error").isEmpty());
    // The refresh read the edited tag.
    const int row = RowOf(Music("Abba/Gold/a1.mp3"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(List().SubItem(row, FieldTitle), "Edited title");
}

TEST_F(RestoreTest, AnEmptyOrPictureOnlyBackupFails) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    boxes.Clear();
    window->mnu_Library_Restore_Click();
    ASSERT_EQ(Boxes("Info").size(), 1);
    EXPECT_EQ(Boxes("Info").at(0).text, "There's no backup available for the current loaded library.");

    for (const bool pictures : {false, true}) {
        SCOPED_TRACE(pictures);
        QDir(Bak()).removeRecursively();
        QDir().mkpath(Bak());
        if (pictures) {
            ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/Folder.jpg"), "pic"));
            ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/fake.mp3"), "no audio here"));
        }
        BackupFolder = Bak() + "/";
        boxes.Clear();
        Restore();
        ASSERT_EQ(Boxes("Restore failed").size(), 1);
        EXPECT_EQ(Boxes("Restore failed").at(0).text, "The backup could not be found or seems to be empty!");
        EXPECT_TRUE(Boxes("Refresh Report").isEmpty());
        EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/Folder.jpg")));
    }
    // No to the confirmation: nothing at all.
    boxes.Clear();
    boxes.Answer(ui::No);
    window->mnu_Library_Restore_Click();
    EXPECT_EQ(boxes.Count(), 1);
}

TEST_F(RestoreTest, AFailingCopyShowsFileErrorAndKeepsTheLibraryCopy) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Backup();
    MakeTrack(Bak("Abba/Gold/a1.mp3"), Tags("Abba", "Gold", "From backup"));
    SetModified(Bak("Abba/Gold/a1.mp3"), 1'700'000'000);
    const QByteArray library = Bytes(Music("Abba/Gold/a1.mp3"));
    boxes.Clear();
    {
        FileSizeLimit full;  // the library's disk is full
        ASSERT_TRUE(full.Arm(4096));
        Restore(ui::OK);
    }
    ASSERT_EQ(Boxes("File error").size(), 1);
    EXPECT_EQ(Boxes("File error").at(0).text, "The following track can not be restored: " + kBreak + "a1.mp3" + kBreak +
                                                  "The most common cause is that the path/filename is to long." +
                                                  kBreak + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), library);
    EXPECT_EQ(List().Count(), 1);
}

// A backup copy that cannot be read (EIO on the copy's own reads), its track missing from the
// library: the file is named with the system's reason, and the track keeps its row through
// the refresh that ends the restore. A track whose copy reads well comes back meanwhile.
TEST_F(RestoreTest, ABackupCopyThatCannotBeReadIsNamedAndItsTrackKeepsItsRow) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Backup();
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a1.mp3")));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a2.mp3")));
    boxes.Clear();
    {
        const readfault::UnreadableFile fault(Bak("Abba/Gold/a1.mp3"));
        Restore(ui::OK);
    }
    ASSERT_EQ(Boxes("File error").size(), 1);
    EXPECT_EQ(Boxes("File error").at(0).text, "The following track can not be restored: " + kBreak + "a1.mp3" + kBreak +
                                                  "The most common cause is that the path/filename is to long." +
                                                  kBreak + QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/a1.mp3")));
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), Bytes(Bak("Abba/Gold/a2.mp3")));
    EXPECT_EQ(List().Count(), 2);
    EXPECT_NE(RowOf(Music("Abba/Gold/a1.mp3")), 0);
    EXPECT_NE(RowOf(Music("Abba/Gold/a2.mp3")), 0);
    for (const auto& shown : boxes.History())
        EXPECT_FALSE(shown.text.contains("1 tracks were removed")) << shown.text.toStdString();
}

}  // namespace

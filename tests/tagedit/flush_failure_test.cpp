// The tag writers on a disk whose flushes fail (tests/support/failing_flush.h), and the flushes
// of a command over many tracks. A track's own replacement flushes at once and its failure is said as a failed tag write; the flush that a
// command's batch makes at its end (the library's records) is the one checked here: every
// writer says that not everything reached the disk, with the system's reason.

#include "tests/tagedit/tagedit_fixture.h"
#include "tests/support/failing_flush.h"
#include "tests/support/support.h"

#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/store/records.h"
#include "app/library/txn/library_place.h"
#include "app/tags/id3.h"
#include "app/tagedit/tagedit_internal.h"
#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/writing_note.h"
#include "platform/listview/listview.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <vector>
#include <cstring>
#include <cstdio>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The path of the open file `fd` (empty when it cannot be read).
QByteArray PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? QByteArray(path, n) : QByteArray();
}

// Whether the file `path` is a written copy beside a file (a work name of the writers).
bool IsCopyBeside(const QByteArray& path) {
    return !fs::KeyOfNameBeside(QFile::decodeName(path.mid(path.lastIndexOf('/') + 1))).isEmpty();
}

// Whether the open file `fd` is a track file: an MP3 file or its written copy beside it.
bool OfATrackFile(int fd) {
    const QByteArray path = PathOf(fd);
    return !path.isEmpty() && (path.contains(".mp3") || IsCopyBeside(path));
}

// A flush of a track file or of a folder: these pass, so that the tracks are written and only
// the batch's own flush fails.
// So do the notes' key (made at the first note) and the library's history of commands (moved on
// at a command's first note): a command that cannot seal its notes writes no track.
bool OfATrackOrAFolder(long call, int fd) {
    if (call == SYS_syncfs) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return true;
    const QByteArray path = PathOf(fd);
    return OfATrackFile(fd) || path.contains("/notes.key") || path.contains(".history-");
}

// While set, a write into the file whose path ends so fails as a full disk fails it.
QByteArray gFullFileSuffix;

}  // namespace

// The program's own write stands in for the system's: a write into the file gFullFileSuffix
// names fails with ENOSPC, every other one is made.
extern "C" ssize_t write(int fd, const void* data, size_t n) {
    if (!gFullFileSuffix.isEmpty() && PathOf(fd).endsWith(gFullFileSuffix)) {
        errno = ENOSPC;
        return -1;
    }
    return ::syscall(SYS_write, fd, data, n);
}

namespace tagedittest {
namespace {

const QString kReason = QString::fromLocal8Bit(std::strerror(EIO));

// A writer of a table of writers, by the name its failures are traced with.
struct NamedWriter {
    const char* name;
    std::function<void()> write;
};

// Every flush but a track's or a folder's fails while it lives.
struct FailingDisk : failingflush::FailingDisk {
    FailingDisk() : failingflush::FailingDisk(&OfATrackOrAFolder) {}
};
const int& gFailedFlushes = failingflush::gFailed;

class TagFlushFailure : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        for (int i = 1; i <= 2; ++i) rows << Add(QStringLiteral("flush/%1.mp3").arg(i), TrackNumber(i, QStringLiteral("Title")));
        Retitle();
        for (const int r : rows) List().SetSelected(r, true);
        boxes.Clear();
    }
    static Track TrackNumber(int i, const QString& title) {
        return {QStringLiteral("Artist %1").arg(i), QStringLiteral("Album"), QString::number(i),
                QStringLiteral("%1 %2").arg(title).arg(i), QStringLiteral("2001")};
    }
    // Gives the tracks titles their rows do not show yet, in tags padded as other taggers pad
    // theirs: every writer has the file and the record to rewrite (a track it would write as it
    // is, with a row that shows it already, stays untouched and flushes nothing).
    void Retitle() {
        ++retitles;
        for (int i = 1; i <= int(rows.size()); ++i) {
            MakeTaggedTrack(RowPath(rows[i - 1]), TrackNumber(i, QStringLiteral("Retitled %1").arg(retitles)));
            EXPECT_TRUE(PadId3v2Tag(RowPath(rows[i - 1])));
        }
    }
    int retitles = 0;
    // The boxes that said the disk failed, each with the system's reason.
    int DiskFailureBoxes() const {
        int n = 0;
        for (const auto& s : boxes.History()) {
            if (!s.text.startsWith(QStringLiteral("Not everything could be written to the disk:"))) continue;
            EXPECT_TRUE(s.text.endsWith(kReason)) << s.text.toStdString();
            ++n;
        }
        return n;
    }
    // The panel's Write of a changed title, and Quick Retag > Track, on the first row.
    void WriteTitleWithThePanel() {
        ClickRow(rows[0]);
        window->Tag2_Text_Title->setText(QStringLiteral("Changed"));
        window->Command_Write_Tag2->click();
    }
    void RetagTheFirstTrack() {
        List().SetSelectedItem(rows[0]);
        window->mnu_Retag_Track->trigger();
    }
    // The filename window's Write on the second row, and the album window's OK of a new album
    // name for the first two rows.
    void WriteWithTheFilenameWindow() {
        window->mnu_Extra_Filename_Tag->trigger();
        auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
        ASSERT_TRUE(ft);
        ft->FT_Check_Autoselect->setChecked(false);
        ClickRow(rows[1]);
        ft->FT_Command_Write_Tag->click();
        ft->Command2_Click();
    }
    void WriteWithTheAlbumWindow() {
        SuperTagging* album = window->AlbumTagWindow();
        album->SettleMilliseconds = 0;
        AlbumConvertMode = false;
        List().SetSelectedItem(rows[0]);
        List().SetSelected(rows[1], true);
        album->Form_Activate();
        album->TextAlbum->setText(QStringLiteral("Other Album"));
        album->CommandOK_Click();
    }
    // Every tag writer over the fixture's rows (each Quick Retag with them all selected; of a
    // folder and a tree, choosing theirs).
    std::vector<NamedWriter> EveryWriter() {
        const QString folder = QFileInfo(RowPath(rows[0])).path();
        const auto retag = [this, folder](QAction* command, bool chooseFolder) -> std::function<void()> {
            return [this, command, chooseFolder, folder] {
                List().SetSelectedItem(rows[0]);
                for (const int r : rows) List().SetSelected(r, true);
                if (chooseFolder) boxes.Folder(folder);
                command->trigger();
            };
        };
        return {
            {"panel ID3v2.3 Write", [this] { WriteTitleWithThePanel(); }},
            {"panel ID3v1.1 Write", [this] {
                 ClickRow(rows[0]);
                 window->Tag1_Text_Title->setText(QStringLiteral("Changed"));
                 window->Command_Write_Tag1->click();
             }},
            {"Quick Retag > Track", retag(window->mnu_Retag_Track, false)},
            {"Quick Retag > Album", retag(window->mnu_Retag_Album, false)},
            {"Quick Retag > Selection", retag(window->mnu_Retag_Selection, false)},
            {"Quick Retag > All", retag(window->mnu_Retag_All, false)},
            {"Quick Retag > Folder", retag(window->mnu_Retag_Folder, true)},
            {"Quick Retag > Tree", retag(window->mnu_Retag_Tree, true)},
            {"Tag Selection", [this] {
                 for (const int r : rows) List().SetSelected(r, true);
                 boxes.Input(QStringLiteral("New Artist"));
                 window->mnu_Tag_sel_Artist->trigger();
             }},
            {"album window", [this] { WriteWithTheAlbumWindow(); }},
            {"filename window", [this] { WriteWithTheFilenameWindow(); }},
        };
    }
    QVector<int> rows;
};

TEST_F(TagFlushFailure, QuickRetagAllSaysSo) {
    {
        FailingDisk disk;
        window->mnu_Retag_All->trigger();
        EXPECT_GT(gFailedFlushes, 0);
    }
    EXPECT_EQ(DiskFailureBoxes(), 1);
}

TEST_F(TagFlushFailure, QuickRetagOfASelectionAndOfAnAlbumSaySo) {
    for (QAction* command : {window->mnu_Retag_Selection, window->mnu_Retag_Album}) {
        SCOPED_TRACE(command->text().toStdString());
        Retitle();
        boxes.Clear();
        {
            FailingDisk disk;
            command->trigger();
            EXPECT_GT(gFailedFlushes, 0);
        }
        EXPECT_EQ(DiskFailureBoxes(), 1);
        // The command's note of its tracks stays for the load, and stops the next writer until
        // the library is opened again.
        window->CloseLibrary();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        for (const int r : rows) List().SetSelected(r, true);
    }
}

TEST_F(TagFlushFailure, TagSelectionSaysSo) {
    boxes.Input(QStringLiteral("New Artist"));
    {
        FailingDisk disk;
        window->mnu_Tag_sel_Artist->trigger();
        EXPECT_GT(gFailedFlushes, 0);
    }
    EXPECT_EQ(DiskFailureBoxes(), 1);
}

// The writers of one track: the panel's Write, Quick Retag > Track, the filename window's Write
// and the album window's OK.
TEST_F(TagFlushFailure, TheOneTrackWritersAndTheTagWindowsSaySo) {
    const NamedWriter writers[] = {
        {"panel", [&] { WriteTitleWithThePanel(); }},
        {"retag track", [&] { RetagTheFirstTrack(); }},
        {"filename window", [&] { WriteWithTheFilenameWindow(); }},
        {"album window", [&] { WriteWithTheAlbumWindow(); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        Retitle();
        boxes.Clear();
        {
            FailingDisk disk;
            w.write();
            EXPECT_GT(gFailedFlushes, 0);
        }
        EXPECT_EQ(DiskFailureBoxes(), 1);
        // The command's note of its tracks stays for the load (its records may not be on the
        // disk), and stops the next writer until the library is opened again.
        window->CloseLibrary();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
    }
}

// Every flush of a tag-writing command is made inside the one transaction the command holds: the
// transaction is running, and it is the same durability batch at each flush (a writer that opened
// a batch of its own, or ended one and began another, shows another or none).
struct FlushSeen {
    bool inTransaction;
    quint64 batch;
};
std::vector<FlushSeen> gFlushesSeen;

bool SeeFlush(long, int) {
    gFlushesSeen.push_back({CommandTransaction::Active(), fs::DurabilityBatch::Serial()});
    return true;
}

TEST_F(TagFlushFailure, EveryWriterFlushesInsideTheOneTransactionItHolds) {
    for (const auto& w : EveryWriter()) {
        SCOPED_TRACE(w.name);
        Retitle();
        boxes.Clear();
        gFlushesSeen.clear();
        {
            failingflush::FailingDisk seeing(&SeeFlush);
            w.write();
        }
        ASSERT_FALSE(gFlushesSeen.empty());
        for (const FlushSeen& f : gFlushesSeen) {
            EXPECT_TRUE(f.inTransaction);
            EXPECT_EQ(f.batch, gFlushesSeen.front().batch);
        }
        EXPECT_NE(gFlushesSeen.front().batch, 0u);
        for (const auto& shown : boxes.History()) EXPECT_NE(shown.kind, QStringLiteral("msgbox")) << shown.text.toStdString();
    }
}

// The tag writers inside a command over many tracks: the written copies wait beside their
// tracks for the batch's flush, which flushes their data together and then names them.

// Flushes of a track file or of its written copy, one by one (fsync, fdatasync), and flushes
// of whole filesystems (syncfs).
int gTrackFlushes = 0;
int gFilesystemFlushes = 0;

bool CountFlush(long call, int fd) {
    if (call == SYS_syncfs)
        ++gFilesystemFlushes;
    else if (OfATrackFile(fd))
        ++gTrackFlushes;
    return true;
}

// Counts the flushes while it lives (every flush passes).
struct CountingDisk : failingflush::FailingDisk {
    CountingDisk() : failingflush::FailingDisk(&CountFlush) {
        gTrackFlushes = 0;
        gFilesystemFlushes = 0;
    }
};

class TagWriteBatch : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        for (int i = 1; i <= kTracks; ++i) {
            Track t{QStringLiteral("Artist %1").arg(i), QStringLiteral("Album %1").arg(i / 10), QString::number(i),
                    QStringLiteral("Title %1").arg(i), QStringLiteral("2001")};
            rows << Add(QStringLiteral("batch/%1/%2.mp3").arg(i / 10).arg(i), t);
        }
        boxes.Clear();
    }
    // The work files beside the tracks.
    QStringList WorkFiles() const {
        QStringList found;
        for (const int r : rows) {
            const QDir folder = QFileInfo(RowPath(r)).dir();
            for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
                if (!fs::KeyOfNameBeside(name).isEmpty()) found << folder.filePath(name);
        }
        found.removeDuplicates();
        return found;
    }
    // The writers of both tags over many selected rows: Tag Selection > Artist and the album
    // window's OK, each giving its frame and column the value passed.
    struct BothTagWriter {
        const char* writer;
        QString frame;
        int field;
        std::function<void(const QString&)> write;
    };
    std::vector<BothTagWriter> BothTagWriters() {
        SuperTagging* album = window->AlbumTagWindow();
        album->SettleMilliseconds = 0;
        AlbumConvertMode = false;
        return {{"Tag Selection", QStringLiteral("TPE1"), FieldArtist,
                 [this](const QString& value) {
                     boxes.Input(value);
                     window->mnu_Tag_sel_Artist->trigger();
                 }},
                {"album window", QStringLiteral("TALB"), FieldAlbum, [album](const QString& value) {
                     album->Form_Activate();
                     album->TextAlbum->setText(value);
                     album->CommandOK_Click();
                 }}};
    }
    static constexpr int kTracks = 40;
    QVector<int> rows;
};

// Quick Retag > All flushes the tracks' data together, not track by track, and every track
// then holds its new tag under its own name, its row and record describing the file written.
TEST_F(TagWriteBatch, QuickRetagAllFlushesTheWrittenTracksTogether) {
    QVector<QByteArray> before;
    for (const int r : rows) before << AudioBytes(RowPath(r));
    List().SetSelectedItem(rows[0]);
    {
        CountingDisk disk;
        window->mnu_Retag_All->trigger();
        EXPECT_LT(gTrackFlushes, kTracks / 4) << gFilesystemFlushes << " filesystem flushes";
    }
    EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(QLatin1Char(' ')).toStdString();
    for (int i = 0; i < kTracks; ++i) {
        const QString path = RowPath(rows[i]);
        EXPECT_EQ(AudioBytes(path), before[i]) << i;
        EXPECT_EQ(TagLibFrames(path).value(QStringLiteral("TIT2")), QStringLiteral("Title %1").arg(i + 1));
        EXPECT_EQ(List().SubItem(rows[i], FieldFilelength), QString::number(QFileInfo(path).size())) << i;
        EXPECT_EQ(StoredRecord(rows[i]), JoinTrackRecord(List().RowTexts(rows[i]))) << i;
    }
}

// The album window's OK writes the album's tracks as Quick Retag > All does: their copies wait
// for the batch's flush, which flushes their data together (a filesystem at once for more than
// 16 copies; fewer are flushed one by one) and only then names them.
TEST_F(TagWriteBatch, TheAlbumWindowFlushesTheAlbumsTracksTogether) {
    constexpr int kAlbum = 20;  // the tracks of folders 0 to 2
    QVector<QByteArray> before;
    List().SetSelectedItem(rows[0]);
    for (int i = 0; i < kAlbum; ++i) {
        List().SetSelected(rows[i], true);
        before << AudioBytes(RowPath(rows[i]));
    }
    SuperTagging* album = window->AlbumTagWindow();
    album->SettleMilliseconds = 0;
    AlbumConvertMode = false;
    album->Form_Activate();
    ASSERT_EQ(album->EntryCount, kAlbum);
    album->TextAlbum->setText(QStringLiteral("One Album"));
    {
        CountingDisk disk;
        album->CommandOK_Click();
        EXPECT_LT(gTrackFlushes + gFilesystemFlushes, 5) << gTrackFlushes << " " << gFilesystemFlushes;
    }
    EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(boxes.History().isEmpty());
    for (int i = 0; i < kAlbum; ++i) {
        const QString path = RowPath(rows[i]);
        EXPECT_EQ(AudioBytes(path), before[i]) << i;
        EXPECT_EQ(MutagenFrames(path).value(QStringLiteral("TALB")), QStringLiteral("One Album")) << i;
        EXPECT_EQ(tagedit::ReadId3v1Texts(path).album, QStringLiteral("One Album")) << i;
        EXPECT_EQ(List().SubItem(rows[i], FieldAlbum), QStringLiteral("One Album")) << i;
        EXPECT_EQ(List().SubItem(rows[i], FieldFilelength), QString::number(QFileInfo(path).size())) << i;
        EXPECT_EQ(StoredRecord(rows[i]), JoinTrackRecord(List().RowTexts(rows[i]))) << i;
    }
}

// Tag Selection and the album window over tracks that end in no ID3v1 block (as mutagen and most
// taggers leave them): each written copy gets the block added at its end, and is still flushed
// with the batch's others (a filesystem at once), never track by track. The batch's second is
// made long enough that the command takes one flush in any build.
TEST_F(TagWriteBatch, CopiesGivenAnId3v1BlockAreFlushedTogetherToo) {
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(qint64(3600) * 1000);
    for (const auto& w : BothTagWriters()) {
        SCOPED_TRACE(w.writer);
        const QString value = QStringLiteral("Value of the ") + QLatin1String(w.writer);
        QVector<QByteArray> before;
        for (int i = 0; i < kTracks; ++i) {
            const QString path = RowPath(rows[i]);
            Track t{QStringLiteral("Artist %1").arg(i), QStringLiteral("Album"), QString::number(i + 1),
                    QStringLiteral("Title %1").arg(i), QStringLiteral("2001")};
            t.id3v1 = false;
            MakeTaggedTrack(path, t);
            ASSERT_FALSE(tagedit::HasId3v1Block(path));
            before << AudioBytes(path);
        }
        List().SetSelectedItem(rows[0]);
        for (const int r : rows) List().SetSelected(r, true);
        boxes.Clear();
        {
            CountingDisk disk;
            w.write(value);
            EXPECT_LT(gTrackFlushes + gFilesystemFlushes, 5) << gTrackFlushes << " " << gFilesystemFlushes;
        }
        for (const auto& shown : boxes.History()) EXPECT_NE(shown.kind, QStringLiteral("msgbox")) << shown.text.toStdString();
        EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(QLatin1Char(' ')).toStdString();
        for (int i = 0; i < kTracks; ++i) {
            SCOPED_TRACE(i);
            const QString path = RowPath(rows[i]);
            EXPECT_EQ(AudioBytes(path), before[i]);
            EXPECT_EQ(TagLibFrames(path).value(w.frame), value);
            EXPECT_TRUE(tagedit::HasId3v1Block(path));
            EXPECT_EQ(List().SubItem(rows[i], w.field), value);
            EXPECT_EQ(StoredRecord(rows[i]), JoinTrackRecord(List().RowTexts(rows[i])));
        }
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
}

// A written copy that cannot take its track's name at the batch's flush (its data cannot be
// flushed, or its folder refuses the name): the track keeps its old tag, and its row and record
// keep saying so, while the tracks of the other folder take their new tags.

// The folder whose copies fail at the flush, and how.
enum class LostCopy { DataNotFlushed, NameRefused };
QByteArray gLosingFolder;
LostCopy gLosing = LostCopy::DataNotFlushed;
bool gLocked = false;

bool OfTheLosingFolder(int fd) {
    const QByteArray file = PathOf(fd);
    return file.startsWith(gLosingFolder + '/') && IsCopyBeside(file);
}

// A written copy's data flush in the losing folder: it fails (EIO), or it passes and the folder
// is made immutable before the copies are named (root cannot rename into it either). While data
// is to fail, a filesystem's flush fails too, so that the copies are flushed one by one.
bool LoseCopies(long call, int fd) {
    if (call == SYS_syncfs) return gLosing != LostCopy::DataNotFlushed;
    if (!OfTheLosingFolder(fd)) return true;
    if (gLosing == LostCopy::DataNotFlushed) return false;
    if (!gLocked) gLocked = SetFolderLocked(QFile::decodeName(gLosingFolder), true);
    return true;
}

class LostCopies : public TagWriteBatch {
protected:
    void TearDown() override {
        if (gLocked) SetFolderLocked(QFile::decodeName(gLosingFolder), false);
        gLocked = false;
        TagWriteBatch::TearDown();
    }
    // Runs `write` over the tracks of folders 0 and 1 (rows 0 to 11) while the copies of
    // folder 1 are lost as `how` says, then checks that every track's row, its record on disk
    // and mutagen's reading of its file agree: folder 0's tracks with `frame` = `value`, folder
    // 1's as they were; the box names the failure.
    void Check(LostCopy how, const QString& frame, int field, const QString& value, const std::function<void()>& write) {
        gLosingFolder = QFile::encodeName(QFileInfo(RowPath(rows[9])).absolutePath());
        gLosing = how;
        gLocked = false;
        QVector<QStringList> before;
        QVector<QString> framesBefore;
        QVector<QByteArray> filesBefore;
        for (int i = 0; i < 12; ++i) {
            before << List().RowTexts(rows[i]);
            framesBefore << MutagenFrames(RowPath(rows[i])).value(frame);
            filesBefore << testsupport::ReadAll(RowPath(rows[i]));
        }
        boxes.Clear();
        {
            failingflush::FailingDisk disk(&LoseCopies);
            write();
        }
        if (gLocked) {
            SetFolderLocked(QFile::decodeName(gLosingFolder), false);
            gLocked = false;
        } else if (how == LostCopy::NameRefused) {
            GTEST_SKIP() << "no immutable folders here";
        }
        // A locked folder refuses names with EPERM under root (the immutable flag) and with
        // EACCES for another user (its write permission taken away).
        const int refused = ::geteuid() == 0 ? EPERM : EACCES;
        const QString reason = QString::fromLocal8Bit(std::strerror(how == LostCopy::NameRefused ? refused : EIO));
        int failureBoxes = 0;
        for (const auto& b : boxes.History()) {
            if (!b.text.startsWith(QStringLiteral("Not everything could be written to the disk:"))) continue;
            ++failureBoxes;
            EXPECT_TRUE(b.text.contains(QFile::decodeName(gLosingFolder) + QLatin1Char('/'))) << b.text.toStdString();
            EXPECT_TRUE(b.text.endsWith(reason)) << b.text.toStdString();
        }
        EXPECT_EQ(failureBoxes, 1);
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            const int row = rows[i];
            const QString path = RowPath(row);
            const bool lost = i >= 9;
            const QString inFile = MutagenFrames(path).value(frame);
            EXPECT_EQ(inFile, lost ? framesBefore[i] : value);
            EXPECT_EQ(List().SubItem(row, field), inFile);
            if (lost) {
                EXPECT_EQ(List().RowTexts(row), before[i]);
                EXPECT_EQ(testsupport::ReadAll(path), filesBefore[i]);
            }
            EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
        }
    }
    void SelectTwoFolders() {
        List().SetSelectedItem(rows[0]);
        for (int i = 0; i < 12; ++i) List().SetSelected(rows[i], true);
    }
};

// Tag Selection and the album window, each with the copies' data not flushed and with their
// names refused.
TEST_F(LostCopies, TheirRowsAndRecordsStayAsTheFilesAre) {
    int run = 0;
    for (const auto& w : BothTagWriters()) {
        for (const LostCopy how : {LostCopy::DataNotFlushed, LostCopy::NameRefused}) {
            const QString value = QStringLiteral("Value %1").arg(++run);
            SCOPED_TRACE(std::string(w.writer) + (how == LostCopy::NameRefused ? ", name refused" : ", data not flushed"));
            Check(how, w.frame, w.field, value, [&] {
                SelectTwoFolders();
                w.write(value);
            });
            // The command's note of its tracks stays for the load, and stops the next writer
            // until the library is opened again.
            window->CloseLibrary();
            window->OpenLibrary(otl);
            ASSERT_EQ(LibraryFile, otl);
        }
    }
}

// A record change that cannot be saved (the record journal's disk is full) is said once by each
// writer, in the library's own words; the tracks are written all the same, and the note of the
// tracks it wrote stays, naming them, so that the next load reads them again into their rows.
TEST_F(TagFlushFailure, ARecordChangeThatCannotBeSavedIsSaidOnce) {
    for (const auto& w : EveryWriter()) {
        SCOPED_TRACE(w.name);
        Retitle();  // every writer has a record to change
        boxes.Clear();
        const QString journal = TrackRecordJournalPath(TrackRecordFile);
        gFullFileSuffix = QFile::encodeName(QFileInfo(journal).fileName());
        w.write();
        gFullFileSuffix.clear();
        int said = 0, messages = 0;
        for (const auto& box : boxes.History()) {
            if (box.kind != QStringLiteral("msgbox")) continue;
            ++messages;
            if (box.title == QStringLiteral("Library file update failure")) ++said;
        }
        EXPECT_EQ(said, 1);
        EXPECT_EQ(messages, 1);
        const writingnote::Found note = writingnote::Read(txn::OpenLibraryPlace());
        EXPECT_EQ(note.state, writingnote::Found::State::Tracks);
        // It names the tracks the writer wrote (the filename window writes another row's track).
        const bool namesATrack =
            std::any_of(rows.cbegin(), rows.cend(), [&](int r) { return note.paths.contains(RowPath(r)); });
        EXPECT_TRUE(namesATrack) << note.paths.join(QLatin1Char(' ')).toStdString();
        writingnote::Clear(txn::OpenLibraryPlace());
    }
}

// The tag windows' flushes, each seen as a power cut there would leave the disk: the track's
// name holds its old tags or its new ones, and the journal entry that describes the new ones
// reaches the disk only after the track and its folder.
QByteArray gWatched;        // the track's path
QByteArray gNew;            // a text only its new tags hold
int gMixed = 0;             // flushes at which the track held one new tag beside an old one
bool gFolderHoldsNew = false;  // its folder was flushed while the name held the new content
int gEntriesBefore = 0;     // journal flushes before the folder was flushed so

bool WatchFlush(long call, int fd) {
    const QByteArray bytes = testsupport::ReadAll(QFile::decodeName(gWatched));
    const bool v1New = bytes.right(128).contains(gNew);
    const bool v2New = bytes.left(bytes.size() - 128).contains(gNew);
    if (v1New != v2New) ++gMixed;
    struct stat st {};
    const QByteArray path = call == SYS_syncfs ? QByteArray() : PathOf(fd);
    const bool folder = call == SYS_syncfs ||
                        (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && gWatched.startsWith(path + '/'));
    if (folder && v2New) gFolderHoldsNew = true;
    if (path.endsWith(".journal") && !gFolderHoldsNew) ++gEntriesBefore;
    return true;
}

TEST_F(TagFlushFailure, AtEveryFlushTheTrackHoldsBothOldTagsOrBothNewOnes) {
    const struct {
        const char* name;
        bool bothTags;  // the writer writes the ID3v1.1 block too
        std::function<void()> write;
    } writers[] = {
        {"panel", false, [&] {
             ClickRow(rows[0]);
             window->Tag2_Text_Title->setText(QStringLiteral("New Title"));
             window->Command_Write_Tag2->click();
         }},
        {"filename window", true, [&] {
             window->mnu_Extra_Filename_Tag->trigger();
             auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
             ASSERT_TRUE(ft);
             ft->FT_Check_Autoselect->setChecked(false);
             ft->FT_Option1[2]->setChecked(true);
             ClickRow(rows[0]);
             ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("New Title"));
             ft->FT_Command_Write_Tag->click();
             ft->Command2_Click();
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        boxes.Clear();
        gWatched = QFile::encodeName(RowPath(rows[0]));
        gNew = "New Title";
        gMixed = 0;
        gFolderHoldsNew = false;
        gEntriesBefore = 0;
        {
            failingflush::FailingDisk watch(&WatchFlush);
            w.write();
        }
        EXPECT_EQ(boxes.Count(), 0);
        if (w.bothTags) {
            EXPECT_EQ(gMixed, 0);
        }
        EXPECT_TRUE(gFolderHoldsNew);
        EXPECT_EQ(gEntriesBefore, 0);
        EXPECT_EQ(TagLibFrames(RowPath(rows[0])).value(QStringLiteral("TIT2")), QStringLiteral("New Title"));
        // Put the old title back for the next writer.
        MakeTaggedTrack(RowPath(rows[0]), Track{QStringLiteral("Artist 1"), QStringLiteral("Album"), QStringLiteral("1"),
                                                QStringLiteral("Title 1"), QStringLiteral("2001")});
    }
}

// The track that another program rewrites (a copy of it renamed over it) when the undo journal's
// entries are flushed, between a held write in place and the write itself; "" once done.
QString gRewrittenByAnother;

bool RewriteAtTheJournalsFlush(long call, int fd) {
    struct stat st {};
    if (call != SYS_fdatasync || gRewrittenByAnother.isEmpty() || !PathOf(fd).endsWith(".inplace") ||
        ::fstat(fd, &st) != 0 || st.st_size <= fs::kNoteHeaderBytes)  // the journal's header alone: no entry yet
        return true;
    const QString other = gRewrittenByAnother + QStringLiteral(".other");
    if (testsupport::WriteAll(other, testsupport::ReadAll(gRewrittenByAnother)) &&
        ::rename(QFile::encodeName(other).constData(), QFile::encodeName(gRewrittenByAnother).constData()) == 0)
        gRewrittenByAnother.clear();
    return true;
}

// A panel Write held to be made in place and lost to another program's change before the batch's
// flush: the track is as that program left it, its row and record say so, and the box names the
// track.
TEST_F(TagFlushFailure, APanelWriteLostToAnotherProgramsChangeLeavesTheRowAsTheTrackIs) {
    const QString path = RowPath(rows[0]);
    WriteTitleWithThePanel();
    ASSERT_EQ(MutagenFrames(path).value(QStringLiteral("TIT2")), QStringLiteral("Changed"));
    const QStringList asWritten = List().RowTexts(rows[0]);
    ASSERT_EQ(asWritten.at(FieldTitle), QStringLiteral("Changed"));
    boxes.Clear();
    gRewrittenByAnother = path;
    {
        failingflush::FailingDisk watch(&RewriteAtTheJournalsFlush);  // every flush passes
        ClickRow(rows[0]);
        window->Tag2_Text_Title->setText(QStringLiteral("Chxnged"));
        window->Command_Write_Tag2->click();
    }
    // The write was held in place, and the other program came before it was made.
    EXPECT_TRUE(gRewrittenByAnother.isEmpty());
    gRewrittenByAnother.clear();
    EXPECT_EQ(MutagenFrames(path).value(QStringLiteral("TIT2")), QStringLiteral("Changed"));
    EXPECT_EQ(List().RowTexts(rows[0]), asWritten);
    EXPECT_EQ(StoredRecord(rows[0]), JoinTrackRecord(asWritten));
    int naming = 0;
    for (const auto& b : boxes.History())
        if (b.text.contains(path)) ++naming;
    EXPECT_EQ(naming, 1);
}

}  // namespace
}  // namespace tagedittest

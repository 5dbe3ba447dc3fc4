// Backup and Restore on folders that are mounts of their own.
//
// Cut by a power failure, on a real ext4 filesystem: the folder they copy into
// is a loop-mounted ext4 image, and the image file is copied at every point a power cut could
// fall on (before the run, and after each flush call, when what was flushed is on the "disk"
// and nothing else yet). A copy of the image is what the disk would hold had the power gone
// then: mounted (the journal is replayed as after a cut), every copy in it must be whole or
// absent, and the next run on it must leave every copy whole.
//
// This program stands in for the system's fsync, fdatasync and syncfs with its own (the
// executable's are the ones the file code calls): each passes the call on and then, while the
// cut points are armed, copies the image.
//
// A backup folder that is a mount of its own (a bind mount of a folder on the home's filesystem,
// or another filesystem): a file the backup prunes cannot be renamed into the home's trash and
// must end in the trash at the top of that mount, not be deleted.
//
// Mounting needs root and loop devices: without them the tests are skipped.

#include "tests/library/backup_support.h"
#include "tests/support/loop_mount.h"
#include "tests/support/support.h"

#include "platform/ini/ini.h"

#include <QDirIterator>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {
// Called after every flush call while set (the cut points).
std::function<void()> gAfterFlush;
bool gInCut = false;

int Flush(long call, int fd) {
    const int result = static_cast<int>(::syscall(call, fd));
    const int err = errno;
    if (gAfterFlush && !gInCut) {
        gInCut = true;
        gAfterFlush();
        gInCut = false;
    }
    errno = err;
    return result;
}
}  // namespace

extern "C" int fsync(int fd) { return Flush(SYS_fsync, fd); }
extern "C" int fdatasync(int fd) { return Flush(SYS_fdatasync, fd); }
extern "C" int syncfs(int fd) { return Flush(SYS_syncfs, fd); }

using namespace backuptest;
using testsupport::Ext4Mount;
using testsupport::Run;

namespace {


// Every file below `folder`, by its path relative to it.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains("/lost+found/")) files << QDir(folder).relativeFilePath(path);
    }
    files.sort();
    return files;
}

class MountedFolder : public BackupTest {
protected:
    void SetUp() override {
        BackupTest::SetUp();
        if (!testsupport::HaveTool("mkfs.ext4") || !testsupport::HaveTool("mount"))
            GTEST_SKIP() << "needs mkfs.ext4 and mount for a loop-mounted ext4 image";
        images = testsupport::NewScratchFolder("images");
        // Mounting needs rights (root, CAP_SYS_ADMIN) and loop devices that a container may not
        // give: tried once, and the tests skipped with the system's answer when refused.
        Ext4Mount probe(images + "/probe.img", images + "/probe", 8);
        if (!probe.Mounted())
            GTEST_SKIP() << "cannot mount a loop-mounted ext4 image: " << probe.Error().trimmed().toStdString();
        probe.Unmount();
        QFile::remove(images + "/probe.img");
    }
    void TearDown() override {
        gAfterFlush = nullptr;
        BackupTest::TearDown();
    }
    // Arms the cut points: the image `image` is copied now and after every flush call.
    void ArmCuts(const QString& image) {
        cuts.clear();
        gAfterFlush = [this, image] {
            const QString cut = images + QStringLiteral("/cut%1.img").arg(cuts.size(), 3, 10, QLatin1Char('0'));
            if (testsupport::SparseCopy(image, cut)) cuts << cut;
        };
        gAfterFlush();
    }
    void DisarmCuts() { gAfterFlush = nullptr; }

    // Checks the files of the mounted cut against `whole` (relative path -> the bytes a whole
    // copy may have: its source's, or, for a copy the run replaced, its old or its new ones).
    // Work files of the program's own pattern are allowed; every other file must be whole.
    // Returns how many copies are absent.
    int ExpectWholeOrAbsent(const QString& folder, const QHash<QString, QList<QByteArray>>& whole,
                            const QString& cut) {
        SCOPED_TRACE(cut.toStdString());
        int absent = 0;
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            const QString path = folder + "/" + it.key();
            if (!QFileInfo::exists(path)) {
                ++absent;
                continue;
            }
            EXPECT_TRUE(it.value().contains(Bytes(path)))
                << it.key().toStdString() << ": " << QFileInfo(path).size() << " bytes, not whole";
        }
        return absent;
    }

    QString images;
    QStringList cuts;
};

TEST_F(MountedFolder, PowerCutEveryBackupCopyIsWholeOrAbsentAndTheNextBackupMakesThemAllWhole) {
    const QString image = images + "/backup.img";
    QHash<QString, QList<QByteArray>> whole;
    {
        Ext4Mount disk(image, Bak(), 64);
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        // A first backup of most of the library, then a run that adds new tracks, replaces
        // retagged ones and mends nothing else.
        for (int a = 1; a <= 3; ++a) {
            for (int t = 1; t <= 4; ++t)
                Track(QStringLiteral("Artist/Album %1/t%2.mp3").arg(a).arg(t), "Artist", QStringLiteral("Album %1").arg(a));
            ASSERT_TRUE(WriteBytes(Music(QStringLiteral("Artist/Album %1/Folder.jpg").arg(a)), QByteArray(5000, 'p')));
        }
        Backup();
        ASSERT_EQ(LastReport(), BackupReport(12, 12, 0));
        for (int t = 1; t <= 3; ++t) {
            MakeTrack(Music(QStringLiteral("Artist/Album 1/t%1.mp3").arg(t)), Tags("Artist", "Album 1", "Retagged"));
            SetModified(Music(QStringLiteral("Artist/Album 1/t%1.mp3").arg(t)), 1'650'000'000);
        }
        for (int t = 1; t <= 5; ++t)
            Track(QStringLiteral("Artist/Album 4/n%1.mp3").arg(t), "Artist", "Album 4");
        ASSERT_TRUE(WriteBytes(Music("Artist/Album 4/Folder.jpg"), QByteArray(7000, 'q')));
        for (const QString& rel : FilesBelow(Bak())) whole[rel] << Bytes(Bak(rel));
        for (const QString& rel : FilesBelow(Music())) {
            if (rel.startsWith("Quarantaine")) continue;
            whole[rel] << Bytes(Music(rel));
        }
        ::sync();

        boxes.Clear();
        ArmCuts(image);
        Backup();
        DisarmCuts();
        ASSERT_EQ(LastReport(), BackupReport(17, 5, 3));
        disk.Unmount();
    }
    ASSERT_GT(cuts.size(), 2);

    // Each cut, and the next backup on it.
    int cutsWithAbsentCopies = 0;
    for (const QString& cut : std::as_const(cuts)) {
        Ext4Mount disk(cut, Bak());
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        if (ExpectWholeOrAbsent(Bak(), whole, cut) > 0) ++cutsWithAbsentCopies;
        boxes.Clear();
        Backup();
        SCOPED_TRACE(cut.toStdString());
        EXPECT_TRUE(LastReport().startsWith("17 tracks in Library.")) << LastReport().toStdString();
        for (const QString& rel : FilesBelow(Music())) {
            if (rel.startsWith("Quarantaine")) continue;
            EXPECT_EQ(Bytes(Bak(rel)), Bytes(Music(rel))) << rel.toStdString();
        }
        // No work file is left behind either.
        QStringList tracks = FilesBelow(Music());
        tracks.removeIf([](const QString& rel) { return rel.startsWith("Quarantaine"); });
        EXPECT_EQ(FilesBelow(Bak()), tracks);
    }
    // The cuts fell before the run had placed everything, too.
    EXPECT_GT(cutsWithAbsentCopies, 0);
}

TEST_F(MountedFolder, PowerCutEveryRestoredTrackIsWholeOrAbsentAndTheNextRestoreMakesThemAllWhole) {
    const QString image = images + "/library.img";
    QHash<QString, QList<QByteArray>> whole;
    QStringList restored;
    {
        Ext4Mount disk(image, Music(), 64);
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        for (int a = 1; a <= 2; ++a)
            for (int t = 1; t <= 5; ++t)
                Track(QStringLiteral("Artist/Album %1/t%2.mp3").arg(a).arg(t), "Artist", QStringLiteral("Album %1").arg(a));
        Backup();
        ASSERT_EQ(LastReport(), BackupReport(10, 10, 0));
        // Album 1 is lost from the library; two tracks of album 2 have later versions in the
        // backup.
        for (int t = 1; t <= 5; ++t) {
            const QString rel = QStringLiteral("Artist/Album 1/t%1.mp3").arg(t);
            whole[rel] << Bytes(Bak(rel));
            ASSERT_TRUE(QFile::remove(Music(rel)));
            restored << rel;
        }
        for (int t = 1; t <= 5; ++t) {
            const QString rel = QStringLiteral("Artist/Album 2/t%1.mp3").arg(t);
            whole[rel] << Bytes(Music(rel));
            if (t > 2) continue;
            MakeTrack(Bak(rel), Tags("Artist", "Album 2", "From backup"));
            SetModified(Bak(rel), 1'700'000'000);
            whole[rel] << Bytes(Bak(rel));
            restored << rel;
        }
        ::sync();

        boxes.Clear();
        ArmCuts(image);
        boxes.Answer(ui::Yes).Answer(ui::No);  // Confirm Backup folder; Refresh Report: no sort
        window->mnu_Library_Restore_Click();
        DisarmCuts();
        for (const QString& rel : std::as_const(restored)) ASSERT_EQ(Bytes(Music(rel)), Bytes(Bak(rel)));
        disk.Unmount();
    }
    ASSERT_GT(cuts.size(), 2);

    int cutsWithAbsentTracks = 0;
    for (const QString& cut : std::as_const(cuts)) {
        Ext4Mount disk(cut, Music());
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        if (ExpectWholeOrAbsent(Music(), whole, cut) > 0) ++cutsWithAbsentTracks;
        boxes.Clear();
        boxes.Answer(ui::Yes).Answer(ui::No);
        window->mnu_Library_Restore_Click();
        SCOPED_TRACE(cut.toStdString());
        EXPECT_TRUE(Boxes("File error").isEmpty());
        for (const QString& rel : std::as_const(restored)) EXPECT_EQ(Bytes(Music(rel)), Bytes(Bak(rel))) << rel.toStdString();
        for (int t = 3; t <= 5; ++t) {
            const QString rel = QStringLiteral("Artist/Album 2/t%1.mp3").arg(t);
            EXPECT_EQ(Bytes(Music(rel)), whole[rel].first()) << rel.toStdString();
        }
    }
    EXPECT_GT(cutsWithAbsentTracks, 0);
}

// The library's own files (the record file, the free-ID file, the library file) on ext4
// mounted without the flush that a rename over a file otherwise implies (noauto_da_alloc, a
// long commit interval): a sort rewrites all three, each flushed as it is replaced. At every
// cut the library opens with every track; a file renamed before its data was flushed would be
// empty.
TEST_F(MountedFolder, PowerCutDuringASortLeavesTheLibraryFilesWhole) {
    const QString image = images + "/data.img";
    const QString data = testsupport::NewScratchFolder("library-data");
    const int tracks = 12;
    QString otl;
    {
        Ext4Mount disk(image, data, 32, "noauto_da_alloc,commit=600");
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        const librarytest::LibraryFileSet set =
            librarytest::WriteLibraryFileSet(data, Music(), QByteArray(), QByteArray(), 0, 0);
        ASSERT_TRUE(set.written);
        otl = set.otl;
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        // Added in reverse order of their names, so the sort gives every track another ID.
        for (int t = tracks; t >= 1; --t)
            AddTrack(QStringLiteral("Artist/Album/t%1.mp3").arg(t, 2, 10, QLatin1Char('0')),
                     Tags("Artist", "Album", QStringLiteral("t%1").arg(t)));
        ASSERT_EQ(List().Count(), tracks);
        // A count the sort puts right: the library file is rewritten too.
        ASSERT_TRUE(ini::Write(otl, "GENERAL", "ALBUM_COUNT", QString::number(tracks - 1)));
        ::sync();

        boxes.Clear();
        ArmCuts(image);
        window->mnu_Library_Sort_Click();
        DisarmCuts();
        EXPECT_TRUE(Boxes("ID Sort failure").isEmpty());
        window->CloseLibrary();
        disk.Unmount();
    }
    ASSERT_GT(cuts.size(), 2);

    for (const QString& cut : std::as_const(cuts)) {
        SCOPED_TRACE(cut.toStdString());
        Ext4Mount disk(cut, data);
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        boxes.Clear();
        window->OpenLibrary(otl);
        EXPECT_TRUE(Boxes("Open Library Failure").isEmpty());
        EXPECT_EQ(LibraryFile, otl);
        EXPECT_EQ(List().Count(), tracks);
        window->CloseLibrary();
    }
}

TEST_F(MountedFolder, APrunedFileOfABackupFolderOnAnotherMountEndsInATrash) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    const QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    ASSERT_FALSE(dataHome.isEmpty());
    for (const bool bind : {true, false}) {
        SCOPED_TRACE(bind ? "a bind mount of a folder on the home's filesystem" : "an ext4 image");
        std::unique_ptr<Ext4Mount> image;
        const QString real = testsupport::NewScratchFolder("real-backup");
        QDir().mkpath(Bak());
        if (bind) {
            const auto mounted = testsupport::Run("mount", {"--bind", real, Bak()});
            if (mounted.exitCode != 0)
                GTEST_SKIP() << "cannot bind-mount a folder: " << QString::fromLocal8Bit(mounted.err).trimmed().toStdString();
        } else {
            image = std::make_unique<Ext4Mount>(images + "/trash.img", Bak(), 16);
            ASSERT_TRUE(image->Mounted()) << image->Error().toStdString();
        }
        BackupFolder.clear();
        MakeTrack(Bak("Other Music/Keep me.mp3"), Tags("Someone", "Else", "Keep me"));
        const QByteArray music = Bytes(Bak("Other Music/Keep me.mp3"));
        QDir(dataHome + "/Trash").removeRecursively();

        boxes.Clear();
        Backup();
        EXPECT_EQ(LastReport(), BackupReport(1, 1, 0) + kBreak + "1 files not in the Library were moved to the trash.");
        EXPECT_FALSE(QFileInfo::exists(Bak("Other Music/Keep me.mp3")));
        QStringList found;
        for (const QString& trash : {dataHome + "/Trash", Bak(".Trash/0"), Bak(".Trash-0")}) {
            if (Bytes(trash + "/files/Keep me.mp3") == music) found << trash;
        }
        EXPECT_EQ(found.size(), 1) << found.join(", ").toStdString();

        if (bind) testsupport::Run("umount", {Bak()});
        image.reset();
        QFile::remove(images + "/trash.img");
    }
}

}  // namespace

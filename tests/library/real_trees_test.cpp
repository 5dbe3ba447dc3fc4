// The library commands in trees as users keep them: symbolic links (a `cp -rs` copy of the
// library, a link at a track's name), the user's own files named like work files, a tag block
// removed with the file's time kept, names up to the filesystem's 255-byte limit across a
// tmpfs and a loop-mounted image, and a folder whose name is Latin-1.

#include "tests/library/backup_support.h"

#include "app/settings/store.h"
#include "tests/support/loop_mount.h"
#include "tests/support/support.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace backuptest;
using librarytest::WorkName;

namespace {

mode_t Kind(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool Link(const QString& to, const QString& at) {
    QDir().mkpath(QFileInfo(at).path());
    return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()) == 0;
}

// A file name of exactly `bytes` bytes ending in ".mp3".
QString NameOfBytes(int bytes) { return QString(bytes - 4, QLatin1Char('n')) + QStringLiteral(".mp3"); }

class RealTrees : public BackupTest {
protected:
    void TearDown() override {
        BackupTest::TearDown();
        if (!shm_.isEmpty()) QDir(shm_).removeRecursively();
    }
    // A folder on /dev/shm (a tmpfs: another filesystem than the scratch folder), "" when none.
    QString Shm() {
        struct stat a {}, b {};
        if (shm_.isEmpty() && QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
            shm_ = QStringLiteral("/dev/shm/tunarium-trees-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
            QDir().mkpath(shm_);
            if (::stat(QFile::encodeName(shm_).constData(), &a) != 0 || ::stat(QFile::encodeName(dir).constData(), &b) != 0 ||
                a.st_dev == b.st_dev)
                shm_.clear();
        }
        return shm_;
    }
    void Move(const QString& to) {
        boxes.Answer(ui::OK).Folder(to);
        window->mnu_Library_Move_Click();
    }
    void Restore(int sort = ui::No) {
        boxes.Answer(ui::Yes);  // Confirm Backup folder
        boxes.Answer(sort);     // Refresh Report
        window->mnu_Library_Restore_Click();
    }
    // Every row's file is a regular file holding what `contents` has for its name.
    void ExpectEveryTrackWhole() {
        for (int r = 1; r <= List().Count(); ++r) {
            SCOPED_TRACE(RowPath(r).toStdString());
            EXPECT_EQ(Kind(RowPath(r)), S_IFREG);
            EXPECT_EQ(Bytes(RowPath(r)), contents.value(List().SubItem(r, FieldFilename)));
        }
    }
    void Remember() {
        for (int r = 1; r <= List().Count(); ++r) contents[List().SubItem(r, FieldFilename)] = Bytes(RowPath(r));
    }
    QHash<QString, QByteArray> contents;

private:
    QString shm_;
};

// A Move into a folder that holds a `cp -rs` copy of the library: every name there is a link
// to the track itself, a file of the same name; the tracks stay, and so do the links.
TEST_F(RealTrees, AMoveIntoACopyOfLinksToTheLibraryLosesNoTrack) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    Remember();
    const QString to = dir + "/links";
    ASSERT_EQ(testsupport::Run("cp", {"-rs", Music(), to}).exitCode, 0);
    ASSERT_EQ(Kind(to + "/Abba/Gold/a1.mp3"), S_IFLNK);

    Move(to);
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report.at(0).text.contains("3 tracks were not moved: a file of the same name is in the new folder."))
        << report.at(0).text.toStdString();
    EXPECT_EQ(LibraryFolder, Music() + "/");
    ExpectEveryTrackWhole();
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3"}) {
        EXPECT_EQ(Kind(Music(rel)), S_IFREG) << rel;
        EXPECT_EQ(Kind(to + "/" + rel), S_IFLNK) << rel;
    }
    ExpectRecordsMatchRows();
}

// Names of 248 to 255 bytes move to a loop-mounted ext4 image and from there to a tmpfs: each
// a whole copy beside its new name, whose work name fits the limit too. Nothing is left behind
// and the library follows.
TEST_F(RealTrees, NamesUpToTheLimitMoveAcrossATmpfsAndALoopImage) {
    for (const int bytes : {248, 250, 253, 255}) Track("Abba/Gold/" + NameOfBytes(bytes), "Abba", "Gold");
    Remember();
    QStringList targets;
    const QString images = testsupport::NewScratchFolder("images");
    std::unique_ptr<testsupport::Ext4Mount> disk;
    if (testsupport::HaveTool("mkfs.ext4") && testsupport::HaveTool("mount")) {
        disk = std::make_unique<testsupport::Ext4Mount>(images + "/disk.img", images + "/disk", 32);
        if (disk->Mounted()) targets << images + "/disk/lib";
    }
    if (!Shm().isEmpty()) targets << Shm() + "/lib";
    if (targets.isEmpty()) GTEST_SKIP() << "neither a loop-mounted image nor /dev/shm is at hand";
    for (const QString& to : targets) {
        SCOPED_TRACE(to.toStdString());
        QDir().mkpath(to);
        boxes.Clear();
        Move(to);
        EXPECT_TRUE(Boxes("Move report").isEmpty())
            << (Boxes("Move report").isEmpty() ? std::string() : Boxes("Move report").at(0).text.toStdString());
        EXPECT_EQ(LibraryFolder, to + "/");
        ExpectEveryTrackWhole();
        EXPECT_EQ(QDir(to + "/Abba/Gold").entryList(QDir::Files | QDir::Hidden).size(), 4);
        ExpectRecordsMatchRows();
    }
    if (targets.size() < 2) GTEST_SKIP() << "only one other filesystem was at hand: " << targets.first().toStdString();
}

// A file that cannot be placed in the new folder (here a folder that takes no new name) is
// named in the report, and the library stays where it is, every track whole.
TEST_F(RealTrees, AMoveNamesTheFilesItCouldNotPlace) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Cure/Wish/c1.mp3", "Cure", "Wish");
    Remember();
    const QString to = dir + "/moved";
    QDir().mkpath(to + "/Abba/Gold");
    if (testsupport::Run("chattr", {"+i", to + "/Abba/Gold"}).exitCode != 0)
        GTEST_SKIP() << "folders cannot be made immutable here";
    Move(to);
    testsupport::Run("chattr", {"-i", to + "/Abba/Gold"});
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report.at(0).text.contains("1 tracks could not be moved." + kBreak +
                                           "These files could not be placed in the new folder:" + kBreak +
                                           Music("Abba/Gold/a1.mp3")))
        << report.at(0).text.toStdString();
    EXPECT_EQ(LibraryFolder, Music() + "/");
    ExpectEveryTrackWhole();
    ExpectRecordsMatchRows();
}

// Tracks > Copy > Selection: a file of the same name in the chosen folder, and a link there,
// go to the trash; two selected tracks of one name both arrive, the second under a free name;
// the end box says how many files were replaced.
TEST_F(RealTrees, CopyOfASelectionLosesNothing) {
    const int a = Track("Abba/Gold/x.mp3", "Abba", "Gold");
    const int c = Track("Cure/Wish/x.mp3", "Cure", "Wish");
    const int b = Track("Cure/Wish/b.mp3", "Cure", "Wish");
    const QString target = dir + "/stick";
    ASSERT_TRUE(WriteBytes(target + "/x.mp3", "the user's"));
    ASSERT_TRUE(Link(Music("Cure/Wish/b.mp3"), target + "/b.mp3"));
    List().SetMultiSelect(false);
    List().SetSelectedItem(a);
    List().SetMultiSelect(true);
    for (const int r : {a, c, b}) List().SetSelected(r, true);
    boxes.Folder(target);
    window->mnu_Tracks_Copy_Selection_Click();

    EXPECT_EQ(Bytes(target + "/x.mp3"), Bytes(RowPath(a)));
    EXPECT_EQ(Bytes(target + "/x (2).mp3"), Bytes(RowPath(c)));
    EXPECT_EQ(Kind(target + "/b.mp3"), S_IFREG);
    EXPECT_EQ(Bytes(target + "/b.mp3"), Bytes(RowPath(b)));
    EXPECT_EQ(Kind(Music("Cure/Wish/b.mp3")), S_IFREG);
    EXPECT_EQ(Bytes(HomeTrashFile("x.mp3")), "the user's");
    EXPECT_EQ(Kind(HomeTrashFile("b.mp3")), S_IFLNK);
    const auto replaced = Boxes("Files replaced");
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced.at(0).text, "2 files of the same name in " + target + "/ were replaced; they are in the trash.");
    EXPECT_TRUE(Boxes("Copy failure").isEmpty());
}

// Add MP3 in move mode whose quarantine name holds a link to the file being added: the link is
// a file of that name (asked about), never the track; the track arrives whole.
TEST_F(RealTrees, AddMp3ThroughALinkInTheQuarantineKeepsTheTrack) {
    const QString source = Outside("in/t.mp3");
    MakeTrack(source, Tags("", "", "t"));
    const QByteArray track = Bytes(source);
    ASSERT_TRUE(Link(source, QuarantineFolder + "/t.mp3"));
    ImportMode = 1;
    boxes.Answer(ui::Yes);  // File exists: overwrite
    boxes.File(source);
    window->mnu_Library_Add_MP3_Click();
    ImportMode = 0;
    EXPECT_EQ(Kind(QuarantineFolder + "/t.mp3"), S_IFREG);
    EXPECT_EQ(Bytes(QuarantineFolder + "/t.mp3"), track);
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), QuarantineFolder + "/t.mp3");
}

// Backup and Restore with links: a link in the backup at a copy's name is no copy (it goes to
// the trash and the track is copied whole); a link the user made at a track's name in the
// library stays as it is, and so does what it names.
TEST_F(RealTrees, BackupCopiesOverALinkAndRestoreLeavesTheUsersLinks) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    Remember();
    ASSERT_TRUE(Link(Music("Abba/Gold/a1.mp3"), Bak("Abba/Gold/a1.mp3")));
    Backup();
    EXPECT_EQ(Kind(Bak("Abba/Gold/a1.mp3")), S_IFREG);
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a1.mp3")), contents.value("a1.mp3"));
    EXPECT_EQ(Kind(Music("Abba/Gold/a1.mp3")), S_IFREG);

    // The user replaced a2 in the library by a link to a file of theirs.
    const QString mine = Outside("mine.mp3");
    ASSERT_TRUE(WriteBytes(mine, "the user's own"));
    ASSERT_TRUE(QFile::remove(Music("Abba/Gold/a2.mp3")));
    ASSERT_TRUE(Link(mine, Music("Abba/Gold/a2.mp3")));
    Restore(ui::OK);
    EXPECT_EQ(Kind(Music("Abba/Gold/a2.mp3")), S_IFLNK);
    EXPECT_EQ(Bytes(mine), "the user's own");
    EXPECT_EQ(Bytes(Bak("Abba/Gold/a2.mp3")), contents.value("a2.mp3"));
}

// A user removed the ID3v1 block of a track keeping its time (as `eyeD3 --remove-v1
// --preserve-file-times` does): the track is then a prefix of its backup copy, an edit and no
// cut copy. Restore keeps it and names it; a copy a cut left with zeros is still copied again.
TEST_F(RealTrees, RestoreKeepsATrackWhoseId3v1BlockTheUserRemoved) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3"}) {
        QByteArray block("TAG");
        block.append(QByteArray(125, ' '));
        ASSERT_TRUE(WriteBytes(Music(rel), Bytes(Music(rel)) + block));
        SetModified(Music(rel), 1'600'000'000);
    }
    Backup();
    const QByteArray whole = Bytes(Music("Abba/Gold/a1.mp3"));
    ASSERT_EQ(whole.right(128).left(3), "TAG");
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a1.mp3"), whole.left(whole.size() - 128)));
    SetModified(Music("Abba/Gold/a1.mp3"), fs::ModifiedSeconds(Bak("Abba/Gold/a1.mp3")));
    QByteArray cut = Bytes(Music("Abba/Gold/a2.mp3"));
    cut = cut.left(cut.size() - 128);
    cut.replace(cut.size() - 500, 500, QByteArray(500, '\0'));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/a2.mp3"), cut));
    SetModified(Music("Abba/Gold/a2.mp3"), fs::ModifiedSeconds(Bak("Abba/Gold/a2.mp3")));

    boxes.Clear();
    boxes.Answer(ui::Yes);  // Confirm Backup folder
    boxes.Answer(ui::OK);   // Tracks kept
    boxes.Answer(ui::OK);   // Refresh Report
    window->mnu_Library_Restore_Click();
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), whole.left(whole.size() - 128));
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), Bytes(Bak("Abba/Gold/a2.mp3")));
    const auto kept = Boxes("Tracks kept");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().text.contains(Music("Abba/Gold/a1.mp3"))) << kept.first().text.toStdString();
    EXPECT_FALSE(kept.first().text.contains("a2.mp3"));
}

// The user's files named like work files beside tracks ("Song.mp3.~backup", "a2.mp3.~abc123",
// and the old form a killed run may have left) stay through Backup, Restore, Refresh and the
// load; a marked work file beside a track a row names goes.
TEST_F(RealTrees, TheUsersFilesNamedLikeWorkFilesStayThroughRestoreRefreshAndTheLoad) {
    Track("Abba/Gold/a1.mp3", "Abba", "Gold");
    Track("Abba/Gold/a2.mp3", "Abba", "Gold");
    const QStringList users = {"a1.mp3.~backup", "a2.mp3.~abc123", "Song.mp3.~backup", "a1.mp3.~Ab12Cd"};
    for (const QString& name : users) ASSERT_TRUE(WriteBytes(Music("Abba/Gold/" + name), "the user's"));
    Backup();
    for (const QString& name : users) ASSERT_TRUE(WriteBytes(Bak("Abba/Gold/" + name), "the user's"));
    ASSERT_TRUE(WriteBytes(Music("Abba/Gold/" + WorkName("a1.mp3")), "a cut copy"));
    Restore(ui::OK);
    EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/" + WorkName("a1.mp3"))));
    boxes.Clear();
    boxes.Answer(ui::OK);
    window->mnu_Library_Refresh_Click();
    window->OpenLibrary(otl);
    for (const QString& name : users) {
        EXPECT_EQ(Bytes(Music("Abba/Gold/" + name)), "the user's") << name.toStdString();
        EXPECT_EQ(Bytes(Bak("Abba/Gold/" + name)), "the user's") << name.toStdString();
    }
}

// Backup to a tmpfs and Restore from it with names of 248 to 255 bytes.
TEST_F(RealTrees, NamesUpToTheLimitAreBackedUpAndRestoredAcrossFilesystems) {
    if (Shm().isEmpty()) GTEST_SKIP() << "no second filesystem (/dev/shm)";
    for (const int bytes : {248, 255}) Track("Abba/Gold/" + NameOfBytes(bytes), "Abba", "Gold");
    Remember();
    QDir().mkpath(Shm() + "/bak");
    boxes.Answer(ui::Yes).Answer(ui::OK).Folder(Shm() + "/bak");
    window->mnu_Library_Backup_Click();
    for (const int bytes : {248, 255})
        EXPECT_EQ(Bytes(Shm() + "/bak/Abba/Gold/" + NameOfBytes(bytes)), contents.value(NameOfBytes(bytes))) << bytes;
    // A track changed later comes back from the backup's copy only when missing: both removed.
    for (const int bytes : {248, 255}) ASSERT_TRUE(QFile::remove(Music("Abba/Gold/" + NameOfBytes(bytes))));
    Restore(ui::OK);
    EXPECT_TRUE(Boxes("File error").isEmpty());
    for (const int bytes : {248, 255})
        EXPECT_EQ(Bytes(Music("Abba/Gold/" + NameOfBytes(bytes))), contents.value(NameOfBytes(bytes))) << bytes;
}

// A folder of four tracks whose name is Latin-1 (from an old disk): the import counts the four
// tracks, not the one folder entry, and names the folder.
TEST_F(RealTrees, TheUnreadableNamesCountCountsTracksAndNamesTheirFolder) {
    const QString folder = Outside("old disk");
    MakeTrack(folder + "/readable.mp3", Tags("Band", "Disc"));
    const QByteArray latin1 = QFile::encodeName(folder) + "/M\xfcller";
    ASSERT_EQ(::mkdir(latin1.constData(), 0777), 0);
    // Written by their raw names: they have no text form.
    const auto writeRaw = [](const QByteArray& path, const QByteArray& data) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool ok = fd >= 0 && ::write(fd, data.constData(), data.size()) == data.size();
        if (fd >= 0) ::close(fd);
        return ok;
    };
    const QByteArray track = Bytes(folder + "/readable.mp3");
    for (int t = 1; t <= 4; ++t) ASSERT_TRUE(writeRaw(latin1 + "/" + QByteArray::number(t) + ".mp3", track));
    ASSERT_TRUE(writeRaw(latin1 + "/notes.txt", "not a track"));
    boxes.Folder(folder);
    window->mnu_Library_Scan_Tree_Click();
    const auto report = Boxes("Import Report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report.at(0).text, "4 files with unreadable names were passed over in:" + kBreak + folder + "/M" +
                                     QChar(0xfc) + "ller");
}

}  // namespace

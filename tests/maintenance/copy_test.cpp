// Tracks > Copy: the files of a track, an album or the selection into a chosen folder.

#include "tests/maintenance/maintest.h"

#include "app/library/store/records.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace maintest;

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CopyTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
        AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
        AddTrack("Various/Hits/v1.mp3", Tags("X", "", "v1", true));
        AddTrack("Nobody/n1.mp3", Tags("", "Lost", "n1"));
        target = dir + "/stick";
        QDir().mkpath(target);
    }
    void Select(int row) {
        List().SetMultiSelect(false);
        List().SetSelectedItem(row);
    }
    QStringList Copied() const { return QDir(target).entryList(QDir::Files); }
    QString target;
};

TEST_F(CopyTest, TrackAlbumAndSelectionCopyTheirFilesKeepingTheirTimes) {
    Select(1);
    boxes.Folder(target);
    window->mnu_Tracks_Copy_Track_Click();
    EXPECT_EQ(Copied(), QStringList({"a1.mp3"}));
    EXPECT_EQ(fs::ModifiedSeconds(target + "/a1.mp3"), fs::ModifiedSeconds(Music("Abba/Gold/a1.mp3")));
    QDir(target).removeRecursively();
    QDir().mkpath(target);

    Select(2);
    boxes.Folder(target);
    window->mnu_Tracks_Copy_Album_Click();
    EXPECT_EQ(Copied(), QStringList({"a1.mp3", "a2.mp3"}));

    // Selection: three rows, one of whose files is missing; a file of the same name in the
    // folder is replaced, and goes to the trash.
    QFile::remove(Music("Cure/Wish/c1.mp3"));
    QFile stale(target + "/a2.mp3");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    List().SetMultiSelect(true);
    for (int r : {2, 3, 4}) List().SetSelected(r, true);
    boxes.Clear();
    boxes.Folder(target);
    window->mnu_Tracks_Copy_Selection_Click();
    EXPECT_EQ(Copied(), QStringList({"a1.mp3", "a2.mp3", "v1.mp3"}));
    EXPECT_EQ(Bytes(target + "/a2.mp3"), Bytes(Music("Abba/Gold/a2.mp3")));
    // The browser, and the box that counts the replaced file.
    ASSERT_EQ(Boxes("Files replaced").size(), 1);
    EXPECT_EQ(Boxes("Files replaced").at(0).text,
              "1 files of the same name in " + target + "/ were replaced; they are in the trash.");
    EXPECT_EQ(boxes.Count(), 2);
    EXPECT_EQ(Bytes(HomeTrashFile("a2.mp3")), "stale");
}

TEST_F(CopyTest, AlbumMessagesComeAfterTheBrowserAndACancelCopiesNothing) {
    Select(4);  // various artists, no album
    boxes.Folder(target);
    window->mnu_Tracks_Copy_Album_Click();
    ASSERT_EQ(Boxes("Unknown Album").size(), 1);
    EXPECT_EQ(Boxes("Unknown Album").at(0).text, "No Album known for this Track, please use 'Copy Track to...'");
    EXPECT_EQ(boxes.History().at(0).kind, "folder");
    Select(5);  // no artist
    boxes.Folder(target);
    window->mnu_Tracks_Copy_Album_Click();
    ASSERT_EQ(Boxes("Unknown Artist/Album").size(), 1);
    EXPECT_EQ(Boxes("Unknown Artist/Album").at(0).text,
              "No Artist/Album known for this Track, please use 'Copy Track to...'");
    // A cancelled browser: nothing copied, no album message.
    boxes.Clear();
    boxes.Folder(QString());
    window->mnu_Tracks_Copy_Album_Click();
    EXPECT_EQ(boxes.Count(), 1);
    EXPECT_TRUE(Copied().isEmpty());
}

TEST_F(CopyTest, TheTracksOwnFolderChangesNothing) {
    const QByteArray before = Bytes(Music("Abba/Gold/a1.mp3"));
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(QFile::link(Music("Abba/Gold"), dir + "/gold-link"));
    for (const QString& folder : {Music("Abba/Gold"), dir + "/gold-link"}) {
        SCOPED_TRACE(folder.toStdString());
        Select(2);
        boxes.Clear();
        boxes.Folder(folder);
        window->mnu_Tracks_Copy_Album_Click();
        EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), before);
        EXPECT_EQ(QDir(Music("Abba/Gold")).entryList(QDir::Files).size(), 2);
        EXPECT_EQ(boxes.Count(), 1);
    }
}

// A file of the chosen folder that another row names is that track's: never trashed nor
// written over, whatever spelling of the folder was chosen; the track is not copied and the
// clash is said. Files of no row still make way.
TEST_F(CopyTest, AFileAnotherRowNamesIsAClashAndStaysAsItIs) {
    AddTrack("Zed/Other/a1.mp3", Tags("Zed", "Other", "z1"));
    const QString theirs = Music("Zed/Other/a1.mp3");
    const QByteArray before = Bytes(theirs);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_NE(before, Bytes(Music("Abba/Gold/a1.mp3")));
    ASSERT_TRUE(QFile::link(Music("Zed/Other"), dir + "/other-link"));
    for (const QString& folder : {Music("Zed/Other"), dir + "/other-link"}) {
        SCOPED_TRACE(folder.toStdString());
        List().SetMultiSelect(true);
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        List().SetSelected(1, true);  // Abba/Gold/a1.mp3
        List().SetSelected(3, true);  // Cure/Wish/c1.mp3
        boxes.Clear();
        boxes.Folder(folder);
        window->mnu_Tracks_Copy_Selection_Click();
        EXPECT_EQ(Bytes(theirs), before);
        EXPECT_FALSE(QFileInfo::exists(HomeTrashFile("a1.mp3")));
        EXPECT_EQ(Bytes(Music("Zed/Other/c1.mp3")), Bytes(Music("Cure/Wish/c1.mp3")));
        ASSERT_EQ(Boxes("Copy failure").size(), 1);
        const QString text = Boxes("Copy failure").at(0).text;
        EXPECT_TRUE(text.contains("a1.mp3")) << text.toStdString();
        EXPECT_TRUE(text.contains("1 tracks were not copied: a file of the same name is in the new folder."))
            << text.toStdString();
        EXPECT_TRUE(Boxes("Files replaced").isEmpty());
        QFile::remove(Music("Zed/Other/c1.mp3"));
    }
}

}  // namespace

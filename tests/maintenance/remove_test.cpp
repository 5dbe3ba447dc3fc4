// Tracks > Remove and Tracks > ERASE on a track, an album and a selection of a real library.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;

namespace {

class RemoveTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    // Rows 1..n with IDs 1..n.
    void AddTracks(const QList<std::pair<QString, Tags>>& tracks) {
        for (const auto& t : tracks) AddTrack(t.first, t.second);
    }
    QStringList RowNames() const {
        QStringList out;
        for (int r = 1; r <= List().Count(); ++r) out << List().SubItem(r, FieldFilename);
        return out;
    }
    void SelectOnly(std::initializer_list<int> rows) {
        List().SetSelectedItem(0);
        for (int r : rows) List().SetSelected(r, true);
    }
};

TEST_F(RemoveTest, TrackOnTheLastSlotCutsTheRecordFileAndTheCount) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}, {"A/3.mp3", Tags("A", "X")}});
    const qint64 sizeBefore = QFileInfo(records).size();
    List().SetSelectedItem(3);

    window->mnu_Library_Remove_MP3_Click();

    EXPECT_EQ(RowNames(), (QStringList{"1.mp3", "2.mp3"}));
    EXPECT_EQ(ReadRecords(records).size(), 2);
    EXPECT_LT(QFileInfo(records).size(), sizeBefore);
    EXPECT_EQ(IdCount, 2);
    EXPECT_EQ(General("ID_COUNT"), "2");
    EXPECT_EQ(General("ALBUM_COUNT"), "2");
    EXPECT_TRUE(ReadFreeIds(freeIds).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Music("A/3.mp3"))) << "Remove keeps the file";
    EXPECT_EQ(boxes.Count(), 0);
}

// Remove > Selection frees the records of all its rows in one rewrite of the record file.
TEST_F(RemoveTest, SelectionFreesItsRecordsInOneWrite) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}, {"A/3.mp3", Tags("A", "X")},
               {"A/4.mp3", Tags("A", "X")}});
    List().SetSelectedItem(1);
    List().SetSelected(2, true);
    List().SetSelected(3, true);
    const int writes = TrackRecordBatch::Writes();

    window->mnu_Library_Remove_Selection_Click();

    EXPECT_EQ(TrackRecordBatch::Writes(), writes + 1);
    EXPECT_EQ(RowNames(), QStringList{"4.mp3"});
    const QList<Record> all = ReadRecords(records);
    ASSERT_EQ(all.size(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(all[i].text.isEmpty()) << i;
    EXPECT_EQ(ReadFreeIds(freeIds), (QVector<qint32>{1, 2, 3}));
    EXPECT_EQ(boxes.Count(), 0);
    ExpectRecordsMatchRows();
}

TEST_F(RemoveTest, EraseOnAnyOtherSlotFreesItAndDeletesTheFile) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}, {"A/3.mp3", Tags("A", "X")}});
    List().SetSelectedItem(2);

    window->mnu_Tracks_Delete_Track_Click();

    EXPECT_EQ(RowNames(), (QStringList{"1.mp3", "3.mp3"}));
    EXPECT_FALSE(QFileInfo::exists(Music("A/2.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Music("A/1.mp3")));
    const QList<Record> all = ReadRecords(records);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[1].id, 2);
    EXPECT_TRUE(all[1].text.isEmpty());
    EXPECT_EQ(ReadFreeIds(freeIds), QVector<qint32>{2});
    EXPECT_EQ(FreeIdCount, 1);
    EXPECT_EQ(General("ID_COUNT"), "3");
    EXPECT_EQ(General("ALBUM_COUNT"), "2");
    ExpectRecordsMatchRows();
}

TEST_F(RemoveTest, AlbumTakesItsArtistsRowsOrEveryVariousArtistsRow) {
    AddTracks({{"A/1.mp3", Tags("Abba", "Gold")},
               {"B/2.mp3", Tags("abba", "Gold")},          // other artist by letter case
               {"C/3.mp3", Tags("Abba", "Gold")},
               {"D/4.mp3", Tags("Mix 1", "Hits", "", true)},
               {"E/5.mp3", Tags("Mix 2", "Hits", "", true)},
               {"F/6.mp3", Tags("Abba", "Hits")}});       // not a various-artists row
    List().SetSelectedItem(3);
    window->mnu_Tracks_Delete_Album_Click();
    EXPECT_EQ(RowNames(), (QStringList{"2.mp3", "4.mp3", "5.mp3", "6.mp3"}));
    EXPECT_FALSE(QFileInfo::exists(Music("A/1.mp3")));
    EXPECT_FALSE(QFileInfo::exists(Music("C/3.mp3")));
    EXPECT_TRUE(QFileInfo::exists(Music("B/2.mp3")));

    List().SetSelectedItem(3);  // 5.mp3, various artists
    window->mnu_Library_Remove_Album_Click();
    EXPECT_EQ(RowNames(), (QStringList{"2.mp3", "6.mp3"}));
    EXPECT_TRUE(QFileInfo::exists(Music("D/4.mp3")));
    EXPECT_EQ(General("ALBUM_COUNT"), "2");
    // Freed: 1 and 3 cleared, then 4 and 5 cleared (6 is still the last slot).
    EXPECT_EQ(ReadFreeIds(freeIds), (QVector<qint32>{1, 3, 4, 5}));
    ExpectRecordsMatchRows();
}

TEST_F(RemoveTest, AlbumWithoutNamesIsRefused) {
    AddTracks({{"A/1.mp3", Tags("", "Album")}, {"A/2.mp3", Tags("", "", "", true)}});
    struct Case {
        int row;
        QString title, text;
    } cases[] = {
        {1, "Unknown Artist/Album", "No Artist/Album known for this Track, please use 'Remove Track'"},
        {2, "Unknown Album", "No Album known for this Track, please use 'Remove Track'"},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        List().SetSelectedItem(c.row);
        window->mnu_Tracks_Delete_Album_Click();
        ASSERT_EQ(Boxes(c.title).size(), 1);
        EXPECT_EQ(Boxes(c.title)[0].text, c.text);
        EXPECT_EQ(Boxes(c.title)[0].buttons, ui::OKOnly);
        EXPECT_EQ(Boxes(c.title)[0].icon, 0);
        EXPECT_EQ(List().Count(), 2);
    }
    EXPECT_TRUE(QFileInfo::exists(Music("A/1.mp3")));
}

TEST_F(RemoveTest, SelectionSkipsARecordThatCannotBeFreedAndKeepsPositions) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}, {"A/3.mp3", Tags("A", "X")},
               {"A/4.mp3", Tags("A", "X")}, {"A/5.mp3", Tags("A", "X")}, {"A/6.mp3", Tags("A", "X")}});
    // Row 3 names a slot the record file does not hold: it cannot be freed and stays.
    List().SetSubItem(3, FieldId, "TRACK 42");
    SelectOnly({2, 3, 5});

    window->mnu_Tracks_Delete_Selection_Click();

    EXPECT_EQ(RowNames(), (QStringList{"1.mp3", "3.mp3", "4.mp3", "6.mp3"}));
    EXPECT_TRUE(QFileInfo::exists(Music("A/3.mp3")));
    EXPECT_FALSE(QFileInfo::exists(Music("A/2.mp3")));
    EXPECT_FALSE(QFileInfo::exists(Music("A/5.mp3")));
    EXPECT_EQ(ReadFreeIds(freeIds), (QVector<qint32>{2, 5}));
    EXPECT_EQ(General("ALBUM_COUNT"), "4");
    EXPECT_TRUE(Boxes("Error 2: No such file or directory").isEmpty());
    // The track that stayed is not passed over in silence.
    const auto stayed = Boxes("Library file update failure");
    ASSERT_EQ(stayed.size(), 1);
    EXPECT_EQ(stayed[0].text, "1 tracks could not be removed (their records could not be freed).");
    EXPECT_EQ(stayed[0].buttons, ui::OKOnly);

    // Remove says so too.
    boxes.Clear();
    List().SetSelectedItem(0);
    List().SetSelected(2, true);
    ASSERT_EQ(List().SubItem(2, FieldFilename), "3.mp3");
    window->mnu_Library_Remove_Selection_Click();
    EXPECT_EQ(Boxes("Library file update failure").size(), 1);
    EXPECT_EQ(RowNames(), (QStringList{"1.mp3", "3.mp3", "4.mp3", "6.mp3"}));
}

TEST_F(RemoveTest, EraseOfAMissingFileReportsAndStillRemovesTheRow) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}});
    ASSERT_TRUE(QFile::remove(Music("A/1.mp3")));
    List().SetSelectedItem(1);

    window->mnu_Tracks_Delete_Track_Click();

    const auto error = Boxes("Error 2: No such file or directory");
    ASSERT_EQ(error.size(), 1);
    EXPECT_EQ(error[0].text, "An error occured whilst trying to erase following track:" + kBreak + Music("A/1.mp3"));
    EXPECT_EQ(error[0].buttons, ui::OKOnly);
    EXPECT_EQ(error[0].icon, ui::Information);
    EXPECT_EQ(RowNames(), QStringList{"2.mp3"});
    EXPECT_EQ(General("ALBUM_COUNT"), "1");
}

TEST_F(RemoveTest, NothingSelectedDoesNothing) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}});
    List().SetSelectedItem(0);
    window->mnu_Library_Remove_Selection_Click();
    window->mnu_Tracks_Delete_Album_Click();
    EXPECT_EQ(List().Count(), 1);
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(RemoveTest, EraseMovesTheFileToTheDesktopTrash) {
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}});
    const QByteArray bytes = testsupport::ReadAll(Music("A/2.mp3"));
    List().SetSelectedItem(2);

    window->mnu_Tracks_Delete_Track_Click();

    EXPECT_FALSE(QFileInfo::exists(Music("A/2.mp3")));
    EXPECT_EQ(RowNames(), QStringList{"1.mp3"});
    const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Trash";
    ASSERT_TRUE(trash.startsWith(testsupport::TempHome())) << trash.toStdString();
    EXPECT_EQ(testsupport::ReadAll(trash + "/files/2.mp3"), bytes);
    const QByteArray info = testsupport::ReadAll(trash + "/info/2.mp3.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]")) << info.toStdString();
    EXPECT_TRUE(info.contains("Path=")) << info.toStdString();
    EXPECT_EQ(boxes.Count(), 0);
}

// No trash can take the file (as on a full disk): nothing is deleted for good. The file stays
// where it is, its track stays in the library (row and record, on the last slot and on any
// other), and the command says so.
TEST_F(RemoveTest, EraseKeepsAFileThatNoTrashCanTakeAndSaysSo) {
    struct Case {
        const char* what;
        int row;
    } cases[] = {{"the last slot", 2}, {"another slot", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenNewLibrary();
        boxes.Clear();
        AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}});
        const QString path = RowPath(c.row);
        const QByteArray bytes = testsupport::ReadAll(path);
        const QList<Record> recordsBefore = ReadRecords(records);
        // A data folder whose "Trash" is a file: the desktop trash cannot take anything.
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        const QString dataHome = testsupport::NewScratchFolder("no-trash");
        ASSERT_TRUE(testsupport::WriteAll(dataHome + "/Trash", "not a folder"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // Nothing may land in the working folder either (a trash folder made there).
        const QString oldCurrent = QDir::currentPath();
        const QString working = testsupport::NewScratchFolder("working");
        QDir::setCurrent(working);
        List().SetSelectedItem(c.row);
        window->mnu_Tracks_Delete_Track_Click();
        QDir::setCurrent(oldCurrent);
        qputenv("XDG_DATA_HOME", oldDataHome);
        EXPECT_EQ(QDir(working).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        EXPECT_EQ(testsupport::ReadAll(path), bytes);
        EXPECT_EQ(RowNames(), (QStringList{"1.mp3", "2.mp3"}));
        EXPECT_EQ(ReadRecords(records).size(), recordsBefore.size());
        ExpectRecordsMatchRows();
        EXPECT_EQ(IdCount, 2);
        EXPECT_EQ(General("ID_COUNT"), "2");
        EXPECT_EQ(General("ALBUM_COUNT"), "2");
        EXPECT_EQ(FreeIdCount, 0);
        EXPECT_TRUE(ReadFreeIds(freeIds).isEmpty());
        EXPECT_EQ(testsupport::ReadAll(dataHome + "/Trash"), "not a folder");
        const auto said = Boxes("Erase failure");
        ASSERT_EQ(said.size(), 1);
        EXPECT_EQ(said[0].text,
                  "The following tracks could not be moved to the trash; they were not erased:" + kBreak + path);
        // The library as a fresh load reads it.
        window->OpenLibrary(otl);
        EXPECT_EQ(RowNames(), (QStringList{"1.mp3", "2.mp3"}));
    }
}

// After Erase and Remove the tag panels show the row that is now current, as after any change
// of the current row, or nothing when no row is left (and their Write has nothing to write).
TEST_F(RemoveTest, ThePanelsFollowTheCurrentRowAndAreClearedWithNoneLeft) {
    AddTracks({{"A/1.mp3", Tags("A", "X", "One")}, {"A/2.mp3", Tags("A", "X", "Two")}, {"A/3.mp3", Tags("A", "X", "Three")}});
    List().SetSelectedItem(2);
    window->MP3_List_Click();
    ASSERT_EQ(window->Tag2_Text_Title->text(), "Two");

    window->mnu_Tracks_Delete_Track_Click();
    ASSERT_EQ(RowNames(), (QStringList{"1.mp3", "3.mp3"}));
    EXPECT_EQ(List().SelectedItem(), 2);
    EXPECT_EQ(window->Tag2_Text_Title->text(), "Three");
    EXPECT_EQ(SelectedTrackPath, Music("A/3.mp3"));

    // The last row goes: the row above becomes the current one.
    window->mnu_Library_Remove_MP3_Click();
    ASSERT_EQ(RowNames(), QStringList{"1.mp3"});
    EXPECT_EQ(List().SelectedItem(), 1);
    EXPECT_EQ(window->Tag2_Text_Title->text(), "One");

    window->mnu_Tracks_Delete_Track_Click();
    EXPECT_EQ(List().Count(), 0);
    for (const QLineEdit* e : {window->Tag1_Text_Artist, window->Tag1_Text_Title, window->Tag2_Text_Artist,
                               window->Tag2_Text_Album, window->Tag2_Text_Title, window->Tag2_Text_Comment})
        EXPECT_EQ(e->text(), QString()) << e->objectName().toStdString();
    EXPECT_EQ(SelectedTrackPath, QString());
    // Every line of the track information panel is back to its bare caption.
    const QList<QLabel*> info = window->FrameMPEG->findChildren<QLabel*>();
    ASSERT_EQ(info.size(), 9);
    for (const QLabel* label : info) EXPECT_TRUE(label->text().endsWith(u':')) << label->text().toStdString();
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(RemoveTest, EraseTouchesOnlyMp3Files) {
    // Records that name a text file outside the library and a pipe: they are treated as
    // tracks whose file is missing; neither is erased, and the pipe blocks nothing.
    AddTracks({{"A/1.mp3", Tags("A", "X")}, {"A/2.mp3", Tags("A", "X")}, {"A/3.mp3", Tags("A", "X")}});
    const QString text = Outside("notes.txt");
    QDir().mkpath(Outside(QString()));
    ASSERT_TRUE(testsupport::WriteAll(text, "keep me"));
    const QString pipe = Music("A/pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    List().SetSubItem(1, FieldFolder, Outside(QString()).chopped(1));
    List().SetSubItem(1, FieldFilename, "notes.txt");
    List().SetSubItem(2, FieldFilename, "pipe.mp3");
    SelectOnly({1, 2, 3});

    ::alarm(60);  // a blocked open ends the test program instead of hanging it
    window->mnu_Tracks_Delete_Selection_Click();
    ::alarm(0);

    EXPECT_EQ(testsupport::ReadAll(text), "keep me");
    struct stat st{};
    EXPECT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(QFileInfo::exists(Music("A/3.mp3")));
    const auto refused = Boxes("Error: not an MP3 track file");
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0].text, "An error occured whilst trying to erase following track:" + kBreak + text);
    EXPECT_EQ(refused[1].text, "An error occured whilst trying to erase following track:" + kBreak + pipe);
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(General("ALBUM_COUNT"), "0");
}

}  // namespace

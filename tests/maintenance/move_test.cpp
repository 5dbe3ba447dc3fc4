// Library > Move to a sibling folder and to another filesystem, with its refusals, vanished
// tracks and files already at the new place.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "tests/support/loop_mount.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace maintest;

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

class MoveTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    void TearDown() override {
        MaintenanceTest::TearDown();
        if (!shm_.isEmpty()) QDir(shm_).removeRecursively();
    }
    // The library of the main cases: two albums with pictures, a track in the quarantine
    // folder and one directly in the main folder.
    void BuildLibrary() {
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
        AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
        AddTrack("Quarantaine/q1.mp3", Tags("", "", "q1"));
        AddTrack("loose.mp3", Tags("", "", "loose"));
        ASSERT_TRUE(WriteBytes(Music("Abba/Gold/Folder.jpg"), "big picture"));
        ASSERT_TRUE(WriteBytes(Music("Abba/Gold/AlbumArtSmall.jpg"), "small picture"));
        for (int r = 1; r <= List().Count(); ++r) contents[List().SubItem(r, FieldFilename)] = Bytes(RowPath(r));
    }
    void Move(const QString& to) {
        boxes.Answer(ui::OK).Folder(to);
        window->mnu_Library_Move_Click();
    }
    // Every row's file exists, holds the track it held before, and the records match the rows
    // (also as a fresh load reads them).
    void ExpectLibraryOnDisk() {
        for (int r = 1; r <= List().Count(); ++r) {
            SCOPED_TRACE(RowPath(r).toStdString());
            EXPECT_EQ(Bytes(RowPath(r)), contents.value(List().SubItem(r, FieldFilename)));
        }
        ExpectRecordsMatchRows();
        const int rows = List().Count();
        window->OpenLibrary(otl);
        ASSERT_EQ(List().Count(), rows);
        for (int r = 1; r <= rows; ++r) EXPECT_TRUE(QFileInfo(RowPath(r)).isFile()) << RowPath(r).toStdString();
    }
    // Every row names a file below `folder`.
    void ExpectEveryRowIn(const QString& folder) {
        for (int r = 1; r <= List().Count(); ++r) EXPECT_TRUE(RowPath(r).startsWith(folder + "/")) << RowPath(r).toStdString();
    }
    QString Shm() {
        if (shm_.isEmpty() && QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
            shm_ = QStringLiteral("/dev/shm/tunarium-move-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
            QDir().mkpath(shm_);
        }
        return shm_;
    }

    QHash<QString, QByteArray> contents;

private:
    QString shm_;
};

QString Report(int rows, int moved, const QString& to) {
    return QString::number(rows) + " tracks in Library." + kBreak + QString::number(moved) + " tracks moved to " + to;
}

TEST_F(MoveTest, MovesToASiblingFolderAndToAnotherFilesystem) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    // A sibling whose name begins like the current main folder's is accepted.
    const QStringList targets{dir + "/music2", Shm().isEmpty() ? QString() : Shm() + "/lib"};
    QString from = Music();
    for (const QString& to : targets) {
        if (to.isEmpty()) GTEST_SKIP() << "No second filesystem is writable (/dev/shm): only the move to a sibling folder ran";
        SCOPED_TRACE(to.toStdString());
        QDir().mkpath(to);
        boxes.Clear();
        Move(to);
        EXPECT_TRUE(Boxes("Move report").isEmpty());
        EXPECT_TRUE(Boxes("Library move aborted").isEmpty());
        EXPECT_EQ(LibraryFolder, to + "/");
        EXPECT_EQ(General("LIB_FOLDER"), to + "/");
        EXPECT_EQ(QuarantineFolder, to + "/Quarantaine");
        EXPECT_TRUE(QFileInfo(to + "/Quarantaine").isDir());
        for (const QString rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3", "Quarantaine/q1.mp3",
                                   "loose.mp3"})
            EXPECT_TRUE(QFileInfo(to + "/" + rel).isFile()) << rel.toStdString();
        EXPECT_EQ(Bytes(to + "/Abba/Gold/Folder.jpg"), "big picture");
        EXPECT_EQ(Bytes(to + "/Abba/Gold/AlbumArtSmall.jpg"), "small picture");
        // The old tree is gone, emptied folders included.
        EXPECT_FALSE(QFileInfo::exists(from)) << QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',').toStdString();
        ExpectLibraryOnDisk();
        from = to;
    }
}

TEST_F(MoveTest, RefusesTheCurrentFolderAFolderBelowItAndTheSameFolderThroughALink) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    QDir().mkpath(Music("Abba/below"));
    ASSERT_TRUE(QFile::link(Music(), dir + "/link"));
    for (const QString& to : {Music(), Music("Abba/below"), dir + "/link", dir + "/link/Abba"}) {
        SCOPED_TRACE(to.toStdString());
        boxes.Clear();
        Move(to);
        const auto refused = Boxes("Library move aborted");
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused.at(0).text, "The new location cannot be equal to, or a subfolder of the current location!");
        EXPECT_EQ(refused.at(0).icon, ui::Critical);
        EXPECT_EQ(LibraryFolder, Music() + "/");
    }
    EXPECT_TRUE(QFileInfo(Music("Abba/Gold/a1.mp3")).isFile());
    // A cancelled browser changes nothing either.
    boxes.Clear();
    Move(QString());
    EXPECT_EQ(LibraryFolder, Music() + "/");
    EXPECT_EQ(boxes.Count(), 2);  // the "Info" box and the browser
}

TEST_F(MoveTest, AVanishedTrackAndAConflictingFileStayAndAreReported) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    const QString to = dir + "/moved";
    // c1 vanished; a file of a2's name already lies at the new place.
    QFile::remove(Music("Cure/Wish/c1.mp3"));
    ASSERT_TRUE(WriteBytes(to + "/Abba/Gold/a2.mp3", "somebody else's"));
    Move(to);
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    // The conflict stops the move: the tracks placed before it are taken back.
    EXPECT_EQ(report.at(0).text, Report(5, 0, to + "/") + kBreak +
                                     "1 tracks were not moved: a file of the same name is in the new folder." + kBreak +
                                     "These files could not be placed in the new folder:" + kBreak +
                                     Music("Abba/Gold/a2.mp3") + kBreak + "The library stays in " + Music() + "/");
    // Both files of the conflict are kept, the track's row still names its old file.
    EXPECT_EQ(Bytes(to + "/Abba/Gold/a2.mp3"), "somebody else's");
    EXPECT_EQ(Bytes(Music("Abba/Gold/a2.mp3")), contents.value("a2.mp3"));
    // A track is not in the new folder: the library stays in its main folder, whole.
    EXPECT_EQ(LibraryFolder, Music() + "/");
    EXPECT_EQ(General("LIB_FOLDER"), Music() + "/");
    EXPECT_TRUE(QFileInfo(QuarantineFolder).isDir());
    int oldRows = 0;
    for (int r = 1; r <= List().Count(); ++r)
        if (List().SubItem(r, FieldFolder).startsWith(Music())) ++oldRows;
    EXPECT_EQ(oldRows, 5);
    EXPECT_FALSE(QFileInfo::exists(to + "/Abba/Gold/a1.mp3"));
    EXPECT_FALSE(QFileInfo::exists(to + "/loose.mp3"));
    // The old folder with the track that stayed is not removed.
    EXPECT_TRUE(QFileInfo(Music("Abba/Gold")).isDir());
    contents.remove("c1.mp3");
    ExpectRecordsMatchRows();

    // Once the other file is out of the way, a second move does the whole move.
    ASSERT_TRUE(QFile::remove(to + "/Abba/Gold/a2.mp3"));
    boxes.Clear();
    Move(to);
    EXPECT_EQ(Boxes("Move report").size(), 1);  // c1 is still missing
    EXPECT_EQ(LibraryFolder, to + "/");
    EXPECT_EQ(Bytes(to + "/Abba/Gold/a2.mp3"), contents.value("a2.mp3"));
    EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/a2.mp3")));
}

// Files another program put into the new folder before the move are not the library's: they
// stay as they were and no row names them. The check pass reads the folders that were there
// before the move (and confirms the tracks moved into them); the folders the move made itself
// hold only what it placed, and are not read again.
TEST_F(MoveTest, FilesAlreadyInTheNewFolderStayOutOfTheLibrary) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    const QString to = dir + "/moved";
    MakeTrack(to + "/Abba/Gold/other.mp3", Tags("Other", "Gold", "other"));
    MakeTrack(to + "/Zappa/Hot/z1.mp3", Tags("Zappa", "Hot", "z1"));
    ASSERT_TRUE(WriteBytes(to + "/Abba/notes.txt", "mine"));
    const QByteArray other = Bytes(to + "/Abba/Gold/other.mp3"), z1 = Bytes(to + "/Zappa/Hot/z1.mp3");
    ASSERT_FALSE(other.isEmpty());
    CapturePhaseTexts();
    CaptureItemTexts("Removing non-existing");
    Move(to);
    EXPECT_TRUE(Boxes("Move report").isEmpty());
    EXPECT_EQ(LibraryFolder, to + "/");
    ASSERT_EQ(List().Count(), 5);
    ExpectEveryRowIn(to);
    for (int r = 1; r <= List().Count(); ++r) {
        EXPECT_NE(RowPath(r), to + "/Abba/Gold/other.mp3");
        EXPECT_NE(RowPath(r), to + "/Zappa/Hot/z1.mp3");
    }
    EXPECT_EQ(Bytes(to + "/Abba/Gold/other.mp3"), other);
    EXPECT_EQ(Bytes(to + "/Zappa/Hot/z1.mp3"), z1);
    EXPECT_EQ(Bytes(to + "/Abba/notes.txt"), "mine");
    EXPECT_EQ(Bytes(to + "/Abba/Gold/Folder.jpg"), "big picture");
    EXPECT_FALSE(QFileInfo::exists(Music()));
    const QString shown = (phaseTexts + itemTexts).join('\n');
    for (const QString& text : {"Reading Folder: " + to + "/Abba/Gold", "Reading Folder: " + to + "/Zappa/Hot"})
        EXPECT_TRUE(phaseTexts.contains(text)) << text.toStdString() << "\n" << shown.toStdString();
    for (const char* rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3"})
        EXPECT_TRUE(itemTexts.contains("Confirming " + to + "/" + rel)) << rel << "\n" << shown.toStdString();
    for (const char* rel : {"Cure/Wish", "Quarantaine"})
        EXPECT_FALSE(phaseTexts.contains("Reading Folder: " + to + "/" + rel)) << rel;
    ExpectLibraryOnDisk();
}

// What a move cut off leaves (some records naming the new folder while the old names are
// still there, a whole file at its new place whose record names the old one, a temporary
// copy, the album pictures in the old folder): a second move to the same folder finishes it,
// and files nothing anew.
TEST_F(MoveTest, ASecondMoveFinishesWhatACutOneBegan) {
    for (const bool otherFilesystem : {false, true}) {
        SCOPED_TRACE(otherFilesystem ? "another filesystem" : "one filesystem");
        if (otherFilesystem && Shm().isEmpty())
            GTEST_SKIP() << "No second filesystem is writable (/dev/shm): only the move on one filesystem ran";
        OpenNewLibrary();
        contents.clear();
        BuildLibrary();
        if (HasFatalFailure()) return;
        const QString to = otherFilesystem ? Shm() + "/lib" : dir + "/moved";
        // The new names: a second name of the file on one filesystem, a whole copy on another.
        const auto place = [&](const QString& rel) {
            QDir().mkpath(QFileInfo(to + "/" + rel).path());
            const QByteArray from = QFile::encodeName(Music(rel)), at = QFile::encodeName(to + "/" + rel);
            return otherFilesystem ? QFile::copy(Music(rel), to + "/" + rel) : ::link(from.constData(), at.constData()) == 0;
        };
        ASSERT_TRUE(place("Abba/Gold/a1.mp3"));
        ASSERT_TRUE(place("Abba/Gold/a2.mp3"));
        ASSERT_TRUE(place("loose.mp3"));
        ASSERT_TRUE(WriteBytes(to + "/Cure/Wish/" + librarytest::WorkName("c1.mp3"), "half a copy"));
        ASSERT_TRUE(WriteBytes(to + "/Cure/Wish/notes.txt.~Ab12Cd", "the user's"));
        ASSERT_TRUE(WriteBytes(to + "/Cure/Wish/c1.mp3.~Ab12Cd", "the user's, or the old form"));
        // A work-file name whose base no track of the library has: the user's, it stays.
        ASSERT_TRUE(WriteBytes(to + "/Cure/Wish/x.mp3.~abc123", "the user's too"));
        // a1's and loose's records name their new places.
        for (int r = 1; r <= List().Count(); ++r) {
            const QString name = List().SubItem(r, FieldFilename);
            if (name != "a1.mp3" && name != "loose.mp3") continue;
            QStringList fields = List().RowTexts(r);
            fields[FieldFolder] = name == "a1.mp3" ? to + "/Abba/Gold" : to;
            ASSERT_TRUE(ReplaceTrackRecord(TrackIdFromText(fields.at(FieldId)), JoinTrackRecord(fields)));
        }
        window->OpenLibrary(otl);  // the restart
        ASSERT_EQ(List().Count(), 5);

        boxes.Clear();
        Move(to);
        EXPECT_TRUE(Boxes("Move report").isEmpty()) << (Boxes("Move report").isEmpty() ? std::string() : Boxes("Move report").at(0).text.toStdString());
        EXPECT_EQ(LibraryFolder, to + "/");
        for (const QString rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3", "Quarantaine/q1.mp3",
                                   "loose.mp3"})
            EXPECT_EQ(Bytes(to + "/" + rel), contents.value(QFileInfo(rel).fileName())) << rel.toStdString();
        EXPECT_EQ(Bytes(to + "/Abba/Gold/Folder.jpg"), "big picture");
        EXPECT_EQ(Bytes(to + "/Abba/Gold/AlbumArtSmall.jpg"), "small picture");
        // The work copies a cut move left beside a file it placed go; other files stay.
        EXPECT_EQ(QDir(to + "/Cure/Wish").entryList(QDir::Files),
                  (QStringList{"c1.mp3", "c1.mp3.~Ab12Cd", "notes.txt.~Ab12Cd", "x.mp3.~abc123"}));
        EXPECT_FALSE(QFileInfo::exists(to + "/Cure/Wish/" + librarytest::WorkName("c1.mp3")));
        // Nothing filed anew, no old name left behind.
        EXPECT_FALSE(QFileInfo::exists(to + "/Various Artists"));
        EXPECT_FALSE(QFileInfo::exists(Music())) << QDir(Music()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',').toStdString();
        ExpectLibraryOnDisk();
    }
}

// A row that names its folder through a link to the library folder is relocated into the
// library first: its file there is the very entry its row names, which stays (its row gets the
// library's spelling) and then moves with the others.
TEST_F(MoveTest, ATrackWhoseRowNamesItsFolderThroughALinkIsMovedNotLost) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QFile::link(Music(), dir + "/link"));
    for (int r = 1; r <= List().Count(); ++r) {
        if (List().SubItem(r, FieldFilename) != "c1.mp3") continue;
        QStringList fields = List().RowTexts(r);
        fields[FieldFolder] = dir + "/link/Cure/Wish";
        ASSERT_TRUE(ReplaceTrackRecord(TrackIdFromText(fields.at(FieldId)), JoinTrackRecord(fields)));
        List().SetSubItem(r, FieldFolder, fields.at(FieldFolder));
    }
    const QString to = dir + "/moved";
    Move(to);
    EXPECT_TRUE(Boxes("Move report").isEmpty()) << (Boxes("Move report").isEmpty() ? std::string() : Boxes("Move report").at(0).text.toStdString());
    EXPECT_EQ(LibraryFolder, to + "/");
    for (const QString rel : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3", "Quarantaine/q1.mp3", "loose.mp3"})
        EXPECT_EQ(Bytes(to + "/" + rel), contents.value(QFileInfo(rel).fileName())) << rel.toStdString();
    ExpectLibraryOnDisk();
}

// A track whose record the record file lacks (a damaged file) cannot have its new place
// recorded: it stays in its old place, whole, and so do the others (the library is not split).
TEST_F(MoveTest, ATrackWithoutARecordStaysWhereItWas) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    int row = 0;
    for (int r = 1; r <= List().Count(); ++r)
        if (List().SubItem(r, FieldFilename) == "a1.mp3") row = r;
    ASSERT_GT(row, 0);
    // The record file without a1's record.
    QByteArray records;
    for (int r = 1; r <= List().Count(); ++r) {
        if (r == row) continue;
        ASSERT_TRUE(AppendTrackRecordBytes(TrackIdFromText(List().SubItem(r, FieldId)),
                                           JoinTrackRecord(List().RowTexts(r)), &records));
    }
    ASSERT_TRUE(fs::ReplaceFileWithData(TrackRecordFile, records));
    const QString to = dir + "/moved";
    Move(to);
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report.at(0).text, Report(5, 0, to + "/") + kBreak + "1 tracks could not be moved." + kBreak +
                                     "The library stays in " + Music() + "/");
    EXPECT_EQ(LibraryFolder, Music() + "/");
    EXPECT_EQ(Bytes(Music("Abba/Gold/a1.mp3")), contents.value("a1.mp3"));
    EXPECT_FALSE(QFileInfo::exists(to)) << QDir(to).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',').toStdString();
    for (int r = 1; r <= List().Count(); ++r) {
        SCOPED_TRACE(RowPath(r).toStdString());
        EXPECT_EQ(Bytes(RowPath(r)), contents.value(List().SubItem(r, FieldFilename)));
    }
    ExpectEveryRowIn(Music());
    ExpectRecordsMatchRows();
}

TEST_F(MoveTest, AFailedFinalSortStillLeavesRecordsNamingTheNewFolders) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    // A free-ID file the sort does not accept: the sort fails with its message.
    ASSERT_TRUE(WriteBytes(freeIds, QByteArray("\xff\xff\xff\x7f", 4)));
    const QString to = dir + "/moved";
    Move(to);
    EXPECT_EQ(Boxes("ID Sort failure").size(), 1);
    EXPECT_EQ(LibraryFolder, to + "/");
    for (int r = 1; r <= List().Count(); ++r) EXPECT_TRUE(RowPath(r).startsWith(to + "/"));
    ExpectRecordsMatchRows();
}

TEST_F(MoveTest, ExitDuringTheMoveWritesTheMovedRowsRecords) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    const auto endProcess = Base::EndProcess;
    int ended = 0;
    Base::EndProcess = [&](int) { ++ended; };
    // Exit comes while the second track moves (its item text is shown).
    bool exited = false;
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, window.get(), [&](const QString& t) {
        if (!exited && t.startsWith("Moving Track a2.mp3")) {
            exited = true;
            window->mnu_Library_Exit_Click();
        }
    });
    const QString to = dir + "/moved";
    Move(to);
    Base::EndProcess = endProcess;
    ASSERT_TRUE(exited);
    EXPECT_EQ(ended, 1);
    // The library stays in its main folder; the moved rows' records name their new files.
    EXPECT_EQ(LibraryFolder, Music() + "/");
    int moved = 0;
    for (int r = 1; r <= List().Count(); ++r) {
        EXPECT_TRUE(QFileInfo(RowPath(r)).isFile()) << RowPath(r).toStdString();
        if (RowPath(r).startsWith(to)) ++moved;
    }
    EXPECT_GE(moved, 1);
    ExpectRecordsMatchRows();
}

// A track that cannot be placed in the new folder (here: the new filesystem is full when it
// comes) stops the move: the tracks placed before it are taken back, so every row names its
// old place, every file is whole there, nothing of the move stays in the new folder, and the
// report names the file. A second move to a folder with room moves everything.
TEST_F(MoveTest, ATrackThatCannotBePlacedLeavesTheWholeLibraryInItsOldFolder) {
    BuildLibrary();
    if (HasFatalFailure()) return;
    // The last track in folder order, too big for the new filesystem.
    const QString big = Music("Zappa/Hot Rats/big.mp3");
    ASSERT_GT(AddTrack("Zappa/Hot Rats/big.mp3", Tags("Zappa", "Hot Rats", "big")), 0);
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(QByteArray(8 << 20, 'x')), 8 << 20);
    }
    contents["big.mp3"] = Bytes(big);
    testsupport::Ext4Mount small(dir + "/small.img", dir + "/small", 4);
    if (!small.Mounted()) GTEST_SKIP() << "no loop-mounted ext4 image: " << small.Error().toStdString();
    const QString to = dir + "/small/lib";

    Move(to);
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report.at(0).text.contains("These files could not be placed in the new folder:" + kBreak + big + kBreak))
        << report.at(0).text.toStdString();
    EXPECT_TRUE(report.at(0).text.endsWith("The library stays in " + Music() + "/")) << report.at(0).text.toStdString();
    EXPECT_EQ(LibraryFolder, Music() + "/");
    EXPECT_EQ(General("LIB_FOLDER"), Music() + "/");
    ExpectEveryRowIn(Music());
    EXPECT_EQ(Bytes(Music("Abba/Gold/Folder.jpg")), "big picture");
    EXPECT_EQ(Bytes(Music("Abba/Gold/AlbumArtSmall.jpg")), "small picture");
    // Nothing of the move is left in the new folder.
    EXPECT_FALSE(QFileInfo::exists(to)) << QDir(to).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',').toStdString();
    ExpectLibraryOnDisk();
    ExpectEveryRowIn(Music());

    boxes.Clear();
    const QString roomy = dir + "/roomy";
    Move(roomy);
    EXPECT_TRUE(Boxes("Move report").isEmpty()) << (Boxes("Move report").isEmpty() ? std::string() : Boxes("Move report").at(0).text.toStdString());
    EXPECT_EQ(LibraryFolder, roomy + "/");
    ExpectEveryRowIn(roomy);
    EXPECT_EQ(Bytes(roomy + "/Abba/Gold/Folder.jpg"), "big picture");
    EXPECT_FALSE(QFileInfo::exists(Music()));
    ExpectLibraryOnDisk();
}

}  // namespace

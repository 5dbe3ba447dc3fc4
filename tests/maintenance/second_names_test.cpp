// The second names a cut relocation leaves: the note of the moves in progress belongs to the
// library whose command made them, and only a load of that library takes an old name away,
// only when it is the second name of the file its row names. And the play list after Library >
// Move names the tracks where they are now.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/txn/library_place.h"
#include "app/player/player.h"
#include "platform/fs/moves_note.h"
#include "platform/fs/notes.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;

namespace {

bool Link(const QString& from, const QString& to) {
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

qint64 Size(const QString& path) { return QFileInfo(path).size(); }

class SecondNames : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    // Relocates the only row's track from "loose/a1.mp3" into Abba/Gold; true when its row and
    // file are there then.
    bool RelocateOne(bool add = true) {
        if (add) AddTrack("loose/a1.mp3", Tags("Abba", "Gold", "a1"));
        List().SetSelectedItem(1);
        window->mnu_Library_Relocate_Track_Click();
        return RowPath(1) == Music("Abba/Gold/a1.mp3") && !QFileInfo::exists(Music("loose/a1.mp3"));
    }
};

// Two libraries over one tree: library A's relocation was cut after its record named the new
// place (both names on the disk, A's note naming them). A load of library B, whose row names
// the old place, leaves A's note and both names alone; A's own load then takes the old name.
TEST_F(SecondNames, OnlyTheLibraryThatNotedAMoveJudgesIt) {
    // Library B: the same tree, its record file a copy of A's before the relocation (its row
    // names the old place).
    AddTrack("loose/a1.mp3", Tags("Abba", "Gold", "a1"));
    QDir().mkpath(dir + "/b");
    const librarytest::LibraryFileSet b = librarytest::WriteLibraryFileSet(
        dir + "/b", Music(), testsupport::ReadAll(records), testsupport::ReadAll(freeIds), 1, General("ID_COUNT").toInt());
    ASSERT_TRUE(b.written);
    const QString aOtl = otl;
    ASSERT_TRUE(RelocateOne(false));
    const QString oldPath = Music("loose/a1.mp3"), newPath = Music("Abba/Gold/a1.mp3");
    // What a cut between the record's write and the old name's removal leaves.
    ASSERT_TRUE(Link(newPath, oldPath));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), oldPath, newPath));
    const QString noteOfA = movesnote::NotePath(txn::OpenLibraryPlace());
    EXPECT_EQ(QFileInfo(noteOfA).absolutePath(), QFileInfo(records).absolutePath());
    const qint64 noted = Size(noteOfA);
    ASSERT_GT(noted, 0);
    window->OpenLibrary(b.otl);
    ASSERT_EQ(LibraryFile, b.otl);
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), oldPath);
    EXPECT_TRUE(QFileInfo(oldPath).isFile());
    EXPECT_TRUE(QFileInfo(newPath).isFile());
    EXPECT_EQ(Size(noteOfA), noted);

    window->OpenLibrary(aOtl);
    ASSERT_EQ(LibraryFile, aOtl);
    EXPECT_FALSE(QFileInfo::exists(oldPath));
    EXPECT_TRUE(QFileInfo(newPath).isFile());
    EXPECT_EQ(RowPath(1), newPath);
    EXPECT_EQ(Size(noteOfA), 0);
}

// A noted pair that is not what a cut relocation of this library leaves: every name stays.
TEST_F(SecondNames, ANotedPairThatIsNoCutMoveLeavesEveryNameAlone) {
    ASSERT_TRUE(RelocateOne());
    const QString track = Music("Abba/Gold/a1.mp3");
    const QByteArray content = testsupport::ReadAll(track);
    struct Case {
        const char* name;
        std::function<QString()> make;  // the user's name made beside the track: the pair's other name
        bool trackIsOld;                // the pair notes the track's own name as the old one
    };
    const QString mine = Outside("mine/a1.mp3");
    const std::vector<Case> cases = {
        // The user's hard link outside the library, noted as the new name of a move the row
        // never followed (a stale pair).
        {"the user's link as the new name", [&] { return Link(track, mine) ? mine : QString(); }, true},
        // The user's hard link outside the library, noted as the old name of a move the row
        // followed: the file's only other name, yet outside the library.
        {"the user's link outside as the old name", [&] { return Link(track, mine) ? mine : QString(); }, false},
        // The user's link at the old name of a file that has a third name.
        {"a file of three names",
         [&] {
             return Link(track, mine) && Link(track, Outside("mine/third.mp3")) ? mine : QString();
         },
         false},
        // An equal copy, another file.
        {"an equal copy", [&] { return QFile::copy(track, mine) ? mine : QString(); }, false},
        // A symbolic link to the track.
        {"a symbolic link", [&] { return QFile::link(track, mine) ? mine : QString(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Outside("mine")).removeRecursively();
        QDir().mkpath(Outside("mine"));
        const QString other = c.make();
        ASSERT_FALSE(other.isEmpty());
        ASSERT_TRUE(c.trackIsOld ? movesnote::Note(txn::OpenLibraryPlace(), track, other) : movesnote::Note(txn::OpenLibraryPlace(), other, track));
        window->OpenLibrary(otl);
        EXPECT_EQ(testsupport::ReadAll(track), content);
        EXPECT_TRUE(QFileInfo(other).isFile() || QFileInfo(other).isSymLink());
        EXPECT_EQ(testsupport::ReadAll(other), content);
        EXPECT_EQ(Size(movesnote::NotePath(txn::OpenLibraryPlace())), 0);
    }
}

// A noted name is looked up from the library folder one name at a time, and a link on the way
// is not followed: a second name reached through a linked folder in the library stays, and a
// name outside the library is never taken for one inside it.
TEST_F(SecondNames, ANameOutsideTheLibraryOrThroughALinkedFolderStays) {
    ASSERT_TRUE(RelocateOne());
    const QString track = Music("Abba/Gold/a1.mp3");
    QDir().mkpath(Outside("mine"));
    ASSERT_TRUE(Link(track, Outside("mine/a1.mp3")));
    ASSERT_TRUE(QFile::link(Outside("mine"), Music("linked")));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), Music("linked/a1.mp3"), track));
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    EXPECT_TRUE(QFileInfo(Outside("mine/a1.mp3")).isFile());
    EXPECT_TRUE(QFileInfo(track).isFile());

    // A path beside the library folder whose name is as long as the library folder's: what
    // follows it names a second name in the library, which no note names.
    QFile::remove(Outside("mine/a1.mp3"));
    QDir().mkpath(Music("loose"));
    ASSERT_TRUE(Link(track, Music("loose/a1.mp3")));
    QString beside = Music();
    while (beside.endsWith(QLatin1Char('/'))) beside.chop(1);
    beside[beside.size() - 1] = QLatin1Char(beside.back() == QLatin1Char('x') ? 'y' : 'x');
    ASSERT_FALSE(QFileInfo::exists(beside));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), beside + "/loose/a1.mp3", track));
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    EXPECT_TRUE(QFileInfo(Music("loose/a1.mp3")).isFile());
    EXPECT_TRUE(QFileInfo(track).isFile());
}

// A cut command left two names of one file in the library; the records decide which goes, and
// only where rows name exactly one of them: names that rows name both stay (a user's two names
// of one file, both in the library as two rows).
TEST_F(SecondNames, TheNameNoRowNamesGoesAndANamedOneStays) {
    const QString track = Music("Abba/Gold/a1.mp3"), other = Music("loose/a1.mp3");
    struct Case {
        const char* name;
        bool noteOtherAsOld;  // the pair: (other, track), else (track, other)
        bool otherHasRow;     // a second row names the other name
        bool otherStays;
        bool third = false;   // the file has a third name in the library, the user's
    };
    const Case cases[] = {
        {"the old name no row names", true, false, false},
        {"the new name no row names (cut before the records)", false, false, false},
        {"the old name a row names", true, true, true},
        {"the new name a row names", false, true, true},
        {"a file with a third name", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewLibrary();
        ASSERT_TRUE(RelocateOne());
        QDir().mkpath(Music("loose"));
        ASSERT_TRUE(Link(track, other));
        if (c.third) {
            ASSERT_TRUE(Link(track, Music("loose/third.mp3")));
        }
        if (c.otherHasRow) {
            ASSERT_TRUE(window->Add_MP3(other));
            ASSERT_EQ(List().Count(), 2);
        }
        ASSERT_TRUE(c.noteOtherAsOld ? movesnote::Note(txn::OpenLibraryPlace(), other, track) : movesnote::Note(txn::OpenLibraryPlace(), track, other));
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        EXPECT_TRUE(QFileInfo(track).isFile());
        EXPECT_EQ(QFileInfo(other).isFile(), c.otherStays);
        EXPECT_EQ(Size(movesnote::NotePath(txn::OpenLibraryPlace())), 0);
    }
    // Two names that no row names (a track whose record never reached the disk): the new one
    // goes, as if the move had never begun.
    const QString before = Music("loose/z.mp3"), after = Music("Z/z.mp3");
    QDir().mkpath(Music("Z"));
    ASSERT_TRUE(testsupport::WriteAll(before, "not yet a track"));
    ASSERT_TRUE(Link(before, after));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), before, after));
    window->OpenLibrary(otl);
    EXPECT_TRUE(QFileInfo(before).isFile());
    EXPECT_FALSE(QFileInfo::exists(after));
}

// A note the last version left after a cut (its own format: a first line, then per pair the two
// paths' lengths, least significant byte first, the paths and their seal) is still finished
// after an update, and emptied; one of its seals that does not hold leaves it as it is.
TEST_F(SecondNames, ANoteInTheLastVersionsFormatIsStillFinished) {
    ASSERT_TRUE(RelocateOne());
    const QString track = Music("Abba/Gold/a1.mp3"), second = Music("loose/a1.mp3");
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    const auto lastVersions = [&](bool spoilt) {
        const QByteArray oldPath = second.toUtf8(), newPath = track.toUtf8();
        QByteArray entry;
        for (const qsizetype n : {oldPath.size(), newPath.size()})
            for (int i = 0; i < 4; ++i) entry.append(char((quint32(n) >> (8 * i)) & 0xFF));
        entry += oldPath + newPath;
        QByteArray seal = fs::SealNote(fs::NoteBinding("moves", TrackRecordFile), entry);
        if (spoilt) seal[0] = char(seal[0] ^ 1);
        return "Tunarium moves in progress\n" + entry + seal;
    };
    for (const bool spoilt : {false, true}) {
        SCOPED_TRACE(spoilt ? "a seal that does not hold" : "sealed");
        QDir().mkpath(Music("loose"));
        ASSERT_TRUE(Link(track, second));
        const QByteArray bytes = lastVersions(spoilt);
        ASSERT_TRUE(testsupport::WriteAll(note, bytes));
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        EXPECT_TRUE(QFileInfo(track).isFile());
        EXPECT_EQ(QFileInfo::exists(second), spoilt);
        EXPECT_EQ(testsupport::ReadAll(note), spoilt ? bytes : QByteArray());
        EXPECT_EQ(Boxes("Library note").size(), spoilt ? 1 : 0);
        QFile::remove(second);
    }
}

// Whatever stands at the note's name that is not this program's note for this library, as
// this user, is neither acted on nor changed: the library opens, the names the note gives stay,
// and the load says so once. Read within a bound: a large file of zeros costs no memory, and
// holds nothing (a first write whose data a power cut lost): it is emptied without a word.
TEST_F(SecondNames, ANoteThisProgramDidNotWriteForThisLibraryIsLeftAndSaidOnce) {
    ASSERT_TRUE(RelocateOne());
    const QString track = Music("Abba/Gold/a1.mp3"), second = Music("loose/a1.mp3");
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    const QString kept = Outside("kept.moves");
    QDir().mkpath(Outside(""));
    // A genuine note of the stale pair, as this library's command writes it.
    const auto genuine = [&] {
        QFile::remove(movesnote::NotePath(txn::OpenLibraryPlace()));
        EXPECT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), second, track));
        return testsupport::ReadAll(movesnote::NotePath(txn::OpenLibraryPlace()));
    };
    struct Case {
        const char* name;
        std::function<void()> make;  // puts something at the note's name
        bool holdsNothing = false;   // zeros only: emptied, and nothing said
    };
    const std::vector<Case> cases = {
        {"a note whose seal does not hold",
         [&] {
             QByteArray bytes = genuine();
             bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 1);
             testsupport::WriteAll(note, bytes);
         }},
        {"a note sealed for another library",
         [&] {
             const QString own = TrackRecordFile;
             TrackRecordFile = dir + "/other.records";
             const QByteArray bytes = genuine();
             TrackRecordFile = own;
             QFile::remove(dir + "/other.records.moves");
             testsupport::WriteAll(note, bytes);
         }},
        {"a note written whole by another program",
         [&] { testsupport::WriteAll(note, "Tunarium moves in progress\n" + second.toUtf8() + '\0' + track.toUtf8() + '\0'); }},
        {"32 MB of zeros (sparse)",
         [&] {
             QFile f(note);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(qint64(32) << 20));
         },
         true},
        {"255 MB of zeros (sparse)",
         [&] {
             QFile f(note);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(qint64(255) << 20));
         },
         true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0); }},
        {"a link to a genuine note elsewhere",
         [&] {
             testsupport::WriteAll(kept, genuine());
             QFile::remove(note);
             ASSERT_TRUE(QFile::link(kept, note));
         }},
        {"a genuine note with a second name",
         [&] {
             genuine();
             ASSERT_TRUE(Link(note, kept));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(note);
        QFile::remove(kept);
        QFile::remove(second);
        QDir().mkpath(Music("loose"));
        ASSERT_TRUE(Link(track, second));
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(note).constData(), &before), 0);
        const QByteArray bytes = S_ISREG(before.st_mode) && before.st_size < (1 << 20) ? testsupport::ReadAll(note) : QByteArray();
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const long peakBefore = usage.ru_maxrss;
        boxes.Clear();
        window->OpenLibrary(otl);
        ::getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss - peakBefore, 16 * 1024) << "kB more at the peak";
        ASSERT_EQ(LibraryFile, otl);
        EXPECT_EQ(List().Count(), 1);
        EXPECT_TRUE(QFileInfo(track).isFile());
        EXPECT_TRUE(QFileInfo(second).isFile());
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(note).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        const auto said = Boxes("Library note");
        if (c.holdsNothing) {
            EXPECT_EQ(after.st_size, 0);
            EXPECT_TRUE(said.isEmpty());
            QFile::remove(note);
            continue;
        }
        EXPECT_EQ(after.st_size, before.st_size);
        if (!bytes.isEmpty()) {
            EXPECT_EQ(testsupport::ReadAll(note), bytes);
        }
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said.at(0).text.contains(note)) << said.at(0).text.toStdString();
        QFile::remove(note);
    }
}

// A note the load did not act on is the next load's to judge: a command that ends after the load
// (Refresh, whose end empties the note of the pairs it made itself) leaves it as it is.
TEST_F(SecondNames, ANoteTheLoadLeftStaysThroughTheCommandsAfterIt) {
    ASSERT_TRUE(RelocateOne());
    const QString track = Music("Abba/Gold/a1.mp3"), second = Music("loose/a1.mp3");
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    QDir().mkpath(Music("loose"));
    ASSERT_TRUE(Link(track, second));
    // A note of this program's whose seal does not hold: written by this run, then spoilt.
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), second, track));
    QByteArray bytes = testsupport::ReadAll(note);
    ASSERT_FALSE(bytes.isEmpty());
    bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 1);
    ASSERT_TRUE(testsupport::WriteAll(note, bytes));
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    EXPECT_EQ(Boxes("Library note").size(), 1);
    EXPECT_EQ(testsupport::ReadAll(note), bytes);
    boxes.Clear();
    boxes.Answer(ui::No);  // no sort after the report
    window->mnu_Library_Refresh_Click();
    EXPECT_EQ(Boxes("Refresh Report").size(), 1);
    EXPECT_EQ(testsupport::ReadAll(note), bytes);
    EXPECT_TRUE(QFileInfo(second).isFile());
}

// A note that cannot be written stops the command before it moves anything, and says why;
// a file of the user's at the note's name is not written over.
TEST_F(SecondNames, ANoteThatCannotBeWrittenStopsTheCommandFirst) {
    AddTrack("loose/a1.mp3", Tags("Abba", "Gold", "a1"));
    AddTrack("loose/c1.mp3", Tags("Cure", "Wish", "c1"));
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder at the note's name" : "a user's file at the note's name");
        QFile::remove(note);
        QDir(note).removeRecursively();
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(note));
        } else {
            ASSERT_TRUE(testsupport::WriteAll(note, "my own notes"));
        }
        List().SetMultiSelect(true);
        List().SetSelected(1, true);
        List().SetSelected(2, true);
        boxes.Clear();
        window->mnu_Library_Relocate_Selection_Click();
        EXPECT_TRUE(QFileInfo(Music("loose/a1.mp3")).isFile());
        EXPECT_TRUE(QFileInfo(Music("loose/c1.mp3")).isFile());
        EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/a1.mp3")));
        EXPECT_FALSE(QFileInfo::exists(Music("Cure/Wish/c1.mp3")));
        ASSERT_EQ(Boxes("Relocate failure").size(), 1);
        EXPECT_TRUE(Boxes("Relocate failure").at(0).text.contains(note)) << Boxes("Relocate failure").at(0).text.toStdString();
        ExpectRecordsMatchRows();
        if (!folder) {
            EXPECT_EQ(testsupport::ReadAll(note), "my own notes");
        }
    }
}

// A moves note of a command cut off in a second home (sealed under another key), or another
// user's: a command here that would write into it stops first, saying whose it is and how to
// finish it, and the note is neither added to nor emptied.
TEST_F(SecondNames, ANoteThisHomeCannotReadIsNeitherAddedToNorEmptiedAndTheCommandStops) {
    AddTrack("loose/a1.mp3", Tags("Abba", "Gold", "a1"));
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    const QString keyFile =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/OrvoTunarium/notes.key";
    for (const bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "another user's note" : "a note sealed in another home");
        if (otherUser && ::geteuid() != 0) {
            std::printf("[  SKIPPED ] another user's note: needs root to give a file to another user\n");
            continue;
        }
        QFile::remove(note);
        // A move of the other home's: two names it noted, sealed with its key.
        ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), Music("elsewhere/x.mp3"), Music("elsewhere/y.mp3")));
        if (otherUser) ASSERT_EQ(::chown(QFile::encodeName(note).constData(), 65534, 65534), 0);
        else ASSERT_TRUE(QFile::remove(keyFile));
        const QByteArray planted = testsupport::ReadAll(note);
        // The library opened in this home: the note is said once and left.
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        EXPECT_EQ(Boxes("Library note").size(), 1);
        List().SetSelectedItem(1);
        boxes.Clear();
        window->mnu_Library_Relocate_Track_Click();
        EXPECT_TRUE(QFileInfo(Music("loose/a1.mp3")).isFile());
        EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/a1.mp3")));
        EXPECT_EQ(RowPath(1), Music("loose/a1.mp3"));
        ASSERT_EQ(Boxes("Relocate failure").size(), 1);
        const QString text = Boxes("Relocate failure").at(0).text;
        EXPECT_TRUE(text.contains(note)) << text.toStdString();
        EXPECT_TRUE(text.contains(otherUser ? "Open the Library as" : "Open the Library there")) << text.toStdString();
        EXPECT_EQ(testsupport::ReadAll(note), planted);
        ExpectRecordsMatchRows();
    }
}

// After Library > Move every play-list entry of a moved track names its new path.
TEST_F(SecondNames, ThePlayListNamesTheMovedTracksNewPaths) {
    AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
    AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
    PlayListCount = 0;
    const QString outside = Outside("elsewhere.mp3");
    QDir().mkpath(Outside(""));
    ASSERT_TRUE(QFile::copy(Music("Abba/Gold/a1.mp3"), outside));
    for (const QString& path : {Music("Abba/Gold/a1.mp3"), Music("Cure/Wish/c1.mp3"), Music("Abba/Gold/a1.mp3"), outside})
        ASSERT_TRUE(AppendPlayListEntry(path));
    const QString to = dir + "/moved";
    QDir().mkpath(to);
    boxes.Answer(ui::OK).Folder(to);
    window->mnu_Library_Move_Click();
    ASSERT_EQ(LibraryFolder, to + "/");
    QStringList entries;
    for (int i = 1; i <= PlayListCount; ++i) entries << PlayListFiles.at(i);
    entries.sort();
    QStringList expected{to + "/Abba/Gold/a1.mp3", to + "/Abba/Gold/a1.mp3", to + "/Cure/Wish/c1.mp3", outside};
    expected.sort();
    EXPECT_EQ(entries, expected);
    for (const QString& entry : std::as_const(entries)) EXPECT_TRUE(QFileInfo(entry).isFile()) << entry.toStdString();
    PlayListCount = 0;
}

}  // namespace

// What the library load repairs and what it refuses, on library file sets on disk: records
// the user did not accept, ID_COUNT below the slots in the file, record files cut mid-record
// or with a damaged size field, free-ID files that are stale, foreign or huge, and library
// files naming paths that are not UTF-8.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/txn/library_place.h"
#include "platform/fs/moves_note.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using librarytest::FreeIdBytes;
using librarytest::ReadFreeIds;
using librarytest::RecordBytes;
using librarytest::TrackTags;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

QStringList Fields(int n, const QString& folder) {
    return {QStringLiteral("Artist %1").arg(n), QStringLiteral("Album"), QString::number(n),
            QStringLiteral("Title %1").arg(n), QStringLiteral("03:00"), QStringLiteral("2001"), QStringLiteral("Pop"),
            QStringLiteral("No"), folder, QStringLiteral("file%1.mp3").arg(n, 3, 10, QLatin1Char('0')),
            TrackIdText(n), QStringLiteral("01.02.2003 04:05:06"), QStringLiteral("12345")};
}

QByteArray Rec(int n, const QString& folder = QStringLiteral("/music/A")) {
    return RecordBytes(n, JoinTrackRecord(Fields(n, folder)));
}

// The keys of the record file in file order; every record must be whole.
QVector<qint32> Keys(const QString& path) {
    const QByteArray data = ReadAll(path);
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    QVector<qint32> keys;
    while (reader.Next(&r)) {
        EXPECT_EQ(r.shape, TrackRecordReader::Shape::Whole) << "at offset " << r.offset;
        keys << TrackRecordKeyId(r.key);
    }
    return keys;
}

bool Distinct(QVector<qint32> keys) {
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// A library file set by its record file's bytes and the library file's counts.
struct RecordFileCase {
    const char* name;
    QByteArray records;
    int albumCount, idCount;
};

class LoadRepair : public librarytest::LibraryWindowTest {
protected:
    void Reopen() {
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
    }
    // Writes a library file set without opening it.
    void Write(const QByteArray& recordData, const QByteArray& freeIdData, int albumCount, int idCount) {
        QDir().mkpath(Music());
        const librarytest::LibraryFileSet set =
            librarytest::WriteLibraryFileSet(dir, Music(), recordData, freeIdData, albumCount, idCount);
        ASSERT_TRUE(set.written);
        otl = set.otl;
        records = set.records;
        freeIds = set.freeIds;
    }
    // Opens the set and expects "Open Library Failure" with no file of the set changed.
    void ExpectRefused() {
        const QByteArray otlBefore = ReadAll(otl), recordsBefore = ReadAll(records);
        const QFileInfo freeBefore(freeIds);
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_FALSE(ui::script::History().isEmpty());
        EXPECT_EQ(ui::script::History().last().title, QStringLiteral("Open Library Failure"));
        EXPECT_TRUE(LibraryFile.isEmpty());
        EXPECT_EQ(List().Count(), 0);
        EXPECT_EQ(ReadAll(otl), otlBefore);
        EXPECT_EQ(ReadAll(records), recordsBefore);
        EXPECT_EQ(QFileInfo(freeIds).size(), freeBefore.size());
        EXPECT_EQ(QFileInfo(freeIds).lastModified(), freeBefore.lastModified());
        EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("Quarantaine"))));
    }
};

TEST_F(LoadRepair, ARecordAnsweredNoStaysInTheFileThroughTheResort) {
    QStringList tooMany = Fields(2, QStringLiteral("/music/A"));
    tooMany << QStringLiteral("unknown extra");
    // Slot 3 is free but the free-ID file lists the live slot 1 as well: the load re-sorts.
    const QByteArray refused = RecordBytes(2, tooMany.join(QLatin1Char('|')));
    Write(Rec(1, "/music/B") + refused + RecordBytes(3, QString()) + Rec(4, "/music/A"), FreeIdBytes({3, 1}), 2, 4);
    ui::script::QueueAnswer(ui::No);
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ(List().SubItem(1, FieldFilename), QStringLiteral("file004.mp3"));  // sorted by folder
    // The sort wrote the rows as 1 and 2 and kept the refused record as 3.
    EXPECT_EQ(Keys(records), (QVector<qint32>{1, 2, 3}));
    const QList<librarytest::Record> stored = librarytest::ReadRecords(records);
    ASSERT_EQ(stored.size(), 3);
    QStringList expected = tooMany;
    expected[FieldId] = TrackIdText(3);
    EXPECT_EQ(stored.at(2).text, expected.join(QLatin1Char('|')));
    EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QStringLiteral("3"));
    EXPECT_EQ(General(QStringLiteral("ALBUM_COUNT")), QStringLiteral("2"));

    // A new track takes the slot after it; the record is asked about again on the next load.
    AddTrack(QStringLiteral("X/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
    EXPECT_EQ(List().SubItem(3, FieldId), TrackIdText(4));
    ui::script::QueueAnswer(ui::No);
    Reopen();
    EXPECT_EQ(List().Count(), 3);
    EXPECT_EQ(ui::script::History().first().title, QStringLiteral("Invalid MP3 Items"));
    EXPECT_EQ(Keys(records), (QVector<qint32>{1, 2, 3, 4}));
    // A later sort keeps it too.
    window->mnu_Library_Sort_Click();
    EXPECT_EQ(librarytest::ReadRecords(records).size(), 4);
}

TEST_F(LoadRepair, FreeSlotsPastIdCountAreCountedSoNoKeyIsUsedTwice) {
    // ID_COUNT says 3, but the file holds a fourth, free slot at its end.
    Write(Rec(1) + Rec(2) + Rec(3) + RecordBytes(4, QString()), QByteArray(), 3, 3);
    Reopen();
    AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
    EXPECT_TRUE(Distinct(Keys(records))) << ::testing::PrintToString(Keys(records));
    Reopen();
    EXPECT_EQ(List().Count(), 4);
    EXPECT_TRUE(Distinct(Keys(records)));
    QStringList files;
    for (int i = 1; i <= List().Count(); ++i) files << List().SubItem(i, FieldFilename);
    files.removeDuplicates();
    EXPECT_EQ(files.size(), 4);
}

TEST_F(LoadRepair, AnEmptySlotThatNoFreeIdNamesIsFreeAgain) {
    // Slot 3 is empty and the free-ID file is empty: what a command that stopped between
    // emptying the free-ID file and rewriting the record file leaves. ALBUM_COUNT as the rows
    // count them, or as the old library had it.
    const QByteArray slotBytes = Rec(1) + Rec(2) + RecordBytes(3, QString()) + Rec(4) + Rec(5) + Rec(6);
    for (const int albumCount : {5, 4}) {
        SCOPED_TRACE(albumCount);
        Write(slotBytes, QByteArray(), albumCount, 6);
        Reopen();
        EXPECT_EQ(List().Count(), 5);
        EXPECT_EQ(IdCount, 6);
        EXPECT_EQ(FreeIds.mid(1, FreeIdCount), (QVector<qint32>{3}));
        EXPECT_EQ(ReadFreeIds(freeIds), (QVector<qint32>{3}));
        EXPECT_EQ(ReadAll(records), slotBytes);  // no re-sort: the slot is merely listed again

        // The next track takes the slot, and nothing is left to repair afterwards.
        AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
        EXPECT_EQ(List().SubItem(6, FieldId), TrackIdText(3));
        EXPECT_EQ(Keys(records), (QVector<qint32>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(ReadAll(freeIds), QByteArray());
        Reopen();
        EXPECT_EQ(List().Count(), 6);
        EXPECT_EQ(FreeIdCount, 0);
        EXPECT_EQ(IdCount, 6);
    }
}

TEST_F(LoadRepair, ARecordFileCutMidRecordIsMendedBeforeAnythingIsAppended) {
    // A crash while the fourth record was appended (ID_COUNT had been written first).
    const QByteArray whole = Rec(1) + Rec(2) + Rec(3);
    Write(whole + Rec(4).left(30), QByteArray(), 3, 4);
    Reopen();
    EXPECT_EQ(List().Count(), 3);  // no ghost row
    EXPECT_EQ(ReadAll(records), whole);
    AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
    Reopen();
    ASSERT_EQ(List().Count(), 4);
    EXPECT_EQ(List().Text(4), QStringLiteral("New"));
    EXPECT_TRUE(Distinct(Keys(records)));
    EXPECT_EQ(Keys(records).size(), 4);

    // The first record of a new library cut inside its key.
    Write(Rec(1).left(6), QByteArray(), 0, 1);
    Reopen();
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(ReadAll(records), QByteArray());
    AddTrack(QStringLiteral("A/first.mp3"), TrackTags{.artist = QStringLiteral("First")});
    Reopen();
    EXPECT_EQ(List().Count(), 1);
    EXPECT_EQ(Keys(records).size(), 1);
}

// A record cut short among whole ones is left out, however much of it is missing: its size
// field then points into the next record, at zeros of that record's size field for cuts of 12
// and 13 bytes, which look like a terminator to a walk that trusts the size field, and 11 bytes,
// which put the record's first zero (the next record's size field) right where its own size
// field says, so that it looks whole with the next record's key in its text.
TEST_F(LoadRepair, ARecordCutShortBeforeWholeOnesIsLeftOutWhereverItsSizeFieldPoints) {
    for (int cut = 1; cut <= 24; ++cut) {
        SCOPED_TRACE(cut);
        Write(Rec(1) + Rec(2).chopped(cut) + Rec(3) + Rec(4), QByteArray(), 3, 4);
        Reopen();
        ASSERT_EQ(List().Count(), 3);
        for (int row = 1; row <= 3; ++row) EXPECT_EQ(List().Text(row), QStringLiteral("Artist %1").arg(row == 1 ? 1 : row + 1));
        EXPECT_EQ(Keys(records).size(), 3);
        window->CloseLibrary();
    }
}

// What a power cut leaves of a record file or library file whose data had not reached the disk
// (empty, short, zeros where records were) is an open failure, with no file changed: opened,
// the library would show fewer tracks or none, and its next write would make that so for good.
TEST_F(LoadRepair, ARecordFileOrLibraryFileLeftEmptyShortOrZeroedIsAnOpenFailure) {
    const QByteArray three = Rec(1) + Rec(2) + Rec(3);
    const RecordFileCase cases[] = {
        {"empty, three tracks counted", QByteArray(), 3, 3},
        {"one record, three tracks counted", Rec(1), 3, 3},
        {"zeros", QByteArray(three.size(), '\0'), 3, 3},
        {"zeros between records", Rec(1) + QByteArray(Rec(2).size(), '\0') + Rec(3), 3, 3},
        {"the tail zeroed", three.left(Rec(1).size() + 20) + QByteArray(three.size() - Rec(1).size() - 20, '\0'), 3, 3},
    };
    for (const RecordFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.records, QByteArray(), c.albumCount, c.idCount);
        ExpectRefused();
    }
    // The library file itself left as zeros.
    Write(three, QByteArray(), 3, 3);
    ASSERT_TRUE(WriteAll(otl, QByteArray(int(QFileInfo(otl).size()), '\0')));
    ExpectRefused();
    // Whole files of a library counted right open as before.
    Write(three, QByteArray(), 3, 3);
    Reopen();
    EXPECT_EQ(List().Count(), 3);
    // One record fewer than counted is what a kill leaves between Remove's taking a record out
    // and its writing the new count: it opens with the records there are.
    Write(Rec(1) + Rec(2), QByteArray(), 3, 3);
    Reopen();
    EXPECT_EQ(List().Count(), 2);
}

// A torn addition: records added in place whose new length reached the disk before their
// bytes (ext4 commits a file's size with any other file's flush) leave zeros after the last
// whole record. That is no damaged file: the library opens with the whole records, the zeros
// are cut off and the counts written for what is there; a second load finds nothing to mend.
// So too a record file one slot short of ID_COUNT with no free entry for it (a sort killed
// between its writes): the counts are put right once, not left for every later load.
TEST_F(LoadRepair, ATornAdditionOrAMissingLastSlotOpensWithTheWholeRecordsAndIsRepairedOnce) {
    const QByteArray three = Rec(1) + Rec(2) + Rec(3);
    const RecordFileCase cases[] = {
        {"one record torn", three + QByteArray(Rec(4).size(), '\0'), 4, 4},
        {"two records torn", three + QByteArray(Rec(4).size() + Rec(5).size(), '\0'), 5, 5},
        {"the last slot missing", three, 3, 4},
        {"the last slot missing, counted", three, 4, 4},
    };
    for (const RecordFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Music()).removeRecursively();
        Write(c.records, QByteArray(), c.albumCount, c.idCount);
        Reopen();
        EXPECT_TRUE(boxes.History().isEmpty() || boxes.History().last().title != QStringLiteral("Open Library Failure"));
        EXPECT_EQ(List().Count(), 3);
        EXPECT_EQ(ReadAll(records), three);
        EXPECT_EQ(Keys(records), (QVector<qint32>{1, 2, 3}));
        EXPECT_EQ(General(QStringLiteral("ALBUM_COUNT")), QStringLiteral("3"));
        EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QStringLiteral("3"));
        // The second start finds the library as the first one left it.
        const QByteArray otlAfter = ReadAll(otl);
        Reopen();
        EXPECT_EQ(List().Count(), 3);
        EXPECT_EQ(ReadAll(records), three);
        EXPECT_EQ(ReadAll(otl), otlAfter);
    }
}

// A file that a relocation cut by a power cut left under two names: the load takes away the old
// name once its row names the new one, and only a name the program noted making: the new name
// of a move the record never followed stays (the next relocation takes it), a file with a third
// name stays whole, and so does a noted name that is no longer a name of the same file.
TEST_F(LoadRepair, TheLoadTakesAwayASecondNameACutRelocationLeftAndNoOther) {
    const QString a = Music(QStringLiteral("A"));
    QDir().mkpath(a);
    QDir().mkpath(Music(QStringLiteral("B")));
    QDir().mkpath(Music(QStringLiteral("C")));
    Write(Rec(1, a) + Rec(2, a), QByteArray(), 2, 2);
    const QString one = a + QStringLiteral("/file001.mp3"), two = a + QStringLiteral("/file002.mp3");
    ASSERT_TRUE(WriteAll(one, "track one"));
    ASSERT_TRUE(WriteAll(two, "track two"));
    Reopen();  // the note lies beside the open library's record file
    const auto link = [](const QString& from, const QString& to) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    // Track 1 was moved to A (its row names A): its old name in B is the second name.
    const QString oldOne = Music(QStringLiteral("B/file001.mp3"));
    ASSERT_TRUE(link(one, oldOne));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), oldOne, one));
    // Track 2 was about to move to C (its row still names A): the new name in C stays.
    const QString newTwo = Music(QStringLiteral("C/file002.mp3"));
    ASSERT_TRUE(link(two, newTwo));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), two, newTwo));
    // The user's own name of track 2, and a noted name that is another file now.
    const QString mine = Music(QStringLiteral("C/mine.mp3"));
    ASSERT_TRUE(link(two, mine));
    const QString other = Music(QStringLiteral("B/file002.mp3"));
    ASSERT_TRUE(WriteAll(other, "another file"));
    ASSERT_TRUE(movesnote::Note(txn::OpenLibraryPlace(), two, other));

    Reopen();
    EXPECT_EQ(List().Count(), 2);
    EXPECT_FALSE(QFileInfo::exists(oldOne));
    EXPECT_EQ(ReadAll(newTwo), QByteArray("track two"));
    EXPECT_EQ(ReadAll(one), QByteArray("track one"));
    EXPECT_EQ(ReadAll(two), QByteArray("track two"));
    EXPECT_EQ(ReadAll(mine), QByteArray("track two"));
    EXPECT_EQ(ReadAll(other), QByteArray("another file"));
    EXPECT_EQ(QFileInfo(movesnote::NotePath(txn::OpenLibraryPlace())).size(), 0);
}

TEST_F(LoadRepair, ADamagedSizeFieldIsMendedOnLoad) {
    QByteArray damaged = Rec(2);
    damaged[10] = '\x40';  // the size field's high byte
    Write(Rec(1) + damaged + Rec(3), QByteArray(), 3, 3);
    Reopen();
    EXPECT_EQ(List().Count(), 3);
    EXPECT_EQ(ReadAll(records), Rec(1) + Rec(2) + Rec(3));
    // Adds work again.
    AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
    Reopen();
    EXPECT_EQ(List().Count(), 4);
    EXPECT_EQ(Keys(records), (QVector<qint32>{1, 2, 3, 4}));
}

// A run killed after a single record change reached the change journal: the load shows the
// change in the row and puts it into the record file, whose journal it empties.
TEST_F(LoadRepair, AChangeAKilledRunLeftInTheJournalIsInTheRowAndTheRecordFile) {
    Write(Rec(1) + Rec(2) + Rec(3), QByteArray(), 3, 3);
    Reopen();
    QStringList changed = Fields(2, QStringLiteral("/music/A"));
    changed[FieldTitle] = QStringLiteral("Changed Title");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = ReplaceTrackRecord(2, JoinTrackRecord(changed));
        ::kill(::getpid(), SIGKILL);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(ReadAll(records), Rec(1) + Rec(2) + Rec(3));  // the change is in the journal only
    Reopen();
    ASSERT_EQ(List().Count(), 3);
    EXPECT_EQ(List().SubItem(2, FieldTitle), QStringLiteral("Changed Title"));
    EXPECT_EQ(ReadAll(records), Rec(1) + RecordBytes(2, JoinTrackRecord(changed)) + Rec(3));
    EXPECT_EQ(ReadAll(TrackRecordJournalPath(records)), QByteArray("TRJ1"));
}

TEST_F(LoadRepair, AFreeIdFileWithAStaleTailOpensAndLosesTheTailAtTheNextRewrite) {
    struct Case {
        const char* name;
        QByteArray tail;
    };
    const Case cases[] = {{"short tail", "\x01\x02"}, {"longer tail", FreeIdBytes({2, 5})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 2 is free; ALBUM_COUNT 4 of ID_COUNT 5 means one entry is read.
        Write(Rec(1) + RecordBytes(2, QString()) + Rec(3) + Rec(4) + Rec(5), FreeIdBytes({2}) + c.tail, 4, 5);
        Reopen();
        // No box but the list's "File not found" for the first row (the records name no files).
        for (const ui::script::Shown& box : ui::script::History()) EXPECT_EQ(box.title, QStringLiteral("File not found"));
        EXPECT_EQ(List().Count(), 4);
        EXPECT_EQ(FreeIdCount, 1);
        EXPECT_EQ(FreeIds.mid(1), (QVector<qint32>{2}));
        EXPECT_EQ(ReadAll(records), Rec(1) + RecordBytes(2, QString()) + Rec(3) + Rec(4) + Rec(5));  // no re-sort
        AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
        EXPECT_EQ(List().SubItem(5, FieldId), TrackIdText(2));
        EXPECT_EQ(ReadAll(freeIds), QByteArray());
    }
}

TEST_F(LoadRepair, AFreeIdFileNamingNoSlotOfTheLibraryIsRefusedWithoutAWrite) {
    const struct {
        const char* name;
        qint32 entry;
    } cases[] = {{"zero", 0}, {"beyond ID_COUNT", 6}, {"negative", -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Rec(1) + RecordBytes(2, QString()) + Rec(3) + Rec(4) + Rec(5), FreeIdBytes({c.entry}), 4, 5);
        ExpectRefused();
    }
    // A free-ID file of more entries than the library has slots is none of its files.
    Write(Rec(1) + Rec(2), FreeIdBytes({1, 2, 3}), 2, 2);
    ExpectRefused();
}

TEST_F(LoadRepair, AGigabyteFreeIdFileIsRefusedWithoutBeingReadOrWritten) {
    Write(Rec(1) + RecordBytes(2, QString()), QByteArray(), 1, 2);
    // Sparse: a gigabyte of zeros that takes no disk space.
    ASSERT_EQ(::truncate(QFile::encodeName(freeIds).constData(), 1LL << 30), 0);
    // An access time older than the last change: any read moves it (relatime).
    struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(freeIds).constData(), times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(freeIds).constData(), &before), 0);

    ExpectRefused();

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(freeIds).constData(), &after), 0);
    EXPECT_EQ(after.st_size, 1LL << 30);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the file was read";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_blocks, before.st_blocks) << "the file was written";
}

TEST_F(LoadRepair, PathsThatAreNotUtf8AreRefusedAndOtherLinesKeptByteForByte) {
    Write(Rec(1), QByteArray(), 1, 1);
    const QByteArray good = ReadAll(otl);
    // A path in Latin-1 ("Müsik"): decoded it would name another, new record file.
    for (const char* key : {"ALBUMLIB_NAME", "FREEID_NAME", "LIB_FOLDER"}) {
        SCOPED_TRACE(key);
        QByteArray spoiled = good;
        const qsizetype at = spoiled.indexOf(QByteArray(key) + "=") + qstrlen(key) + 1;
        spoiled.insert(at, "/M\xFCsik");
        ASSERT_TRUE(WriteAll(otl, spoiled));
        ExpectRefused();
        EXPECT_EQ(ReadAll(otl), spoiled);
    }
    // Bytes that are not UTF-8 elsewhere (a comment, another section) do not stop the load and
    // stay as they were when the load writes the library file.
    const QByteArray other = good + "; Notizen f\xFCr sp\xE4ter\r\n[DETAILS]\r\nNOTE=\xE9t\xE9\r\n";
    ASSERT_TRUE(WriteAll(otl, other));
    Reopen();
    EXPECT_EQ(List().Count(), 1);
    AddTrack(QStringLiteral("A/new.mp3"), TrackTags{.artist = QStringLiteral("New")});
    const QByteArray after = ReadAll(otl);
    EXPECT_TRUE(after.contains("; Notizen f\xFCr sp\xE4ter\r\n"));
    EXPECT_TRUE(after.contains("NOTE=\xE9t\xE9\r\n"));
    EXPECT_TRUE(after.contains("ALBUM_COUNT=2\r\n"));
}

}  // namespace

// Adding MP3 files as library tracks and reading a changed track again.

#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/search/searches.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QFileInfo>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

using namespace trackstest;

namespace {

// Title of the message box shown when an add fails; both failing-add tests check it.
const QString kAddError = QStringLiteral("Add MP3 Error");

// A record of a track whose file is not needed by the test.
QString OtherTrack(int n) {
    // Thirteen fields joined into one record, in the order the rows show them: artist, album,
    // track number, title, time, year, genre, VA, folder, file name, ID, last-changed text and
    // file length. The ID field is TrackIdText(n), so it matches the slot the record is put in.
    return JoinTrackRecord({QStringLiteral("Artist %1").arg(n), QStringLiteral("Album"), QString::number(n),
                            QStringLiteral("Title %1").arg(n), QStringLiteral("03:00"), QStringLiteral("2001"),
                            QStringLiteral("Pop"), QStringLiteral("No"), QStringLiteral("/elsewhere"),
                            QStringLiteral("other%1.mp3").arg(n), TrackIdText(n), QStringLiteral("x"),
                            QStringLiteral("1")});
}

using AddTest = TracksTest;

// Adding to a library sorted by artist, descending, turns sorting off and sets the order back to
// ascending, so the new track stays as the last row instead of being sorted in among the two
// existing ones.
TEST_F(AddTest, TaggedFileBecomesLastRowOfASortedListWithItsRecordIdAndCounts) {
    OpenLibrary(RecordBytes(1, OtherTrack(1)) + RecordBytes(2, OtherTrack(2)), {}, 2, 2);
    List().SetSortKey(FieldArtist);
    List().SetSortOrder(listview::SortDescending);
    List().SetSorted(true);

    const QString path = Music(QStringLiteral("Quarantaine/new.mp3"));
    // The tag fields are artist, album, track, title, year, genre, VA mark and TLEN. The spaces
    // around the text are trimmed, "(17)" is shown as "Rock" and TLEN 125000 ms is 125 s, shown as
    // "02:05".
    MakeTrack(path, Tags{QStringLiteral(" The Band "), QStringLiteral(" Live "), QStringLiteral("3"),
                         QStringLiteral(" Mr. Who? "), QStringLiteral("1999"), QStringLiteral("(17)"), true,
                         QStringLiteral("125000")});
    ASSERT_TRUE(window->Add_MP3(path));

    // Checked before the row texts, because a list still sorted descending would move the new row
    // away from the last place.
    EXPECT_FALSE(List().Sorted());
    EXPECT_EQ(List().SortOrder(), listview::SortAscending);
    ASSERT_EQ(List().Count(), 3);
    const QStringList expected{QStringLiteral("The Band"),
                               QStringLiteral("Live"),
                               QStringLiteral("3"),
                               QStringLiteral("Mr. Who?"),
                               QStringLiteral("02:05"),
                               QStringLiteral("1999"),
                               QStringLiteral("Rock"),
                               QStringLiteral("Yes"),
                               Music(QStringLiteral("Quarantaine")),
                               QStringLiteral("new.mp3"),
                               QStringLiteral("TRACK 3"),
                               TrackFileDateText(path),
                               QString::number(QFileInfo(path).size())};
    // Rows count from 1. The new row takes "TRACK 3", the ID after the two already used. The
    // folder column holds the parent directory and the file-name column only the base name.
    EXPECT_EQ(List().RowTexts(3), expected);
    EXPECT_FALSE(expected.at(FieldLastChanged).isEmpty());
    // The stored record is the row's texts joined by '|'. This is why a '|' in a file name is
    // refused further down.
    EXPECT_EQ(RecordText(3), expected.join(QLatin1Char('|')));
    EXPECT_EQ(ReadRecords(records).size(), 3);
    EXPECT_EQ(IdCount, 3);
    EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QStringLiteral("3"));
    EXPECT_EQ(General(QStringLiteral("ALBUM_COUNT")), QStringLiteral("3"));
    EXPECT_TRUE(ArtistList.Items().contains(QStringLiteral("The Band")));
    EXPECT_TRUE(AlbumList.Items().contains(QStringLiteral("Live")));
    EXPECT_TRUE(TitleList.Items().contains(QStringLiteral("Mr. Who?")));
    EXPECT_EQ(boxes.Count(), 0);
}

// Both a missing tag and a TLEN of "0" make the add measure the length from the audio, which gives
// "00:01" here. A tag with an empty genre shows "Unknown" and "No", while a file without any tag
// leaves both of those columns blank.
TEST_F(AddTest, TimeIsMeasuredWhenTheTagGivesNone) {
    OpenLibrary();
    struct Case {
        const char* name;
        std::optional<Tags> tags;
        QStringList firstEight;  // Artist .. VA
    } cases[] = {
        {"untagged.mp3", std::nullopt, {"", "", "", "", "00:01", "", "", ""}},
        {"tlen0.mp3", Tags{"A", "B", "1", "T", "", "", false, "0"}, {"A", "B", "1", "T", "00:01", "", "Unknown", "No"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library starts empty, so each added row gets the ID with its own row number, as the
        // ID check below expects.
        const int row = AddTrack(QStringLiteral("Quarantaine/") + QLatin1String(c.name), c.tags);
        EXPECT_EQ(List().RowTexts(row).mid(0, 8), c.firstEight);
        EXPECT_EQ(List().SubItem(row, FieldFilename), QLatin1String(c.name));
        EXPECT_EQ(List().SubItem(row, FieldId), TrackIdText(row));
    }
}

// Counts the times a file is opened, as the kernel reports them to inotify.
class OpenCounter {
public:
    // If inotify_init1 fails, fd_ is negative and watch_ stays -1, so Watching() is false and the
    // test stops on its ASSERT instead of counting nothing.
    explicit OpenCounter(const QString& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The closes and reads are watched too: inotify merges an event with an unread one just
        // like it, so two opens in a row (even with the first still open) would read as one.
        // Only two opens with nothing read between them would still count once.
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE | IN_ACCESS);
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Watching() const { return fd_ >= 0 && watch_ >= 0; }
    // The non-blocking read returns -1 once the queue is empty, which ends the loop. Every queued
    // event is used up, so a second call counts only opens that came after the first call. Close
    // and access events are read only to keep opens from merging and are not counted.
    int Opens() {
        int opens = 0;
        // Aligned so the buffer can be cast to inotify_event. 4096 bytes hold many events, and
        // further reads take any rest.
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0) return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->mask & IN_OPEN) ++opens;
                // Each event is its fixed header plus len bytes of name. For a watch on the file
                // itself the name is empty, so len is 0.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int watch_ = -1;
};

// Whether the length comes from TLEN or is measured from the audio, one add opens the file exactly
// once. A second open would mean the tag and the audio are read apart.
TEST_F(AddTest, TheTagAndTheLengthAreReadOnOneOpenOfTheFile) {
    OpenLibrary();
    // Without TLEN the length is measured from the audio, with it the tag gives it: either way
    // the file is opened once.
    struct Case {
        const char* name;
        std::optional<Tags> tags;
        const char* time;
    } cases[] = {
        {"no-tag.mp3", std::nullopt, "00:01"},
        {"no-tlen.mp3", Tags{"A", "B", "1", "T", "", "", false, ""}, "00:01"},
        {"tlen.mp3", Tags{"A", "B", "1", "T", "", "", false, "125000"}, "02:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Music(QStringLiteral("Quarantaine/") + QLatin1String(c.name));
        MakeTrack(path, c.tags);
        OpenCounter counter(path);
        ASSERT_TRUE(counter.Watching());
        ASSERT_TRUE(window->Add_MP3(path));
        EXPECT_EQ(counter.Opens(), 1);
        // The added track is the last row, so its row number is the list's count.
        EXPECT_EQ(List().SubItem(List().Count(), FieldTime), QLatin1String(c.time));
    }
}

// A freed ID in the middle is reused: the new track gets "TRACK 2", record 2 is overwritten rather
// than appended, the record count and ID_COUNT stay at 3, and the free list ends up empty.
TEST_F(AddTest, FreedSlotIsReplacedInPlaceAndLeavesTheFreeList) {
    // Slot 2 free in the middle.
    OpenLibrary(RecordBytes(1, OtherTrack(1)) + RecordBytes(2, QString()) + RecordBytes(3, OtherTrack(3)),
                FreeIdBytes({2}), 2, 3);
    ASSERT_EQ(FreeIdCount, 1);
    const int row = AddTrack(QStringLiteral("Quarantaine/a.mp3"), Tags{QStringLiteral("A")});
    EXPECT_EQ(List().SubItem(row, FieldId), QStringLiteral("TRACK 2"));
    const QList<Record> all = ReadRecords(records);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(1).id, 2);
    EXPECT_EQ(all.at(1).text, List().RowTexts(row).join(QLatin1Char('|')));
    EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QStringLiteral("3"));
    EXPECT_TRUE(ReadFreeIds(freeIds).isEmpty());
}

// After TRACK 9 and then TRACK 10 were removed, ID 9 is free and equals IdCount: its slot is
// the last record and must be replaced, not written a second time.
TEST_F(AddTest, FreedLastSlotIsReplacedNotAppendedAgain) {
    QByteArray data;
    for (int i = 1; i <= 8; ++i) data += RecordBytes(i, OtherTrack(i));
    data += RecordBytes(9, QString());
    // The free ID 9 is also IdCount, the case where taking the free slot and appending a new one
    // could both point at slot 9.
    OpenLibrary(data, FreeIdBytes({9}), 8, 9);
    const int row = AddTrack(QStringLiteral("Quarantaine/a.mp3"), Tags{QStringLiteral("A")});
    EXPECT_EQ(List().SubItem(row, FieldId), QStringLiteral("TRACK 9"));
    // Exactly one record for ID 9: the freed slot was replaced, not joined by a second record with
    // the same ID.
    EXPECT_EQ(RecordCount(9), 1);
    EXPECT_EQ(ReadRecords(records).size(), 9);
    EXPECT_EQ(RecordText(9), List().RowTexts(row).join(QLatin1Char('|')));
    EXPECT_EQ(IdCount, 9);
    EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QStringLiteral("9"));
}

// Whether the add takes a new ID or a freed one, a failed record write gives the ID back. IdCount
// and ID_COUNT stay 3, a freed 2 returns to the free list, no row is added, the album count is
// unchanged, the record file is left as it was, and one box reports the file.
TEST_F(AddTest, FailedRecordWritesGiveTheIdBackAndReport) {
    struct Case {
        const char* name;
        bool freeSlot;
    } cases[] = {{"new slot", false}, {"freed slot", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = RecordBytes(1, OtherTrack(1)) + RecordBytes(2, c.freeSlot ? QString() : OtherTrack(2)) +
                                RecordBytes(3, OtherTrack(3));
        // With no free slot the add would take ID 4, one past IdCount 3. With slot 2 free it would
        // reuse 2.
        OpenLibrary(data, c.freeSlot ? FreeIdBytes({2}) : QByteArray(), c.freeSlot ? 2 : 3, 3);
        const QString path = Music(QStringLiteral("Quarantaine/lost.mp3"));
        MakeTrack(path, Tags{QStringLiteral("A")});
        // The record file turns into something that is not a record file: every write fails.
        const QByteArray broken = QByteArrayLiteral("not a record file");
        // Written after the library is open, so the add starts normally and only its record write
        // fails.
        ASSERT_TRUE(testsupport::WriteAll(records, broken));
        const int rowsBefore = List().Count();
        const QString albumCount = General(QStringLiteral("ALBUM_COUNT"));

        EXPECT_FALSE(window->Add_MP3(path));

        EXPECT_EQ(List().Count(), rowsBefore);
        EXPECT_EQ(General(QStringLiteral("ALBUM_COUNT")), albumCount);
        EXPECT_EQ(testsupport::ReadAll(records), broken);
        EXPECT_EQ(IdCount, 3);
        EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QStringLiteral("3"));
        if (c.freeSlot) {
            EXPECT_EQ(FreeIdCount, 1);
            EXPECT_EQ(ReadFreeIds(freeIds), (QVector<qint32>{2}));
        } else {
            EXPECT_EQ(FreeIdCount, 0);
            EXPECT_TRUE(ReadFreeIds(freeIds).isEmpty());
        }
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().title, kAddError);
        EXPECT_EQ(boxes.Last().text, QStringLiteral("lost.mp3 failed on importing to the Library."));
        EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
        EXPECT_EQ(boxes.Last().icon, 0);
    }
}

// A '|' in the file name would split the joined record, so the add is refused before any ID is
// taken. The file on disk is kept, and the box text starts with the usual message followed by
// "\n\r" and more text.
TEST_F(AddTest, NameThatARecordCannotHoldIsRefusedWithoutTakingAnId) {
    OpenLibrary();
    const QString path = Music(QStringLiteral("Quarantaine/a|b.mp3"));
    MakeTrack(path, Tags{QStringLiteral("A")});
    EXPECT_FALSE(window->Add_MP3(path));
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(IdCount, 0);
    EXPECT_TRUE(ReadRecords(records).isEmpty());
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, kAddError);
    EXPECT_TRUE(boxes.Last().text.startsWith(QStringLiteral("a|b.mp3 failed on importing to the Library.\n\r")));
    EXPECT_TRUE(QFileInfo::exists(path));
}

// Updating a row reads the replaced file's tags into the same row and into record 2. The folder,
// file name and ID columns stay the same, the file length is read again, and no new ID is used.
TEST_F(AddTest, UpdateReadsChangedTagsIntoRowAndRecordKeepingPlaceAndId) {
    OpenLibrary();
    AddTrack(QStringLiteral("Quarantaine/x.mp3"), std::nullopt);
    const int row = AddTrack(QStringLiteral("Quarantaine/a.mp3"),
                             Tags{QStringLiteral("Old Artist"), QStringLiteral("Album"), QStringLiteral("1"),
                                  QStringLiteral("Title")});
    const QString path = RowPath(row);
    const QStringList before = List().RowTexts(row);
    // The tag loses its artist and gets a new title and a VA mark.
    MakeTrack(DataFolder + QStringLiteral("new.mp3"), Tags{QString(), QStringLiteral("Album"), QStringLiteral("2"),
                                                         QStringLiteral("New Title"), QStringLiteral("2020"),
                                                         QStringLiteral("Jazz"), true});
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(path, DataFolder + QStringLiteral("new.mp3")));

    window->UpdateLibraryEntry(path, row);

    const QStringList after = List().RowTexts(row);
    // The artist is now empty, and the time is measured because the new tag has no TLEN.
    EXPECT_EQ(after.mid(0, 8), (QStringList{"", "Album", "2", "New Title", "00:01", "2020", "Jazz", "Yes"}));
    EXPECT_EQ(after.mid(FieldFolder, 3), before.mid(FieldFolder, 3));
    EXPECT_EQ(after.at(FieldFilelength), QString::number(QFileInfo(path).size()));
    EXPECT_EQ(RecordText(2), after.join(QLatin1Char('|')));
    EXPECT_EQ(IdCount, 2);
    EXPECT_EQ(boxes.Count(), 0);

    // A record that cannot be written: the row keeps its new values, the box names the file.
    ASSERT_TRUE(testsupport::WriteAll(records, QByteArrayLiteral("broken")));
    MakeTrack(DataFolder + QStringLiteral("new.mp3"), Tags{QStringLiteral("Back")});
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(path, DataFolder + QStringLiteral("new.mp3")));
    window->UpdateLibraryEntry(path, row);
    // Text(row) is the row's first column, the artist, now taken from the new tag.
    EXPECT_EQ(List().Text(row), QStringLiteral("Back"));
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Tag Update Error"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("Could not update tags from a.mp3"));
}

}  // namespace

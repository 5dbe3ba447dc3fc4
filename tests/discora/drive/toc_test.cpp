// Table of contents, track list, CDDB disc ID (against libcddb) and the readiness rule.

#include "discora/toc.h"
#include "discora/transport.h"
#include "tests/discora/drive/drive_fixture.h"

#include <cddb/cddb.h>

#include <vector>

namespace {

// libcddb's disc ID of tracks starting at these LBAs with the lead-out at `leadOut`.
QString CddbDiscId(const QVector<qint32>& starts, qint32 leadOut) {
    cddb_disc_t* disc = cddb_disc_new();
    for (qint32 lba : starts) {
        cddb_track_t* track = cddb_track_new();
        cddb_track_set_frame_offset(track, lba + 150);
        cddb_disc_add_track(disc, track);
    }
    cddb_disc_set_length(disc, (leadOut + 150) / 75);
    cddb_disc_calc_discid(disc);
    const unsigned id = cddb_disc_get_discid(disc);
    cddb_disc_destroy(disc);
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

// Track starts every `step` blocks from LBA 0.
QVector<qint32> EvenTracks(int count, qint32 step) {
    QVector<qint32> starts;
    for (int i = 0; i < count; ++i) starts << i * step;
    return starts;
}

QVector<qint32> FromSeconds(const QVector<int>& seconds) {
    QVector<qint32> starts;
    for (int s : seconds) starts << s * 75 - 150;
    return starts;
}

}  // namespace

TEST_F(DriveTest, DiscIdsEqualLibcddbs) {
    struct Case {
        const char* what;
        QVector<qint32> starts;
        qint32 leadOut;
        QVector<int> dataTracks;
        QString expectStart;  // a check that the case covers what it names
    };
    const Case cases[] = {
        {"one track (leading zero)", {0}, 3 * 60 * 75 + 17, {}, QStringLiteral("0")},
        {"ten tracks to 45:30:10", EvenTracks(10, 20000), 45 * 4500 + 30 * 75 + 10 - 150, {}, QString()},
        {"99 tracks", EvenTracks(99, 3000) , 99 * 3000 + 1234, {}, QString()},
        {"audio then a data track", {0, 15000, 31000, 47000, 64000}, 140000, {5}, QString()},
        {"data track first", {0, 20000, 25000}, 60000, {1}, QString()},
        {"top bit set",
         FromSeconds({2, 299, 589, 879, 1199, 1489, 1779, 1999, 2389, 2699}),
         2900 * 75,
         {},
         QStringLiteral("D")},
    };
    for (const Case& c : cases) {
        drive->SetToc(c.starts, c.leadOut, c.dataTracks);
        const QString expected = CddbDiscId(c.starts, c.leadOut);
        if (!c.expectStart.isEmpty()) {
            ASSERT_TRUE(expected.startsWith(c.expectStart)) << c.what << " " << expected.toStdString();
        }
        EXPECT_EQ(GetCDDBDiscID(id), expected) << c.what;
        const CDDBTrackList list = ReadTrackList(id);
        EXPECT_EQ(list.TrackCount, c.starts.size()) << c.what;
    }
    // The worked example: ten tracks, the first at 00:02:00, the lead-out at 45:30:10.
    drive->SetToc(EvenTracks(10, 20000), 45 * 4500 + 30 * 75 + 10 - 150);
    const quint32 idValue = GetCDDBDiscID(id).toUInt(nullptr, 16);
    EXPECT_EQ((idValue >> 8) & 0xFFFF, 0x0AA8u);
    EXPECT_EQ(idValue & 0xFF, 0x0Au);
}

TEST_F(DriveTest, TrackListHoldsStartsAndEnds) {
    drive->SetToc({0, 14000, 30001}, 52000, {3});
    const CDDBTrackList list = ReadTrackList(id);
    ASSERT_EQ(list.TrackCount, 3);
    struct Want {
        bool audio;
        int startM, startS, startF;
        qint32 startLBA;
        int endM, endS, endF;
        qint32 endLBA;
    };
    const Want want[] = {
        {true, 0, 2, 0, 0, 3, 8, 50, 14000},
        {true, 3, 8, 50, 14000, 6, 42, 1, 30001},
        {false, 6, 42, 1, 30001, 11, 35, 25, 52000},
    };
    for (int i = 0; i < 3; ++i) {
        const CDDBTrack& t = list.Entries[i];
        const Want& w = want[i];
        EXPECT_EQ(t.TrackNo, i + 1);
        EXPECT_EQ(t.IsAudio, w.audio) << i;
        EXPECT_EQ(t.StartM, w.startM) << i;
        EXPECT_EQ(t.StartS, w.startS) << i;
        EXPECT_EQ(t.StartF, w.startF) << i;
        EXPECT_EQ(t.StartLBA, w.startLBA) << i;
        EXPECT_EQ(t.EndM, w.endM) << i;
        EXPECT_EQ(t.EndS, w.endS) << i;
        EXPECT_EQ(t.EndF, w.endF) << i;
        EXPECT_EQ(t.EndLBA, w.endLBA) << i;
    }
    for (int i = 3; i < 99; ++i) EXPECT_EQ(list.Entries[i].TrackNo, 0) << i;

    // The table is read in MSF form, one byte short of the 804-byte buffer.
    const scsi::Command& read = drive->log.last();
    EXPECT_EQ(Hex(read.cdb), QStringLiteral("43 02 00 00 00 00 00 03 23 00"));
}

TEST_F(DriveTest, LongImagesGiveTheirTablesAndIds) {
    // 99 audio tracks of 40 s and a lead-out 12 frames into a second, as a sparse image.
    QVector<testdoubles::ImageTrack> tracks;
    QVector<qint32> starts;
    for (int i = 0; i < 99; ++i) {
        tracks.push_back({i * 3000, false});
        starts << i * 3000;
    }
    const qint64 sectors = 99 * 3000 + 12;
    UseImage(tracks, sectors);
    EXPECT_EQ(GetCDDBDiscID(id), CddbDiscId(starts, qint32(sectors)));
    const CDDBTrackList list = ReadTrackList(id);
    ASSERT_EQ(list.TrackCount, 99);
    EXPECT_EQ(list.Entries[50].StartLBA, 150000);
    EXPECT_EQ(list.Entries[97].EndLBA, 98 * 3000);
    // The lead-out's frames byte lies beyond the 803 bytes asked for and reads as 0.
    const CDDBTrack& last = list.Entries[98];
    EXPECT_EQ(last.StartLBA, 98 * 3000);
    EXPECT_EQ(last.EndM * 60 + last.EndS, (sectors + 150) / 75);
    EXPECT_EQ(last.EndF, 0);

    // A mixed disc: audio tracks and a data track at the end, 70 minutes long.
    UseImage({{0, false}, {90000, false}, {200000, true}}, 70 * 60 * 75);
    EXPECT_EQ(GetCDDBDiscID(id), CddbDiscId({0, 90000, 200000}, 70 * 60 * 75));
    const CDDBTrackList mixed = ReadTrackList(id);
    ASSERT_EQ(mixed.TrackCount, 3);
    EXPECT_TRUE(mixed.Entries[1].IsAudio);
    EXPECT_FALSE(mixed.Entries[2].IsAudio);
    EXPECT_EQ(mixed.Entries[2].EndLBA, 70 * 60 * 75);
}

TEST_F(DriveTest, NoDiscGivesZeroId) {
    for (auto setup : {+[](scsi::ImageDriveState& s) { s.trayOpen = true; },
                       +[](scsi::ImageDriveState& s) { s.mediumPresent = false; }}) {
        setup(drive->State());
        drive->log.clear();
        EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000"));
        EXPECT_EQ(ReadTrackList(id).TrackCount, 0);
        EXPECT_EQ(drive->CountOf(0x00), 1) << "medium not present: one readiness command";
        EXPECT_EQ(drive->CountOf(0x43), 1) << "only the disc ID reads the table";
        drive->State().trayOpen = false;
        drive->State().mediumPresent = true;
    }
}

TEST_F(DriveTest, ReadinessRuleAgainstSenseSequences) {
    using testdoubles::Good;
    using testdoubles::Sense;
    const scsi::Reply becoming = Sense(0x02, 0x04, 0x01);
    const scsi::Reply changed = Sense(0x06, 0x28, 0x00);
    struct Case {
        const char* what;
        QVector<scsi::Reply> replies;  // then the responder: ready
        bool neverReady;               // every command fails with "becoming ready"
        bool result;
        int commands;
        int sleeps;
    };
    const Case cases[] = {
        {"ready", {}, false, true, 1, 0},
        {"no medium", {Sense(0x02, 0x3A, 0x00)}, false, false, 1, 0},
        {"no medium, other key", {Sense(0x06, 0x3A, 0x01)}, false, false, 1, 0},
        {"becoming ready once", {becoming}, false, true, 3, 0},
        {"becoming ready three times", {becoming, becoming, becoming}, false, true, 5, 2},
        {"unit attention, medium changed", {changed}, false, true, 3, 0},
        {"unit attention then becoming ready", {changed, becoming, becoming}, false, true, 5, 2},
        {"fails on the final command", {becoming, Good(), Sense(0x02, 0x04, 0x00)}, false, false, 3, 0},
        {"never ready", {}, true, false, 7, 5},
        {"other not-ready sense", {Sense(0x02, 0x04, 0x02)}, false, false, 1, 0},
        {"unit attention, power on", {Sense(0x06, 0x29, 0x00)}, false, false, 1, 0},
        {"illegal request", {Sense(0x05, 0x24, 0x00)}, false, false, 1, 0},
    };
    for (const Case& c : cases) {
        drive->ClearScript();
        drive->log.clear();
        drive->sleeps.clear();
        drive->Queue(0x00, c.replies);
        if (c.neverReady) drive->Always(0x00, becoming);
        EXPECT_EQ(MMCTestUnitReady(id), c.result) << c.what;
        EXPECT_EQ(drive->CountOf(0x00), c.commands) << c.what;
        // As a std::vector: QList's own == hands memcmp a null pointer when one
        // side is empty and was never allocated.
        EXPECT_EQ(std::vector<int>(drive->sleeps.begin(), drive->sleeps.end()),
                  std::vector<int>(size_t(c.sleeps), 1000))
            << c.what;
    }
    // Every attempt is the same command: six zero bytes, no data, 5 s.
    for (const scsi::Command& cmd : drive->log) {
        EXPECT_EQ(Hex(cmd.cdb), QStringLiteral("00 00 00 00 00 00"));
        EXPECT_EQ(cmd.dir, scsi::Direction::None);
        EXPECT_EQ(cmd.timeoutSeconds, 5u);
    }
}

TEST_F(DriveTest, BadTablesCountAsUnreadable) {
    // Last track 0, 100 and 255.
    for (int count : {0, 100, 255}) {
        drive->SetToc(EvenTracks(count, 500), count * 500 + 500);
        EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000")) << count;
        EXPECT_EQ(ReadTrackList(id).TrackCount, 0) << count;
    }
    // A header that claims more tracks than its length allows, straight from the drive.
    QByteArray claim(12, '\0');
    claim[3] = char(120);
    drive->Always(0x43, testdoubles::Good(claim));
    EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000"));
    EXPECT_EQ(ReadTrackList(id).TrackCount, 0);
    drive->ClearScript();

    // A table cut short before its lead-out's minutes and seconds is not used.
    drive->SetToc(EvenTracks(10, 9000), 95000);
    const QString whole = GetCDDBDiscID(id);
    ASSERT_NE(whole, QStringLiteral("00000000"));
    for (int bytes : {0, 3, 4, 4 + 8 * 3, 4 + 8 * 10 + 6}) {
        drive->CutTransfer(0x43, bytes);
        EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000")) << bytes;
        EXPECT_EQ(ReadTrackList(id).TrackCount, 0) << bytes;
    }
    // Without the lead-out's frames byte the table still counts; the frames read as 0.
    drive->CutTransfer(0x43, 4 + 8 * 10 + 7);
    EXPECT_EQ(GetCDDBDiscID(id), whole);
    const CDDBTrackList list = ReadTrackList(id);
    ASSERT_EQ(list.TrackCount, 10);
    EXPECT_EQ(list.Entries[9].EndF, 0);
    EXPECT_EQ(list.Entries[9].EndM * 60 + list.Entries[9].EndS, (95000 + 150) / 75);

    // A failed read that still returns bytes: they are read (the result is not tested), and a
    // last track of 255 stays unreadable.
    drive->ClearScript();
    QByteArray garbage(803, char(0xFF));
    drive->Always(0x43, scsi::Reply{0x02, 0x03, 0x11, 0x00, garbage});
    EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000"));
    EXPECT_EQ(ReadTrackList(id).TrackCount, 0);
}

// The drive commands as the drive receives them, and the tray, lock and speed commands.

#include "discora/manager.h"
#include "discora/mmc.h"
#include "discora/toc.h"
#include "discora/transport.h"
#include "tests/discora/drive/drive_fixture.h"

#include <functional>

namespace {

// One command as the image drive logged it: the command block as hex text, the data direction, the
// transfer length and the timeout in seconds.
struct Sent {
    QString cdb;
    scsi::Direction dir;
    quint32 length;
    quint32 timeout;
};

// Equality and printing let EXPECT_EQ compare whole vectors of Sent and show every field when a
// row differs.
bool operator==(const Sent& a, const Sent& b) {
    return a.cdb == b.cdb && a.dir == b.dir && a.length == b.length && a.timeout == b.timeout;
}

std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << s.cdb.toStdString() << " dir " << int(s.dir) << " len " << s.length << " timeout " << s.timeout;
}

}  // namespace

// For each row the log is cleared, one call is made, and the full ordered list of commands the
// drive received is compared.
TEST_F(DriveTest, CommandBlocksAsTheDriveReceivesThem) {
    using scsi::Direction;
    // One 1024-byte buffer serves every row, because no row asks for more than 803 bytes.
    QByteArray buf(1024, '\0');
    const QString none6 = QStringLiteral("00 00 00 00 00 00");
    struct Row {
        const char* what;
        std::function<void()> run;
        QVector<Sent> sent;
    };
    // The lengths appear big-endian in the command blocks. For example, 803 is 0x0323 ("03 23"),
    // and 1411 is 0x0583 ("05 83"). An event-status request for 600 bytes is cut to 255 in both
    // the block and the transfer length. A speed of 70000 is clamped to "FF FF". The two false
    // flags of the second mode-sense row clear byte 1 (08 to 00) and turn page byte 0D into 8D.
    const Row rows[] = {
        {"test unit ready", [&] { MMCTestUnitReady(id); }, {{none6, Direction::None, 0, 5}}},
        {"read toc", [&] { MMCReadTOC(id, 0, true, 0, buf.data(), 803); },
         {{QStringLiteral("43 02 00 00 00 00 00 03 23 00"), Direction::In, 803, 5}}},
        {"read toc, LBA form, track 2", [&] { MMCReadTOC(id, 0, false, 2, buf.data(), 20); },
         {{QStringLiteral("43 00 00 00 00 00 02 00 14 00"), Direction::In, 20, 5}}},
        {"load", [&] { MMCLoadMedium(id); }, {{QStringLiteral("1B 00 00 00 03 00"), Direction::None, 0, 5}}},
        {"eject", [&] { MMCEjectMedium(id); }, {{QStringLiteral("1B 00 00 00 02 00"), Direction::None, 0, 5}}},
        {"lock", [&] { MMCLockMedium(id); }, {{QStringLiteral("1E 00 00 00 01 00"), Direction::None, 0, 5}}},
        {"unlock", [&] { MMCUnlockMedium(id); }, {{QStringLiteral("1E 00 00 00 00 00"), Direction::None, 0, 5}}},
        {"event status", [&] { MMCGetEventStatus(id, 0x10, buf.data(), 8); },
         {{QStringLiteral("4A 01 00 00 10 00 00 00 08 00"), Direction::In, 8, 5}}},
        {"event status, length cut to 255", [&] { MMCGetEventStatus(id, 0x10, buf.data(), 600); },
         {{QStringLiteral("4A 01 00 00 10 00 00 00 FF 00"), Direction::In, 255, 5}}},
        {"mode sense", [&] { MMCModeSense10(id, 0x2A, buf.data(), 32, true, true); },
         {{QStringLiteral("5A 08 2A 00 00 00 00 00 20 00"), Direction::In, 32, 5}}},
        {"mode sense, defaults, with block descriptors", [&] { MMCModeSense10(id, 0x0D, buf.data(), 16, false, false); },
         {{QStringLiteral("5A 00 8D 00 00 00 00 00 10 00"), Direction::In, 16, 5}}},
        {"configuration", [&] { MMCGetConfiguration(id, 0x001E, 2, buf.data(), 15); },
         {{QStringLiteral("46 02 00 1E 00 00 00 00 0F 00"), Direction::In, 15, 10}}},
        {"speed clamp", [&] { MMCSetCDSpeed(id, 70000, 1411, false); },
         {{QStringLiteral("BB 00 FF FF 05 83 00 00 00 00 00 00"), Direction::None, 0, 5}}},
        {"speed, CAV", [&] { MMCSetCDSpeed(id, 1411, -3, true); },
         {{QStringLiteral("BB 01 05 83 00 00 00 00 00 00 00 00"), Direction::None, 0, 5}}},
        {"drive name", [&] { CDROM().CDROMGetName(id, 7); },
         {{QStringLiteral("12 00 00 00 38 00"), Direction::In, 56, scsi::WaitForever}}},
        {"physical interface", [&] { MMCInquiry(id); },
         {{QStringLiteral("46 02 00 01 00 00 00 00 10 00"), Direction::In, 16, 10}}},
        {"inactivity timer", [&] { MMCGetInactivityTimer(id); },
         {{QStringLiteral("5A 08 0D 00 00 00 00 00 10 00"), Direction::In, 16, 5}}},
        {"idle timer", [&] { MMCGetIdleTimer(id); },
         {{QStringLiteral("5A 08 1A 00 00 00 00 00 14 00"), Direction::In, 20, 5}}},
        {"standby timer", [&] { MMCGetStandbyTimer(id); },
         {{QStringLiteral("5A 08 1A 00 00 00 00 00 14 00"), Direction::In, 20, 5}}},
        {"locked?", [&] { MMCIsDriveLocked(id); },
         {{QStringLiteral("5A 08 2A 00 00 00 00 00 20 00"), Direction::In, 32, 5}}},
        {"disc present?", [&] { MMCIsDiscPresent(id); },
         {{QStringLiteral("4A 01 00 00 10 00 00 00 08 00"), Direction::In, 8, 5}}},
        {"write speeds: the page twice, then the speeds",
         [&] {
             // The speeds are discarded; the row checks only the three mode-sense reads: 512
             // bytes, then 40, then 32.
             QVector<quint16> speeds;
             MMCGetWriteSpeeds(id, speeds);
         },
         {{QStringLiteral("5A 08 2A 00 00 00 00 02 00 00"), Direction::In, 512, 5},
          {QStringLiteral("5A 08 2A 00 00 00 00 00 28 00"), Direction::In, 40, 5},
          {QStringLiteral("5A 08 2A 00 00 00 00 00 20 00"), Direction::In, 32, 5}}},
    };
    for (const Row& row : rows) {
        drive->log.clear();
        row.run();
        QVector<Sent> got;
        // Hex writes each byte of the block as two uppercase digits separated by spaces.
        for (const scsi::Command& c : drive->log) got.push_back({Hex(c.cdb), c.dir, c.length, c.timeoutSeconds});
        EXPECT_EQ(got, row.sent) << row.what;
    }

    // The INQUIRY of the physical interface when the configuration names no known interface.
    drive->State().features[0x0001][7] = 0x05;
    drive->log.clear();
    MMCInquiry(id);
    ASSERT_EQ(drive->log.size(), 2);
    EXPECT_EQ(Hex(drive->log[1].cdb), QStringLiteral("12 00 00 00 38 00"));
    EXPECT_EQ(drive->log[1].length, 56u);
    EXPECT_EQ(drive->log[1].timeoutSeconds, 10u);
}

TEST_F(DriveTest, WriteParametersPageBytes) {
    drive->log.clear();
    // The 60-byte page (0x3C in the block) goes out in a MODE SELECT with no timeout. In `want`,
    // byte 1 = 0x3A = 58 is the length after the first two bytes. Byte 8 is page 0x05, byte 9 =
    // 0x32 = 50 is its length, and bytes 22-23 carry the 150 argument as 0x0096.
    MMCSetWriteParameters(id, true, true, 150, 1, 4, 8, true);
    ASSERT_EQ(drive->log.size(), 1);
    const scsi::Command& c = drive->log.first();
    EXPECT_EQ(Hex(c.cdb), QStringLiteral("55 10 00 00 00 00 00 00 3C 00"));
    EXPECT_EQ(c.dir, scsi::Direction::Out);
    EXPECT_EQ(c.timeoutSeconds, scsi::WaitForever);
    QByteArray want(60, '\0');
    want[1] = 0x3A;
    want[8] = 0x05;
    want[9] = 0x32;
    want[10] = 0x51;
    want[11] = char(0xC4);
    want[12] = 0x08;
    want[23] = char(0x96);
    EXPECT_EQ(Hex(c.dataOut), Hex(want));

    drive->log.clear();
    // Only the bytes for the changed arguments are updated. The 0x1234 argument lands in bytes
    // 22-23 as "12 34", and byte 8 and byte 9 stay as before.
    MMCSetWriteParameters(id, false, false, 0x1234, 3, 0, 1, false);
    want[10] = 0x03;
    want[11] = 0x00;
    want[12] = 0x01;
    want[22] = 0x12;
    want[23] = 0x34;
    EXPECT_EQ(Hex(drive->log.first().dataOut), Hex(want));

    // A drive that takes raw writing accepts the page and keeps it.
    drive->State().writeModes = {{3, 1, false}};
    EXPECT_TRUE(MMCSetWriteParameters(id, false, false, 150, 3, 0, 1, false));
    EXPECT_EQ(quint8(drive->State().pages[0x05][2]), 0x03);
    EXPECT_FALSE(MMCSetWriteParameters(id, true, false, 150, 3, 0, 1, false)) << "no test write";
}

TEST_F(DriveTest, TrayLockAndSpeedCommands) {
    clsManager manager;
    EXPECT_TRUE(manager.TestUnitReady(id));
    EXPECT_TRUE(manager.LockDrive(id));
    EXPECT_TRUE(MMCIsDriveLocked(id));
    // While the tray is locked, eject fails and the drive reports ASC 0x53.
    EXPECT_FALSE(manager.UnLoadDrive(id)) << "a locked tray stays closed";
    EXPECT_EQ(CDROM().LastASC(), 0x53);
    EXPECT_EQ(MMCIsTrayOpen(id), 0);
    EXPECT_TRUE(manager.UnLockDrive(id));
    EXPECT_FALSE(MMCIsDriveLocked(id));
    EXPECT_TRUE(manager.UnLoadDrive(id));
    // MMCIsTrayOpen answers -1 for open and 0 for closed.
    EXPECT_EQ(MMCIsTrayOpen(id), -1);
    EXPECT_FALSE(MMCIsDiscPresent(id));
    EXPECT_FALSE(manager.TestUnitReady(id));
    // An open tray leaves no disc, so the disc ID falls back to the all-zero text. Loading again
    // restores the one-track table of contents.
    EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000"));
    EXPECT_TRUE(manager.LoadDrive(id));
    EXPECT_TRUE(MMCIsDiscPresent(id));
    EXPECT_EQ(MMCIsTrayOpen(id), 0);
    EXPECT_EQ(ReadTrackList(id).TrackCount, 1);

    // The speed: the current read speed follows, limited to the drive's maximum.
    EXPECT_TRUE(MMCSetCDSpeed(id, 1411, 0, false));
    EXPECT_EQ(MMCGetCurrentSpeeds(id).curRead, 1411);
    EXPECT_TRUE(MMCSetCDSpeed(id, 70000, 0, false));
    // 70000 is limited to 7056, the image drive's maximum read speed, and that value is what the
    // current read speed reports.
    EXPECT_EQ(MMCGetCurrentSpeeds(id).curRead, 7056);

    // SetCDRomSpeed takes CAV from the write speed descriptor that matches.
    QByteArray& page = drive->State().pages[0x2A];
    page.resize(40);
    page[1] = char(30 + 8);
    page[19] = char(0);
    page[18] = char(0x10);  // maximum write speed 4096
    page[31] = 2;
    page[33] = 0x01;  // CAV
    page[34] = char(4234 >> 8);
    page[35] = char(4234 & 0xFF);
    page[37] = 0x00;
    page[38] = char(2822 >> 8);
    page[39] = char(2822 & 0xFF);
    struct Case {
        qint32 write;
        const char* flag;
    };
    // 4234 matches the CAV descriptor, so the speed block's byte 1 is 01. 2822 matches the other
    // descriptor, and 999 matches none, so both give 00.
    for (const Case& c : {Case{4234, "01"}, Case{2822, "00"}, Case{999, "00"}}) {
        drive->log.clear();
        manager.SetCDRomSpeed(id, 2000, c.write);
        ASSERT_FALSE(drive->log.isEmpty());
        // Opcode 00 is the test-unit-ready block from the first table, sent before the speed
        // command.
        EXPECT_EQ(drive->log.first().cdb[0], char(0x00)) << "readiness first";
        const QByteArray& last = drive->log.last().cdb;
        EXPECT_EQ(quint8(last[0]), 0xBB);
        EXPECT_EQ(Hex(last.mid(1, 1)), QString::fromLatin1(c.flag)) << c.write;
        // Bytes 4-5 of the final SET CD SPEED block carry the requested write speed, big-endian.
        EXPECT_EQ((quint8(last[4]) << 8) | quint8(last[5]), c.write);
    }
}

// The transport and the drive manager: interface choice, drive letters and ids, handles, and
// the address, shift and digit helpers.

#include "discora/manager.h"
#include "discora/toc.h"
#include "discora/transport.h"
#include "tests/discora/drive/drive_fixture.h"

#include <climits>
#include <functional>

TEST(DiscoraHelpers, AddressShiftAndDigitHelpers) {
    cCDROM& cd = CDROM();
    struct Case {
        const char* what;
        qint64 got;
        qint64 want;
    };
    // The MSF cases follow (m*60+s)*75+f less the 150-frame offset, so 45:30:10 gives
    // 2730*75+10-150 = 204610. At minute 90 with the flag false the address counts as lead-in,
    // 450000 frames (100 minutes) lower: 404850-450000 = -45150. LShift keeps the low 32 bits, so
    // 0x40000003<<2 leaves 0xC = 12. RShift fills with zeros. UnsignedAdd wraps a sum above
    // INT_MAX into the negatives, so INT_MAX+INT_MAX = 0xFFFFFFFE = -2.
    const Case cases[] = {
        {"MSF2LBA 00:02:00", cd.MSF2LBA(0, 2, 0, false), 0},
        {"MSF2LBA 90:00:00 lead-in", cd.MSF2LBA(90, 0, 0, false), -45150},
        {"MSF2LBA 90:00:00 positive", cd.MSF2LBA(90, 0, 0, true), 404850},
        {"MSF2LBA 89:59:74", cd.MSF2LBA(89, 59, 74, false), 404849},
        {"MSF2LBA 45:30:10", cd.MSF2LBA(45, 30, 10, false), 204610},
        {"LShift 1 by 31", cd.LShift(1, 31), INT_MIN},
        {"LShift drops high bits", cd.LShift(0x40000003, 2), 12},
        {"LShift by 32", cd.LShift(12345, 32), 0},
        {"LShift by 0", cd.LShift(-7, 0), -7},
        {"LShift by -1", cd.LShift(5, -1), 5},
        {"RShift sign bit by 31", cd.RShift(INT_MIN, 31), 1},
        {"RShift is logical", cd.RShift(-1, 1), INT_MAX},
        {"RShift by 0", cd.RShift(-9, 0), -9},
        {"RShift by 40", cd.RShift(-9, 40), 0},
        {"DigitSum 0", DigitSum(0), 0},
        {"DigitSum 2728", DigitSum(2728), 19},
        {"DigitSum negative", DigitSum(-15), 0},
        {"DigitSum 32767", DigitSum(32767), 25},
        {"UnsignedAdd plain", UnsignedAdd(5, 7), 12},
        {"UnsignedAdd wraps", UnsignedAdd(INT_MAX, 1), INT_MIN},
        {"UnsignedAdd wraps far", UnsignedAdd(INT_MAX, INT_MAX), -2},
        {"UnsignedAdd negative", UnsignedAdd(-1, 1), 0},
        {"MMCIsBitSet bit 2", MMCIsBitSet(0x04, 2), 1},
        {"MMCIsBitSet clear bit", MMCIsBitSet(0xFB, 2), 0},
        {"MMCIsBitSet bit 8", MMCIsBitSet(0xFF, 8), 0},
        {"MMCIsBitSet bit 30", MMCIsBitSet(0xFF, 30), 0},
        {"IsBitSet bit 7", cd.IsBitSet(0x80, 7), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // LBA2MSF adds the 150 frames back. -151 wraps through the 100-minute range to 449999 frames,
    // which is 99 minutes, 59 seconds and 74 frames.
    EXPECT_EQ(cd.LBA2MSF(0), QStringLiteral("00:02:00"));
    EXPECT_EQ(cd.LBA2MSF(-151), QStringLiteral("99:59:74"));
    EXPECT_EQ(cd.LBA2MSF(204610), QStringLiteral("45:30:10"));
    // Only the filler's first character repeats, so "xy" pads to "xxABC". Text at or beyond the
    // width comes back whole, never cut.
    EXPECT_EQ(PadLeft(QStringLiteral("ABC"), 8, QStringLiteral("0")), QStringLiteral("00000ABC"));
    EXPECT_EQ(PadLeft(QStringLiteral("ABC"), 5, QStringLiteral("xy")), QStringLiteral("xxABC"));
    EXPECT_EQ(PadLeft(QStringLiteral("ABCDEFGH"), 8, QStringLiteral("0")), QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(PadLeft(QStringLiteral("ABCDEFGHIJ"), 8, QStringLiteral("0")), QStringLiteral("ABCDEFGHIJ"));

    // Overflow errors carry their number and source.
    const std::pair<const char*, std::function<void()>> overflows[] = {
        {"mdlMMC.MMCIsBitSet", [] { MMCIsBitSet(1, 31); }},
        {"cCDROM.IsBitSet", [&] { cd.IsBitSet(1, 200); }},
        {"mdlMMC.UnsignedAdd", [] { UnsignedAdd(INT_MIN, -1); }},
        {"cCDROM.MSF2LBA", [&] { cd.MSF2LBA(INT_MAX, 0, 0, false); }},
    };
    // Reaching ADD_FAILURE means the call returned normally. The catch checks that number, text
    // and source all come from the raised error.
    for (const auto& [source, f] : overflows) {
        try {
            f();
            ADD_FAILURE() << "no overflow error from " << source;
        } catch (const DiscoraError& e) {
            EXPECT_EQ(e.number, ErrOverflow);
            EXPECT_EQ(e.description, QStringLiteral("Overflow"));
            EXPECT_EQ(e.source, QString::fromLatin1(source));
        }
    }
}

// Init probes the drives and settles on interface 2, which the transport and the manager then both
// report. The ASPI side stays unavailable throughout.
TEST_F(DriveTest, ChooseInterfaceFindsTheImageDriveThroughSpti) {
    clsManager manager;
    EXPECT_TRUE(manager.Init(false));
    EXPECT_EQ(CDROM().CurrentInterface(), 2);
    EXPECT_EQ(manager.CurrentInterface(), 2);
    EXPECT_FALSE(CDROM().ChooseInterface(true)) << "no ASPI library";
    EXPECT_EQ(CDROM().CurrentInterface(), 2) << "a failed choice keeps the interface";
    EXPECT_FALSE(CDROM().InterfaceAvailable(1));
    EXPECT_TRUE(CDROM().InterfaceAvailable(2));
    EXPECT_FALSE(CDROM().InterfaceAvailable(0));
    EXPECT_FALSE(CDROM().InterfaceAvailable(3));
    EXPECT_FALSE(manager.ASPISupport());
    EXPECT_TRUE(manager.SPTISupport());
    // The probe is a TEST UNIT READY with no data and the pass-through's 10 s.
    ASSERT_FALSE(drive->log.isEmpty());
    EXPECT_EQ(Hex(drive->log.first().cdb), QStringLiteral("00 00 00 00 00 00"));
    EXPECT_EQ(drive->log.first().timeoutSeconds, 10u);

    // A drive without a disc still counts.
    drive->State().trayOpen = true;
    EXPECT_TRUE(manager.Init(false));
}

// With the image drives cleared and the transport reset by Goodbye, only a machine without a drive
// of its own can check this, hence the skip. Init(false) raises invalid-argument, while Init(true)
// returns false without probing. GetCDVDROMs still ends its list with an empty entry, so an empty
// machine yields one empty string.
TEST(DiscoraInterface, NoDriveAtAllIsErrorFive) {
    cdrom::SetImageDrives({});
    CDROM().Goodbye();
    if (!cdrom::Drives().isEmpty()) GTEST_SKIP() << "this machine has a CD drive";
    clsManager manager;
    try {
        manager.Init(false);
        ADD_FAILURE() << "no error";
    } catch (const DiscoraError& e) {
        EXPECT_EQ(e.number, ErrInvalidArgument);
        EXPECT_EQ(e.description, QStringLiteral("Invalid procedure call or argument"));
    }
    EXPECT_FALSE(manager.Init(true)) << "ASPI forced: no probe of the drives";
    EXPECT_EQ(manager.GetCDVDROMs(), QStringList{QString()});
    CDROM().Goodbye();
}

// Names are accepted in either case and with or without the colon and backslash. Letters pass
// through the id conversions unchanged.
TEST_F(DriveTest, DriveLettersIdsAndAddresses) {
    const QString L(drive->Letter());
    clsManager manager;
    for (const QString& name : {L, L.toLower(), L + QStringLiteral(":\\"), L + QStringLiteral(":")}) {
        EXPECT_TRUE(CDROM().IsCDROM(name)) << name.toStdString();
        EXPECT_TRUE(manager.IsCDVDDrive(name)) << name.toStdString();
    }
    EXPECT_FALSE(CDROM().IsCDROM(QStringLiteral("C:")));
    EXPECT_FALSE(CDROM().IsCDROM(QString()));
    EXPECT_FALSE(manager.IsCDVDDrive(QStringLiteral("A")));
    EXPECT_EQ(CDROM().DrvIDFromDrvChr(QStringLiteral("E:")), QStringLiteral("E"));
    EXPECT_EQ(CDROM().DrvChrFromDrvID(QStringLiteral("E")), QStringLiteral("E"));
    EXPECT_EQ(manager.DrvChr2DrvID(L + QStringLiteral(":\\")), L);
    EXPECT_EQ(manager.DrvID2DrvChr(L), L);

    QStringList expected;
    for (const auto& d : cdrom::Drives()) expected << QString(d.letter);
    expected << QString();
    // The list holds every drive letter in table order, followed by one empty string.
    EXPECT_EQ(manager.GetCDVDROMs(), expected);

    // The image drive sits on host 0 with its place in the drive table as target.
    const QString haid = CDROM().HAIDFromDrvChr(L);
    ASSERT_EQ(haid.size(), 2);
    EXPECT_EQ(haid.at(0).unicode(), 0);
    // The second character's code is the last index of the drive table, so the image drive is the
    // table's final entry.
    EXPECT_EQ(haid.at(1).unicode(), cdrom::Drives().size() - 1);
    EXPECT_EQ(CDROM().HAIDFromDrvChr(QStringLiteral("C:")), QString());
    // A letter that is no drive gives an empty id. An empty name raises invalid-argument, and a
    // name that is no letter, such as "1", raises subscript-range.
    for (const QString& bad : {QString(), QStringLiteral("1")}) {
        try {
            CDROM().HAIDFromDrvChr(bad);
            ADD_FAILURE() << "no error for " << bad.toStdString();
        } catch (const DiscoraError& e) {
            EXPECT_EQ(e.number, bad.isEmpty() ? ErrInvalidArgument : ErrSubscriptRange);
        }
    }
}

// The open tray makes TEST UNIT READY fail and stores its sense, ASC 0x3A with ASCQ 0x02. ExecCMD
// on letter C, which IsCDROM rejects, is refused before any command is logged, and the stored
// sense stays unchanged, with sense key 0x02.
TEST_F(DriveTest, CommandsWithoutAHandleFailAndKeepTheSense) {
    drive->State().trayOpen = true;
    EXPECT_FALSE(MMCTestUnitReady(id));
    EXPECT_EQ(CDROM().LastASC(), 0x3A);
    EXPECT_EQ(CDROM().LastASCQ(), 0x02);
    const quint8 cdb[6] = {};
    const int sent = drive->log.size();
    EXPECT_FALSE(CDROM().ExecCMD(QStringLiteral("C"), cdb, 6, false, DirDataIn, nullptr, 0, 5));
    EXPECT_EQ(drive->log.size(), sent) << "nothing reaches a drive";
    EXPECT_EQ(CDROM().LastASC(), 0x3A);
    EXPECT_EQ(CDROM().LastSK(), 0x02);
}

// Another image behind the same letter (a disc exchanged) is read anew at the next command,
// with or without Goodbye between; a letter whose drive has gone answers no more.
TEST_F(DriveTest, HandlesFollowTheDiscBehindTheLetterAndGoodbyeReopensThem) {
    EXPECT_EQ(ReadTrackList(id).TrackCount, 1);
    const QString first = GetCDDBDiscID(id);
    // The track list gives two start frames, 0 and 75*60 = 4500. The new image replaces the first
    // behind the same letter, as the next assertion confirms.
    const QString other = testdoubles::WriteDiscImage(testsupport::NewScratchFolder(QStringLiteral("other")),
                                                      {{0, false}, {75 * 60, false}}, 2 * 60 * 75);
    cdrom::SetImageDrives({other});
    ASSERT_EQ(cdrom::Drives().last().letter, drive->Letter());
    EXPECT_EQ(ReadTrackList(id).TrackCount, 2);
    EXPECT_NE(GetCDDBDiscID(id), first);
    // The last two hex digits of a CDDB disc id are the track count, so "02" shows the exchanged
    // disc was read.
    EXPECT_EQ(GetCDDBDiscID(id).right(2), QStringLiteral("02"));
    CDROM().Goodbye();
    EXPECT_EQ(ReadTrackList(id).TrackCount, 2);
    EXPECT_EQ(GetCDDBDiscID(id).right(2), QStringLiteral("02"));

    cdrom::SetImageDrives({});
    EXPECT_EQ(ReadTrackList(id).TrackCount, 0);
    EXPECT_EQ(GetCDDBDiscID(id), QStringLiteral("00000000"));
}

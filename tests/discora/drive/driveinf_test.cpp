// The drive information record and the speed lists against scripted pages and features.

#include "discora/driveinf.h"
#include "discora/mmc.h"
#include "discora/transport.h"
#include "tests/discora/drive/drive_fixture.h"

#include <functional>

namespace {

using testdoubles::Good;
using testdoubles::Sense;

// Stores v big-endian: the high byte at `at`, the low byte at `at + 1`, so 2048 (0800h) becomes
// 08h, 00h. Callers size the array first, since the two indexes must already exist.
void PutBe16(QByteArray& b, int at, int v) {
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}

// Builds a feature descriptor: the code big-endian in bytes 0-1, byte 2 fixed at 01h, byte 3 the
// count of data bytes, then the data. With four data bytes the descriptor is 8 bytes long and byte
// 3 is 4.
QByteArray FeatureDescriptor(quint16 code, std::initializer_list<int> data) {
    QByteArray f(4, '\0');
    PutBe16(f, 0, code);
    f[2] = 0x01;
    for (int b : data) f.append(char(b));
    // The length is taken after the data are appended, so it counts only the bytes past the 4-byte
    // header.
    f[3] = char(f.size() - 4);
    return f;
}

// One write speed descriptor of the capabilities page: a rotation byte and a speed.
struct Descriptor {
    quint8 rotation;
    quint16 speed;
};

// A capabilities page with these speeds and write speed descriptors (count: the number the
// page claims, -1 for the real one).
QByteArray CapabilitiesPage(int maxRead, int maxWrite, const QVector<Descriptor>& descriptors = {}, int count = -1) {
    // 32 bytes for the page itself plus 4 per descriptor. Byte 1 holds the size minus the two
    // leading bytes, so two descriptors give a 40-byte page with 38 in byte 1.
    QByteArray page(32 + 4 * descriptors.size(), '\0');
    page[0] = 0x2A;
    page[1] = char(page.size() - 2);
    PutBe16(page, 8, maxRead);
    PutBe16(page, 18, maxWrite);
    // The claimed count goes in bytes 30-31 and can exceed the descriptors written, as the
    // oversized-count test needs.
    PutBe16(page, 30, count < 0 ? descriptors.size() : count);
    for (int i = 0; i < descriptors.size(); ++i) {
        // Descriptor i starts at 32 + 4i: its byte 0 stays zero, byte 1 is the rotation and bytes
        // 2-3 the speed.
        page[32 + 4 * i + 1] = char(descriptors[i].rotation);
        PutBe16(page, 32 + 4 * i + 2, descriptors[i].speed);
    }
    return page;
}

}  // namespace

class DriveInfoTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // A bare drive: nothing set in its capabilities page, no features.
        drive->State().pages[0x2A] = CapabilitiesPage(0, 0);
        drive->State().features.clear();
    }
    // A fresh record each call, so nothing carries over between cases. A failed GetInfo is a
    // nonfatal failure, and the record is still returned so the remaining checks run.
    clsDriveInf Info() {
        clsDriveInf info;
        EXPECT_TRUE(info.GetInfo(id));
        return info;
    }
};

TEST_F(DriveInfoTest, EachCapabilityBitFromItsOwnSource) {
    // With the bare page and no features, both masks are zero, so any later nonzero flag comes
    // only from the one source a case sets.
    EXPECT_EQ(Info().ReadCapabilities(), 0);
    EXPECT_EQ(Info().WriteCapabilities(), 0);
    struct PageBit {
        int byte;
        int bit;
        qint32 read;
        qint32 write;
    };
    // Each entry is a page byte and bit set on its own, with the read and write flags it must
    // give. Entries with two zeros give no mask flag: 4/0, 5/1, 6/0 and 6/1 drive the boolean
    // checks below, while 3/3 and 7/0 must give nothing.
    const PageBit bits[] = {
        {2, 0, 0x1, 0},      {2, 1, 0x2, 0},      {2, 4, 0x4, 0},      {2, 5, 0x8, 0},   {2, 3, 0x10, 0},
        {5, 4, 0x20, 0},     {5, 0, 0x40, 0},     {5, 7, 0x80, 0},     {5, 5, 0x100, 0}, {4, 4, 0x200, 0},
        {4, 5, 0x400, 0},    {4, 6, 0x800, 0},    {5, 2, 0x1000, 0},   {5, 3, 0x2000, 0}, {7, 5, 0x4000, 0},
        {3, 0, 0, 0x1},      {3, 1, 0, 0x2},      {3, 4, 0, 0x4},      {3, 5, 0, 0x8},   {3, 2, 0, 0x10},
        {4, 7, 0, 0x20},     {4, 0, 0, 0},        {5, 1, 0, 0},        {6, 0, 0, 0},     {6, 1, 0, 0},
        {3, 3, 0, 0},        {7, 0, 0, 0},
    };
    for (const PageBit& b : bits) {
        QByteArray page = CapabilitiesPage(0, 0);
        // Exactly one bit is set per case, so a flag that lands in the wrong mask or a wrong bit
        // shows at once.
        page[b.byte] = char(1 << b.bit);
        drive->State().pages[0x2A] = page;
        // The scripted drive's lock state follows the locked bit, so the page and the drive agree
        // in every case.
        drive->State().locked = b.byte == 6 && b.bit == 1;
        const clsDriveInf info = Info();
        const QString what = QStringLiteral("page byte %1 bit %2").arg(b.byte).arg(b.bit);
        EXPECT_EQ(info.ReadCapabilities(), b.read) << what.toStdString();
        EXPECT_EQ(info.WriteCapabilities(), b.write) << what.toStdString();
        EXPECT_EQ(info.AnalogAudioPlayback(), b.byte == 4 && b.bit == 0) << what.toStdString();
        EXPECT_EQ(info.JitterEffectCorrection(), b.byte == 5 && b.bit == 1) << what.toStdString();
        EXPECT_EQ(info.Lockable(), b.byte == 6 && b.bit == 0) << what.toStdString();
        EXPECT_EQ(info.DriveLocked(), b.byte == 6 && b.bit == 1) << what.toStdString();
    }
    // The page and the lock are reset before the feature cases, so only features supply flags from
    // here on.
    drive->State().pages[0x2A] = CapabilitiesPage(0, 0);
    drive->State().locked = false;

    struct FeatureBit {
        quint16 code;
        int byte4;
        qint32 read;
        qint32 write;
    };
    // Each entry is a feature code, byte 4 of its descriptor and the expected masks. For example,
    // 002Ah with 00h gives read 10000h alone, while 01h adds write 4000h. 002Fh needs 02h for its
    // write flag, and 01h gives nothing.
    const FeatureBit features[] = {
        {0x001E, 0x00, 0, 0},           {0x001E, 0x01, 0x8000, 0},      {0x002A, 0x00, 0x10000, 0},
        {0x002A, 0x01, 0x10000, 0x4000}, {0x002B, 0x00, 0x20000, 0},     {0x002B, 0x01, 0x20000, 0x8000},
        {0x002F, 0x01, 0, 0},           {0x002F, 0x02, 0, 0x10000},     {0x003B, 0x00, 0x40000, 0},
        {0x003B, 0x01, 0x40000, 0x20000}, {0x0028, 0x00, 0x80000, 0},   {0x0028, 0x01, 0x80000, 0x40000},
        {0x0010, 0x01, 0, 0},
    };
    for (const FeatureBit& f : features) {
        // The drive reports this one feature and no other.
        drive->State().features = {{f.code, FeatureDescriptor(f.code, {f.byte4, 0, 0, 0})}};
        const clsDriveInf info = Info();
        EXPECT_EQ(info.ReadCapabilities(), f.read) << std::hex << f.code << " " << f.byte4;
        EXPECT_EQ(info.WriteCapabilities(), f.write) << std::hex << f.code << " " << f.byte4;
    }
    drive->State().features.clear();

    // Write types 1 and 2 pair with data block types 0 and 8, and type 3 with 1 and 3. Flipping
    // the third field moves each flag to the next bit up. Type 1 with block type 8, and type 0,
    // give no flag.
    const std::pair<scsi::WriteMode, qint32> modes[] = {
        {{1, 0, false}, 0x40},  {{1, 0, true}, 0x80},  {{2, 8, false}, 0x100},  {{2, 8, true}, 0x200},
        {{3, 1, false}, 0x400}, {{3, 1, true}, 0x800}, {{3, 3, false}, 0x1000}, {{3, 3, true}, 0x2000},
        {{1, 8, false}, 0},     {{0, 0, false}, 0},
    };
    for (const auto& [mode, flag] : modes) {
        drive->State().writeModes = {mode};
        EXPECT_EQ(Info().WriteCapabilities(), flag) << int(mode.writeType) << " " << int(mode.dataBlockType);
    }
    // A drive that takes only track at once without test write: 40h plus its page bits.
    QByteArray page = CapabilitiesPage(0, 0);
    // Page byte 3 bits 0 and 1 give write flags 1 and 2, per the table above, and track at once
    // adds 40h: 43h in all.
    page[3] = 0x03;
    drive->State().pages[0x2A] = page;
    drive->State().writeModes = {{1, 0, false}};
    EXPECT_EQ(Info().WriteCapabilities(), 0x43);
}

TEST_F(DriveInfoTest, PropertiesFromTheirSources) {
    // The maxima go in bytes 8 and 18. The buffer size goes in 12, the current read speed in 14
    // and the current write speed in 20, each checked below.
    QByteArray page = CapabilitiesPage(7056, 4234);
    PutBe16(page, 12, 2048);
    PutBe16(page, 14, 2822);
    PutBe16(page, 20, 1412);
    drive->State().pages[0x2A] = page;
    // A 12-byte power condition page. Byte 1 is its size minus 2, bytes 4-7 hold the idle timer
    // 01020304h, and bytes 10-11 the standby timer 600.
    QByteArray power(12, '\0');
    power[0] = 0x1A;
    power[1] = 0x0A;
    power[4] = 0x01;
    power[5] = 0x02;
    power[6] = 0x03;
    power[7] = 0x04;
    PutBe16(power, 10, 600);
    drive->State().pages[0x1A] = power;

    clsDriveInf info = Info();
    EXPECT_EQ(info.ReadSpeedMax(), 7056);
    EXPECT_EQ(info.WriteSpeedMax(), 4234);
    EXPECT_EQ(info.ReadSpeedCur(), 2822);
    EXPECT_EQ(info.WriteSpeedCur(), 1412);
    EXPECT_EQ(info.BufferSizeKB(), 2048);
    EXPECT_EQ(info.IdleTimer100MS(), 0x01020304);
    EXPECT_EQ(info.StandbyTimer100MS(), 600);
    EXPECT_EQ(info.Vendor(), QStringLiteral("TUNARIUM"));
    EXPECT_EQ(info.Product(), QStringLiteral("Disc image drive"));
    EXPECT_EQ(info.Revision(), QStringLiteral("1.0 "));
    EXPECT_EQ(info.HostAdapter(), 0);
    // The fixture's drive is expected to be the last in the library's drive list.
    EXPECT_EQ(info.Target(), cdrom::Drives().size() - 1);
    EXPECT_TRUE(info.DiscPresent());
    EXPECT_TRUE(info.DriveClosed());
    EXPECT_FALSE(info.DriveLocked());

    // The loading mechanism from page byte 6 bits 7-5.
    const int mechanisms[8] = {0, 1, 2, 4, 3, 3, 4, 4};
    // The 3-bit value is shifted into bits 7-5. For example, bits 3 gives 60h in byte 6, which the
    // table maps to mechanism 4.
    for (int bits = 0; bits < 8; ++bits) {
        drive->State().pages[0x2A][6] = char(bits << 5);
        EXPECT_EQ(Info().LoadingMechanism(), mechanisms[bits]) << bits;
    }

    // The inactivity timer through its multiplier; a value outside the table keeps the last one.
    const std::pair<int, qint32> timers[] = {{0, -1}, {1, 125}, {4, 1000}, {9, 32000}, {10, 60000},
                                             {13, 480000}, {15, 1920000}, {0x1F, 1920000}};
    // The same record is refilled each time, so every GetInfo must overwrite the timer. The 1Fh
    // case depends on following 15 in this list.
    for (const auto& [multiplier, ms] : timers) {
        drive->State().pages[0x0D][3] = char(multiplier);
        ASSERT_TRUE(info.GetInfo(id));
        EXPECT_EQ(info.SpinDownTimerMS(), ms) << multiplier;
    }
    // Timers of a drive without a power condition page.
    drive->Refuse(0x5A);
    ASSERT_TRUE(info.GetInfo(id));
    EXPECT_EQ(info.IdleTimer100MS(), 0);
    EXPECT_EQ(info.StandbyTimer100MS(), 0);
    EXPECT_EQ(info.SpinDownTimerMS(), -1);
    EXPECT_TRUE(info.DriveLocked()) << "an unreadable capabilities page counts as locked";

    // A drive whose address cannot be read: GetInfo fails and keeps what it had.
    clsDriveInf none;
    // "C" is not the scripted drive's ID, so GetInfo returns false and the fresh record keeps an
    // empty vendor.
    EXPECT_FALSE(none.GetInfo(QStringLiteral("C")));
    EXPECT_EQ(none.Vendor(), QString());
}

TEST_F(DriveInfoTest, TrayLockAndDiscStates) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        bool discPresent;
        bool closed;
        bool locked;
    };
    // Scripts GET EVENT STATUS (4Ah) with a good 8-byte reply. Answered, it carries byte 1 = 6,
    // byte 2 = 04h and the status in byte 5. Unanswered, every byte stays zero, so the drive gives
    // no event data.
    auto mediaStatus = [this](int status, bool answered) {
        drive->Answer(0x4A, [status, answered](const scsi::Command&) -> std::optional<scsi::Reply> {
            QByteArray d(8, '\0');
            if (answered) {
                d[1] = 6;
                d[2] = 0x04;
                d[5] = char(status);
            }
            return Good(d);
        });
    };
    const Case cases[] = {
        {"closed with a disc", [] {}, true, true, false},
        {"locked", [this] { drive->State().locked = true; }, true, true, true},
        {"tray open", [this] { drive->State().trayOpen = true; }, false, false, false},
        {"closed, no disc", [this] { drive->State().mediumPresent = false; }, false, true, false},
        {"no medium, the event says tray open",
         [&] {
             // TEST UNIT READY (00h) always reports no medium (02h/3Ah/00h). Only the event reply
             // can then tell an open tray from a closed, empty one.
             drive->Always(0x00, Sense(0x02, 0x3A, 0x00));
             mediaStatus(0x01, true);
         },
         false, false, false},
        {"no medium, the event says closed",
         [&] {
             drive->Always(0x00, Sense(0x02, 0x3A, 0x00));
             mediaStatus(0x00, true);
         },
         false, true, false},
        {"no medium, no event data",
         [&] {
             drive->Always(0x00, Sense(0x02, 0x3A, 0x00));
             mediaStatus(0x00, false);
         },
         false, false, false},
        {"no medium, events refused",
         [this] {
             drive->Always(0x00, Sense(0x02, 0x3A, 0x00));
             drive->Refuse(0x4A);
         },
         false, false, false},
        {"events refused, drive ready", [this] { drive->Refuse(0x4A); }, true, true, false},
        {"other not-ready sense", [this] { drive->Always(0x00, Sense(0x02, 0x04, 0x02)); }, true, true, false},
    };
    for (const Case& c : cases) {
        // The cases share one drive, so the script and the tray, lock and medium state are reset
        // before each setup.
        drive->ClearScript();
        drive->State().locked = false;
        drive->State().trayOpen = false;
        drive->State().mediumPresent = true;
        c.setup();
        const clsDriveInf info = Info();
        EXPECT_EQ(info.DiscPresent(), c.discPresent) << c.what;
        EXPECT_EQ(info.DriveClosed(), c.closed) << c.what;
        EXPECT_EQ(info.DriveLocked(), c.locked) << c.what;
    }
}

// Core feature standards 1, 2 or 7, 3, 4 or 6, and 8 give codes 0, 1, 2 and 3. Standard 5, FFFFh
// or no Core feature give 1, unless the set inquiry byte 5 values here make the code 4.
TEST_F(DriveInfoTest, PhysicalInterfaceCodes) {
    struct Case {
        int standard;  // -1: no Core feature at all
        quint8 inquiryByte5;
        qint32 code;
    };
    const Case cases[] = {
        {1, 0, 0}, {2, 0, 1}, {7, 0, 1}, {3, 0, 2}, {4, 0, 2},      {6, 0, 2},      {8, 0, 3},
        {5, 0, 1}, {5, 0x10, 4}, {0xFFFF, 0, 1}, {0xFFFF, 0x08, 4}, {-1, 0, 1},     {-1, 0x01, 4},
    };
    for (const Case& c : cases) {
        drive->State().features.clear();
        if (c.standard >= 0) {
            // The standard lands in data bytes 2-3, which are descriptor bytes 6-7.
            drive->State().features.insert(
                0x0001, FeatureDescriptor(0x0001, {0, 0, (c.standard >> 8) & 0xFF, c.standard & 0xFF, 1, 0, 0, 0}));
        }
        drive->State().inquiry[5] = char(c.inquiryByte5);
        EXPECT_EQ(Info().PhysicalInterface(), c.code) << c.standard << " " << int(c.inquiryByte5);
    }
}

TEST_F(DriveInfoTest, SpeedLists) {
    clsDriveInf info;
    const std::pair<int, QVector<quint16>> reads[] = {
        {7056, {708, 1416, 2124, 2832, 3540, 4248, 4956, 5664, 6372, 7056}},
        {1056, {0, 1056}},  // 6 x
        {1000, {1000}},     // below 6 x: only the maximum
        {176, {176}},
        {0, {0}},
    };
    // The read examples fix the boundaries. 7056 gives nine multiples of 708 and then the maximum,
    // 1056 gives 0 and the maximum, and 1000 or less gives the maximum alone.
    for (const auto& [max, list] : reads) {
        drive->State().pages[0x2A] = CapabilitiesPage(max, 0);
        EXPECT_EQ(info.GetReadSpeeds(id), list) << max;
    }
    const std::pair<int, QVector<quint16>> writes[] = {
        {4234, {708, 1416, 2124, 2832, 3540, 4234}},
        {1232, {0, 1232}},  // 7 x
        {352, {352}},
        {351, {351}},  // 1 x to 351 kB/s: only the maximum
        {176, {176}},
        {175, {0}},
        {0, {0}},
    };
    // The write examples follow the same pattern. 4234 gives five multiples of 708 and then 4234,
    // 1232 gives 0 and 1232, and 175 gives {0} rather than 175.
    for (const auto& [max, list] : writes) {
        drive->State().pages[0x2A] = CapabilitiesPage(0, max);
        EXPECT_EQ(info.GetWriteSpeeds(id), list) << max;
    }
    // Descriptors: bit 15 marks a speed that is not constant linear velocity.
    drive->State().pages[0x2A] = CapabilitiesPage(7056, 4234, {{1, 4234}, {0, 2822}, {4, 1411}});
    QVector<quint16> speeds;
    EXPECT_TRUE(MMCGetWriteSpeeds(id, speeds));
    EXPECT_EQ(speeds, (QVector<quint16>{0x8000 | 4234, 2822, 0x8000 | 1411, 4234}));
    EXPECT_EQ(info.GetWriteSpeeds(id), (QVector<quint16>{4234, 2822, 1411, 4234}));

    // A page that fails gives False and no list.
    drive->Refuse(0x5A);
    // The list is emptied first, so an empty result shows the failed call appended nothing.
    speeds.clear();
    EXPECT_FALSE(MMCGetWriteSpeeds(id, speeds));
    EXPECT_TRUE(speeds.isEmpty());
    drive->ClearScript();
}

TEST_F(DriveInfoTest, OversizedLengthsCountsAndShortTransfers) {
    // A count larger than the descriptors returned: only the descriptors inside the data.
    drive->State().pages[0x2A] = CapabilitiesPage(0, 2822, {{0, 2822}, {0, 1411}}, 0xFFFF);
    QVector<quint16> speeds;
    ASSERT_TRUE(MMCGetWriteSpeeds(id, speeds));
    EXPECT_EQ(speeds, (QVector<quint16>{2822, 1411, 2822}));

    // A transfer cut inside the second descriptor keeps the first one only (then the maximum).
    drive->CutTransfer(0x5A, 8 + 32 + 4 + 2);
    ASSERT_TRUE(MMCGetWriteSpeeds(id, speeds));
    EXPECT_EQ(speeds, (QVector<quint16>{2822, 2822}));
    drive->ClearScript();

    // A mode data length of FFFFh: the second request asks for 65535 bytes, its field's maximum.
    drive->Answer(0x5A, [this](const scsi::Command& c) -> std::optional<scsi::Reply> {
        scsi::Reply r = scsi::Respond(c, drive->State());
        if (r.data.size() >= 2) r.data[0] = r.data[1] = char(0xFF);
        return r;
    });
    drive->log.clear();
    ASSERT_TRUE(MMCGetWriteSpeeds(id, speeds));
    ASSERT_GE(drive->log.size(), 2);
    EXPECT_EQ(Hex(drive->log[1].cdb.mid(7, 2)), QStringLiteral("FF FF"));
    EXPECT_EQ(drive->log[1].length, 65535u);
    EXPECT_EQ(speeds, (QVector<quint16>{2822, 1411, 2822}));
    drive->ClearScript();

    // Short and empty answers to every query of GetInfo: it completes on zeros.
    for (quint8 op : {quint8(0x5A), quint8(0x46), quint8(0x4A), quint8(0x12)}) drive->CutTransfer(op, 3);
    clsDriveInf info;
    EXPECT_TRUE(info.GetInfo(id));
    EXPECT_EQ(info.ReadCapabilities(), 0);
    EXPECT_EQ(info.Vendor(), QString(8, QChar(0)));
    EXPECT_EQ(info.GetReadSpeeds(id), QVector<quint16>{0});
}

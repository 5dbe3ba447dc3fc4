// The disc-image drive's own answers: table of contents forms, mode pages, configuration,
// events and refusals, read through the library's transport.

#include "discora/mmc.h"
#include "discora/toc.h"
#include "discora/transport.h"
#include "tests/discora/drive/drive_fixture.h"

namespace {

struct Answer {
    bool ok;
    QByteArray data;
};

}  // namespace

class ResponderTest : public DriveTest {
protected:
    Answer Send(QByteArray cdb, int length) {
        QByteArray data(length, '\0');
        const bool ok = CDROM().ExecCMD(id, reinterpret_cast<const quint8*>(cdb.constData()), qint16(cdb.size()), false,
                                        DirDataIn, length ? data.data() : nullptr, length, 5);
        data.truncate(CDROM().LastBytesMoved());
        return {ok, data};
    }
    void ExpectRefused(const QByteArray& cdb, int asc) {
        EXPECT_FALSE(Send(cdb, 64).ok) << Hex(cdb).toStdString();
        EXPECT_EQ(CDROM().LastSK(), 0x05) << Hex(cdb).toStdString();
        EXPECT_EQ(CDROM().LastASC(), asc) << Hex(cdb).toStdString();
    }
};

TEST_F(ResponderTest, TableOfContentsForms) {
    // An audio track, then a data track from 1:00, in a two-minute image.
    UseImage({{0, false}, {4500, true}}, 9000);
    const Answer msf = Send(QByteArray::fromHex("43020000000000FFFF00"), 0xFFFF);
    ASSERT_TRUE(msf.ok);
    EXPECT_EQ(Hex(msf.data), QStringLiteral("00 1A 01 02 "
                                             "00 10 01 00 00 00 02 00 "
                                             "00 14 02 00 00 01 02 00 "
                                             "00 14 AA 00 00 02 02 00"));
    const Answer lba = Send(QByteArray::fromHex("43000000000002001400"), 20);
    ASSERT_TRUE(lba.ok);
    EXPECT_EQ(Hex(lba.data), QStringLiteral("00 12 01 02 "
                                             "00 14 02 00 00 00 11 94 "
                                             "00 14 AA 00 00 00 23 28"));
    const Answer leadOut = Send(QByteArray::fromHex("430000000000AA001400"), 20);
    EXPECT_EQ(Hex(leadOut.data), QStringLiteral("00 0A 01 02 00 14 AA 00 00 00 23 28"));
    // Allocation length cuts the answer.
    EXPECT_EQ(Send(QByteArray::fromHex("43020000000000000600"), 6).data.size(), 6);
    ExpectRefused(QByteArray::fromHex("43000000000003001400"), 0x24);  // no track 3
    ExpectRefused(QByteArray::fromHex("43000100000000001400"), 0x24);  // only format 0
}

TEST_F(ResponderTest, ModePagesAndSelect) {
    for (quint8 page : {quint8(0x05), quint8(0x0D), quint8(0x1A), quint8(0x2A)}) {
        QByteArray data(64, '\0');
        ASSERT_TRUE(MMCModeSense10(id, page, data.data(), 64, true, true)) << int(page);
        EXPECT_EQ(quint8(data[8]), page);
        const int pageSize = quint8(data[9]) + 2;
        EXPECT_EQ((quint8(data[0]) << 8 | quint8(data[1])), 6 + pageSize);
        EXPECT_EQ(CDROM().LastBytesMoved(), std::min(8 + pageSize, 64));
    }
    ExpectRefused(QByteArray::fromHex("5A083F00000000004000"), 0x24);  // no such page
    ExpectRefused(QByteArray::fromHex("5A08EA00000000004000"), 0x39);  // saved values

    // The inactivity multiplier can be changed, the speeds of page 2Ah cannot.
    QByteArray cd(16, '\0');
    ASSERT_TRUE(MMCModeSense10(id, 0x0D, cd.data(), 16, true, true));
    cd[0] = cd[1] = 0;
    cd[8 + 3] = 0x05;
    EXPECT_TRUE(MMCModeSelect10(id, cd.data(), 16));
    EXPECT_EQ(MMCGetInactivityTimer(id), 5);
    QByteArray defaults(16, '\0');
    ASSERT_TRUE(MMCModeSense10(id, 0x0D, defaults.data(), 16, true, false));
    EXPECT_EQ(quint8(defaults[8 + 3]), 0x0B) << "the default stays";

    QByteArray caps(40, '\0');
    ASSERT_TRUE(MMCModeSense10(id, 0x2A, caps.data(), 40, true, true));
    caps[0] = caps[1] = 0;
    caps[8 + 9] = char(quint8(caps[8 + 9]) + 1);
    EXPECT_FALSE(MMCModeSelect10(id, caps.data(), 40));
    EXPECT_EQ(CDROM().LastASC(), 0x26);
    EXPECT_FALSE(MMCModeSelect10(id, caps.data(), 7)) << "shorter than the header";
    EXPECT_EQ(CDROM().LastASC(), 0x1A);
}

TEST_F(ResponderTest, ConfigurationEventsAndRefusals) {
    // RT 2: exactly the feature asked for; a feature the drive lacks gives the header alone.
    QByteArray data(16, '\0');
    ASSERT_TRUE(MMCGetConfiguration(id, 0x001E, 2, data.data(), 16));
    EXPECT_EQ(Hex(data.left(12)), QStringLiteral("00 00 00 0C 00 00 00 08 00 1E 09 04"));
    data.fill('\0');
    ASSERT_TRUE(MMCGetConfiguration(id, 0x002A, 2, data.data(), 16));
    EXPECT_EQ(Hex(data.left(10)), QStringLiteral("00 00 00 04 00 00 00 08 00 00"));
    // RT 0 lists every feature from the one asked for.
    QByteArray all(256, '\0');
    ASSERT_TRUE(MMCGetConfiguration(id, 0x0003, 0, all.data(), 256));
    EXPECT_EQ(quint8(all[9]), 0x03);
    EXPECT_EQ((quint8(all[2]) << 8 | quint8(all[3])) + 4, CDROM().LastBytesMoved());
    ExpectRefused(QByteArray::fromHex("46030000000000001000"), 0x24);

    // Media events: removal after an eject, new media after a load, reported once each.
    auto event = [&] {
        QByteArray e(9, '\0');
        EXPECT_TRUE(MMCGetEventStatus(id, 0x10, e.data(), 8));
        return Hex(e.mid(4, 2));
    };
    EXPECT_EQ(event(), QStringLiteral("00 02"));
    ASSERT_TRUE(MMCEjectMedium(id));
    EXPECT_EQ(event(), QStringLiteral("03 01"));
    EXPECT_EQ(event(), QStringLiteral("00 01"));
    ASSERT_TRUE(MMCLoadMedium(id));
    EXPECT_EQ(event(), QStringLiteral("02 02"));
    QByteArray other(8, '\0');
    ASSERT_TRUE(MMCGetEventStatus(id, 0x02, other.data(), 8));
    EXPECT_EQ(Hex(other.left(4)), QStringLiteral("00 02 80 10")) << "no event of that class";
    ExpectRefused(QByteArray::fromHex("4A000000100000000800"), 0x24);  // asynchronous

    ExpectRefused(QByteArray::fromHex("120100003800"), 0x24);  // vital product data
    ExpectRefused(QByteArray::fromHex("A8000000000000000001"), 0x20);
    // Commands the script refuses fail the same way.
    drive->Refuse(0x1B);
    EXPECT_FALSE(MMCLoadMedium(id));
    EXPECT_EQ(CDROM().LastASC(), 0x20);
}

/*
 * Builds SCSI MMC command blocks, sends them through CDROM().ExecCMD and parses the replies,
 * mostly from mode page 2Ah read with block descriptors disabled, so the page starts right after
 * the 8-byte mode header. Multi-byte fields are big-endian and are read by Be16 and Be32. The
 * higher-level queries (disc present, tray open, lock state, speeds, capabilities, interface and
 * timers) combine these commands. MMCIsTrayOpen reads the sense codes that cCDROM keeps from the
 * TEST UNIT READY it has just issued, so nothing may run between the two.
 */
#include "discora/mmc.h"

#include "discora/toc.h"
#include "discora/transport.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr quint8 CapabilitiesPage = 0x2A;
constexpr int ModeHeader = 8;  // mode data before the page (no block descriptors)

// Most significant byte first: bytes 06h E4h give 1764.
quint16 Be16(const QByteArray& b, int at) { return quint16((quint8(b[at]) << 8) | quint8(b[at + 1])); }
qint32 Be32(const QByteArray& b, int at) { return qint32((quint32(Be16(b, at)) << 16) | Be16(b, at + 2)); }

// START STOP UNIT (1Bh) with no data phase; byte 4 carries LoEj and Start, so 03h loads the medium
// and 02h ejects it.
bool StartStop(const QString& DrvID, quint8 operation) {
    const quint8 cdb[6] = {0x1B, 0, 0, 0, operation, 0};
    return CDROM().ExecCMD(DrvID, cdb, 6, false, DirDataIn, nullptr, 0, 5);
}

// PREVENT ALLOW MEDIUM REMOVAL (1Eh); bit 0 of byte 4 set prevents removal, and clear allows it.
bool PreventAllow(const QString& DrvID, quint8 prevent) {
    const quint8 cdb[6] = {0x1E, 0, 0, 0, prevent, 0};
    return CDROM().ExecCMD(DrvID, cdb, 6, false, DirDataIn, nullptr, 0, 5);
}

// Page `code` of the current mode data, `length` bytes asked (page byte k is byte k + 8).
QByteArray SensePage(const QString& DrvID, quint8 code, int length, bool* ok = nullptr) {
    // The buffer starts zeroed and is returned even when the command fails, so callers that skip
    // `ok` read any missing field as 0.
    QByteArray data(length, '\0');
    const bool done = MMCModeSense10(DrvID, code, data.data(), length, true, true);
    if (ok) *ok = done;
    return data;
}

// The media event status byte (byte 5) when the drive answers with event data.
std::optional<quint8> MediaStatus(const QString& DrvID) {
    // One spare byte beyond the 8 requested. An event data length of 0 in bytes 0-1 means no media
    // descriptor followed, so byte 5 would be meaningless.
    QByteArray data(9, '\0');
    if (!MMCGetEventStatus(DrvID, 0x10, data.data(), 8) || Be16(data, 0) == 0) return std::nullopt;
    return quint8(data[5]);
}

}  // namespace

bool MMCLoadMedium(const QString& DrvID) { return StartStop(DrvID, 0x03); }
bool MMCEjectMedium(const QString& DrvID) { return StartStop(DrvID, 0x02); }
bool MMCLockMedium(const QString& DrvID) { return PreventAllow(DrvID, 0x01); }
bool MMCUnlockMedium(const QString& DrvID) { return PreventAllow(DrvID, 0x00); }

bool MMCGetEventStatus(const QString& DrvID, quint8 classMask, void* buffer, qint32 length) {
    // This block carries the allocation length in byte 8 only, so it is limited to one byte.
    length = std::clamp(length, 0, 255);
    const quint8 cdb[10] = {0x4A, 0x01, 0, 0, classMask, 0, 0, 0, quint8(length), 0};
    return CDROM().ExecCMD(DrvID, cdb, 10, false, DirDataIn, buffer, length, 5);
}

bool MMCModeSense10(const QString& DrvID, quint8 pageCode, void* buffer, qint32 length, bool DBD, bool current) {
    length = std::clamp(length, 0, 0xFFFF);
    // Bit 3 of byte 1 is DBD. The top bits of byte 2 select the page control, where 00b means
    // current values and 80h means default values. The allocation length occupies bytes 7-8.
    const quint8 cdb[10] = {0x5A, quint8(DBD ? 0x08 : 0x00), quint8(pageCode | (current ? 0x00 : 0x80)), 0, 0, 0, 0,
                            quint8(length >> 8), quint8(length & 0xFF), 0};
    return CDROM().ExecCMD(DrvID, cdb, 10, false, DirDataIn, buffer, length, 5);
}

bool MMCModeSelect10(const QString& DrvID, void* buffer, qint32 length) {
    length = std::clamp(length, 0, 0xFFFF);
    // Byte 1 value 10h sets the PF bit, so the parameter list is sent in page format, with data
    // flowing to the drive.
    const quint8 cdb[10] = {0x55, 0x10, 0, 0, 0, 0, 0, quint8(length >> 8), quint8(length & 0xFF), 0};
    return CDROM().ExecCMD(DrvID, cdb, 10, true, DirDataOut, buffer, length, 5);
}

bool MMCGetConfiguration(const QString& DrvID, quint16 feature, quint8 RT, void* buffer, qint32 length) {
    length = std::clamp(length, 0, 0xFFFF);
    // Byte 1 holds the RT field and bytes 2-3 the starting feature number.
    const quint8 cdb[10] = {0x46, RT, quint8(feature >> 8), quint8(feature & 0xFF), 0, 0, 0,
                            quint8(length >> 8), quint8(length & 0xFF), 0};
    return CDROM().ExecCMD(DrvID, cdb, 10, false, DirDataIn, buffer, length, 10);
}

bool MMCSetCDSpeed(const QString& DrvID, qint32 readSpeed, qint32 writeSpeed, bool CAV) {
    // Negative speeds become 0, and anything above 16 bits becomes FFFFh.
    const quint16 r = quint16(std::clamp(readSpeed, 0, 0xFFFF));
    const quint16 w = quint16(std::clamp(writeSpeed, 0, 0xFFFF));
    // Bit 0 of byte 1 is the rotational control; set, it asks for CAV.
    const quint8 cdb[12] = {0xBB, quint8(CAV ? 0x01 : 0x00), quint8(r >> 8), quint8(r & 0xFF), quint8(w >> 8),
                            quint8(w & 0xFF), 0, 0, 0, 0, 0, 0};
    return CDROM().ExecCMD(DrvID, cdb, 12, false, DirDataOut, nullptr, 0, 5);
}

bool MMCIsDiscPresent(const QString& DrvID) {
    // Bit 1 of the media status byte means a medium is present. Without event data, readiness
    // stands in for presence.
    if (const auto status = MediaStatus(DrvID)) return MMCIsBitSet(*status, 1);
    return MMCTestUnitReady(DrvID);
}

qint32 MMCIsTrayOpen(const QString& DrvID) {
    if (MMCTestUnitReady(DrvID)) return 0;
    const cCDROM& cd = CDROM();
    // Only ASC 3Ah (medium not present) gives tray information. ASCQ 01h means the tray is closed,
    // and 02h means it is open (reported as -1). With ASCQ 00h the event status decides, where bit
    // 0 set gives 1.
    if (cd.LastASC() != 0x3A) return 0;
    switch (cd.LastASCQ()) {
    case 0x01: return 0;
    case 0x02: return -1;
    case 0x00: {
        const auto status = MediaStatus(DrvID);
        if (!status) return -1;
        return MMCIsBitSet(*status, 0) ? 1 : 0;
    }
    default: return 0;
    }
}

bool MMCIsDriveLocked(const QString& DrvID) {
    bool ok = false;
    const QByteArray page = SensePage(DrvID, CapabilitiesPage, 32, &ok);
    if (!ok) return true;
    // Page byte 6 is the loading flags byte, and its bit 1 is the lock state.
    return MMCIsBitSet(quint8(page[ModeHeader + 6]), 1);
}

MMCSpeeds MMCGetCurrentSpeeds(const QString& DrvID) {
    const QByteArray data = SensePage(DrvID, CapabilitiesPage, 32);
    MMCSpeeds s;
    // Page offsets: bytes 8-9 hold the maximum read speed, 14-15 the current read speed, and 18-19
    // the maximum write speed.
    s.maxRead = Be16(data, ModeHeader + 8);
    s.maxWrite = Be16(data, ModeHeader + 18);
    s.curRead = Be16(data, ModeHeader + 14);
    // The current write speed field of the page inside the 32 bytes asked for.
    s.curWrite = Be16(data, ModeHeader + 20);
    return s;
}

bool MMCGetWriteSpeeds(const QString& DrvID, QVector<quint16>& speeds) {
    bool ok = false;
    // The first request only learns the mode data length d in bytes 0-1, which excludes those two
    // bytes. The second request asks for all d + 2 bytes.
    const QByteArray first = SensePage(DrvID, CapabilitiesPage, 512, &ok);
    if (!ok) return false;
    const int d = Be16(first, 0);
    // The mode data length field of the second request holds 16 bits.
    const int length = std::min(d + 2, 0xFFFF);
    const QByteArray data = SensePage(DrvID, CapabilitiesPage, length, &ok);
    if (!ok) return false;
    // Byte 38 is page byte 30, the count of write speed descriptors. It is read only when d > 38
    // shows that the data reaches it.
    int n = d > 38 ? Be16(data, 38) : 0;
    // Only the descriptors inside the data the drive returned.
    const int returned = CDROM().LastBytesMoved();
    // Descriptors start at byte 40 and take 4 bytes each; a reply of 52 bytes holds at most 3.
    n = std::min(n, std::max(returned - 40, 0) / 4);
    if (n >= 1) {
        speeds = QVector<quint16>(n + 1, 0);
        for (int i = 1; i <= n; ++i) {
            const int at = 36 + 4 * i;
            quint16 speed = Be16(data, at + 2);
            // Any rotation control bit (bits 0-2 of descriptor byte 1) marks the speed as not CLV.
            if (quint8(data[at + 1]) & 0x07) speed |= 0x8000;
            speeds[i - 1] = speed;
        }
        // The list ends with the page's maximum write speed, giving n + 1 entries.
        speeds[n] = MMCGetCurrentSpeeds(DrvID).maxWrite;
        return true;
    }
    const MMCSpeeds current = MMCGetCurrentSpeeds(DrvID);
    // Without descriptors, steps are derived from the maximum write speed. For 7056 kB/s, s = 40
    // and last = 9, so SpeedSteps gives 10 entries: 708, 1416 … 6372, then a 0 that the maximum
    // replaces. A maximum below 176 gives the single entry 0.
    const int s = current.maxWrite / 176;
    if (s < 1) {
        speeds = QVector<quint16>(1, 0);
        return true;
    }
    speeds = SpeedSteps(s, s / 4.0 - 1);
    // An empty list occurs when s / 4 − 1 rounds below 0, for example s = 1.
    if (speeds.isEmpty()) {
        speeds = {current.maxWrite};
    } else {
        speeds.last() = current.maxWrite;
    }
    return true;
}

bool MMCSetWriteParameters(const QString& DrvID, bool testWrite, bool BUFE, qint32 audioPause, quint8 writeType,
                           quint8 trackMode, quint8 dataBlockType, bool multiSession) {
    // An 8-byte mode header followed by page 05h, 50 bytes long. Byte 1 value 58 is the mode data
    // length without its own two bytes. In byte 10, 40h is BUFE, 10h is test write and the low
    // bits are the write type. In byte 11, C0h is the multi-session field and the low bits are the
    // track mode. Bytes 22-23 hold the audio pause length.
    QByteArray data(60, '\0');
    data[1] = 58;
    data[8] = 0x05;
    data[9] = 50;
    data[10] = char((BUFE ? 0x40 : 0) | (testWrite ? 0x10 : 0) | writeType);
    data[11] = char((multiSession ? 0xC0 : 0) | trackMode);
    data[12] = char(dataBlockType);
    data[22] = char((audioPause >> 8) & 0xFF);
    data[23] = char(audioPause & 0xFF);
    return MMCModeSelect10(DrvID, data.data(), data.size());
}

MMCCapabilities MMCGetCapabilities(const QString& DrvID) {
    MMCCapabilities caps;
    const QByteArray data = SensePage(DrvID, CapabilitiesPage, 32);
    for (int i = 0; i < 8; ++i) caps.pageFlags[i] = quint8(data[ModeHeader + i]);
    caps.bufferSizeKB = Be16(data, ModeHeader + 12);
    // Bits 7-5 of page byte 6 give the loading mechanism type. Types 4 and 5 both count as a
    // changer, and 3, 6 and 7 as other.
    switch (caps.pageFlags[6] >> 5) {
    case 0: caps.loadingMechanism = 0; break;
    case 1: caps.loadingMechanism = 1; break;
    case 2: caps.loadingMechanism = 2; break;
    case 4:
    case 5: caps.loadingMechanism = 3; break;
    default: caps.loadingMechanism = 4; break;
    }
    struct Probe {
        quint8 writeType;
        quint8 dataBlockType;
        quint32 flag;
    };
    // Each probe is a real MODE SELECT, tried first without and then with test write. For example,
    // probe {2, 8, 100h} sets 100h when accepted plainly and 200h when accepted as a test write.
    static constexpr Probe probes[] = {{1, 0, 0x40}, {2, 8, 0x100}, {3, 1, 0x400}, {3, 3, 0x1000}};
    for (const Probe& p : probes) {
        for (bool test : {false, true}) {
            if (MMCSetWriteParameters(DrvID, test, false, 150, p.writeType, 0, p.dataBlockType, false)) {
                caps.writeModes |= test ? p.flag << 1 : p.flag;
            }
        }
    }
    caps.speeds = MMCGetCurrentSpeeds(DrvID);
    caps.physicalInterface = MMCInquiry(DrvID);
    return caps;
}

// For s = 20 and last = 4: 5 entries, where k = 4, 8, 12, 16 fill indices 0-3 with 708, 1416, 2124
// and 2832, and index 4 stays 0.
QVector<quint16> SpeedSteps(int s, double last) {
    const int lastIndex = int(std::nearbyint(last));
    QVector<quint16> list(std::max(lastIndex + 1, 0), 0);
    // The loop also stops at the end of the list, so a small `last` cuts the steps short.
    for (int k = 4; k <= s - 4 && k / 4 - 1 < list.size(); k += 4) list[k / 4 - 1] = quint16(k * 177);
    return list;
}

qint32 MMCInquiry(const QString& DrvID) {
    // The whole Core feature descriptor: its interface standard ends at byte 15.
    QByteArray config(16, '\0');
    // RT 2 returns only the named feature. Behind the 8-byte header, the Core descriptor's 4-byte
    // header puts the interface standard in bytes 12-15. Its result is not checked: a zeroed
    // buffer reads as standard 0 and falls through to INQUIRY.
    MMCGetConfiguration(DrvID, 0x0001, 2, config.data(), 16);
    qint32 result = 4;
    switch (Be32(config, 12)) {
    case 1: result = 0; break;
    case 2:
    case 7: result = 1; break;
    case 3:
    case 4:
    case 6: result = 2; break;
    case 8: result = 3; break;
    default: break;
    }
    // The INQUIRY fallback counts as ATAPI only when it succeeds with byte 5 equal to 0. Otherwise
    // the result stays 4.
    if (result == 4) {
        QByteArray inquiry(56, '\0');
        const quint8 cdb[6] = {0x12, 0, 0, 0, 56, 0};
        if (CDROM().ExecCMD(DrvID, cdb, 6, false, DirDataIn, inquiry.data(), 56, 10) && inquiry[5] == 0) result = 1;
    }
    return result;
}

qint16 MMCGetInactivityTimer(const QString& DrvID) {
    // Byte 3 of page 0Dh is returned whole; a failed read gives 0.
    return quint8(SensePage(DrvID, 0x0D, ModeHeader + 8)[ModeHeader + 3]);
}

qint32 MMCGetIdleTimer(const QString& DrvID) {
    bool ok = false;
    const QByteArray data = SensePage(DrvID, 0x1A, ModeHeader + 12, &ok);
    // Page 1Ah holds the idle timer in bytes 4-7 and the standby timer in bytes 8-11. Either reads
    // 0 when the page cannot be read.
    return ok ? Be32(data, ModeHeader + 4) : 0;
}

qint32 MMCGetStandbyTimer(const QString& DrvID) {
    bool ok = false;
    const QByteArray data = SensePage(DrvID, 0x1A, ModeHeader + 12, &ok);
    return ok ? Be32(data, ModeHeader + 8) : 0;
}

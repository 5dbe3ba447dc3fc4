/*
 * Gathers a drive's identity, state, timers, speeds and capability flags into clsDriveInf's fields
 * through MMC commands. GetInfo reads the capabilities page once, then folds its bits, several GET
 * CONFIGURATION features and the reported write modes into two flag words using the PageBit
 * tables. A DiscoraError on the way makes it return false and leaves the fields set before the
 * failure in place. GetReadSpeeds and GetWriteSpeeds each build a speed list on their own,
 * independent of GetInfo.
 */
#include "discora/driveinf.h"

#include "discora/manager.h"
#include "discora/mmc.h"
#include "discora/toc.h"
#include "discora/transport.h"

#include <QByteArray>

#include <optional>

namespace {

// The inactivity timer of a multiplier (CD device parameters page) in ms; 0 means none (-1).
std::optional<qint32> InactivityMs(int multiplier) {
    static constexpr qint32 table[16] = {-1,   125,   250,   500,    1000,   2000,   4000,   8000,
                                         16000, 32000, 60000, 120000, 240000, 480000, 960000, 1920000};
    // Example: multiplier 3 gives 500 ms and 0 gives -1; a value outside 0 to 15 gives nothing,
    // and the caller then keeps its previous value.
    if (multiplier < 0 || multiplier > 15) return std::nullopt;
    return table[multiplier];
}

// A GET CONFIGURATION answer for one feature: whether the drive reported it, and its byte 4.
struct FeatureAnswer {
    bool reported = false;
    quint8 byte4 = 0;
};

FeatureAnswer AskFeature(const QString& DriveID, quint16 feature) {
    QByteArray data(16, '\0');
    MMCGetConfiguration(DriveID, feature, 2, data.data(), 15);
    // The answer's 8-byte header puts the feature descriptor at offset 8. A feature counts as
    // reported when byte 9 equals the low byte of the requested code, and byte 12 is the
    // descriptor's byte 4.
    return FeatureAnswer{quint8(data[9]) == (feature & 0xFF), quint8(data[12])};
}

qint16 CharCode(const QString& text, bool first) {
    // An empty text throws the invalid-argument error, which GetInfo turns into a false result.
    if (text.isEmpty()) RaiseDiscoraError(ErrInvalidArgument, QStringLiteral("clsDriveInf.GetInfo"));
    return qint16((first ? text.front() : text.back()).unicode());
}

// The capability bits that come from the capabilities page (2Ah): page byte, bit, flag.
struct PageBit {
    int byte;
    quint8 bit;
    qint32 flag;
};
// Each entry copies one page bit into one flag; for example, {2, 0, 0x1} sets 0x1 when bit 0 of
// page byte 2 is set. Bits from the feature answers add flags 0x8000 and above.
constexpr PageBit ReadPageBits[] = {
    {2, 0, 0x1},    {2, 1, 0x2},    {2, 4, 0x4},     {2, 5, 0x8},     {2, 3, 0x10},
    {5, 4, 0x20},   {5, 0, 0x40},   {5, 7, 0x80},    {5, 5, 0x100},   {4, 4, 0x200},
    {4, 5, 0x400},  {4, 6, 0x800},  {5, 2, 0x1000},  {5, 3, 0x2000},  {7, 5, 0x4000},
};
constexpr PageBit WritePageBits[] = {
    {3, 0, 0x1}, {3, 1, 0x2}, {3, 4, 0x4}, {3, 5, 0x8}, {3, 2, 0x10}, {4, 7, 0x20},
};

// Sets `flag` in `set` when bit `bit` of `value` is set.
void Collect(qint32& set, quint8 value, quint8 bit, qint32 flag) {
    if (MMCIsBitSet(value, bit)) set |= flag;
}

}  // namespace

bool clsDriveInf::GetInfo(const QString& DriveID) {
    try {
        clsManager manager;
        const QString letter = manager.DrvID2DrvChr(DriveID);
        cCDROM& cd = CDROM();
        hostAdapter_ = CharCode(cd.HAIDFromDrvChr(letter), true);
        target_ = CharCode(cd.HAIDFromDrvChr(letter), false);

        vendor_ = cd.CDROMGetName(DriveID, 1);
        product_ = cd.CDROMGetName(DriveID, 2);
        revision_ = cd.CDROMGetName(DriveID, 4);

        discPresent_ = MMCIsDiscPresent(DriveID);
        // Closed means the tray-open query returned exactly 0.
        driveClosed_ = MMCIsTrayOpen(DriveID) == 0;
        driveLocked_ = MMCIsDriveLocked(DriveID);
        idleTimer100MS_ = MMCGetIdleTimer(DriveID);
        standbyTimer100MS_ = MMCGetStandbyTimer(DriveID);
        if (const auto ms = InactivityMs(MMCGetInactivityTimer(DriveID))) spinDownTimerMS_ = *ms;

        const FeatureAnswer cdRead = AskFeature(DriveID, 0x001E);
        const FeatureAnswer dvdPlusRw = AskFeature(DriveID, 0x002A);
        const FeatureAnswer dvdPlusR = AskFeature(DriveID, 0x002B);
        const FeatureAnswer dvdMinusRw = AskFeature(DriveID, 0x002F);
        const FeatureAnswer dvdPlusRDl = AskFeature(DriveID, 0x003B);
        const FeatureAnswer mrw = AskFeature(DriveID, 0x0028);

        const MMCCapabilities caps = MMCGetCapabilities(DriveID);
        const quint8* p = caps.pageFlags;
        analogAudioPlayback_ = MMCIsBitSet(p[4], 0);
        jitterEffectCorrection_ = MMCIsBitSet(p[5], 1);
        lockable_ = MMCIsBitSet(p[6], 0);
        bufferSizeKB_ = caps.bufferSizeKB;
        readSpeedMax_ = caps.speeds.maxRead;
        writeSpeedMax_ = caps.speeds.maxWrite;
        readSpeedCur_ = caps.speeds.curRead;
        writeSpeedCur_ = caps.speeds.curWrite;
        loadingMechanism_ = caps.loadingMechanism;
        physicalInterface_ = caps.physicalInterface;

        qint32 read = 0;
        for (const PageBit& b : ReadPageBits) Collect(read, p[b.byte], b.bit, b.flag);
        Collect(read, cdRead.byte4, 0, 0x8000);
        if (dvdPlusRw.reported) read |= 0x10000;
        if (dvdPlusR.reported) read |= 0x20000;
        if (dvdPlusRDl.reported) read |= 0x40000;
        if (mrw.reported) read |= 0x80000;
        readCapabilities_ = read;

        // The write flags start from the reported write modes, and the page and feature bits are
        // ORed on top of them.
        qint32 write = qint32(caps.writeModes);
        for (const PageBit& b : WritePageBits) Collect(write, p[b.byte], b.bit, b.flag);
        Collect(write, dvdPlusRw.byte4, 0, 0x4000);
        Collect(write, dvdPlusR.byte4, 0, 0x8000);
        Collect(write, dvdMinusRw.byte4, 1, 0x10000);
        Collect(write, dvdPlusRDl.byte4, 0, 0x20000);
        Collect(write, mrw.byte4, 0, 0x40000);
        writeCapabilities_ = write;
        return true;
    } catch (const DiscoraError&) {
        return false;
    }
}

QVector<quint16> clsDriveInf::GetReadSpeeds(const QString& DriveID) {
    // s is the maximum read speed divided by 176; for example, 7056 gives 40, and the second
    // argument is then 40 / 4 - 2 = 8.
    const int s = MMCGetCurrentSpeeds(DriveID).maxRead / 176;
    // The steps (none for a drive below 6x), then the maximum read speed, asked again.
    QVector<quint16> list = SpeedSteps(s, s / 4.0 - 2);
    list.append(MMCGetCurrentSpeeds(DriveID).maxRead);
    return list;
}

QVector<quint16> clsDriveInf::GetWriteSpeeds(const QString& DriveID) {
    QVector<quint16> speeds;
    MMCGetWriteSpeeds(DriveID, speeds);
    // Bit 15 is cleared from each entry; for example, 0x8B00 becomes 0x0B00.
    for (quint16& s : speeds) s &= 0x7FFF;
    return speeds;
}

/*
 * Gives the program one shared `cCDROM` (through `CDROM`) that sends SCSI command blocks to drives
 * named by letter and keeps what the last command reported. `ExecCMD` picks the timeout and passes
 * every command to `ExecCMDSPTI`, which gets the drive's `scsi::Device` from `GetDriveHandle`,
 * runs the command and stores sense key, ASC, ASCQ and bytes moved for later reading.
 * `GetDriveHandle` opens all 26 letters on first use and reopens one whenever its letter maps to
 * another device; `Goodbye` drops them all. The rest convert between MSF and block addresses and
 * test or shift bits.
 */
#include "discora/transport.h"

#include "platform/cdrom/cdrom.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// "D:" style root of the first character of a text.
QString DriveRootOf(const QString& s) { return s.left(1) + QLatin1Char(':'); }

}  // namespace

cCDROM& CDROM() {
    // A function-local static: built on the first call, shared by every caller, and its destructor
    // runs `Goodbye`.
    static cCDROM object;
    return object;
}

cCDROM::~cCDROM() { Goodbye(); }

QString cCDROM::CDROMGetName(const QString& strDrvID, qint32 flags) {
    quint8 cdb[6] = {0x12, 0, 0, 0, 56, 0};
    QByteArray data(56, '\0');
    // The result is not checked: a failed command still yields text cut from the zero-filled
    // buffer.
    ExecCMD(strDrvID, cdb, 6, true, DirDataIn, data.data(), data.size(), 5);
    QString name;
    // The flag bits pick fields: 1 takes 8 bytes at 8, 2 takes 16 at 16, 4 takes 4 at 32; flags 3
    // joins the first two with no separator.
    if (flags & 1) name += QString::fromLatin1(data.mid(8, 8));
    if (flags & 2) name += QString::fromLatin1(data.mid(16, 16));
    if (flags & 4) name += QString::fromLatin1(data.mid(32, 4));
    return name;
}

bool cCDROM::IsCDROM(const QString& strDrv) { return cdrom::GetDriveType(DriveRootOf(strDrv)) == cdrom::DriveCdRom; }

bool cCDROM::ChooseInterface(bool ForceASPI) {
    bool result = false;
    if (ASPIAvailable()) {
        result = true;
        aspi_ = true;
    }
    // Checked after ASPI, so SPTI wins unless `ForceASPI`; the result is false only when neither
    // is available.
    if (!ForceASPI && SPTIAvailable()) {
        result = true;
        aspi_ = false;
    }
    return result;
}

bool cCDROM::InterfaceAvailable(qint32 i) {
    if (i == 1) return ASPIAvailable();
    if (i == 2) return SPTIAvailable();
    return false;
}

// The ASPI library "wnaspi32" does not exist on this platform.
bool cCDROM::ASPIAvailable() { return false; }

bool cCDROM::SPTIAvailable() {
    QString letter;
    // Only the first letter reported as a CD drive is probed; with none, `letter` stays empty and
    // `GetDriveHandle` raises `ErrInvalidArgument`.
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (cdrom::GetDriveType(QString(QLatin1Char(c)) + QLatin1Char(':')) == cdrom::DriveCdRom) {
            letter = QString(QLatin1Char(c));
            break;
        }
    }
    scsi::Device* handle = nullptr;
    if (!GetDriveHandle(letter, handle)) return false;
    const quint8 cdb[6] = {};
    // Only delivery counts, not the drive's status, so a drive that answers with an error still
    // passes.
    const scsi::Result r = handle->Execute(cdb, 6, scsi::Direction::None, nullptr, 0, 10);
    return r.delivered;
}

// The device behind a drive letter now: its path, or "" when the letter names no CD drive.
static QString DeviceOf(QChar letter) {
    const cdrom::Drive* drive = cdrom::DriveForLetter(letter);
    return drive ? drive->device : QString();
}

void cCDROM::OpenHandle(int index) {
    const QChar c = QChar::fromLatin1(char('A' + index));
    handleDevices_[index] = DeviceOf(c);
    // A letter with no device keeps an empty path and a null handle, so `GetDriveHandle` returns
    // false for it until a device appears.
    handles_[index] = handleDevices_[index].isEmpty() ? nullptr : scsi::Open(c);
}

bool cCDROM::GetDriveHandle(const QString& letter, scsi::Device*& handle) {
    if (!handlesOpen_) {
        for (int i = 0; i < 26; ++i) OpenHandle(i);
        handlesOpen_ = true;
    }
    if (letter.isEmpty()) RaiseDiscoraError(ErrInvalidArgument, QStringLiteral("cCDROM.GetDriveHandle"));
    // "d" and "D" both give 3; anything outside A to Z raises `ErrSubscriptRange`.
    const int index = letter.at(0).toUpper().unicode() - 65;
    if (index < 0 || index > 25) RaiseDiscoraError(ErrSubscriptRange, QStringLiteral("cCDROM.GetDriveHandle"));
    // A letter that now names another device (a drive replaced, a disc image exchanged) gets a
    // handle of that device: a kept handle would go on answering for the one before.
    if (DeviceOf(QChar::fromLatin1(char('A' + index))) != handleDevices_[index]) OpenHandle(index);
    handle = handles_[index].get();
    return handle != nullptr;
}

bool cCDROM::ExecCMD(const QString& DrvID, const quint8* cmd, qint16 CmdLen, bool WFE, qint32 eDir, void* BufPtr,
                     qint32 buflen, qint32 TimeOut) {
    // Only SPTI exists; the ASPI road is never chosen.
    const quint32 timeOut = WFE ? scsi::WaitForever : (TimeOut == 0 ? 10 : quint32(std::max(TimeOut, 0)));
    return ExecCMDSPTI(DrvID, cmd, CmdLen, eDir == DirDataIn, BufPtr, buflen, timeOut);
}

bool cCDROM::ExecCMDSPTI(const QString& DrvID, const quint8* cmd, int CmdLen, bool DataIn, void* BufPtr,
                         qint32 buflen, quint32 timeOut) {
    // Cleared first so that a failed handle lookup reads as 0 bytes moved.
    lastMoved_ = 0;
    scsi::Device* handle = nullptr;
    if (!GetDriveHandle(DrvID, handle)) return false;
    quint8 cdb[16] = {};
    // Command bytes past 16 are dropped; unused bytes of `cdb` stay zero.
    const int cdbLength = std::clamp(CmdLen, 0, 16);
    if (cmd) std::memcpy(cdb, cmd, size_t(cdbLength));
    // A null buffer or a length of 0 or less sends the command with no data length.
    const quint32 length = BufPtr && buflen > 0 ? quint32(buflen) : 0;
    const scsi::Result r = handle->Execute(cdb, cdbLength, DataIn ? scsi::Direction::In : scsi::Direction::Out,
                                           BufPtr, length, timeOut);
    // Only the low four bits of the sense key are kept.
    lastSK_ = r.senseKey & 0x0F;
    lastASC_ = r.asc;
    lastASCQ_ = r.ascq;
    // Capped at the requested length, so the fill below and the callers never count past the
    // buffer.
    lastMoved_ = qint32(std::min<quint32>(r.moved, length));
    // What the drive did not return reads as zero.
    if (DataIn && length > quint32(lastMoved_)) {
        // e.g. 803 requested and 20 moved: bytes 20 to 802 are zeroed.
        std::memset(static_cast<char*>(BufPtr) + lastMoved_, 0, length - quint32(lastMoved_));
    }
    // Both are needed: a command that reached the drive but failed also returns false.
    return r.delivered && r.ok;
}

QString cCDROM::DrvIDFromDrvChr(const QString& strDrv) { return strDrv.left(1); }

QString cCDROM::DrvChrFromDrvID(const QString& strDrvID) { return strDrvID; }

QString cCDROM::HAIDFromDrvChr(const QString& strDrv) {
    int port = 0;
    int target = 0;
    if (!GetSCSIAddress(strDrv, port, target)) return QString();
    // Port and target become two UTF-16 code units from their low 16 bits; an empty string when no
    // address is found.
    return QString(QChar(char16_t(port & 0xFFFF))) + QChar(char16_t(target & 0xFFFF));
}

bool cCDROM::GetSCSIAddress(const QString& letter, int& port, int& target) {
    scsi::Device* handle = nullptr;
    if (!GetDriveHandle(letter.left(1), handle)) return false;
    const auto address = handle->GetAddress();
    if (!address) return false;
    port = address->host;
    target = address->target;
    return true;
}

void cCDROM::Goodbye() {
    for (auto& h : handles_) h.reset();
    // The device paths stay, but with the flag cleared the next `GetDriveHandle` reopens all 26
    // letters.
    handlesOpen_ = false;
}

bool BitIsSet(quint8 value, quint8 bit, const QString& source) {
    // A bit number of 31 or more raises `ErrOverflow`; 8 to 30 give false, since a byte has no
    // such bits.
    if (bit >= 31) RaiseDiscoraError(ErrOverflow, source);
    return bit < 8 && (value >> bit) & 1;
}

bool cCDROM::IsBitSet(quint8 InByte, quint8 Bit) { return BitIsSet(InByte, Bit, QStringLiteral("cCDROM.IsBitSet")); }

qint32 cCDROM::MSF2LBA(qint32 mins, qint32 secs, qint32 Frames, bool positive) {
    qint64 lba = (qint64(mins) * 60 + secs) * 75 + Frames;
    // Example: 00:02:00 gives 150 - 150 = 0; with `positive` false, 90:00:00 gives 405000 - 450150
    // = -45150.
    lba -= (!positive && mins >= 90) ? 450150 : 150;
    if (lba < std::numeric_limits<qint32>::min() || lba > std::numeric_limits<qint32>::max()) {
        RaiseDiscoraError(ErrOverflow, QStringLiteral("cCDROM.MSF2LBA"));
    }
    return qint32(lba);
}

QString cCDROM::LBA2MSF(qint32 LBA) {
    // Example: LBA 0 gives 150, i.e. "00:02:00"; LBA -151 gives 449999, i.e. "99:59:74".
    const qint64 v = LBA >= -150 ? qint64(LBA) + 150 : qint64(LBA) + 450150;
    if (v > std::numeric_limits<qint32>::max()) RaiseDiscoraError(ErrOverflow, QStringLiteral("cCDROM.LBA2MSF"));
    auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // 4500 is 60 × 75, so v / 4500 is minutes, the remainder over 75 seconds, and v % 75 frames.
    return two(v / 4500) + QLatin1Char(':') + two((v % 4500) / 75) + QLatin1Char(':') + two(v % 75);
}

qint32 cCDROM::LShift(qint32 lThis, qint32 lBits) {
    // A count of 0 or less returns the value unchanged and one above 31 gives 0; shifting as
    // unsigned makes `LShift(1, 31)` give -2147483648.
    if (lBits <= 0) return lThis;
    if (lBits > 31) return 0;
    return qint32(quint32(lThis) << lBits);
}

qint32 cCDROM::RShift(qint32 lThis, qint32 lBits) {
    // Zeros fill from the left, so `RShift(-1, 28)` gives 15.
    if (lBits <= 0) return lThis;
    if (lBits > 31) return 0;
    return qint32(quint32(lThis) >> lBits);
}

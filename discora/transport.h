#pragma once
// The SCSI command transport `cCDROM`: sends command blocks to a CD drive named by its drive
// id and keeps the sense values of the last command. One object, shared by the drive manager
// and every drive command of the library, reaches the drives through platform/scsi (the
// pass-through, "SPTI"; the optional ASPI library does not exist here and is reported absent).

#include "discora/discora_error.h"
#include "platform/scsi/scsi.h"

#include <QString>

#include <array>
#include <memory>

// True when value AND 2^bit is not zero, 2^bit being a signed 32-bit number: bits 8 to 30 give
// False, 31 or more an overflow error raised in the name of `source`.
bool BitIsSet(quint8 value, quint8 bit, const QString& source);

// Directions of ExecCMD (the values the callers pass).
constexpr qint32 DirDataIn = 8;
constexpr qint32 DirDataOut = 0x10;

class cCDROM {
public:
    cCDROM() = default;
    ~cCDROM();
    cCDROM(const cCDROM&) = delete;
    cCDROM& operator=(const cCDROM&) = delete;

    // Vendor (flags 1h), product (2h) and revision (4h) of the drive by INQUIRY.
    QString CDROMGetName(const QString& strDrvID, qint32 flags);
    // The first character followed by ":" names a CD drive.
    bool IsCDROM(const QString& strDrv);

    qint16 LastSK() const { return lastSK_; }
    qint16 LastASC() const { return lastASC_; }
    qint16 LastASCQ() const { return lastASCQ_; }
    // Bytes moved by the last command that reached the drive.
    qint32 LastBytesMoved() const { return lastMoved_; }

    // Chooses the interface; True when one is usable (ASPI when forced and present, else SPTI).
    bool ChooseInterface(bool ForceASPI);
    // 1 when ASPI is in use, 2 when SPTI.
    qint32 CurrentInterface() const { return aspi_ ? 1 : 2; }
    // Probes ASPI (1) or SPTI (2) without changing the interface in use.
    bool InterfaceAvailable(qint32 i);

    // Sends one command; True when it completed without error. WFE: wait without a time limit.
    bool ExecCMD(const QString& DrvID, const quint8* cmd, qint16 CmdLen, bool WFE, qint32 eDir, void* BufPtr,
                 qint32 buflen, qint32 TimeOut);

    QString DrvIDFromDrvChr(const QString& strDrv);
    QString DrvChrFromDrvID(const QString& strDrvID);
    // Host adapter and target of a drive letter as two characters; "" when they cannot be read.
    QString HAIDFromDrvChr(const QString& strDrv);

    // Closes the drive handles; the next command opens them again.
    void Goodbye();

    bool IsBitSet(quint8 InByte, quint8 Bit);
    qint32 MSF2LBA(qint32 mins, qint32 secs, qint32 Frames, bool positive);
    QString LBA2MSF(qint32 LBA);
    qint32 RShift(qint32 lThis, qint32 lBits);
    qint32 LShift(qint32 lThis, qint32 lBits);

private:
    bool ASPIAvailable();
    bool SPTIAvailable();
    bool GetDriveHandle(const QString& letter, scsi::Device*& handle);
    // Opens the handle of letter A + index for the device that letter names now.
    void OpenHandle(int index);
    bool ExecCMDSPTI(const QString& DrvID, const quint8* cmd, int CmdLen, bool DataIn, void* BufPtr, qint32 buflen,
                     quint32 timeOut);
    bool GetSCSIAddress(const QString& letter, int& port, int& target);

    bool aspi_ = false;
    std::array<std::unique_ptr<scsi::Device>, 26> handles_;
    // The device each handle was opened for ("" for a letter without a CD drive).
    std::array<QString, 26> handleDevices_;
    bool handlesOpen_ = false;
    qint16 lastSK_ = 0;
    qint16 lastASC_ = 0;
    qint16 lastASCQ_ = 0;
    qint32 lastMoved_ = 0;
};

// The one transport object of the library (made at its first use).
cCDROM& CDROM();

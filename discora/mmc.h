#pragma once
// The drive utility commands of module `mdlMMC`: event status, mode sense and select, load and
// eject, lock and unlock, speeds, configuration, inquiry and the power timers.

#include <QString>
#include <QVector>

bool MMCLoadMedium(const QString& DrvID);
bool MMCEjectMedium(const QString& DrvID);
bool MMCLockMedium(const QString& DrvID);
bool MMCUnlockMedium(const QString& DrvID);
bool MMCGetEventStatus(const QString& DrvID, quint8 classMask, void* buffer, qint32 length);
bool MMCModeSense10(const QString& DrvID, quint8 pageCode, void* buffer, qint32 length, bool DBD, bool current);
bool MMCModeSelect10(const QString& DrvID, void* buffer, qint32 length);
bool MMCGetConfiguration(const QString& DrvID, quint16 feature, quint8 RT, void* buffer, qint32 length);
bool MMCSetCDSpeed(const QString& DrvID, qint32 readSpeed, qint32 writeSpeed, bool CAV);

// A medium is present.
bool MMCIsDiscPresent(const QString& DrvID);
// -1 or 1 when the tray or door is open, 0 when it is closed or nothing is known.
qint32 MMCIsTrayOpen(const QString& DrvID);
// Medium removal is prevented (also when the capabilities page cannot be read).
bool MMCIsDriveLocked(const QString& DrvID);
// The write speeds in kB/s; bit 15 of an entry marks a speed that is not constant linear velocity.
bool MMCGetWriteSpeeds(const QString& DrvID, QVector<quint16>& speeds);

struct MMCSpeeds {
    quint16 maxRead = 0;
    quint16 maxWrite = 0;
    quint16 curRead = 0;
    quint16 curWrite = 0;
};
MMCSpeeds MMCGetCurrentSpeeds(const QString& DrvID);

// What the drive reports of itself: the flag bytes 2 to 7 of its capabilities page (2Ah), its
// buffer and loading mechanism, the write modes it accepted, its speeds and physical interface.
struct MMCCapabilities {
    quint8 pageFlags[8] = {};     // page 2Ah bytes 0-7 (bytes 2-7 hold the flags)
    quint16 bufferSizeKB = 0;
    qint32 loadingMechanism = 4;  // 0 caddy, 1 tray, 2 pop-up, 3 changer, 4 other
    quint32 writeModes = 0;       // 40h ... 2000h: the write-parameter probes the drive accepted
    MMCSpeeds speeds;
    qint32 physicalInterface = 4;
};
MMCCapabilities MMCGetCapabilities(const QString& DrvID);

bool MMCSetWriteParameters(const QString& DrvID, bool testWrite, bool BUFE, qint32 audioPause, quint8 writeType,
                           quint8 trackMode, quint8 dataBlockType, bool multiSession);
// Speed steps of s whole 1x speeds (176 kB/s): entries 0 to the whole number nearest to `last`
// (halves to even), entry k / 4 − 1 = k × 177 for k = 4, 8, ... up to s − 4, the others 0; empty
// when `last` rounds below 0.
QVector<quint16> SpeedSteps(int s, double last);

// 0 SCSI, 1 ATAPI, 2 IEEE 1394, 3 USB, 4 other.
qint32 MMCInquiry(const QString& DrvID);
qint16 MMCGetInactivityTimer(const QString& DrvID);
qint32 MMCGetIdleTimer(const QString& DrvID);
qint32 MMCGetStandbyTimer(const QString& DrvID);

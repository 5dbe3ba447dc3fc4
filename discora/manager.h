#pragma once
// The drive manager `clsManager`: chooses the drive interface, names drives by drive id,
// closes the drive handles, and carries the drive utility commands (list, speed, interface
// queries, readiness, load, eject, lock, unlock).

#include <QString>
#include <QStringList>

class clsManager {
public:
    // Chooses the drive interface (SPTI unless ASPI is forced); True when one is usable.
    bool Init(bool blnForceASPI);
    void Goodbye();
    bool IsCDVDDrive(const QString& drive);
    QString DrvChr2DrvID(const QString& drive);

    // Every CD/DVD drive letter from A to Z, then one empty entry.
    QStringList GetCDVDROMs();
    bool SetCDRomSpeed(const QString& DriveID, qint32 ReadSpeed, qint32 WriteSpeed);
    bool ASPISupport();
    bool SPTISupport();
    qint16 CurrentInterface();
    QString DrvID2DrvChr(const QString& DriveID);
    bool TestUnitReady(const QString& DriveID);
    bool LoadDrive(const QString& DriveID);
    bool UnLoadDrive(const QString& DriveID);
    bool LockDrive(const QString& DriveID);
    bool UnLockDrive(const QString& DriveID);
};

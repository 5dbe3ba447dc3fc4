/*
 * Routes drive requests either to the shared drive-access object that CDROM() returns or to the
 * MMC command functions, reducing a drive letter to its root such as "D:" first. Apart from
 * GetCDVDROMs and SetCDRomSpeed, each method passes that call's result back unchanged.
 */
#include "discora/manager.h"

#include "discora/mmc.h"
#include "discora/toc.h"
#include "discora/transport.h"

#include <QVector>

namespace {
// Only the first character counts: "d:\" and "d" both give "d:", and an empty text gives ":".
QString RootOf(const QString& drive) { return drive.left(1) + QLatin1Char(':'); }
}  // namespace

bool clsManager::Init(bool blnForceASPI) { return CDROM().ChooseInterface(blnForceASPI); }

void clsManager::Goodbye() { CDROM().Goodbye(); }

bool clsManager::IsCDVDDrive(const QString& drive) { return CDROM().IsCDROM(RootOf(drive)); }

QString clsManager::DrvChr2DrvID(const QString& drive) { return CDROM().DrvIDFromDrvChr(RootOf(drive)); }

QStringList clsManager::GetCDVDROMs() {
    QStringList drives;
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QString letter(QLatin1Char{c});
        if (IsCDVDDrive(letter)) drives << letter;
    }
    drives << QString();
    return drives;
}

// The CAV flag comes from bit 15 of the listed write speed equal to WriteSpeed. When no entry
// matches, which includes a list that could not be read and so stays empty, the speed is set as
// constant linear velocity. The TEST UNIT READY result is not checked.
bool clsManager::SetCDRomSpeed(const QString& DriveID, qint32 ReadSpeed, qint32 WriteSpeed) {
    MMCTestUnitReady(DriveID);
    QVector<quint16> speeds;
    MMCGetWriteSpeeds(DriveID, speeds);
    bool cav = false;
    for (quint16 s : speeds) {
        if ((s & 0x7FFF) == WriteSpeed) {
            cav = (s & 0x8000) != 0;
            break;
        }
    }
    return MMCSetCDSpeed(DriveID, ReadSpeed, WriteSpeed, cav);
}

bool clsManager::ASPISupport() { return CDROM().InterfaceAvailable(1); }
bool clsManager::SPTISupport() { return CDROM().InterfaceAvailable(2); }
qint16 clsManager::CurrentInterface() { return qint16(CDROM().CurrentInterface()); }
QString clsManager::DrvID2DrvChr(const QString& DriveID) { return CDROM().DrvChrFromDrvID(DriveID); }
bool clsManager::TestUnitReady(const QString& DriveID) { return MMCTestUnitReady(DriveID); }
bool clsManager::LoadDrive(const QString& DriveID) { return MMCLoadMedium(DriveID); }
bool clsManager::UnLoadDrive(const QString& DriveID) { return MMCEjectMedium(DriveID); }
bool clsManager::LockDrive(const QString& DriveID) { return MMCLockMedium(DriveID); }
bool clsManager::UnLockDrive(const QString& DriveID) { return MMCUnlockMedium(DriveID); }

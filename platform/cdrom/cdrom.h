#pragma once
// CD drives and their letters.
//
// One shared table gives every CD device a drive letter: the devices in libcdio's order get
// D, E, F, ...; a disc image (.cue/.bin) named by the environment variable TUNARIUM_CD_IMAGE
// (or set by SetImageDrives) counts as one more drive after them. Every user of drive letters
// (the drive list, the CD information control, the ripping control) goes through this table.

#include <QChar>
#include <QString>
#include <QStringList>
#include <QVector>

namespace cdrom {

struct Drive {
    QChar letter;    // 'D', 'E', ...
    QString device;  // device path (/dev/sr0) or the image's .cue file
    bool image = false;
};

// The drive type the program asks for: 5 for a CD drive, 1 (no root folder) otherwise.
constexpr int DriveCdRom = 5;
constexpr int DriveNoRootDir = 1;

// The drive table (built on first use).
const QVector<Drive>& Drives();

// Rebuilds the table from libcdio's device list and the image drives.
void Rescan();

// Replaces the image drives (the environment variable's value is the default) and rebuilds.
void SetImageDrives(const QStringList& cueFiles);

// The type of the drive named by a root such as "D:" or "D:\\" (only the letter counts).
int GetDriveType(const QString& root);

// The drive of a letter, or null when there is none.
const Drive* DriveForLetter(QChar letter);

}  // namespace cdrom

#pragma once
// What Library > Backup and Library > Restore share: the test that keeps a backup folder apart
// from the library folder, the box that refuses one, and the copy's time comparison.

#include <QByteArray>
#include <QString>

struct stat;

// True when the two folders are the same folder or one lies inside the other, by their paths
// and by the identity of the folders (a way through a link or a mount counts).
bool FoldersOverlap(const QString& a, const QString& b);

// Shows why the backup folder cannot be used: it is, holds or lies inside the library folder.
void ReportOverlappingBackupFolder(const QString& backupFolder);

// The modification time of a regular file in whole seconds; -1 for anything else or nothing.
qint64 RegularFileTime(const QString& path);
// The same, and the file's whole status (stat(2)) in `status`.
qint64 RegularFileStatus(const QString& path, struct stat* status);
// The same for the file `name` in the open folder `folder` (AT_FDCWD: `name` is its path).
qint64 RegularFileStatusAt(int folder, const QByteArray& name, struct stat* status);

// True when a copy must be made again from its source: the source was modified later (in whole
// seconds), or the copy, modified at the same time as its source, differs from it in length.
// A copy carries its source's time from the moment it has its name, so one that a power cut
// left empty or short keeps that time and is told by its length; a copy modified later than
// its source is someone's newer file and is left alone.
bool CopyOutOfDate(qint64 sourceTime, qint64 sourceSize, qint64 copyTime, qint64 copySize);
// The same for two paths (a file that cannot be read is never out of date, nor renews one).
bool CopyOutOfDate(const QString& source, const QString& copy);

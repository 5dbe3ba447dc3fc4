#pragma once
// What Library > Backup and Library > Restore share: the test that keeps a backup folder apart
// from the library folder, the box that refuses one, and the copy's time comparison.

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

// True when the file `newer` was last modified later than `older`, in whole seconds (a file
// that cannot be read is never newer).
bool ModifiedLater(const QString& newer, const QString& older);

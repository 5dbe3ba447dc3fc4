/*
 * Defines the open library's shared state: its file and folder paths, the ID counters and free-ID
 * list, refused records and refresh flags. ClearLibraryGlobals resets most of it, hands the undo
 * journal an empty path and releases the lock held by OpenLibraryLock.
 */
#include "app/library/global.h"

#include "platform/fs/fs.h"
#include "platform/shell/shell.h"

QString LibraryFile;
QString LibraryFileName;
QString LibraryDataFolder;
QString LibraryTitle;
QString TrackRecordFile;
QString FreeIdFile;
QString LibraryFolder;
QString QuarantineFolder;
QString BackupFolder;

qint32 IdCount = 0;
// Starts as one zero entry, the same shape ClearLibraryGlobals restores with fill(0, 1).
QVector<qint32> FreeIds(1);
qint32 FreeIdCount = 0;
QList<QByteArray> RefusedRecords;
QSet<QString> RefreshKeepsRowsOf;

bool MenuRefreshPending = false;
QString SelectedTrackPath;

void ClearLibraryGlobals() {
    LibraryFile.clear();
    LibraryFileName.clear();
    TrackRecordFile.clear();
    fs::UseUndoJournal(QString());
    FreeIdFile.clear();
    LibraryFolder.clear();
    BackupFolder.clear();
    QuarantineFolder.clear();
    IdCount = 0;
    FreeIdCount = 0;
    FreeIds.fill(0, 1);
    RefusedRecords.clear();
    OpenLibraryLock().Release();
}

shell::LibraryLock& OpenLibraryLock() {
    static shell::LibraryLock lock;
    return lock;
}

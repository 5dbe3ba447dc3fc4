#pragma once
// The program's shared library globals: the open library's file set and folders and the track
// ID slots. One user-interface thread uses them; no locking.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include "app/core/folders.h"

// The library file's own section, and the buffer its values are read with (the platform's
// profile call, whose values end at 999 characters).
inline const QString kLibrarySection = QStringLiteral("GENERAL");
constexpr int kLibraryValueBuffer = 1000;

// The open library (all but LibraryDataFolder are emptied when the library is closed).
extern QString LibraryFile;         // full path of the open library file; empty when none is open
extern QString LibraryFileName;     // the file-name part of LibraryFile
extern QString LibraryDataFolder;   // folder of the library file (no trailing "/")
extern QString LibraryTitle;        // LibraryFileName without its last four characters
extern QString TrackRecordFile;     // path of the track-record file (ALBUMLIB_NAME)
extern QString FreeIdFile;          // path of the free-ID file (FREEID_NAME)
extern QString LibraryFolder;       // the library main folder (LIB_FOLDER), ending with "/"
extern QString QuarantineFolder;    // LibraryFolder + "Quarantaine" (no trailing "/")
extern QString BackupFolder;        // the backup folder (BAK_FOLDER), ending with "/", or empty

// Track ID slots: IDs 1..IdCount exist; the free ones are FreeIds(1..FreeIdCount). An ID is
// at most 999999, the largest number the six digits of a record key hold.
extern qint32 IdCount;
extern QVector<qint32> FreeIds;     // 1-based: index 0 is unused
extern qint32 FreeIdCount;

// The texts of records that the load showed in "Invalid MP3 Items" and the user answered
// "No": they are no rows, but they stay in the record file, also when the library is sorted.
extern QList<QByteArray> RefusedRecords;
// Track files that the running command could not bring back (Restore, a backup copy that could
// not be read): the refresh that ends the command keeps their rows although the files are
// missing. Emptied by that command.
extern QSet<QString> RefreshKeepsRowsOf;

// Asks the next main-timer tick to bring the menus in step with the program's state.
extern bool MenuRefreshPending;
// Full path of the track whose tags the main window's panels show.
extern QString SelectedTrackPath;

// Empties the open library's globals (all but LibraryDataFolder, LibraryTitle and the program's
// own folders) and lets go of the library's lock: no library is open afterwards.
void ClearLibraryGlobals();

// The lock of the open library (see shell::LibraryLock): taken by the load, let go with the
// library.
namespace shell {
class LibraryLock;
}
shell::LibraryLock& OpenLibraryLock();

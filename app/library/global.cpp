#include "app/library/global.h"

QString AppFolder;
QString LocalAppDataFolder;
QString DataFolder;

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
QVector<qint32> FreeIds(1);
qint32 FreeIdCount = 0;

bool MenuRefreshPending = false;
QString SelectedTrackPath;

#pragma once
// Report lines that several maintenance commands share.

#include <QString>

// "<n> tracks could not be removed (their records could not be freed)."
QString UnfreedRecordsText(int n);
// "<n> files with unreadable names were passed over"
QString UnreadableNamesText(int n);
// "Not everything could be written to the disk:" and the system's reason: a flush of the
// command's writes failed.
QString DiskWriteFailureText(const QString& reason);

#pragma once
// Report lines that several maintenance commands share.

#include <QString>
#include <QStringList>

// "<n> tracks could not be removed (their records could not be freed)."
QString UnfreedRecordsText(int n);
// "<n> files with unreadable names were passed over"
QString UnreadableNamesText(int n);
// "Not everything could be written to the disk:" and the system's reason: a flush of the
// command's writes failed.
QString DiskWriteFailureText(const QString& reason);
// The tracks that a command could not read: "<n> tracks could not be read:" and their paths,
// one a line (the first 20, then "...").
QString UnreadableTracksText(const QStringList& paths);
// True when `path` is a regular file (not a link) that cannot be opened for reading: a track that
// is there but that a command could not read, to be named in its report.
bool TrackCannotBeRead(const QString& path);

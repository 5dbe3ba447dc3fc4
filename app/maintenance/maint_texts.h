#pragma once
// Report lines that several maintenance commands share.

#include <QString>
#include <QStringList>

// "<n> tracks could not be removed (their records could not be freed)."
QString UnfreedRecordsText(int n);
// "<n> files with unreadable names were passed over in:" and the folders they are in, one a
// line.
QString UnreadableNamesText(int n, const QStringList& folders);

// Counts what a listing of `folder` passed over because its names are not valid in the
// file-name encoding: the MP3 files (names ending in ".mp3", links to files too) with such
// names, and with `below` every MP3 file in a sub-folder with such a name and in all folders
// below it (links to folders are not followed). Adds them to `tracks`, and each folder that
// holds some to `folders` (an unreadable folder name shown as Latin-1, as old disks wrote them).
void CountUnreadableTracks(const QString& folder, bool below, int* tracks, QStringList* folders);
// "Not everything could be written to the disk:" and the system's reason: a flush of the
// command's writes failed.
QString DiskWriteFailureText(const QString& reason);
// The tracks that a command could not read: "<n> tracks could not be read:" and their paths
// (NamedPathsText, app/core/services.h).
QString UnreadableTracksText(const QStringList& paths);
// True when `path` is a regular file (not a link) that cannot be opened or read: a track that
// is there but that a command could not read, to be named in its report.
bool TrackCannotBeRead(const QString& path);


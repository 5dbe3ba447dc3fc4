#pragma once
// What the track procedures (adding, relocating, renaming) need from other parts of the
// program, and the file texts they share with the library refresh.

#include <QHash>
#include <QString>

#include <functional>

// Keeps the play list in step with a track file that got a new path: the player sets it to a
// procedure that searches PlayListFiles from entry 1 to PlayListCount for the first entry equal
// to `oldPath` (exact, case-sensitive) and sets that one entry to `newPath`; later entries and
// the rows of Play_List are left as they are. Default: nothing (no play list yet).
extern std::function<void(const QString& oldPath, const QString& newPath)> UpdatePlayListEntryPath;
// Keeps the play list in step with many track files that got new paths at once (Library >
// Move): every entry whose path is a key of `moved` gets the path it maps to. Default: nothing.
extern std::function<void(const QHash<QString, QString>& moved)> UpdatePlayListPaths;

// The "Last Changed" text of a track file: its modification time as local date (the system's
// short date format) and time with seconds. The library refresh compares rows with its own
// scan through this same function. "" when the file cannot be read.
QString TrackFileDateText(const QString& path);
// The "Filelength" text: the file's size in bytes as decimal text; "0" when it cannot be read.
QString TrackFileLengthText(const QString& path);
// Both texts from one look at the file (either output may be null). True when `path` names a
// regular file (links followed).
bool TrackFileTexts(const QString& path, QString* lastChanged, QString* length);

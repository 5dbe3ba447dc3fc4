#pragma once
// File steps shared by relocating and renaming track files.

#include <QString>

// Moves a track file to `newPath`, replacing a file that is there, without ever losing
// either file: true when the track's file is at `newPath` afterwards (also when a copy across
// filesystems is whole there but the old file could not be removed: a second, equal copy
// then stays at the old path). False leaves both files as they were.
bool MoveTrackFile(const QString& oldPath, const QString& newPath);

// True when both files hold the same bytes.
bool SameFileContent(const QString& a, const QString& b);

// The message asked before a file at `newPath` is replaced; true for Yes.
bool ConfirmReplacement(const QString& newPath);

// The box shown when a track's file moved but its record could not be written: `verb` is
// "relocated" or "renamed".
void ReportLibraryFileUpdateFailure(const QString& verb, const QString& oldPath);

#pragma once
// The work files that a killed command leaves beside the files it replaces: a file is written
// whole under its own name followed by ".~" and six random letters or digits and then renamed
// over the file, so a kill in between leaves that name behind. The library load and the backup
// take away their own.

#include <QSet>
#include <QString>

// Names in `folder` that may be such work files: regular files (no links) whose name ends in
// ".~" and six letters or digits (fs::BaseOfNameBeside). Empty when the folder cannot be read.
QStringList WorkFileCandidates(const QString& folder);

// Removes the work files of `candidates` (names in `folder`, as WorkFileCandidates gives them)
// that belong to one of the file names `bases`; a name whose base is not among them is the
// user's and stays. Returns how many were removed.
int RemoveWorkFilesOf(const QString& folder, const QStringList& candidates, const QSet<QString>& bases);

// Both steps for the files `paths` (full paths): the work files beside each of them go.
int RemoveWorkFilesBeside(const QStringList& paths);

// The work files that killed copies into the library's quarantine folder `folder` left there
// (Import, Add MP3, the rip into the library copy tracks into it): one beside a file of the
// folder is removed; one of an MP3 name whose file never got there is a copy cut short, which
// goes to the desktop trash (the folder is the program's, but the trash keeps whatever a user
// put there under such a name). Returns how many left the folder.
int RemoveQuarantineLeftovers(const QString& folder);

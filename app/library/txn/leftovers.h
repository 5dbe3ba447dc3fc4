#pragma once
// The work files that a killed command leaves beside the files it replaces: where a file cannot
// be written without a name, it is written whole under a work name of the program's own beside
// it (fs::IsNameBeside: a mark, the key of the file's name and a random part) and then renamed
// over the file, so a kill in between leaves that name behind. The library load, the writers,
// the backup and the restore take away their own, and only beside files of the library: a
// user's file is never removed for its name. (Work files of the old "name.~abc123" form are not
// told apart from a user's files and stay.)

#include "platform/fs/fs.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Names in `folder` that may be such work files: regular files (no links) with a work name
// (fs::KeyOfNameBeside). Empty when the folder cannot be read.
QStringList WorkFileCandidates(const QString& folder);

// The work files of one folder, listed once (WorkFileCandidates), by the key of the name of the
// file each was made for (fs::WorkNameKey). Each is handed out once: the sweeps below, and
// Library > Move for the copies a cut move left in a folder it places tracks in, take from it the
// work files of a file once that file is there, and leave a name whose file is not among them
// (the user's) alone.
class FolderWorkFiles {
public:
    FolderWorkFiles() = default;
    // Lists `folder`; none when it cannot be read.
    explicit FolderWorkFiles(const QString& folder) : FolderWorkFiles(folder, WorkFileCandidates(folder)) {}
    // The names `candidates` of `folder`, as WorkFileCandidates gives them.
    FolderWorkFiles(const QString& folder, const QStringList& candidates);

    bool IsEmpty() const { return byKey_.isEmpty(); }
    void Clear() { byKey_.clear(); }
    // The names of the work files made for the file `name` of the folder, taken off the list.
    QStringList TakeNamesMadeFor(const QString& name) { return byKey_.take(fs::WorkNameKey(name)); }
    // The same as paths in the folder.
    QStringList TakeMadeFor(const QString& name);
    // Removes the work files made for the file `name`, each looked at again just before it goes
    // (only a regular file is removed); returns how many went.
    int RemoveMadeFor(const QString& name);

private:
    QString folder_;
    QHash<QString, QStringList> byKey_;  // key of the file's name -> work-file names
};

// Removes the work files of `candidates` (names in `folder`, as WorkFileCandidates gives them)
// that were made for one of the file names `bases`; a name whose base is not among them is the
// user's and stays. Returns how many were removed.
int RemoveWorkFilesMadeFor(const QString& folder, const QStringList& candidates, const QSet<QString>& bases);

// Both steps for the files `paths` (full paths): the work files beside each of them go.
int RemoveWorkFilesBeside(const QStringList& paths);

// RemoveWorkFilesBeside for a command that goes through many files, file by file: each folder is
// listed once, at its first file, and its candidates kept for its other files (a listing per
// file would cost a folder of n files n² entries). The work files it removes come from runs
// that ended before the command, so a listing taken earlier in it holds every one.
class WorkFileSweep {
public:
    // The work files beside the file `path` go; returns how many.
    int RemoveBeside(const QString& path);
    // Forgets the listings (a later run of the command lists the folders again).
    void Clear() {
        listed_.clear();
        last_.clear();
        lastWork_ = nullptr;
    }

private:
    QHash<QString, FolderWorkFiles> listed_;  // folder -> its work files not yet removed
    // The folder of the last file, with a "/" after it, and its listing: the files of a command
    // come folder by folder, and a folder without work files then costs one comparison a file.
    QString last_;
    FolderWorkFiles* lastWork_ = nullptr;
};

// The work files that killed copies into the library's quarantine folder `folder` left there
// (Import, Add MP3, the rip into the library copy tracks into it): one beside a file of the
// folder is removed; one whose file never got there is a copy cut short, which goes to the
// desktop trash. Returns how many left the folder.
int RemoveQuarantineLeftovers(const QString& folder);

#pragma once
// File steps shared by relocating and renaming track files.

#include "app/library/txn/command_transaction.h"
#include "platform/listview/listview.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>


// Moves a track file to `newPath`, replacing a file that is there, without ever losing
// either file: true when the track's file is at `newPath` afterwards (also when a copy across
// filesystems is whole there but the old file could not be removed: a second, equal copy
// then stays at the old path). False leaves both files as they were; `error` then gets the
// system's reason. A path that is not an MP3 file (a record naming another file, a pipe) is
// never moved: the track's file counts as missing.
bool MoveTrackFile(const QString& oldPath, const QString& newPath, QString* error = nullptr);

// The reason a track file at `path` cannot be moved or renamed, "" when it can: it must be a
// regular file holding MPEG audio.
QString TrackFileProblem(const QString& path);

// Says that the track at `oldPath` could not be "relocated" or "renamed" (`verb`), with the
// reason when there is one. A relocation's failure inside a RelocationReport is said in its box.
void ReportTrackFileFailure(const QString& verb, const QString& oldPath, const QString& reason);

// The "Relocate failure" box of a command that relocates tracks, shown once when it ends: one
// line per track that could not be relocated, the track and then its reason, under a heading
// that says how many were relocated, and how many were not tried when a failure stopped the
// command. Reports nest: the outermost one shows the box.
class RelocationReport {
public:
    // `tracks`: how many tracks the command is to relocate.
    explicit RelocationReport(int tracks);
    ~RelocationReport();
    RelocationReport(const RelocationReport&) = delete;
    RelocationReport& operator=(const RelocationReport&) = delete;

    // Relocate_Track_File takes a track (Tried), has moved its file (Moved: a later failure of
    // the same track takes that back), or stops the command at a failure every later track
    // would meet (Stopped).
    static void Tried();
    static void Moved(const QString& oldPath);
    static void Stopped();

private:
    bool outermost_;
};
// Appends the system's reason to a failure message (nothing when there is none).
QString WithReason(const QString& text, const QString& reason);

// True when both paths are regular files (neither a symbolic link) holding the same bytes.
bool SameFileContent(const QString& a, const QString& b);

// A free name in `folder` (ending in "/") for a file named `name`: the name with " (2)",
// " (3)" ... before its extension, the first at which nothing is (not even a link) and that
// `taken` (full paths) does not hold; the part before the number is shortened where the name
// would pass the filesystem's 255 bytes. "" when none is found.
QString FreeFileName(const QString& folder, const QString& name, const QSet<QString>& taken = {});

// The message asked before a file at `newPath` is replaced; true for Yes.
bool ConfirmReplacement(const QString& newPath);

// The box shown when a track's file moved but its record could not be written: `verb` is
// "relocated" or "renamed".
void ReportLibraryFileUpdateFailure(const QString& verb, const QString& oldPath);

// True when both paths name one directory entry: the same entry name in one folder (the
// folders compared by identity, so a folder reached through a symbolic link or a bind mount
// is the folder itself). Two names of one file (a hard link) are two entries; one entry spelt
// two ways is one, and removing either spelling would remove the file.
bool SameDirectoryEntry(const QString& a, const QString& b);

// The album folder the folder schemes give a track of the row texts `fields` (as Relocate moves
// it there); "" when it has none (no library folder, or an untagged file inside the library).
QString RelocationFolder(const QStringList& fields);

// A row's move: the path its file has and the one it is to get.
using TrackMove = QPair<QString, QString>;

// The moves a command of many tracks is about to make, noted on the disk ahead of them
// (txn::NoteMoves), a chunk of rows at a time: each new name is then made after its pair is on
// the disk at the cost of one flush for a second's tracks or more, not one a track. `plan` gives a row's
// move, or nothing when its file keeps its name. A move whose new name is there already is not
// noted (that name may be the user's), nor is one that fails to be noted: the step that makes
// the name notes its pair itself (txn::PlaceSecondName).
class MovesAhead {
public:
    using Plan = std::function<std::optional<TrackMove>(int row)>;
    MovesAhead(QVector<int> rows, Plan plan);
    // Before the command takes rows[k]: the moves of the rows from k on, unless noted already.
    void Before(qsizetype k);
    // The moves of all its rows at once.
    void NoteAll();

private:
    void Note(qsizetype from, qsizetype to);
    QVector<int> rows_;
    Plan plan_;
    qsizetype notedUpTo_ = 0;
};

// The moves Relocate_Track_File makes of the rows of `list`.
MovesAhead::Plan RelocationPlan(listview::ListView* list);

// The transaction of a command that relocates or renames track files: the old names of the moved
// tracks wait until the records naming the new ones are written (txn::HoldRemoval), so that the
// record file is rewritten once a second and not once a track; an old name whose removal went but
// could not be flushed is said in the "Library file update failure" box.
class TrackFileCommand : public CommandTransaction {
public:
    TrackFileCommand();
};
// Ends such a command: a flush that failed is reported (the old names of the tracks handled since
// then stay beside the new ones).
void EndTrackFileCommand(TrackFileCommand& command);


#pragma once
// What Library > Move (maint_move.cpp) shares with the finish of a move that was cut off
// (maint_move_back.cpp): the file steps both take, and the note of the move in progress.

#include "platform/fs/fs.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace librarymove {

// Moves a file onto a free name (fs::MoveFileNoReplace), or gives it its new name beside the
// old one (fs::PlaceFileNoReplace), trying a failed step again after a yield (a file briefly
// in use); a name already taken is not tried again.
fs::MoveOutcome WithRetries(fs::MoveOutcome (*step)(const QString&, const QString&, QString*), const QString& from,
                            const QString& to);

// Removes a name as Relocate and Rename do (fs::RemoveName: the removal is flushed with its
// folder), trying again after a yield. With `folder` (the open folder that holds it, -1 for
// none) the name `name` is looked up there alone rather than along the whole path.
bool RemoveWithRetries(const QString& path, int folder = -1, const QString& name = QString());

// The work files in `folder` (a folder that was there before the move), by the key of the name
// of the file each was made for (fs::WorkNameKey).
QHash<QString, QStringList> WorkFilesIn(const QString& folder);

// Removes the empty folders of the tree at `top`, deepest first, and `top` when it is emptied.
void RemoveEmptyTree(const QString& top);

// The note's name beside the record file; empty when no library is open.
QString MoveNotePath();

// The note of the move at hand, open from the move's start to its end: each entry is written
// at the note's end in one write and flushed as an addition in place (fs::SyncAddedInPlace:
// before anything else the move's batch flushes). A failed or short write is cut off again,
// so the note holds whole entries only.
class MoveNote {
public:
    MoveNote() = default;
    MoveNote(const MoveNote&) = delete;
    MoveNote& operator=(const MoveNote&) = delete;
    ~MoveNote() { Close(); }
    // Starts the note of a move from the main folder `oldMain` to `newMain` (both with their
    // trailing "/"); false with the reason when it cannot be written (the move then moves nothing).
    bool Start(const QString& oldMain, const QString& newMain, QString* reason);
    void Close();
    bool Step(char kind, const QString& a, const QString& b = QString());
    // Adds the entry of one step to `entries`, for Steps.
    static void AddEntry(QByteArray* entries, char kind, const QString& a, const QString& b = QString());
    // Notes the steps whose entries `entries` holds, in one write: all of them or none.
    bool Steps(const QByteArray& entries);

private:
    QString path_;
    int fd_ = -1;
    qint64 end_ = 0;
    QByteArray seal_;  // the seal of the last part written
};

// Empties the note once what the move did is on the disk.
void EndMoveNote();

}  // namespace librarymove

#pragma once
// The note of a Library > Move in progress (maint_move_back.cpp), which the move (maint_move.cpp)
// writes and the finish of a move that was cut off reads.

#include <QByteArray>
#include <QString>

namespace librarymove {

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

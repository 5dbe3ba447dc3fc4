#pragma once
// The note of a Library > Move in progress (maint_move_back.cpp, in the notes' one format of
// platform/fs/note_format.h), which the move (maint_move.cpp) writes and the finish of a move
// that was cut off reads.

#include <QByteArray>
#include <QString>

namespace librarymove {

// The note's name beside the record file; empty when no library is open.
QString MoveNotePath();

// The note of the move at hand, open from the move's start to its end: the entries of a step
// are written at the note's end in one write and are on the disk when Step or Steps returns
// true (flushed as an addition in place, and inside the move's batch the batch is flushed
// then). A failed or short write is cut off again, so the note holds whole entries only; the
// step it noted must then not be taken.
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
    // Notes one step ('D' folder; 'T' or 'P' old, new; 'L' old, new, link text); false, with the
    // reason, when it cannot be written or flushed.
    bool Step(char kind, const QString& a, const QString& b = QString(), const QString& text = QString(),
              QString* reason = nullptr);
    // Adds the entry of one step to `entries`, for Steps.
    static void AddEntry(QByteArray* entries, char kind, const QString& a, const QString& b = QString(),
                         const QString& text = QString());
    // Notes the steps whose entries `entries` holds, in one write and one flush: all of them or
    // none. False, with the reason, when they cannot be written or flushed.
    bool Steps(const QByteArray& entries, QString* reason = nullptr);

private:
    QString path_;
    int fd_ = -1;
    qint64 end_ = 0;
    QByteArray seal_;  // the seal of the last part written
};

// Empties the note once what the move did is on the disk.
void EndMoveNote();

}  // namespace librarymove

#pragma once
// The note of a Library > Move in progress, in the notes' one format (note_format.h): the move
// writes it before each of its steps, and the finish of a move that was cut off reads it to
// finish the move or take it back.
//
// The note is input like any other file beside the library: it is taken only as a regular file
// of this user's with one name, opened without blocking, read part by part within a bound (its
// holes cost nothing), and trusted only when its seals hold (this program wrote it, for this
// library's record file, as this user) and it names a move from or to the library's main folder.

#include "platform/fs/library_place.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace librarymove {

// The note's name beside the record file; empty when no library is open.
QString MoveNotePath(const fs::LibraryPlace& place);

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
    // trailing "/") of the library at `place`; false with the reason when it cannot be written
    // (the move then moves nothing).
    bool Start(const fs::LibraryPlace& place, const QString& oldMain, const QString& newMain, QString* reason);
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
    QByteArray seal_;     // the seal of the last part written
    QByteArray binding_;  // what the seals are bound to: the library's record file
};

// Empties the note once what the move did is on the disk. The emptied note is not flushed: one
// that a power cut brings back names only tracks whose rows follow them and names that are
// gone, which the next load finishes as it finds them.
void EndMoveNote(const fs::LibraryPlace& place);

// One step of a note.
struct NoteStep {
    char kind;
    QString a, b;
    QString text;  // of an 'L' step: the new link's text
};

// A note as read.
struct MoveNoteRead {
    enum { Nothing, Trusted, Refused } found = Nothing;
    QString reason;          // why it is refused
    QString oldMain, newMain;  // with their trailing "/"
    QVector<NoteStep> steps;   // in the order the move noted them
    bool leftover = false;     // Nothing, but bytes are there: zeros, or an earlier version's ended note
};

// Reads the note beside the record file: Nothing when there is none or it holds nothing;
// Refused when it is not a regular file of this user's with one name, is too large, or is not
// this program's note for this library (a move from or to `place`'s main folder); else its
// steps. It is opened without blocking (a FIFO or a device is refused before it is opened) and
// read part by part: the memory it takes is one part and the steps of the sealed parts, whatever
// its length; holes are not read.
MoveNoteRead ReadMoveNote(const fs::LibraryPlace& place);

}  // namespace librarymove

#pragma once
// A note of another user's that holds nothing. A library shared between users (a group folder,
// another account of the same person) keeps its notes beside the record file, and a command
// leaves its note empty once it is done, or a kill leaves one made and not yet written: the
// other user then finds a note at the name that is not theirs. Such a note is no command of
// anybody's to finish: the loads pass it over without a word, and a command of this user's that
// needs the note puts a note of its own in its place (made under a work name beside the record
// file, flushed, then renamed over it), where the folder lets this user replace the other's name.
// A note of another user's that holds something is not touched here: it is that user's command
// to finish.

#include "platform/fs/library_place.h"
#include "platform/fs/note_format.h"

#include <QByteArrayView>
#include <QString>

namespace fs {

// What a note of one kind holds when it holds nothing, beyond no byte at all or zeros only (a
// first write that a power cut lost): its first line with zeros only after it, or a whole note
// of an earlier version that ended.
struct EmptyNoteShape {
    QByteArrayView head;     // the first line its writer puts before any entry ("" when none)
    QByteArrayView ended;    // a whole ended note of an earlier version ("" when none)
    qsizetype headSeal = 0;  // bytes after the first line that an emptied note keeps (its seal)
    // The first line of the note as the last version wrote it, and the bytes after it that its
    // emptied note kept: with zeros only after them, it holds nothing either.
    QByteArrayView earlierHead = {};
    qsizetype earlierHeadSeal = 0;
};

// The shape of a note in the notes' one format (NoteHeadLine and its seal), beside what the
// last version's note of the kind held when it held nothing.
constexpr EmptyNoteShape OneFormatNoteShape(QByteArrayView earlierHead, qsizetype earlierHeadSeal = 0,
                                            QByteArrayView ended = {}) {
    return EmptyNoteShape{NoteHeadLine(), ended, kNoteSealBytes, earlierHead, earlierHeadSeal};
}

// True when the open regular file `fd`, `size` bytes, holds nothing by `shape`: no byte, zeros
// only, its first line (and that line's seal), or the last version's, with zeros only after it,
// or the ended note.
bool NoteHoldsNothing(int fd, qint64 size, const EmptyNoteShape& shape);

// True when the file at `path` is a regular file of another user's that holds nothing: no byte,
// zeros only, or `shape`'s empty forms. One this user may not read is judged by its size alone
// (no longer than the first line and its seal: it holds no entry).
bool IsOthersEmptyNote(const QString& path, const EmptyNoteShape& shape);

// Before a command of this user's first writes the note at `path` (beside the record file of the
// library at `place`, where the work file of the replacing note is made): another user's note there that holds nothing is replaced by an empty note of this
// user's, on the disk with its name when this returns. True when nothing stands in the way (no
// such note, or it was replaced; a note that holds something is left to the note's writer, which
// refuses it). False, with one message in `error` that names the file, whose it is and what to do,
// when the folder does not let this user replace it (a folder with the sticky bit, or one this
// user may not write).
bool TakePlaceOfOthersEmptyNote(const LibraryPlace& place, const QString& path, const EmptyNoteShape& shape, QString* error);

}  // namespace fs

#pragma once
// The note of the moves in progress: a track file that a command gives a new name in the same
// filesystem has two names for a while (the new one made first, the old one removed once the
// record names the new one). A power cut in between can leave both on the disk. The note,
// on the disk before the new name is made, lets the next load of the same library take away
// the old name the cut command left, and only such a name: a name the user gave a file stays.
//
// The note belongs to its library: it lies beside the library's record file, named by it, and
// only that library's load reads it (a second library over the same folders never judges the
// first one's moves).

#include <QString>

#include <functional>

namespace movesnote {

// Notes that `newPath` is about to become a second name of the file `oldPath`. Outside a
// durability batch the note is on the disk when this returns; inside one the batch flushes it at
// its next flush with the files it wrote, before the folders that get the new names: the pairs of
// one batch second cost one flush. A new note's own name is on disk when this returns. False, with the reason in `error`, when the note cannot be written:
// the command then makes no second name. Commands note through txn::NoteMove.
bool Note(const QString& oldPath, const QString& newPath, QString* error = nullptr);

// Empties the note once the noted old names went and their removal is on disk (no durability
// batch is running any more).
void Clear();

// For each noted move: the old name goes when it and the new name are two directory entries of
// one regular file (and that file has no other name), the new name is the one a row names
// (`named` tells whether a row names a path) and no row names the old one. Anything else stays.
// The removal is flushed, and the note is emptied. Returns how many names went.
int Finish(const std::function<bool(const QString&)>& named);

// The note's path: beside the open library's record file; "" while none is open (no note then).
QString NotePath();

}  // namespace movesnote

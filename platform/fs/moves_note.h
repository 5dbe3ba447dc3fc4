#pragma once
// The note of the moves in progress: a track file that a command gives a new name in the same
// filesystem has two names for a while (the new one made first, the old one removed once the
// record names the new one). A power cut in between can leave both on the disk. The note,
// on the disk before the new name is made, lets the next load of the same library take away
// the name of the two that no row names (the records decide which the cut command left), and
// only such a name: a name the user gave a file stays.
//
// The note belongs to its library: it lies beside the library's record file, named by it, each
// entry sealed for that record file with this user's note key (platform/fs/notes.h), and only
// that library's load acts on it (a second library over the same folders never judges the first
// one's moves, and a note from elsewhere is never acted on).

#include "platform/fs/library_place.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace movesnote {

// Notes that `newPath` is about to become a second name of the file `oldPath`. Outside a
// durability batch the note is on the disk when this returns; inside one the batch flushes it at
// its next flush with the files it wrote, before the folders that get the new names: the pairs of
// one batch second cost one flush. A new note's own name is on disk when this returns. False, with the reason in `error`, when the note cannot be written:
// the command then makes no second name. Commands note through their command transaction.
bool Note(const fs::LibraryPlace& place, const QString& oldPath, const QString& newPath, QString* error = nullptr);

// Notes the moves `pairs` (old name, new name) as Note does, and has them on the disk when this
// returns: inside a durability batch the batch flushes now (its appends in place first), so that
// a second name made afterwards cannot reach the disk before its pair, whatever else flushes or
// the filesystem commits meanwhile. A pair noted so since the note was last emptied is not noted
// again (a command notes a batch second's moves at once, in one write and one flush, before it
// makes them: all of the new pairs or none). False, with the reason, when the note cannot be
// written or flushed.
bool NoteOnDisk(const fs::LibraryPlace& place, const QList<QPair<QString, QString>>& pairs, QString* error = nullptr);

// Empties the note once the noted old names went and their removal is on disk (no durability
// batch is running any more): only a note this run wrote pairs into; one the load found is the
// load's to judge and empty.
void Clear(const fs::LibraryPlace& place);

// The load's step: acts on the note only when it is this program's note for this library, as
// this user (a regular file of the user's with one name, every entry's seal holding); anything
// else at its name is said once and left as it is, and nothing it names is touched. For each
// noted move whose two names are the only two directory entries of one regular file, both
// inside the library folder (each looked up from it one name at a time, no link followed): the
// name that no row names goes (`named` tells whether a row names a path); of two that no row
// names, the new one (the move is undone). Names that rows name both stay, and anything else. The removals are flushed, and the note is emptied once every
// name that was to go went. Returns how many names went. The note is read one entry at a time.
// What is said of a note left as it is comes back in `untrusted` ("" when there is none), for
// the caller to say once.
int Finish(const fs::LibraryPlace& place, const std::function<bool(const QString&)>& named, QString* untrusted);

// The note's path: beside the library's record file; "" while none is open (no note then).
QString NotePath(const fs::LibraryPlace& place);

}  // namespace movesnote

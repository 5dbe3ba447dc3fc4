#pragma once
// The note of the moves in progress: a track file that a command gives a new name in the same
// filesystem has two names for a while (the new one made first, the old one removed once the
// record names the new one). A power cut in between can leave both on the disk. The note,
// flushed before the new name can reach the disk, lets the next load take away the name the
// cut command left, and only such a name: a name the user gave a file stays.

#include <QString>

#include <functional>

namespace movesnote {

// Notes that `newPath` is about to become a second name of the file `oldPath`. Inside a
// durability batch the note is flushed before anything else the batch flushes (the new name
// included); outside one at once. False when the note cannot be written.
bool Note(const QString& oldPath, const QString& newPath);

// Empties the note once the noted old names went and their removal is on disk (no durability
// batch is running any more).
void Clear();

// For each noted move whose two names are still two directory entries of one regular file:
// the name no row names goes (`named` tells whether a row names a path), and the removal is
// flushed. Then the note is emptied. Returns how many names went.
int Finish(const std::function<bool(const QString&)>& named);

// The note's path (in the data folder); "" when the program has no data folder (no note then).
QString NotePath();

}  // namespace movesnote

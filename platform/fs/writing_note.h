#pragma once
// The note of the tracks a command is writing. A command that writes tags into tracks changes
// each track's file first and its row's record after it: a kill or a power cut in between leaves
// a track whose tags its row does not show, and a work file beside it where the new file was
// being written. Before a track is written the command notes it here, and the note reaches the
// disk before the track's new bytes do (before any other flush of the command's batch); once the
// command's records are on the disk the note is emptied. The next load of the library reads the
// noted tracks again into their rows and takes the command's work files beside them away.
//
// The note lies beside the library's record file ("<record file>.writing") and belongs to it:
// each entry is sealed for that record file under this user's note key (platform/fs/notes.h), so
// that the load acts only on a note this program wrote for this library, and even then only on
// tracks the library's rows name.

#include "platform/fs/library_place.h"

#include <QString>
#include <QStringList>

namespace writingnote {

// The note's path: beside the library's record file; "" while none is open.
QString NotePath(const fs::LibraryPlace& place);

// Notes that the running command is about to write the track at `path` (as its row names it).
// The entry reaches the disk before any other flush of the running durability batch (at once
// outside one). A path the command noted already is not noted again. True without a note while
// no library is open. False, with the reason, when the note cannot be written (a file at its
// name that is not the program's note, which is never written into, a disk that takes no
// writes, no key to seal it); the command then notes nothing more.
bool Note(const fs::LibraryPlace& place, const QString& path, QString* error = nullptr);

// The command ends: when `recordsOnDisk` (every record it changed is on the disk) the note is
// emptied, else it is kept for the next load. Either way the next command starts a note anew.
void EndCommand(bool recordsOnDisk);

// What the load finds at the note's name.
struct Found {
    enum class State {
        None,     // no note, or an empty one, or one a power cut left without a whole entry
        Tracks,   // the tracks in `paths` were being written
        Refused,  // not a note this program wrote for this library (`reason` says why)
    };
    State state = State::None;
    QStringList paths;  // each noted track once, in the order noted
    QString reason;
};

// Reads the note of the open library (parsed as it is read: memory bounded by one entry besides
// the paths of whole, sealed entries). A note whose bytes after its last whole entry are zeros or
// one entry cut short is the program's own, cut by a power cut; anything else that is not an
// entry sealed for this library makes the whole note Refused.
Found Read(const fs::LibraryPlace& place);

// Empties the note (after the load took the tracks it names into their rows).
void Clear(const fs::LibraryPlace& place);

}  // namespace writingnote

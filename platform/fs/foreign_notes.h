#pragma once
// The notes of the open library that stop a command: those this home cannot read, and its own
// that the load did not finish. A library may be opened in a second
// home (another account, or the same library on another computer): its notes beside the record
// file (the moves, writing, undo and library-move notes) are sealed there with another key, or
// belong to another user. A command of this home that moves or writes tracks would pass them by:
// the moves it made could not be judged by the note's own home, and what the note names would be
// lost. So every such command stops before its first step while a note of the library holds
// something this home cannot read, and says whose it is and how to finish it.
//
// A note of this home's own sealed for the command in force in the library's history (notes.h)
// that still holds something is a cut command the load could not finish (a track's folder it
// could not write, a full disk, a busy file): it acts only while no later command moves the
// history on. So such a note stops every such command too, until the library is opened again and
// its load finishes it. A note that holds nothing (emptied, or the header alone, or only what a
// power cut left of a first write) is never said and stops nothing, whoever wrote it.

#include "platform/fs/library_place.h"

#include <QString>

namespace fs {

// The text that stops a command of the library at `place`: one line per note that holds
// something this home cannot read or has not finished, naming the note, whose it is (the user's
// name, another home, or this home's) and how to finish its command. Empty when there is none (or
// no library is open). Asked before the command's first step: the command's own notes are not
// told from a cut one's.
QString ForeignNotesText(const LibraryPlace& place);

}  // namespace fs

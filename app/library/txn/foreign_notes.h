#pragma once
// A command that moves or writes tracks stops before its first step while a note of the open
// library holds something this home cannot read or has not finished (fs::ForeignNotesText,
// platform/fs/foreign_notes.h): the box says whose each note is and how to finish its command.

#include <QString>

namespace txn {

// True, after a box titled `title` that says so (`stopped` first: what the command did not do),
// when a note of the open library stops its commands: the command then takes no step.
bool StopForForeignNotes(const QString& title, const QString& stopped);

}  // namespace txn

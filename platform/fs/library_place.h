#pragma once
// Where the open library keeps what its notes are bound to: its record file, beside which every
// note of the library lies (named by it, and sealed for it), and its main folder, inside which
// alone a note's names are looked up. The notes take it from their caller, which builds it from
// the library it has open.

#include <QString>

namespace fs {

struct LibraryPlace {
    QString recordFile;  // "" while no library is open: no note then
    QString folder;      // the library's main folder

    // The note `suffix` (".moves", ".writing", ...) beside the record file; "" while no library
    // is open.
    QString NoteAt(const QString& suffix) const { return recordFile.isEmpty() ? QString() : recordFile + suffix; }
};

}  // namespace fs

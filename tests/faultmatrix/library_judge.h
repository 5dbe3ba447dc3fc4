#pragma once
// What a library and its tracks must be after any cut run and the load that follows it, as the
// fault matrix and the kill soak judge it: every row agrees with its track's file, no track file
// has a second name, no work file of the program's is left, the library file's main folder holds
// every row. Each check returns what is wrong, in words (nothing when all holds). The checks'
// own file calls are made with the fault layer quiet.

#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class Base;

namespace libraryjudge {

// The library `otl` loaded again in `window` as a new process would load it after a restart,
// knowing nothing of the library it had open: what it kept in memory of that library's files (the
// record journal it would fold into the record file on closing it) describes the files as a run
// left them, not as they are now. Returns the boxes the load showed (`boxes` is emptied).
QVector<ui::script::Shown> LoadAgain(Base& window, ui::script::Session& boxes, const QString& otl);

// Sets the file-name scheme A of the options the commands are run with: Artist - Album -
// Tracknumber - Title, joined with " - ". False when the separator is not there to choose.
bool UseFileNameSchemeA();

// A work file of the program's by its name (fs::KeyOfNameBeside).
bool IsWorkFile(const QString& name);

// A track's file by its name: "x.mp3", also as a trash names a second "x.mp3" ("x.mp3.2"); a
// work file and a trash's info file are none.
bool IsTrackName(const QString& name);

// The title of a whole track file: its audio is `audio`, whole, and its tag names it (a command
// may change any other tag). "" for a cut or damaged file.
QString WholeTrackTitle(const QString& path, const QByteArray& audio);

// Rows whose tag columns differ from what their track's file holds now, as the library reads a
// track into its row (Add MP3, Refresh): artist, album, track, title, time, year, genre and the
// various-artists mark, each compared whole but for the track, which is compared by the number
// at its start (every writer writes it in two digits, and Tag Selection, which sets another
// column, leaves the row's "1" for the file's "01"). A row whose file is not a whole track (see
// WholeTrackTitle) is passed over: it is judged elsewhere.
QStringList RowsNotAsTheirTracks(const listview::ListView& list, const std::function<QString(int row)>& rowPath,
                                 const QByteArray& audio);

// The record file at `path` as on the disk: no torn record.
QStringList TornRecords(const QString& path);

// Every pair of `files` (regular files, by path) that are names of one track file (the other
// files are passed over).
QStringList SecondNames(const QStringList& files);

// Every work file among `files`.
QStringList WorkFilesLeft(const QStringList& files);

// Every track file among `files` (by path: the regular files of the library's folders) that no
// row names: a copy a command made that the library does not know of.
QStringList TrackFilesNoRowNames(const QStringList& files, const listview::ListView& list,
                                 const std::function<QString(int row)>& rowPath);

// The library file `otl` names the open library's main folder, every row lies in it, and the
// Library > Move note beside the record file holds nothing more to do.
QStringList MainFolderProblems(const QString& otl, const listview::ListView& list);

}  // namespace libraryjudge

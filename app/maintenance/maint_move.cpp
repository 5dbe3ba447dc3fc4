// Library > Move: carries the whole library to a new main folder. Tracks outside the current
// main folder are relocated into it first; then every track moves to the same place below the
// new main folder with its album pictures, the emptied old folders go, and the new folder
// becomes the library's main folder. A track is moved only onto a free name and its row
// changes only once its file is whole at the new path.
//
// Nothing is lost when the process ends at any moment: every track's file first gets its new
// name beside the old one (a hard link, or a whole copy across filesystems), the records of
// those tracks then name the new places (one rewrite of the record file, flushed to disk), and
// only then do the old names go. The library file names the new main folder only once every
// record does, and only when every track is in the new folder. A flush that fails stops the
// move: the tracks not yet committed keep their old names, and the report gives the system's
// reason.
//
// The library never ends split between the two folders because a track cannot be placed (a
// name the new filesystem does not take, a file that cannot be read, a full disk, a file of the
// same name already there): the old names go only once every track has its new name, so the
// first track that cannot be placed stops the move, the new names made so far and the album
// pictures carried so far are taken back, and the report names the file (and every other
// track that a file in the new folder is in the way of). Every row then names its old place,
// and a second move, once the cause is gone, does the whole move. A track whose record cannot
// name its new place (none in a damaged record file) keeps the others back the same way.
//
// Nothing is made in the new folder (a track's new name, an album picture, a folder) before the
// note beside the record file holds it on the disk (maint_move_back.cpp): the steps of the rows
// ahead are noted in one write and one flush, inside the command's batch too, and a cut move is
// then finished or taken back by the next load. A note entry that cannot be written (a full
// disk) stops the move there: what it placed is taken back, and the report gives the reason.
//
// A track that is the user's symbolic link is carried as a new link that reaches the same file
// from the new folder: a file outside the library by its absolute path, a track of the library
// at its new place (by the link's own relative text where that still reaches it).
//
// A second move to the same folder finishes what a cut one began: tracks whose records name the
// new folder already stay there (their old names and the album pictures follow), a name in the
// new folder that holds this very file or an equal copy of it is taken, and the temporary
// copies a cut move left there beside a file this move places are removed. A folder reached by
// another spelling (a link to it) is one folder: its files are never removed as old names.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/txn/library_place.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/maint_move_steps.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_data.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/fs/library_move_note.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProgressBar>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>


namespace {

const QString kLineBreak = QStringLiteral("\n\r");

// Shows "Moving Track <name> to <folder>" in `label`, built in `buffer` (kept from track to
// track, so that a track's caption costs no new memory).
void ShowMovingTrack(CaptionLabel* label, QString& buffer, const QString& name, const QString& folder) {
    buffer.resize(0);
    buffer.append(QLatin1String("Moving Track ")).append(name).append(QLatin1String(" to ")).append(folder);
    label->SetCaptionCopy(buffer);
}

bool MoveStopped() { return LibraryCommandStopRequested || LibraryFile.isEmpty(); }

}  // namespace

using namespace librarymove::steps;
using librarymove::MoveNote;
using librarymove::EndMoveNote;

// What the passes of one library move share.
struct Base::LibraryMove {
    QString oldMain, newMain;  // the main folders, with their trailing "/"
    QString oldTop, newTop;    // the same, without it
    int rows = 0;              // the rows the copy pass goes over
    int moved = 0, conflicts = 0, failed = 0, vanished = 0, pictureFailures = 0;
    QString flushFailure;         // the system's reason once a flush failed: nothing more moves
    QString folderFailure;        // the first new folder that could not be made, with the system's reason
    QStringList notPlaced;        // the tracks whose files could not be placed in the new folder
    MovedPaths movedPaths;        // the new paths of the moved tracks
    QVector<PlacedTrack> placed;  // new names made, not committed yet
    QStringList notPlaceable;     // the old paths of tracks that cannot be placed: nothing moves
    QVector<QPair<QString, QString>> picturesMoved;  // album pictures carried (old path, new path)
    QStringList picturesLeft;     // old album pictures to remove once the tracks are committed
    QStringList madeTops;         // the topmost folders the move made in the new tree
    QStringList doneFolders;      // old folders whose rows are all handled, to remove when empty
    QSet<QString> heldFolders;    // old folders where a track stayed
    QSet<QString> rowPaths;       // every row's file, gathered when a name in the new folder is taken
    bool committing = false;      // an exit that comes while a commit yields leaves it to finish
    bool allOrNone = false;       // the last commit: a track whose record cannot follow keeps all back
    QString previousOld;          // the old folder of the rows at hand
    bool newFolderMade = false;   // this move made the new folder of the rows at hand just now
    FolderWorkFiles workFiles;    // in the new folder of the rows at hand
    bool recordsSynced = false;   // the record file as a cut move left it is on the disk
    QString caption;              // the item text of the track at hand
    QHash<QString, QString> playListMoves;  // old path -> new path of every track that moved
    MoveNote note;                // the note of what the move placed, open while it runs
    QString noteFailure;          // why a step's note entry could not be written: nothing more moves
    // The new paths of the folder at hand whose note entries are on the disk, each with the text
    // of the link it gets (null for a track that is no link).
    QHash<QString, QString> noted;
    int enteringRow = 0;          // the row whose old folder EnterMoveFolder enters
    int notedThrough = 0;         // the rows up to this one have their steps noted
    QSet<QString> oldRowPaths;    // every row's path below the old main folder, gathered at the first link
    OpenFolder oldFolder, newFolder;  // the folders of the rows at hand, while tracks are placed
};

void Base::mnu_Library_Move_Click() {
    if (MP3_List->Count() == 0 || LibraryFile.isEmpty()) return;
    LibraryCommandGuard guard;
    if (!guard) return;
    // A note of this library that this home cannot read: the command it holds is finished where it was cut.
    if (txn::StopForForeignNotes(QStringLiteral("Move report"), QStringLiteral("The library was not moved."))) return;
    if (!FinishCutLibraryMove()) return;
    LibraryMove move;
    if (!ChooseMoveTarget(move)) return;

    // 4. Preparation.
    ClearKnownFolders();
    SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
    SelectFirstLibraryRow();
    // A move of a small library is over before the message loop runs: locked only if it does.
    LockControlsWhenEventsRun();
    RelocateOutsideTracks(move);

    // 7. Copy pass: every row's track gets its new place; all are committed together once every
    // track has one, and none when a track cannot be placed.
    ShowProgressOverList(QStringLiteral("Moving current library to ") + move.newMain, MP3_List->Count());
    MP3_List->SetSorted(false);
    MoveExitStep = [this, &move] { CommitMovedTracks(move); };
    move.rows = MP3_List->Count();
    move.movedPaths.Reserve(move.rows);
    move.placed.reserve(move.rows);
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    // Nothing is placed in the new folder without the note that lets a cut move be taken back.
    if (QString reason; !move.note.Start(txn::OpenLibraryPlace(), move.oldMain, move.newMain, &reason)) {
        MoveExitStep = nullptr;
        HideProgressOverList();
        UnlockControlsOfStep();
        ui::MsgBox(QStringLiteral("The library was not moved.") + kLineBreak + reason, ui::OKOnly | ui::Exclamation,
                   QStringLiteral("Move report"));
        return;
    }
    for (int i = 1; i <= move.rows && !MoveStopped() && move.flushFailure.isEmpty() && move.folderFailure.isEmpty() &&
                    move.noteFailure.isEmpty();
         ++i)
        MoveTrackRow(move, i);
    // The pass gives the rows their new folders quietly (the list lies under the progress box):
    // the list is told once, here.
    MP3_List->Model()->AnnounceColumn(FieldFolder);
    if (!move.previousOld.isEmpty()) move.doneFolders.append(move.previousOld);
    move.previousOld.clear();  // no rows to come: every done folder may go
    // A track that cannot be placed, or a step whose note entry cannot be written, takes back
    // what was placed: nothing stays in the new folder that the note does not hold.
    if ((!move.notPlaceable.isEmpty() || !move.noteFailure.isEmpty()) && !MoveStopped()) TakeBackPlacedTracks(move);
    move.allOrNone = !MoveStopped();
    CommitMovedTracks(move);
    MoveExitStep = nullptr;
    if (UpdatePlayListPaths) UpdatePlayListPaths(move.playListMoves);
    if (MoveStopped()) {
        // Stopped at a row boundary: the library stays in its main folder, the moved rows'
        // records name their new folders.
        if (command.End()) EndMoveNote(txn::OpenLibraryPlace());
        HideProgressOverList();
        UnlockControlsOfStep();
        return;
    }

    // The new main folder becomes the library's only when every track whose file is there
    // lies in it.
    const bool allMoved = move.moved + move.vanished == move.rows && move.flushFailure.isEmpty() && move.noteFailure.isEmpty();
    if (allMoved) SwitchToNewMainFolder(move);
    else txn::MakeFolder(QuarantineFolder);  // the library stays: its quarantine folder too
    // What was written is on the disk before the report is given.
    QString endFailure;
    if (!command.End(&endFailure) && move.flushFailure.isEmpty()) move.flushFailure = endFailure;
    if (move.flushFailure.isEmpty()) EndMoveNote(txn::OpenLibraryPlace());
    ReportMove(move, allMoved);

    // 12. The sort rewrites the record file from the rows (the records name the new folders
    // already).
    mnu_Library_Sort_Click();
    HideProgressOverList();
    UnlockControlsOfStep();
}

bool Base::ChooseMoveTarget(LibraryMove& move) {
    // 2. The new main folder.
    ui::MsgBox(QStringLiteral("Please select new location for current library."), ui::OKOnly | ui::Information,
               QStringLiteral("Info"));
    const QString chosen = BrowseForFolder();
    if (chosen.isEmpty()) return false;
    const QString newMain = AddTrailingBackslash(dirlist::Normalized(QDir::cleanPath(chosen)));

    // 3. Refused: the current folder or one below it, also when reached through a link or a
    // mount (the same folder by identity).
    if (newMain.startsWith(LibraryFolder) || dirlist::IsWithin(newMain, LibraryFolder)) {
        ui::MsgBox(QStringLiteral("The new location cannot be equal to, or a subfolder of the current location!"),
                   ui::OKOnly | ui::Critical, QStringLiteral("Library move aborted"));
        return false;
    }
    move.oldMain = LibraryFolder;
    move.newMain = newMain;
    move.oldTop = dirlist::Normalized(move.oldMain);
    move.newTop = dirlist::Normalized(move.newMain);
    return true;
}

void Base::RelocateOutsideTracks(const LibraryMove& move) {
    // 5. Relocation pass (the list stops sorting itself while rows change folder): tracks
    // outside the main folder come into it first, except those that a move to this same new
    // folder, cut off, has put there already.
    ShowProgressOverList(QStringLiteral("Checking track locations in current Library"), MP3_List->Count());
    bool relocated = false;
    const listview::ListModel* rows = MP3_List->Model();
    const int count = MP3_List->Count();
    for (int i = 1; i <= count && !MoveStopped(); ++i) {
        const QString folder = AddTrailingBackslash(rows->CellText(i - 1, FieldFolder));
        if (folder.startsWith(move.oldMain) || folder.startsWith(move.newMain)) continue;
        if (!relocated) MP3_List->SetSorted(false);
        relocated = true;
        YieldToMessageLoop(i, i == count);
        Label18->SetCaption(QStringLiteral("Relocating ") + MP3_List->SubItem(i, FieldFilename));
        Relocate_Track_File(i, false);
        YieldSometimes(true);
    }
    if (relocated) {
        // 6. Sorted again: relocated rows have new folders.
        SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
        SelectFirstLibraryRow();
    }
}

void Base::MoveTrackRow(LibraryMove& move, int i) {
    const RowPlace place = PlaceOfRow(MP3_List->Model(), i, move.oldMain, move.newMain);
    const QString& name = place.name;
    const QString& oldFolder = place.oldFolder;
    const QString& newFolder = place.newFolder;
    const bool arrived = place.arrived;
    YieldToMessageLoop(i, i == move.rows);
    if (!place.inside) {
        ++move.failed;  // still outside the main folder: its relocation failed
        move.notPlaceable.append(dirlist::Join(oldFolder, name));
        return;
    }
    if (!move.notPlaceable.isEmpty()) {
        // A track before this one cannot be placed, so nothing more is placed; a file in the
        // way of this one is still counted and named (as placing it would find it).
        const QString oldPath = dirlist::Join(oldFolder, name);
        const QString newPath = dirlist::Join(newFolder, name);
        struct stat status {};
        if (!arrived && ::lstat(QFile::encodeName(newPath).constData(), &status) == 0 && !fs::SameFile(oldPath, newPath) &&
            (NamedByARow(move, newPath) || !SameFileContent(oldPath, newPath))) {
            ++move.conflicts;
            move.notPlaced.append(oldPath);
            move.notPlaceable.append(oldPath);
        }
        return;
    }
    if (oldFolder != move.previousOld) {
        move.enteringRow = i;
        EnterMoveFolder(move, oldFolder, newFolder);
        if (!move.folderFailure.isEmpty() || !move.noteFailure.isEmpty()) return;
    }
    if (arrived) TakeArrivedTrack(move, name, oldFolder, newFolder);
    else PlaceMovedTrack(move, i, name, oldFolder, newFolder);
}

void Base::EnterMoveFolder(LibraryMove& move, const QString& oldFolder, const QString& newFolder) {
    // The topmost folder this makes (taken away again when the move is taken back): mostly the
    // new folder itself, in a parent that is there already; else the first missing folder above.
    QString top = newFolder;
    while (top != move.newTop && !Exists(dirlist::Parent(top)) && dirlist::Parent(top) != top)
        top = dirlist::Parent(top);
    const bool existed = Exists(top);
    // Nothing is made before the note holds it: the steps of this folder and of the rows after
    // it are noted together, unless an earlier note holds them already.
    if (move.enteringRow > move.notedThrough) {
        QByteArray entries;
        QHash<QString, QString> noting;
        const auto moves = [&](const QString& path) {
            return IsOldRowPath(move.oldRowPaths, MP3_List->Model(), move.oldMain, move.newMain, path);
        };
        const int through = RowsAheadEntries(MP3_List->Model(), move.enteringRow, move.rows, move.oldMain, move.newMain, moves,
                                             &entries, &noting);
        if (QString why; !move.note.Steps(entries, &why)) {
            move.noteFailure = why;
            return;
        }
        move.noted = std::move(noting);
        move.notedThrough = through;
    }
    // A folder that was there when the rows ahead were noted and is gone now is noted on its own.
    const auto notedAtOrAbove = [&](QString folder) {
        for (;; folder = dirlist::Parent(folder)) {
            if (move.noted.contains(folder)) return true;
            if (folder == move.newTop || dirlist::Parent(folder) == folder) return false;
        }
    };
    if (!existed && !notedAtOrAbove(top)) {
        if (QString why; !move.note.Step('D', top, QString(), QString(), &why)) {
            move.noteFailure = why;
            return;
        }
        move.noted.insert(top, QString());
    }
    bool created = false;
    if (!txn::MakeFolder(newFolder, &created)) {
        // Nothing more moves: the tracks placed so far are taken back.
        const int error = errno;
        move.folderFailure = newFolder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        move.notPlaceable.append(newFolder);
        return;
    }
    if (!existed && ((created && top == newFolder) || IsFolder(top))) move.madeTops.append(top);
    // A folder that was there before may hold the temporary copies of a cut move.
    move.workFiles.Clear();
    move.newFolderMade = created;
    if (!created) move.workFiles = FolderWorkFiles(newFolder);
    if (!move.previousOld.isEmpty()) move.doneFolders.append(move.previousOld);
    move.previousOld = oldFolder;
    // The album pictures are looked up in the old folder held open (its tracks are placed from it next).
    const int from = move.oldFolder.At(oldFolder);
    for (const char* pictureName : {"Folder.jpg", "AlbumArtSmall.jpg"}) {
        const QString picture = QLatin1String(pictureName);
        struct stat st {};
        if (from >= 0 ? ::fstatat(from, pictureName, &st, 0) != 0 || !S_ISREG(st.st_mode)
                      : !IsFile(dirlist::Join(oldFolder, picture)))
            continue;
        const QString pictureFrom = dirlist::Join(oldFolder, picture);
        Label18->SetCaption(QStringLiteral("Moving ") + picture + QStringLiteral(" to ") + newFolder);
        // The old picture goes only once the new folder holds one (a picture already there is
        // kept, and the old one goes with the old names of the tracks).
        const QString pictureTo = dirlist::Join(newFolder, picture);
        // A name that was taken when the folder's steps were noted and is free now is noted on its own.
        if (!move.noted.contains(pictureTo) && NameIsFree(pictureTo) &&
            !NoteOne(move.note, move.noted, &move.noteFailure, 'P', pictureFrom, pictureTo))
            return;
        const fs::MoveOutcome outcome = WithRetries(txn::MoveFileNoReplace, pictureFrom, pictureTo);
        if (outcome == fs::MoveOutcome::Failed) {
            ++move.pictureFailures;
            continue;
        }
        if (outcome == fs::MoveOutcome::Moved) move.picturesMoved.append({pictureFrom, pictureTo});
        else move.picturesLeft.append(pictureFrom);
        RemoveCutCopiesMadeFor(move.workFiles, picture);
    }
}

bool Base::NamedByARow(LibraryMove& move, const QString& path) const {
    if (move.rowPaths.isEmpty())
        for (int r = 1; r <= MP3_List->Count(); ++r)
            move.rowPaths.insert(dirlist::Join(MP3_List->SubItem(r, FieldFolder), MP3_List->SubItem(r, FieldFilename)));
    return move.rowPaths.contains(path) || move.movedPaths.Contains(path);
}

void Base::TakeArrivedTrack(LibraryMove& move, const QString& name, const QString& oldFolder, const QString& newFolder) {
    // Its record names the new place on the disk already: an old name left beside it (the same
    // file, or an equal copy that no row names) goes.
    const QString oldPath = dirlist::Join(oldFolder, name);
    const QString newPath = dirlist::Join(newFolder, name);
    ShowMovingTrack(Label18, move.caption, name, newFolder);
    if (!QFileInfo(newPath).isFile()) {
        ++move.vanished;
        return;
    }
    if (QFileInfo(oldPath).isFile() && !NamedByARow(move, oldPath) && !SameDirectoryEntry(oldPath, newPath) &&
        (fs::SameFile(oldPath, newPath) || SameFileContent(oldPath, newPath))) {
        // The records as the cut move left them are on the disk before an old name goes.
        if (!move.recordsSynced) move.recordsSynced = fs::SyncFile(TrackRecordFile);
        if (move.recordsSynced) RemoveWithRetries(oldPath);
    }
    RemoveCutCopiesMadeFor(move.workFiles, name);
    move.movedPaths.Add(newPath);
    move.playListMoves.insert(oldPath, newPath);
    CountKnownFolder(newFolder);
    ++move.moved;
}

void Base::PlaceMovedTrack(LibraryMove& move, int row, const QString& name, const QString& oldFolder,
                           const QString& newFolder) {
    // The file is whole at its new path before the row follows it; a file already there is
    // never replaced (the track and its row stay), unless it is this very file or an equal copy
    // of it that no row names (names left by a move that was cut off).
    const QString oldPath = dirlist::Join(oldFolder, name);
    const QString newPath = dirlist::Join(newFolder, name);
    // The new names were noted with the folder's steps; a name that was taken then and is free
    // now is noted on its own. (Two rows naming one file: the second entry notes the same names
    // again, which a take-back passes over.)
    auto noted = move.noted.constFind(newPath);
    if (noted == move.noted.constEnd() && NameIsFree(newPath)) {
        const auto moves = [&](const QString& path) {
            return IsOldRowPath(move.oldRowPaths, MP3_List->Model(), move.oldMain, move.newMain, path);
        };
        const QString text = MovedLinkText(move.oldMain, move.newMain, moves, oldFolder, newFolder, oldPath);
        if (!NoteOne(move.note, move.noted, &move.noteFailure, text.isNull() ? 'T' : 'L', oldPath, newPath, text)) {
            move.notPlaceable.append(oldPath);
            return;
        }
        noted = move.noted.constFind(newPath);
    }
    // A track that is a link gets a new link that reaches its file from the new folder; any
    // other, its new name beside the old one. Each name is looked up alone in the two folders
    // held open.
    const QString linkText = noted == move.noted.constEnd() ? QString() : noted.value();
    const int from = move.oldFolder.At(oldFolder), to = move.newFolder.At(newFolder);
    const QByteArray encodedName = QFile::encodeName(name);
    const auto place = [&] {
        if (!linkText.isNull())
            return to >= 0 ? txn::PlaceLinkNoReplaceAt(to, encodedName, QFile::encodeName(linkText), newPath)
                           : fs::MoveOutcome::Failed;
        if (from >= 0 && to >= 0) return txn::PlaceFileNoReplaceAt(from, encodedName, to, encodedName, oldPath, newPath);
        return txn::PlaceFileNoReplace(oldPath, newPath);
    };
    fs::MoveOutcome outcome = place();
    if (outcome == fs::MoveOutcome::Failed) {
        if (!QFileInfo(oldPath).isFile()) {
            ++move.vanished;  // vanished: the row keeps its folder
            return;
        }
        if (linkText.isNull()) {
            outcome = WithRetries(txn::PlaceFileNoReplace, oldPath, newPath);
        } else {
            for (int attempt = 2; attempt <= kTries && outcome == fs::MoveOutcome::Failed; ++attempt) {
                QCoreApplication::processEvents();
                outcome = place();
            }
        }
    }
    const bool made = outcome == fs::MoveOutcome::Moved;
    ShowMovingTrack(Label18, move.caption, name, newFolder);
    if (outcome == fs::MoveOutcome::Conflict &&
        (fs::SameFile(oldPath, newPath) ||
         (!NamedByARow(move, newPath) && SameFileContent(oldPath, newPath) && fs::SyncFile(newPath))))
        outcome = fs::MoveOutcome::Moved;
    if (outcome == fs::MoveOutcome::Conflict) {
        ++move.conflicts;
        move.notPlaced.append(oldPath);
        move.heldFolders.insert(oldFolder);
        move.notPlaceable.append(oldPath);
        return;
    }
    if (outcome == fs::MoveOutcome::Failed) {
        ++move.failed;
        move.notPlaced.append(oldPath);
        move.heldFolders.insert(oldFolder);
        move.notPlaceable.append(oldPath);
        return;
    }
    RemoveCutCopiesMadeFor(move.workFiles, name);
    MP3_List->Model()->SetCellQuietly(row - 1, FieldFolder, newFolder);
    // A name this move made is a directory entry of its own: only a name that was there already
    // can be the old entry spelt another way.
    move.placed.append({row, TrackIdFromText(MP3_List->Model()->Cell(row - 1, FieldId)), oldFolder, oldPath, newPath,
                        !made && SameDirectoryEntry(oldPath, newPath), made, name});
    move.movedPaths.Add(newPath);
    CountKnownFolder(newFolder);
    ++move.moved;
}

void Base::TakeBackPlacedTracks(LibraryMove& move) {
    // Nothing was committed yet: the rows name their old places again, and the new names this
    // move made go (the old ones hold the same files). The carried album pictures go back, and
    // the folders the move made in the new tree go when emptied.
    for (const PlacedTrack& t : std::as_const(move.placed)) {
        MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
        if (t.made && !t.oneEntry) RemoveWithRetries(t.newPath);
        move.movedPaths.Remove(t.newPath);
        --move.moved;
        move.heldFolders.insert(t.oldFolder);
    }
    move.placed.clear();
    for (qsizetype k = move.picturesMoved.size() - 1; k >= 0; --k) {
        const auto& [from, to] = move.picturesMoved.at(k);
        if (WithRetries(txn::MoveFileNoReplace, to, from) != fs::MoveOutcome::Moved) ++move.pictureFailures;
    }
    move.picturesMoved.clear();
    move.picturesLeft.clear();  // the old pictures stay with their tracks
    move.doneFolders.clear();
    for (qsizetype k = move.madeTops.size() - 1; k >= 0; --k) RemoveEmptyTree(move.madeTops.at(k));
    move.madeTops.clear();
}

void Base::CommitMovedTracks(LibraryMove& move) {
    if (move.committing) return;
    move.committing = true;
    // No more tracks are placed: the folders held open for that go (the commit may remove them).
    move.oldFolder.Close();
    move.newFolder.Close();
    if (!move.placed.isEmpty()) CommitPlacedTracks(move);
    // The old album pictures whose new folder held one already go with the old names.
    if (move.flushFailure.isEmpty())
        for (const QString& picture : std::as_const(move.picturesLeft))
            if (!RemoveWithRetries(picture)) ++move.pictureFailures;
    move.picturesLeft.clear();
    if (move.flushFailure.isEmpty())
        RemoveEmptiedFolders(move.doneFolders, move.oldTop, move.heldFolders, move.previousOld);
    move.doneFolders.clear();
    move.committing = false;
}

// The placed tracks' records name their new places (synced with the new names), then the old
// names go. A record file that cannot be written takes the new names back: those tracks stay
// where they were. A flush that fails keeps the old names: the records name the old places
// again, and the new names stay beside them (a later move takes them).
void Base::CommitPlacedTracks(LibraryMove& move) {
    QHash<qint32, QString> texts;
    texts.reserve(move.placed.size());
    for (const PlacedTrack& t : std::as_const(move.placed))
        if (t.id > 0) texts.insert(t.id, RowRecordText(MP3_List->Model(), t.row));
    QVector<PlacedTrack> back;  // tracks that stay in their old place
    QSet<qint32> oldRecords;    // tracks whose records still name the old place
    if (txn::ReplaceRecords(texts, &oldRecords)) {
        if (!oldRecords.isEmpty() && move.allOrNone && TakeBackRecordedTracks(move, oldRecords)) return;
        // The record file and the folders of the new names are flushed before the old names go.
        if (!txn::FlushBeforeRemoving()) {
            PutBackAfterFlushFailure(move);
            return;
        }
        // An old name that cannot be removed (a folder that takes no changes) keeps its track
        // there: its record names the old place again before the new name goes.
        texts.clear();
        QVector<PlacedTrack> unremoved;
        OpenFolder oldFolder;  // the old folder of the tracks at hand (they come folder by folder)
        for (const PlacedTrack& t : std::as_const(move.placed)) {
            const bool recordMoved = t.id <= 0 || !oldRecords.contains(t.id);
            if (recordMoved && (t.oneEntry || RemoveWithRetries(t.oldPath, oldFolder.At(t.oldFolder), t.name))) continue;
            MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
            if (!recordMoved) {
                back.append(t);
                continue;
            }
            unremoved.append(t);
            if (t.id > 0) texts.insert(t.id, RowRecordText(MP3_List->Model(), t.row));
        }
        if (!unremoved.isEmpty()) {
            QSet<qint32> newRecords;  // records that still name the new place
            txn::ReplaceRecords(texts, &newRecords);
            if (!txn::FlushBeforeRemoving()) {
                // Both names stay: the record on the disk may name either.
                fs::DurabilityBatch::Failed(&move.flushFailure);
                for (const PlacedTrack& t : std::as_const(unremoved)) {
                    move.movedPaths.Remove(t.newPath);
                    --move.moved;
                    ++move.failed;
                }
                unremoved.clear();
            }
            for (const PlacedTrack& t : std::as_const(unremoved)) {
                if (t.id > 0 && newRecords.contains(t.id))
                    MP3_List->SetSubItem(t.row, FieldFolder, dirlist::Parent(t.newPath));  // both names stay
                else
                    back.append(t);
            }
        }
    } else {
        back = move.placed;
        for (const PlacedTrack& t : std::as_const(back)) MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
    }
    for (const PlacedTrack& t : std::as_const(back)) {
        if (!t.oneEntry) RemoveWithRetries(t.newPath);
        move.movedPaths.Remove(t.newPath);
        --move.moved;
        ++move.failed;
    }
    // The play list follows the tracks whose rows name their new places now.
    for (const PlacedTrack& t : std::as_const(move.placed))
        if (MP3_List->Model()->CellText(t.row - 1, FieldFolder) == dirlist::Parent(t.newPath))
            move.playListMoves.insert(t.oldPath, t.newPath);
    move.placed.clear();
}

// A placed track whose record could not name its new place (none in the record file) keeps the
// whole library in its old folder: the records just written name the old places again, on the
// disk before the new names go. False when the record file cannot be written again: the
// commit then goes on, and that track alone stays.
bool Base::TakeBackRecordedTracks(LibraryMove& move, const QSet<qint32>& unrecorded) {
    QHash<qint32, QString> texts;
    for (const PlacedTrack& t : std::as_const(move.placed)) {
        MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
        if (t.id > 0 && !unrecorded.contains(t.id)) texts.insert(t.id, RowRecordText(MP3_List->Model(), t.row));
    }
    if (!texts.isEmpty() && !txn::ReplaceRecords(texts)) {
        for (const PlacedTrack& t : std::as_const(move.placed)) MP3_List->SetSubItem(t.row, FieldFolder, dirlist::Parent(t.newPath));
        return false;
    }
    if (!txn::FlushBeforeRemoving()) {
        PutBackAfterFlushFailure(move);  // both names stay: the record on the disk may name either
        return true;
    }
    move.failed += int(unrecorded.size());
    TakeBackPlacedTracks(move);
    return true;
}

void Base::PutBackAfterFlushFailure(LibraryMove& move) {
    // The rows and records of the placed tracks name their old places again; their new names
    // stay beside the old ones, and nothing more moves.
    fs::DurabilityBatch::Failed(&move.flushFailure);
    QHash<qint32, QString> texts;
    for (const PlacedTrack& t : std::as_const(move.placed)) {
        MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
        if (t.id > 0) texts.insert(t.id, RowRecordText(MP3_List->Model(), t.row));
        move.movedPaths.Remove(t.newPath);
        --move.moved;
        ++move.failed;
    }
    txn::ReplaceRecords(texts);
    move.placed.clear();
}

void Base::SwitchToNewMainFolder(const LibraryMove& move) {
    // 8. The old quarantine folder and the old main folder, when emptied.
    RemoveFolderName(move.oldMain + QStringLiteral("Quarantaine"));
    RemoveFolderName(move.oldTop);

    // 9. Check pass over the new tree: the moved tracks are confirmed; other files found there
    // were not the library's and stay. The folders this move made hold nothing but the tracks
    // and pictures it placed, which it knows already: the pass reads only the folders that
    // were there before the move (where another program may have put files).
    scanPassOver_ = QSet<QString>(move.madeTops.cbegin(), move.madeTops.cend());
    ScanIntoRefreshList(move.newMain);
    scanPassOver_.clear();
    Label17->SetCaption(QStringLiteral("Removing non-existing Library tracks from ") + move.newMain);
    Label18->SetCaption(QString());
    ProgressBar1->setValue(0);
    const int scanned = Refresh_List->Count();
    if (scanned > 0) ProgressBar1->setMaximum(scanned);
    for (int r = 1; r <= scanned; ++r) {
        YieldToMessageLoop(r, r == scanned);
        const QString path = Refresh_List->Model()->CellText(r - 1, 0);
        if (move.movedPaths.Contains(path)) Label18->SetCaption(QStringLiteral("Confirming ") + path);
    }

    // 10. The new main folder becomes the library's.
    MakeMainFolder(move.newMain);
}

void Base::ReportMove(const LibraryMove& move, bool allMoved) {
    // 11. Report.
    if (move.moved == move.rows && move.pictureFailures == 0 && move.flushFailure.isEmpty() && move.folderFailure.isEmpty() &&
        move.noteFailure.isEmpty())
        return;
    QString report = QString::number(move.rows) + QStringLiteral(" tracks in Library.") + kLineBreak +
                     QString::number(move.moved) + QStringLiteral(" tracks moved to ") + move.newMain;
    if (move.conflicts > 0)
        report += kLineBreak + QString::number(move.conflicts) +
                  QStringLiteral(" tracks were not moved: a file of the same name is in the new folder.");
    if (move.failed > 0) report += kLineBreak + QString::number(move.failed) + QStringLiteral(" tracks could not be moved.");
    // The files that could not be placed there (a name the new filesystem does not take, a
    // full disk), by name.
    if (!move.notPlaced.isEmpty())
        report += kLineBreak + NamedPathsText(QStringLiteral("These files could not be placed in the new folder:"),
                                              move.notPlaced);
    if (move.pictureFailures > 0)
        report += kLineBreak + QString::number(move.pictureFailures) + QStringLiteral(" album pictures could not be moved.");
    if (!move.flushFailure.isEmpty()) report += kLineBreak + DiskWriteFailureText(move.flushFailure);
    if (!move.folderFailure.isEmpty())
        report += kLineBreak + QStringLiteral("This folder could not be made: ") + move.folderFailure;
    if (!move.noteFailure.isEmpty())
        report += kLineBreak + QStringLiteral("The note of the move could not be written: ") + move.noteFailure;
    if (!allMoved) report += kLineBreak + QStringLiteral("The library stays in ") + move.oldMain;
    ui::MsgBox(report, ui::OKOnly, QStringLiteral("Move report"));
}

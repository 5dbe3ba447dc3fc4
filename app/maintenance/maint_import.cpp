// Tracks > Import > Track..., Folder... and Tree...: MP3 files from anywhere are copied into
// the quarantine folder, added there as library tracks and moved on into their album folders
// when their tags name the album.

#include "app/window/base.h"

#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "app/search/searches.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "platform/fs/inside.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/copy_at_flush.h"
#include "platform/fs/fs.h"
#include "platform/fs/inside.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSet>

#include <utility>

struct Base::ImportWalk {
    dirlist::LoopGuard loops;
    int unreadable = 0;  // MP3 files passed over because their names are not valid UTF-8
    QStringList unreadableFolders;  // the folders they are in
};

namespace {

const QString kLineBreak = QStringLiteral("\n\r");
constexpr int kCopyAttempts = 5;

// The "File error" message; a copy that failed adds the system's reason (a full disk, say).
void ShowFileError(const QString& source, const QString& reason = QString()) {
    ui::MsgBox(WithReason(QStringLiteral("The following track couldn't be added to the library:") + kLineBreak + source +
                              kLineBreak + QStringLiteral("The most common cause is that the path/filename is to long."),
                          reason),
               ui::OKOnly | ui::Exclamation, QStringLiteral("File error"));
}

// Copies `source` to `target` (replacing it safely: a failed copy leaves an existing target
// whole), at most 5 tries. True when the target now holds a copy of
// the source's full length, on disk; otherwise `error` holds the last try's reason. `held`: the
// command's batch runs and nothing is at `target`: the whole copy waits for the batch's next
// flush for its name (fs::CopyNewFileAtFlush), when its data reaches the disk with the other
// copies waiting then.
bool CopyIntoQuarantine(const QString& source, const QString& target, QString* error, bool held = false) {
    const qint64 size = QFileInfo(source).size();
    // The copy is noted before it takes the target's name: a load after a kill between the copy
    // and the record that names it adds the copy's row (the copy may be the track's only file).
    // Into the quarantine folder only, as the disk has it.
    if (const QString outside = fs::OutsideReason(QuarantineFolder, target); !outside.isEmpty()) {
        if (error) *error = outside;
        return false;
    }
    // A copy the note cannot name is not made; nor is any later one (the note stays unusable for
    // the command), so the import stops here.
    if (!txn::NoteTrackWrite(target, error)) {
        LibraryCommandStopRequested = true;
        return false;
    }
    // The quarantine folder belongs to the open library; one removed meanwhile is made again.
    // One that cannot be made stops the import (every later file would meet it too).
    if (!txn::MakeFolder(GetParentFolder(target), nullptr, error)) {
        LibraryCommandStopRequested = true;
        return false;
    }
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        error->clear();
        if (held) {
            // The copy checks its own length against the source's.
            if (fs::CopyNewFileAtFlush(target, source, error)) return true;
            continue;
        }
        bool copied = fs::ReplaceFileWithCopy(target, source, error);
        // A command's batch flushes later: the copy is on disk before its record names it
        // (and before a source given up in move mode goes).
        if (copied && fs::DurabilityBatch::Active()) copied = fs::SyncFile(target, error);
        if (copied && QFileInfo(target).size() == size) return true;
    }
    return false;
}

// The quarantine path of a file: the quarantine folder and the file's name.
QString QuarantinePath(const QString& source) { return AddTrailingBackslash(QuarantineFolder) + GetFileNamePart(source); }

// True when `folder` is the library folder or lies inside it: by its text, letter case
// ignored (as the folder is named), or by the identity of the folders on its real way up, so
// that a path through a link into an album folder counts too.
bool InsideLibrary(const QString& folder) {
    if (LibraryFolder.isEmpty()) return false;
    if (AddTrailingBackslash(folder).toLower().startsWith(LibraryFolder.toLower())) return true;
    return dirlist::IsWithin(folder, LibraryFolder);
}

// What a folder import keeps waiting for a batch second (the copies for their names, the tracks
// for their album folders): taken together once the second has passed since the first came, or
// at once when a file coming into the quarantine folder takes the name of one of them.
template <typename T>
struct Waiting {
    QVector<T> items;
    QSet<QString> names;  // their files in the quarantine folder, in lower case (a folder may ignore case)
    QElapsedTimer since;  // since the first waits

    void Add(const T& item, const QString& name) {
        if (items.isEmpty()) since.start();
        items.append(item);
        names.insert(name.toLower());
    }
    bool Due(qint64 intervalMs, const QString& next) const {
        return !items.isEmpty() && (since.elapsed() >= intervalMs || names.contains(next.toLower()));
    }
    QVector<T> Take() {
        names.clear();
        since.invalidate();
        return std::exchange(items, {});
    }
};

// The imported tracks (their rows) that wait to be relocated into their album folders: a batch
// second's tracks are relocated together, their moves noted on the disk in one flush before the
// first new name is made (MovesAhead).
using ImportedTracks = Waiting<int>;
// Set while a folder import runs.
ImportedTracks* relocateLater = nullptr;

// The waiting tracks are relocated now.
void RelocateImported(Base* window, ImportedTracks& later) {
    const QVector<int> rows = later.Take();
    MovesAhead ahead(rows, RelocationPlan(window->MP3_List));
    ahead.NoteAll();
    const bool stopped = LibraryCommandStopRequested;
    for (const int row : rows) {
        // A folder that cannot be made stops the command at the first track that meets it.
        if ((!stopped && LibraryCommandStopRequested) || LibraryFile.isEmpty()) break;
        window->Relocate_Track_File(row, false);
    }
}

// Relocates the waiting tracks when a second passed since the first, or when the file about to
// come into the quarantine folder (`next`) takes the name of one.
void RelocateImportedWhenDue(Base* window, ImportedTracks& later, const QString& next = QString()) {
    if (later.Due(1000, next)) RelocateImported(window, later);
}

// The copies of an import that wait for the batch's flush for their names (CopyIntoQuarantine,
// `held`): a batch second's copies reach the disk together, with one flush of their filesystem,
// before any of them is named; only then is each added as a track, so that its record comes
// after its name. Set while a folder import runs.
struct HeldCopy {
    QString source, target;
};
using HeldCopies = Waiting<HeldCopy>;
HeldCopies* heldLater = nullptr;

// Places the imported track of `row` (its tag read into EditorTagSet): into its album folder when
// the tag names it (an artist album needs artist and album, a various-artists album, or a file
// without ID3v2.3 tag, the album), with the batch second's other tracks in a folder import.
void PlaceImported(Base* window, int row, const QString& target) {
    const bool artistAlbum = EditorTagSet.Band == QLatin1String("No");
    const bool named = artistAlbum ? !EditorTagSet.Artist.isEmpty() && !EditorTagSet.Album.isEmpty()
                                   : !EditorTagSet.Album.isEmpty();
    if (named && relocateLater) {
        relocateLater->Add(row, target);
    } else if (named) {
        window->Relocate_Track_File(row, false);
    }
}

// Names the held copies (the batch's flush: their data, then their names) and adds each that
// took its name as a track, in the order they were copied; one that did not is reported and
// leaves nothing at its name. Every named copy is added, also after a stop (it is whole, and
// it is the user's). `yield`: the window's one yield runs between them (a folder import).
// False when the last one was not added.
bool AddHeldCopies(Base* window, const QVector<HeldCopy>& copies, bool yield) {
    if (copies.isEmpty()) return true;
    QString flushFailure;
    fs::DurabilityBatch::FlushNow(&flushFailure);
    bool added = false;
    for (const HeldCopy& copy : copies) {
        added = false;
        if (LibraryFile.isEmpty()) break;
        if (yield) window->YieldToMessageLoop();
        if (!FileExists(copy.target)) {
            ShowFileError(copy.source, flushFailure);
            continue;
        }
        const int row = window->AddOrReadAgain(copy.target);
        if (row == 0) {
            txn::RemoveName(copy.target);
            ShowFileError(copy.source);
            continue;
        }
        PlaceImported(window, row, copy.target);
        added = true;
    }
    return added;
}

// Adds the held copies now.
void AddHeldCopiesNow(Base* window, HeldCopies& held) {
    AddHeldCopies(window, held.Take(), true);
}

// Adds the held copies when the batch's second passed since the first, or when the file about to
// come into the quarantine folder (`next`) takes the name of one.
void AddHeldCopiesWhenDue(Base* window, HeldCopies& held, const QString& next = QString()) {
    if (held.Due(fs::DurabilityBatch::SyncInterval(), next)) AddHeldCopiesNow(window, held);
}

// True, after the box that says so, while a note of the library stops every command that writes
// or moves tracks (txn::StopForForeignNotes): the import then copies nothing.
bool StoppedByNotesBeforeImport() {
    return txn::StopForForeignNotes(QStringLiteral("Import Report"), QStringLiteral("No track was imported."));
}

}  // namespace

bool Base::ImportOneFile(const QString& source, const QString& target) {
    // An imported track that left the quarantine folder for its album folder keeps its old name
    // there until its record is on the disk: that name goes now, before a file of that name comes
    // in (its removal would take the new file's name).
    if (txn::HoldsOldName(target)) txn::CommitHeldRemovals();
    int row = 0;
    bool replaced = false;
    // A symbolic link at the target's name is never the track: asked about as a file there.
    const bool link = fs::IsSymbolicLink(target);
    if (link || FileExists(target)) {
        // A file picked inside the quarantine folder is its own target: nothing to copy.
        if (!fs::SameFile(source, target)) {
            const int answer =
                ui::MsgBox(QStringLiteral("Following track allready exists in the library:") + kLineBreak + target +
                               kLineBreak + QStringLiteral("Overwrite this file?"),
                           ui::YesNo | ui::Question, QStringLiteral("File exists"));
            if (answer == ui::Yes) {
                QString error;
                // The link goes to the trash (what it names stays as it is); a copy written
                // through it would replace the file it names, the source itself perhaps.
                if (link && !txn::MoveToTrash(target)) {
                    ShowFileError(source, target + QStringLiteral(" could not be moved to the trash."));
                    return false;
                }
                if (!CopyIntoQuarantine(source, target, &error)) {
                    ShowFileError(source, error);
                    return false;
                }
                replaced = true;
                // Move mode: the source goes only now that its whole copy is in place.
                if (ImportMode == 1) txn::RemoveName(source);
            }
        }
        // A link kept at the name is the user's, never a track of the library.
        if (link && !replaced) return false;
        row = FindLibraryRowByPath(target);
        if (row == 0) {
            if (!Add_MP3(target)) {
                ShowFileError(source);
                return false;
            }
            row = MP3_List->Count();
        } else if (replaced) {
            // The track is in the library already but its file was just replaced: its row and
            // record are read again from the new file (which also gives the tag the relocation
            // test below looks at).
            UpdateLibraryEntry(target, row);
        } else {
            // The track is in the library already: the relocation test reads its own tag.
            ReadId3v2Tag(target, 1);
        }
    } else {
        // Inside the command's batch the copy waits for the batch's flush for its name, and is
        // added as a track once it has it: at once here, with the batch second's other copies
        // in a folder import.
        const bool held = fs::DurabilityBatch::Active();
        QString error;
        if (!CopyIntoQuarantine(source, target, &error, held)) {
            if (!held) txn::RemoveName(target);
            ShowFileError(source, error);
            return false;
        }
        if (held && heldLater) {
            heldLater->Add({source, target}, target);
            return true;
        }
        if (held) return AddHeldCopies(this, {{source, target}}, false);
        row = AddOrReadAgain(target);
        if (row == 0) {
            txn::RemoveName(target);
            ShowFileError(source);
            return false;
        }
    }
    PlaceImported(this, row, target);
    return true;
}

void Base::mnu_Library_Add_MP3_Click() {
    LibraryCommandGuard guard;
    if (!guard || LibraryFile.isEmpty() || StoppedByNotesBeforeImport()) return;
    if (importStartFolder_.isEmpty()) importStartFolder_ = GetSpecialFolder(13);
    const QString filter = QStringLiteral("MP3 File (*.mp3)") + QChar(0) + QStringLiteral("*.mp3") + QChar(0);
    const QString source = ShowFileDialog(this, 1, QStringLiteral("Open"), QString(), filter, importStartFolder_,
                                          QStringLiteral("mp3"), false);
    bool added = false;
    // Only a regular file is opened (a pipe would block the window).
    if (!source.isEmpty() && FileExists(source) && IsTrackFile(source)) {
        CommandTransaction command;
        added = ImportOneFile(source, QuarantinePath(source));
        const bool recordsWritten = txn::WriteRecordsNow();
        QString flushFailure;
        if (!command.End(&flushFailure) || !recordsWritten)
            ui::MsgBox(DiskWriteFailureText(flushFailure), ui::OKOnly | ui::Exclamation, QStringLiteral("Import Report"));
    }
    MP3_List->setFocus();
    if (added) SendEndKeyToLibraryList();
}

void Base::mnu_Library_Scan_Folder_Click() { ImportFolderCommand(false); }
void Base::mnu_Library_Scan_Tree_Click() { ImportFolderCommand(true); }

void Base::ImportFolderCommand(bool tree) {
    LibraryCommandGuard guard;
    if (!guard || LibraryFile.isEmpty() || StoppedByNotesBeforeImport()) return;
    const QString chosen = BrowseForFolder();
    if (!chosen.isEmpty()) {
        if (InsideLibrary(chosen)) {
            const QString title = tree ? QStringLiteral("You cannot 'Import' Library trees!")
                                       : QStringLiteral("You cannot 'Import' Library folders!");
            const QString text = (tree ? QStringLiteral("The tree you selected is part of the current library,")
                                       : QStringLiteral("The folder you selected is part of the current library,")) +
                                 kLineBreak + QStringLiteral("you should use the 'Refresh' function instead!") +
                                 kLineBreak + QStringLiteral("Run 'Refresh' now?");
            if (ui::MsgBox(text, ui::YesNo, title) == ui::Yes) RunLibraryRefresh();
        } else {
            // Locked, and the box shown, once the import lets the message loop run.
            LockAndShowProgressBoxWhenEventsRun();
            CommandTransaction command;
            QString flushFailure;
            bool flushed = true;
            {
                // The search panel is filled once, after the last imported track.
                SearchLevel1Hold searchHold;
                DirectoryScan(chosen, tree);
                const bool recordsWritten = txn::WriteRecordsNow();
                flushed = command.End(&flushFailure) && recordsWritten;
                HideProgressBox();
                SearchLevel1Soon();
            }
            UnlockControlsOfStep();
            QStringList problems;
            if (importUnreadableNames_ > 0)
                problems << UnreadableNamesText(importUnreadableNames_, importUnreadableFolders_);
            if (!flushed) problems << DiskWriteFailureText(flushFailure);
            if (!problems.isEmpty())
                ui::MsgBox(problems.join(kLineBreak), ui::OKOnly | ui::Exclamation, QStringLiteral("Import Report"));
        }
    }
    SendEndKeyToLibraryList();
}

void Base::DirectoryScan(const QString& search_path, bool MultiFolders) {
    importUnreadableNames_ = 0;
    importUnreadableFolders_.clear();
    if (!dirlist::CanEnter(search_path)) return;
    ImportWalk walk;
    ImportedTracks later;
    HeldCopies held;
    relocateLater = &later;
    heldLater = &held;
    ImportFolderTree(walk, dirlist::Normalized(search_path), MultiFolders);
    // The copies made before a stop are added too.
    AddHeldCopiesNow(this, held);
    heldLater = nullptr;
    relocateLater = nullptr;
    RelocateImported(this, later);
    importUnreadableNames_ = walk.unreadable;
    importUnreadableFolders_ = walk.unreadableFolders;
}

void Base::ImportFolderTree(ImportWalk& walk, const QString& folder, bool multiFolders) {
    if (!walk.loops.Enter(folder)) return;
    // Names passed over by the listings: the tracks they hold are counted once both are read.
    int unreadable = 0;
    if (multiFolders) {
        QStringList subFolders;
        dirlist::ListFolder(folder, QString(), &subFolders, nullptr, &unreadable);
        for (const QString& name : std::as_const(subFolders)) {
            if (LibraryCommandStopRequested) break;
            const QString sub = dirlist::Join(folder, name);
            if (AddTrailingBackslash(sub) == LibraryFolder || fs::SameTarget(sub, LibraryFolder)) {
                ui::MsgBox(QStringLiteral("Current library is part of the tree you selected and will be skipped!"),
                           ui::OKOnly, QStringLiteral("No need to re-import current library"));
                continue;
            }
            ImportFolderTree(walk, sub, true);
        }
    }

    // The folder's own files after its sub-folders.
    QStringList names;
    dirlist::ListFolder(folder, QStringLiteral("*.mp3"), nullptr, &names, &unreadable);
    if (unreadable > 0) CountUnreadableTracks(folder, multiFolders, &walk.unreadable, &walk.unreadableFolders);
    const int n = static_cast<int>(names.size());
    if (n > 0 && !LibraryCommandStopRequested) {
        Label17->SetCaption(QStringLiteral("Reading Folder: ") + folder);
        if (n - 1 > ProgressBar1->minimum()) ProgressBar1->setMaximum(n - 1);
        MP3_List->SetSortOrder(listview::SortAscending);
        MP3_List->SetSorted(false);
        for (int k = 0; k < n && !LibraryCommandStopRequested; ++k) {
            const QString& name = names.at(k);
            YieldToMessageLoop(k, k == n - 1, [&] {
                return QStringLiteral("Importing Track ") + QString::number(k + 1) + QStringLiteral(" from ") +
                       QString::number(n) + QStringLiteral(": ") + name;
            });
            if (LibraryCommandStopRequested) break;
            const QString source = dirlist::Join(folder, name);
            if (!IsMpegAudioFile(source)) continue;
            const QString target = QuarantinePath(source);
            // A file of a name that a held copy or a waiting track has in the quarantine folder
            // comes in after that one has gone on.
            AddHeldCopiesWhenDue(this, *heldLater, target);
            RelocateImportedWhenDue(this, *relocateLater, target);
            ImportOneFile(source, target);
            AddHeldCopiesWhenDue(this, *heldLater);
            RelocateImportedWhenDue(this, *relocateLater);
        }
    }
    walk.loops.Leave();
}

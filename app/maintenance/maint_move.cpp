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
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/maint_move.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_data.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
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
constexpr int kTries = 5;

// Moves a file onto a free name (txn::MoveFileNoReplace), or gives it its new name beside the
// old one (txn::PlaceFileNoReplace), trying a failed step again after a yield (a file briefly
// in use); a name already taken is not tried again.
fs::MoveOutcome WithRetries(fs::MoveOutcome (*step)(const QString&, const QString&, QString*), const QString& from,
                            const QString& to) {
    fs::MoveOutcome outcome = fs::MoveOutcome::Failed;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        outcome = step(from, to, nullptr);
        if (outcome != fs::MoveOutcome::Failed) break;
    }
    return outcome;
}

// Removes a name as Relocate and Rename do (fs::RemoveName: the removal is flushed with its
// folder), trying again after a yield. With `folder` (the open folder that holds it, -1 for
// none) the name `name` is looked up there alone rather than along the whole path.
bool RemoveWithRetries(const QString& path, int folder = -1, const QString& name = QString()) {
    const QByteArray encodedName = folder >= 0 ? QFile::encodeName(name) : QByteArray();
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        if (folder >= 0 ? txn::RemoveNameAt(folder, encodedName, path) : txn::RemoveName(path)) return true;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) return true;
    }
    return false;
}

// Removes the empty folder `path`; its removal is flushed as a removed name is (txn::RemoveFolder):
// false when it cannot go (it holds something).
bool RemoveFolderName(const QString& path) { return txn::RemoveFolder(path); }

// The work files in `folder` (a folder that was there before the move), by the key of the name
// of the file each was made for (fs::WorkNameKey): the copies that a move cut off left there while it copied a track or an
// album picture across filesystems. Such a file goes only once this move has placed its base
// file there; a work-file name whose base the move never places there is the user's.
QHash<QString, QStringList> WorkFilesIn(const QString& folder) {
    QHash<QString, QStringList> work;
    QStringList files;
    if (!dirlist::ListFolder(folder, QStringLiteral("*"), nullptr, &files)) return work;
    for (const QString& name : std::as_const(files))
        if (const QString key = fs::KeyOfNameBeside(name); !key.isEmpty()) work[key].append(name);
    return work;
}

// Removes the empty folders of the tree at `top`, deepest first, and `top` when it is emptied.
void RemoveEmptyTree(const QString& top) {
    QStringList folders;
    if (dirlist::ListFolder(top, QStringLiteral("*"), &folders, nullptr))
        for (const QString& folder : std::as_const(folders)) RemoveEmptyTree(dirlist::Join(top, folder));
    RemoveFolderName(top);
}

// The folders from `folder` up to `top` (both included); none when `folder` is not below `top`.
QStringList FoldersUpTo(QString folder, const QString& top) {
    QStringList out;
    while (!folder.isEmpty() && (folder == top || folder.startsWith(top + QLatin1Char('/')))) {
        out.append(folder);
        if (folder == top) break;
        folder = dirlist::Parent(folder);
    }
    return out;
}

// Removes the `done` folders (whose tracks have all gone) and then their parents while they are
// empty, never going up to `top` (the old main folder goes, with its quarantine folder, only when
// the library leaves it). No folder known to hold files is tried: one where a track
// stayed (`held`), the folder of the rows still to come (`current`), and every folder above
// those or above a done folder not yet taken away.
void RemoveEmptiedFolders(const QStringList& done, const QString& top, const QSet<QString>& held, const QString& current) {
    QHash<QString, int> holding;  // folder -> how many known non-empty or pending folders lie in it
    const auto count = [&](const QString& folder, int by) {
        const QStringList up = FoldersUpTo(folder, top);
        for (qsizetype k = 1; k < up.size(); ++k) holding[up.at(k)] += by;
    };
    for (const QString& folder : held) {
        holding[folder] += 1;
        count(folder, 1);
    }
    if (!current.isEmpty()) {
        holding[current] += 1;
        count(current, 1);
    }
    for (const QString& folder : done) count(folder, 1);
    for (const QString& folder : done) {
        count(folder, -1);
        for (const QString& step : FoldersUpTo(folder, top))
            if (step == top || holding.value(step) > 0 || !RemoveFolderName(step)) break;
    }
}

// Removes the work files left beside `name` in `folder`, once the move has placed that file there.
void RemoveWorkFilesOf(QHash<QString, QStringList>& work, const QString& folder, const QString& name) {
    if (work.isEmpty()) return;
    for (const QString& file : work.take(fs::WorkNameKey(name))) RemoveWithRetries(dirlist::Join(folder, file));
}
// The status of `path` as stat(2) gives it (links followed): true when there is an entry, a
// regular file, a folder.
bool Exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}
bool IsFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsFolder(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
// True when no entry at all, not even a link, has the name `path`: a name the move may take.
bool NameIsFree(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0;
}

// A track whose file has its new name beside its old one, until its record names the new place.
struct PlacedTrack {
    int row = 0;
    qint32 id = 0;
    QString oldFolder, oldPath, newPath;
    bool oneEntry = false;  // the new path is the old one's entry spelt another way: nothing is removed
    bool made = false;      // this move made the new name (not one a cut move left there)
    QString name;           // the file's name in both folders
};

// A folder the move works in, kept open (O_PATH) while it does, so that each of its names is
// looked up alone rather than along the whole path. Opened again when another folder is asked
// for; -1 where it cannot be opened (the caller then takes the path).
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { Close(); }
    int At(const QString& folder) {
        if (folder == path_ && !path_.isNull()) return fd_;
        Close();
        path_ = folder;
        fd_ = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd_;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        path_ = QString();
    }

private:
    QString path_;
    int fd_ = -1;
};

// Shows "Moving Track <name> to <folder>" in `label`, built in `buffer` (kept from track to
// track, so that a track's caption costs no new memory).
void ShowMovingTrack(CaptionLabel* label, QString& buffer, const QString& name, const QString& folder) {
    buffer.resize(0);
    buffer.append(QLatin1String("Moving Track ")).append(name).append(QLatin1String(" to ")).append(folder);
    label->SetCaptionCopy(buffer);
}

bool MoveStopped() { return LibraryCommandStopRequested || LibraryFile.isEmpty(); }

// The record text of list row `row` (1-based), joined from its cells as they are.
QString RowRecordText(const listview::ListModel* rows, int row) {
    QString text;
    text.reserve(256);
    for (int field = 0; field < kTrackRecordFields; ++field) {
        if (field > 0) text += QLatin1Char('|');
        AppendCleanTrackField(&text, rows->Cell(row - 1, field));
    }
    return text;
}

// The new paths of the moved tracks. Most moves only gather them (each path kept as it is, no
// hash taken); the set is made the first time one is looked up or taken back (a name in the
// new folder that is taken, a track taken back, the check scan).
class MovedPaths {
public:
    void Reserve(int n) { gathered_.reserve(n); }
    void Add(const QString& path) { gathered_.append(path); }
    bool Contains(const QString& path) const { return Set().contains(path); }
    void Remove(const QString& path) { Set().remove(path); }

private:
    QSet<QString>& Set() const {
        if (!gathered_.isEmpty()) {
            set_.reserve(set_.size() + gathered_.size());
            for (const QString& path : std::as_const(gathered_)) set_.insert(path);
            gathered_.clear();
        }
        return set_;
    }
    mutable QStringList gathered_;
    mutable QSet<QString> set_;
};

// True when `path` is the path a row's track had below the old main folder `oldMain` before the
// move (a row that names its new place below `newMain` by now counts by its old one). The paths
// are gathered into `cache` the first time.
bool IsOldRowPath(QSet<QString>& cache, const listview::ListModel* rows, const QString& oldMain, const QString& newMain,
                  const QString& path) {
    if (cache.isEmpty()) {
        for (int r = 0; r < rows->Count(); ++r) {
            const QString folder = AddTrailingBackslash(rows->CellText(r, FieldFolder));
            const QString name = rows->CellText(r, FieldFilename);
            if (folder.startsWith(newMain) && !folder.startsWith(oldMain)) cache.insert(oldMain + folder.mid(newMain.size()) + name);
            else if (folder.startsWith(oldMain)) cache.insert(folder + name);
        }
        cache.insert(QString());  // gathered, even when no row lies there
    }
    return cache.contains(path);
}

// Where the track of a row goes: its old and new folder and its name; `arrived` when a cut move
// to the same new folder put it there already (its record names the new place; its old place is
// the same place below the old main folder); `inside` false when it lies in neither main folder
// (its relocation failed). A track directly in the main folder goes to the new main folder itself.
struct RowPlace {
    bool inside = false, arrived = false;
    QString oldFolder, newFolder, name;
};
RowPlace PlaceOfRow(const listview::ListModel* rows, int row, const QString& oldMain, const QString& newMain) {
    RowPlace place;
    const QString rowFolder = rows->CellText(row - 1, FieldFolder);
    place.name = rows->CellText(row - 1, FieldFilename);
    const QString withSlash = AddTrailingBackslash(rowFolder);
    place.arrived = !withSlash.startsWith(oldMain) && withSlash.startsWith(newMain);
    place.inside = place.arrived || withSlash.startsWith(oldMain);
    if (!place.inside) {
        place.oldFolder = rowFolder;
        return place;
    }
    QString relative = withSlash.mid(place.arrived ? newMain.size() : oldMain.size());
    if (!relative.isEmpty()) relative.chop(1);
    const QString oldTop = dirlist::Normalized(oldMain), newTop = dirlist::Normalized(newMain);
    place.oldFolder = place.arrived ? (relative.isEmpty() ? oldTop : oldMain + relative) : rowFolder;
    place.newFolder = place.arrived ? rowFolder : (relative.isEmpty() ? newTop : newMain + relative);
    return place;
}

// How many rows the note holds ahead at least: their steps are noted in one write and one flush
// (the rows of the last folder all with it), before the first of them is taken.
constexpr int kNotedAhead = 256;

// Notes one step (MoveNote::Step) and the new name it makes, `b`, in `noted` with the link
// text `text`; false, with the reason in `failure`, when the entry cannot be written: the step
// is then not taken.
bool NoteOne(librarymove::MoveNote& note, QHash<QString, QString>& noted, QString* failure, char kind, const QString& a,
             const QString& b, const QString& text = QString()) {
    if (QString why; !note.Step(kind, a, b, text, &why)) {
        *failure = why;
        return false;
    }
    noted.insert(b, text);
    return true;
}

// The text of the link that a track which is the symbolic link `oldPath` (in `oldFolder`, below
// the old main folder `oldMain`) gets in `newFolder`, the same place below `newMain`: null when
// the track is no link. A target that moves with the library (`moves`: a row's track below the
// old main folder) is reached at its new place: by the same relative text when that reaches it
// from the new folder, else by its new absolute path. A target that stays (outside the library,
// or a file of the old folder that is no track) is named by its absolute path, so that the link
// points at the same file from the new folder.
QString MovedLinkText(const QString& oldMain, const QString& newMain, const std::function<bool(const QString&)>& moves,
                      const QString& oldFolder, const QString& newFolder, const QString& oldPath) {
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(oldPath);
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return QString();
    QByteArray text(st.st_size > 0 && st.st_size < 65536 ? qsizetype(st.st_size) + 1 : 4097, '\0');
    const ssize_t n = ::readlink(encoded.constData(), text.data(), size_t(text.size()));
    if (n <= 0 || n >= text.size()) return QString();
    text.truncate(qsizetype(n));
    const QString held = QFile::decodeName(text);
    const bool absolute = held.startsWith(QLatin1Char('/'));
    const QString target = QDir::cleanPath(absolute ? held : oldFolder + QLatin1Char('/') + held);
    if (target.startsWith(oldMain) && moves(target)) {
        const QString moved = newMain + target.mid(oldMain.size());
        return !absolute && QDir::cleanPath(newFolder + QLatin1Char('/') + held) == moved ? held : moved;
    }
    // Spelt through a linked folder ("..", read by the system from where the link is, does not
    // climb back up the path's text): the path the system reaches.
    struct stat linked {}, spelt {};
    if (::stat(encoded.constData(), &linked) == 0 &&
        (::stat(QFile::encodeName(target).constData(), &spelt) != 0 || spelt.st_dev != linked.st_dev ||
         spelt.st_ino != linked.st_ino))
        if (const QString reached = QFileInfo(oldPath).canonicalFilePath(); !reached.isEmpty()) return reached;
    return target;
}

// The note's entries of the steps of rows `first` on (at least kNotedAhead of them, and the rest
// of the last one's old folder): each new folder the move makes (its topmost missing folder), the
// album pictures carried to free names, each track's new name where it is free (a link's with the
// text of its new link). `noted` gets each new path with its link text; the last row covered is
// returned.
int RowsAheadEntries(const listview::ListModel* rows, int first, int last, const QString& oldMain, const QString& newMain,
                     const std::function<bool(const QString&)>& moves, QByteArray* entries, QHash<QString, QString>* noted) {
    const QString newTop = dirlist::Normalized(newMain);
    QSet<QString> entered;  // old folders whose folder and picture steps are noted
    QString lastOld;
    int r = first;
    for (; r <= last; ++r) {
        const RowPlace place = PlaceOfRow(rows, r, oldMain, newMain);
        if (!place.inside) continue;
        if (r - first >= kNotedAhead && place.oldFolder != lastOld) break;
        lastOld = place.oldFolder;
        if (!entered.contains(place.oldFolder)) {
            entered.insert(place.oldFolder);
            QString top = place.newFolder;
            while (top != newTop && !Exists(dirlist::Parent(top)) && dirlist::Parent(top) != top) top = dirlist::Parent(top);
            if (!Exists(top) && !noted->contains(top)) {
                librarymove::MoveNote::AddEntry(entries, 'D', top);
                noted->insert(top, QString());
            }
            for (const char* pictureName : {"Folder.jpg", "AlbumArtSmall.jpg"}) {
                const QString from = dirlist::Join(place.oldFolder, QString::fromLatin1(pictureName));
                const QString to = dirlist::Join(place.newFolder, QString::fromLatin1(pictureName));
                if (noted->contains(to) || !IsFile(from) || !NameIsFree(to)) continue;
                librarymove::MoveNote::AddEntry(entries, 'P', from, to);
                noted->insert(to, QString());
            }
        }
        if (place.arrived) continue;
        const QString oldPath = dirlist::Join(place.oldFolder, place.name), newPath = dirlist::Join(place.newFolder, place.name);
        if (!NameIsFree(newPath)) continue;
        const QString text = MovedLinkText(oldMain, newMain, moves, place.oldFolder, place.newFolder, oldPath);
        librarymove::MoveNote::AddEntry(entries, text.isNull() ? 'T' : 'L', oldPath, newPath, text);
        noted->insert(newPath, text);
    }
    return r - 1;
}

}  // namespace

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
    QHash<QString, QStringList> workFiles;  // in the new folder of the rows at hand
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
    if (QString reason; !move.note.Start(move.oldMain, move.newMain, &reason)) {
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
        if (command.End()) EndMoveNote();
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
    if (move.flushFailure.isEmpty()) EndMoveNote();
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
    move.workFiles.clear();
    move.newFolderMade = created;
    if (!created) move.workFiles = WorkFilesIn(newFolder);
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
        RemoveWorkFilesOf(move.workFiles, newFolder, picture);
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
    RemoveWorkFilesOf(move.workFiles, newFolder, name);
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
    RemoveWorkFilesOf(move.workFiles, newFolder, name);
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

// Relocating track files: moving a track's file into the album folder that the folder
// schemes give, with its row, record and play-list entry, and on request the album pictures
// and the removal of the folders left empty.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/txn/library_place.h"
#include "app/library/store/records.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/settings/naming.h"
#include "app/tags/mpeg.h"
#include "app/core/services.h"
#include "platform/fs/fs.h"
#include "platform/fs/inside.h"
#include "platform/fs/moves_note.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

QString WithoutTrailingSlash(const QString& path) {
    QString out = QDir::cleanPath(path);
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

// True when `folder` lies below the library folder (never the library folder itself).
bool BelowLibraryFolder(const QString& folder) {
    if (LibraryFolder.isEmpty()) return false;
    const QString root = WithoutTrailingSlash(LibraryFolder);
    const QString path = WithoutTrailingSlash(folder);
    return path.size() > root.size() + 1 && path.startsWith(root + QLatin1Char('/'));
}

// The album pictures: each moves along unless the target folder has one already.
void CarryAlbumPictures(const QString& oldFolder, const QString& targetFolder) {
    for (const QString& name : {QStringLiteral("Folder.jpg"), QStringLiteral("AlbumArtSmall.jpg")}) {
        const QString from = AddTrailingBackslash(oldFolder) + name;
        const QString to = AddTrailingBackslash(targetFolder) + name;
        // A picture that cannot be moved stays where it is, and so does its folder.
        if (QFileInfo(from).isFile() && !FileExists(to)) txn::MoveFileReplacing(from, to);
    }
}

// The album folders the running relocation of many tracks made or found there: each is made once
// a command, not once a track. Forgotten whenever the command removes a folder (it may be one of
// them), and when the command ends.
QSet<QString>& KnownFolders() {
    static QSet<QString> folders;
    return folders;
}
bool knowingFolders = false;  // while a RelocationReport runs

// Makes the folder `target` and the missing levels above it unless the running relocation has
// made or found it already; false, with the system's reason, when it cannot be made.
bool MakeTargetFolder(const QString& target, QString* reason) {
    if (knowingFolders && KnownFolders().contains(target)) return true;
    if (!txn::MakeFolder(target, nullptr, reason)) return false;
    if (knowingFolders) KnownFolders().insert(target);
    return true;
}

// Removes `folder` and then its parents as long as they are empty (a "desktop.ini" does not
// count), stopping at the first folder that holds anything, at the quarantine folder and at
// the library folder, which are never removed. Nothing outside the library folder is touched.
void RemoveEmptiedFolders(const QString& folder) {
    const QString quarantine = WithoutTrailingSlash(QuarantineFolder);
    QString current = WithoutTrailingSlash(folder);
    while (BelowLibraryFolder(current) && current != quarantine) {
        const QString ini = current + QStringLiteral("/desktop.ini");
        if (QFileInfo(ini).isFile()) txn::RemoveName(ini);
        if (!txn::RemoveFolder(current)) return;
        KnownFolders().clear();
        current = GetParentFolder(current);
    }
}

// A row's relocation as Relocate_Track_File makes it (the row texts `fields`), when its file is
// to move to another folder.
std::optional<TrackMove> RelocationMove(const QStringList& fields) {
    const QString target = RelocationFolder(fields);
    if (target.isEmpty() || target == fields.at(FieldFolder)) return std::nullopt;
    return TrackMove{AddTrailingBackslash(fields.at(FieldFolder)) + fields.at(FieldFilename),
                     AddTrailingBackslash(target) + fields.at(FieldFilename)};
}

bool CommandEnded() { return LibraryCommandStopRequested || LibraryFile.isEmpty(); }

// True, after the box that says so, while a note of the library that this home cannot read holds
// something: the command then moves nothing.
bool StoppedByNotesOfAnotherHome() {
    return txn::StopForForeignNotes(QStringLiteral("Relocate failure"), QStringLiteral("No track was relocated."));
}

// Removes the emptied folder now, or after the held old names went.
void RemoveEmptiedFoldersInTurn(const QString& folder) {
    txn::AfterHeldRemovals(folder, [folder] { RemoveEmptiedFolders(folder); });
}

// Keeps a sorted list from sorting itself while a relocation changes its rows (a row would move
// under the loop, and a row moved at once no longer is at the index the relocation holds). The
// pause ends in NumberRowsInFolderOrder, which puts the relocated rows in their places; a command
// that stops on the way ends it here, as listview::SortPause does.
class RelocationPause {
public:
    explicit RelocationPause(listview::ListView* list) : list_(list), paused_(list->Sorted()) {
        if (paused_) list_->PauseSorting();
    }
    ~RelocationPause() {
        if (paused_ && list_->SortingPaused()) list_->ResumeSorting();
    }
    RelocationPause(const RelocationPause&) = delete;
    RelocationPause& operator=(const RelocationPause&) = delete;

private:
    listview::ListView* list_;
    bool paused_;
};

// Relocates the rows in order (a relocated row stays in the list, and stays where it is while
// the list's sorting is paused); false when the command was stopped or the library closed on
// the way. The window paints the rows relocated so far, and takes Stop, at its yield's rate.
template <typename RelocateRow>
bool RelocateRows(Base* window, const QVector<int>& rows, const MovesAhead::Plan& plan, RelocateRow relocate) {
    // The failures are said once, after the last track's old name went.
    RelocationReport report(static_cast<int>(rows.size()));
    TrackFileCommand command;
    MovesAhead ahead(rows, plan);
    for (qsizetype k = 0; k < rows.size(); ++k) {
        if (CommandEnded()) break;
        ahead.Before(k);
        relocate(rows.at(k));
        txn::CommitHeldRemovalsWhenDue();
        window->YieldToMessageLoop(-1, k + 1 == rows.size());
    }
    EndTrackFileCommand(command);
    return !CommandEnded();
}

// The library after a relocation as Library > Sort leaves it (rows in Folder and File name order,
// record i = row i, IDs 1..n), reached by writing only the records whose ID changes: a track
// that moves in the list renumbers the rows between its old and its new place, and no other.
// Those records go into the record journal in one batch. Where the other rows are in that order
// already (as the last sort or relocation left them, or the load of a sorted library), only the
// relocated rows move to their places: those that a pause of the sorted list noted, or else
// `relocated` (1-based indexes, which the command did not move). Any other list is sorted whole.
// Either way the order is that of a stable sort of the whole list. False, with the IDs and
// records as they were, where the whole record file is to be written by the sort (which sorts the
// list whole, or finds it sorted): the library's IDs are no plain 1..n (free slots, records the
// load refused, counts that differ from the rows, an ID that is no row's place), more than an
// eighth of the rows change (past the journal's fold point the batch would rewrite the whole file
// anyway, reading it first, where the sort builds it from the rows alone), or the journal write
// failed.
bool NumberRowsInFolderOrder(listview::ListView* list, const QVector<int>& relocated) {
    using Placing = listview::ListModel::Placing;
    const int n = list->Count();
    // The pause of the relocation ends here, whatever comes of it: with nothing placed where the
    // sort is to order the list whole.
    const auto resume = [list](int mostShifted) {
        return list->ResumeSortingBy({FieldFolder, FieldFilename}, listview::SortAscending, mostShifted);
    };
    if (n == 0) {
        if (list->SortingPaused()) list->ResumeSorting();
        return true;
    }
    // Changes a running command holds are written first, under the IDs they were made for.
    const auto countIs = [n](const QString& key) {
        return ini::Read(LibraryFile, kLibrarySection, key, QString(), kLibraryValueBuffer) == QString::number(n);
    };
    const QFileInfo freeIds(FreeIdFile);
    if (!TrackRecordBatch::WriteNow() || FreeIdCount != 0 || !RefusedRecords.isEmpty() || IdCount != n ||
        !freeIds.isFile() || freeIds.size() != 0 || !countIs(QStringLiteral("ID_COUNT")) ||
        !countIs(QStringLiteral("ALBUM_COUNT"))) {
        resume(-1);
        return false;
    }
    // The order the sort gives: by Folder and, within a folder, by File name. The rows that
    // change places change their IDs: past an eighth of them the sort writes the whole file.
    const Placing placing =
        list->SortingPaused()
            ? resume(n / 8)
            : list->PlaceRowsBy(relocated, {FieldFolder, FieldFilename}, listview::SortAscending, n / 8);
    if (placing == Placing::TooManyShifted) return false;
    if (placing == Placing::NotInOrder) list->SortBy({FieldFolder, FieldFilename}, listview::SortAscending);
    listview::ListModel* rows = list->Model();
    // The rows whose "ID" field is not "TRACK " and their place (the list keeps the places a
    // change since the last look may have renumbered, and reads only those): their places, with
    // the IDs they had.
    std::vector<int> misnumbered;
    if (!rows->MisnumberedRows(FieldId, u"TRACK ", static_cast<size_t>(n / 8), &misnumbered)) return false;
    std::vector<std::pair<int, qint32>> changed;
    changed.reserve(misnumbered.size());
    for (const int row : misnumbered) changed.emplace_back(row + 1, TrackIdFromText(rows->Cell(row, FieldId)));
    if (changed.empty()) return true;
    // Each changed row's record lies under the ID the row had; those IDs are the changed rows'
    // places, each once, or the records are not a plain numbering of the rows.
    std::vector<qint32> oldIds;
    oldIds.reserve(changed.size());
    for (const auto& one : changed) oldIds.push_back(one.second);
    std::sort(oldIds.begin(), oldIds.end());
    for (size_t k = 0; k < changed.size(); ++k)
        if (oldIds[k] != changed[k].first) return false;

    // The changed records are written together: the load takes all of them or none, as a
    // renumbering written in part would give one track two IDs and another none.
    std::vector<QString> oldTexts;  // the rows' "ID" fields as they were, put back on failure
    oldTexts.reserve(changed.size());
    QHash<qint32, QString> texts;
    texts.reserve(static_cast<qsizetype>(changed.size()));
    for (const auto& [row, oldId] : changed) {
        QStringList fields = list->RowTexts(row);
        oldTexts.push_back(fields.at(FieldId));
        fields[FieldId] = TrackIdText(row);
        texts.insert(row, JoinTrackRecord(fields));
        rows->SetCellQuietly(row - 1, FieldId, fields.at(FieldId));
    }
    const bool written = txn::ReplaceRecordsTogether(texts);
    if (!written)
        for (size_t k = 0; k < changed.size(); ++k) rows->SetCellQuietly(changed[k].first - 1, FieldId, oldTexts[k]);
    rows->AnnounceColumn(FieldId);
    return written;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared file steps

bool SameFileContent(const QString& a, const QString& b) {
    // A symbolic link holds no copy of anything: a link to the track is never taken for an
    // equal copy of it (whose name could then replace the track's own).
    struct stat la {}, lb {};
    if (::lstat(QFile::encodeName(a).constData(), &la) != 0 || S_ISLNK(la.st_mode) ||
        ::lstat(QFile::encodeName(b).constData(), &lb) != 0 || S_ISLNK(lb.st_mode))
        return false;
    // Opened without blocking and only as regular files: a path naming a pipe never hangs here.
    QFile fa, fb;
    const int da = fs::OpenRegularFile(a, O_RDONLY);
    if (da < 0) return false;
    const int db = fs::OpenRegularFile(b, O_RDONLY);
    if (db < 0) {
        ::close(da);
        return false;
    }
    if (!fa.open(da, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(da);
        ::close(db);
        return false;
    }
    if (!fb.open(db, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(db);
        return false;
    }
    if (fa.size() != fb.size()) return false;
    constexpr qint64 kBlock = 1 << 16;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(kBlock);
        const QByteArray y = fb.read(kBlock);
        if (x.isEmpty() || x != y) return false;
    }
    return fb.atEnd();
}

QString FreeFileName(const QString& folder, const QString& name, const QSet<QString>& taken) {
    constexpr qsizetype kMostNameBytes = 255;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString stem = dot > 0 ? name.left(dot) : name;
    for (int n = 2; n < 1000; ++n) {
        const QString tail = QStringLiteral(" (%1)").arg(n) + extension;
        QString front = stem;
        // Shortened by whole characters until the name fits.
        while (!front.isEmpty() && QFile::encodeName(front + tail).size() > kMostNameBytes) {
            front.chop(1);
            if (!front.isEmpty() && front.back().isHighSurrogate()) front.chop(1);
        }
        if (front.isEmpty()) return QString();
        const QString path = folder + front + tail;
        struct stat st {};
        if (!taken.contains(path) && ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
            return path;
    }
    return QString();
}

QString TrackFileProblem(const QString& path) {
    // The track's one open; the file is looked for only when it is no track.
    if (IsTrackFile(path)) return QString();
    if (!QFileInfo::exists(path)) return QString::fromLocal8Bit(std::strerror(ENOENT));
    return QStringLiteral("Not an MP3 track file");
}

bool SameDirectoryEntry(const QString& a, const QString& b) {
    const QFileInfo ia(a), ib(b);
    const QString na = ia.fileName(), nb = ib.fileName();
    if (na != nb) {
        // A name that differs in letter case only is the same entry on a filesystem that
        // ignores case (then both names reach one file).
        if (na.compare(nb, Qt::CaseInsensitive) != 0 || !fs::SameFile(a, b)) return false;
    }
    struct stat da {}, db {};
    return ::stat(QFile::encodeName(ia.absolutePath()).constData(), &da) == 0 &&
           ::stat(QFile::encodeName(ib.absolutePath()).constData(), &db) == 0 && da.st_dev == db.st_dev &&
           da.st_ino == db.st_ino;
}

QString WithReason(const QString& text, const QString& reason) {
    return reason.isEmpty() ? text : text + kLineBreak + reason;
}

namespace {

// What the running RelocationReport has gathered.
struct RelocationTally {
    int tracks = 0, tried = 0;
    bool stopped = false;
    QStringList failed;  // one line a track: its path, then its reason
    QSet<QString> failedPaths, moved;
};
RelocationTally* runningReport = nullptr;

// A track and its reason on one line.
QString TrackLine(const QString& path, const QString& reason) {
    return reason.isEmpty() ? path : path + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// "1 track" or "n tracks".
QString Tracks(int n) {
    return n == 1 ? QStringLiteral("1 track") : QString::number(n) + QStringLiteral(" tracks");
}

// The box's text: the heading true to how many were relocated, then a line per failure, then the
// tracks a stop left untried.
QString RelocationFailureText(const RelocationTally& tally) {
    const int moved = static_cast<int>(tally.moved.size());
    const int failed = static_cast<int>(tally.failed.size());
    const int untried = tally.stopped ? std::max(tally.tracks - tally.tried, 0) : 0;
    QString head;
    if (moved == 0 && failed == 1 && untried == 0) {
        head = QStringLiteral("The following track couldn't be relocated:");
    } else {
        head = (moved == 0 ? QStringLiteral("No track was relocated.")
                           : Tracks(moved) + (moved == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
                                 QStringLiteral(" relocated.")) +
               QStringLiteral(" The following ") + (failed == 1 ? QStringLiteral("track") : Tracks(failed)) +
               QStringLiteral(" couldn't be relocated:");
    }
    QString text = head;
    for (const QString& line : tally.failed) text += kLineBreak + line;
    if (untried > 0)
        text += kLineBreak + QStringLiteral("The other ") + Tracks(untried) +
                QStringLiteral(" were not relocated: the command stopped there.");
    return text;
}

void ShowRelocationFailure(const RelocationTally& tally) {
    ui::MsgBox(RelocationFailureText(tally), ui::OKOnly | ui::Exclamation, QStringLiteral("Relocate failure"));
}

}  // namespace

RelocationReport::RelocationReport(int tracks) : outermost_(runningReport == nullptr) {
    if (!outermost_) return;
    KnownFolders().clear();
    knowingFolders = true;
    runningReport = new RelocationTally;
    runningReport->tracks = tracks;
}

RelocationReport::~RelocationReport() {
    if (!outermost_) return;
    knowingFolders = false;
    KnownFolders().clear();
    RelocationTally* tally = std::exchange(runningReport, nullptr);
    if (!tally->failed.isEmpty()) ShowRelocationFailure(*tally);
    delete tally;
}

void RelocationReport::Tried() {
    if (runningReport) ++runningReport->tried;
}

void RelocationReport::Moved(const QString& oldPath) {
    if (runningReport && !runningReport->failedPaths.contains(oldPath)) runningReport->moved.insert(oldPath);
}

void RelocationReport::Stopped() {
    if (runningReport) runningReport->stopped = true;
}

void ReportTrackFileFailure(const QString& verb, const QString& oldPath, const QString& reason) {
    if (verb == QLatin1String("relocated")) {
        RelocationTally single;
        RelocationTally& tally = runningReport ? *runningReport : single;
        tally.moved.remove(oldPath);
        if (!tally.failedPaths.contains(oldPath)) {
            tally.failedPaths.insert(oldPath);
            tally.failed.append(TrackLine(oldPath, reason));
        }
        if (!runningReport) ShowRelocationFailure(single);
        return;
    }
    ui::MsgBox(WithReason(QStringLiteral("The following track couldn't be ") + verb + QStringLiteral(":") + kLineBreak +
                              oldPath,
                          reason),
               ui::OKOnly | ui::Exclamation, QStringLiteral("Rename failure"));
}

bool MoveTrackFile(const QString& oldPath, const QString& newPath, QString* error) {
    if (const QString problem = TrackFileProblem(oldPath); !problem.isEmpty()) {
        if (error) *error = problem;
        return false;
    }
    if (txn::MoveFileReplacing(oldPath, newPath, error)) return true;
    // Across filesystems the copy can be whole while the old file could not be removed.
    if (QFileInfo(newPath).isFile() && QFileInfo(oldPath).isFile() && !fs::SameFile(oldPath, newPath) &&
        SameFileContent(oldPath, newPath)) {
        txn::RemoveName(oldPath);
        return true;
    }
    return false;
}

bool ConfirmReplacement(const QString& newPath) {
    return ui::MsgBox(newPath + QStringLiteral(" exists.") + kLineBreak + QStringLiteral("Do you want to replace this file?"),
                      ui::YesNo, QStringLiteral("Confirm replacement")) == ui::Yes;
}

void ReportLibraryFileUpdateFailure(const QString& verb, const QString& oldPath) {
    ui::MsgBox(QStringLiteral("The following track is ") + verb + QStringLiteral(":") + kLineBreak + oldPath +
                   kLineBreak + QStringLiteral("BUT, the tags could not be saved in the library-file.") + kLineBreak +
                   QStringLiteral("Please select the menufunction Libray => Refresh as soon as possible."),
               ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
}

// ---------------------------------------------------------------------------------------------
// One track

QString RelocationFolder(const QStringList& fields) {
    QString target;
    if (fields.at(FieldArtist).isEmpty() && fields.at(FieldAlbum).isEmpty()) {
        // A track without artist and album (an untagged file) has no album folder: inside the
        // library it stays where it is; from outside it comes into the quarantine folder, as
        // an import leaves such a file.
        if (LibraryFolder.isEmpty() || AddTrailingBackslash(fields.at(FieldFolder)).startsWith(LibraryFolder))
            return QString();
        target = QuarantineFolder;
    } else {
        const qint16 kind = fields.at(FieldVA) == QLatin1String("No") ? 2 : 3;
        target = TargetFolderPath(kind, fields.at(FieldArtist), fields.at(FieldAlbum), fields.at(FieldGenre),
                                  fields.at(FieldYear));
    }
    if (target.isEmpty()) return target;  // no library folder

    // A last level ending in one dot (an album "R.E.M.") loses that dot.
    if (target.endsWith(QLatin1Char('.')) && !target.endsWith(QLatin1String("..")) && BelowLibraryFolder(target))
        target.chop(1);
    return target;
}

MovesAhead::Plan RelocationPlan(listview::ListView* list) {
    return [list](int row) { return RelocationMove(list->RowTexts(row)); };
}

MovesAhead::MovesAhead(QVector<int> rows, Plan plan) : rows_(std::move(rows)), plan_(std::move(plan)) {}

void MovesAhead::Before(qsizetype k) {
    // A track takes a millisecond or more to move: the rows of a chunk take a second or more, and
    // the note stays small (its pairs of a whole library are never written at once).
    constexpr qsizetype kChunk = 1024;
    if (k >= notedUpTo_) Note(k, k + kChunk);
}

void MovesAhead::NoteAll() { Note(notedUpTo_, rows_.size()); }

void MovesAhead::Note(qsizetype from, qsizetype to) {
    to = std::min(to, rows_.size());
    QList<TrackMove> moves;
    for (qsizetype k = from; k < to; ++k) {
        const std::optional<TrackMove> move = plan_(rows_.at(k));
        struct stat st {};
        if (move && ::lstat(QFile::encodeName(move->second).constData(), &st) != 0 && errno == ENOENT)
            moves.append(*move);
    }
    notedUpTo_ = std::max(notedUpTo_, to);
    txn::NoteMoves(moves);
}

void Base::Relocate_Track_File(int Row, bool CarryAlbumFiles) {
    if (Row < 1 || Row > MP3_List->Count()) return;
    RelocationReport::Tried();
    QStringList fields = MP3_List->RowTexts(Row);
    const QString oldFolder = fields.at(FieldFolder);
    const QString target = RelocationFolder(fields);
    if (target.isEmpty()) return;
    // The track is placed inside the library folder only, as the disk has it: a file name of the
    // record that would place it elsewhere, or a link on the way, is refused before any folder
    // is made.
    if (oldFolder != target) {
        if (const QString outside = fs::FileInFolderReason(LibraryFolder, target, fields.at(FieldFilename));
            !outside.isEmpty()) {
            ReportTrackFileFailure(QStringLiteral("relocated"), AddTrailingBackslash(oldFolder) + fields.at(FieldFilename),
                                   outside);
            return;
        }
    }
    const QString oldPath = AddTrailingBackslash(oldFolder) + fields.at(FieldFilename);
    const QString newPath = AddTrailingBackslash(target) + fields.at(FieldFilename);
    // A held old name of another track that this one is to take goes first, before the target
    // folder is made: that track's old folder may be this one, removed once it is empty.
    if (oldFolder != target && txn::HoldsOldName(newPath)) txn::CommitHeldRemovals();
    // Every missing level is made. A folder that cannot be made (a read-only mount, a file at
    // its name) stops the command here, with the system's reason, before anything is noted or
    // moved: every later track would meet it too.
    {
        QString reason;
        if (!MakeTargetFolder(target, &reason)) {
            LibraryCommandStopRequested = true;
            RelocationReport::Stopped();
            ReportTrackFileFailure(QStringLiteral("relocated"), oldPath, reason);
            return;
        }
    }
    if (oldFolder == target) return;

    const auto reportFailure = [&oldPath](const QString& reason) {
        ReportTrackFileFailure(QStringLiteral("relocated"), oldPath, reason);
    };
    // Only an MP3 file is moved; a record naming anything else is a track whose file is
    // missing.
    if (const QString problem = TrackFileProblem(oldPath); !problem.isEmpty()) {
        reportFailure(problem);
        return;
    }

    fields[FieldFolder] = target;
    const qint32 id = TrackIdFromText(fields.at(FieldId));
    if (oldFolder.compare(target, Qt::CaseInsensitive) == 0 && fs::SameTarget(oldFolder, target)) {
        // One folder whose name changes in letter case only (a file system that ignores case):
        // the folder gets the new spelling, the file stays in it.
        txn::RenameEntry(oldFolder, target);
        TrackFileTexts(newPath, &fields[FieldLastChanged], &fields[FieldFilelength]);
        StoreRowTexts(Row, fields);
        if (!txn::QueueRecord(id, JoinTrackRecord(fields)))
            ReportLibraryFileUpdateFailure(QStringLiteral("relocated"), oldPath);
    } else {
        QString error;
        switch (MoveTrackToPlace(Row, fields, oldPath, newPath, &error)) {
            case Placement::Stays: return;
            case Placement::Failed: reportFailure(error); return;
            case Placement::Placed:
            case Placement::There:
            case Placement::Respelled: break;
        }
    }
    RelocationReport::Moved(oldPath);
    if (UpdatePlayListEntryPath) UpdatePlayListEntryPath(oldPath, newPath);

    if (!CarryAlbumFiles) return;
    if (oldFolder == QuarantineFolder) return;
    CarryAlbumPictures(oldFolder, target);
    RemoveEmptiedFoldersInTurn(oldFolder);
}

Base::Placement Base::MoveTrackToPlace(int row, QStringList fields, const QString& oldPath, const QString& newPath,
                                       QString* error) {
    // The file gets its new name beside the old one, the record then names the new place (on
    // disk before anything else happens), and only then does the old name go: a process or a
    // power supply that stops at any moment leaves the record naming a whole file. A second name
    // the program makes is noted on the disk first (PlaceTrackFile), so that the load after a
    // power cut that left both names takes away the one the records do not name.
    // A held old name of another track that this one is to take goes first.
    if (txn::HoldsOldName(newPath)) txn::CommitHeldRemovals();
    const QStringList before = MP3_List->RowTexts(row);
    const Placement placement = PlaceTrackFile(oldPath, newPath, row, error);
    if (placement == Placement::Stays || placement == Placement::Failed) return placement;
    TrackFileTexts(newPath, &fields[FieldLastChanged], &fields[FieldFilelength]);
    const qint32 id = TrackIdFromText(fields.at(FieldId));
    const QString record = JoinTrackRecord(fields);
    // Inside a command of many tracks the record change is held with the others and the old
    // name goes once the records are written (CommitHeldRemovals).
    const bool hold = txn::HoldingRemovals();
    if (hold ? !txn::QueueRecord(id, record) : !txn::ReplaceRecord(id, record)) {
        *error = QStringLiteral("The library file could not be written.");
        // A write that fails can still have put the new record file in place (named, but its
        // folder could not be flushed): what the disk holds decides. A record there that names
        // the new place gets its row, and the old name stays too (a power cut may bring the old
        // record back); a record file that cannot be read keeps both names. Otherwise the record
        // still names the old place, and the track stays there.
        switch (CompareStoredTrackRecord(id, record)) {
            case StoredTrackRecord::Same: StoreRowTexts(row, fields); break;
            case StoredTrackRecord::Unreadable: break;
            case StoredTrackRecord::Other:
                if (placement != Placement::Respelled) txn::RemoveName(newPath);
                break;
        }
        return Placement::Failed;
    }
    StoreRowTexts(row, fields);
    if (hold) {
        const QString verb = GetParentFolder(oldPath) == GetParentFolder(newPath) ? QStringLiteral("renamed")
                                                                                  : QStringLiteral("relocated");
        txn::HoldRemoval({oldPath, newPath, id, record, before, placement != Placement::Respelled,
                          placement == Placement::Placed, [this, row, before, id, oldPath, newPath] {
                              // Only while the row still holds this track (the library may have closed).
                              if (row <= MP3_List->Count() && TrackIdFromText(MP3_List->SubItem(row, FieldId)) == id)
                                  StoreRowTexts(row, before);
                              if (UpdatePlayListEntryPath) UpdatePlayListEntryPath(newPath, oldPath);
                          },
                          [oldPath, verb](const QString& reason) { ReportTrackFileFailure(verb, oldPath, reason); }});
        return placement;
    }
    // One entry spelt another way has only its record changed: removing the old spelling would
    // remove the file. A flush that failed keeps the old name too: the record on the disk may
    // name either.
    if (placement == Placement::Respelled || !txn::FlushBeforeRemoving()) return placement;
    QString reason;
    if (txn::RemoveName(oldPath, &reason)) {
        movesnote::Clear(txn::OpenLibraryPlace());  // outside a batch the removal is on disk now
        return placement;
    }
    if (!QFileInfo(oldPath).isSymLink() && !QFileInfo::exists(oldPath)) {
        // The old name went but its folder could not be flushed: a power cut may bring it back,
        // which the note lets the next load take away again.
        ui::MsgBox(DiskWriteFailureText(reason), ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
        return placement;
    }
    // The old name cannot go (a folder the user may not write): the track keeps it, and the
    // new name is taken back once the record names the old place again, so that the file never
    // keeps two names. Said by the caller.
    *error = reason;
    if (txn::ReplaceRecord(id, JoinTrackRecord(before)) && txn::FlushBeforeRemoving()) {
        StoreRowTexts(row, before);
        if (placement == Placement::Placed) txn::RemoveName(newPath);
    }
    return Placement::Failed;
}

Base::Placement Base::PlaceTrackFile(const QString& oldPath, const QString& newPath, int row, QString* error) {
    // The row named the file's folder by another spelling (a link or a bind mount to it).
    if (SameDirectoryEntry(oldPath, newPath)) return Placement::Respelled;
    const QByteArray to = QFile::encodeName(newPath);
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        // The old name's second name, or its whole copy, left by a relocation that was cut
        // off before its record named it: taken as it is.
        if (fs::SameFile(oldPath, newPath)) return Placement::There;
        const int other = RowNamingFile(newPath, row);
        if (other == 0 && S_ISREG(st.st_mode) && SameFileContent(oldPath, newPath) && fs::SyncFile(newPath))
            return Placement::There;
        // Another track's file is never replaced: this track stays where it is.
        if (other != 0) return Placement::Stays;
        if (!ConfirmReplacement(newPath)) return Placement::Stays;
        // A file of no track goes to the trash, never deleted for good.
        if (!txn::MoveToTrash(newPath)) {
            *error = newPath + QStringLiteral(" could not be moved to the trash.");
            return Placement::Failed;
        }
    }
    bool noteFailed = false;
    switch (txn::PlaceSecondName(oldPath, newPath, error, &noteFailed)) {
        case fs::MoveOutcome::Moved: return Placement::Placed;
        case fs::MoveOutcome::Conflict:
        case fs::MoveOutcome::Failed: break;
    }
    // A note that cannot be written stops the command here, before this track moves: a cut
    // afterwards could leave a second name that nothing takes away.
    if (noteFailed) {
        LibraryCommandStopRequested = true;
        RelocationReport::Stopped();
    }
    return Placement::Failed;
}

int Base::RowNamingFile(const QString& path, int except) const {
    const QString name = GetFileNamePart(path);
    const QString folder = GetParentFolder(path);
    const listview::ListModel* model = MP3_List->Model();
    for (int r = 1, n = MP3_List->Count(); r <= n; ++r) {
        if (r == except || model->Cell(r - 1, FieldFilename) != name) continue;
        // The row's folder spelt as `path` spells it, or the same folder reached another way (a
        // link, a bind mount): either way the row's file is the one at `path`.
        const QString rowFolder = model->CellText(r - 1, FieldFolder);
        if (rowFolder == folder || SameDirectoryEntry(AddTrailingBackslash(rowFolder) + name, path)) return r;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Rows of an album

QVector<int> Base::CollectAlbumRows(int current) {
    const QStringList row = MP3_List->RowTexts(current);
    const QString& artist = row.at(FieldArtist);
    const QString& album = row.at(FieldAlbum);
    const bool variousArtists = row.at(FieldVA) == QLatin1String("Yes");
    if (variousArtists) {
        if (album.isEmpty()) {
            ui::MsgBox(QStringLiteral("No Album known for this Track"), ui::OKOnly, QStringLiteral("Unknown Album"));
            return {};
        }
    } else if (artist.isEmpty() || album.isEmpty()) {
        ui::MsgBox(QStringLiteral("No Artist and/or Album known for this Track"), ui::OKOnly,
                   QStringLiteral("Unknown Artist and/or Album"));
        return {};
    }
    return AlbumMemberRows(current, artist, album, variousArtists);
}

QVector<int> Base::AlbumMemberRows(int current, const QString& artist, const QString& album, bool various) const {
    QVector<int> rows{current};
    // The rows of the album are found through the list's index of its Album column (row r is
    // the model's row r - 1), in list order: the cost is the album's rows, not the library's.
    const listview::ListModel* model = MP3_List->Model();
    for (const int row : model->RowsWithText(FieldAlbum, album)) {
        if (row + 1 == current) continue;
        const bool member = various ? model->Cell(row, FieldVA) == QLatin1String("Yes") : model->Cell(row, FieldArtist) == artist;
        if (member) rows.append(row + 1);
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Menu commands

void Base::SelectRelocatedRow(const QString& fileName, const QVector<int>& rows) {
    if (!NumberRowsInFolderOrder(MP3_List, rows)) SortLibraryFile();
    MP3Find(fileName, 1, 1, true);
}

void Base::mnu_Library_Relocate_Track_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    if (StoppedByNotesOfAnotherHome()) return;
    const QString fileName = MP3_List->SubItem(current, FieldFilename);
    RelocationPause pause(MP3_List);
    {
        RelocationReport report(1);
        Relocate_Track_File(current, false);
    }
    QCoreApplication::processEvents();
    SelectRelocatedRow(fileName, {current});
}

void Base::mnu_Library_Relocate_Album_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    const QString fileName = MP3_List->SubItem(current, FieldFilename);
    const QVector<int> rows = CollectAlbumRows(current);
    if (rows.isEmpty()) return;
    if (StoppedByNotesOfAnotherHome()) return;
    RelocationPause pause(MP3_List);
    if (RelocateRows(this, rows, RelocationPlan(MP3_List), [this](int row) { Relocate_Track_File(row, true); }))
        SelectRelocatedRow(fileName, rows);
}

void Base::mnu_Library_Relocate_Selection_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1) return;
    if (StoppedByNotesOfAnotherHome()) return;
    const QString fileName = MP3_List->SubItem(current, FieldFilename);
    QVector<int> rows = MP3_List->SelectedIndexes();
    std::sort(rows.begin(), rows.end());
    RelocationPause pause(MP3_List);
    if (RelocateRows(this, rows, RelocationPlan(MP3_List), [this](int row) { Relocate_Track_File(row, true); }))
        SelectRelocatedRow(fileName, rows);
}

void Base::mnu_Library_Relocate_All_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    const int n = MP3_List->Count();
    if (current < 1 || n == 0) return;
    if (StoppedByNotesOfAnotherHome()) return;
    const QString fileName = MP3_List->SubItem(current, FieldFilename);

    // The box covers the list; the controls stay enabled.
    ShowProgressOverList(QStringLiteral("Relocating all Files..."), n);
    // The rows keep their places while they are relocated.
    RelocationPause pause(MP3_List);
    QVector<int> rows(n);
    std::iota(rows.begin(), rows.end(), 1);
    {
        RelocationReport report(n);
        TrackFileCommand command;
        MovesAhead ahead(rows, RelocationPlan(MP3_List));
        for (int i = 1; i <= n; ++i) {
            if (CommandEnded()) break;
            ahead.Before(i - 1);
            // The bar and the track's name are shown at the screen's rate, and at the last row.
            YieldToMessageLoop(i, i == n, [&] { return QStringLiteral("Relocating Track ") + MP3_List->SubItem(i, FieldFilename); });
            if (CommandEnded()) break;
            Relocate_Track_File(i, true);
            txn::CommitHeldRemovalsWhenDue();
        }
        EndTrackFileCommand(command);
    }
    HideProgressOverList();
    if (CommandEnded()) return;
    SelectRelocatedRow(fileName, rows);
}

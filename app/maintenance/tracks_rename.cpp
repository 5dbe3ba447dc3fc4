// Renaming track files: giving a track's file the name that the file-name schemes make of its
// fields, in its own folder, with its row, record and play-list entry.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/txn/foreign_notes.h"
#include "app/maintenance/tracks_files.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "platform/fs/fs.h"
#include "platform/fs/inside.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace {

void ReportRenameFailure(const QString& oldPath, const QString& reason = QString()) {
    ReportTrackFileFailure(QStringLiteral("renamed"), oldPath, reason);
}

// A new spelling of the same file on a file system that ignores letter case: the file goes
// through the work folder "orvotl" so that the name really changes. True when the file can
// be reached under the new name afterwards; a file left in the work folder is put back. A work
// folder that cannot be made leaves the file as it is, with the system's reason in `reason`.
bool RenameLetterCase(const QString& folder, const QString& oldPath, const QString& newPath, QString* reason) {
    const QString workFolder = folder + QStringLiteral("orvotl");
    const QString workFile = workFolder + QStringLiteral("/Temp.mp3");
    if (!txn::MakeFolder(workFolder, nullptr, reason)) return false;
    if (txn::RenameEntry(oldPath, workFile) && !txn::RenameEntry(workFile, newPath)) txn::RenameEntry(workFile, oldPath);
    txn::RemoveFolder(workFolder);
    return QFileInfo(newPath).isFile();
}

}  // namespace

QString Base::MakeNewTrack(int iListIndex, int iIndex) {
    const QStringList row = MP3_List->RowTexts(iListIndex);
    return BuildTargetFileName(static_cast<qint16>(iIndex), row.at(FieldTrack),
                               row.at(FieldArtist), row.at(FieldAlbum), row.at(FieldTitle), row.at(FieldGenre),
                               row.at(FieldYear));
}

void Base::Rename_Track_File(int Row) { RenameTrackRow(Row); }

namespace {

// The name the file-name schemes give the file of a track of the row texts `fields`; "" for a
// track with neither artist nor title (an untagged file): it has no name of its own under the
// schemes and keeps its name, as relocating leaves it in its folder (its scheme name would be the
// one every such track of the folder gets).
QString SchemeName(const QStringList& fields) {
    if (fields.at(FieldArtist).trimmed().isEmpty() && fields.at(FieldTitle).trimmed().isEmpty()) return QString();
    return BuildTargetFileName(static_cast<qint16>(fields.at(FieldVA) == QLatin1String("No") ? 0 : 1), fields.at(FieldTrack),
                               fields.at(FieldArtist), fields.at(FieldAlbum), fields.at(FieldTitle),
                               fields.at(FieldGenre), fields.at(FieldYear));
}

// The renames of the rows of `list`, as RenameTrackRow makes them.
MovesAhead::Plan RenamePlan(listview::ListView* list) {
    return [list](int row) -> std::optional<TrackMove> {
        const QStringList fields = list->RowTexts(row);
        const QString name = SchemeName(fields);
        const QString folder = AddTrailingBackslash(fields.at(FieldFolder));
        if (name.isEmpty() || name == fields.at(FieldFilename)) return std::nullopt;
        return TrackMove{folder + fields.at(FieldFilename), folder + name};
    };
}

}  // namespace

void Base::RenameTrackRow(int row) {
    if (row < 1 || row > MP3_List->Count()) return;
    QStringList fields = MP3_List->RowTexts(row);
    const QString newName = SchemeName(fields);
    if (newName.isEmpty()) return;
    const QString folder = AddTrailingBackslash(fields.at(FieldFolder));
    const QString oldPath = folder + fields.at(FieldFilename);
    const QString newPath = folder + newName;
    if (newPath == oldPath) return;
    // The new name is made in the track's own folder only, and never in a folder the row names by
    // climbing back (".."): one plain name in a plain folder (the folder is the track's own, so
    // nothing on the way is looked at).
    const QString outside = !fs::IsPlainPath(folder) ? newPath + QStringLiteral(" does not lie inside its folder")
                            : !fs::IsPlainName(newName) ? newPath + QStringLiteral(" does not lie inside ") + folder
                                                        : QString();
    if (!outside.isEmpty()) {
        ReportRenameFailure(oldPath, outside);
        return;
    }
    // Only an MP3 file is renamed; a record naming anything else is a track whose file is
    // missing.
    if (const QString problem = TrackFileProblem(oldPath); !problem.isEmpty()) {
        ReportRenameFailure(oldPath, problem);
        return;
    }
    fields[FieldFilename] = newName;

    if (newPath.compare(oldPath, Qt::CaseInsensitive) == 0 && FileExists(newPath) && fs::SameFile(oldPath, newPath)) {
        // A new spelling of the same file on a file system that ignores letter case: the
        // record's old spelling reaches the file all the while.
        QString reason;
        if (!RenameLetterCase(folder, oldPath, newPath, &reason)) {
            // A folder that cannot be made stops the command: every later track would meet it.
            if (!reason.isEmpty()) LibraryCommandStopRequested = true;
            ReportRenameFailure(oldPath, reason);
            return;
        }
        TrackFileTexts(newPath, &fields[FieldLastChanged], &fields[FieldFilelength]);
        StoreRowTexts(row, fields);
        // The record writer tries a busy file 5 times, yielding between tries.
        if (!txn::QueueRecord(TrackIdFromText(fields.at(FieldId)), JoinTrackRecord(fields)))
            ReportLibraryFileUpdateFailure(QStringLiteral("renamed"), oldPath);
    } else {
        // As a relocation moves a file: a name that another row names is never taken (this
        // track keeps its name), a file of no track goes to the trash when the user agrees.
        QString error;
        switch (MoveTrackToPlace(row, fields, oldPath, newPath, &error)) {
            case Placement::Stays: return;
            case Placement::Failed: ReportRenameFailure(oldPath, error); return;
            case Placement::Placed:
            case Placement::There:
            case Placement::Respelled: break;
        }
    }
    if (UpdatePlayListEntryPath) UpdatePlayListEntryPath(oldPath, newPath);
}

// ---------------------------------------------------------------------------------------------
// Menu commands. While they run the list does not sort itself, so that the rows keep their
// places; a sorted list is sorted again afterwards. A renamed row stays in the list.

namespace {

bool CommandEnded() { return LibraryCommandStopRequested || LibraryFile.isEmpty(); }

// True, after the box that says so, while a note of the library that this home cannot read holds
// something: the command then moves nothing.
bool StoppedByNotesOfAnotherHome() {
    return txn::StopForForeignNotes(QStringLiteral("Rename failure"), QStringLiteral("No track was renamed."));
}

// Renames the rows in order; a flush that failed is reported.
// The window paints its changed rows meanwhile (no input is taken).
template <typename RenameRow>
void RenameRows(Base* window, const QVector<int>& rows, RenameRow renameRow) {
    TrackFileCommand command;
    MovesAhead ahead(rows, RenamePlan(window->MP3_List));
    for (qsizetype k = 0; k < rows.size(); ++k) {
        if (CommandEnded()) break;
        ahead.Before(k);
        renameRow(rows.at(k));
        txn::CommitHeldRemovalsWhenDue();
        window->PaintSometimes();
    }
    EndTrackFileCommand(command);
}

}  // namespace

void Base::mnu_Library_Rename_Track_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    if (StoppedByNotesOfAnotherHome()) return;
    listview::SortPause pause(MP3_List);
    RenameTrackRow(current);
}

void Base::mnu_Library_Rename_Album_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    const QVector<int> rows = CollectAlbumRows(current);
    if (rows.isEmpty()) return;
    if (StoppedByNotesOfAnotherHome()) return;
    listview::SortPause pause(MP3_List);
    RenameRows(this, rows, [this](int row) { RenameTrackRow(row); });
}

void Base::mnu_Library_Rename_Selection_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    if (MP3_List->SelectedItem() < 1) return;
    if (StoppedByNotesOfAnotherHome()) return;
    QVector<int> rows = MP3_List->SelectedIndexes();
    std::sort(rows.begin(), rows.end());
    listview::SortPause pause(MP3_List);
    RenameRows(this, rows, [this](int row) { RenameTrackRow(row); });
}

void Base::mnu_Library_Rename_All_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    const int n = MP3_List->Count();
    if (current < 1 || n == 0) return;
    if (StoppedByNotesOfAnotherHome()) return;
    listview::SortPause pause(MP3_List);

    // The box covers the list; the controls stay enabled. The box and the rows are painted
    // about ten times a second (the item text is set for every track, the bar's place when it
    // is painted); no user input is taken meanwhile.
    ShowProgressOverList(QStringLiteral("Renaming all Files..."), n);
    {
        TrackFileCommand command;
        QVector<int> rows(n);
        std::iota(rows.begin(), rows.end(), 1);
        MovesAhead ahead(rows, RenamePlan(MP3_List));
        for (int i = 1; i <= n; ++i) {
            if (CommandEnded()) break;
            ahead.Before(i - 1);
            Label18->SetCaption(QStringLiteral("Renaming Track ") + MP3_List->SubItem(i, FieldFilename));
            PaintProgressSometimes(i, i == n);
            RenameTrackRow(i);
            txn::CommitHeldRemovalsWhenDue();
        }
        EndTrackFileCommand(command);
    }
    HideProgressOverList();
}

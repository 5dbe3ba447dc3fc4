// Renaming track files: giving a track's file the name that the file-name schemes make of its
// fields, in its own folder, with its row, record and play-list entry.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/records.h"
#include "app/maintenance/tracks_files.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kGeneral = QStringLiteral("GENERAL");
const QString kLineBreak = QStringLiteral("\n\r");

void ReportRenameFailure(const QString& oldPath, const QString& reason = QString()) {
    ui::MsgBox(WithReason(QStringLiteral("The following track couldn't be renamed:") + kLineBreak + oldPath, reason),
               ui::OKOnly | ui::Exclamation, QStringLiteral("Rename failure"));
}

// A new spelling of the same file on a file system that ignores letter case: the file goes
// through the work folder "orvotl" so that the name really changes. True when the file can
// be reached under the new name afterwards; a file left in the work folder is put back.
bool RenameLetterCase(const QString& folder, const QString& oldPath, const QString& newPath) {
    const QString workFolder = folder + QStringLiteral("orvotl");
    const QString workFile = workFolder + QStringLiteral("/Temp.mp3");
    QDir().mkdir(workFolder);
    if (QFile::rename(oldPath, workFile) && !QFile::rename(workFile, newPath)) QFile::rename(workFile, oldPath);
    QDir().rmdir(workFolder);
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

bool Base::RenameTrackRow(int row) {
    if (row < 1 || row > MP3_List->Count()) return false;
    QStringList fields = MP3_List->RowTexts(row);
    const QString folder = AddTrailingBackslash(fields.at(FieldFolder));
    const QString oldPath = folder + fields.at(FieldFilename);
    const QString newName = MakeNewTrack(row, fields.at(FieldVA) == QLatin1String("No") ? 0 : 1);
    const QString newPath = folder + newName;
    if (newPath == oldPath) return false;
    // Only an MP3 file is renamed; a record naming anything else is a track whose file is
    // missing.
    if (const QString problem = TrackFileProblem(oldPath); !problem.isEmpty()) {
        ReportRenameFailure(oldPath, problem);
        return false;
    }

    if (FileExists(newPath)) {
        if (newPath.compare(oldPath, Qt::CaseInsensitive) == 0 && fs::SameFile(oldPath, newPath)) {
            if (!RenameLetterCase(folder, oldPath, newPath)) {
                ReportRenameFailure(oldPath);
                return false;
            }
        } else {
            // Another file has the name already: it is replaced only when the user agrees, and
            // this track's row then gives way to the row (if any) of that file.
            if (!ConfirmReplacement(newPath)) return false;
            QString error;
            if (!MoveTrackFile(oldPath, newPath, &error)) {
                ReportRenameFailure(oldPath, error);
                return false;
            }
            if (DropTrackRow(row)) return true;
            ReportLibraryFileUpdateFailure(QStringLiteral("renamed"), oldPath);
            return false;
        }
    } else if (QFile file(oldPath); !file.rename(newPath)) {
        ReportRenameFailure(oldPath, file.errorString());
        return false;
    }

    fields[FieldFilename] = newName;
    fields[FieldLastChanged] = TrackFileDateText(newPath);
    fields[FieldFilelength] = TrackFileLengthText(newPath);
    StoreRowTexts(row, fields);
    // The record writer tries a busy file 5 times, yielding between tries.
    if (!ReplaceTrackRecord(TrackIdFromText(fields.at(FieldId)), JoinTrackRecord(fields)))
        ReportLibraryFileUpdateFailure(QStringLiteral("renamed"), oldPath);
    if (UpdatePlayListEntryPath) UpdatePlayListEntryPath(oldPath, newPath);
    return false;
}

bool Base::DropTrackRow(int row) {
    const qint32 id = TrackIdFromText(MP3_List->SubItem(row, FieldId));
    if (id <= 0) return false;
    if (id == IdCount) {
        if (!DeleteTrackRecord(id)) return false;
        IdCount = id - 1;
        ini::Write(LibraryFile, kGeneral, QStringLiteral("ID_COUNT"), QString::number(IdCount));
    } else {
        if (!ClearTrackRecord(id)) return false;
        if (FreeIds.isEmpty()) FreeIds.append(0);
        ++FreeIdCount;
        FreeIds.resize(FreeIdCount + 1);
        FreeIds[FreeIdCount] = id;
        WriteFreeIdFile(FreeIdFile, FreeIds, FreeIdCount);
    }
    MP3_List->Remove(row);
    ini::Write(LibraryFile, kGeneral, QStringLiteral("ALBUM_COUNT"), QString::number(MP3_List->Count()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Menu commands. While they run the list does not sort itself, so that the rows keep their
// places; a sorted list is sorted again afterwards.

namespace {

// Renames the rows in order; after a row is taken out of the list the later ones move up.
template <typename RenameRow>
void RenameRows(QVector<int> rows, RenameRow rename) {
    fs::DurabilityBatch batch;
    for (qsizetype k = 0; k < rows.size(); ++k) {
        if (LibraryCommandStopRequested || LibraryFile.isEmpty()) return;
        const int row = rows.at(k);
        if (!rename(row)) continue;
        for (qsizetype j = k + 1; j < rows.size(); ++j)
            if (rows.at(j) > row) --rows[j];
    }
}

}  // namespace

void Base::mnu_Library_Rename_Track_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    SortPause pause(MP3_List);
    RenameTrackRow(current);
}

void Base::mnu_Library_Rename_Album_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    const QVector<int> rows = CollectAlbumRows(current);
    if (rows.isEmpty()) return;
    SortPause pause(MP3_List);
    RenameRows(rows, [this](int row) { return RenameTrackRow(row); });
}

void Base::mnu_Library_Rename_Selection_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    if (MP3_List->SelectedItem() < 1) return;
    QVector<int> rows = MP3_List->SelectedIndexes();
    std::sort(rows.begin(), rows.end());
    SortPause pause(MP3_List);
    RenameRows(rows, [this](int row) { return RenameTrackRow(row); });
}

void Base::mnu_Library_Rename_All_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    int n = MP3_List->Count();
    if (current < 1 || n == 0) return;
    SortPause pause(MP3_List);

    // The box covers the list; the controls stay enabled.
    ShowProgressOverList(QStringLiteral("Renaming all Files..."), n);
    fs::DurabilityBatch batch;
    int done = 0;
    for (int i = 1; i <= n;) {
        if (LibraryCommandStopRequested || LibraryFile.isEmpty()) break;
        ProgressBar1->setValue(++done);
        Label18->SetCaption(QStringLiteral("Renaming Track ") + MP3_List->SubItem(i, FieldFilename), true);
        // A row taken out of the list brings the next one to index i.
        if (RenameTrackRow(i)) --n;
        else ++i;
    }
    HideProgressOverList();
}

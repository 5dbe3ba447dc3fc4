// Library > Refresh: brings the library list and the track records in line with the disk.
// Rows of missing files and repeated rows go, changed files are read again, MP3 files under
// the library folder that the library does not list yet are added, and the library can then
// be sorted and its record file rewritten in list order.

#include "app/window/base.h"

#include "app/library/global.h"
#include "app/library/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/scan_known.h"
#include "app/search/searches.h"
#include "app/core/services.h"
#include "platform/dirlist/dirlist.h"
#include "platform/ini/ini.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QHash>
#include <QProgressBar>

#include <algorithm>
#include <optional>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

// A library row whose file exists, as the analysis found it.
struct KeptTrack {
    QString path;
    int row = 0;  // its row: at the analysis, and after the removal where it is then
    bool matched = false;
};

// Makes `row` the one selected row.
void SelectOnly(listview::ListView* list, int row) {
    const bool multi = list->MultiSelect();
    list->SetMultiSelect(false);
    list->SetSelectedItem(row);
    list->SetMultiSelect(multi);
}

}  // namespace

void Base::mnu_Library_Refresh_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    RunLibraryRefresh();
}

void Base::RunLibraryRefresh() {
    if (LibraryFile.isEmpty()) return;
    const auto stopped = [] { return LibraryCommandStopRequested; };
    listview::ListModel* rows = MP3_List->Model();
    // The search panel is filled once, at the finish, not after each added track as well.
    std::optional<SearchLevel1Hold> searchHold(std::in_place);

    // 1. Preparation.
    const QString remembered =
        MP3_List->Count() > 0 ? MP3_List->SubItem(MP3_List->SelectedItem(), FieldFilename) : QString();
    SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
    if (MP3_List->Count() > 0) {
        SelectOnly(MP3_List, 1);
        ShowSelectedLibraryRow();
    }
    DisableControls();
    InitProgressBox();
    ShowProgressBox();
    ClearKnownFolders();

    int removed = 0, removeFailed = 0, refreshed = 0, added = 0, addFailed = 0;
    QVector<KeptTrack> kept;
    fs::DurabilityBatch batch;
    do {
        // 2. Analysis: rows whose file is gone and rows that repeat an earlier row's file are
        // to go; the others are kept and counted into the known-folder table.
        const int n = MP3_List->Count();
        Label17->SetCaption(QStringLiteral("Analysing Library Tracks"), true);
        ProgressBar1->setMaximum(std::max(n, 1));
        QHash<QString, int> keptByPath;
        keptByPath.reserve(n);
        ScanKnownFiles known;
        known.byPath.reserve(n);
        kept.reserve(n);
        QVector<int> removal;
        // The files of the folder the rows stand in are read once per folder: a row whose name
        // is listed there exists; any other is checked on its own.
        QString folder;
        bool haveFolder = false;
        QStringList listedFiles;
        const QString from = QStringLiteral(" from ") + QString::number(n) + QStringLiteral(": ");
        for (int i = 1; i <= n && !stopped(); ++i) {
            const QStringView folderCell = rows->Cell(i - 1, FieldFolder);
            const QStringView name = rows->Cell(i - 1, FieldFilename);
            if (!haveFolder || folderCell != folder) {
                folder = folderCell.toString();
                haveFolder = true;
                if (!dirlist::ListFolder(folder.isEmpty() ? QStringLiteral("/") : folder, QStringLiteral("*"), nullptr,
                                         &listedFiles))
                    listedFiles.clear();
            }
            if (i % 25 == 0 || i == n)
                Label18->SetCaption(QStringLiteral("Track ") + QString::number(i) + from + name.toString());
            // The bar is painted when the loop yields; it takes its value then.
            if (YieldSometimes() || i == n) ProgressBar1->setValue(i);
            const QString path = dirlist::Join(folder, name);
            // The same path twice is the same file: the row that sorts first stays.
            if (!(dirlist::SortedContains(listedFiles, name) || FileExists(path) || RefreshKeepsRowsOf.contains(path)) ||
                keptByPath.contains(path)) {
                removal.append(i);
                continue;
            }
            keptByPath.insert(path, static_cast<int>(kept.size()));
            known.byPath.insert(path, {rows->CellText(i - 1, FieldLastChanged), rows->CellText(i - 1, FieldFilelength)});
            kept.append(KeptTrack{path, i});
            CountKnownFolder(folder);
        }
        if (stopped()) break;

        // 3. Removal, from the last row up so that the positions still to come stay valid.
        Label17->SetCaption(QString(), true);
        Label18->SetCaption(QString(), true);
        ProgressBar1->setValue(0);
        MP3_List->show();
        QVector<bool> gone(n + 1, false);
        if (!removal.isEmpty()) {
            Label17->SetCaption(QStringLiteral("Removing non-existing and duplicate tracks"), true);
            const int count = static_cast<int>(removal.size());
            ProgressBar1->setMaximum(count);
            for (int j = count; j >= 1 && !stopped(); --j) {
                const int position = removal.at(j - 1);
                ProgressBar1->setValue(count - j + 1);
                Label18->SetCaption(QStringLiteral("Removing ") + QString::number(position));
                YieldSometimes();
                SelectOnly(MP3_List, position);
                if (!FreeTrackSlot(TrackIdFromText(MP3_List->SubItem(position, FieldId)))) {
                    // The track stays (row and record); the report says so.
                    ++removeFailed;
                    continue;
                }
                MP3_List->Remove(position);
                gone[position] = true;
                ++removed;
                ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"),
                           QString::number(MP3_List->Count()));
            }
            if (MP3_List->Count() > 0) {
                SelectOnly(MP3_List, 1);
                ShowSelectedLibraryRow();
            }
            if (stopped()) break;
        }
        // Where each kept track's row is now: rows above it that went moved it up.
        for (int i = 1, up = 0, k = 0; i <= n && k < kept.size(); ++i) {
            if (gone.at(i)) {
                ++up;
            } else if (kept.at(k).row == i) {
                kept[k++].row = i - up;
            }
        }

        // 4. Main-folder check: only tracks under the library folder can meet a scanned file.
        Label17->SetCaption(QString(), true);
        Label18->SetCaption(QString(), true);
        ProgressBar1->setValue(0);
        MP3_List->hide();
        if (!kept.isEmpty()) {
            ProgressBar1->setMaximum(static_cast<int>(kept.size()));
            Label17->SetCaption(QStringLiteral("Filtering tracks covered by Library Main Folder"), true);
            for (int m = 1; m <= kept.size() && !stopped(); ++m)
                if (YieldSometimes() || m == kept.size()) ProgressBar1->setValue(m);
        }
        if (stopped()) break;

        // 5. Scan of the library folder (only folders with files the library does not list).
        Label17->SetCaption(QString(), true);
        Label18->SetCaption(QString(), true);
        ProgressBar1->setValue(0);
        Refresh_List->Clear();
        ProgressBar1->setMinimum(0);
        ProgressBar1->setValue(0);
        ProgressBar1->setMaximum(1);
        scanKnownFiles_ = &known;
        RefreshScan(LibraryFolder, true);
        scanKnownFiles_ = nullptr;
        SortRowsByFolder(Refresh_List, 1, 2);
        if (stopped()) break;

        // 6. Merge: each scanned file is either a kept track (read again when its date or size
        // changed) or a new track. Files are matched by their exact path.
        Label17->SetCaption(QStringLiteral("Checking tracks"), true);
        Label18->SetCaption(QString(), true);
        ProgressBar1->setMinimum(0);
        ProgressBar1->setValue(0);
        // Reading a row again leaves its Folder (the sort column) as it is, so no row moves;
        // Add_MP3 switches the sorting off and puts new rows at the end.
        const listview::ListModel* scanned = Refresh_List->Model();
        const int scannedCount = Refresh_List->Count();
        if (scannedCount > 0) ProgressBar1->setMaximum(scannedCount);
        {
            for (int r = 1; r <= scannedCount && !stopped(); ++r) {
                if (YieldSometimes() || r == scannedCount) ProgressBar1->setValue(r);
                const QString path = scanned->CellText(r - 1, 0);
                const auto found = keptByPath.constFind(path);
                if (found != keptByPath.constEnd() && !kept.at(found.value()).matched) {
                    KeptTrack& track = kept[found.value()];
                    track.matched = true;
                    Label18->SetCaption(QStringLiteral("Checking ") + track.path);
                    const int row = track.row - 1;
                    if (scanned->Cell(r - 1, 3) == rows->Cell(row, FieldLastChanged) &&
                        scanned->Cell(r - 1, 4) == rows->Cell(row, FieldFilelength))
                        continue;
                    ++refreshed;
                    Label18->SetCaption(QStringLiteral("Refreshing ") + rows->CellText(row, FieldFilename));
                    // Only the row that really holds the track is read again.
                    if (dirlist::Join(rows->CellText(row, FieldFolder), rows->Cell(row, FieldFilename)) == track.path)
                        UpdateLibraryEntry(track.path, track.row);
                    continue;
                }
                Label18->SetCaption(QStringLiteral("Adding ") + scanned->CellText(r - 1, 2) + QStringLiteral(" to library"));
                if (Add_MP3(path))
                    ++added;
                else
                    ++addFailed;
            }
        }
        if (stopped()) break;

        // 7. Sorted by Folder and File name again, first row shown.
        MP3_List->show();
        SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
        if (MP3_List->Count() > 0) SelectOnly(MP3_List, 1);
        ShowSelectedLibraryRow();
        Label17->SetCaption(QString(), true);
        Label18->SetCaption(QString(), true);
        ProgressBar1->setValue(0);
        MP3_List->hide();

        // 8. Report; 9. on request the library is sorted and its record file rewritten. The
        // batch flushes while the report waits (at most a second after the last write), and the
        // sort's files join it: the command syncs once, after the sort.
        QString report = QString::number(removed) + QStringLiteral(" tracks were removed.") + kLineBreak +
                         QString::number(refreshed) + QStringLiteral(" tracks were refreshed.") + kLineBreak +
                         QString::number(added) + QStringLiteral(" tracks were added.");
        if (removeFailed > 0) report += kLineBreak + UnfreedRecordsText(removeFailed);
        if (addFailed > 0) report += kLineBreak + QString::number(addFailed) + QStringLiteral(" tracks could not be added.");
        if (ScanUnreadableNames > 0) report += kLineBreak + UnreadableNamesText(ScanUnreadableNames);
        if (removed == 0 && added == 0) {
            ui::MsgBox(report, ui::OKOnly, QStringLiteral("Refresh Report"));
        } else {
            report += kLineBreak + kLineBreak + QStringLiteral("Do you want to sort the tracks in the library file?");
            if (ui::MsgBox(report, ui::YesNo, QStringLiteral("Refresh Report")) == ui::Yes) SortLibraryFile();
        }
    } while (false);
    // The refresh's own writes and a sort's join this batch: a flush that fails is told here.
    QString flushFailure;
    const bool flushed = batch.End(&flushFailure);

    // 10. Finish.
    HideProgressBox();
    SearchLevel1Soon();
    searchHold.reset();
    EnableControls();
    if (!flushed)
        ui::MsgBox(DiskWriteFailureText(flushFailure), ui::OKOnly | ui::Exclamation, QStringLiteral("Refresh Report"));
    if (!remembered.isEmpty()) MP3Find(remembered, 1, 1, true);
}

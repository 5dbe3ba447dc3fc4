// Library > Refresh: brings the library list and the track records in line with the disk.
// Rows of missing files and repeated rows go, changed files are read again, MP3 files under
// the library folder that the library does not list yet are added, and the library can then
// be sorted and its record file rewritten in list order.

#include "app/window/base.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/library/txn/command_transaction.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/scan_known.h"
#include "app/search/searches.h"
#include "app/tags/fileio.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/core/services.h"
#include "platform/dirlist/dirlist.h"
#include "platform/ini/ini.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QProgressBar>
#include <QSet>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");
constexpr qint64 kPaintIntervalMs = 100;

// A library row whose file exists, as the analysis found it.
struct KeptTrack {
    QString path;
    int row = 0;  // its row: at the analysis, and after the removal where it is then
    bool matched = false;
};

// The scanned file at `path` opened for the merge, kept open whole (KeptTrackRead::Share) while
// it is taken in or read again: its MPEG check, the time and size kept for it, its tag and its
// length are all of the one file opened, on one open. Null when it is no MPEG audio file (a file
// that is gone, a link to nothing, anything but a regular file); a regular file that cannot be
// opened, or whose first bytes cannot be read, is then added to `unreadable`.
std::unique_ptr<KeptTrackRead> OpenScannedTrack(const QString& path, QStringList* unreadable) {
    auto file = std::make_unique<KeptTrackRead>(path, KeptTrackRead::Share::Whole);
    if (IsTrackFileOpen(file->File()) && file->File().Ok()) return file;
    file.reset();
    if (TrackCannotBeRead(path)) unreadable->append(path);
    return nullptr;
}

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

// What the steps of one library refresh share.
struct Base::RefreshRun {
    int rows = 0;  // the rows the analysis went over
    int removed = 0, removeFailed = 0, refreshed = 0, added = 0, addFailed = 0;
    QStringList unreadable;  // tracks to take in or read again that could not be read
    QVector<KeptTrack> kept;
    ScanKnownFiles known;  // the kept tracks by path
    QVector<int> removal;  // the rows to go, in ascending order
    int recordFailures = 0;  // the record batches' failed writes before the run
    QElapsedTimer paintClock;
    // The box is painted (the loop yields) about ten times a second: painting it more often
    // costs more than the work it shows. The steps' captions and the bar are taken then too,
    // not painted at once: a refresh shorter than a tenth of a second paints no progress.
    // With a bar, `value` is set on it when the loop yields and where `last` says so (the
    // step's last item). True when it yielded.
    bool Yield(ProgressBar* bar = nullptr, int value = 0, bool last = false) {
        const bool due = !paintClock.isValid() || paintClock.elapsed() >= kPaintIntervalMs;
        if (bar && (due || last)) bar->setValue(value);
        if (!due) return false;
        paintClock.start();
        QCoreApplication::processEvents();
        return true;
    }
};

void Base::RunLibraryRefresh() {
    if (LibraryFile.isEmpty()) return;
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
    // Locked, and the box shown, once the refresh lets the message loop run (its first paint,
    // a tenth of a second in, or a message): a refresh over before that paints only what it
    // changed.
    LockAndShowProgressBoxWhenEventsRun();
    ClearKnownFolders();

    RefreshRun run;
    run.paintClock.start();
    // The tracks read again have their records written together, once a second and at the end.
    CommandTransaction command(CommandTransaction::Records::Held);
    run.recordFailures = TrackRecordBatch::Failures();
    // Each step ends the run early when the command is to stop.
    if (RefreshStepAnalyse(run) && RefreshStepRemove(run) && RefreshStepFilter(run) && RefreshStepScan(run) &&
        RefreshStepMerge(run))
        RefreshStepReport(run);
    // The refresh's own writes and a sort's join this command: a flush that fails is told here.
    QString flushFailure;
    const bool flushed = command.End(&flushFailure);

    // 10. Finish.
    HideProgressBox();
    SearchLevel1Soon();
    searchHold.reset();
    UnlockControlsOfStep();
    if (!flushed)
        ui::MsgBox(DiskWriteFailureText(flushFailure), ui::OKOnly | ui::Exclamation, QStringLiteral("Refresh Report"));
    if (!remembered.isEmpty()) MP3Find(remembered, 1, 1, true);
}

bool Base::RefreshStepAnalyse(RefreshRun& run) {
    listview::ListModel* rows = MP3_List->Model();
    // 2. Analysis: rows whose file is gone and rows that repeat an earlier row's file are
    // to go; the others are kept and counted into the known-folder table.
    const int n = MP3_List->Count();
    Label17->SetCaption(QStringLiteral("Analysing Library Tracks"));
    ProgressBar1->setMaximum(std::max(n, 1));
    run.rows = n;
    run.known.byPath.reserve(n);
    run.kept.reserve(n);
    // The files of the folder the rows stand in are read once per folder: a row whose name
    // is listed there exists; any other is checked on its own.
    QString folder;
    bool haveFolder = false;
    QStringList listedFiles;
    const QString from = QStringLiteral(" from ") + QString::number(n) + QStringLiteral(": ");
    for (int i = 1; i <= n && !LibraryCommandStopRequested; ++i) {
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
        run.Yield(ProgressBar1, i, i == n);
        const QString path = dirlist::Join(folder, name);
        // The same path twice is the same file: the row that sorts first stays.
        if (!(dirlist::SortedContains(listedFiles, name) || FileExists(path) || RefreshKeepsRowsOf.contains(path)) ||
            run.known.byPath.contains(path)) {
            run.removal.append(i);
            continue;
        }
        run.known.byPath.insert(path, static_cast<int>(run.kept.size()));
        run.kept.append(KeptTrack{path, i});
        CountKnownFolder(folder);
    }
    return !LibraryCommandStopRequested;
}

// Between two steps: both captions empty and the bar at 0 (painted with the step's next yield).
void Base::ClearRefreshProgress() {
    Label17->SetCaption(QString());
    Label18->SetCaption(QString());
    ProgressBar1->setValue(0);
}

bool Base::RefreshStepRemove(RefreshRun& run) {
    // 3. Removal, from the last row up so that the positions still to come stay valid.
    ClearRefreshProgress();
    MP3_List->show();
    const int n = run.rows;
    QVector<bool> gone(n + 1, false);
    if (!run.removal.isEmpty()) {
        Label17->SetCaption(QStringLiteral("Removing non-existing and duplicate tracks"));
        const int count = static_cast<int>(run.removal.size());
        ProgressBar1->setMaximum(count);
        // The rows go from the list together once their records are freed: taken out one by
        // one, each would move every row behind it, and the list scrolled to each selected row
        // would lay out all its rows once per row.
        const bool autoScroll = MP3_List->hasAutoScroll();
        MP3_List->setAutoScroll(false);
        QVector<int> taken;
        for (int j = count; j >= 1 && !LibraryCommandStopRequested; --j) {
            const int position = run.removal.at(j - 1);
            Label18->SetCaption(QStringLiteral("Removing ") + QString::number(position));
            run.Yield(ProgressBar1, count - j + 1, j == 1);
            SelectOnly(MP3_List, position);
            if (!FreeTrackSlot(TrackIdFromText(MP3_List->SubItem(position, FieldId)))) {
                // The track stays (row and record); the report says so.
                ++run.removeFailed;
                continue;
            }
            taken.append(position);
            gone[position] = true;
            ++run.removed;
            ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"),
                       QString::number(MP3_List->Count() - run.removed));
        }
        std::reverse(taken.begin(), taken.end());  // gathered from the last row up
        MP3_List->RemoveMany(taken);
        MP3_List->setAutoScroll(autoScroll);
        if (MP3_List->Count() > 0) {
            SelectOnly(MP3_List, 1);
            ShowSelectedLibraryRow();
        }
        if (LibraryCommandStopRequested) return false;
    }
    // Where each kept track's row is now: rows above it that went moved it up.
    for (int i = 1, up = 0, k = 0; i <= n && k < run.kept.size(); ++i) {
        if (gone.at(i)) {
            ++up;
        } else if (run.kept.at(k).row == i) {
            run.kept[k++].row = i - up;
        }
    }
    return !LibraryCommandStopRequested;
}

bool Base::RefreshStepFilter(RefreshRun& run) {
    // 4. Main-folder check: only tracks under the library folder can meet a scanned file.
    ClearRefreshProgress();
    MP3_List->hide();
    if (!run.kept.isEmpty()) {
        ProgressBar1->setMaximum(static_cast<int>(run.kept.size()));
        Label17->SetCaption(QStringLiteral("Filtering tracks covered by Library Main Folder"));
        for (int m = 1; m <= run.kept.size() && !LibraryCommandStopRequested; ++m)
            run.Yield(ProgressBar1, m, m == run.kept.size());
    }
    return !LibraryCommandStopRequested;
}

bool Base::RefreshStepScan(RefreshRun& run) {
    // 5. Scan of the library folder (only folders with files the library does not list).
    Label17->SetCaption(QString());
    Label18->SetCaption(QString());
    Refresh_List->Clear();
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    run.known.yield = [&run] { return run.Yield(); };
    scanKnownFiles_ = &run.known;
    RefreshScan(LibraryFolder, true);
    scanKnownFiles_ = nullptr;
    SortRowsByFolder(Refresh_List, 1, 2);
    return !LibraryCommandStopRequested;
}

bool Base::RefreshStepMerge(RefreshRun& run) {
    listview::ListModel* rows = MP3_List->Model();
    // 6. Merge: each scanned file is either a kept track (read again when its date or size
    // changed) or a new track. Files are matched by their exact path.
    Label17->SetCaption(QStringLiteral("Checking tracks"));
    Label18->SetCaption(QString());
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    // Reading a row again leaves its Folder (the sort column) as it is, so no row moves;
    // Add_MP3 switches the sorting off and puts new rows at the end.
    const listview::ListModel* scanned = Refresh_List->Model();
    const int scannedCount = Refresh_List->Count();
    if (scannedCount > 0) ProgressBar1->setMaximum(scannedCount);
    // The files the rows name, by device and inode: a file the scan finds under a name no row
    // names that is another name of one of them (a move cut between its two names, a link the
    // user made) is that row's track, not a new one. Looked up at the first new file with more
    // than one name.
    QSet<QPair<dev_t, ino_t>> rowFiles;
    bool rowFilesKnown = false;
    const auto fileOf = [](const QString& path, struct stat* st) {
        return ::lstat(QFile::encodeName(path).constData(), st) == 0 && S_ISREG(st->st_mode);
    };
    const auto secondNameOfARowsFile = [&](const QString& path) {
        struct stat st {};
        if (!fileOf(path, &st) || st.st_nlink < 2) return false;
        if (!rowFilesKnown) {
            for (const KeptTrack& track : std::as_const(run.kept))
                if (struct stat kept {}; fileOf(track.path, &kept)) rowFiles.insert({kept.st_dev, kept.st_ino});
            rowFilesKnown = true;
        }
        const QPair<dev_t, ino_t> file{st.st_dev, st.st_ino};
        if (rowFiles.contains(file)) return true;
        rowFiles.insert(file);
        return false;
    };
    {
        for (int r = 1; r <= scannedCount && !LibraryCommandStopRequested; ++r) {
            run.Yield(ProgressBar1, r, r == scannedCount);
            const QString path = scanned->CellText(r - 1, 0);
            const auto found = run.known.byPath.constFind(path);
            if (found != run.known.byPath.constEnd() && !run.kept.at(found.value()).matched) {
                KeptTrack& track = run.kept[found.value()];
                track.matched = true;
                Label18->SetCaption(QStringLiteral("Checking ") + track.path);
                const int row = track.row - 1;
                if (scanned->Cell(r - 1, 3) == rows->Cell(row, FieldLastChanged) &&
                    scanned->Cell(r - 1, 4) == rows->Cell(row, FieldFilelength))
                    continue;
                // A track that is no MPEG audio file now keeps its row as it was; one that
                // cannot be read is named in the report.
                const std::unique_ptr<KeptTrackRead> file = OpenScannedTrack(track.path, &run.unreadable);
                if (!file) continue;
                ++run.refreshed;
                Label18->SetCaption(QStringLiteral("Refreshing ") + rows->CellText(row, FieldFilename));
                // Only the row that really holds the track is read again.
                if (dirlist::Join(rows->CellText(row, FieldFolder), rows->Cell(row, FieldFilename)) == track.path)
                    UpdateLibraryEntry(track.path, track.row);
                continue;
            }
            if (secondNameOfARowsFile(path)) continue;
            const std::unique_ptr<KeptTrackRead> file = OpenScannedTrack(path, &run.unreadable);
            if (!file) continue;
            Label18->SetCaption(QStringLiteral("Adding ") + scanned->CellText(r - 1, 2) + QStringLiteral(" to library"));
            if (Add_MP3(path))
                ++run.added;
            else
                ++run.addFailed;
        }
    }
    return !LibraryCommandStopRequested;
}

void Base::RefreshStepReport(RefreshRun& run) {
    // 7. Sorted by Folder and File name again, first row shown.
    MP3_List->show();
    SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
    if (MP3_List->Count() > 0) SelectOnly(MP3_List, 1);
    ShowSelectedLibraryRow();
    ClearRefreshProgress();
    MP3_List->hide();

    // 8. Report; 9. on request the library is sorted and its record file rewritten. The
    // batch flushes while the report waits (at most a second after the last write), and the
    // sort's files join it: the command syncs once, after the sort.
    QString report = QString::number(run.removed) + QStringLiteral(" tracks were removed.") + kLineBreak +
                     QString::number(run.refreshed) + QStringLiteral(" tracks were refreshed.") + kLineBreak +
                     QString::number(run.added) + QStringLiteral(" tracks were added.");
    if (run.removeFailed > 0) report += kLineBreak + UnfreedRecordsText(run.removeFailed);
    if (run.addFailed > 0) report += kLineBreak + QString::number(run.addFailed) + QStringLiteral(" tracks could not be added.");
    if (ScanUnreadableNames > 0) report += kLineBreak + UnreadableNamesText(ScanUnreadableNames, ScanUnreadableFolders);
    if (!run.unreadable.isEmpty()) report += kLineBreak + UnreadableTracksText(run.unreadable);
    // The records of the tracks read again are written before the report: one that could not be
    // written (a read-only disk) keeps its old text, and the report says so.
    if (!txn::WriteRecordsNow() || TrackRecordBatch::Failures() != run.recordFailures)
        report += kLineBreak + QStringLiteral("The records of the tracks read again could not be written; they keep their old texts.");
    if (run.removed == 0 && run.added == 0) {
        ui::MsgBox(report, ui::OKOnly, QStringLiteral("Refresh Report"));
    } else {
        report += kLineBreak + kLineBreak + QStringLiteral("Do you want to sort the tracks in the library file?");
        if (ui::MsgBox(report, ui::YesNo, QStringLiteral("Refresh Report")) == ui::Yes) SortLibraryFile();
    }
}

// Library > Move: carries the whole library to a new main folder. Tracks outside the current
// main folder are relocated into it first; then every track moves to the same place below the
// new main folder with its album pictures, the emptied old folders go, and the new folder
// becomes the library's main folder. A track is moved only onto a free name and its row
// changes only once its file is whole at the new path.
//
// Nothing is lost when the process ends at any moment: a track's file first gets its new name
// beside the old one (a hard link, or a whole copy across filesystems), the records of those
// tracks then name the new places (one rewrite of the record file, flushed to disk), and only
// then do the old names go. The records are written so about once a second of work; the
// library file names the new main folder only once every record does.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/records.h"
#include "app/library/tracks_guard.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_data.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProgressBar>
#include <QSet>
#include <QVector>

#include <unistd.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");
constexpr int kTries = 5;
// Work between two commits of the placed tracks (their records written and synced).
constexpr qint64 kCommitIntervalMs = 1000;

// Moves a file onto a free name (fs::MoveFileNoReplace), or gives it its new name beside the
// old one (fs::PlaceFileNoReplace), trying a failed step again after a yield (a file briefly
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

bool RemoveWithRetries(const QString& path) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        if (::unlink(QFile::encodeName(path).constData()) == 0 || !QFileInfo::exists(path)) return true;
    }
    return false;
}

// Removes `folder` and then its parents while they are empty, never going above `top`.
void RemoveEmptyFolders(QString folder, const QString& top) {
    while (!folder.isEmpty() && (folder == top || folder.startsWith(top + QLatin1Char('/')))) {
        if (!QDir().rmdir(folder)) return;
        if (folder == top) return;
        folder = dirlist::Parent(folder);
    }
}

// A track whose file has its new name beside its old one, until its record names the new place.
struct PlacedTrack {
    int row = 0;
    qint32 id = 0;
    QString oldFolder, oldPath, newPath;
};

}  // namespace

void Base::mnu_Library_Move_Click() {
    if (MP3_List->Count() == 0 || LibraryFile.isEmpty()) return;
    LibraryCommandGuard guard;
    if (!guard) return;

    // 2. The new main folder.
    ui::MsgBox(QStringLiteral("Please select new location for current library."), ui::OKOnly | ui::Information,
               QStringLiteral("Info"));
    const QString chosen = BrowseForFolder();
    if (chosen.isEmpty()) return;
    const QString newMain = AddTrailingBackslash(dirlist::Normalized(QDir::cleanPath(chosen)));

    // 3. Refused: the current folder or one below it, also when reached through a link or a
    // mount (the same folder by identity).
    if (newMain.startsWith(LibraryFolder) || dirlist::IsWithin(newMain, LibraryFolder)) {
        ui::MsgBox(QStringLiteral("The new location cannot be equal to, or a subfolder of the current location!"),
                   ui::OKOnly | ui::Critical, QStringLiteral("Library move aborted"));
        return;
    }

    // 4. Preparation.
    const QString oldMain = LibraryFolder;
    const QString oldTop = dirlist::Normalized(oldMain);
    const QString newTop = dirlist::Normalized(newMain);
    ClearKnownFolders();
    SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
    SelectFirstLibraryRow();
    DisableControls();
    const auto stopped = [] { return LibraryCommandStopRequested || LibraryFile.isEmpty(); };

    // 5. Relocation pass (the list stops sorting itself while rows change folder).
    ShowProgressOverList(QStringLiteral("Checking track locations in current Library"), MP3_List->Count());
    if (RelocateOutsideRows()) {
        // 6. Sorted again: relocated rows have new folders.
        SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
        SelectFirstLibraryRow();
    }
    // 7. Copy pass.
    ShowProgressOverList(QStringLiteral("Moving current library to ") + newMain, MP3_List->Count());
    MP3_List->SetSorted(false);

    QSet<QString> movedPaths;
    int moved = 0, conflicts = 0, failed = 0, pictureFailures = 0;
    QVector<PlacedTrack> placed;  // new names made since the last commit
    QStringList doneFolders;      // old folders whose rows are all handled, to remove when empty
    QElapsedTimer sinceCommit;
    sinceCommit.start();
    // The placed tracks' records name their new places (synced with the new names), then the
    // old names go. A record file that cannot be written takes the new names back: those
    // tracks stay where they were.
    bool committing = false;  // an exit that comes while a commit yields leaves it to finish
    const auto commitPlaced = [&] {
        QHash<qint32, QString> texts;
        texts.reserve(placed.size());
        for (const PlacedTrack& t : std::as_const(placed))
            if (t.id > 0) texts.insert(t.id, JoinTrackRecord(MP3_List->RowTexts(t.row)));
        QVector<PlacedTrack> back;  // tracks that stay in their old place
        QSet<qint32> oldRecords;    // tracks whose records still name the old place
        if (ReplaceTrackRecords(texts, &oldRecords)) {
            // The record file and the folders of the new names are flushed before the old
            // names go.
            fs::DurabilityBatch::FlushNow();
            // An old name that cannot be removed (a folder that takes no changes) keeps its
            // track there: its record names the old place again before the new name goes.
            texts.clear();
            QVector<PlacedTrack> unremoved;
            for (const PlacedTrack& t : std::as_const(placed)) {
                const bool recordMoved = t.id <= 0 || !oldRecords.contains(t.id);
                if (recordMoved && RemoveWithRetries(t.oldPath)) continue;
                MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
                if (!recordMoved) {
                    back.append(t);
                    continue;
                }
                unremoved.append(t);
                if (t.id > 0) texts.insert(t.id, JoinTrackRecord(MP3_List->RowTexts(t.row)));
            }
            if (!unremoved.isEmpty()) {
                QSet<qint32> newRecords;  // records that still name the new place
                ReplaceTrackRecords(texts, &newRecords);
                fs::DurabilityBatch::FlushNow();
                for (const PlacedTrack& t : std::as_const(unremoved)) {
                    if (t.id > 0 && newRecords.contains(t.id))
                        MP3_List->SetSubItem(t.row, FieldFolder, dirlist::Parent(t.newPath));  // both names stay
                    else
                        back.append(t);
                }
            }
        } else {
            back = placed;
            for (const PlacedTrack& t : std::as_const(back)) MP3_List->SetSubItem(t.row, FieldFolder, t.oldFolder);
        }
        for (const PlacedTrack& t : std::as_const(back)) {
            QFile::remove(t.newPath);
            movedPaths.remove(t.newPath);
            --moved;
            ++failed;
        }
        placed.clear();
    };
    const auto commit = [&] {
        if (committing) return;
        committing = true;
        sinceCommit.restart();
        if (!placed.isEmpty()) commitPlaced();
        for (const QString& folder : std::as_const(doneFolders)) RemoveEmptyFolders(folder, oldTop);
        doneFolders.clear();
        committing = false;
    };
    MoveExitStep = commit;

    QString previousOld;
    const int n = MP3_List->Count();
    fs::DurabilityBatch batch;
    for (int i = 1; i <= n && !stopped(); ++i) {
        const QString oldFolder = MP3_List->Model()->CellText(i - 1, FieldFolder);
        const QString name = MP3_List->Model()->CellText(i - 1, FieldFilename);
        if (YieldSometimes() || i == n) ProgressBar1->setValue(i);
        const QString withSlash = AddTrailingBackslash(oldFolder);
        if (!withSlash.startsWith(oldMain)) {
            ++failed;  // still outside the main folder: its relocation failed
            continue;
        }
        // A track directly in the main folder goes to the new main folder itself.
        QString relative = withSlash.mid(oldMain.size());
        if (!relative.isEmpty()) relative.chop(1);
        const QString newFolder = relative.isEmpty() ? newTop : newMain + relative;

        if (oldFolder != previousOld) {
            fs::MakeFolder(newFolder);
            if (!previousOld.isEmpty()) doneFolders.append(previousOld);
            previousOld = oldFolder;
            for (const QString& picture : {QStringLiteral("Folder.jpg"), QStringLiteral("AlbumArtSmall.jpg")}) {
                const QString from = dirlist::Join(oldFolder, picture);
                if (!QFileInfo(from).isFile()) continue;
                Label18->SetCaption(QStringLiteral("Moving ") + picture + QStringLiteral(" to ") + newFolder);
                // The old picture goes only once the new folder holds one (a picture
                // already there is kept).
                const fs::MoveOutcome outcome = WithRetries(fs::MoveFileNoReplace, from, dirlist::Join(newFolder, picture));
                if (outcome == fs::MoveOutcome::Failed ||
                    (outcome == fs::MoveOutcome::Conflict && !RemoveWithRetries(from)))
                    ++pictureFailures;
            }
        }

        const QString oldPath = dirlist::Join(oldFolder, name);
        const QString newPath = dirlist::Join(newFolder, name);
        // The file is whole at its new path before the row follows it; a file already there
        // is never replaced (the track and its row stay), unless it is this very file (a name
        // left by a move that was cut off).
        fs::MoveOutcome outcome = fs::PlaceFileNoReplace(oldPath, newPath);
        if (outcome == fs::MoveOutcome::Failed) {
            if (!QFileInfo(oldPath).isFile()) continue;  // vanished: the row keeps its folder
            outcome = WithRetries(fs::PlaceFileNoReplace, oldPath, newPath);
        }
        Label18->SetCaption(QStringLiteral("Moving Track ") + name + QStringLiteral(" to ") + newFolder);
        if (outcome == fs::MoveOutcome::Conflict && fs::SameFile(oldPath, newPath)) outcome = fs::MoveOutcome::Moved;
        if (outcome == fs::MoveOutcome::Conflict) {
            ++conflicts;
            continue;
        }
        if (outcome == fs::MoveOutcome::Failed) {
            ++failed;
            continue;
        }
        MP3_List->SetSubItem(i, FieldFolder, newFolder);
        placed.append({i, TrackIdFromText(MP3_List->SubItem(i, FieldId)), oldFolder, oldPath, newPath});
        movedPaths.insert(newPath);
        CountKnownFolder(newFolder);
        ++moved;
        if (sinceCommit.elapsed() >= kCommitIntervalMs) commit();
    }
    if (!previousOld.isEmpty()) doneFolders.append(previousOld);
    commit();
    MoveExitStep = nullptr;
    if (stopped()) {
        // Stopped at a row boundary: the library stays in its main folder, the moved rows'
        // records name their new folders.
        HideProgressOverList();
        EnableControls();
        return;
    }

    // 8. The old quarantine folder and the old main folder, when emptied.
    QDir().rmdir(oldMain + QStringLiteral("Quarantaine"));
    QDir().rmdir(oldTop);

    // 9. Check pass over the new tree: the moved tracks are confirmed; other files found
    // there were not the library's and stay.
    ScanIntoRefreshList(newMain);
    Label17->SetCaption(QStringLiteral("Removing non-existing Library tracks from ") + newMain, true);
    Label18->SetCaption(QString(), true);
    ProgressBar1->setValue(0);
    const int scanned = Refresh_List->Count();
    if (scanned > 0) ProgressBar1->setMaximum(scanned);
    for (int r = 1; r <= scanned; ++r) {
        if (YieldSometimes() || r == scanned) ProgressBar1->setValue(r);
        const QString path = Refresh_List->Model()->CellText(r - 1, 0);
        if (movedPaths.contains(path)) Label18->SetCaption(QStringLiteral("Confirming ") + path);
    }

    // 10. The new main folder becomes the library's.
    LibraryFolder = newMain;
    OptionsValues.LabMainFolder[0] = LibraryFolder;
    OptionsValuesChanged();
    ini::Write(LibraryFile, QStringLiteral("GENERAL"), QStringLiteral("LIB_FOLDER"), LibraryFolder);
    QDir().mkpath(LibraryFolder + QStringLiteral("Quarantaine"));
    QuarantineFolder = LibraryFolder + QStringLiteral("Quarantaine");

    // 11. Report.
    if (moved != n || pictureFailures > 0) {
        QString report = QString::number(n) + QStringLiteral(" tracks in Library.") + kLineBreak +
                         QString::number(moved) + QStringLiteral(" tracks moved to ") + newMain;
        if (conflicts > 0)
            report += kLineBreak + QString::number(conflicts) +
                      QStringLiteral(" tracks were not moved: a file of the same name is in the new folder.");
        if (failed > 0) report += kLineBreak + QString::number(failed) + QStringLiteral(" tracks could not be moved.");
        if (pictureFailures > 0)
            report += kLineBreak + QString::number(pictureFailures) + QStringLiteral(" album pictures could not be moved.");
        ui::MsgBox(report, ui::OKOnly, QStringLiteral("Move report"));
    }

    // 12. The sort rewrites the record file from the rows (the records name the new folders
    // already).
    batch.End();
    mnu_Library_Sort_Click();
    HideProgressOverList();
    EnableControls();
}

// Library > Move: carries the whole library to a new main folder. Tracks outside the current
// main folder are relocated into it first; then every track moves to the same place below the
// new main folder with its album pictures, the emptied old folders go, and the new folder
// becomes the library's main folder. A track is moved only onto a free name and its row
// changes only once its file is whole at the new path.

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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProgressBar>
#include <QSet>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");
constexpr int kTries = 5;

// Moves a file onto a free name, trying a failed move again after a yield (a file briefly in
// use); a name already taken is not tried again.
fs::MoveOutcome MoveWithRetries(const QString& from, const QString& to) {
    fs::MoveOutcome outcome = fs::MoveOutcome::Failed;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        outcome = fs::MoveFileNoReplace(from, to);
        if (outcome != fs::MoveOutcome::Failed) break;
    }
    return outcome;
}

bool RemoveWithRetries(const QString& path) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        if (QFile::remove(path) || !QFileInfo::exists(path)) return true;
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

// The records of the tracks `ids` that differ from their rows are written again, one by one:
// after a move whose final sort failed (or was never reached) the records still name the old
// folders.
void WriteChangedRecords(const listview::ListView* list, const QSet<qint32>& ids) {
    if (ids.isEmpty() || TrackRecordFile.isEmpty()) return;
    QFile file(TrackRecordFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray data = file.readAll();
    file.close();
    QHash<qint32, QString> stored;
    TrackRecordReader reader(data);
    QByteArrayView key, text;
    while (reader.Next(&key, &text)) {
        const qint32 id = TrackRecordKeyId(key);
        if (ids.contains(id)) stored.insert(id, QString::fromUtf8(text));
    }
    fs::DurabilityBatch batch;
    for (int row = 1; row <= list->Count(); ++row) {
        const qint32 id = TrackIdFromText(list->SubItem(row, FieldId));
        if (!ids.contains(id)) continue;
        const QString text = JoinTrackRecord(list->RowTexts(row));
        if (stored.value(id) != text) ReplaceTrackRecord(id, text);
    }
}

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
    QSet<qint32> movedIds;
    int moved = 0, conflicts = 0, failed = 0, pictureFailures = 0;
    // Writes only the records that differ from their rows, so it can run more than once.
    const auto writeRecords = [&] { WriteChangedRecords(MP3_List, movedIds); };
    MoveExitStep = writeRecords;

    QString previousOld;
    const int n = MP3_List->Count();
    {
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
                QDir().mkpath(newFolder);
                if (!previousOld.isEmpty()) RemoveEmptyFolders(previousOld, oldTop);
                previousOld = oldFolder;
                for (const QString& picture : {QStringLiteral("Folder.jpg"), QStringLiteral("AlbumArtSmall.jpg")}) {
                    const QString from = dirlist::Join(oldFolder, picture);
                    if (!QFileInfo(from).isFile()) continue;
                    Label18->SetCaption(QStringLiteral("Moving ") + picture + QStringLiteral(" to ") + newFolder);
                    // The old picture goes only once the new folder holds one (a picture
                    // already there is kept).
                    const fs::MoveOutcome outcome = MoveWithRetries(from, dirlist::Join(newFolder, picture));
                    if (outcome == fs::MoveOutcome::Failed ||
                        (outcome == fs::MoveOutcome::Conflict && !RemoveWithRetries(from)))
                        ++pictureFailures;
                }
            }

            const QString oldPath = dirlist::Join(oldFolder, name);
            if (!QFileInfo(oldPath).isFile()) continue;  // vanished: the row keeps its folder
            const QString newPath = dirlist::Join(newFolder, name);
            Label18->SetCaption(QStringLiteral("Moving Track ") + name + QStringLiteral(" to ") + newFolder);
            // The file is verified at its new path before the row follows it; a file already
            // there is never replaced (the track and its row stay).
            const fs::MoveOutcome outcome = MoveWithRetries(oldPath, newPath);
            if (outcome == fs::MoveOutcome::Conflict) {
                ++conflicts;
                continue;
            }
            if (outcome == fs::MoveOutcome::Failed) {
                ++failed;
                continue;
            }
            MP3_List->SetSubItem(i, FieldFolder, newFolder);
            movedPaths.insert(newPath);
            movedIds.insert(TrackIdFromText(MP3_List->SubItem(i, FieldId)));
            CountKnownFolder(newFolder);
            ++moved;
        }
    }
    if (stopped()) {
        // Stopped at a row boundary: the library stays in its main folder, the moved rows'
        // records name their new folders.
        writeRecords();
        MoveExitStep = nullptr;
        HideProgressOverList();
        EnableControls();
        return;
    }

    // 8. The emptied old folders, the old quarantine folder and the old main folder.
    if (!previousOld.isEmpty()) RemoveEmptyFolders(previousOld, oldTop);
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

    // 12. The sort rewrites the record file from the rows; should it fail, the moved rows'
    // records are written one by one.
    mnu_Library_Sort_Click();
    writeRecords();
    MoveExitStep = nullptr;
    HideProgressOverList();
    EnableControls();
}

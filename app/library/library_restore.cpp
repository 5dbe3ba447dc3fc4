// Library > Restore: copies every track of the backup folder that is missing from the library
// folder, or older there than in the backup, back to its place, and then refreshes the library
// against the disk so that the restored tracks reach the list and the records.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/backup_folder.h"
#include "app/library/global.h"
#include "app/library/txn/leftovers.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/search/searches.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/fs/inside.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

namespace {

const QString kRestoreLineBreak = QStringLiteral("\n\r");

void ReportFileError(const QString& backupPath, const QString& reason) {
    ui::MsgBox(QStringLiteral("The following track can not be restored: ") + kRestoreLineBreak + GetFileNamePart(backupPath) +
                   kRestoreLineBreak + QStringLiteral("The most common cause is that the path/filename is to long.") +
                   (reason.isEmpty() ? QString() : kRestoreLineBreak + reason),
               ui::OKOnly | ui::Exclamation, QStringLiteral("File error"));
}

// True when `file` is what a cut copy of `whole` may be: shorter, each of its bytes the byte of
// `whole` at that place or a zero, and either empty or holding a zero where `whole` holds data
// (a power cut leaves a copy empty, or with zeros where its data had not reached the disk). A
// shorter file that is a true prefix of `whole` was cut by someone (a tag editor that removed
// the ID3v1 block and kept the file's time), as is a file with other bytes.
bool IsCutCopyOf(const QString& file, const QString& whole) {
    QFile cut(file), full(whole);
    if (!cut.open(QIODevice::ReadOnly) || !full.open(QIODevice::ReadOnly) || cut.size() >= full.size()) return false;
    if (cut.size() == 0) return true;
    constexpr qint64 kChunk = 1 << 16;
    QByteArray a(kChunk, Qt::Uninitialized), b(kChunk, Qt::Uninitialized);
    bool zeroedData = false;
    for (qint64 at = 0; at < cut.size();) {
        const qint64 n = cut.read(a.data(), kChunk);
        if (n <= 0 || full.read(b.data(), n) != n) return false;
        for (qint64 i = 0; i < n; ++i) {
            if (a[i] == b[i]) continue;
            if (a[i] != '\0') return false;
            zeroedData = true;
        }
        at += n;
    }
    return zeroedData;
}

// True when the library has a backup folder, the user confirms it, and it lies apart from
// the library folder; each refusal is said.
bool BackupConfirmed() {
    if (BackupFolder.isEmpty()) {
        ui::MsgBox(QStringLiteral("There's no backup available for the current loaded library."),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Info"));
        return false;
    }
    if (ui::MsgBox(QStringLiteral("The current Backup folder is set to:") + kRestoreLineBreak + BackupFolder + kRestoreLineBreak +
                       QStringLiteral("Proceed restoring?"),
                   ui::YesNo, QStringLiteral("Confirm Backup folder")) != ui::Yes)
        return false;
    if (FoldersOverlap(BackupFolder, LibraryFolder)) {
        ReportOverlappingBackupFolder(BackupFolder);
        return false;
    }
    return true;
}

// The library folder a backup copy in `folder` goes to: the library folder itself for the
// backup folder `root`. False for a folder outside the backup.
bool TargetFolderOf(const QString& folder, const QString& root, QString* targetFolder) {
    QString relative;
    if (folder != root) {
        if (!AddTrailingBackslash(folder).startsWith(BackupFolder)) return false;
        relative = folder.mid(BackupFolder.size());
    }
    *targetFolder = relative.isEmpty() ? dirlist::Normalized(LibraryFolder) : LibraryFolder + relative;
    return true;
}

// Copies the backup copy to `target` (in `targetFolder`), saying which it does in `status`,
// unless the library's copy is the user's: that one is left, and added to `kept` where it
// differs from a backup copy of its time.
void RestoreTrack(const QString& backupPath, const QString& targetFolder, const QString& target, CaptionLabel* status,
                  QStringList* kept) {
    // A link the user made at a track's name stays as it is (and so does what it names).
    if (fs::IsSymbolicLink(target)) return;
    if (QFileInfo::exists(target)) {
        // A track modified later than its backup copy is the user's and stays. One with
        // its backup copy's time and another length is replaced only when it is what a
        // power cut leaves of a restored copy; any other was edited by a program that
        // keeps file times, and stays too.
        if (!CopyOutOfDate(backupPath, target)) return;
        if (RegularFileTime(backupPath) == RegularFileTime(target) && !IsCutCopyOf(target, backupPath)) {
            kept->append(target);
            return;
        }
        // Replaced safely: a failed copy leaves the library's copy whole.
        status->SetCaption(QStringLiteral("Updating ") + target);
    } else {
        status->SetCaption(QStringLiteral("Restoring ") + target);
        txn::MakeFolder(targetFolder);
    }
    QString reason;
    if (fs::CopyFileKeepingTime(target, backupPath, &reason)) return;
    // A backup copy that cannot be read (a failing disk): said with the system's reason,
    // and a track that is missing keeps its row through the refresh.
    ReportFileError(backupPath, reason);
    if (!QFileInfo::exists(target)) RefreshKeepsRowsOf.insert(target);
}

void ReportUnflushedTracks(const QString& flushError) {
    ui::MsgBox(QStringLiteral("The restored tracks could not be written to the disk: ") + flushError + QStringLiteral("."),
               ui::OKOnly | ui::Exclamation, QStringLiteral("File error"));
}

void ReportTracksOutside(const QStringList& outside) {
    ui::MsgBox(NamedPathsText(QStringLiteral("The following tracks were not restored: their place lies outside the "
                                             "library folder:"),
                              outside),
               ui::OKOnly | ui::Exclamation, QStringLiteral("File error"));
}

void ReportKeptTracks(const QStringList& kept) {
    ui::MsgBox(NamedPathsText(QStringLiteral("The following tracks differ from their backup copies of the same "
                                             "date and were kept as they are:"),
                              kept),
               ui::OKOnly | ui::Information, QStringLiteral("Tracks kept"));
}

}  // namespace

void Base::mnu_Library_Restore_Click() {
    if (LibraryFile.isEmpty()) return;
    LibraryCommandGuard guard;
    if (!guard) return;
    // The restore writes tracks of the library: it stops before its first step while a note of
    // the library stops every such command.
    if (txn::StopForForeignNotes(QStringLiteral("Restore failed"), QStringLiteral("No track was restored."))) return;

    // 1.-2. A backup, confirmed, that is kept apart from the library folder.
    if (!BackupConfirmed()) return;

    // The backup's paths are taken apart by the folder's length: one spelling of it.
    BackupFolder = AddTrailingBackslash(dirlist::Normalized(QDir::cleanPath(BackupFolder)));

    // 3.-4. Lock and progress box over the library list.
    DisableControls();
    const QString remembered =
        MP3_List->Count() > 0 ? MP3_List->SubItem(MP3_List->SelectedItem(), FieldFilename) : QString();
    ShowProgressOverList(QString(), 1);
    const auto finish = [&] {
        HideProgressOverList();
        SearchLevel1();
        EnableControls();
        if (!remembered.isEmpty() && !LibraryFile.isEmpty()) MP3Find(remembered, 1, 1, true);
    };

    // 5. Scan of the whole backup.
    // A backup copy that cannot be read is listed too: its copy then fails and is said.
    ClearKnownFolders();
    scanListsUnreadable_ = true;
    ScanIntoRefreshList(BackupFolder);
    scanListsUnreadable_ = false;

    // 6.-7.
    Label17->SetCaption(QStringLiteral("Checking tracks"));
    Label18->SetCaption(QString());
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    const int scanned = Refresh_List->Count();
    if (scanned == 0) {
        ui::MsgBox(QStringLiteral("The backup could not be found or seems to be empty!"), ui::OKOnly | ui::Exclamation,
                   QStringLiteral("Restore failed"));
        finish();
        return;
    }

    // 8. Restore pass. A file directly in the backup folder goes to the library folder itself.
    ProgressBar1->setMaximum(scanned);
    const QString root = dirlist::Normalized(BackupFolder);
    const listview::ListModel* files = Refresh_List->Model();
    // Tracks with their backup copy's time and other content that no cut leaves: the user's
    // edits, kept and named.
    QStringList kept;
    // Tracks whose place would not lie inside the library folder, each with the reason.
    QStringList outside;
    {
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        WorkFileSweep leftovers;
        for (int r = 1; r <= scanned && !LibraryCommandStopRequested && !LibraryFile.isEmpty(); ++r) {
            YieldToMessageLoop(r, r == scanned);
            const QString folder = files->CellText(r - 1, 1);
            const QString name = files->CellText(r - 1, 2);
            QString targetFolder;
            if (!TargetFolderOf(folder, root, &targetFolder)) continue;
            const QString target = dirlist::Join(targetFolder, name);
            // A track is restored inside the library folder only, as the disk has it (a link on
            // the way there leads elsewhere): one that would not be is named in the report.
            if (const QString why = fs::FileInFolderReason(LibraryFolder, targetFolder, name); !why.isEmpty()) {
                outside.append(why);
                continue;
            }
            // Work files that a killed or cut restore left beside the track go.
            leftovers.RemoveBeside(target);
            RestoreTrack(dirlist::Join(folder, name), targetFolder, target, Label18, &kept);
        }
        // Tracks that could not be flushed to the disk may be lost or cut short by a power cut;
        // the next restore copies a short one again.
        if (QString flushError; !command.End(&flushError)) ReportUnflushedTracks(flushError);
    }
    if (!outside.isEmpty()) ReportTracksOutside(outside);
    if (!kept.isEmpty()) ReportKeptTracks(kept);
    if (LibraryCommandStopRequested || LibraryFile.isEmpty()) {
        RefreshKeepsRowsOf.clear();
        finish();
        return;
    }

    // 9.-10. The refresh brings list and records in line with the restored files and ends
    // the command (box hidden, search list, controls, the remembered row selected again).
    RunLibraryRefresh();
    RefreshKeepsRowsOf.clear();
}

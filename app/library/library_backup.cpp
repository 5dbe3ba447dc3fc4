// Library > Backup: mirrors the library's album folders into the backup folder. Tracks outside
// the library folder are relocated into it first; then every album folder is copied to the
// same place below the backup folder (tracks and the two album pictures, new or newer files
// only); then MP3 files in the backup that no library row accounts for go to the desktop trash,
// and the report says how many. A file that no trash takes (a full disk, no trash folder that
// can be made) stays where it is, and the report names it: nothing is deleted for good.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/backup_folder.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/global.h"
#include "app/library/txn/leftovers.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_files.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_data.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/fs/inside.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVector>
#include <QHash>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");
const QString kPictures[] = {QStringLiteral("Folder.jpg"), QStringLiteral("AlbumArtSmall.jpg")};

QString CleanFolder(const QString& folder) { return dirlist::Normalized(QDir::cleanPath(folder)); }

// The mirror folder of a library folder: the same place below the backup root. Empty for a
// folder that does not lie in the library folder, and for one whose mirror would not lie inside
// the backup folder as the disk has it (a ".." level, a link on the way): nothing is made there.
QString MirrorFolder(const QString& folder) {
    const QString withSlash = AddTrailingBackslash(folder);
    if (!withSlash.startsWith(LibraryFolder)) return {};
    QString relative = withSlash.mid(LibraryFolder.size());
    relative.chop(1);
    const QString mirror = relative.isEmpty() ? dirlist::Normalized(BackupFolder) : BackupFolder + relative;
    if (!fs::OutsideReason(BackupFolder, mirror).isEmpty()) return {};
    return mirror;
}

// The modification time of the backup copy at `path` as RegularFileTime gives it, and its
// length in `size`; `missing` tells whether nothing at all (not even a link) is at `path`.
qint64 CopyTime(const QString& path, bool* missing, qint64* size) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    *missing = false;
    if (::lstat(name.constData(), &st) != 0) {
        *missing = errno == ENOENT;
        return -1;
    }
    if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0) return -1;
    *size = st.st_size;
    return S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_mtim.tv_sec) : -1;
}

// Whether `path` lies in a desktop trash below the backup folder `root` (a backup folder at the
// top of a drive holds the drive's trash, ".Trash" or ".Trash-<uid>"): what the prune put
// there is not pruned again.
bool InTrashFolder(const QString& path, const QString& root) {
    if (!path.startsWith(root + QLatin1Char('/'))) return false;
    const QStringView below = QStringView(path).mid(root.size() + 1);
    for (const QStringView part : below.split(QLatin1Char('/')))
        if (part == QLatin1String(".Trash") || part.startsWith(QLatin1String(".Trash-"))) return true;
    return false;
}


// True when the user stopped the running library command or the library was closed.
bool Stopped() { return LibraryCommandStopRequested || LibraryFile.isEmpty(); }

// True when the track of row `row` (0-based) lies outside the library folder: the backup
// relocates it into the folder first.
bool OutsideLibraryFolder(const listview::ListModel* rows, int row) {
    return !AddTrailingBackslash(rows->CellText(row, FieldFolder)).startsWith(LibraryFolder);
}

// True, after the box that says so, when the backup would relocate a track while a note of the
// library stops every command that moves tracks (txn::StopForForeignNotes).
bool StoppedBeforeRelocating(const listview::ListModel* rows, int n) {
    for (int r = 0; r < n; ++r)
        if (OutsideLibraryFolder(rows, r))
            return txn::StopForForeignNotes(QStringLiteral("Backup report"), QStringLiteral("No track was backed up."));
    return false;
}

}  // namespace

bool FoldersOverlap(const QString& a, const QString& b) {
    const QString ca = AddTrailingBackslash(CleanFolder(a));
    const QString cb = AddTrailingBackslash(CleanFolder(b));
    if (ca.startsWith(cb) || cb.startsWith(ca)) return true;
    return dirlist::IsWithin(a, b) || dirlist::IsWithin(b, a);
}

void ReportOverlappingBackupFolder(const QString& backupFolder) {
    ui::MsgBox(QStringLiteral("The backup folder cannot be equal to, inside or containing the library folder!") +
                   kLineBreak + backupFolder,
               ui::OKOnly | ui::Critical, QStringLiteral("Backup folder refused"));
}

qint64 RegularFileTime(const QString& path) {
    struct stat st {};
    return RegularFileStatus(path, &st);
}

qint64 RegularFileStatus(const QString& path, struct stat* status) {
    return RegularFileStatusAt(AT_FDCWD, QFile::encodeName(path), status);
}

qint64 RegularFileStatusAt(int folder, const QByteArray& name, struct stat* status) {
    if (::fstatat(folder, name.constData(), status, 0) != 0 || !S_ISREG(status->st_mode)) return -1;
    return static_cast<qint64>(status->st_mtim.tv_sec);
}

bool CopyOutOfDate(qint64 sourceTime, qint64 sourceSize, qint64 copyTime, qint64 copySize) {
    return sourceTime > copyTime || (sourceTime == copyTime && sourceSize != copySize);
}

bool CopyOutOfDate(const QString& source, const QString& copy) {
    struct stat s {}, c {};
    const qint64 sourceTime = RegularFileStatus(source, &s);
    const qint64 copyTime = RegularFileStatus(copy, &c);
    return sourceTime >= 0 && copyTime >= 0 && CopyOutOfDate(sourceTime, s.st_size, copyTime, c.st_size);
}

void Base::SelectFirstLibraryRow() {
    if (MP3_List->Count() == 0) return;
    const bool multi = MP3_List->MultiSelect();
    MP3_List->SetMultiSelect(false);
    MP3_List->SetSelectedItem(1);
    MP3_List->SetMultiSelect(multi);
    MP3_List_Click();
}

void Base::ScanIntoRefreshList(const QString& folder) {
    Label17->SetCaption(QString());
    Label18->SetCaption(QString());
    ProgressBar1->setValue(0);
    Refresh_List->Clear();
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(1);
    RefreshScan(folder, true);
    SortRowsByFolder(Refresh_List, 1, 2);
}

bool Base::RelocateOutsideRows() {
    // The list stops sorting itself while relocated rows change folder.
    const listview::ListModel* rows = MP3_List->Model();
    const int n = MP3_List->Count();
    int first = 1;
    while (first <= n && !OutsideLibraryFolder(rows, first - 1)) ++first;
    // Rows inside the library folder are passed over; the bar moves on when the pass yields and
    // at the last row.
    if (first > n) return false;
    MP3_List->SetSorted(false);
    bool relocated = false;
    // The tracks that could not be relocated are said in one box.
    RelocationReport report(n - first + 1);
    for (int i = first; i <= n && !LibraryCommandStopRequested && !LibraryFile.isEmpty(); ++i) {
        YieldToMessageLoop(i, i == n);
        if (!OutsideLibraryFolder(rows, i - 1)) continue;
        Label18->SetCaption(QStringLiteral("Relocating ") + MP3_List->SubItem(i, FieldFilename));
        Relocate_Track_File(i, false);
        relocated = true;
        YieldSometimes(true);
    }
    return relocated;
}

void Base::SortRowsByFolder(listview::ListView* list, int folderColumn, int fileColumn) {
    // A list that keeps itself in this order already is left as it is.
    if (list->Sorted() && list->SortKey() == folderColumn && list->SortOrder() == listview::SortAscending) {
        const listview::ListModel* rows = list->Model();
        bool ordered = true;
        for (int r = 1; r < rows->Count() && ordered; ++r) {
            const int byFolder = rows->CompareCells(folderColumn, rows->Cell(r - 1, folderColumn), rows->Cell(r, folderColumn));
            ordered = byFolder < 0 ||
                      (byFolder == 0 && rows->CompareCells(fileColumn, rows->Cell(r - 1, fileColumn), rows->Cell(r, fileColumn)) <= 0);
        }
        if (ordered) return;
    }
    list->SetSorted(false);
    list->SetSortOrder(listview::SortAscending);
    list->SetSortKey(fileColumn);
    list->SetSorted(true);
    list->SetSortKey(folderColumn);
}

// What the passes of one Library > Backup run share.
struct Base::BackupRun {
    int added = 0, updated = 0, missing = 0, copyFailed = 0, outside = 0, trashed = 0;
    QStringList failedCopies;  // the tracks that could not be copied, each with the system's reason
    // Files that no trash took: they stay in the backup folder, and the report names them.
    QStringList notTrashed;
    // The tracks copied (a copy takes its name once its data is flushed, at the batch's flush).
    struct Copied {
        QString source, target;
        bool added;
    };
    QVector<Copied> copiedTracks;
    QHash<QString, int> expected;  // backup path -> how many rows expect it

    // The mirror folder at hand: the library folder whose pictures were looked at last.
    QString lastPictureFolder;
    bool havePictureFolder = false;
    // The mirror folder of the last library folder was made by this run: nothing was in it
    // then, so its tracks' copies are not looked for.
    bool mirrorMadeNow = false;
    // Names copied into the mirror folder at hand by this run: a file two rows name is copied
    // once (a copy takes its name only at the batch's next flush, so it is not looked for).
    QSet<QString> copiedHere;
    // The library folder at hand (see lastPictureFolder), open (O_PATH) while its tracks are
    // looked at and copied: each track is looked up and opened by its name in it, without
    // walking the folder's path again. -1 where it could not be opened (the whole paths serve).
    int sourceFolderFd = -1;
    // The topmost folders this run made in the backup folder: they hold nothing but the copies
    // and pictures this run put there, so the prune pass does not read them.
    QStringList madeTops;
    BackupRun() = default;
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;
    ~BackupRun() { OpenSourceFolder(QString()); }

    // Holds the library folder `folder` open in place of the last one (none for an empty path).
    void OpenSourceFolder(const QString& folder) {
        if (sourceFolderFd >= 0) ::close(sourceFolderFd);
        sourceFolderFd = folder.isEmpty() ? -1 : ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    // How the file `name` of the library folder at hand is reached: the open folder and the
    // name, or the whole path `path` where the folder is not open.
    std::pair<int, QByteArray> SourceAt(const QString& name, const QString& path) const {
        if (sourceFolderFd >= 0) return {sourceFolderFd, QFile::encodeName(name)};
        return {AT_FDCWD, QFile::encodeName(path)};
    }
    // Work files that a killed run left beside its copies: a copy it did not finish is out of
    // date still, so this run copies into that folder again. Before its first copy into a mirror
    // folder that was there already, the work files of the tracks and pictures of the library
    // folder it mirrors go (the library folder holds a file of that name).
    bool lookForWorkFiles = false;

    void RemoveWorkFiles(const QString& libraryFolder, const QString& mirror) {
        if (!lookForWorkFiles) return;
        lookForWorkFiles = false;
        const QStringList candidates = WorkFileCandidates(mirror);
        if (candidates.isEmpty()) return;
        // The tracks and pictures of the library folder: the files this backup copies there.
        QStringList files;
        dirlist::ListFolder(libraryFolder, QStringLiteral("*"), nullptr, &files);
        QSet<QString> bases;
        for (const QString& name : std::as_const(files)) {
            const bool ours = name.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) ||
                              std::find(std::begin(kPictures), std::end(kPictures), name) != std::end(kPictures);
            if (ours && RegularFileTime(dirlist::Join(libraryFolder, name)) >= 0) bases.insert(name);
        }
        if (!bases.isEmpty()) RemoveWorkFilesMadeFor(mirror, candidates, bases);
    }
    // Takes a file out of the backup folder into the desktop trash; one that no trash takes
    // stays where it is and is named in the report.
    bool Trash(const QString& path) {
        if (txn::MoveToTrash(path)) return true;
        notTrashed.append(path);
        return false;
    }
};

void Base::mnu_Library_Backup_Click() {
    if (MP3_List->Count() == 0 || LibraryFile.isEmpty()) return;
    LibraryCommandGuard guard;
    if (!guard || StoppedBeforeRelocating(MP3_List->Model(), MP3_List->Count())) return;
    if (!ConfirmBackupLocationCheck() || !ChooseBackupFolder()) return;
    MenuRefreshPending = true;

    BackupRun run;
    ClearKnownFolders();
    // 5.-6. Order and lock.
    SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
    SelectFirstLibraryRow();
    DisableControls();
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    BackupRelocationPass();
    BackupMirrorPass(run);
    // A run stopped early knows only part of the expected files: it prunes nothing.
    if (!Stopped()) BackupPrunePass(run);
    QString flushError;
    const bool flushed = command.End(&flushError);
    EndBackup(run, flushed, flushError);
}

// 2. Location check.
bool Base::ConfirmBackupLocationCheck() {
    return ui::MsgBox(QStringLiteral("Before making this Backup all tracks will be checked to see if they are located "
                                     "inside the current Library Folder. Any track located outside this Library Folder "
                                     "will be relocated!") +
                          kLineBreak + QStringLiteral("Proceed with Backup procedure?"),
                      ui::YesNo | ui::Exclamation, QStringLiteral("Location check!")) == ui::Yes;
}

// 3. The backup folder: the stored one, or one the user picks. A folder that is, holds or lies
// inside the library folder would have the prune delete library files: refused. False when
// the command ends here.
bool Base::ChooseBackupFolder() {
    bool browse = BackupFolder.isEmpty();
    if (browse) {
        ui::MsgBox(QStringLiteral("Please select backup media and main folder on next step."),
                   ui::OKOnly | ui::Information, QStringLiteral("Info"));
    } else {
        browse = ui::MsgBox(QStringLiteral("The current Backup folder is set to:") + kLineBreak + BackupFolder +
                                kLineBreak + QStringLiteral("Use this folder?"),
                            ui::YesNo, QStringLiteral("Select Backup folder")) != ui::Yes;
    }
    if (browse) {
        const QString chosen = BrowseForFolder();
        if (chosen.isEmpty()) return false;
        const QString folder = AddTrailingBackslash(CleanFolder(chosen));
        if (FoldersOverlap(folder, LibraryFolder)) {
            ReportOverlappingBackupFolder(folder);
            return false;
        }
        BackupFolder = folder;
        ini::Write(LibraryFile, kLibrarySection, QStringLiteral("BAK_FOLDER"), BackupFolder);
        OptionsValues.LabMainFolder[1] = BackupFolder;
        OptionsValuesChanged();
    } else if (FoldersOverlap(BackupFolder, LibraryFolder)) {
        ReportOverlappingBackupFolder(BackupFolder);
        return false;
    }
    // The mirror paths and the scanned paths are compared exactly: both are made from the
    // folder in one spelling.
    BackupFolder = AddTrailingBackslash(CleanFolder(BackupFolder));
    return true;
}

// 7.-9. Tracks outside the library folder are relocated into it first; the rows are ordered
// again (relocated rows have new folders) and the bar readied for the mirror pass.
void Base::BackupRelocationPass() {
    ShowProgressOverList(QStringLiteral("Checking track locations in current Library"), MP3_List->Count());
    if (RelocateOutsideRows()) {
        SortRowsByFolder(MP3_List, FieldFolder, FieldFilename);
        SelectFirstLibraryRow();
    }
    ShowProgressOverList(QStringLiteral("Backup tracks to ") + BackupFolder, MP3_List->Count());
}

// 10. Mirror pass: each row's track copied to its place below the backup folder when missing
// or out of date there, and the album pictures once per library folder.
void Base::BackupMirrorPass(BackupRun& run) {
    const listview::ListModel* rows = MP3_List->Model();
    const int n = MP3_List->Count();
    // The rows come in folder order: each folder's mirror is found once.
    QString lastFolder, lastMirror;
    bool haveMirror = false;
    for (int i = 1; i <= n && !Stopped(); ++i) {
        const QString folder = rows->CellText(i - 1, FieldFolder);
        const QString name = rows->CellText(i - 1, FieldFilename);
        YieldToMessageLoop(i, i == n);
        if (!haveMirror || folder != lastFolder) {
            lastFolder = folder;
            lastMirror = MirrorFolder(folder);
            haveMirror = true;
        }
        const QString& mirror = lastMirror;
        if (mirror.isEmpty()) {
            // Still outside the library folder (its relocation failed): no place in the backup.
            ++run.outside;
            continue;
        }
        if (!run.havePictureFolder || folder != run.lastPictureFolder) BackupMirrorFolder(run, folder, mirror);
        BackupTrack(run, folder, mirror, name);
    }
}

// The mirror folder of a library folder made, and its album pictures copied when missing or
// out of date there.
void Base::BackupMirrorFolder(BackupRun& run, const QString& folder, const QString& mirror) {
    run.havePictureFolder = true;
    run.lastPictureFolder = folder;
    run.OpenSourceFolder(folder);
    QString madeTop;
    txn::MakeFolders(mirror, &madeTop);
    run.mirrorMadeNow = !madeTop.isEmpty();
    if (run.mirrorMadeNow) run.madeTops.append(madeTop);
    run.copiedHere.clear();
    run.lookForWorkFiles = !run.mirrorMadeNow;
    for (const QString& picture : kPictures) {
        const QString from = dirlist::Join(folder, picture);
        const QString to = dirlist::Join(mirror, picture);
        const auto [at, name] = run.SourceAt(picture, from);
        struct stat status {};
        if (RegularFileStatusAt(at, name, &status) < 0) continue;
        // A folder made now holds no picture yet.
        if (!run.mirrorMadeNow && QFileInfo::exists(to)) {
            if (!CopyOutOfDate(from, to)) continue;
            Label18->SetCaption(QStringLiteral("Refreshing ") + picture);
        } else {
            Label18->SetCaption(QStringLiteral("Saving ") + picture + QStringLiteral(" to ") + mirror);
        }
        run.RemoveWorkFiles(folder, mirror);
        if (!fs::CopyFileKeepingTime(to, from)) ++run.copyFailed;
    }
}

// One row's track: copied when its copy is missing or out of date; a track gone from the
// library folder whose copy the backup holds is restored or taken out of the backup, as the
// user answers.
void Base::BackupTrack(BackupRun& run, const QString& folder, const QString& mirror, const QString& name) {
    const QString source = dirlist::Join(folder, name);
    const QString target = dirlist::Join(mirror, name);
    // The copy is made in its mirror folder only (a name of the record that would place it
    // elsewhere is refused).
    if (const QString outside = fs::FileInFolderReason(BackupFolder, mirror, name); !outside.isEmpty()) {
        ++run.copyFailed;
        run.failedCopies.append(source + QStringLiteral(" (") + outside + QLatin1Char(')'));
        return;
    }
    const auto expect = [&] {
        ++run.expected[target];
        CountKnownFolder(mirror);
    };
    // Looked up (and opened, for a copy) by its name in the library folder held open.
    const auto [sourceAt, sourceName] = run.SourceAt(name, source);
    struct stat sourceStatus {};
    const qint64 sourceTime = RegularFileStatusAt(sourceAt, sourceName, &sourceStatus);
    if (sourceTime >= 0) {
        expect();
        if (!run.copiedHere.isEmpty() && run.copiedHere.contains(name)) return;
        bool knownMissing = run.mirrorMadeNow;
        // A symbolic link at the copy's name is no copy: it goes to the trash and the track is
        // copied whole (one that no trash takes stays, and the track is not copied).
        if (!knownMissing && fs::IsSymbolicLink(target)) {
            if (!run.Trash(target)) {
                ++run.copyFailed;
                return;
            }
            knownMissing = true;
        }
        bool targetMissing = knownMissing;
        qint64 targetSize = -1;
        const qint64 targetTime = knownMissing ? -1 : CopyTime(target, &targetMissing, &targetSize);
        if (targetTime >= 0) {
            // A copy that a power cut left short has its source's time: its length tells.
            if (!CopyOutOfDate(sourceTime, sourceStatus.st_size, targetTime, targetSize)) return;
            Label18->SetCaption(QStringLiteral("Refreshing Track ") + name);
            run.RemoveWorkFiles(folder, mirror);
            QString error;
            if (fs::CopyFileKeepingTime(target, source, &error)) {
                ++run.updated;
                run.copiedTracks.append({source, target, false});
                run.copiedHere.insert(name);
            } else {
                ++run.copyFailed;
                run.failedCopies.append(source + QStringLiteral(" (") + error + QLatin1Char(')'));
            }
        } else {
            Label18->SetCaption(QStringLiteral("Saving Track ") + name + QStringLiteral(" to ") + mirror);
            run.RemoveWorkFiles(folder, mirror);
            QString error;
            if (targetMissing ? fs::CopyNewFileKeepingTimeAt(target, sourceAt, sourceName, source, sourceStatus, &error)
                              : fs::CopyFileKeepingTime(target, source, &error)) {
                ++run.added;
                run.copiedTracks.append({source, target, true});
                run.copiedHere.insert(name);
            } else {
                ++run.copyFailed;
                run.failedCopies.append(source + QStringLiteral(" (") + error + QLatin1Char(')'));
            }
        }
    } else if (QFileInfo(target).isFile()) {
        const int answer = ui::MsgBox(
            QStringLiteral("The current library refers to track ") + name + QStringLiteral(".") + kLineBreak +
                QStringLiteral("This track don't exist any longer, however...") + kLineBreak +
                QStringLiteral("the track is still available in the current backup.") + kLineBreak +
                QStringLiteral("Do you want to restore that track?"),
            ui::YesNo, QStringLiteral("Restore missing track?"));
        if (answer == ui::Yes) {
            Label18->SetCaption(QStringLiteral("Restoring Track ") + name + QStringLiteral(" to ") + folder);
            // Back into the library folder only.
            if (const QString outside = fs::OutsideReason(LibraryFolder, source); !outside.isEmpty()) {
                ++run.copyFailed;
                run.failedCopies.append(target + QStringLiteral(" (") + outside + QLatin1Char(')'));
            } else {
                txn::MakeFolder(folder);
                if (!fs::CopyFileKeepingTime(source, target)) ++run.copyFailed;
            }
            // The backup copy stays expected either way: it is the track's only copy.
            expect();
        } else {
            Label18->SetCaption(QStringLiteral("Removing Track ") + name + QStringLiteral(" from ") + mirror);
            // The track's last copy: the trash keeps it (or it stays where it is).
            run.Trash(target);
            ++run.missing;
        }
    } else {
        ++run.missing;
    }
}

// 11. Prune pass: files of the backup folder that no row expects go to the trash, and a folder
// left without MP3 files loses the pictures the backup wrote there.
void Base::BackupPrunePass(BackupRun& run) {
    // The copies waiting for the batch's flush get their names first: the scan must see them,
    // or a mirror folder holding only waiting copies would look empty and be removed.
    fs::DurabilityBatch::FlushNow();
    // The folders this run made hold only what it put there: they are not read.
    scanPassOver_ = QSet<QString>(run.madeTops.cbegin(), run.madeTops.cend());
    ScanIntoRefreshList(BackupFolder);
    scanPassOver_.clear();
    Label17->SetCaption(QStringLiteral("Removing non-existing Library tracks from Backup"));
    Label18->SetCaption(QString());
    ProgressBar1->setValue(0);
    const int scanned = Refresh_List->Count();
    if (scanned > 0) ProgressBar1->setMaximum(scanned);
    const QString root = dirlist::Normalized(BackupFolder);
    const listview::ListModel* files = Refresh_List->Model();
    // The folders files were taken out of, in the order met, each looked at once after the pass
    // (a listing of the folder after each of its files cost a folder of n files n listings).
    QStringList prunedFolders;
    QSet<QString> noted;
    for (int r = 1; r <= scanned && !Stopped(); ++r) {
        YieldToMessageLoop(r, r == scanned);
        // A scanned file is kept when an expected entry names it exactly; each entry confirms
        // as many files as rows expect it.
        const QString path = files->CellText(r - 1, 0);
        if (InTrashFolder(path, root)) continue;
        const auto found = run.expected.find(path);
        if (found != run.expected.end() && found.value() > 0) {
            --found.value();
            Label18->SetCaption(QStringLiteral("Confirming ") + path);
            continue;
        }
        const QString folder = files->CellText(r - 1, 1);
        Label18->SetCaption(QStringLiteral("Removing ") + files->CellText(r - 1, 2) + QStringLiteral(" from ") + folder);
        // Files the library does not hold may be the user's own music: they go to the trash,
        // not away for good.
        if (run.Trash(path)) ++run.trashed;
        if (folder != root && !noted.contains(folder)) {
            noted.insert(folder);
            prunedFolders.append(folder);
        }
    }
    // A folder left without MP3 files loses the pictures the backup wrote there and goes when
    // nothing else is left in it; the user's other files stay.
    for (const QString& folder : std::as_const(prunedFolders)) {
        QStringList left;
        if (!dirlist::ListFolder(folder, QStringLiteral("*.mp3"), nullptr, &left) || !left.isEmpty()) continue;
        for (const QString& picture : kPictures) {
            const QString picturePath = dirlist::Join(folder, picture);
            if (QFileInfo(picturePath).isFile() && run.Trash(picturePath)) ++run.trashed;
        }
        txn::RemoveFolder(folder);
    }
}

// 12. End, after the batch ended (`flushed` false, with the reason, when a flush failed). A copy
// that could not be flushed to the disk did not take its name: the report counts only the copies
// in place and names the failure.
void Base::EndBackup(BackupRun& run, bool flushed, const QString& flushError) {
    if (!flushed) {
        run.added = run.updated = 0;
        for (const BackupRun::Copied& c : std::as_const(run.copiedTracks)) {
            if (RegularFileTime(c.target) >= 0 && !CopyOutOfDate(c.source, c.target))
                ++(c.added ? run.added : run.updated);
            else
                ++run.copyFailed;
        }
    }
    if (!LibraryFile.isEmpty()) {
        QString report = QString::number(MP3_List->Count()) + QStringLiteral(" tracks in Library.") + kLineBreak +
                         QString::number(run.added) + QStringLiteral(" tracks added to backup folder.") + kLineBreak +
                         QString::number(run.updated) + QStringLiteral(" tracks updated.");
        if (run.trashed > 0)
            report += kLineBreak + QString::number(run.trashed) +
                      QStringLiteral(" files not in the Library were moved to the trash.");
        if (!run.notTrashed.isEmpty())
            report += kLineBreak + NamedPathsText(QString::number(run.notTrashed.size()) +
                                                      QStringLiteral(" files not in the Library could not be moved to "
                                                                     "the trash and were left in the backup folder:"),
                                                  run.notTrashed);
        if (run.copyFailed > 0)
            report += kLineBreak + QString::number(run.copyFailed) + QStringLiteral(" files could not be copied.");
        if (!flushed)
            report += kLineBreak + QStringLiteral("The backup could not be written to the disk: ") + flushError +
                      QStringLiteral(".");
        if (!run.failedCopies.isEmpty()) report += NamedPathsText(QString(), run.failedCopies);
        if (run.outside > 0)
            report += kLineBreak + QString::number(run.outside) +
                      QStringLiteral(" tracks outside the Library Folder were not backed up.");
        if (!LibraryCommandStopRequested) ui::MsgBox(report, ui::OKOnly, QStringLiteral("Backup report"));
    }
    HideProgressOverList();
    EnableControls();
    if (run.missing > 0 && !Stopped() &&
        ui::MsgBox(QStringLiteral("One or more tracks in the current library don't exist anymore!") + kLineBreak +
                       QStringLiteral("Do you want to refresh the current library?"),
                   ui::YesNo, QStringLiteral("Library not up-to-date")) == ui::Yes)
        RunLibraryRefresh();
}

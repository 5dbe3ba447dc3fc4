// Library > Delete: removes a library file set (the library file, its track-record file and
// its free-ID file). The album folders and the tracks stay where they are.

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/search/searches.h"
#include "app/settings/options_data.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLF = QStringLiteral("\n");
const QString kCR = QStringLiteral("\r");
const QString kDeleteFailureTitle = QStringLiteral("Library Delete");

// The companions of a library file that may be deleted with it, and the named files that
// are left alone.
struct Companions {
    QStringList deletable;
    QStringList leftAlone;
};

// Reads ALBUMLIB_NAME and FREEID_NAME of `libraryFile`. A named file is deleted only when it
// is a file of its kind as the library load takes it, is not the library file itself, and is
// none of the files in `protectedFiles` (the open library's set, when another library goes);
// every other named, existing path is left alone. An empty key names nothing, and a key
// naming the library file itself is passed over (the file goes as the library file).
Companions ReadCompanions(const QString& libraryFile, const QStringList& protectedFiles) {
    Companions result;
    bool recordValid = true, freeValid = true;
    const QString record = ini::ReadChecked(libraryFile, kLibrarySection, QStringLiteral("ALBUMLIB_NAME"), &recordValid,
                                            QString(), kLibraryValueBuffer);
    const QString freeIds = ini::ReadChecked(libraryFile, kLibrarySection, QStringLiteral("FREEID_NAME"), &freeValid,
                                             QString(), kLibraryValueBuffer);
    const qint32 idCount = std::min<qint32>(
        ini::Read(libraryFile, kLibrarySection, QStringLiteral("ID_COUNT"), QString(), kLibraryValueBuffer).toInt(),
        kMaxTrackId);
    auto consider = [&](const QString& path, bool valid, bool ofKind) {
        if (path.isEmpty()) return;
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) return;  // nothing there to delete
        // The library file goes as itself, never through a key.
        if (fs::SameTarget(path, libraryFile)) return;
        bool ok = valid && ofKind && !result.deletable.contains(path);
        for (const QString& p : protectedFiles)
            if (ok && !p.isEmpty() && fs::SameTarget(path, p)) ok = false;
        if (ok) {
            result.deletable.append(path);
        } else if (!result.leftAlone.contains(path) && !result.deletable.contains(path)) {
            result.leftAlone.append(path);
        }
    };
    consider(record, recordValid, !record.isEmpty() && IsTrackRecordFile(record));
    // The change journal goes with its record file.
    if (result.deletable.contains(record))
        consider(TrackRecordJournalPath(record), true, IsTrackRecordJournal(TrackRecordJournalPath(record)));
    consider(freeIds, freeValid, !freeIds.isEmpty() && IsFreeIdFileOfLibrary(freeIds, std::max(idCount, 0)));
    return result;
}

// The program's own files beside the record file `recordFile` that belong to it alone: the notes
// (the undo journal, the moves note, the note of the tracks being written, the library-move
// note), this user's history of its commands, and the lock file.
QStringList NotesOf(const QString& recordFile) {
    QStringList files;
    for (const char* suffix : {".inplace", ".moves", ".writing", ".library-move"})
        files.append(recordFile + QLatin1String(suffix));
    files.append(fs::NoteHistoryPath(recordFile));
    files.append(shell::LibraryLock::LockFileOf(recordFile));
    return files;
}

// Removes the notes and the lock file of the record file `recordFile`, which went: a new library
// of the same name never meets them. Only a regular file of the user's with one name goes (what
// else stands at such a name is the user's).
void RemoveNotesOf(const QString& recordFile) {
    for (const QString& path : NotesOf(recordFile)) {
        fs::NoteState state = fs::NoteState::Absent;
        QString reason;
        const int fd = fs::OpenNote(path, &state, &reason);
        if (fd < 0) continue;
        ::close(fd);
        txn::RemoveWorkFile(path);
    }
}

// True when the record file `recordFile` that a library file names is not here to be read by
// this user: missing, or in a folder or file of another account (a library made by another
// account or on another computer, on a disk brought here).
bool RecordFileNotHere(const QString& recordFile) {
    if (recordFile.isEmpty()) return false;
    const QByteArray name = QFile::encodeName(recordFile);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
    return ::access(name.constData(), R_OK) != 0;
}

// How the deletion of one file ended.
enum class Deleted { Yes, Not, Unflushed };

// Deletes a file, its folder flushed: the library file's removal is on the disk before its
// record files go, so a power cut never brings back a library file without them. Not, with the
// system's reason, when it is still there; Unflushed, with the reason, when its name went but
// the removal could not be flushed (a power cut may bring it back).
Deleted DeleteOne(const QString& path, QString* reason) {
    if (txn::RemoveName(path, reason)) return Deleted::Yes;
    const QFileInfo info(path);
    return info.exists() || info.isSymLink() ? Deleted::Not : Deleted::Unflushed;
}

// Deletes the library file and then its deletable companions. False when the library file
// could not be deleted: nothing else is then deleted. The files that stay are reported.
bool DeleteLibraryFileSet(const QString& libraryFile, const Companions& companions) {
    QString reason;
    switch (DeleteOne(libraryFile, &reason)) {
    case Deleted::Yes:
        break;
    case Deleted::Not:
        ui::MsgBox(QStringLiteral("The Library file could not be deleted:") + kLF + kCR + libraryFile + kLF + kCR +
                       reason + kLF + kCR + QStringLiteral("Nothing was deleted."),
                   ui::OKOnly | ui::Exclamation, kDeleteFailureTitle);
        return false;
    case Deleted::Unflushed: {
        // Its record files stay: a power cut must not bring back a library file without them.
        QString text = QStringLiteral("The Library file was deleted, but its removal could not be written to the disk:") +
                       kLF + kCR + libraryFile + kLF + kCR + reason + kLF + kCR + kCR +
                       QStringLiteral("These files named by it were left in place:");
        for (const QString& path : companions.deletable + companions.leftAlone) text += kLF + kCR + path;
        ui::MsgBox(text, ui::OKOnly | ui::Exclamation, kDeleteFailureTitle);
        return true;
    }
    }
    QStringList left = companions.leftAlone;
    QStringList failed, unflushed;
    for (const QString& path : companions.deletable) {
        switch (DeleteOne(path, &reason)) {
        case Deleted::Yes:
            break;
        case Deleted::Not:
            failed.append(path + QStringLiteral(" (") + reason + QLatin1Char(')'));
            break;
        case Deleted::Unflushed:
            unflushed.append(path + QStringLiteral(" (") + reason + QLatin1Char(')'));
            break;
        }
    }
    if (!left.isEmpty() || !failed.isEmpty()) {
        QString text = QStringLiteral("The Library file was deleted, but these files named by it were left in place:");
        for (const QString& path : std::as_const(left)) text += kLF + kCR + path;
        for (const QString& path : std::as_const(failed)) text += kLF + kCR + path;
        if (!left.isEmpty())
            text += kLF + kCR + kCR +
                    QStringLiteral("Files that are not track or ID files of this Library are never deleted.");
        ui::MsgBox(text, ui::OKOnly | ui::Exclamation, kDeleteFailureTitle);
    }
    if (!unflushed.isEmpty()) {
        QString text = QStringLiteral("The Library file was deleted, but the removal of these files named by it could "
                                      "not be written to the disk:");
        for (const QString& path : std::as_const(unflushed)) text += kLF + kCR + path;
        ui::MsgBox(text, ui::OKOnly | ui::Exclamation, kDeleteFailureTitle);
    }
    return true;
}

// Says that another program has the library open (`holder`, as its lock names it) and nothing
// was deleted.
QString LibraryInUseText(const QString& chosen, const QString& holder) {
    return QStringLiteral("The Library ") + chosen + QStringLiteral(" is in use by another program:") + kLF + kCR +
           (holder.isEmpty() ? QStringLiteral("(unknown)") : holder) + kLF + kCR + kCR +
           QStringLiteral("Nothing was deleted.");
}

// Asks whether to delete only the library file of a library whose record files are elsewhere.
QString RecordFilesElsewhereText(const QString& name, const QString& recordFile, const QString& chosen) {
    return QStringLiteral("The track-record file of the Library named ") + name +
           QStringLiteral(" is not here or cannot be read by this user:") + kLF + kCR + recordFile + kLF + kCR + kCR +
           QStringLiteral("The Library was made by another account or on another computer, and it "
                          "is still used wherever its record files are.") +
           kLF + kCR + QStringLiteral("Only the Library file would be deleted:") + kLF + kCR + chosen + kLF + kCR + kCR +
           QStringLiteral("Do you want to delete the Library file?");
}

// Asks whether to delete, and so close, the open library.
QString DeleteCurrentLibraryText() {
    return QStringLiteral("The Library you want to delete is the current Library.") + kLF + kCR +
           QStringLiteral("If you delete this Library, the current library will be closed as well.") + kLF + kCR +
           QStringLiteral("Are you sure you want to delete the current library?") + kLF + kCR + kCR +
           QStringLiteral("NOTE: The Libray folders and tracks will remain untouched.");
}

}  // namespace

void Base::mnu_Library_Delete_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    if (LibraryDataFolder.isEmpty())
        LibraryDataFolder = AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() : AppFolder;
    const QString filter = QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) +
                           QStringLiteral("*.otl") + QChar(0);
    const QString chosen = ShowFileDialog(this, 1, QStringLiteral("Delete Library"), QString(), filter,
                                          LibraryDataFolder, QStringLiteral("otl"), false);
    if (!chosen.isEmpty() && FileExists(chosen) && chosen.endsWith(QLatin1String(".otl"), Qt::CaseSensitive)) {
        DisableControls();
        // The open library is known by the file itself, so a link to it or another spelling of
        // its path deletes and closes the open library.
        const bool isOpen = !LibraryFile.isEmpty() && (chosen == LibraryFile || fs::SameTarget(chosen, LibraryFile));
        // A library another program has open is not deleted from under it; its lock is held
        // while this one deletes it, and its lock file goes with it.
        // The lock is the catalogue's: the one of the record file the library file names.
        const QString recordFile = ini::Read(chosen, kLibrarySection, QStringLiteral("ALBUMLIB_NAME"), QString(),
                                             kLibraryValueBuffer);
        shell::LibraryLock lock;
        QString holder;
        // (A library file that names the open library's record file meets this program's own
        // lock: that record file is left alone below.)
        const bool ownCatalogue = !TrackRecordFile.isEmpty() && shell::LibraryLock::LockFileOf(recordFile) ==
                                                                  shell::LibraryLock::LockFileOf(TrackRecordFile);
        if (!isOpen && !recordFile.isEmpty() && !ownCatalogue &&
            lock.Take(recordFile, &holder, false) == shell::LibraryLock::Result::InUse) {
            ui::MsgBox(LibraryInUseText(chosen, holder), ui::OKOnly | ui::Exclamation, QStringLiteral("Library in use"));
            EnableControls();
            MP3_List->setFocus();
            return;
        }
        // Once the library file and its record file went, the notes and the lock file beside the
        // record file go with them.
        const auto removeLockFile = [&] {
            if (!FileExists(chosen) && !recordFile.isEmpty() && !QFileInfo::exists(recordFile)) RemoveNotesOf(recordFile);
        };
        QString name = GetFileNamePart(chosen);
        name.chop(4);
        if (!isOpen && RecordFileNotHere(recordFile)) {
            // A library whose record files are elsewhere (another account, another computer):
            // only the library file can go here, and the library lives on where they are.
            const QString text = RecordFilesElsewhereText(name, recordFile, chosen);
            if (ui::MsgBox(text, ui::YesNo | ui::Exclamation | ui::DefaultButton2, QStringLiteral("Delete Libray?")) == ui::Yes)
                DeleteLibraryFileSet(chosen, Companions{});
            EnableControls();
        } else if (!isOpen) {
            const QString text = QStringLiteral("Are you sure you want to delete the Library named ") + name +
                                 QStringLiteral(" ?") + kLF + kCR + kCR +
                                 QStringLiteral("NOTE: The Libray folders and tracks will remain untouched.");
            if (ui::MsgBox(text, ui::YesNo | ui::Exclamation, QStringLiteral("Delete Libray?")) == ui::Yes) {
                // Another library's file may name the open library's files: those stay.
                const Companions companions =
                    ReadCompanions(chosen, {LibraryFile, TrackRecordFile, FreeIdFile});
                DeleteLibraryFileSet(chosen, companions);
                removeLockFile();
            }
            EnableControls();
        } else {
            if (ui::MsgBox(DeleteCurrentLibraryText(), ui::YesNo | ui::Exclamation, QStringLiteral("Delete current Libray?")) !=
                ui::Yes) {
                EnableControls();
            } else {
                const Companions companions = ReadCompanions(LibraryFile, {});
                // The library stays open unless its library file is gone.
                if (DeleteLibraryFileSet(LibraryFile, companions)) {
                    ResetSearch();
                    CloseLibrary();
                    removeLockFile();
                    ShowFolderSettings();
                    MenuRefreshPending = true;
                    // Ripping into a library needs an open library.
                    // The box's own click step runs as for a click: the MP3 destination
                    // folder becomes editable again.
                    OptionsData& o = OptionsValues;
                    o.chkDestLibrary.checked = false;
                    o.txtDestMP3.enabled = o.cmdBrowseMP3Enabled = true;
                    OptionsValuesChanged();
                    RipSettings.MP3_Rip_To = false;
                    WriteSetting(QStringLiteral("RipData"), QStringLiteral("MP3_Rip_To"), QStringLiteral("False"));
                }
                EnableControls();
            }
        }
    }
    MP3_List->setFocus();
}

// Library > New: a new library file set, filled from its main folder by the library refresh.

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/txn/leftovers.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/search/searches.h"
#include "app/settings/naming.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/settings/settings.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

const QString kNewLibraryTitle = QStringLiteral("New Library");

// Anything at the path, a dangling link included, takes the name.
bool NameTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The track-record and free-ID file names of a new library in `dataFolder` (ending in "/"):
// "Trackfile" and "IDfile" with the first three-digit number (000 to 999) for which neither
// file exists and neither is the library file itself. False when every number is taken.
bool FreeCompanionNames(const QString& dataFolder, const QString& libraryFile, QString* records, QString* freeIds) {
    for (int counter = 1000; counter <= 1999; ++counter) {
        const QString number = QString::number(counter).right(3);
        const QString r = dataFolder + QStringLiteral("Trackfile") + number + QStringLiteral(".tri");
        const QString f = dataFolder + QStringLiteral("IDfile") + number + QStringLiteral(".tri");
        if (NameTaken(r) || NameTaken(f) || r == libraryFile || f == libraryFile) continue;
        *records = r;
        *freeIds = f;
        return true;
    }
    return false;
}

// A value as the library file holds it: one line.
QString OneLine(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

// The new library's file, as the user names it in the save dialog (empty when cancelled).
QString AskNewLibraryFile(QWidget* parent) {
    if (LibraryDataFolder.isEmpty())
        LibraryDataFolder = AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() : AppFolder;
    const QString filter = QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) +
                           QStringLiteral("*.otl") + QChar(0);
    return ShowFileDialog(parent, 2, QStringLiteral("Save New Library As"), QString(), filter, LibraryDataFolder,
                          QStringLiteral("otl"), false);
}

// The library file's content: the names of its record and free-ID files, its row counts and
// its folders.
QString NewLibraryContent(const QString& recordFile, const QString& freeIdFile, const QString& rows,
                          const QString& mainFolder, const QString& backupFolder) {
    return QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=") + OneLine(recordFile) + QStringLiteral("\r\nFREEID_NAME=") +
           OneLine(freeIdFile) + QStringLiteral("\r\nALBUM_COUNT=") + rows + QStringLiteral("\r\nID_COUNT=") + rows +
           QStringLiteral("\r\nLIB_FOLDER=") + OneLine(mainFolder) + QStringLiteral("\r\nBAK_FOLDER=") +
           OneLine(backupFolder) + QStringLiteral("\r\n");
}

// Tells that every record and free-ID file name in `dataFolder` is taken: no library is made.
void ReportNoFreeNames(const QString& dataFolder) {
    ui::MsgBox(QStringLiteral("There is no free name left for the track files of a new Library in the folder ") +
                   dataFolder + QStringLiteral("\n\r") +
                   QStringLiteral("(Trackfile000.tri to Trackfile999.tri or IDfile000.tri to IDfile999.tri are "
                                  "all in use.)") +
                   QStringLiteral("\n\r") + QStringLiteral("No Library was created."),
               ui::OKOnly | ui::Exclamation, kNewLibraryTitle);
}

// The new library's main folder, asked for until one is given (ending in "/").
QString AskMainFolder() {
    ui::MsgBox(QStringLiteral("Please locate or create the Main Folder for this new Library..."),
               ui::OKOnly | ui::Information, QStringLiteral("Info"));
    QString mainFolder;
    while (mainFolder.isEmpty()) mainFolder = BrowseForFolder();
    return AddTrailingBackslash(mainFolder);
}

// The backup folder, when the user locates one now (ending in "/"); empty when not.
QString AskBackupFolder() {
    QString backupFolder;
    const QString backupQuestion = QStringLiteral("Do you want to locate a Backup folder now?") +
                                   QStringLiteral("\n\r") + QStringLiteral("If so, please locate that folder.");
    if (ui::MsgBox(backupQuestion, ui::YesNo, QStringLiteral("Library Backup?")) == ui::Yes) {
        for (;;) {
            const QString folder = BrowseForFolder();
            if (!folder.isEmpty()) {
                backupFolder = AddTrailingBackslash(folder);
                break;
            }
            const QString discard = QStringLiteral("No folder was selected!") + QStringLiteral("\n\r") +
                                    QStringLiteral("Discard Backup folder for now?");
            if (ui::MsgBox(discard, ui::YesNo, QStringLiteral("Library Backup?")) == ui::Yes) break;
        }
    }
    return backupFolder;
}

// Writes the new library's files: the record and free-ID files first (new, empty), then the
// library file `chosen` with `content`, which names them, replacing any file of its name only
// once the new content is on disk. False with `*error` when one could not be written.
bool WriteNewLibraryFiles(const QString& chosen, const QString& recordFile, const QString& freeIdFile,
                          const QString& content, QString* error) {
    // Each new one is placed as a replacement is (flushed with its folder), so that its name is
    // on the disk before the library file that names it.
    const bool recordsMade = !QFileInfo::exists(recordFile), freeIdsMade = !QFileInfo::exists(freeIdFile);
    const auto removeMade = [&] {
        // The empty files made for it go again (nothing else can name them).
        if (recordsMade) txn::RemoveName(recordFile);
        if (freeIdsMade) txn::RemoveName(freeIdFile);
    };
    if ((freeIdsMade && !fs::ReplaceFileWithData(freeIdFile, QByteArray(), error)) ||
        (recordsMade && !fs::ReplaceFileWithData(recordFile, QByteArray(), error))) {
        removeMade();
        return false;
    }
    if (!fs::ReplaceFileWithData(chosen, content.toUtf8(), error)) {
        // A library file that took its name but whose folder could not be flushed names the
        // record and free-ID files: they stay with it.
        QFile placed(chosen);
        if (!placed.open(QIODevice::ReadOnly) || placed.readAll() != content.toUtf8()) removeMade();
        return false;
    }
    return true;
}

}  // namespace

void Base::mnu_Library_New_Click() {
    LibraryCommandGuard guard;
    if (!guard) return;
    CloseLibrary();
    // The closed library's names leave the search lists; the scan fills them anew.
    ResetSearch();
    Create_New_Library();
    if (!LibraryFile.isEmpty() && FileExists(LibraryFile)) {
        LastUsedLibrary = LibraryFile;
        // The new library is whole; only the setting that opens it next time may be lost.
        if (!WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), LastUsedLibrary))
            ui::MsgBox(QStringLiteral("The settings could not be saved:") + QStringLiteral("\n\r") +
                           settings::StoreFile(SettingsAppName),
                       ui::OKOnly | ui::Exclamation, kNewLibraryTitle);
    }
    ShowFolderSettings();
    MenuRefreshPending = true;
}

void Base::Create_New_Library() {
    const QString chosen = AskNewLibraryFile(this);
    if (chosen.isEmpty()) return;

    // The record files are always new ones: a library file of the same name that is replaced
    // lends nothing, so no other library's records are taken over.
    QString recordFile, freeIdFile;
    if (!FreeCompanionNames(DataFolder, chosen, &recordFile, &freeIdFile)) {
        ReportNoFreeNames(DataFolder);
        return;
    }

    // The new catalogue is this program's from the start: its lock is taken before any of its
    // files is made, and let go again (its lock file with it, when made now) if none is made.
    const QString lockFile = shell::LibraryLock::LockFileOf(recordFile);
    bool lockFileMade = false;
    const auto letLockGo = [&] {
        if (!OpenLibraryLock().Held()) return;
        OpenLibraryLock().Release();
        if (lockFileMade) txn::RemoveWorkFile(lockFile);
    };

    DisableControls();
    const auto refuse = [&](const QString& error) {
        letLockGo();
        EnableControls();
        ui::MsgBox(QStringLiteral("The Library file could not be written:") + QStringLiteral("\n\r") + chosen +
                       QStringLiteral("\n\r") + error + QStringLiteral("\n\r") +
                       QStringLiteral("No Library was created."),
                   ui::OKOnly | ui::Exclamation, kNewLibraryTitle);
    };
    // The library file is written once, whole, with its folders: a run cut on the way leaves no
    // new library or the whole one, never one without its main folder. Whether it can be
    // written is known before the user is asked for the folders.
    // A run ended on the way left its work file beside the library file: it goes first.
    RemoveWorkFilesBeside({chosen});
    if (const QString probe = fs::NewWorkFileBeside(chosen); probe.isEmpty()) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    } else {
        txn::RemoveWorkFile(probe);
    }

    const QString mainFolder = AskMainFolder();
    const QString backupFolder = AskBackupFolder();

    lockFileMade = !QFileInfo::exists(lockFile) && !QFileInfo(lockFile).isSymLink();
    if (!TakeLibraryLock(chosen, recordFile, true)) return;

    const QString content =
        NewLibraryContent(recordFile, freeIdFile, QString::number(MP3_List->Count()), mainFolder, backupFolder);
    if (QString error; !WriteNewLibraryFiles(chosen, recordFile, freeIdFile, content, &error)) {
        refuse(error);
        return;
    }

    LibraryFile = chosen;
    LibraryFileName = GetFileNamePart(chosen);
    LibraryDataFolder = GetParentFolder(chosen);
    WriteSetting(QStringLiteral("Folders"), QStringLiteral("Album"), LibraryDataFolder);
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium - ") + LibraryFileName.left(LibraryFileName.size() - 4));
    TrackRecordFile = recordFile;
    // A new identity: notes that a deleted library of the record file's name left never act for
    // this one. Where it cannot be written, the first command that needs a note says why.
    fs::MakeNoteHistoryAnew(recordFile);
    FreeIdFile = freeIdFile;
    LibraryFolder = mainFolder;
    txn::MakeFolder(LibraryFolder + QStringLiteral("Quarantaine"));
    QuarantineFolder = LibraryFolder + QStringLiteral("Quarantaine");
    BackupFolder = backupFolder;

    FreeIdCount = 0;
    FreeIds.fill(0, 1);
    IdCount = 0;
    EnableControls();

    ui::MsgBox(QStringLiteral("On the next step, the selected Library Folder and subfolders will be scanned to "
                              "collect any mp3 track."),
               ui::OKOnly | ui::Exclamation, QStringLiteral("MP3 Scan"));
    // Library > Refresh, under the guard this command holds.
    RunLibraryRefresh();
    ResetFileNameScheme();
    ResetFolderScheme();
}

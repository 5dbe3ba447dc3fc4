// Leaving the program: Library > Exit is the only way out the user has; the close box is
// refused. When the application or the desktop session ends, the window lets itself be
// closed after the same clean-up.

#include "app/window/base.h"
#include "app/library/tracks_guard.h"

#include "app/cd/cd.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "platform/fs/fs.h"
#include "platform/shell/shell.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoreApplication>
#include <QTimer>

void Base::EndApplication(int code) {
    // Not quit(): a window that refuses to close (the album window) would make it fail.
    QCoreApplication::exit(code);
}

std::function<void(int)> Base::EndProcess = &Base::EndApplication;

const QStringList& Base::WorkFileNames() {
    // Only the program's own work files, by name: the data folder is also the default target
    // of rips and conversions, and the user's own files there must stay.
    static const QStringList names = {
        // Pictures: the tag panel's cover, the player's and the print reports' covers, the
        // album tagging covers, the ripper's cover, the quick retag and filename tagging covers.
        QStringLiteral("Cover.jpg"), QStringLiteral("Playing.jpg"), QStringLiteral("PrintCover.jpg"),
        QStringLiteral("STBCover.jpg"), QStringLiteral("STCover.jpg"), QStringLiteral("RipCover.jpg"),
        QStringLiteral("QCover.jpg"), QStringLiteral("FT_Cover.jpg"),
        // Temporary audio: the tag rewrite, the duration check and the player's play copies.
        QStringLiteral("Temp.mp3"), QStringLiteral("CheckTime.mp3"), QStringLiteral("Play00.mp3"),
        QStringLiteral("Play01.mp3"), QStringLiteral("Play02.mp3")};
    return names;
}

void Base::closeEvent(QCloseEvent* event) {
    if (quitRequested_) {
        ExitCleanUp();
        event->accept();
        return;
    }
    // Form_QueryUnload: every other close request is refused; Library > Exit ends the program.
    event->ignore();
}

void Base::ExitCleanUp() {
    if (cleanedUp_) return;
    cleanedUp_ = true;
    // 1. Releasing the graph ends playback.
    MediaControl.reset();
    MediaPosition.reset();
    BasicAudio.reset();
    // 2. The CD devices, only when the CD player was ever started.
    if (CdDriveNumber > 0) {
        if (CdPlayerObject) CdPlayerObject->UnloadAll();
        CdPlayerObject.reset();
        if (CdLookupOpen && cDiscora1) cDiscora1->DeInit();
    }
    // 3-4. The work files; nothing at all when the data folder is not known.
    if (DataFolder.isEmpty() || QDir::isRelativePath(DataFolder)) return;
    for (const QString& name : WorkFileNames()) {
        const QString path = DataFolder + name;
        const QFileInfo info(path);
        if (info.isFile() || info.isSymLink()) txn::RemoveWorkFile(path);
    }
}

void Base::mnu_Library_Exit_Click() {
    // A running library command ends its loop at the next row; the program ends once the
    // handlers return.
    LibraryCommandStopRequested = true;
    // A running library move writes the records of the rows it moved so far.
    if (MoveExitStep) MoveExitStep();
    // What the running command's durability batch holds (the library file's counters) goes to
    // disk now, whatever the command still does as its loop ends; the record changes it holds
    // after the tracks they describe.
    TrackRecordBatch::WriteNow();
    fs::DurabilityBatch::FlushNow();
    ExitCleanUp();
    instanceLock_.reset();
    // Every loop that yields (a library command, Play's search for an entry that starts) ends,
    // and the window lets itself be closed.
    quitRequested_ = true;
    // No timer step runs while the program ends.
    if (Main_Timer) Main_Timer->stop();
    EndProcess(0);
}

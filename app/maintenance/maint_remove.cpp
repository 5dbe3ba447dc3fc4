// Tracks > Remove (the tracks leave the library, their files stay) and Tracks > ERASE (their
// files are deleted too), each for the current row, its album or the selection.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "app/tags/mpeg.h"
#include "platform/dirlist/dirlist.h"
#include "platform/ini/ini.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

enum Scope { ScopeTrack = 0, ScopeAlbum = 1, ScopeSelection = 2 };

const QString kLineBreak = QStringLiteral("\n\r");

void ReportEraseError(const QString& path, const QString& title) {
    ui::MsgBox(QStringLiteral("An error occured whilst trying to erase following track:") + kLineBreak + path,
               ui::OKOnly | ui::Information, title);
}

// "Error <number>: <the system's text>"
QString SystemErrorTitle(int error) {
    return QStringLiteral("Error ") + QString::number(error) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

// How erasing a track's file ended.
enum class Erased { Done, NotInTrash };

// Erases a track's file into the desktop trash. A path that is not an MP3 file (a record naming
// another file, a pipe) is not touched: the track counts as one whose file is missing, and the
// failure is reported. A file that no trash can take (a full disk, no trash on its mount) stays
// where it is: nothing is deleted for good.
Erased EraseTrackFile(const QString& path) {
    if (!IsTrackFile(path)) {
        const bool exists = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        ReportEraseError(path, exists ? QStringLiteral("Error: not an MP3 track file") : SystemErrorTitle(ENOENT));
        return Erased::Done;
    }
    return txn::MoveToTrash(path) ? Erased::Done : Erased::NotInTrash;
}

}  // namespace

void Base::mnu_Library_Remove_MP3_Click() { RemoveTracks(ScopeTrack, false); }
void Base::mnu_Library_Remove_Album_Click() { RemoveTracks(ScopeAlbum, false); }
void Base::mnu_Library_Remove_Selection_Click() { RemoveTracks(ScopeSelection, false); }
void Base::mnu_Tracks_Delete_Track_Click() { RemoveTracks(ScopeTrack, true); }
void Base::mnu_Tracks_Delete_Album_Click() { RemoveTracks(ScopeAlbum, true); }
void Base::mnu_Tracks_Delete_Selection_Click() { RemoveTracks(ScopeSelection, true); }

void Base::RemoveTracks(int scope, bool erase) {
    LibraryCommandGuard guard;
    if (!guard) return;
    const int current = MP3_List->SelectedItem();
    if (current == 0) return;

    QVector<int> rows;
    if (scope == ScopeTrack) {
        rows.append(current);
    } else if (scope == ScopeSelection) {
        rows = MP3_List->SelectedIndexes();
    } else {
        const QString artist = MP3_List->Text(current);
        const QString album = MP3_List->SubItem(current, FieldAlbum);
        const bool various = MP3_List->SubItem(current, FieldVA) == QLatin1String("Yes");
        if (various && album.isEmpty()) {
            ui::MsgBox(QStringLiteral("No Album known for this Track, please use 'Remove Track'"), ui::OKOnly,
                       QStringLiteral("Unknown Album"));
            return;
        }
        if (!various && (artist.isEmpty() || album.isEmpty())) {
            ui::MsgBox(QStringLiteral("No Artist/Album known for this Track, please use 'Remove Track'"), ui::OKOnly,
                       QStringLiteral("Unknown Artist/Album"));
            return;
        }
        rows = AlbumMemberRows(current, artist, album, various);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    int removed = 0, unfreed = 0;
    int firstRemoved = 0;     // the position of the first row taken out
    QStringList notTrashed;   // files that no trash could take
    // Freed records are written together; an erase writes each before its file goes.
    CommandTransaction command(erase ? CommandTransaction::Records::AtOnce : CommandTransaction::Records::Held);
    // The rows are taken out of the list together once their records are freed: one by one,
    // each would move every row behind it, and taking out the current row moves the current one
    // on (scrolled to at each move, the list would lay out all its rows). The list is shown once,
    // afterwards.
    const bool autoScroll = MP3_List->hasAutoScroll();
    MP3_List->setAutoScroll(false);
    QVector<int> taken;
    for (const int row : std::as_const(rows)) {
        const int position = row;
        const qint32 id = TrackIdFromText(MP3_List->SubItem(position, FieldId));
        const QString path = dirlist::Join(MP3_List->SubItem(position, FieldFolder),
                                           MP3_List->SubItem(position, FieldFilename));
        // A record that cannot be freed keeps its track (row, record and file) in place.
        if (!FreeTrackSlot(id)) {
            ++unfreed;
            continue;
        }
        // The freed record is on the disk before the file goes; a flush that failed keeps
        // the file (the record on the disk may still name it).
        if (erase && txn::FlushBeforeRemoving() && EraseTrackFile(path) == Erased::NotInTrash) {
            // The file stays where it is, and so does its track, once its record is back.
            notTrashed << path;
            if (RetakeTrackSlot(id, JoinTrackRecord(MP3_List->RowTexts(position)))) continue;
        }
        if (firstRemoved == 0) firstRemoved = position;
        taken.append(position);
        ++removed;
        ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"),
                   QString::number(MP3_List->Count() - removed));
    }
    MP3_List->RemoveMany(taken);
    MP3_List->setAutoScroll(autoScroll);
    // Tracks whose records could not be freed stay (row, record and file); the user is told,
    // as of writes that did not reach the disk.
    QString flushFailure;
    const bool recordsWritten = txn::WriteRecordsNow();
    // A record that could not be freed is said as such below (its track stays): the
    // transaction's end counts it as a record change not saved, not as a failed write.
    const bool flushed = (command.End(&flushFailure) || (unfreed > 0 && !fs::DurabilityBatch::Failed())) && recordsWritten;
    QStringList problems;
    if (unfreed > 0) problems << UnfreedRecordsText(unfreed);
    if (!flushed) problems << DiskWriteFailureText(flushFailure);
    if (!notTrashed.isEmpty())
        ui::MsgBox(NamedPathsText(QStringLiteral("The following tracks could not be moved to the trash; they were not "
                                                 "erased:"),
                                  notTrashed),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Erase failure"));
    if (!problems.isEmpty())
        ui::MsgBox(problems.join(kLineBreak), ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
    ShowCurrentRowAfterRemoval(firstRemoved > 0 ? firstRemoved : current);
}

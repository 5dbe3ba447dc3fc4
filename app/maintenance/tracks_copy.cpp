// Tracks > Copy: copies the files of the current track, its album or the selection into a
// folder the user picks, under their own names (a second track of one name under a free one).
// The library itself does not change; a file the copies replace goes to the trash.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/store/records.h"
#include "app/library/backup_folder.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "app/settings/dialogs.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/fs/inside.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Whether the current track names the album to copy; if not, says so with the command's advice.
bool AlbumKnownToCopy(listview::ListView* list, int current) {
    const bool variousArtists = list->SubItem(current, FieldVA) == QLatin1String("Yes");
    const bool noAlbum = list->SubItem(current, FieldAlbum).isEmpty();
    if (variousArtists && noAlbum) {
        ui::MsgBox(QStringLiteral("No Album known for this Track, please use 'Copy Track to...'"), ui::OKOnly,
                   QStringLiteral("Unknown Album"));
        return false;
    }
    if (!variousArtists && (noAlbum || list->Text(current).isEmpty())) {
        ui::MsgBox(QStringLiteral("No Artist/Album known for this Track, please use 'Copy Track to...'"), ui::OKOnly,
                   QStringLiteral("Unknown Artist/Album"));
        return false;
    }
    return true;
}

// Names every track of the rows as not copied, with the system's reason the folder could not be made.
void SayFolderNotMade(listview::ListView* list, const QVector<int>& rows, const QString& folder,
                      const QString& reason) {
    QStringList names;
    for (const int row : rows) names << list->SubItem(row, FieldFilename);
    ui::MsgBox(WithReason(NamedPathsText(QStringLiteral("The following tracks could not be copied to ") + folder +
                                             QStringLiteral(":"),
                                         names),
                          reason),
               ui::OKOnly | ui::Exclamation, QStringLiteral("Copy failure"));
}

// Says which tracks were not copied (and why, for clashes and a failed flush) and how many files
// of the same name went to the trash.
void SayCopyOutcome(const QString& folder, const QStringList& failed, int clashes, const QString& flushFailure,
                    int replaced) {
    if (!failed.isEmpty() || !flushFailure.isEmpty()) {
        QString text = NamedPathsText(QStringLiteral("The following tracks could not be copied to ") + folder +
                                          QStringLiteral(":"),
                                      failed);
        if (clashes > 0)
            text += QStringLiteral("\n\r") + QString::number(clashes) +
                    QStringLiteral(" tracks were not copied: a file of the same name is in the new folder.");
        if (!flushFailure.isEmpty()) text += QStringLiteral("\n\r") + DiskWriteFailureText(flushFailure);
        ui::MsgBox(text, ui::OKOnly | ui::Exclamation, QStringLiteral("Copy failure"));
    }
    if (replaced > 0) {
        ui::MsgBox(QString::number(replaced) + QStringLiteral(" files of the same name in ") + folder +
                       QStringLiteral(" were replaced; they are in the trash."),
                   ui::OKOnly | ui::Information, QStringLiteral("Files replaced"));
    }
}

}  // namespace

void Base::mnu_Tracks_Copy_Track_Click() { CopyTracks(0); }
void Base::mnu_Tracks_Copy_Album_Click() { CopyTracks(1); }
void Base::mnu_Tracks_Copy_Selection_Click() { CopyTracks(2); }

void Base::CopyTracks(int scope) {
    const int current = MP3_List->SelectedItem();
    if (current < 1) return;
    const QString chosen = BrowseForFolder();
    if (chosen.isEmpty()) return;
    const QString folder = AddTrailingBackslash(chosen);

    QVector<int> rows;
    if (scope == 0) {
        rows = {current};
    } else if (scope == 2) {
        rows = MP3_List->SelectedIndexes();
        std::sort(rows.begin(), rows.end());
    } else {
        // The album test comes after the folder was chosen, with this command's own advice.
        if (!AlbumKnownToCopy(MP3_List, current)) return;
        rows = CollectAlbumRows(current);
    }

    // A missing file is skipped; a file that is the track itself (the chosen folder is the
    // track's own, or reaches it through a linked folder) is left alone. A file of the same
    // name that another row names is that track's and stays: the track is not copied (a
    // clash, said as Library > Move says it). Any other file of the same name that was there
    // goes to the trash first (one that no trash takes stays, and the track
    // is not copied); a second track of a name this run has copied gets a free name. Copies
    // keep the track's modification time. The copies of a second are flushed to the disk
    // together (a flush per copy made a copy of many small tracks wait on the disk four times);
    // each takes its name once its data is there.
    // A folder that is missing is made; one that cannot be made stops the command before any
    // copy, with the system's reason.
    if (QString reason; !txn::MakeFolder(folder, nullptr, &reason)) {
        SayFolderNotMade(MP3_List, rows, folder, reason);
        return;
    }
    QStringList failed;
    int clashes = 0;
    QSet<QString> copied;
    QVector<std::pair<QString, QString>> made;  // each copy's source and target
    int replaced = 0;
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    for (const int row : std::as_const(rows)) {
        const QString name = MP3_List->SubItem(row, FieldFilename);
        const QString source = dirlist::Join(MP3_List->SubItem(row, FieldFolder), name);
        QString target = folder + name;
        // The copy is made in the chosen folder only: a name the record gives that would place
        // it elsewhere (a crafted record file) is refused, as the disk has the folder now.
        if (const QString outside = fs::FileInFolderReason(folder, folder, name); !outside.isEmpty()) {
            failed << name + QStringLiteral(" (") + outside + QLatin1Char(')');
            continue;
        }
        if (!QFileInfo(source).isFile() || fs::SameFile(source, target)) continue;
        if (copied.contains(target)) {
            target = FreeFileName(folder, name, copied);
        } else if (fs::IsSymbolicLink(target) || QFileInfo::exists(target)) {
            if (RowNamingFile(target, 0) != 0) {
                ++clashes;
                failed << name;
                continue;
            }
            // Only a file (or a link) of that name makes way; a folder of that name stays.
            if (QFileInfo(target).isDir() || !txn::MoveToTrash(target)) {
                failed << name;
                continue;
            }
            ++replaced;
        }
        if (target.isEmpty() || !fs::CopyFileKeepingTime(target, source)) {
            failed << name;
            continue;
        }
        copied.insert(target);
        made.append({source, target});
        PaintSometimes();  // the window paints meanwhile; no input is taken
    }
    // A copy whose data could not be flushed never took its name: the track is named as not
    // copied. One that took it may still not be on the disk when a later flush failed: the
    // system's reason is said as well.
    QString flushFailure;
    if (!command.End(&flushFailure)) {
        for (const auto& [source, target] : std::as_const(made))
            if (RegularFileTime(target) < 0 || CopyOutOfDate(source, target)) failed << GetFileNamePart(source);
    }
    SayCopyOutcome(folder, failed, clashes, flushFailure, replaced);
    if (scope != 0) MP3_List_Click();
}

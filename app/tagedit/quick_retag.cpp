// Tracks > Quick Retag: the ID3v2.3 tag of a file is read and written back in the program's
// own layout, the file replaced by the rewritten copy, and the library row, its record and
// the play-list row brought in line with the tag as read back.

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/library/txn/foreign_notes.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/search/searches.h"
#include "app/settings/dialogs.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/fileio.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/window/base.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>

#include <algorithm>
#include <iterator>
#include <utility>

#include <sys/stat.h>

namespace {

// Every kind of Quick Retag writes tracks: none starts while a note of the library that it
// cannot act on holds something.
bool StoppedByNotes() {
    return txn::StopForForeignNotes(QStringLiteral("Tag update error"), QStringLiteral("No track was tagged."));
}

}  // namespace

struct Base::RetagWalk {
    dirlist::LoopGuard loops;
    int depth = 0;  // 0 in the chosen folder, whose files the walk takes last
};

void Base::UpdateRetaggedRow(int row, const QString& path, const QString& written, qint32 seconds) {
    const QuickTagSetType& q = QuickTagSet;
    QString date, length;
    TrackFileTexts(written, &date, &length);
    // Without a usable TLEN the time is measured in the file.
    const QString time = q.TimeText.isEmpty() ? FormatDuration(std::max(seconds, 0)) : q.TimeText;
    // The cells the retag sets, and their new texts.
    const std::pair<int, QString> cells[] = {
        {FieldArtist, q.Artist},
        {FieldTitle, q.Title},
        {FieldAlbum, q.Album},
        {FieldGenre, tagedit::RowGenre(q.Genre)},
        {FieldTrack, q.Track},
        {FieldYear, q.Year},
        {FieldVA, q.VariousArtists == QLatin1String("Yes") ? QStringLiteral("Yes") : QStringLiteral("No")},
        {FieldTime, time},
        {FieldLastChanged, date},
        {FieldFilelength, length},
    };
    // A row that holds every new text already keeps its texts and its record (a retag that
    // changes nothing): told cell by cell, without the row's texts copied out of the list.
    const bool same = std::all_of(std::begin(cells), std::end(cells),
                                  [&](const auto& cell) { return MP3_List->SubItem(row, cell.first) == cell.second; });
    if (!same) {
        const QStringList before = MP3_List->RowTexts(row);
        QStringList fields = before;
        for (const auto& [field, text] : cells) fields[field] = text;
        StoreRowAndRecord(row, fields, &before);
    }
    UpdatePlayListRowOf(path, q.Artist, q.Album, q.Title, time);
}

void Base::Retag_Library_Track(int row, QStringList* unreadable) {
    if (row < 1 || row > MP3_List->Count()) return;
    const QString path = MP3_List->SubItem(row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(row, FieldFilename);
    // The track stays open from its read to its write: the writer's first pass and the row's
    // time take the tag and the file as read while the path names them unchanged.
    KeptTrackRead kept(path);
    // A missing file (or one that is no MPEG audio file) is passed over silently.
    if (!ReadTrackForRetag(path, unreadable)) return;
    QString written;
    bool replaced = false;
    if (!RewriteThroughTempFile(path, &WriteQuickId3v2Tag, &replaced, false, &written)) {
        tagedit::ShowTag2UpdateError();
        return;
    }
    const qint32 seconds = ReadWrittenQuickTag(path, written, replaced);
    UpdateRetaggedRow(row, path, written, seconds);
}

bool Base::ReadTrackForRetag(const QString& path, QStringList* unreadable) {
    // The check and the tag on one open of the file (the one the command keeps, when it keeps
    // one).
    KeptTrackRead* kept = KeptTrackRead::Opened(path);
    tagio::ReadFile own;
    if (!kept) own.Open(path);
    tagio::ReadFile& file = kept ? kept->File() : own;
    const bool track = IsTrackFileOpen(file);
    const bool readFailed = !file.IsOpen() || !file.Ok();
    if (!track || (unreadable && readFailed)) {
        // A regular file itself (no link, nothing else) that cannot be opened, or whose first
        // bytes cannot be read (a failing disk under it), is named in the command's report.
        struct stat status {};
        if (unreadable && readFailed && ::lstat(QFile::encodeName(path).constData(), &status) == 0 &&
            S_ISREG(status.st_mode))
            unreadable->append(path);
        return false;
    }
    if (tagedit::RefuseReadOnlyTrack(path)) return false;
    if (kept) kept->ReadTag(2);
    else ReadId3v2TagFrom(file, path, 2);
    return true;
}

qint32 Base::ReadWrittenQuickTag(const QString& path, const QString& written, bool replaced) {
    // A track the write left as it was holds the tag just read: only a length the tag does not
    // give is measured. The write's look at the path found it naming the file read, unchanged:
    // the row's date and size are that open file's, without another look.
    if (!replaced) {
        if (KeptTrackRead* kept = KeptTrackRead::Opened(path)) kept->ShareWholeAfterLook();
        return QuickTagSet.TimeText.isEmpty() ? GetTrackSeconds(path) : -1;
    }
    // The tag as written, and the length when the tag gives no time, on one open.
    const qint32 seconds = ReadQuickTrackTag(written);
    // A copy that waits for the batch's flush is read in its place: the tag is the track's.
    if (written == path) return seconds;
    QuickTagSetType& q = QuickTagSet;
    if (q.OriginalCoverFile == written) q.OriginalCoverFile = path;
    if (q.CoverFile == written) q.CoverFile = path;
    return seconds;
}

void Base::Retag_Track_File(const QString& path) {
    KeptTrackRead kept(path);
    if (!ReadTrackForRetag(path)) return;
    QString written;
    bool replaced = false;
    if (!RewriteThroughTempFile(path, &WriteQuickId3v2Tag, &replaced, false, &written)) {
        tagedit::ShowTag2UpdateError();
        return;
    }
    // Only a file inside the library folder (compared exactly: paths are case-sensitive) can
    // have a library row.
    const QString folder = AddTrailingBackslash(GetParentFolder(path));
    if (LibraryFolder.isEmpty() || !folder.startsWith(LibraryFolder)) return;
    if (MP3_List->Count() == 0) return;
    const int row = FindLibraryRowByPath(path);
    if (row == 0) return;
    const qint32 seconds = ReadWrittenQuickTag(path, written, replaced);
    UpdateRetaggedRow(row, path, written, seconds);
}

void Base::mnu_Retag_Track_Click() {
    LibraryCommandGuard guard;
    if (!guard || StoppedByNotes()) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    tagedit::KeepSelection keep(MP3_List);
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    Retag_Library_Track(current);
    tagedit::EndTagCommand(command);
}

void Base::mnu_Retag_Album_Click() {
    LibraryCommandGuard guard;
    if (!guard || StoppedByNotes()) return;
    const int current = MP3_List->SelectedItem();
    if (current < 1 || MP3_List->Count() == 0) return;
    // The album's rows as the columns are before any retag: the selected row first.
    const QVector<int> rows = CollectAlbumRows(current);
    tagedit::ReadOnlyTracks readOnly;
    tagedit::SortPause pause(MP3_List);
    CommandTransaction command;
    for (const int row : rows) {
        if (LibraryCommandStopRequested) break;
        Retag_Library_Track(row);
    }
    tagedit::EndTagCommand(command);
}

void Base::mnu_Retag_Selection_Click() {
    LibraryCommandGuard guard;
    if (!guard || StoppedByNotes()) return;
    if (MP3_List->SelectedItem() < 1) return;
    QVector<int> rows = MP3_List->SelectedIndexes();
    std::sort(rows.begin(), rows.end());
    tagedit::ReadOnlyTracks readOnly;
    tagedit::SortPause pause(MP3_List);
    CommandTransaction command;
    for (const int row : std::as_const(rows)) {
        if (LibraryCommandStopRequested) break;
        Retag_Library_Track(row);
    }
    tagedit::EndTagCommand(command);
}

void Base::mnu_Retag_All_Click() {
    LibraryCommandGuard guard;
    if (!guard || StoppedByNotes()) return;
    const int n = MP3_List->Count();
    if (MP3_List->SelectedItem() < 1 || n == 0) return;
    tagedit::ReadOnlyTracks readOnly;
    tagedit::SortPause pause(MP3_List);
    CommandTransaction command;
    // The box covers the list; the controls are locked while it runs.
    DisableControls();
    ShowProgressOverList(QStringLiteral("Retagging all Files..."), n);
    // The bar and the item text are set when the window yields, at the screen's rate and at the
    // last track; Library > Exit then ends the loop before the next track.
    QStringList unreadable;
    for (int i = 1; i <= n; ++i) {
        if (LibraryCommandStopRequested || i > MP3_List->Count()) break;
        YieldToMessageLoop(i, i == n, [&] { return QStringLiteral("Retagging Track ") + MP3_List->SubItem(i, FieldFilename); });
        if (LibraryCommandStopRequested) break;
        Retag_Library_Track(i, &unreadable);
    }
    HideProgressOverList();
    EnableControls();
    tagedit::EndTagCommand(command);
    if (!unreadable.isEmpty())
        ui::MsgBox(UnreadableTracksText(unreadable), ui::OKOnly | ui::Exclamation, QStringLiteral("Tag update error"));
    readOnly.Report();
}

void Base::mnu_Retag_Folder_Click() { RetagFolderCommand(false); }
void Base::mnu_Retag_Tree_Click() { RetagFolderCommand(true); }

void Base::RetagFolderCommand(bool tree) {
    LibraryCommandGuard guard;
    if (!guard || StoppedByNotes()) return;
    const QString chosen = BrowseForFolder();
    if (!chosen.isEmpty()) {
        tagedit::ReadOnlyTracks readOnly;
        // Locked, and the box shown, once the walk lets the message loop run.
        LockAndShowProgressBoxWhenEventsRun();
        CommandTransaction command;
        // Each file of the walk finds its library row (if any) in an index of the rows under the
        // chosen folder, not by a walk over all of them: no row is added, removed or moved
        // meanwhile.
        tagedit::IndexedLibraryRows rows(MP3_List->Model(), chosen);
        DirQuickTag(chosen, tree);
        HideProgressBox();
        tagedit::EndTagCommand(command);
        SearchLevel1();
        UnlockControlsOfStep();
        readOnly.Report();
    }
    MP3_List->setFocus();
}

void Base::DirQuickTag(const QString& search_path, bool MultiFolders) {
    if (!dirlist::CanEnter(search_path)) return;
    RetagWalk walk;
    RetagFolderTree(walk, dirlist::Normalized(search_path), MultiFolders);
}

void Base::RetagFolderTree(RetagWalk& walk, const QString& folder, bool multiFolders) {
    // A folder met again below itself (a bind mount) is not walked twice.
    if (!walk.loops.Enter(folder)) return;
    if (multiFolders) {
        QStringList subFolders;
        dirlist::ListFolder(folder, QString(), &subFolders, nullptr);
        for (const QString& name : std::as_const(subFolders)) {
            if (LibraryCommandStopRequested) break;
            ++walk.depth;
            RetagFolderTree(walk, dirlist::Join(folder, name), true);
            --walk.depth;
        }
    }
    // The folder's own files after its sub-folders.
    QStringList names;
    dirlist::ListFolder(folder, QStringLiteral("*.mp3"), nullptr, &names);
    const int m = static_cast<int>(names.size());
    if (m > 0 && !LibraryCommandStopRequested) {
        Label17->SetCaption(QStringLiteral("Reading Folder: ") + folder);
        if (m - 1 > ProgressBar1->minimum()) ProgressBar1->setMaximum(m - 1);
        MP3_List->SetSortOrder(listview::SortAscending);
        MP3_List->SetSorted(false);
        for (int k = 1; k <= m && !LibraryCommandStopRequested; ++k) {
            const QString& name = names.at(k - 1);
            // The chosen folder's last file is the walk's last: the bar and text show it.
            YieldToMessageLoop(k - 1, k == m && walk.depth == 0, [&] {
                return QStringLiteral("Quick Retagging Track ") + QString::number(k) + QStringLiteral(" from ") +
                       QString::number(m) + QStringLiteral(": ") + name;
            });
            // Library > Exit during the yield ends the walk before the next file.
            if (LibraryCommandStopRequested) break;
            const QString path = dirlist::Join(folder, name);
            // A file without MPEG audio (or no regular file) is passed over without a message.
            Retag_Track_File(path);
        }
    }
    walk.loops.Leave();
}

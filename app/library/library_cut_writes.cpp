// The load finishes a tag-writing command that a kill or a power cut ended: the tracks it noted
// before writing them (platform/fs/writing_note.h) are read again into the rows that name them, as Refresh
// reads a changed track, and the work files it was writing beside them go. An Import cut after
// its copy came into the quarantine folder and before the record naming it was written gets the
// copy's row as Import would have added it.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/leftovers.h"
#include "app/library/txn/library_place.h"
#include "app/library/store/records.h"
#include "app/search/searches.h"
#include "app/tags/mpeg.h"
#include "platform/fs/library_name.h"
#include "platform/fs/writing_note.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QHash>
#include <QVector>

#include <sys/stat.h>

namespace {

// True when `path` is a track file with one name directly in the library's quarantine folder,
// looked up from the library folder without following a link: a copy an Import made there.
// Never removed: in move mode it may be the track's only file.
bool ImportedCopy(const QString& path) {
    if (QuarantineFolder.isEmpty() || GetParentFolder(path) != QuarantineFolder) return false;
    const fs::LibraryName name(txn::OpenLibraryPlace(), path);
    if (!name.Found() || !S_ISREG(name.Stat().st_mode) || name.Stat().st_nlink != 1) return false;
    return IsTrackFile(path);
}

}  // namespace

void Base::FinishCutTagWrites() {
    const fs::LibraryPlace place = txn::OpenLibraryPlace();
    const writingnote::Found found = writingnote::Read(place);
    if (found.state == writingnote::Found::State::Refused) {
        const QString CrLf = QStringLiteral("\r\n");
        ui::MsgBox(QStringLiteral("The file ") + writingnote::NotePath(place) +
                       QStringLiteral(" stands at the name of the Library's note of the tracks being written and was left as it is.") +
                       CrLf + found.reason + CrLf + QStringLiteral("The tracks it may name were not read again."),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Library note"));
        return;
    }
    if (found.state != writingnote::Found::State::Tracks) return;
    // Only a track that a row names is read, and only into the rows that name it: a path no row
    // names is no track of this library (a file tagged outside it) and is left alone, but for an
    // Import's copy in the quarantine folder, which gets its row.
    QHash<QString, QVector<int>> rowsOf;
    for (const QString& path : found.paths) rowsOf.insert(QDir::cleanPath(path), {});
    const listview::ListModel* model = MP3_List->Model();
    for (int r = 0, n = MP3_List->Count(); r < n; ++r) {
        const auto it = rowsOf.find(QDir::cleanPath(model->CellText(r, FieldFolder) + QLatin1Char('/') + model->CellText(r, FieldFilename)));
        if (it != rowsOf.end()) it->append(r + 1);
    }
    QStringList tracks;
    bool saved = false;
    {
        // The rows' records are written together, joining the load's command.
        CommandTransaction command(CommandTransaction::Records::Held);
        for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
            if (it->isEmpty()) continue;
            const int first = it->first();
            const QString path = MP3_List->SubItem(first, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(first, FieldFilename);
            // A FIFO or a device at a track's name is never opened.
            if (!IsTrackFile(path)) continue;
            tracks.append(path);
            for (const int row : *it) {
                UpdateLibraryEntry(path, row);
                AddUniqueArtist(MP3_List->SubItem(row, FieldArtist));
                AddUniqueAlbum(MP3_List->SubItem(row, FieldAlbum));
                AddUniqueTitle(MP3_List->SubItem(row, FieldTitle));
            }
        }
        // An Import's copies that no row names get theirs, in the order noted.
        for (const QString& noted : found.paths) {
            const QString path = QDir::cleanPath(noted);
            if (rowsOf.value(path).isEmpty() && ImportedCopy(path) && Add_MP3(path)) tracks.append(path);
        }
        // Inside the load's command its End writes and flushes what this one did.
        saved = command.End();
    }
    // The work files the command was writing beside those tracks (only names the program's own
    // work files take, made for those tracks' names).
    RemoveWorkFilesBeside(tracks);
    // The note goes once the rows' records are on the disk; else the next load reads them again.
    if (saved) writingnote::Clear(place);
}

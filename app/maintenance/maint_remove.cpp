// Tracks > Remove (the tracks leave the library, their files stay) and Tracks > ERASE (their
// files are deleted too), each for the current row, its album or the selection.

#include "app/window/base.h"

#include "app/library/global.h"
#include "app/library/records.h"
#include "app/library/tracks_guard.h"
#include "platform/dirlist/dirlist.h"
#include "platform/ini/ini.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

enum Scope { ScopeTrack = 0, ScopeAlbum = 1, ScopeSelection = 2 };

const QString kLineBreak = QStringLiteral("\n\r");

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
        const listview::ListModel* model = MP3_List->Model();
        const int n = MP3_List->Count();
        rows.append(current);
        for (int i = 1; i <= n; ++i) {
            if (i == current || model->Cell(i - 1, FieldAlbum) != album) continue;
            const bool match = various ? model->Cell(i - 1, FieldVA) == QLatin1String("Yes")
                                       : model->Cell(i - 1, FieldArtist) == artist;
            if (match) rows.append(i);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    int removed = 0;
    fs::DurabilityBatch batch;
    for (const int row : std::as_const(rows)) {
        // Rows already taken out in this run moved the later ones up.
        const int position = row - removed;
        const qint32 id = TrackIdFromText(MP3_List->SubItem(position, FieldId));
        const QString path = dirlist::Join(MP3_List->SubItem(position, FieldFolder),
                                           MP3_List->SubItem(position, FieldFilename));
        // A record that cannot be freed keeps its track (row, record and file) in place.
        if (!FreeTrackSlot(id)) continue;
        if (erase && ::unlink(QFile::encodeName(path).constData()) != 0) {
            const int error = errno;
            ui::MsgBox(QStringLiteral("An error occured whilst trying to erase following track:") + kLineBreak + path,
                       ui::OKOnly | ui::Information,
                       QStringLiteral("Error ") + QString::number(error) + QStringLiteral(": ") +
                           QString::fromLocal8Bit(std::strerror(error)));
        }
        MP3_List->Remove(position);
        ++removed;
        ini::Write(LibraryFile, QStringLiteral("GENERAL"), QStringLiteral("ALBUM_COUNT"),
                   QString::number(MP3_List->Count()));
    }
    ShowSelectedLibraryRow();
}

// Adding an MP3 file to the library as a new track, and reading an existing track's file
// again into its row and record.

#include "app/window/base.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/search/searches.h"
#include "app/core/services.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"


#include <utility>

namespace {


// A record stores its fields joined with "|" and ends at a line break or NUL; a path holding
// one of these would be stored changed and name a file that is not there.
bool StorableInRecord(const QString& path) {
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u == u'|' || u == u'\r' || u == u'\n' || u == 0) return false;
    }
    return true;
}

void ReportAddFailure(const QString& fileName, const QString& reason = QString()) {
    QString text = fileName + QStringLiteral(" failed on importing to the Library.");
    if (!reason.isEmpty()) text += QStringLiteral("\n\r") + reason;
    ui::MsgBox(text, ui::OKOnly, QStringLiteral("Add MP3 Error"));
}

}  // namespace

bool Base::Add_MP3(const QString& Track) {
    // New rows stay at the end of the list until the library is sorted again.
    MP3_List->SetSortOrder(listview::SortAscending);
    MP3_List->SetSorted(false);

    const QString fileName = GetFileNamePart(Track);
    const QString folder = GetParentFolder(Track);
    if (!StorableInRecord(Track)) {
        ReportAddFailure(fileName, QStringLiteral("Its folder or file name holds a \"|\" or a line break, "
                                                  "which the library file cannot store; please rename it."));
        return false;
    }
    // The file's time and size as they are before its tag is read: a file changed while it is
    // read then differs from its row, and the next refresh reads it again.
    QString lastChanged, length;
    if (!TrackFileTexts(Track, &lastChanged, &length)) {
        ReportAddFailure(fileName);
        return false;
    }

    QString timeText = ReadLibraryTrackTag(Track);
    QStringList fields;
    fields.reserve(kTrackRecordFields);
    fields << EditorTagSet.Artist << EditorTagSet.Album << EditorTagSet.Track << EditorTagSet.Title
           << std::move(timeText) << EditorTagSet.Year << EditorTagSet.Genre << EditorTagSet.Band << folder
           << fileName;

    // The ID: a freed slot (its record is there and is replaced) or a new slot at the end
    // (its record is appended). Only Get_ID knows which; a new slot raises IdCount.
    const qint32 countBefore = IdCount;
    const QString idText = Get_ID();
    const qint32 id = TrackIdFromText(idText);
    if (id <= 0) {
        ReportAddFailure(fileName);
        return false;
    }
    const bool newSlot = IdCount > countBefore && id == IdCount;

    fields << idText << std::move(lastChanged) << std::move(length);
    const QString record = JoinTrackRecord(fields);
    // The record writers try a busy file 5 times, yielding between tries.
    const bool written = newSlot ? txn::AppendRecord(id, record) : txn::QueueRecord(id, record);

    if (!written) {
        // Give the ID back: a new slot is taken off the end again, a freed one listed again.
        GiveBackTrackId(id, newSlot);
        ReportAddFailure(fileName);
        return false;
    }

    MP3_List->AddRow(fields);
    AddUniqueArtist(EditorTagSet.Artist);
    AddUniqueAlbum(EditorTagSet.Album);
    AddUniqueTitle(EditorTagSet.Title);
    SearchLevel1Soon();
    ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"), QString::number(MP3_List->Count()));
    return true;
}

// A file just written at a name that may be a library track's already (an import, a conversion or
// the album window writing where a row's file was missing): that row is read again, never a second
// row added. The track's row; 0 when the file could not be added.
int Base::AddOrReadAgain(const QString& path) {
    if (const int row = FindLibraryRowByPath(path); row > 0) {
        UpdateLibraryEntry(path, row);
        return row;
    }
    return Add_MP3(path) ? MP3_List->Count() : 0;
}

void Base::UpdateLibraryEntry(const QString& path, int index) {
    if (index < 1 || index > MP3_List->Count()) return;
    // A file that is gone leaves the row as it is: its tags cannot be read again. Its time and
    // size are taken before its tag, as Add_MP3 takes them: a file changed while it is read
    // then differs from its row, and the next refresh reads it again.
    QString lastChanged, length;
    if (!TrackFileTexts(path, &lastChanged, &length)) return;

    const QString timeText = ReadLibraryTrackTag(path);
    QStringList fields = MP3_List->RowTexts(index);
    fields[FieldArtist] = EditorTagSet.Artist;
    fields[FieldAlbum] = EditorTagSet.Album;
    fields[FieldTrack] = EditorTagSet.Track;
    fields[FieldTitle] = EditorTagSet.Title;
    fields[FieldTime] = timeText;
    fields[FieldYear] = EditorTagSet.Year;
    fields[FieldGenre] = EditorTagSet.Genre;
    fields[FieldVA] = EditorTagSet.Band;
    fields[FieldLastChanged] = lastChanged;
    fields[FieldFilelength] = length;
    StoreRowTexts(index, fields);

    if (!txn::QueueRecord(TrackIdFromText(fields.at(FieldId)), JoinTrackRecord(fields))) {
        ui::MsgBox(QStringLiteral("Could not update tags from ") + fields.at(FieldFilename), ui::OKOnly,
                   QStringLiteral("Tag Update Error"));
    }
}

void Base::StoreRowTexts(int index, const QStringList& texts) {
    const int key = MP3_List->Sorted() ? MP3_List->SortKey() : -1;
    for (int c = 0; c < kTrackRecordFields && c < texts.size(); ++c) {
        if (c == key) continue;
        if (MP3_List->SubItem(index, c) != texts.at(c)) MP3_List->SetSubItem(index, c, texts.at(c));
    }
    if (key >= 0 && key < texts.size() && MP3_List->SubItem(index, key) != texts.at(key))
        MP3_List->SetSubItem(index, key, texts.at(key));
}

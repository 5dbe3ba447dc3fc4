// The play list on the main window: adding, deleting and clearing entries, finding a row,
// and the list's own events.

#include "app/player/player.h"

#include "app/window/base.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/player/tagwalk.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"

#include <QLineEdit>

#include <cmath>

// Entry and row are added together, so entry i stays row i of Play_List; the row takes the library
// row's columns 0, 1, 3 and 4. A full list adds neither and returns false.
bool Base::Add_To_PlayList(const QString& Track, qint32 LibraryIndex) {
    if (!AppendPlayListEntry(Track)) return false;
    Play_List->AddRow({MP3_List->Text(LibraryIndex), MP3_List->SubItem(LibraryIndex, 1),
                       MP3_List->SubItem(LibraryIndex, 3), MP3_List->SubItem(LibraryIndex, 4)});
    return true;
}

// Only PlayListFiles and PlayOrder grow here; no Play_List row is added, so entry numbers match
// rows only once the caller adds that row itself.
void Base::Add_Track_To_Array(const QString& Track) { AppendPlayListEntry(Track); }

bool Base::Add_Entree_To_PlayList(const QString& Track) {
    if (!AppendPlayListEntry(Track)) return false;
    // This fills EntryArtist, EntryAlbum, EntryTitle and EntryTime, which the next line reads, so
    // it must come first.
    Read_PlayList_Entry_Row(Track);
    Play_List->AddRow({EntryArtist, EntryAlbum, EntryTitle, EntryTime});
    return true;
}

void Base::Add_Non_MP3_To_PlayList(const QString& Track, const QString& File) {
    // The entry exists before the three prompts, so the row added below is row PlayListCount and
    // lines up with it.
    if (!AppendPlayListEntry(Track)) return;
    const QString artist = ui::InputBox(QStringLiteral("Please provide the artist name of this track ") + File,
                                        QStringLiteral("Unknown Artist"));
    const QString album = ui::InputBox(QStringLiteral("Please provide the album name of this track ") + File,
                                       QStringLiteral("Unknown Album"));
    const QString title = ui::InputBox(QStringLiteral("Please provide the title of this track ") + File,
                                       QStringLiteral("Unknown Title"));
    const int row = Play_List->AddRow({artist, album, title, QString()});
    // The length from a graph of its own; a file it cannot measure shows 00:00.
    qint32 seconds = 0;
    {
        media::Graph graph;
        if (graph.RenderFile(Track)) {
            const double duration = graph.Duration();
            // The range check keeps the cast from overflowing; a length of 184.6 seconds rounds to
            // 185.
            if (duration >= 0 && duration < 2147483647.0) seconds = static_cast<qint32>(std::nearbyint(duration));
        }
    }
    Play_List->SetSubItem(row, 3, FormatDuration(seconds));
}

void Base::Read_PlayList_Entry_Row(const QString& Track) {
    const PlayListEntryTags tags = ReadPlayListEntryRow(Track);
    EntryArtist = tags.Artist;
    EntryAlbum = tags.Album;
    EntryTitle = tags.Title;
    EntryTime = tags.Time;
}

void Base::Playlist_Track_Delete(qint16 LibraryIndex) {
    const qint16 d = LibraryIndex;
    if (d < 1 || d > PlayListCount) return;
    // The playing entry: the next one starts before this one goes.
    if (PlayListFiles[d] == PlayingFile) {
        const qint16 m = PlayListCount;
        Stop_Track_Click();
        if (m > 1) Next_Track_Click();
    }
    RemovePlayListEntry(d);
    Play_List->Remove(d);
    Play_List->viewport()->update();
    MenuRefreshPending = true;
}

void Base::mnu_Track_Delete_Click() {
    const int row = Play_List->SelectedItem();
    if (row == 0) return;
    Playlist_Track_Delete(static_cast<qint16>(row));
}

// Only the count and index are reset; PlayListFiles and PlayOrder keep their slots, which now lie
// above the count.
void Base::mnu_PlayList_Clear_Click() {
    Stop_Track_Click();
    Play_List->Clear();
    PlayListCount = 0;
    PlayListIndex = 0;
    MenuRefreshPending = true;
}

void Base::PlayFind(qint16 ListNumber) {
    if (ListNumber < 1 || ListNumber > Play_List->Count()) return;
    if (!Play_List->MultiSelect()) {
        // Each row selected on the way would replace the one before: the walk ends with the
        // row alone selected, which is set at once.
        Play_List->SetSelectedItem(ListNumber);
        Play_List->EnsureVisible(ListNumber);
        return;
    }
    // For example, if rows 2 and 5 share the text and ListNumber is 5, row 2 is selected first,
    // then row 5. When FindItem finds no further match, the method returns without scrolling.
    const QString text = Play_List->Text(ListNumber);
    int start = 1;
    // Rows before it with the same text are selected on the way.
    for (;;) {
        const int found = Play_List->FindItem(text, listview::FindText, start);
        if (found == 0) return;
        Play_List->SetSelectedItem(found);
        const int selected = Play_List->SelectedItem();
        if (selected == ListNumber) break;
        start = selected + 1;
    }
    Play_List->EnsureVisible(ListNumber);
}

void Base::Play_List_Click() {
    const int row = Play_List->SelectedItem();
    // Rows are entry numbers, so the row indexes PlayListFiles directly, with no PlayOrder lookup.
    // WAV and WMA entries return early, and the tag panels keep showing the previous track.
    if (row == 0 || row > PlayListCount) return;
    const QString path = PlayListFiles[row];
    const QString extension = path.right(3).toLower();
    if (extension == QLatin1String("wav") || extension == QLatin1String("wma")) return;
    Show_Tag1(path);
    ReadId3v2Tag(path, 0);
    if (Tag2_Text_Comment->text().isEmpty()) Tag2_Text_Comment->setText(DefaultTagComment);
    BuildMpegInfoText(path);
    ShowMpegInfoPanel();
    SelectedTrackPath = path;
}

void Base::Play_List_DblClick() {
    const int state = PlayerState();
    if (state == 1 || state == 2) Stop_Track_Click();
    const int row = Play_List->SelectedItem();
    if (PlayListCount == 0 || row == 0) return;
    // In random mode the clicked entry number becomes the PlayOrder slot that holds it. If no slot
    // holds it, count + 1 is capped at 32767, and CurrentPlayPosition then reads a value outside
    // the list as position 1.
    if (RandomPlay) {
        // Counted in a full integer: the count may be the 16-bit limit itself.
        int slot = PlayListCount + 1;
        for (int k = 1; k <= PlayListCount; ++k)
            if (PlayOrder.value(k) == row) {
                slot = k;
                break;
            }
        PlayListIndex = static_cast<qint16>(std::min(slot, int(kMaxPlayListEntries)));
    } else {
        PlayListIndex = static_cast<qint16>(row);
    }
    LibraryPlayMode = false;
    lblLibPlay->hide();
    Play_Track_Click();
}

void Base::Play_List_KeyUp(int, int) { Play_List_Click(); }

void Base::Play_List_GotFocus() { ActiveTagList = 2; }

bool Base::IsPlayableTrack(const QString& path) {
    // The existence check comes first, so a missing file never reaches IsMpeg1Layer3. Each failure
    // shows its own message.
    if (!FileExists(path)) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("File not found"));
        return false;
    }
    if (!IsMpeg1Layer3(path)) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("Not Mpeg 1/Layer 3"));
        return false;
    }
    return true;
}

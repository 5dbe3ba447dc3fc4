// PlayList > Play and PlayList > Add: the current library row, its artist, its album in track
// order, the selection or (Play) the whole library, and a chosen WAV or WMA file.

#include "app/player/player.h"

#include "app/window/base.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/store.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <numeric>

namespace {

// The library-row fields these commands read (sub-item numbers of MP3_List).
constexpr int kAlbum = 1, kTrack = 2, kTitle = 3, kVa = 7, kFolder = 8, kFilename = 9;

// A row's track path: its Folder, "/" and its Filename.
QString TrackPathOf(const listview::ListView* list, int row) {
    return list->SubItem(row, kFolder) + QLatin1Char('/') + list->SubItem(row, kFilename);
}

// A track the commands take without a word: the file exists and is MPEG 1 Layer 3.
bool Qualifies(const QString& path) { return FileExists(path) && IsMpeg1Layer3(path); }

// A full play list takes no more entries: the later rows' files are not looked at (each is
// opened and read to see whether it qualifies).
bool PlayListFull() { return PlayListCount >= kMaxPlayListEntries; }

}  // namespace

QString AlbumSortKey(const QString& track, const QString& title) {
    // The number at the start of the Track text; none, or one beyond 16 bits, counts as 0.
    qint32 n = NumberAtStart(track);
    if (n > 32767 || n < -32768) n = 0;
    return QString::number(n + 1000).right(3) + QLatin1Char(' ') + title;
}

void Base::AddLibraryRowToPlayList(const QString& path, qint32 row) {
    Add_To_PlayList(path, row);
    // The first entry plays at once, before the later ones are added.
    if (PlayListCount == 1) {
        PlayListIndex = 1;
        Play_Track_Click();
    }
}

void Base::StopAndEmptyPlayList() {
    Stop_Track_Click();
    if (PlayListCount > 0) {
        PlayListCount = 0;
        PlayListIndex = 0;
        Play_List->Clear();
    }
}

void Base::mnu_Track_Add_Click() {
    const int row = MP3_List->SelectedItem();
    if (row == 0) return;
    const QString path = TrackPathOf(MP3_List, row);
    if (!IsPlayableTrack(path)) return;
    AddLibraryRowToPlayList(path, row);
    MenuRefreshPending = true;
}

void Base::mnu_Track_Play_Click() {
    if (MP3_List->SelectedItem() == 0) return;
    StopAndEmptyPlayList();
    mnu_Track_Add_Click();
}

void Base::AddArtistRows(bool play) {
    const int current = MP3_List->SelectedItem();
    if (current == 0) return;
    const QString artist = MP3_List->Text(current);
    if (artist.isEmpty()) {
        ui::MsgBox(QStringLiteral("No Artist known for this Track"), ui::OKOnly, QStringLiteral("Unknown Artist"));
        return;
    }
    QVector<int> rows;
    const int count = MP3_List->Count();
    for (int r = 1; r <= count; ++r)
        if (MP3_List->Text(r) == artist) rows.append(r);
    if (play) StopAndEmptyPlayList();
    for (const int r : rows) {
        if (PlayListFull()) break;
        const QString path = TrackPathOf(MP3_List, r);
        if (Qualifies(path)) AddLibraryRowToPlayList(path, r);
    }
    MenuRefreshPending = true;
}

void Base::AddAlbumRows(bool play) {
    const int current = MP3_List->SelectedItem();
    if (current == 0) return;
    const bool various = MP3_List->SubItem(current, kVa) == QLatin1String("Yes");
    const QString artist = MP3_List->Text(current);
    const QString album = MP3_List->SubItem(current, kAlbum);
    if (various && album.isEmpty()) {
        ui::MsgBox(QStringLiteral("No Album known for this Track"), ui::OKOnly, QStringLiteral("Unknown Album"));
        return;
    }
    if (!various && (artist.isEmpty() || album.isEmpty())) {
        ui::MsgBox(QStringLiteral("No Artist/Album known for this Track"), ui::OKOnly,
                   QStringLiteral("Unknown Artist/Album"));
        return;
    }
    struct Candidate {
        int row;
        QString key;
        QString path;
    };
    auto candidateOf = [this](int r) {
        return Candidate{r, AlbumSortKey(MP3_List->SubItem(r, kTrack), MP3_List->SubItem(r, kTitle)),
                         TrackPathOf(MP3_List, r)};
    };
    QVector<Candidate> list{candidateOf(current)};
    const int count = MP3_List->Count();
    for (int r = 1; r <= count; ++r) {
        if (r == current) continue;
        const bool belongs = various ? MP3_List->SubItem(r, kVa) == QLatin1String("Yes") &&
                                           MP3_List->SubItem(r, kAlbum) == album
                                     : MP3_List->Text(r) == artist && MP3_List->SubItem(r, kAlbum) == album;
        if (belongs) list.append(candidateOf(r));
    }
    // An exchange sort by key (character codes): only a strictly smaller key moves, so equal
    // keys do not keep their list order.
    const qsizetype m = list.size();
    for (qsizetype i = 0; i + 1 < m; ++i)
        for (qsizetype j = i + 1; j < m; ++j)
            if (QString::compare(list[j].key, list[i].key, Qt::CaseSensitive) < 0) std::swap(list[i], list[j]);
    if (play) StopAndEmptyPlayList();
    for (const Candidate& c : list) {
        if (PlayListFull()) break;
        if (Qualifies(c.path)) AddLibraryRowToPlayList(c.path, c.row);
    }
    MenuRefreshPending = true;
}

void Base::AddSelectedRows(bool play, bool all) {
    if (MP3_List->SelectedItem() == 0) return;
    if (play) StopAndEmptyPlayList();
    QVector<int> rows;
    if (all) {
        rows.resize(MP3_List->Count());
        std::iota(rows.begin(), rows.end(), 1);
    } else {
        rows = MP3_List->SelectedIndexes();  // in list order, read off the selection at once
    }
    for (const int r : std::as_const(rows)) {
        if (PlayListFull()) break;
        const QString path = TrackPathOf(MP3_List, r);
        if (Qualifies(path)) AddLibraryRowToPlayList(path, r);
    }
    MenuRefreshPending = true;
}

void Base::mnu_Artist_Add_Click() { AddArtistRows(false); }
void Base::mnu_Artist_Play_Click() { AddArtistRows(true); }
void Base::mnu_Album_Add_Click() { AddAlbumRows(false); }
void Base::mnu_Album_Play_Click() { AddAlbumRows(true); }
void Base::mnu_Selection_Add_Click() { AddSelectedRows(false, false); }
void Base::mnu_Selection_Play_Click() { AddSelectedRows(true, false); }
void Base::mnu_All_Play_Click() { AddSelectedRows(true, true); }

void Base::AddChosenAudioFile(const QString& title, const QString& filter, const QString& extension) {
    QString folder = ReadSetting(QStringLiteral("Convert"), QStringLiteral("SourceFolder"));
    if (folder.isEmpty()) folder = GetSpecialFolder(13);
    const QString path = ShowFileDialog(this, 1, title, QString(), filter, folder, extension, false);
    if (path.isEmpty() || path.right(3).toLower() != extension || !FileExists(path)) return;
    Add_Non_MP3_To_PlayList(path, GetFileNamePart(path));
    if (PlayListCount == 1) {
        PlayListIndex = 1;
        Play_Track_Click();
    }
    MenuRefreshPending = true;
}

void Base::mnu_Wav_Add_Click() {
    AddChosenAudioFile(QStringLiteral("Open WAV Audio Track"),
                       QStringLiteral("WAV Files (*.wav)") + QChar(0) + QStringLiteral("*.wav") + QChar(0),
                       QStringLiteral("wav"));
}

void Base::mnu_Wma_Add_Click() {
    AddChosenAudioFile(QStringLiteral("Open WMA Audio Track"),
                       QStringLiteral("WMA Files (*.wma)") + QChar(0) + QStringLiteral("*.wma") + QChar(0),
                       QStringLiteral("wma"));
}

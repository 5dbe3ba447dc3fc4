// PlayList > Open, Merge, Save, Save As and Export: play-list files on the main window.

#include "app/player/player.h"
#include "app/player/playlist_format.h"
#include "app/player/tagwalk.h"

#include "app/window/base.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/txn/leftovers.h"
#include "app/settings/store.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QMenu>

#include <array>
#include <optional>
#include <vector>

namespace {

QString PlayListFilter() {
    return QStringLiteral("Orvo's MP3 Tunarium Playlist Files (*.m3u)") + QChar(0) + QStringLiteral("*.m3u") +
           QChar(0);
}

// The folder the play-list dialogs start in; the program's own folder when none is known.
QString PlayListDialogFolder() {
    if (PlayListFolder.isEmpty()) PlayListFolder = QCoreApplication::applicationDirPath();
    return PlayListFolder;
}

// The open dialog of Open and Merge: the chosen path when it names an existing ".m3u" file
// (the extension test is case-sensitive), else "".
QString ChooseListToOpen(QWidget* owner) {
    const QString folder = PlayListDialogFolder();
    const QString path = ShowFileDialog(owner, 1, QStringLiteral("Open Playlist"), QString(), PlayListFilter(),
                                        folder, QStringLiteral("m3u"), false);
    if (path.isEmpty() || !FileExists(path) || !path.endsWith(QLatin1String(".m3u"))) return QString();
    return path;
}

void RememberPlayListFolder(const QString& listFile) {
    PlayListFolder = GetParentFolder(listFile);
    WriteSetting(QStringLiteral("Folders"), QStringLiteral("Playlists"), PlayListFolder);
}

}  // namespace

void Base::SetPlayListLoading(bool loading) {
    // The shield stands over the list like a progress box: the reading's first yield comes a
    // blink after it showed, so that a list read by then paints the window once, at its end,
    // not once while it is read as well.
    if (loading) {
        PlayListLoading = true;
        HoldYieldsABlink();
    }
    PlayShield->setVisible(loading);
    if (loading) PlayShield->raise();
    Play_List->setEnabled(!loading);
    Play_List->setVisible(!loading);
    mnu_Playlist->menuAction()->setEnabled(!loading);
    if (!loading) PlayListLoading = false;
}

void Base::ReadPlayListFile(const QString& path, bool merge) {
    playlistfile::Reader reader(path, GetParentFolder(path));
    // Other commands may run while the file is read (the play list is guarded by
    // PlayListLoading): the reader yields to the message loop before a line through the window's
    // one yield, so that the window stays live without a pass of the event loop per line.
    reader.yield = [this] { return YieldToMessageLoop(); };
    // A row from the file's tag, by the path's number; a file named again gets the texts read
    // the first time. A path taken with its information line has no row here yet: should it
    // come again without one, its tag is read then.
    std::vector<std::optional<std::array<QString, 4>>> tagRows;
    // An entry without an information line gets its row on the open that checks the file.
    reader.accept = [&tagRows, &reader](const playlistfile::Item& item) {
        if (item.hasInfo) {
            if (!reader.Check(item.path)) return false;
            tagRows.emplace_back();
            return true;
        }
        // The file opened as the check opens it (its folder kept open), its row read on that open.
        PlayListEntryTags row;
        qint64 size = 0;
        const int fd = reader.OpenFile(item.path, &size);
        if (!ReadAcceptedPlayListEntryRow(fd, size, item.path, &row)) return false;
        tagRows.emplace_back(std::array<QString, 4>{row.Artist, row.Album, row.Title, row.Time});
        return true;
    };
    const auto addTagRow = [this, &tagRows](const QString& track, int pathNumber) {
        auto& known = tagRows[static_cast<size_t>(pathNumber)];
        if (!known) {
            Read_PlayList_Entry_Row(track);
            known = std::array<QString, 4>{EntryArtist, EntryAlbum, EntryTitle, EntryTime};
        }
        const QStringView cells[4] = {(*known)[0], (*known)[1], (*known)[2], (*known)[3]};
        Play_List->AddRow(cells, 4);
    };
    // Each entry's path number, for the rows added after the reading.
    std::vector<int> entryPaths;
    playlistfile::Item item;
    while (reader.Next(&item)) {
        const qint16 before = PlayListCount;
        Add_Track_To_Array(item.path);
        if (PlayListCount == before) break;  // the list is full
        entryPaths.push_back(item.pathNumber);
        if (item.hasInfo) {
            const QStringView cells[4] = {item.info[0], item.info[1], item.info[2], item.info[3]};
            Play_List->AddRow(cells, 4);
        } else if (merge || reader.kind() == playlistfile::Kind::Marked) {
            // As Add_Entree_To_PlayList: the row from the tag at once.
            addTagRow(item.path, item.pathNumber);
        }
    }
    if (merge || PlayListCount == 0) return;
    // Plain and extended lists get their rows from the tags now, without yielding.
    if (reader.kind() != playlistfile::Kind::Marked)
        for (size_t i = 0; i < entryPaths.size(); ++i) addTagRow(PlayListFiles[static_cast<qint16>(i + 1)], entryPaths[i]);
    // The first entry starts once every row exists, so that the player finds its row.
    PlayListIndex = 1;
    Play_Track_Click();
    // The window's one yield: a list read within a blink of the shield showing paints the window
    // once, after the command, not under the shield as well.
    YieldToMessageLoop();
    // The playing row is selected and its texts become the playing artist and album.
    const qint16 position = CurrentPlayPosition();
    const qint16 row = RandomPlay ? PlayOrder.value(position) : position;
    PlayFind(row);
    PlayingArtist = Play_List->Text(row);
    PlayingAlbum = Play_List->SubItem(row, 1);
}

void Base::mnu_PlayList_Open_Click() {
    // A second Open (the cover window's menu stays usable) would clear the list mid-read.
    if (PlayListLoading) return;
    const QString path = ChooseListToOpen(this);
    if (path.isEmpty()) {
        MenuRefreshPending = true;
        return;
    }
    SetPlayListLoading(true);
    mnu_PlayList_Clear_Click();
    PlayListFile = path;
    RememberPlayListFolder(path);
    ReadPlayListFile(path, false);
    SetPlayListLoading(false);
    MenuRefreshPending = true;
}

void Base::mnu_Playlist_Merge_Click() {
    if (PlayListLoading || PlayListCount == 0) return;
    const int answer = ui::MsgBox(
        QStringLiteral("This will let you open a previously saved playlist and merge it with the current playlist.") +
            QStringLiteral("\r\nProceed with this action?"),
        ui::YesNo, QStringLiteral("Merging Playlists"));
    if (answer != ui::Yes) return;
    const QString path = ChooseListToOpen(this);
    if (path.isEmpty()) {
        MenuRefreshPending = true;
        return;
    }
    SetPlayListLoading(true);
    ReadPlayListFile(path, true);
    if (!PlayListFile.isEmpty()) mnu_PlayList_Save_Click();
    SetPlayListLoading(false);
    MenuRefreshPending = true;
}

bool Base::WritePlayListFile(const QString& path) {
    QVector<playlistfile::Item> entries;
    entries.reserve(PlayListCount);
    // Counted in a full integer: a 16-bit counter never passes a full list's count.
    for (int i = 1; i <= PlayListCount; ++i) {
        playlistfile::Item e;
        e.path = PlayListFiles.value(i);
        for (int f = 0; f < 4; ++f) e.info[f] = Play_List->SubItem(i, f);
        entries.append(e);
    }
    // The old file stays whole until the new one is complete; a failure is told, not hidden. A
    // save ended on the way left its new file beside the list file: it goes first.
    RemoveWorkFilesBeside({path});
    QString error;
    if (fs::ReplaceFileWithData(path, playlistfile::WriteMarked(entries), &error)) return true;
    ui::MsgBox(path + QStringLiteral("\r\n") + error, ui::OKOnly + ui::Exclamation, QStringLiteral("Save Playlist As"));
    return false;
}

void Base::mnu_PlayList_Save_As_Click() {
    const QString folder = PlayListDialogFolder();
    const QString path = ShowFileDialog(this, 2, QStringLiteral("Save Playlist As"), QString(), PlayListFilter(),
                                        folder, QStringLiteral("m3u"), false);
    if (path.isEmpty()) return;
    PlayListFile = path;
    RememberPlayListFolder(path);
    WritePlayListFile(path);
}

void Base::mnu_PlayList_Save_Click() {
    if (!PlayListFile.isEmpty() && FileExists(PlayListFile)) {
        WritePlayListFile(PlayListFile);
        return;
    }
    mnu_PlayList_Save_As_Click();
}

void Base::mnu_PlayList_Export_Click() {
    if (PlayListCount == 0) return;
    const QString folder = BrowseForFolder();
    if (folder.isEmpty()) return;
    mnu_PlayList_Export->setEnabled(false);
    // The count is read on every pass: the list may shrink while the loop yields.
    for (int i = 1; i <= PlayListCount; ++i) {
        YieldToMessageLoop();
        if (i > PlayListCount) break;
        const QString source = PlayListFiles.value(i);
        const QString target = AddTrailingBackslash(folder) + GetFileNamePart(source);
        // A track that already lies in the folder is left alone (a copy onto itself destroys it).
        if (fs::SameFile(source, target)) continue;
        fs::ReplaceFileWithCopy(target, source);
    }
    mnu_PlayList_Export->setEnabled(true);
}

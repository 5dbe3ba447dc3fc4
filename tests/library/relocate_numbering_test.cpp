// The records after a relocation in a sorted library: the rows in Folder and File name order
// with IDs 1..n and record i = row i, byte for byte what a whole rewrite of the record file from
// the rows gives, whether the few records whose ID changed went into the journal or many of them
// made the whole file be written; a run killed at any of its flushes leaves a library that loads
// with every track once; and a new name taken back is removed with its folder flushed.

#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "tests/support/failing_flush_state.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <functional>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace trackstest;

namespace {

// Rows "K/00" .. "K/39" (one file each, not on disk) and one real track among them, in a sorted
// library, relocated by Artist and Album folders: from the folder `from` to the album folder
// "K/<album>".
class RelocateNumbering : public TracksTest {
protected:
    static constexpr int kFillers = 40;
    static constexpr int kRows = kFillers + 1;

    // The library as Library > Sort leaves it, with the track at `from` (below the music
    // folder) tagged for the album folder "K/<album>"; its row is selected. `freeSlot` frees
    // the record of one filler row first (Library > Remove).
    void MakeSortedLibrary(const QString& from, const QString& album, bool freeSlot = false) {
        MakeSortedLibraryOf({{from, album}}, {});
        // The slot of the row before the last freed: the IDs are no longer 1..n (the last row
        // keeps ID n + 1).
        if (freeSlot) {
            List().SetSelectedItem(0);
            List().SetSelectedItem(kRows - 1);
            ASSERT_EQ(List().SubItem(kRows - 1, FieldId), TrackIdText(kRows - 1));
            window->mnu_Library_Remove_Selection_Click();
            ASSERT_EQ(FreeIdCount, 1);
        }
        boxes.Clear();
        SelectTrack(QFileInfo(from).fileName());
    }
    // The same with a track at each `tracks` path (below the music folder) tagged for the album
    // folder "K/<album>" (its title its file name), and a track of the artist "Filler" at each
    // `others` path. No row is selected.
    struct Track {
        QString from, album;
    };
    void MakeSortedLibraryOf(const std::vector<Track>& tracks, const QStringList& others) {
        QDir(Music()).removeRecursively();
        QByteArray data;
        for (int k = 0; k < kFillers; ++k) {
            const QString folder = Music(QStringLiteral("K/%1").arg(k, 2, 10, QLatin1Char('0')));
            data += RecordBytes(k + 1, QStringLiteral("Filler|F%1|1|T|03:00|2000|Pop|No|%2|x.mp3|TRACK %3|2023-05-17 12:34:56|1000")
                                           .arg(k)
                                           .arg(folder)
                                           .arg(k + 1));
        }
        OpenLibrary(data, {}, kFillers, kFillers);
        UseArtistAlbumFolders();
        for (const QString& other : others)
            AddTrack(other, Tags{"Filler", "Other", "1", QFileInfo(other).fileName(), "2001", "Pop"});
        for (const Track& t : tracks)
            AddTrack(t.from, Tags{"K", t.album, "1", QFileInfo(t.from).fileName(), "2001", "Pop"});
        ASSERT_EQ(List().Count(), kFillers + others.size() + static_cast<int>(tracks.size()));
        List().SetSelectedItem(1);
        window->mnu_Library_Sort_Click();
        List().SetSelectedItem(0);
        boxes.Clear();
    }
    // The album folder "<Artist>/<Album>" (a load reads the stored scheme again).
    static void UseArtistAlbumFolders() {
        SetFolderScheme(2, {{"Artist", true}, {"Album", true}, {"Genre", false}, {"Year", false}}, false);
    }
    void SelectTrack(const QString& fileName) {
        List().SetSelectedItem(0);
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldFilename) == fileName) List().SetSelectedItem(r);
    }
    // A row told apart from every other: a filler's album, a track's title (its file name).
    QString RowName(int row) const {
        return List().SubItem(row, FieldAlbum) + QLatin1Char('|') + List().SubItem(row, FieldTitle);
    }
    // The rows now (by RowName) are `before` as a stable sort by their folders and file names now
    // orders them; gives the rows now.
    QStringList ExpectAStableSortOf(const QStringList& before) const {
        QHash<QString, std::pair<QString, QString>> placeOf;
        QStringList after;
        for (int r = 1; r <= List().Count(); ++r) {
            after << RowName(r);
            placeOf.insert(after.last(), {List().SubItem(r, FieldFolder), List().SubItem(r, FieldFilename)});
        }
        const listview::ListModel* model = List().Model();
        QStringList expected = before;
        std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
            const auto& [folderA, fileA] = placeOf.value(a);
            const auto& [folderB, fileB] = placeOf.value(b);
            const int byFolder = model->CompareCells(FieldFolder, folderA, folderB);
            return byFolder != 0 ? byFolder < 0 : model->CompareCells(FieldFilename, fileA, fileB) < 0;
        });
        EXPECT_EQ(after.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
        return after;
    }
    // The rows' texts in list order.
    QStringList Rows() const {
        QStringList out;
        for (int r = 1; r <= List().Count(); ++r) out << List().RowTexts(r).join(QLatin1Char('|'));
        return out;
    }
    // The library is what a whole rewrite from its rows gives: row r has ID r, the records (with
    // the journal's) are those of the rows one after another, no ID is free, the counts are the
    // rows'; loaded again, it has the same rows.
    void ExpectAsAWholeRewrite() {
        const int n = List().Count();
        QByteArray expected;
        for (int r = 1; r <= n; ++r) {
            EXPECT_EQ(List().SubItem(r, FieldId), TrackIdText(r));
            QByteArray record;
            ASSERT_TRUE(BuildTrackRecordBytes(r, JoinTrackRecord(List().RowTexts(r)), &record));
            expected += record;
        }
        QByteArray held;
        ASSERT_TRUE(ReadTrackRecords(records, &held));
        EXPECT_EQ(held, expected);
        EXPECT_EQ(QFileInfo(freeIds).size(), 0);
        EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QString::number(n));
        EXPECT_EQ(General(QStringLiteral("ALBUM_COUNT")), QString::number(n));
        const QStringList rows = Rows();
        window->LoadLibraryFile(otl);
        EXPECT_EQ(Rows().join(QLatin1Char('\n')).toStdString(), rows.join(QLatin1Char('\n')).toStdString());
    }
};

// A move of two rows writes three records into the journal (the record file keeps its inode); a
// move across the list, or a library with a free slot, has the whole file written.
TEST_F(RelocateNumbering, TheRecordsAreThoseOfAWholeRewrite) {
    struct Case {
        const char* name;
        QString from, album, to;
        bool freeSlot;
        bool rewritten;  // the record file was written anew
    };
    const Case cases[] = {
        {"two rows on", "K/05 z/t.mp3", "07 t", "K/07 t/t.mp3", false, false},
        {"across the list", "K/00 z/t.mp3", "38 t", "K/38 t/t.mp3", false, true},
        {"a free slot", "K/05 z/t.mp3", "07 t", "K/07 t/t.mp3", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSortedLibrary(c.from, c.album, c.freeSlot);
        const quint64 inode = testsupport::FileInode(records);
        window->mnu_Library_Relocate_Track_Click();
        EXPECT_TRUE(QFileInfo(Music(c.to)).isFile());
        EXPECT_FALSE(QFileInfo::exists(Music(c.from)));
        EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), QStringLiteral("t.mp3"));
        EXPECT_TRUE(boxes.History().isEmpty()) << boxes.History().first().title.toStdString();
        EXPECT_EQ(testsupport::FileInode(records) != inode, c.rewritten);
        ExpectAsAWholeRewrite();
    }
}

// Relocations whose rows could be placed otherwise than a sort of the whole list puts them (rows
// equal in folder and file name but for letter case, moves across the list, to its first and its
// last place, several rows crossing): the rows end in the order of a stable sort, by folder and
// file name, of the rows as they were before the command with their new folders, and the library
// is a whole rewrite's, whether the few changed records went into the journal or many had the
// whole file written; in the list's sorted mode and in a library loaded again.
TEST_F(RelocateNumbering, TheRowsEndAsAStableSortPutsThem) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;  // all relocated (one alone by Relocate > Track)
        QStringList others;  // tracks that stay where they are
    };
    const QString tie = QStringLiteral("k/07 t/T.mp3");  // "K/07 t/t.mp3" but for letter case
    const Case cases[] = {
        {"a tie with a row the track was before", {{"K/05 z/t.mp3", "07 t"}}, {tie}},
        {"a tie with a row the track was after", {{"K/08 z/t.mp3", "07 t"}}, {tie}},
        {"to the first place", {{"K/20 z/t.mp3", "0"}}, {}},
        {"to the last place", {{"K/03 z/t.mp3", "zz"}}, {}},
        {"across the list", {{"K/00 z/t.mp3", "38 t"}}, {}},
        {"rows crossing", {{"K/05 z/a.mp3", "07 t"}, {"K/08 z/b.mp3", "04 t"}, {"K/06 z/c.mp3", "06 a"}}, {}},
        {"rows crossing with ties", {{"K/05 z/t.mp3", "07 t"}, {"K/08 z/T.mp3", "07 T"}}, {tie}},
        {"rows crossing the list", {{"K/02 z/a.mp3", "30 t"}, {"K/31 z/b.mp3", "01 t"}}, {}},
    };
    // The list in its sorted mode (as the sort leaves it), and loaded again (its rows in the
    // order of the sorted records, the list not keeping an order).
    for (const bool loaded : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (loaded ? ", loaded" : ", sorted"));
        MakeSortedLibraryOf(c.tracks, c.others);
        if (loaded) {
            window->LoadLibraryFile(otl);
            ASSERT_FALSE(List().Sorted());
            UseArtistAlbumFolders();
            boxes.Clear();
        }
        QStringList before;
        for (int r = 1; r <= List().Count(); ++r) before << RowName(r);
        List().SetSelectedItem(0);
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldArtist) == QStringLiteral("K")) List().SetSelected(r, true);
        if (c.tracks.size() == 1)
            window->mnu_Library_Relocate_Track_Click();
        else
            window->mnu_Library_Relocate_Selection_Click();
        EXPECT_TRUE(boxes.History().isEmpty()) << boxes.History().first().text.toStdString();
        for (const Track& t : c.tracks)
            EXPECT_TRUE(QFileInfo(Music(QStringLiteral("K/") + t.album + QLatin1Char('/') + QFileInfo(t.from).fileName())).isFile());
        const QStringList after = ExpectAStableSortOf(before);
        EXPECT_NE(after, before);
        EXPECT_TRUE(List().Sorted());
        EXPECT_EQ(List().SortKey(), FieldFolder);
        ExpectAsAWholeRewrite();
    }
}

// Two relocations with another change of the library between them (a track renamed out of its
// folder's file name order, a track added, a row removed, the list sorted by another column): the
// second ends as the first does, in the order of a stable sort by folder and file name of the rows
// as they were before it, with the library a whole rewrite's, whatever the list remembered of its
// order and its numbers from the first; in the list's sorted mode and in a library loaded again.
TEST_F(RelocateNumbering, ASecondRelocationAfterOtherChangesEndsAsAStableSort) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"a track renamed out of order", [this] {
             SetFileNameScheme(0, {{"Artist", true}}, 0);
             SelectTrack(QStringLiteral("a.mp3"));
             window->mnu_Library_Rename_Track_Click();
             ASSERT_TRUE(QFileInfo(Music(QStringLiteral("K/09 o/Filler.mp3"))).isFile());
         }},
        {"a track added", [this] {
             AddTrack(QStringLiteral("K/03 o/c.mp3"), Tags{"Filler", "Added", "1", "c.mp3", "2001", "Pop"});
         }},
        {"a row removed", [this] {
             SelectTrack(QStringLiteral("b.mp3"));
             window->mnu_Library_Remove_Selection_Click();
         }},
        {"the list sorted by title", [this] { window->MP3_List_ColumnClick(FieldTitle + 1); }},
    };
    for (const bool loaded : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (loaded ? ", loaded" : ", sorted"));
        MakeSortedLibraryOf({{"K/05 z/t.mp3", "07 t"}, {"K/10 z/u.mp3", "12 u"}},
                            {QStringLiteral("K/09 o/a.mp3"), QStringLiteral("K/09 o/b.mp3")});
        if (loaded) {
            window->LoadLibraryFile(otl);
            ASSERT_FALSE(List().Sorted());
            UseArtistAlbumFolders();
        }
        SelectTrack(QStringLiteral("t.mp3"));
        window->mnu_Library_Relocate_Track_Click();
        c.change();
        boxes.Clear();
        QStringList before;
        for (int r = 1; r <= List().Count(); ++r) before << RowName(r);
        SelectTrack(QStringLiteral("u.mp3"));
        window->mnu_Library_Relocate_Track_Click();
        EXPECT_TRUE(boxes.History().isEmpty()) << boxes.History().first().text.toStdString();
        EXPECT_TRUE(QFileInfo(Music(QStringLiteral("K/12 u/u.mp3"))).isFile());
        EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), QStringLiteral("u.mp3"));
        ExpectAStableSortOf(before);
        ExpectAsAWholeRewrite();
    }
}

int gKillAt = 0;  // the flush at which the forked run ends
int gFlushes = 0;
bool KillAtTheChosenFlush(long, int) {
    if (++gFlushes == gKillAt) ::kill(::getpid(), SIGKILL);
    return true;
}

// A relocation killed at each of its flushes in turn (the few records renumbered through the
// journal): loaded again, the library has every row once, each track's row names the track where
// it is, every record is its row's, and the next relocation leaves it as a whole rewrite does.
TEST_F(RelocateNumbering, AKillAtAnyFlushLeavesEveryTrackOnce) {
    bool ranThrough = false;
    for (gKillAt = 1; !ranThrough && gKillAt < 50; ++gKillAt) {
        SCOPED_TRACE(gKillAt);
        MakeSortedLibrary(QStringLiteral("K/05 z/t.mp3"), QStringLiteral("07 t"));
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::QuietForkedChild(window.get());
            gFlushes = 0;
            static failingflush::FailingDisk disk(KillAtTheChosenFlush);
            window->mnu_Library_Relocate_Track_Click();
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ranThrough = WIFEXITED(status) && WEXITSTATUS(status) == 3;
        ASSERT_TRUE(ranThrough || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;

        window->LoadLibraryFile(otl);
        ASSERT_EQ(List().Count(), kRows);
        QSet<QString> paths;
        int tracks = 0;
        for (int r = 1; r <= kRows; ++r) {
            paths.insert(RowPath(r));
            EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(r, FieldId))), List().RowTexts(r).join(QLatin1Char('|')));
            if (List().SubItem(r, FieldFilename) == QStringLiteral("t.mp3")) {
                ++tracks;
                EXPECT_TRUE(QFileInfo(RowPath(r)).isFile()) << RowPath(r).toStdString();
            }
        }
        EXPECT_EQ(paths.size(), kRows) << "two rows name one file";
        EXPECT_EQ(tracks, 1);
        // The filler rows are all there, each once.
        int fillers = 0;
        for (const QString& row : Rows()) fillers += row.startsWith(QStringLiteral("Filler|"));
        EXPECT_EQ(fillers, kFillers);

        UseArtistAlbumFolders();
        SelectTrack(QStringLiteral("t.mp3"));
        window->mnu_Library_Relocate_Track_Click();
        EXPECT_TRUE(QFileInfo(Music(QStringLiteral("K/07 t/t.mp3"))).isFile());
        ExpectAsAWholeRewrite();
    }
    EXPECT_TRUE(ranThrough) << "the run was killed at every flush up to the last tried";
}

// The flushes of a relocation whose record cannot be written: whether the new name was seen, and
// whether its folder was flushed after the name went. With gFailJournal every flush of the
// record journal fails.
QString gNewPath, gNewFolder;
bool gPlaced = false, gRemovalFlushed = false, gFailJournal = false;
bool WatchTheNewFolder(long, int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    const QString path = n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QString();
    if (gFailJournal && path.endsWith(QStringLiteral(".journal"))) return false;
    const bool there = QFileInfo::exists(gNewPath);
    gPlaced = gPlaced || there;
    if (gPlaced && !there && path == gNewFolder) gRemovalFlushed = true;
    return true;
}

using RelocateTakeBack = TracksTest;

// The track was placed at its new name, but its record could not be written: the new name goes
// again, and its folder is flushed after that, so that a power cut cannot bring it back as a
// second name of the track. One track alone (the record file is no record file), and a selection
// whose record batch cannot reach the journal.
TEST_F(RelocateTakeBack, ANewNameTakenBackIsRemovedWithItsFolderFlushed) {
    struct Case {
        const char* name;
        bool selection;
    };
    for (const Case c : {Case{"one track", false}, Case{"a selection", true}}) {
        SCOPED_TRACE(c.name);
        QDir(Music()).removeRecursively();
        OpenLibrary();
        SetFolderScheme(2, {{"Artist", true}, {"Album", true}, {"Genre", false}, {"Year", false}}, false);
        const int row = AddTrack(QStringLiteral("misc/t.mp3"), Tags{"Abba", "Gold", "1", "T", "2001", "Pop"});
        if (!c.selection) testsupport::WriteAll(records, "broken");
        gNewPath = Music(QStringLiteral("Abba/Gold/t.mp3"));
        gNewFolder = Music(QStringLiteral("Abba/Gold"));
        gPlaced = gRemovalFlushed = false;
        gFailJournal = c.selection;
        {
            failingflush::FailingDisk watch(WatchTheNewFolder);
            if (c.selection) {
                List().SetSelectedItem(row);
                window->mnu_Library_Relocate_Selection_Click();
            } else {
                window->Relocate_Track_File(row, false);
            }
        }
        EXPECT_TRUE(gPlaced) << "the track never had its new name";
        EXPECT_FALSE(QFileInfo::exists(gNewPath));
        EXPECT_TRUE(QFileInfo(Music(QStringLiteral("misc/t.mp3"))).isFile());
        EXPECT_TRUE(gRemovalFlushed) << "the folder was not flushed after the new name went";
        boxes.Clear();
    }
}

}  // namespace

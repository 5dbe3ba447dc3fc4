// A library made with Library > New from a folder of albums tagged as collections carry them
// (ID3v2.4 and v2.3 by mutagen, v2.2, unsynchronised v2.3 and v2.4), and Relocate > All on it.

#include "tests/tagedit/collection_fixture.h"
#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

class CollectionLibraryTest : public TagEditTest {
protected:
    // Every style's three albums in a folder tree, made into a new library.
    void NewLibraryFromCollection() {
        tree = testsupport::NewScratchFolder(QStringLiteral("tree"));
        for (const TagStyle style : AllTagStyles()) tracks << CollectionTracks(tree, style);
        // Each style's three albums, two tracks each, make thirty tracks under one tree; album
        // names carry the style name, so no two styles share an album.
        ASSERT_NO_FATAL_FAILURE(MakeCollection(tracks));
        const QString libs = testsupport::NewScratchFolder(QStringLiteral("libs"));
        // Scripted answers, taken in this order by the boxes Library > New shows; a change to the
        // order of its prompts needs the same change here.
        boxes.Clear();
        boxes.File(libs + QStringLiteral("/Collection.otl"))
            .Answer(ui::OK)
            .Folder(tree)
            .Answer(ui::No)
            .Answer(ui::OK)
            .Answer(ui::No);
        window->mnu_Library_New_Click();
        // Read only after the command, when TrackRecordFile names the new library's record file.
        records = TrackRecordFile;
    }
    // The row of a track (album and title name one track of the collection); 0, a failure,
    // when there is none.
    int RowOf(const CollectionTrack& t) const {
        // Rows count from 1 up to Count() inclusive.
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldAlbum) == t.album && List().SubItem(r, FieldTitle) == t.title) return r;
        // Returning 0 lets each caller skip that track and go on checking the rest.
        ADD_FAILURE() << "no row";
        return 0;
    }
    QString tree;
    QList<CollectionTrack> tracks;
};

TEST_F(CollectionLibraryTest, LibraryNewShowsEveryTextWhole) {
    ASSERT_NO_FATAL_FAILURE(NewLibraryFromCollection());
    // LibraryFolder keeps a trailing slash.
    ASSERT_EQ(LibraryFolder, tree + QLatin1Char('/'));
    ASSERT_EQ(List().Count(), tracks.size());
    const QList<librarytest::Record> stored = librarytest::ReadRecords(TrackRecordFile);
    EXPECT_EQ(stored.size(), tracks.size());
    for (const CollectionTrack& t : tracks) {
        SCOPED_TRACE(t.path.toStdString());
        const int row = RowOf(t);
        if (row == 0) continue;
        const QStringList f = List().RowTexts(row);
        // Four neighbouring columns from FieldArtist on, joined with '|' so that a mismatch prints
        // the whole run; the track text keeps its total, for example "1/12".
        EXPECT_EQ(f.mid(FieldArtist, 4).join(QLatin1Char('|')).toStdString(),
                  QStringList({t.artist, t.album, t.TrackText(), t.title}).join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(f[FieldYear].toStdString(), kCollectionYear.toStdString());
        EXPECT_EQ(f[FieldGenre].toStdString(), kCollectionGenre.toStdString());
        EXPECT_EQ(f[FieldVA], QStringLiteral("No"));
        EXPECT_EQ(f[FieldFolder] + QLatin1Char('/') + f[FieldFilename], t.path);
        // The stored record must match the record built from the row's current texts.
        EXPECT_EQ(StoredRecord(row), JoinTrackRecord(f));
    }
}

TEST_F(CollectionLibraryTest, RelocateAllFilesEveryAlbumUnderItsArtistAndAlbum) {
    ASSERT_NO_FATAL_FAILURE(NewLibraryFromCollection());
    ASSERT_EQ(List().Count(), tracks.size());
    QMap<QString, QByteArray> before;
    for (const CollectionTrack& t : tracks) before[t.album + t.title] = testsupport::ReadAll(t.path);
    // Relocate > All is given a selected row to start from.
    List().SetSelectedItem(1);
    // Every box shown after this count came from Relocate, and each one fails the test.
    const qsizetype shown = boxes.History().size();
    window->mnu_Library_Relocate_All_Click();
    for (qsizetype i = shown; i < boxes.History().size(); ++i)
        ADD_FAILURE() << boxes.History()[i].title.toStdString() << ": " << boxes.History()[i].text.toStdString();

    QMap<QString, QString> folderOfAlbum;
    for (const CollectionTrack& t : tracks) {
        SCOPED_TRACE(t.path.toStdString());
        const int row = RowOf(t);
        if (row == 0) continue;
        const QString folder = List().SubItem(row, FieldFolder);
        // Each track must land in a folder ending in its own artist and album, below the tree.
        EXPECT_TRUE(folder.endsWith(QLatin1Char('/') + t.artist + QLatin1Char('/') + t.album)) << folder.toStdString();
        EXPECT_TRUE(folder.startsWith(tree + QLatin1Char('/')));
        // One folder per album, the file moved whole.
        if (folderOfAlbum.contains(t.album)) { EXPECT_EQ(folderOfAlbum[t.album], folder); }
        folderOfAlbum[t.album] = folder;
        EXPECT_FALSE(QFileInfo::exists(t.path));
        // The bytes are unchanged, so the file was moved whole and not rewritten.
        EXPECT_EQ(testsupport::ReadAll(RowPath(row)), before[t.album + t.title]);
        EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
    }
    // Iterating a QMap yields its values, so this counts distinct folders: thirty tracks give
    // fifteen, one folder per album.
    EXPECT_EQ(QSet<QString>(folderOfAlbum.begin(), folderOfAlbum.end()).size(), tracks.size() / 2);
    // The emptied style folders went.
    for (const TagStyle style : AllTagStyles())
        EXPECT_FALSE(QFileInfo::exists(tree + QLatin1Char('/') + StyleName(style))) << StyleName(style).toStdString();
}

}  // namespace
}  // namespace tagedittest

// The folder scan on a real folder tree: which folders are read, the rows it collects and the
// progress texts.

#include "tests/maintenance/maintest.h"

#include "app/maintenance/tracks_hooks.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace maintest;

namespace {

class ScanTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
        window->Refresh_List->Clear();
    }
    listview::ListView& Scanned() const { return *window->Refresh_List; }
    QStringList ScannedPaths() const {
        QStringList out;
        for (int r = 1; r <= Scanned().Count(); ++r) out << Scanned().Text(r);
        return out;
    }
    void Known(const QString& folder, int tracks) {
        for (int i = 0; i < tracks; ++i) window->CountKnownFolder(folder);
    }
};

TEST_F(ScanTest, ReadsUnknownFoldersDepthFirstWithTheirFilesTexts) {
    MakeTrack(Music("top.mp3"), Tags("T"));
    ASSERT_TRUE(testsupport::WriteAll(Music("junk.mp3"), "no audio here"));
    MakeTrack(Music("A/a1.mp3"), Tags("A"));
    MakeTrack(Music("A/Inner/i2.MP3"), std::nullopt);
    MakeTrack(Music("A/Inner/i1.mp3"), Tags("I"));
    MakeTrack(Music("B/C/c1.mp3"), Tags("C"));
    ASSERT_TRUE(testsupport::WriteAll(Music("B/notes.txt"), "text"));
    ASSERT_TRUE(QFile::link(Music("A"), Music("B/C/loop")));  // a link back up the tree
    CapturePhaseTexts();
    CaptureItemTexts();

    window->ClearKnownFolders();
    window->RefreshScan(Music() + QLatin1Char('/'), true);

    EXPECT_EQ(ScannedPaths(), (QStringList{Music("A/Inner/i1.mp3"), Music("A/Inner/i2.MP3"), Music("A/a1.mp3"),
                                           Music("B/C/c1.mp3"), Music("top.mp3")}));
    const QString path = Music("A/Inner/i2.MP3");
    EXPECT_EQ(Scanned().RowTexts(2), (QStringList{path, Music("A/Inner"), "i2.MP3", TrackFileDateText(path),
                                                  QString::number(QFileInfo(path).size())}));
    EXPECT_FALSE(Scanned().SubItem(2, 3).isEmpty());
    EXPECT_FALSE(Scanned().Sorted());
    // A folder without MP3 names (B, the quarantine) shows no phase text.
    EXPECT_EQ(phaseTexts, (QStringList{"Reading Folder: " + Music("A/Inner"), "Reading Folder: " + Music("A"),
                                       "Reading Folder: " + Music("B/C"), "Reading Folder: " + Music()}));
    // The file without audio shows its progress text but gives no row.
    EXPECT_EQ(itemTexts, (QStringList{"Collecting track 1 from 2: i1.mp3", "Collecting track 2 from 2: i2.MP3",
                                      "Collecting track 1 from 1: a1.mp3", "Collecting track 1 from 1: c1.mp3",
                                      "Collecting track 1 from 2: junk.mp3", "Collecting track 2 from 2: top.mp3"}));
}

TEST_F(ScanTest, KnownFolderIsReadOnlyWhenItHoldsMoreNamesThanTheLibraryCounts) {
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) MakeTrack(Music(QStringLiteral("Album/") + name), Tags("A"));
    MakeTrack(Music("album/x.mp3"), Tags("B"));  // another folder on this system
    CapturePhaseTexts();
    const auto scan = [&](bool multi, const QString& folder) {
        Scanned().Clear();
        window->RefreshScan(folder, multi);
        return ScannedPaths();
    };
    const auto knownAsInLibrary = [&] {
        window->ClearKnownFolders();
        Known(Music("Album"), 2);
        Known(Music("album"), 1);
        Known(Music("Album"), 1);  // the same folder again after another one: the counts add up
    };

    knownAsInLibrary();
    EXPECT_EQ(scan(true, Music()), QStringList()) << "as many names as tracks known: not read";
    EXPECT_TRUE(phaseTexts.contains("Reading Folder: " + Music("Album")));

    // Folders are told apart by their exact name.
    window->ClearKnownFolders();
    Known(Music("ALBUM"), 3);
    EXPECT_EQ(scan(true, Music()),
              (QStringList{Music("Album/1.mp3"), Music("Album/2.mp3"), Music("Album/3.mp3"), Music("album/x.mp3")}));

    // One name more than the library knows: every file of the folder is collected.
    MakeTrack(Music("Album/4.mp3"), Tags("A"));
    knownAsInLibrary();
    EXPECT_EQ(scan(true, Music()), (QStringList{Music("Album/1.mp3"), Music("Album/2.mp3"), Music("Album/3.mp3"),
                                                Music("Album/4.mp3")}));

    // Without sub-folders the given folder is always read, known or not.
    window->ClearKnownFolders();
    Known(Music("Album"), 10);
    EXPECT_EQ(scan(false, Music("Album")).size(), 4);
}

TEST_F(ScanTest, EmptyPathReadsWhereTheWalkerStandsAndAMissingFolderNothing) {
    MakeTrack(Music("top.mp3"), Tags("T"));
    MakeTrack(Music("Sub/s.mp3"), Tags("S"));

    window->RefreshScan(Music("Sub"), false);
    EXPECT_EQ(ScannedPaths(), QStringList{Music("Sub/s.mp3")});
    // The walker ended in the parent folder; a folder that is not there leaves it there.
    window->RefreshScan(Music("missing"), true);
    EXPECT_EQ(Scanned().Count(), 1);
    window->RefreshScan(QString(), false);
    EXPECT_EQ(ScannedPaths(), (QStringList{Music("Sub/s.mp3"), Music("top.mp3")}));
}

}  // namespace

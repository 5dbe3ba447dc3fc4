// Library > Refresh on a real library whose files were deleted, changed, added and moved.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/search/searches.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "platform/ui/text_list.h"
#include "tests/support/support.h"

#include <QDateTime>
#include <QAction>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;

namespace {

const QString kReport = QStringLiteral("Refresh Report");
const QString kSortQuestion = QStringLiteral("Do you want to sort the tracks in the library file?");

QString ReportText(int removed, int refreshed, int added) {
    return QString::number(removed) + " tracks were removed." + kBreak + QString::number(refreshed) +
           " tracks were refreshed." + kBreak + QString::number(added) + " tracks were added.";
}

class RefreshTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    QStringList RowFiles() const {
        QStringList out;
        for (int r = 1; r <= List().Count(); ++r) out << RowPath(r);
        return out;
    }
    QStringList RowIds() const {
        QStringList out;
        for (int r = 1; r <= List().Count(); ++r) out << List().SubItem(r, FieldId);
        return out;
    }
    int RowOf(const QString& path) const {
        for (int r = 1; r <= List().Count(); ++r)
            if (RowPath(r) == path) return r;
        return 0;
    }

    // The library of the main case: IDs 1..7 in the order added.
    void BuildChangedLibrary() {
        AddTrack("Keep/k1.mp3", Tags("Keeper", "Keep"));       // 1 unchanged
        AddTrack("Gone/g1.mp3", Tags("Goner", "Gone"));        // 2 deleted on disk
        AddTrack("Keep/k2.mp3", Tags("Keeper", "Keep"));       // 3 changed on disk
        AddTrack("Moved/m1.mp3", Tags("Mover", "Moved"));      // 4 moved on disk
        const QString outside = Outside("o1.mp3");             // 5 outside the library folder
        MakeTrack(outside, Tags("Outsider"));
        ASSERT_TRUE(window->Add_MP3(outside));
        ASSERT_TRUE(window->Add_MP3(Music("Keep/k1.mp3")));  // 6 a second row for k1
        AddTrack("Gone/g2.mp3", Tags("Goner", "Gone"));        // 7 deleted on disk, the last slot
        ASSERT_EQ(IdCount, 7);

        ASSERT_TRUE(QFile::remove(Music("Gone/g1.mp3")));
        ASSERT_TRUE(QFile::remove(Music("Gone/g2.mp3")));
        MakeTrack(Music("Keep/k2.mp3"), Tags("Keeper renamed himself", "Keep"));
        QDir().mkpath(Music("Other"));
        ASSERT_TRUE(QFile::rename(Music("Moved/m1.mp3"), Music("Other/m1.mp3")));
        MakeTrack(Music("Keep/k3.mp3"), Tags("Keeper", "Keep"));
        MakeTrack(Music("New/n1.mp3"), Tags("Newcomer", "New"));
        // The file selected when the refresh starts.
        List().SetSelectedItem(3);
        ASSERT_EQ(List().SubItem(3, FieldFilename), QStringLiteral("k2.mp3"));
        boxes.Clear();
    }
};

TEST_F(RefreshTest, RowsRecordsAndFreeIdsFollowTheDisk) {
    BuildChangedLibrary();
    CaptureItemTexts();
    // The first row shown when the refresh starts is a missing file.
    boxes.Answer(ui::OK).Answer(ui::No);

    window->mnu_Library_Refresh_Click();

    // Report: counts, sort question, no icon.
    EXPECT_EQ(Boxes("File not found").size(), 1);
    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(4, 1, 3) + kBreak + kBreak + kSortQuestion);
    EXPECT_EQ(report[0].buttons, ui::YesNo);
    EXPECT_EQ(report[0].icon, 0);

    // Rows: by folder, then file name; missing and repeated rows gone, the moved file and the
    // new ones added, the outside track kept.
    EXPECT_EQ(RowFiles(), (QStringList{Music("Keep/k1.mp3"), Music("Keep/k2.mp3"), Music("Keep/k3.mp3"),
                                       Music("New/n1.mp3"), Music("Other/m1.mp3"), Outside("o1.mp3")}));
    // Freed IDs: 4 and 6 cleared, 7 cut off the end, 2 cleared; the adds took 2, 4, 6 (lowest first).
    EXPECT_EQ(RowIds(), (QStringList{"TRACK 1", "TRACK 3", "TRACK 2", "TRACK 4", "TRACK 6", "TRACK 5"}));
    EXPECT_EQ(IdCount, 6);
    EXPECT_EQ(General("ID_COUNT"), "6");
    EXPECT_EQ(General("ALBUM_COUNT"), "6");
    EXPECT_EQ(FreeIdCount, 0);
    EXPECT_TRUE(ReadFreeIds(freeIds).isEmpty());
    EXPECT_EQ(ReadRecords(records).size(), 6);
    ExpectRecordsMatchRows();
    // The changed file was read again.
    const int k2 = RowOf(Music("Keep/k2.mp3"));
    EXPECT_EQ(List().Text(k2), "Keeper renamed himself");
    EXPECT_EQ(List().SubItem(k2, FieldFilelength), QString::number(QFileInfo(Music("Keep/k2.mp3")).size()));

    EXPECT_TRUE(itemTexts.contains("Track 7 from 7: o1.mp3"));
    for (const char* t : {"Removing 6", "Removing 4", "Removing 2", "Removing 1"}) EXPECT_TRUE(itemTexts.contains(t)) << t;
    const QStringList merge{"Checking " + Music("Keep/k1.mp3"), "Checking " + Music("Keep/k2.mp3"),
                            "Refreshing k2.mp3",                 "Adding k3.mp3 to library",
                            "Adding n1.mp3 to library",          "Adding m1.mp3 to library"};
    const qsizetype at = itemTexts.indexOf(merge.first());
    ASSERT_GE(at, 0);
    EXPECT_EQ(itemTexts.mid(at, merge.size()), merge);

    // Afterwards: sorted list, the file selected before selected again, the box gone.
    EXPECT_TRUE(List().Sorted());
    EXPECT_EQ(List().SortKey(), FieldFolder);
    EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), "k2.mp3");
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_TRUE(List().isVisible());
    EXPECT_TRUE(List().isEnabled());
}

// The gone tracks at the end of a library whose IDs follow its rows are removed from the last
// row up, each then the highest ID: their records are cut off the end of the record file, which
// keeps the records before them byte for byte and is not written anew.
// A file found under a name no row names that is another name of a row's file (a move cut
// between its two names, a link the user made) is that row's track: no row is added for it. Two
// names of a new file add one row.
TEST_F(RefreshTest, ASecondNameOfARowsFileIsNoNewRow) {
    AddTrack("A/a.mp3", Tags("A", "A"));
    AddTrack("B/b.mp3", Tags("B", "B"));
    QDir().mkpath(Music("Second"));
    const auto link = [](const QString& from, const QString& to) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    ASSERT_TRUE(link(Music("A/a.mp3"), Music("Second/a.mp3")));
    ASSERT_TRUE(link(Music("B/b.mp3"), Music("B/b again.mp3")));
    MakeTrack(Music("New/n.mp3"), Tags("N", "N"));
    ASSERT_TRUE(link(Music("New/n.mp3"), Music("Second/n.mp3")));
    boxes.Answer(ui::No);
    window->mnu_Library_Refresh_Click();
    ASSERT_EQ(Boxes(kReport).size(), 1);
    EXPECT_EQ(Boxes(kReport)[0].text, ReportText(0, 0, 1) + kBreak + kBreak + kSortQuestion);
    ASSERT_EQ(List().Count(), 3);
    EXPECT_EQ(RowOf(Music("Second/a.mp3")), 0);
    EXPECT_EQ(RowOf(Music("B/b again.mp3")), 0);
    EXPECT_NE(RowOf(Music("New/n.mp3")) + RowOf(Music("Second/n.mp3")), 0);
    for (const char* name : {"A/a.mp3", "Second/a.mp3", "B/b.mp3", "B/b again.mp3"})
        EXPECT_TRUE(QFileInfo(Music(name)).isFile()) << name;
}

TEST_F(RefreshTest, TheLastTracksGoneAreCutOffTheEndOfTheRecordFile) {
    for (const char* name : {"A/a1.mp3", "A/a2.mp3", "A/a3.mp3", "Z/z1.mp3", "Z/z2.mp3", "Z/z3.mp3", "Z/z4.mp3"})
        AddTrack(name, Tags("Artist", "Album"));
    ASSERT_EQ(IdCount, 7);
    const QByteArray before = testsupport::ReadAll(records);
    QByteArray kept;
    ASSERT_TRUE(BuildTrackRecordBytes(1, JoinTrackRecord(List().RowTexts(1)), &kept));
    const quint64 inode = testsupport::FileInode(records);
    ASSERT_NE(inode, 0u);
    ASSERT_TRUE(QDir(Music("Z")).removeRecursively());
    List().SetSelectedItem(1);
    boxes.Clear();
    boxes.Answer(ui::No);

    window->mnu_Library_Refresh_Click();

    EXPECT_EQ(RowFiles(), (QStringList{Music("A/a1.mp3"), Music("A/a2.mp3"), Music("A/a3.mp3")}));
    EXPECT_EQ(IdCount, 3);
    EXPECT_EQ(General("ID_COUNT"), "3");
    EXPECT_EQ(General("ALBUM_COUNT"), "3");
    EXPECT_EQ(FreeIdCount, 0);
    EXPECT_TRUE(ReadFreeIds(freeIds).isEmpty());
    ExpectRecordsMatchRows();
    const QByteArray after = testsupport::ReadAll(records);
    EXPECT_TRUE(before.startsWith(after));
    EXPECT_TRUE(after.startsWith(kept));
    EXPECT_EQ(testsupport::FileInode(records), inode);
}

TEST_F(RefreshTest, YesRewritesTheRecordFileInListOrder) {
    AddTrack("B/b.mp3", Tags("B", "B"));
    AddTrack("A/a.mp3", Tags("A", "A"));
    AddTrack("C/c.mp3", Tags("C", "C"));
    AddTrack("A/gone.mp3", Tags("A", "A"));
    ASSERT_TRUE(QFile::remove(Music("A/gone.mp3")));
    const qint64 sizeBefore = QFileInfo(records).size();
    boxes.Answer(ui::Yes);

    window->mnu_Library_Refresh_Click();

    ASSERT_EQ(Boxes(kReport).size(), 1);
    EXPECT_EQ(Boxes(kReport)[0].text, ReportText(1, 0, 0) + kBreak + kBreak + kSortQuestion);
    EXPECT_EQ(RowFiles(), (QStringList{Music("A/a.mp3"), Music("B/b.mp3"), Music("C/c.mp3")}));
    EXPECT_EQ(RowIds(), (QStringList{"TRACK 1", "TRACK 2", "TRACK 3"}));
    const QList<Record> all = ReadRecords(records);
    ASSERT_EQ(all.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].id, i + 1);
        EXPECT_EQ(all[i].text, List().RowTexts(i + 1).join('|'));
    }
    EXPECT_LT(QFileInfo(records).size(), sizeBefore);
    EXPECT_EQ(QFileInfo(freeIds).size(), 0);
    EXPECT_EQ(FreeIdCount, 0);
    EXPECT_EQ(IdCount, 3);
    EXPECT_EQ(General("ID_COUNT"), "3");
}

TEST_F(RefreshTest, AFailedRewriteKeepsTheCatalogue) {
    AddTrack("B/b.mp3", Tags("B", "B"));
    AddTrack("A/gone.mp3", Tags("A", "A"));
    AddTrack("A/a.mp3", Tags("A", "A"));
    ASSERT_TRUE(QFile::remove(Music("A/gone.mp3")));
    boxes.Answer(ui::Yes);
    // The rewrite runs out of room: once it starts no written file may grow past 64 bytes (the
    // free-ID file fits, a record file of three tracks does not).
    FileSizeLimit limit;
    QByteArray recordsBefore, freeIdsBefore;
    QObject::connect(window->Label17, &CaptionLabel::CaptionSet, window.get(), [&](const QString& t) {
        if (t != QLatin1String("Sorting Library File")) return;
        recordsBefore = testsupport::ReadAll(records);
        freeIdsBefore = testsupport::ReadAll(freeIds);
        limit.Arm(64);
    });

    window->mnu_Library_Refresh_Click();

    ASSERT_FALSE(recordsBefore.isEmpty());
    EXPECT_EQ(freeIdsBefore.size(), 4);  // the freed ID 2
    EXPECT_EQ(testsupport::ReadAll(records), recordsBefore);
    EXPECT_EQ(testsupport::ReadAll(freeIds), freeIdsBefore);
    EXPECT_EQ(Boxes("ID Sort failure").size(), 1);
    EXPECT_EQ(RowIds(), (QStringList{"TRACK 3", "TRACK 1"}));
    EXPECT_EQ(FreeIdCount, 1);
    ExpectRecordsMatchRows();
}

TEST_F(RefreshTest, FailuresAreReportedAndRowsKeepTheirOwnRecords) {
    AddTrack("A/a1.mp3", Tags("A", "A"));
    AddTrack("A/a2.mp3", Tags("A", "A"));
    ASSERT_TRUE(QFile::remove(Music("A/a1.mp3")));
    // The missing track's record cannot be freed: its row names a slot the file does not hold.
    List().SetSubItem(1, FieldId, "TRACK 99");
    MakeTrack(Music("A/a2.mp3"), Tags("A changed", "A"));
    // A new file whose name the record file cannot hold.
    MakeTrack(Music("A/a|3.mp3"), Tags("A", "A"));
    const QByteArray idsBefore = testsupport::ReadAll(freeIds);

    window->mnu_Library_Refresh_Click();

    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 1, 0) + kBreak +
                                  "1 tracks could not be removed (their records could not be freed)." + kBreak +
                                  "1 tracks could not be added.");
    EXPECT_EQ(report[0].buttons, ui::OKOnly);
    EXPECT_EQ(Boxes("Add MP3 Error").size(), 1);
    // The row that stayed keeps its texts; the changed track's own row was read again.
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ(RowPath(1), Music("A/a1.mp3"));
    EXPECT_EQ(List().Text(1), "A");
    EXPECT_EQ(List().SubItem(1, FieldId), "TRACK 99");
    EXPECT_EQ(RowPath(2), Music("A/a2.mp3"));
    EXPECT_EQ(List().Text(2), "A changed");
    EXPECT_EQ(ReadRecords(records)[1].text, List().RowTexts(2).join('|'));
    EXPECT_EQ(testsupport::ReadAll(freeIds), idsBefore);
}

TEST_F(RefreshTest, OtherLibraryCommandsWaitWhileItRuns) {
    AddTrack("A/a.mp3", Tags("A", "A"));
    AddTrack("A/b.mp3", Tags("A", "A"));
    MakeTrack(Music("A/c.mp3"), Tags("A", "A"));
    // A command chosen while the refresh yields (here: when it starts merging) does nothing.
    QObject::connect(window->Label17, &CaptionLabel::CaptionSet, window.get(), [&](const QString& t) {
        if (t != QLatin1String("Checking tracks")) return;
        List().SetSelectedItem(1);
        window->mnu_Tracks_Delete_Track_Click();
        window->mnu_Library_Refresh_Click();
    });
    window->mnu_Library_Refresh_Click();
    EXPECT_EQ(Boxes(kReport).size(), 1);
    EXPECT_EQ(List().Count(), 3);
    EXPECT_TRUE(QFileInfo::exists(Music("A/a.mp3")));
    ExpectRecordsMatchRows();
}

TEST_F(RefreshTest, EmptyLibraryWithoutFilesReportsZerosWithOkOnly) {
    window->mnu_Library_Refresh_Click();
    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 0, 0));
    EXPECT_EQ(report[0].buttons, ui::OKOnly);
    EXPECT_EQ(List().Count(), 0);
}

// A track added alone shows in the search panel at once; the tracks a refresh adds show once
// it is done, in the order their names were added.
TEST_F(RefreshTest, TheSearchPanelShowsEveryAddedName) {
    window->SelectSearchOption(window->OptionSearchOn[2]);  // Title
    window->TextSearch->setText(QStringLiteral("s"));
    AddTrack("A/a.mp3", Tags("A", "A", "Song a"));
    EXPECT_EQ(window->ListSearchResult->Items(), QStringList{"Song a"});
    MakeTrack(Music("B/b.mp3"), Tags("B", "B", "song b"));
    MakeTrack(Music("B/c.mp3"), Tags("B", "B", "Other"));
    MakeTrack(Music("C/d.mp3"), Tags("C", "C", "Sung d"));
    boxes.Answer(ui::No);
    int fills = 0;
    QObject::connect(window->ListSearchResult->model(), &QAbstractItemModel::modelReset, window.get(), [&] { ++fills; });

    window->mnu_Library_Refresh_Click();

    ASSERT_EQ(List().Count(), 4);
    EXPECT_EQ(fills, 1) << "the search panel's first level is filled once";
    EXPECT_EQ(window->ListSearchResult->Items(), (QStringList{"Song a", "song b", "Sung d"}));
    EXPECT_EQ(TitleMatches.Items(), (QStringList{"Song a", "song b", "Sung d"}));
    EXPECT_EQ(window->LabelCount->text(), QStringLiteral("Match count: 3"));
    ResetSearch();
}

// The progress box is painted when the refresh yields, about ten times a second, not at each
// step, folder or caption (each paint of the box paints the window beneath it).
TEST_F(RefreshTest, TheProgressIsPaintedAboutTenTimesASecond) {
    for (int f = 0; f < 6; ++f)
        for (int t = 0; t < 5; ++t)
            MakeTrack(Music(QStringLiteral("F%1/t%2.mp3").arg(f).arg(t)), Tags("A", QStringLiteral("F%1").arg(f)));
    boxes.Answer(ui::No);
    testsupport::PaintCounter counter;
    for (QWidget* w : std::initializer_list<QWidget*>{window->ProgressBar1, window->Label17, window->Label18})
        w->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();

    window->mnu_Library_Refresh_Click();

    const qint64 ms = clock.elapsed();
    ASSERT_EQ(List().Count(), 30);
    // Each of the three paints once a yield, and once more at most when the box first shows.
    EXPECT_LE(counter.paints, 3 * (2 + int(ms / 100))) << ms << " ms";
}

// The controls are locked, and the progress box shown, only once the refresh lets the message
// loop run: a refresh over before that (a small library, its report answered without a loop)
// locks nothing; one whose real report box runs its own loop has them locked, and the box
// shown, before that loop hands out any event. Both end unlocked. An append just before the
// refresh (a tenth of a second and more, as another command's last record would be) does not
// make the refresh's first record yield.
TEST_F(RefreshTest, TheControlsAreLockedOnlyOnceTheMessageLoopRuns) {
    AddTrack("A/a.mp3", Tags("A", "A"));
    MakeTrack(Music("A/b.mp3"), Tags("A", "A"));
    QThread::msleep(150);
    boxes.Answer(ui::No);
    bool lockedMeanwhile = false;
    const auto connection = QObject::connect(window->Label17, &CaptionLabel::CaptionSet, window.get(), [&] {
        lockedMeanwhile = lockedMeanwhile || !window->mnu_Library->menuAction()->isEnabled();
    });
    window->mnu_Library_Refresh_Click();
    QObject::disconnect(connection);
    ASSERT_EQ(Boxes(kReport).size(), 1);
    EXPECT_FALSE(lockedMeanwhile);
    EXPECT_TRUE(window->mnu_Library->menuAction()->isEnabled());

    MakeTrack(Music("A/c.mp3"), Tags("A", "A"));
    ui::script::Disable();  // the real report box, with its own message loop
    struct Seen {
        bool fired = false, menusEnabled = true, boxShown = false;
    } seen;
    // Posted before the refresh: handed out by the first message loop that runs.
    QTimer::singleShot(0, window.get(), [&] {
        seen.fired = true;
        seen.menusEnabled = window->mnu_Library->menuAction()->isEnabled();
        seen.boxShown = window->ProgressBox->isVisible();
    });
    testsupport::ModalBoxCloser closer;
    window->mnu_Library_Refresh_Click();
    ui::script::Enable();
    ASSERT_GE(closer.closed, 1);
    ASSERT_TRUE(seen.fired);
    EXPECT_FALSE(seen.menusEnabled);
    EXPECT_TRUE(seen.boxShown);
    EXPECT_TRUE(window->mnu_Library->menuAction()->isEnabled());
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_GE(List().Count(), 2);
}

TEST_F(RefreshTest, ATrackRetaggedElsewhereInAKnownFolderIsReadAgain) {
    // The folder keeps its two files: only their times and sizes tell that one changed.
    for (const char* name : {"Keep/k1.mp3", "Keep/k2.mp3"}) {
        const QString path = Music(name);
        MakeTrack(path, Tags("Keeper", "Keep", "Old title"));
        // Catalogued an hour ago, so that the retag below changes the time whatever the clock.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();
        ASSERT_TRUE(window->Add_MP3(path));
    }
    const QString script = QStringLiteral(
        "import sys\n"
        "from mutagen.id3 import ID3, TPE1, TIT2\n"
        "tags = ID3(sys.argv[1])\n"
        "tags.setall('TPE1', [TPE1(encoding=0, text='Retagged')])\n"
        "tags.setall('TIT2', [TIT2(encoding=0, text='New title')])\n"
        "tags.save(v2_version=3)\n");
    const auto result = testsupport::Python(script, {Music("Keep/k2.mp3")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    List().SetSelectedItem(1);

    window->mnu_Library_Refresh_Click();

    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 1, 0));
    const int k2 = RowOf(Music("Keep/k2.mp3"));
    ASSERT_GT(k2, 0);
    EXPECT_EQ(List().Text(k2), "Retagged");
    EXPECT_EQ(List().SubItem(k2, FieldTitle), "New title");
    EXPECT_EQ(List().SubItem(k2, FieldFilelength), QString::number(QFileInfo(Music("Keep/k2.mp3")).size()));
    EXPECT_EQ(List().Text(RowOf(Music("Keep/k1.mp3"))), "Keeper");
    EXPECT_EQ(List().Count(), 2);
    ExpectRecordsMatchRows();
}

// A track that changed on disk but cannot be read keeps its row as it was, and a new file that
// cannot be read is not taken in: the report names both instead of counting them refreshed.
TEST_F(RefreshTest, TracksThatCannotBeReadAreNamedInTheReport) {
    const QString kept = Music("Keep/k1.mp3");
    MakeTrack(kept, Tags("Keeper", "Keep", "Old title"));
    {
        // Catalogued an hour ago: the file has changed since.
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(window->Add_MP3(kept));
    MakeTrack(kept, Tags("Keeper", "Keep", "New title"));
    const QString added = Music("New/n1.mp3");
    MakeTrack(added, Tags("New", "New", "n1"));
    for (const QString& path : {kept, added}) ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    List().SetSelectedItem(1);
    {
        testsupport::UnprivilegedFileAccess nobody;
        window->mnu_Library_Refresh_Click();
    }
    for (const QString& path : {kept, added}) QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 0, 0) + kBreak + QStringLiteral("2 tracks could not be read:") + kBreak +
                                  kept + kBreak + added);
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(List().SubItem(1, FieldTitle), "Old title");
    ExpectRecordsMatchRows();
}

TEST_F(RefreshTest, NamesThatAreNotUtf8AndPipesArePassedOver) {
    AddTrack("A/a.mp3", Tags("A", "A"));
    // A record naming a pipe in the library folder: the refresh opens nothing that blocks.
    AddTrack("Z/pipe.mp3", Tags("Z", "Z"));
    ASSERT_TRUE(QFile::remove(Music("Z/pipe.mp3")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Music("Z/pipe.mp3")).constData(), 0600), 0);
    // "café.mp3" with its name in Latin-1, a real MP3 that cannot be named in UTF-8.
    MakeTrack(Music("A/tmp.mp3"), Tags("A", "A"));
    const QByteArray raw = QFile::encodeName(Music("A")) + "/caf\xe9.mp3";
    ASSERT_EQ(::rename(QFile::encodeName(Music("A/tmp.mp3")).constData(), raw.constData()), 0);
    List().SetSelectedItem(1);

    ::alarm(60);  // a blocked open ends the test program instead of hanging it
    window->mnu_Library_Refresh_Click();
    ::alarm(0);

    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 0, 0) + kBreak + "1 files with unreadable names were passed over in:" + kBreak +
                                  Music("A"));
    EXPECT_EQ(report[0].buttons, ui::OKOnly);
    EXPECT_EQ(List().Count(), 2);
}

// The refresh tests a file for MPEG audio on the one open of its read. What the folder holds
// under an MP3 name but is no track now is passed over without a word: a file without audio, a
// link to nothing or to a text, a FIFO, and a library track that became a text keeps its row as
// it was. A link to a track and a track in a folder named like an MP3 are taken in.
TEST_F(RefreshTest, OnlyWhatIsMpegAudioWhenItIsReadIsTakenIn) {
    const QString kept = Music("Keep/k1.mp3");
    MakeTrack(kept, Tags("Keeper", "Keep", "Old title"));
    ASSERT_TRUE(window->Add_MP3(kept));
    ASSERT_TRUE(testsupport::WriteAll(kept, "no audio here any more"));
    MakeTrack(Outside("real.mp3"), Tags("Linked", "Outside"));
    ASSERT_TRUE(testsupport::WriteAll(Outside("notes.mp3"), "text"));
    MakeTrack(Music("Dir.mp3/inside.mp3"), Tags("Inside", "Dir"));
    struct Entry {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    const Entry entries[] = {
        {"Junk/junk.mp3", [](const QString& p) { return QDir().mkpath(QFileInfo(p).path()) && testsupport::WriteAll(p, "no audio"); }},
        {"Links/to-track.mp3", [&](const QString& p) { return QDir().mkpath(QFileInfo(p).path()) && QFile::link(Outside("real.mp3"), p); }},
        {"Links/dangling.mp3", [&](const QString& p) { return QFile::link(Outside("gone.mp3"), p); }},
        {"Links/to-text.mp3", [&](const QString& p) { return QFile::link(Outside("notes.mp3"), p); }},
        {"Pipe/fifo.mp3", [](const QString& p) { return QDir().mkpath(QFileInfo(p).path()) && ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
    };
    for (const Entry& e : entries) ASSERT_TRUE(e.make(Music(e.name))) << e.name;
    List().SetSelectedItem(1);
    boxes.Answer(ui::No);

    ::alarm(60);  // a blocked open ends the test program instead of hanging it
    window->mnu_Library_Refresh_Click();
    ::alarm(0);

    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 0, 2) + kBreak + kBreak + kSortQuestion);
    EXPECT_EQ(RowFiles(), (QStringList{Music("Dir.mp3/inside.mp3"), kept, Music("Links/to-track.mp3")}));
    EXPECT_EQ(List().SubItem(RowOf(kept), FieldTitle), "Old title");
    EXPECT_EQ(List().Text(RowOf(Music("Links/to-track.mp3"))), "Linked");
    ExpectRecordsMatchRows();
}

// A file replaced by another while the refresh reads it: the row keeps the tag, the time and the
// size of the one file read, so the next refresh sees the change and reads the new file.
TEST_F(RefreshTest, AFileReplacedWhileItIsReadIsReadAgainByTheNextRefresh) {
    const QString path = Music("New/n1.mp3");
    MakeTrack(path, Tags("First", "New"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const QString firstDate = TrackFileDateText(path);
    const QString firstSize = TrackFileLengthText(path);
    const QString other = Music("New/n1.part");
    MakeTrack(other, Tags("Second, a longer name", "New"));
    ASSERT_NE(TrackFileLengthText(other), firstSize);
    {
        // The file as the refresh holds it open for its read; another program renames a new
        // file over it before the tag is read.
        KeptTrackRead read(path, KeptTrackRead::Share::Whole);
        ASSERT_TRUE(read.IsOpen());
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        ASSERT_TRUE(window->Add_MP3(path));
    }
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(List().Text(1), "First");
    EXPECT_EQ(List().SubItem(1, FieldFilelength), firstSize);
    EXPECT_EQ(List().SubItem(1, FieldLastChanged), firstDate);
    List().SetSelectedItem(1);

    window->mnu_Library_Refresh_Click();

    const auto report = Boxes(kReport);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, ReportText(0, 1, 0));
    EXPECT_EQ(List().Text(1), "Second, a longer name");
    EXPECT_EQ(List().SubItem(1, FieldFilelength), TrackFileLengthText(path));
    ExpectRecordsMatchRows();
}

}  // namespace

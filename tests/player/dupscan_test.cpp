// The duplicates scan on a real offscreen main window: groups and their order, Previous and
// Next, the Remove rules, the closing messages and the refused close box.

#include "tests/window/fixture.h"

#include "app/player/dupscan.h"
#include "app/player/player.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

struct Row {
    const char* artist;
    const char* title;
};

class DuplicatesScan : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgram();
        QVector<TrackSpec> tracks = SampleTracks();
        tracks.resize(1);
        library = MakeLibrary(tracks);
        base = StartProgram(library.otl);
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        base->CheckRandom->setChecked(false);
        boxes.Clear();
    }
    // Entries with the given texts; entry i's file is "/music/<i>.mp3".
    void Entries(const QVector<Row>& rows) {
        int i = PlayListCount;
        for (const Row& r : rows) {
            ++i;
            base->Add_Track_To_Array(QStringLiteral("/music/%1.mp3").arg(i));
            base->Play_List->AddRow({QString::fromUtf8(r.artist), QStringLiteral("Album %1").arg(i),
                                     QString::fromUtf8(r.title), QStringLiteral("00:0%1").arg(i % 10)});
        }
        PlayListIndex = 1;
    }
    static QStringList Shown(FrmScanDups& w) {
        QStringList files;
        for (int i = 1; i <= w.GroupRowCount; ++i) files << QString::number(w.GroupRowEntries[i]);
        EXPECT_EQ(w.List_Tracks->topLevelItemCount(), w.GroupRowCount);
        return files;
    }
    static void Tick(FrmScanDups& w, std::initializer_list<int> rows) {
        for (int r : rows) w.List_Tracks->topLevelItem(r - 1)->setCheckState(0, Qt::Checked);
    }
    QStringList Titles() const {
        QStringList t;
        for (int i = 1; i <= PlayListCount; ++i) t << base->Play_List->Text(i) + QLatin1Char('/') + base->Play_List->SubItem(i, 2);
        return t;
    }

    TestLibrary library;
    ui::script::Session boxes;
    std::unique_ptr<Base> base;
};

const QVector<Row> kMixed = {{"Ann", "Gold"}, {"Bob", "Blue"}, {"Ann", "Gold"}, {"ann", "Gold"}, {"Xav", "Blue"},
                             {"Bob", "Blue"}, {"Ann", "Gold"}, {"", ""},        {"", ""}};

TEST_F(DuplicatesScan, GroupsInTheOrderOfTheirFirstMembers) {
    Entries(kMixed);
    FrmScanDups w(base.get());
    DupFound = false;
    w.Form_Load();
    EXPECT_TRUE(DupScanDone);
    EXPECT_TRUE(DupFound);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Scan (and remove) duplicate tracks from current playlist"));
    ASSERT_EQ(w.GroupCount, 3);
    EXPECT_EQ(w.GroupCaptions.mid(1), (QVector<QString>{" 'Gold' by 'Ann' ", " 'Blue' by 'Bob' ", " '' by '' "}));
    EXPECT_EQ(w.CurrentGroup, 1);
    EXPECT_EQ(Shown(w), (QStringList{"1", "3", "7"}));
    EXPECT_EQ(w.Text0->toPlainText(), QStringLiteral("Track 'Gold' by 'Ann' occurs more than once in the current playlist.\n"
                                                     "Click a track from the list below to view filename.\n"
                                                     "Check box(es) to select for removal."));
    EXPECT_EQ(w.Text1->text(), QStringLiteral("Filename: 1.mp3"));
    QTreeWidgetItem* second = w.List_Tracks->topLevelItem(1);
    EXPECT_EQ(second->text(0), QStringLiteral("Ann"));
    EXPECT_EQ(second->text(1), QStringLiteral("Album 3"));
    EXPECT_EQ(second->text(3), QStringLiteral("00:03"));
    EXPECT_EQ(second->checkState(0), Qt::Unchecked);
    w.List_Tracks->setCurrentItem(w.List_Tracks->topLevelItem(2));
    w.List_Tracks_Click();
    EXPECT_EQ(w.Text1->text(), QStringLiteral("Filename: 7.mp3"));
    EXPECT_FALSE(w.cmdPrev->isEnabled());
    EXPECT_TRUE(w.cmdNext->isEnabled());

    w.cmdNext->click();
    EXPECT_EQ(Shown(w), (QStringList{"2", "6"}));
    EXPECT_TRUE(w.cmdPrev->isEnabled());
    EXPECT_TRUE(w.cmdNext->isEnabled());
    w.cmdNext->click();
    EXPECT_EQ(Shown(w), (QStringList{"8", "9"}));
    EXPECT_TRUE(w.cmdPrev->isEnabled());
    EXPECT_FALSE(w.cmdNext->isEnabled());
    w.cmdPrev->click();
    EXPECT_EQ(w.CurrentGroup, 2);
    w.cmdRescan->click();
    EXPECT_EQ(w.CurrentGroup, 1);
    EXPECT_EQ(boxes.Count(), 0);
}

// A list as full as its count goes (32,767 entries, the 16-bit limit): the scan ends, and finds
// the pair at its very end.
TEST_F(DuplicatesScan, AFullListIsScannedToItsLastEntry) {
    for (int i = 1; i <= kMaxPlayListEntries; ++i) {
        base->Add_Track_To_Array(QStringLiteral("/music/%1.mp3").arg(i));
        const QString title = i == kMaxPlayListEntries ? QStringLiteral("T%1").arg(i - 1) : QStringLiteral("T%1").arg(i);
        base->Play_List->AddRow({QStringLiteral("A"), QStringLiteral("B"), title, QStringLiteral("00:01")});
    }
    PlayListIndex = 1;
    ASSERT_EQ(PlayListCount, kMaxPlayListEntries);
    FrmScanDups w(base.get());
    DupFound = false;
    w.Form_Load();
    EXPECT_TRUE(DupFound);
    ASSERT_EQ(w.GroupCount, 1);
    EXPECT_EQ(Shown(w), (QStringList{"32766", "32767"}));
}

// Seeded lists whose entries share artists, titles or both, in every interleaving: the groups,
// their order, captions and members are those of comparing each entry with every later one.
TEST_F(DuplicatesScan, GroupsMatchAComparisonOfEveryPair) {
    const char* const artists[] = {"Ann", "ann", "Bob", "", "Bob "};
    const char* const titles[] = {"Gold", "Blue", "", "gold", "Blue"};
    QRandomGenerator random(20261214);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        base->mnu_PlayList_Clear_Click();
        const int n = 2 + static_cast<int>(random.bounded(60));
        QVector<Row> rows;
        for (int i = 0; i < n; ++i) rows.append(Row{artists[random.bounded(5)], titles[random.bounded(5)]});
        Entries(rows);
        // The pairwise scan, entries counted from 1.
        QVector<int> firsts;
        QVector<QStringList> members;
        QVector<bool> grouped(n + 1, false);
        for (int i = 1; i < n; ++i) {
            if (grouped[i]) continue;
            QStringList group{QString::number(i)};
            for (int j = i + 1; j <= n; ++j) {
                if (qstrcmp(rows[i - 1].artist, rows[j - 1].artist) != 0 || qstrcmp(rows[i - 1].title, rows[j - 1].title) != 0) continue;
                grouped[i] = grouped[j] = true;
                group << QString::number(j);
            }
            if (group.size() < 2) continue;
            firsts << i;
            members << group;
        }
        FrmScanDups w(base.get());
        DupFound = false;
        w.Form_Load();
        EXPECT_EQ(DupFound, !firsts.isEmpty());
        ASSERT_EQ(w.GroupCount, firsts.size());
        for (int g = 1; g <= w.GroupCount; ++g) {
            const Row& first = rows[firsts[g - 1] - 1];
            EXPECT_EQ(w.GroupFirstEntry[g], firsts[g - 1]);
            EXPECT_EQ(w.GroupCaptions[g], QStringLiteral(" '%1' by '%2' ").arg(QString::fromUtf8(first.title), QString::fromUtf8(first.artist)));
            EXPECT_EQ(w.CurrentGroup, g);
            EXPECT_EQ(Shown(w), members[g - 1]);
            w.cmdNext->click();
        }
        for (int i = 1; i <= n; ++i) EXPECT_EQ(w.DupGrouped[i], grouped[i]) << i;
    }
}

TEST_F(DuplicatesScan, RemoveRules) {
    Entries(kMixed);
    FrmScanDups w(base.get());
    w.Form_Load();
    // Nothing ticked: nothing happens. Every row ticked: refused with its message.
    w.cmdRemove->click();
    EXPECT_EQ(boxes.Count(), 0);
    Tick(w, {1, 2, 3});
    w.cmdRemove->click();
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Can't remove all tracks"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("Removing all instances of a duplicate track is not allowed.\r\n"
                                                "At least one track from the list must be unchecked."));
    EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
    EXPECT_EQ(PlayListCount, 9);

    // One of three: the same group with two rows.
    for (int r = 0; r < w.List_Tracks->topLevelItemCount(); ++r)
        w.List_Tracks->topLevelItem(r)->setCheckState(0, Qt::Unchecked);
    Tick(w, {2});
    w.cmdRemove->click();
    EXPECT_EQ(PlayListCount, 8);
    EXPECT_EQ(w.CurrentGroup, 1);
    EXPECT_EQ(Shown(w), (QStringList{"1", "6"}));

    // One of two while other groups exist: the group with the same number (the next one).
    Tick(w, {1});
    w.cmdRemove->click();
    EXPECT_EQ(PlayListCount, 7);
    EXPECT_EQ(w.GroupCount, 2);
    EXPECT_EQ(w.CurrentGroup, 1);
    EXPECT_EQ(w.GroupCaptions[1], QStringLiteral(" 'Blue' by 'Bob' "));

    // The last group resolved: the previous one is shown.
    w.cmdNext->click();
    Tick(w, {2});
    w.cmdRemove->click();
    EXPECT_EQ(w.GroupCount, 1);
    EXPECT_EQ(w.CurrentGroup, 1);
    EXPECT_EQ(w.GroupCaptions[1], QStringLiteral(" 'Blue' by 'Bob' "));
    EXPECT_FALSE(w.cmdPrev->isEnabled());
    EXPECT_FALSE(w.cmdNext->isEnabled());

    // The only group resolved: the closing message, and the window unloads.
    boxes.Clear();
    Tick(w, {2});
    w.cmdRemove->click();
    EXPECT_TRUE(w.Unloaded());
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Scan Result"));
    EXPECT_EQ(boxes.Last().text,
              QStringLiteral("No more duplicates found in the current playlist.\r\nThe window will be closed."));
    EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
    EXPECT_EQ(Titles(), (QStringList{"Bob/Blue", "ann/Gold", "Xav/Blue", "Ann/Gold", "/"}));
}

TEST_F(DuplicatesScan, MenuHandlerShowsTheWindowOrTellsThereIsNothing) {
    // Fewer than two entries: nothing at all.
    Entries({{"Ann", "Gold"}});
    base->mnu_Playlist_Duplicates_Click();
    EXPECT_EQ(boxes.Count(), 0);
    // No pair: the message; letter case and Title alone do not make a pair.
    Entries({{"ANN", "Gold"}, {"Bob", "Gold"}});
    base->mnu_Playlist_Duplicates_Click();
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Scan result"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("No duplicate tracks found in current playlist."));
    EXPECT_EQ(boxes.Last().icon, ui::Information);

    // A pair: the window is shown modally; its close box is refused, Close unloads it.
    Entries({{"Bob", "Gold"}});
    bool checked = false;
    // The check runs inside the window's modal loop; should that loop not run, it never runs
    // later in another test (it goes with `during`).
    QObject during;
    QTimer::singleShot(0, &during, [&] {
        auto* w = dynamic_cast<FrmScanDups*>(QApplication::activeModalWidget());
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->isModal());
        EXPECT_EQ(Shown(*w), (QStringList{"3", "4"}));
        w->close();
        EXPECT_TRUE(w->isVisible());
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(w->isVisible());
        checked = true;
        w->cmdClose->click();
    });
    base->mnu_Playlist_Duplicates_Click();
    EXPECT_TRUE(checked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(PlayListCount, 4);
}

TEST_F(DuplicatesScan, AnEndingApplicationClosesTheWindow) {
    Entries({{"Ann", "Gold"}, {"Ann", "Gold"}});
    FrmScanDups w(base.get());
    w.Form_Load();
    w.show();
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    // The application is asked to quit, as when the desktop session ends. It is asked inside
    // the application's own loop, as it would be: the loop ends, and the application may run
    // its loop again, so that later modal windows of this process still wait for the user.
    bool asked = false;
    QObject during;
    QTimer::singleShot(0, &during, [&] {
        asked = true;
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    });
    // A bound, should the quit not end the loop.
    QTimer::singleShot(60000, &during, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(w.isVisible());
}

}  // namespace

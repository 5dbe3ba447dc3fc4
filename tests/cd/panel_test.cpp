// The CD player panel on the image drive: opening, the status texts, the buttons, the door, the
// drive choice, closing and reopening, Library > Exit; and with the scripted device the stall
// restart, the pause suffix, the list hold and failing queries.

#include "tests/cd/panel_fixture.h"
#include "tests/support/isolation.h"

#include "app/player/player.h"
#include "tests/doubles/mci_responder.h"
#include "tests/doubles/scsi_doubles.h"
#include "app/core/folders.h"
#include "platform/ui/ui.h"

#include <QAbstractItemView>
#include <QImage>
#include <QScrollBar>

#include <QAction>
#include <QGroupBox>
#include <QThread>

namespace {

using cdpanel::PanelTest;
using testdoubles::MciResponder;

TEST_F(PanelTest, OpeningShowsTheDiscAndTheStatusTextsInOrder) {
    ASSERT_EQ(base->Combo_CD_Drivelist->count(), cdrom::Drives().size());
    const QString letter(cdrom::Drives().last().letter);
    base->Combo_CD_Drivelist->setCurrentIndex(-1);
    while (base->Combo_CD_Drivelist->count() > 1) base->Combo_CD_Drivelist->removeItem(0);
    MciResponder device(true);
    Open();
    EXPECT_TRUE(base->CD_Player_Frame->isVisible());
    EXPECT_FALSE(base->mnu_Extra_CD_Player->isEnabled());
    EXPECT_FALSE(base->mnu_Extra_Rip->isEnabled());
    EXPECT_EQ(base->Cover_Play->toolTip(), QStringLiteral("DoubleClick to select CD cover"));
    EXPECT_EQ(device.commands, (QStringList{"close all", "open " + letter + " type CDAudio alias cd wait shareable",
                                            "set cd time format tmsf wait", "set cd door closed",
                                            "set cd time format tmsf wait"}));
    EXPECT_EQ(base->CdDriveNumber, 1);
    EXPECT_TRUE(base->CdPanelActive);
    EXPECT_EQ(Buttons(), QStringLiteral("0000010"));
    EXPECT_FALSE(base->Combo_Tracklist->isEnabled());

    // The door opened before the first step: no disc.
    base->cmd_Player_Click(5);
    EXPECT_EQ(Buttons(), QStringLiteral("0000001"));
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready"));
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready"));
    base->cmd_Player_Click(6);
    EXPECT_EQ(Buttons(), QStringLiteral("0000010"));
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
    EXPECT_EQ(Buttons(), QStringLiteral("1111110"));
    EXPECT_EQ(Entries(), (QStringList{"Track 1", "Track 2", "Track 3"}));
    EXPECT_EQ(base->Combo_Tracklist->currentIndex(), 0);
    EXPECT_TRUE(base->Combo_Tracklist->isEnabled());

    base->cmd_Player_Click(2);
    // The pipeline plays past the first second (no event processed meanwhile: only the status
    // texts of the steps are painted).
    CDPlayer* player = base->CdPlayerObject.get();
    ASSERT_TRUE(player);
    EXPECT_TRUE(testsupport::WaitUntil([player] { return player->GetCDMinutes() > 0 || player->GetCDSeconds() >= 1; }));
    Step();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Playing track 1 from 3 (00:0"))) << Status().toStdString();
    EXPECT_NE(Status(), QStringLiteral("Playing track 1 from 3 (00:00)"));
    EXPECT_EQ(status->texts, (QStringList{"Drive not ready - Please wait", "Drive not ready", "Drive ready"}));

    // The disc goes while it plays and comes back when the door closes.
    base->cmd_Player_Click(5);
    Step(2);
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready - please wait"));
    EXPECT_EQ(Buttons(), QStringLiteral("0000001"));
    EXPECT_TRUE(Entries().isEmpty());
    EXPECT_FALSE(base->Combo_Tracklist->isEnabled());
    base->cmd_Player_Click(6);
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
    EXPECT_EQ(status->texts.mid(3), (QStringList{"Drive not ready - please wait", "Drive ready"}));
}

TEST_F(PanelTest, ButtonsAndTrackList) {
    Open();
    Step();
    ASSERT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
    MciResponder device(true);
    struct Case {
        const char* name;
        int button;  // -1: choose list entry `entry`
        int entry;
        QStringList strings;  // the command strings of the panel's own moves
        const char* status;   // after the next step
        int selection;
    } cases[] = {
        {"previous on track 1", 0, 0, {}, "Selected track 1 from 3", 0},
        {"next", 1, 0, {"seek cd to 2"}, "Selected track 2 from 3", 1},
        {"next", 1, 0, {"seek cd to 3"}, "Selected track 3 from 3", 2},
        {"next on the last", 1, 0, {}, "Selected track 3 from 3", 2},
        {"previous", 0, 0, {"seek cd to 2"}, "Selected track 2 from 3", 1},
        {"list", -1, 2, {"seek cd to 3"}, "Selected track 3 from 3", 2},
        // Stop selects the first entry without moving there.
        {"stop", 4, 0, {"stop cd wait"}, "Selected track 3 from 3", 0},
    };
    for (const Case& c : cases) {
        device.commands.clear();
        if (c.button >= 0) base->cmd_Player_Click(c.button);
        else base->Combo_Tracklist->setCurrentIndex(c.entry);
        EXPECT_EQ(device.commands.filter(QRegularExpression(QStringLiteral("^(seek|play|stop)"))), c.strings) << c.name;
        Step();
        EXPECT_EQ(Status(), QString::fromLatin1(c.status)) << c.name;
        EXPECT_EQ(base->Combo_Tracklist->currentIndex(), c.selection) << c.name;
    }

    // Play starts the track the disc stands at; next while playing plays the next one.
    base->cmd_Player_Click(2);
    Step();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Playing track 3 from 3"))) << Status().toStdString();
    EXPECT_EQ(base->Combo_Tracklist->currentIndex(), 2);
    base->cmd_Player_Click(0);
    EXPECT_TRUE(device.commands.contains(QStringLiteral("play cd from 2")));
    Step();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Playing track 2 from 3"))) << Status().toStdString();

    // Pause adds " (Paused)" once; resume removes it at the next step.
    base->cmd_Player_Click(3);
    EXPECT_TRUE(base->CdPaused);
    Step(3);
    EXPECT_TRUE(Status().endsWith(QStringLiteral("(Paused)")));
    EXPECT_EQ(Status().count(QStringLiteral(" (Paused)")), 1);
    base->cmd_Player_Click(3);
    EXPECT_FALSE(base->CdPaused);
    Step();
    EXPECT_FALSE(Status().contains(QStringLiteral("Paused")));
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Playing track 2 from 3"))) << Status().toStdString();
    // A pause ended by another button.
    base->cmd_Player_Click(3);
    base->cmd_Player_Click(1);
    EXPECT_FALSE(base->CdPaused);
}

TEST_F(PanelTest, DriveChoiceCloseReopenAndExit) {
    Open();
    Step();
    ASSERT_TRUE(base->CdLookupOpen);
    cDiscora* control = base->cDiscora1.get();
    MciResponder device(true);
    // The drive already open, chosen again: nothing.
    base->Combo_CD_Drivelist_Click();
    EXPECT_TRUE(device.commands.isEmpty());
    EXPECT_TRUE(base->CdDiscReady);

    // Exit CD Player: stop, the control's DeInit, the frame hidden, the default cover.
    base->cmd_Player_Click(2);
    device.commands.clear();
    base->cmdCloseCD_Click();
    EXPECT_EQ(device.commands.first(), QStringLiteral("stop cd wait"));
    EXPECT_EQ(control->DeInitCount(), 1);
    EXPECT_FALSE(base->CdLookupOpen);
    EXPECT_FALSE(base->CD_Player_Frame->isVisible());
    EXPECT_FALSE(base->CdPanelActive);
    EXPECT_TRUE(base->mnu_Extra_CD_Player->isEnabled());
    EXPECT_TRUE(base->mnu_Extra_Rip->isEnabled());
    EXPECT_EQ(base->Cover_Play->toolTip(), QStringLiteral("DoubleClick for larger image"));
    EXPECT_EQ(base->Cover_Pict->pixmap().toImage(), base->DefaultCover->pixmap().toImage());

    // Reopening goes through StartCDPlayer: the device is opened anew.
    device.commands.clear();
    Open();
    EXPECT_EQ(device.commands.mid(0, 2),
              (QStringList{"close all", QStringLiteral("open %1 type CDAudio alias cd wait shareable").arg(cdrom::Drives().last().letter)}));
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready - Please wait"));
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
    EXPECT_TRUE(base->CdLookupOpen);

    // Library > Exit closes the device and the control.
    Base::EndProcess = [](int) {};
    device.commands.clear();
    base->mnu_Library_Exit_Click();
    EXPECT_TRUE(device.commands.contains(QStringLiteral("close all")));
    EXPECT_FALSE(base->CdPlayerObject);
    EXPECT_EQ(control->DeInitCount(), 2);
}

TEST_F(PanelTest, TheMainTimerRunsTheStepTwiceInTenTicksWhileThePanelIsActive) {
    Open();
    int steps = 0;
    for (int tick = 0; tick < 10; ++tick) {
        const QString before = Status();
        base->Main_Timer_Timer();
        if (Status() != before) ++steps;
    }
    // The first step sees the disc; the second finds it in the same state.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
    base->cmdCloseCD_Click();
    base->cmd_Player_Click(5);  // a step would now see no disc, but none runs
    for (int tick = 0; tick < 10; ++tick) base->Main_Timer_Timer();
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
}

TEST_F(PanelTest, CdModeKeepsTheTrackPlayerIdle) {
    Open();
    EXPECT_FALSE(base->mnu_Extra_CD_Player->isEnabled());
    // The player's Play button does nothing, and the menu refresh keeps both items disabled.
    base->Play_Track_Click();
    EXPECT_EQ(base->PlayerState(), 0);
    base->UpdateMenus();
    EXPECT_FALSE(base->mnu_Extra_CD_Player->isEnabled());
    EXPECT_FALSE(base->mnu_Extra_Rip->isEnabled());
    base->cmdCloseCD_Click();
    base->UpdateMenus();
    EXPECT_TRUE(base->mnu_Extra_CD_Player->isEnabled());
}

TEST_F(PanelTest, OpeningClosesTheCoverWindowAndTheCoverChoosesTheDiscPicture) {
    base->Cover_Play_DblClick();  // outside CD mode: the cover window
    ASSERT_TRUE(CoverWindowOpen);
    Open();
    EXPECT_FALSE(CoverWindowOpen);
    Step();
    const QString id = base->CdDiscId;
    ASSERT_EQ(id.size(), 8);
    // In CD mode the double-click stores a picture for this disc.
    const QString chosen = testsupport::NewScratchFolder(QStringLiteral("pics")) + QStringLiteral("/mine.jpg");
    QImage picture(30, 30, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(chosen, "JPG"));
    ui::script::Session boxes;
    boxes.File(chosen);
    base->Cover_Play_DblClick();
    EXPECT_FALSE(CoverWindowOpen);
    EXPECT_EQ(base->CdCoverFile, DataFolder + QStringLiteral("Cover/") + id + QStringLiteral(".jpg"));
    EXPECT_TRUE(QFile::exists(base->CdCoverFile));
    // Seen anew, the disc shows it at once.
    base->cmdCloseCD_Click();
    Open();
    Step();
    const QImage shown = base->Cover_Pict->pixmap().toImage();
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)).green() > 200, true);
}

TEST_F(PanelTest, AnotherDriveReopensTheDeviceAndEndsTheLookup) {
    // A second drive holding a data-only disc.
    const QString data = testdoubles::WriteDiscImage(testsupport::NewScratchFolder(QStringLiteral("data")), {{0, true}}, 3000);
    cdrom::SetImageDrives({cue, data});
    const QChar second = cdrom::Drives().last().letter;
    base->Combo_CD_Drivelist->addItem(QStringLiteral("Audio CD Drive %1:").arg(second));
    Open();
    Step();
    ASSERT_TRUE(base->CdLookupOpen);
    MciResponder device(true);
    base->Combo_CD_Drivelist->setCurrentIndex(base->Combo_CD_Drivelist->count() - 1);
    EXPECT_EQ(device.commands.mid(0, 2),
              (QStringList{"close all", QStringLiteral("open %1 type CDAudio alias cd wait shareable").arg(second)}));
    EXPECT_EQ(base->CdDriveNumber, base->Combo_CD_Drivelist->count());
    EXPECT_EQ(base->cDiscora1->DeInitCount(), 1);
    EXPECT_FALSE(base->CdLookupOpen);
    EXPECT_TRUE(Entries().isEmpty());
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready"));
    EXPECT_EQ(Buttons(), QStringLiteral("0000010"));
}

TEST(PanelWithoutDrives, ListDisabledStatusEmpty) {
    mainwindow::ResetProgram();
    if (!cdrom::Drives().isEmpty()) GTEST_SKIP() << "this machine has CD drives";
    auto base = mainwindow::StartProgram();
    ASSERT_TRUE(base);
    base->show();
    base->mnu_Extra_CD_Player_Click();
    EXPECT_TRUE(base->CD_Player_Frame->isVisible());
    EXPECT_FALSE(base->Combo_CD_Drivelist->isEnabled());
    EXPECT_TRUE(base->lbl_DriveStatus->text().isEmpty());
    EXPECT_FALSE(base->CdPlayerObject);
    EXPECT_FALSE(base->CdPanelActive);
    EXPECT_FALSE(base->mnu_Extra_Rip->isEnabled());
    base->cmdCloseCD_Click();
    EXPECT_FALSE(base->CD_Player_Frame->isVisible());
    EXPECT_TRUE(base->mnu_Extra_CD_Player->isEnabled());
}

// The scripted device: a drive that says it plays while its position stands still.
class ScriptedPanel : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        device = std::make_unique<MciResponder>();
        device->Answer(QStringLiteral("status cd media present"), QStringLiteral("true"));
        device->Answer(QStringLiteral("status cd mode"), QStringLiteral("playing"));
        device->Answer(QStringLiteral("status cd number of tracks wait"), QStringLiteral("3"));
        device->Answer(QStringLiteral("status cd Position"), QStringLiteral("02:01:05:00"));
        net::SetConnectedStateForTest(false);
        Open();
    }
    void TearDown() override {
        device.reset();
        PanelTest::TearDown();
    }
    std::unique_ptr<MciResponder> device;
};

TEST_F(ScriptedPanel, StallRestartsAfterFourStepsAndStopsAfterEight) {
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Playing track 2 from 3 (01:05)"));
    Step(3);
    device->commands.clear();
    Step();  // the fourth unchanged step
    const QString letter(cdrom::Drives().last().letter);
    EXPECT_EQ(device->commands.filter(QRegularExpression(QStringLiteral("^(close|open|set|seek|play|stop)"))),
              (QStringList{"close all", "open " + letter + " type CDAudio alias cd wait shareable",
                           "set cd time format tmsf wait", "seek cd to 2", "play cd"}));
    EXPECT_EQ(Status(), QStringLiteral("Playing track 2 from 3 (01:05)"));
    Step(3);
    device->commands.clear();
    Step();  // the eighth
    EXPECT_EQ(device->commands.filter(QRegularExpression(QStringLiteral("^(close|open|seek|play|stop)"))),
              QStringList{"stop cd wait"});
    EXPECT_EQ(base->CdStallCount, 0);
    EXPECT_EQ(base->CdLastPosition, 0);
    // The counters start afresh.
    device->commands.clear();
    Step(4);
    EXPECT_FALSE(device->commands.contains(QStringLiteral("stop cd wait")));
}

TEST_F(ScriptedPanel, ListHoldAfterAScrollAndFailingQueries) {
    Step();
    EXPECT_EQ(base->Combo_Tracklist->currentIndex(), 1);
    // The user scrolls the open list.
    base->Combo_Tracklist->view()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(base->CdListHold);
    device->Answer(QStringLiteral("status cd Position"), QStringLiteral("03:00:01:00"));
    Step();
    EXPECT_EQ(Status(), QStringLiteral("Playing track 3 from 3 (00:01)"));
    EXPECT_EQ(base->Combo_Tracklist->currentIndex(), 1);
    base->Combo_Tracklist->setCurrentIndex(0);  // a click clears the hold
    EXPECT_FALSE(base->CdListHold);
    EXPECT_TRUE(device->commands.contains(QStringLiteral("play cd from 1")));
    Step();
    EXPECT_EQ(base->Combo_Tracklist->currentIndex(), 2);

    // Every query fails: the disc reads as gone and the panel lives on.
    for (const char* q : {"status cd media present", "status cd mode", "status cd number of tracks wait", "status cd Position"})
        device->Fail(QString::fromLatin1(q));
    Step(2);
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready - please wait"));
    base->cmd_Player_Click(0);
    base->cmd_Player_Click(1);
    EXPECT_EQ(Status(), QStringLiteral("Drive not ready - please wait"));
}

}  // namespace

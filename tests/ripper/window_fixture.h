/*
 * Builds each test's world before any test code runs: a scratch folder holding three disc images
 * (good, data-first, data-only) that become the image drives, a scripted message-box session, and
 * a shown main window. Tests open the ripper window from the main window's menu and drive it
 * through its widgets, reaching it with Jack::Current(). TearDown works backwards: the open ripper
 * window, the main window, the box session, then drives, SCSI image states, network state and
 * library folder. IndexOf, Pick and WaitFor stand in for a user choosing a drive and waiting on
 * the event loop.
 */
#pragma once
// The ripper window on a real main window, with disc-image drives made from sox tones, the real
// CD information control (created by ProgID from its library) and scripted message boxes and
// dialogs.

#include "app/cd/ripper_window.h"
#include "app/window/base.h"
#include "platform/automation/automation.h"
#include "platform/cdrom/cdrom.h"
#include "platform/net/net.h"
#include "platform/scsi/scsi.h"
#include "platform/ui/ui.h"
#include "tests/doubles/audio_disc_images.h"
#include "tests/support/support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QComboBox>
#include <QProgressBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace riptest {

class RipperWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The library folder is set before the main window is created, and the network is reported
        // connected so lookups are attempted.
        automation::SetLibraryFolder(QStringLiteral(DISCORA_LIBRARY_DIR));
        net::SetConnectedStateForTest(true);
        folder = testsupport::NewScratchFolder(QStringLiteral("ripwin"));
        for (const char* sub : {"good", "datafirst", "dataonly"}) QDir(folder).mkpath(QString::fromLatin1(sub));
        good = testdoubles::GoodDisc(folder + QStringLiteral("/good"));
        dataFirst = testdoubles::DataFirstDisc(folder + QStringLiteral("/datafirst"));
        dataOnly = testdoubles::DataOnlyDisc(folder + QStringLiteral("/dataonly"));
        ASSERT_FALSE(good.cue.isEmpty());
        UseDiscs({good.cue, dataFirst.cue, dataOnly.cue});
        boxes = std::make_unique<ui::script::Session>();
        main = std::make_unique<Base>();
        main->resize(1000, 700);
        main->show();
    }
    void TearDown() override {
        // RipBusy is cleared before close so the window is not closed while it still counts as
        // ripping. processEvents then lets the close run before the main window is destroyed.
        if (Jack* j = Jack::Current()) {
            j->RipBusy = false;
            j->close();
        }
        QCoreApplication::processEvents();
        main.reset();
        boxes.reset();
        cdrom::SetImageDrives({});
        scsi::ResetImageStates();
        net::SetConnectedStateForTest(std::nullopt);
        automation::SetLibraryFolder(QString());
    }

    // SCSI image states are reset whenever the drive set changes, so no state from the previous
    // images carries over.
    static void UseDiscs(const QStringList& cues) {
        cdrom::SetImageDrives(cues);
        scsi::ResetImageStates();
    }

    // Opens the window through Extra > CD Ripper.
    Jack* Open() {
        main->mnu_Extra_Rip->trigger();
        // Queued events run first, so the window the menu opens exists when Jack::Current() is
        // read.
        QCoreApplication::processEvents();
        return Jack::Current();
    }

    static int IndexOf(const testdoubles::AudioDiscImage& image) {
        // The cue is made absolute and then compared with each drive's device. The result is -1
        // when no drive matches.
        const QString cue = QFileInfo(image.cue).absoluteFilePath();
        for (int i = 0; i < cdrom::Drives().size(); ++i)
            if (cdrom::Drives()[i].device == cue) return i;
        return -1;
    }

    // Picks the drive of an image in the drive list, as the user would.
    static void Pick(Jack* j, int index) {
        j->Combo_CD_Drives->setCurrentIndex(index);
        j->Combo_CD_Drives_Click();
    }

    // The rows as "text|artist|title|time|checked".
    static QStringList Rows(Jack* j) {
        QStringList out;
        for (int i = 0; i < j->List_CD_Tracks->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* r = j->List_CD_Tracks->topLevelItem(i);
            out << QStringList{r->text(0), r->text(1), r->text(2), r->text(3), r->checkState(0) == Qt::Checked ? "x" : "-"}
                       .join(QLatin1Char('|'));
        }
        return out;
    }

    static bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        // done() is checked once more after the loop, so the result is the final state even when
        // the timeout ended the loop. Each pass waits up to 20 ms for events.
        return done();
    }

    QString folder;
    testdoubles::AudioDiscImage good, dataFirst, dataOnly;
    std::unique_ptr<ui::script::Session> boxes;
    std::unique_ptr<Base> main;
};

}  // namespace riptest

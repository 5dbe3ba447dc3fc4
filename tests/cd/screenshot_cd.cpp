// Takes pictures of the CD player panel playing a disc image named by a CDDB server on
// loopback:  tunarium_cd_screenshot <panel.png> [<window.png>]
// It runs in a temporary home (the user's settings and data are not touched); the sound goes
// to a sink that plays in real time without a device.

#include "tests/window/fixture.h"

#include "app/cd/cd.h"
#include "platform/automation/automation.h"
#include "platform/cdrom/cdrom.h"
#include "platform/mci/mci.h"
#include "platform/ui/ui.h"
#include "platform/media/media.h"
#include "platform/net/net.h"
#include "tests/doubles/cd_audio_image.h"
#include "tests/doubles/cddb_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const QByteArray kEntry =
    "210 rock 0a0b0c0d CD database entry follows (until terminating `.')\r\n"
    "# xmcd CD database file\r\n"
    "DISCID=0a0b0c0d\r\n"
    "DTITLE=Various / Late Night Tones\r\n"
    "TTITLE0=The Low Hum / Opening Drone\r\n"
    "TTITLE1=Sine Club / A Fifth Above\r\n"
    "TTITLE2=Oscillators / Closing Time\r\n"
    "EXTD=\r\nPLAYORDER=\r\n.\r\n";

// Runs the event loop for `ms`, with the main timer's panel step.
void Wait(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QTest::qWait(20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tunarium_cd_screenshot <panel.png> [<window.png>]\n");
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    mainwindow::UseHomeIn(home.path());
    ui::PaintOnPaintingThread();
    QApplication app(argc, argv);

    automation::SetLibraryFolder(QStringLiteral(DISCORA_LIBRARY_DIR));
    net::SetConnectedStateForTest(true);
    mainwindow::TestLibrary library;
    std::unique_ptr<Base> base = mainwindow::StartSampleWindow(&library);
    if (!base) return 1;
    const QString discFolder = home.path() + QStringLiteral("/disc");
    QDir().mkpath(discFolder);
    const QString cue = testdoubles::WriteAudioImage(discFolder, {95.0, 20.0, 20.0});
    if (cue.isEmpty()) return 1;
    cdrom::SetImageDrives({cue});
    // The drive list is filled at start-up: show the image drive in it.
    base->Combo_CD_Drivelist->addItem(QStringLiteral("Audio CD Drive %1:").arg(cdrom::Drives().last().letter));
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));

    testdoubles::CddbServer server;
    server.Greet(QByteArray("201 loopback CDDBP server v1.5PL2 ready\r\n"));
    server.Answer("cddb hello", QByteArray("200 Hello and welcome\r\n"));
    server.Answer("cddb query", QByteArray("200 rock 0a0b0c0d Various / Late Night Tones\r\n"));
    server.Answer("cddb read", kEntry);
    base->CdLookupServer = QStringLiteral("127.0.0.1");
    base->CdLookupPort = qint16(server.Port());

    base->show();
    base->mnu_Extra_CD_Player_Click();
    Wait(2500);  // the first step sees the disc, the next one starts the lookup
    base->cmd_Player_Click(2);
    Wait(3500);
    base->UpdateCDPlayerStatus();
    app.processEvents();

    bool ok = base->CD_Player_Frame->grab().save(QString::fromLocal8Bit(argv[1]));
    if (argc > 2) ok = base->grab().save(QString::fromLocal8Bit(argv[2])) && ok;
    std::printf("status: %s\nalbum: %s\ntrack: %s\n", qPrintable(base->lbl_DriveStatus->text()),
                qPrintable(base->lbl_CD_Album->text()), qPrintable(base->Combo_Tracklist->currentText()));
    base->cmdCloseCD_Click();
    mci::Reset();
    net::SetConnectedStateForTest(std::nullopt);
    return ok ? 0 : 1;
}

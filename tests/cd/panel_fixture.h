#pragma once
// A main window started with one disc-image drive holding an audio disc of sox tones, the real
// CD information control, a CDDB server on loopback that the panel's lookup asks, and the
// status texts recorded as they are painted.

#include "tests/window/fixture.h"

#include "app/cd/cd.h"
#include "platform/automation/automation.h"
#include "platform/cdrom/cdrom.h"
#include "platform/mci/mci.h"
#include "platform/media/media.h"
#include "platform/net/net.h"
#include "tests/doubles/cd_audio_image.h"
#include "tests/doubles/cddb_server.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace cdpanel {

// Records the label's text at each paint.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && (texts.isEmpty() || texts.last() != label_->text())) texts << label_->text();
        return false;
    }
    QStringList texts;

private:
    QLabel* label_;
};

inline const QByteArray kGreeting = "201 loopback CDDBP server v1.5PL2 ready\r\n";
inline const QByteArray kHelloOk = "200 Hello and welcome user@host running clsCDDB v0.5.\r\n";

// An entry of `titles.size()` track titles under the disc title "artist / album".
inline QByteArray Entry(const QByteArray& artist, const QByteArray& album, const QList<QByteArray>& titles) {
    QByteArray e = "210 rock 0a0b0c0d CD database entry follows (until terminating `.')\r\n# xmcd\r\nDISCID=0a0b0c0d\r\n"
                   "DTITLE=" + artist + " / " + album + "\r\n";
    for (int i = 0; i < titles.size(); ++i) e += "TTITLE" + QByteArray::number(i) + "=" + titles[i] + "\r\n";
    return e + "EXTD=\r\nPLAYORDER=\r\n.\r\n";
}

class PanelTest : public ::testing::Test {
protected:
    // The disc's track lengths in seconds.
    virtual QVector<double> Tracks() const { return {3.0, 2.0, 2.0}; }

    void SetUp() override {
        ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("sox")));
        automation::SetLibraryFolder(QStringLiteral(DISCORA_LIBRARY_DIR));
        net::SetConnectedStateForTest(true);
        mainwindow::ResetProgram();
        cue = testdoubles::WriteAudioImage(testsupport::NewScratchFolder(QStringLiteral("disc")), Tracks());
        ASSERT_FALSE(cue.isEmpty());
        cdrom::SetImageDrives({cue});
        media::SetAudioSink(QStringLiteral("fakesink sync=true"));
        base = mainwindow::StartProgram();
        ASSERT_TRUE(base);
        base->show();
        server = std::make_unique<testdoubles::CddbServer>();
        base->CdLookupServer = QStringLiteral("127.0.0.1");
        base->CdLookupPort = qint16(server->Port());
        status = std::make_unique<PaintRecorder>(base->lbl_DriveStatus);
    }
    void TearDown() override {
        status.reset();
        base.reset();
        server.reset();
        mci::Reset();
        cdrom::SetImageDrives({});
        net::SetConnectedStateForTest(std::nullopt);
        automation::SetLibraryFolder(QString());
    }

    void ScriptLookup(const QByteArray& entry) {
        server->Greet(kGreeting);
        server->Answer("cddb hello", kHelloOk);
        server->Answer("cddb query", "200 rock 0a0b0c0d Someone / Something\r\n");
        server->Answer("cddb read", entry);
    }

    void Open() { base->mnu_Extra_CD_Player_Click(); }
    void Step(int times = 1) {
        for (int i = 0; i < times; ++i) base->UpdateCDPlayerStatus();
    }
    QString Status() const { return base->lbl_DriveStatus->text(); }
    QStringList Entries() const {
        QStringList out;
        for (int i = 0; i < base->Combo_Tracklist->count(); ++i) out << base->Combo_Tracklist->itemText(i);
        return out;
    }
    // Enabled state of buttons 0 to 6 as a text of 1 and 0.
    QString Buttons() const {
        QString s;
        for (QPushButton* b : base->cmd_Player) s += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

    QString cue;
    std::unique_ptr<Base> base;
    std::unique_ptr<testdoubles::CddbServer> server;
    std::unique_ptr<PaintRecorder> status;
};

}  // namespace cdpanel

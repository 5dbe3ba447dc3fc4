// Takes pictures of the main window and of its player panel while a track with a front cover
// plays:  tunarium_player_screenshot <panel.png> [<window.png>]
// It runs in a temporary home (the user's settings and data are not touched); the sound goes
// to a sink that plays in real time without a device.

#include "tests/player/tagbuild.h"
#include "tests/window/fixture.h"

#include "app/player/player.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "tests/support/support.h"

#include <QApplication>
#include <QCheckBox>
#include <QBuffer>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// A front cover: a dark red gradient with a title.
QByteArray CoverPicture() {
    QImage image(300, 300, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 300, 300);
    gradient.setColorAt(0, QColor(180, 30, 40));
    gradient.setColorAt(1, QColor(40, 10, 60));
    p.fillRect(image.rect(), gradient);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(48);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Night\nMusic"));
    p.end();
    return tagbuild::JpegOf(image, 90);
}

}  // namespace

int main(int argc, char** argv) {
    mainwindow::ScreenshotStart start(argc, argv);
    const QString panelOutput = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("player_panel.png");
    const QString windowOutput = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!start.Open()) return 1;
    const QTemporaryDir& home = start.home;
    const mainwindow::TestLibrary& lib = start.library;
    std::unique_ptr<Base>& base = start.base;
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));

    // A covered track of 20 seconds: the library's first track with a picture and a length.
    const QString folder = home.path() + QStringLiteral("/tracks");
    QDir().mkpath(folder);
    const QString track = folder + QStringLiteral("/Pianoforte - Moonrise.mp3");
    using namespace tagbuild;
    if (!WriteTaggedTone(track, Tag(TextFrame("TPE1", "Pianoforte") + TextFrame("TALB", "Night Music") +
                                        TextFrame("TIT2", "Moonrise") + TextFrame("TLEN", "20000") +
                                        PictureFrame("image/jpeg", 3, CoverPicture())), 20.0, 128)) return 1;
    for (const QString& p : lib.paths) base->Add_Entree_To_PlayList(p);
    base->Add_Entree_To_PlayList(track);
    base->CheckRandom->setChecked(false);  // the covered track is the last entry
    PlayListIndex = PlayListCount;
    base->Play_Track_Click();
    if (!IsPlaying) return 1;
    base->MP3_List->SetSelectedItem(1);
    base->MP3_List_Click();
    QTest::qWait(3300);  // the main timer runs: lights, title, play time
    if (!base->Player_Frame->grab().toImage().save(panelOutput)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(panelOutput));
        return 1;
    }
    std::printf("%s\n", qPrintable(panelOutput));
    if (!windowOutput.isEmpty() && base->grab().toImage().save(windowOutput)) std::printf("%s\n", qPrintable(windowOutput));
    base->Stop_Track_Click();
    return 0;
}

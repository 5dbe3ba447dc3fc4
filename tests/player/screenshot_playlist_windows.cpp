// Takes pictures of the cover and lyrics window while a track with a cover and synced lyrics
// plays (paused where two lyric lines show), and of the duplicates window:
//   tunarium_playlist_windows_screenshot <cover.png> <duplicates.png>
// It runs in a temporary home (the user's settings and data are not touched); the sound goes
// to a sink that needs no device.

#include "tests/player/tagbuild.h"
#include "tests/window/fixture.h"

#include "app/player/cover_window.h"
#include "app/player/dupscan.h"
#include "app/player/player.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "tests/support/support.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

// A front cover: a dawn gradient with a sun.
QByteArray CoverPicture() {
    QImage image(500, 500, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, QColor(40, 60, 140));
    sky.setColorAt(0.6, QColor(240, 140, 80));
    sky.setColorAt(1, QColor(250, 210, 120));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 230, 150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(250, 300), 70, 70);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(44);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 30, 500, 80), Qt::AlignCenter, QStringLiteral("LUMEN"));
    p.end();
    return tagbuild::JpegOf(image, 90);
}

bool Save(QWidget* widget, const QString& path) {
    if (!widget->grab().toImage().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    mainwindow::ScreenshotStart start(argc, argv);
    const QString coverOutput = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("cover_window.png");
    const QString dupsOutput = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("duplicates_window.png");
    if (!start.Open()) return 1;
    const QTemporaryDir& home = start.home;
    const mainwindow::TestLibrary& lib = start.library;
    std::unique_ptr<Base>& base = start.base;
    base->show();
    // Real-time playback, so that the lyric timer sees the position of a listener.
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));

    // A 20-second track with a front cover and three synced lyric lines.
    const QString folder = home.path() + QStringLiteral("/tracks");
    QDir().mkpath(folder);
    const QString track = folder + QStringLiteral("/Lumen - Dawn.mp3");
    using namespace tagbuild;
    if (!WriteTaggedTone(track, Tag(TextFrame("TPE1", "Lumen") + TextFrame("TALB", "First Light") +
                                        TextFrame("TIT2", "Dawn") + PictureFrame("image/jpeg", 3, CoverPicture()) +
                                        LyricsFrame({{"The night is letting go", 2000},
                                                     {"\nand the first light comes over the hills", 6000},
                                                     {"\nsing it with me", 11000}})), 20.0, 64)) return 1;
    base->CheckRandom->setChecked(false);
    base->Add_Entree_To_PlayList(track);
    PlayListIndex = 1;
    base->Play_Track_Click();
    if (!IsPlaying) return 1;
    base->Cover_Play_DblClick();
    if (!PlayCover) return 1;
    frmPlayCover* cover = PlayCover;
    QTest::qWait(200);
    // Paused just after the first line started: the current and the next line show.
    base->Pause_Track_Click();
    MediaPosition->SetPosition(2.5);
    QElapsedTimer clock;
    clock.start();
    while (MediaPosition->Position() < 2.4 && clock.elapsed() < 3000) QTest::qWait(10);
    cover->Timer2->stop();
    cover->Timer2_Timer();
    QTest::qWait(1200);  // the caption returns after the first resize
    if (!Save(cover, coverOutput)) return 1;
    cover->close();
    base->Stop_Track_Click();

    // The duplicates window over a play list with two groups.
    base->mnu_PlayList_Clear_Click();
    for (const QString& p : lib.paths) base->Add_Entree_To_PlayList(p);
    for (const QString& p : lib.paths.mid(0, 2)) base->Add_Entree_To_PlayList(p);
    base->Add_Entree_To_PlayList(lib.paths.first());
    FrmScanDups dups(base.get());
    dups.Form_Load();
    dups.show();
    dups.List_Tracks->topLevelItem(2)->setCheckState(0, Qt::Checked);
    dups.List_Tracks->setCurrentItem(dups.List_Tracks->topLevelItem(2));
    dups.List_Tracks_Click();
    QTest::qWait(100);
    if (!Save(&dups, dupsOutput)) return 1;
    dups.Unload();
    return 0;
}

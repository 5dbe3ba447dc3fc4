// Takes pictures of the album tagging window in tag mode and in convert mode:
//   tunarium_super_tagging_screenshot <folder>
// writes <folder>/album_tagging.png and <folder>/album_converting.png. It runs in a temporary home
// (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "app/tagedit/super_tagging.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    mainwindow::ScreenshotStart start(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!start.Open()) return 1;
    const QTemporaryDir& home = start.home;
    std::unique_ptr<Base>& base = start.base;
    QTest::qWait(100);
    for (int r = 1; r <= base->MP3_List->Count(); ++r) base->MP3_List->SetSelected(r, true);

    SuperTagging* album = base->AlbumTagWindow();
    album->SettleMilliseconds = 0;

    // Tag mode over every library row, with "Various Artists" ticked and a browsed cover.
    const QString coverFile = home.path() + QStringLiteral("/album.jpg");
    mainwindow::SaveCoverPicture(coverFile, QColor(160, 60, 30), QStringLiteral("Album\nCover"));
    AlbumConvertMode = false;
    AlbumConvertSource = 0;
    album->show();
    album->Form_Activate();
    {
        ui::script::Session boxes;
        boxes.File(coverFile);
        album->CommandBrowseCover_Click();
    }
    album->RowGotFocus(1);
    QTest::qWait(200);
    const QString tagFile = folder + QStringLiteral("/album_tagging.png");
    if (!album->grab().toImage().save(tagFile)) return 1;
    std::printf("%s\n", qPrintable(tagFile));
    album->CommandCancel_Click();

    // Convert mode with three WAV files added.
    AlbumConvertMode = true;
    AlbumConvertSource = 1;
    album->show();
    album->Form_Activate();
    for (const char* name : {"01 Overture.wav", "02 Theme.wav", "03 Finale.wav"}) {
        const QString path = home.path() + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("RIFF");
        f.close();
        album->AddTrackEntry(path, home.path(), QLatin1String(name));
    }
    album->TextArtist->setText(QStringLiteral("The Converters"));
    album->TextAlbum->setText(QStringLiteral("Wave Forms"));
    album->TextYear->setText(QStringLiteral("2024"));
    QTest::qWait(200);
    const QString convertFile = folder + QStringLiteral("/album_converting.png");
    if (!album->grab().toImage().save(convertFile)) return 1;
    std::printf("%s\n", qPrintable(convertFile));
    album->CommandCancel_Click();
    return 0;
}

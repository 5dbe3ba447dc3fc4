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
#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray root = home.path().toLocal8Bit();
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    setenv("TUNARIUM_TEST_HOME", root.constData(), 1);
    for (const char* sub : {"/home/.config", "/home/.local/share", "/home/.cache", "/runtime"})
        QDir().mkpath(home.path() + QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    mainwindow::ResetProgram();
    Base::EndProcess = [](int code) { std::exit(code); };
    const mainwindow::TestLibrary lib = mainwindow::MakeLibrary(mainwindow::SampleTracks(), QStringLiteral("My Music.otl"));
    std::unique_ptr<Base> base = mainwindow::StartProgram(lib.otl);
    if (!base) return 1;
    base->resize(base->ToPixels(18615 - Base::kNonClientWidthTwips), base->ToPixels(13215 - Base::kNonClientHeightTwips));
    QTest::qWait(100);
    for (int r = 1; r <= base->MP3_List->Count(); ++r) base->MP3_List->SetSelected(r, true);
    base->MP3_List->setFocus();

    SuperTagging* album = base->AlbumTagWindow();
    album->SettleMilliseconds = 0;

    // Tag mode over every library row, with "Various Artists" ticked and a browsed cover.
    QImage cover(120, 120, QImage::Format_RGB32);
    cover.fill(QColor(160, 60, 30));
    {
        QPainter p(&cover);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold));
        p.drawText(cover.rect(), Qt::AlignCenter, QStringLiteral("Album\nCover"));
    }
    const QString coverFile = home.path() + QStringLiteral("/album.jpg");
    cover.save(coverFile, "JPEG");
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

// Takes pictures of the tag panels with a track shown and of the genre picker:
//   tunarium_tagedit_screenshot <folder>
// writes <folder>/tag_panels.png and <folder>/genre_picker.png. It runs in a temporary home
// (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "app/tagedit/genre_picker.h"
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
    base->MP3_List->SetSelectedItem(1);
    base->MP3_List->setFocus();
    base->MP3_List_Click();

    // A cover picture chosen through "Browse Cover Art...".
    QImage cover(120, 120, QImage::Format_RGB32);
    cover.fill(QColor(30, 90, 160));
    {
        QPainter p(&cover);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold));
        p.drawText(cover.rect(), Qt::AlignCenter, QStringLiteral("Night\nMusic"));
    }
    const QString coverFile = home.path() + QStringLiteral("/night.jpg");
    cover.save(coverFile, "JPEG");
    {
        ui::script::Session boxes;
        boxes.File(coverFile);
        base->CommandCover->click();
    }
    QTest::qWait(300);
    const QRect panels = base->FrameTag1->geometry().united(base->FrameTag2->geometry()).adjusted(-4, -4, 4, 4);
    const QPoint origin = base->FrameTag1->parentWidget()->mapTo(base.get(), QPoint(0, 0));
    const QImage panelPicture = base->grab(panels.translated(origin)).toImage();
    const QString panelsFile = folder + QStringLiteral("/tag_panels.png");
    if (!panelPicture.save(panelsFile)) return 1;
    std::printf("%s\n", qPrintable(panelsFile));

    auto* picker = static_cast<frmGenre*>(base->GenrePicker());
    picker->Tag2_Combo_Genre->setCurrentIndex(149);
    picker->Tag2_Combo_Genre_Click();
    picker->Tag2_Text_Genre->setText(QStringLiteral("Chiptune"));
    picker->show();
    QTest::qWait(200);
    const QString pickerFile = folder + QStringLiteral("/genre_picker.png");
    if (!picker->grab().toImage().save(pickerFile)) return 1;
    std::printf("%s\n", qPrintable(pickerFile));
    picker->hide();
    return 0;
}

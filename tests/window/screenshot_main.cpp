// Takes a picture of the main window with a small library open and its first track shown:
//   tunarium_screenshot <output.png>
// It runs in a temporary home (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "platform/listview/listview.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    mainwindow::UseHomeIn(home.path());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("mainwindow.png");

    mainwindow::TestLibrary lib;
    std::unique_ptr<Base> base = mainwindow::StartSampleWindow(&lib);
    if (!base) return 1;
    QTest::qWait(100);
    base->MP3_List->SetSelectedItem(1);
    base->MP3_List_Click();
    QTest::qWait(600);  // a few timer ticks: menus in step, lights moving
    const QImage picture = base->grab().toImage();
    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}

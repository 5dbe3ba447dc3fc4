// Takes a picture of the main window with a small library open and its first track shown:
//   tunarium_screenshot <output.png> [--as-started | --maximised | --search]
// The window is shown at its design size, with --as-started at the size it takes itself on
// the screen it starts on, or with --maximised maximised; in the last two a picture of the
// whole screen is saved beside the window's ("<output>-screen.png"), and a maximised window's
// panels are also taken scrolled to their end ("<output>-scrolled.png"). With --search the
// search panel is open with its first artist chosen. It runs in a temporary home (the user's settings and data are not
// touched).

#include "tests/window/fixture.h"

#include "platform/listview/listview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    mainwindow::ScreenshotStart start(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("mainwindow.png");

    const bool maximised = argc > 2 && QByteArray(argv[2]) == "--maximised";
    const bool asStarted = maximised || (argc > 2 && QByteArray(argv[2]) == "--as-started");
    if (!start.Open(!asStarted)) return 1;
    std::unique_ptr<Base>& base = start.base;
    if (maximised) base->showMaximized();
    QTest::qWait(maximised ? 1000 : 100);  // the window manager's maximise takes a moment
    base->MP3_List->SetSelectedItem(1);
    base->MP3_List_Click();
    if (argc > 2 && QByteArray(argv[2]) == "--search") {
        base->mnu_Extra_Search->trigger();
        base->ListSearchResult->setCurrentRow(0);
    }
    QTest::qWait(600);  // a few timer ticks: menus in step, lights moving
    const QImage picture = base->grab().toImage();
    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    if (asStarted) {
        QScreen* screen = base->screen();
        const QString screenFile = QString(output).replace(QStringLiteral(".png"), QStringLiteral("-screen.png"));
        if (screen && screen->grabWindow(0).save(screenFile)) std::printf("%s\n", qPrintable(screenFile));
        if (auto* area = qobject_cast<QScrollArea*>(base->centralWidget()); maximised && area) {
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            QTest::qWait(200);
            const QString scrolledFile = QString(output).replace(QStringLiteral(".png"), QStringLiteral("-scrolled.png"));
            if (base->grab().save(scrolledFile)) std::printf("%s\n", qPrintable(scrolledFile));
        }
        std::printf("screen %dx%d available %dx%d, window %dx%d frame %dx%d, scale %.2f, maximised %d\n", screen->geometry().width(),
                    screen->geometry().height(), screen->availableGeometry().width(),
                    screen->availableGeometry().height(), base->width(), base->height(), base->frameGeometry().width(),
                    base->frameGeometry().height(), base->devicePixelRatioF(), base->isMaximized() ? 1 : 0);
    }
    return 0;
}

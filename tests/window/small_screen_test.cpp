// The main window maximised on screens smaller than the layout that shows every panel (a
// laptop's 1366 x 768, and 1920 x 1080 at 200 %): every panel lies in the scrolling client,
// is shown, and can be scrolled fully into view. Each screen runs in a child process of this
// program on Qt's offscreen platform set up with that screen.

#include "tests/window/fixture.h"

#include "platform/listview/listview.h"

#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mainwindow;

namespace {

struct ScreenCase {
    const char* name;
    int width, height;  // device pixels
    int dpr;            // device pixels per logical pixel
};

constexpr ScreenCase kScreens[] = {
    {"1366 x 768", 1366, 768, 1},
    {"1920 x 1080 at 200 %", 1920, 1080, 2},
};

// A screen with room for every panel.
constexpr ScreenCase kLargeScreen = {"1920 x 1200", 1920, 1200, 1};

constexpr char kChildVariable[] = "TUNARIUM_SMALL_SCREEN_CHILD";


// Runs the child tests named by `filter` in a child process of this program, on Qt's
// offscreen platform set up with `screen`.
void RunOnScreen(const QTemporaryDir& dir, const ScreenCase& screen, const char* filter) {
    SCOPED_TRACE(screen.name);
    const QString config = dir.filePath(QStringLiteral("screen-%1-%2.json").arg(screen.width).arg(screen.height));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1, "height": %2,
                                  "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                   .arg(screen.width)
                   .arg(screen.height)
                   .toUtf8());
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(screen.dpr));
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("%1x%2").arg(screen.width / screen.dpr).arg(screen.height / screen.dpr));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// The child's screen, checked against what its parent set up.
QScreen* ChildScreen(const char* expected) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return nullptr;
    const QString got = QStringLiteral("%1x%2").arg(screen->geometry().width()).arg(screen->geometry().height());
    return got == QString::fromLatin1(expected) ? screen : nullptr;
}

}  // namespace

TEST(SmallScreens, EveryPanelOfAMaximisedWindowCanBeScrolledIntoView) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const ScreenCase& screen : kScreens) RunOnScreen(dir, screen, "SmallScreenChild.*");
}

// On a screen with room for every panel, the first start shows a normal window that lies
// within the screen's available area, every panel shown.
TEST(SmallScreens, ALargeScreenGetsANormalWindowWithinItsArea) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RunOnScreen(dir, kLargeScreen, "LargeScreenChild.*");
}

// The program's first start (no window state of before) in a child, on the screen its parent
// set up: null when the platform did not take that screen or the program did not start.
std::unique_ptr<Base> FirstStartOnChildScreen(const char* expected, QScreen** screen) {
    *screen = ChildScreen(expected);
    if (!*screen) return nullptr;
    ResetProgram();
    std::unique_ptr<Base> base = StartProgram();
    if (!base) return nullptr;
    base->Main_Timer->stop();
    QTest::qWait(50);
    return base;
}

TEST(LargeScreenChild, NormalWindowWithEveryPanel) {
    const char* expected = std::getenv(kChildVariable);
    if (!expected) GTEST_SKIP() << "runs as a child of SmallScreens.*";
    QScreen* screen = nullptr;
    std::unique_ptr<Base> base = FirstStartOnChildScreen(expected, &screen);
    ASSERT_TRUE(base) << "the platform did not take the screen, or the program did not start";
    EXPECT_FALSE(base->isMaximized());
    EXPECT_TRUE(screen->availableGeometry().contains(base->frameGeometry()))
        << base->frameGeometry().x() << "," << base->frameGeometry().y() << " " << base->frameGeometry().width() << "x"
        << base->frameGeometry().height();
    for (QWidget* panel : {static_cast<QWidget*>(base->FrameTag1), static_cast<QWidget*>(base->FrameTag2),
                           static_cast<QWidget*>(base->FrameConvert), static_cast<QWidget*>(base->FrameMPEG)})
        EXPECT_TRUE(panel->isVisible());
}

// Runs in the child process only, on the screen its parent set up.
TEST(SmallScreenChild, PanelsOfTheMaximisedWindow) {
    const char* expected = std::getenv(kChildVariable);
    if (!expected) GTEST_SKIP() << "runs as a child of SmallScreens.*";
    // The first start opens the window maximised on this screen.
    QScreen* screen = nullptr;
    std::unique_ptr<Base> base = FirstStartOnChildScreen(expected, &screen);
    ASSERT_TRUE(base) << "the platform did not take the screen, or the program did not start";
    ASSERT_TRUE(base->isMaximized());
    EXPECT_TRUE(screen->availableGeometry().contains(base->frameGeometry()));

    auto* area = qobject_cast<QScrollArea*>(base->centralWidget());
    ASSERT_NE(area, nullptr);
    QWidget* client = area->widget();
    const std::pair<const char*, QWidget*> panels[] = {
        {"library", base->FrameLibrary},         {"library list", base->MP3_List},
        {"play list frame", base->FramePlaylist}, {"play list", base->Play_List},
        {"player", base->Player_Frame},
        {"ID3v1 tag", base->FrameTag1},          {"ID3v2 tag", base->FrameTag2},
        {"convert", base->FrameConvert},         {"MPEG info", base->FrameMPEG},
    };
    for (const auto& [name, panel] : panels) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(client->isAncestorOf(panel));
        EXPECT_TRUE(panel->isVisibleTo(client));
        EXPECT_GT(panel->width(), 0);
        EXPECT_GT(panel->height(), 0);
        const QRect inClient(panel->mapTo(client, QPoint(0, 0)), panel->size());
        EXPECT_TRUE(client->rect().contains(inClient)) << "outside the scrolled content";

        // A panel that fits the visible part is scrolled into full view; a larger one has
        // each of its corners scrolled into view in turn.
        const QRect viewport = area->viewport()->rect();
        if (panel->width() <= viewport.width() && panel->height() <= viewport.height()) {
            area->ensureWidgetVisible(panel, 0, 0);
            QCoreApplication::processEvents();
            const QRect seen(panel->mapTo(area->viewport(), QPoint(0, 0)), panel->size());
            EXPECT_TRUE(viewport.contains(seen)) << "seen at " << seen.x() << "," << seen.y() << " " << seen.width()
                                                 << "x" << seen.height() << " in " << viewport.width() << "x"
                                                 << viewport.height();
        } else {
            for (const QPoint corner : {inClient.topLeft(), inClient.topRight(), inClient.bottomLeft(), inClient.bottomRight()}) {
                area->ensureVisible(corner.x(), corner.y(), 1, 1);
                QCoreApplication::processEvents();
                const QPoint seen = client->mapTo(area->viewport(), corner);
                EXPECT_TRUE(viewport.contains(seen)) << "corner " << corner.x() << "," << corner.y() << " seen at "
                                                     << seen.x() << "," << seen.y();
            }
        }
    }

    // The search panel opened from the menu, scrolled anywhere: its text box and its Play,
    // Add and Close buttons are all in the part of the window that is seen.
    for (const QPoint scroll : {QPoint(0, 0), QPoint(10000, 10000)}) {
        SCOPED_TRACE(scroll.y());
        base->Command1_Click();
        area->horizontalScrollBar()->setValue(scroll.x());
        area->verticalScrollBar()->setValue(scroll.y());
        QCoreApplication::processEvents();
        base->mnu_Extra_Search_Click();
        QCoreApplication::processEvents();
        ASSERT_TRUE(base->SearchBox->isVisible());
        const QRect viewport = area->viewport()->rect();
        for (QWidget* control : {static_cast<QWidget*>(base->TextSearch), static_cast<QWidget*>(base->CommandPlay),
                                 static_cast<QWidget*>(base->CommandAdd), static_cast<QWidget*>(base->Command1)}) {
            const QRect seen(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(viewport.contains(seen)) << control->metaObject()->className() << " seen at " << seen.x() << ","
                                                 << seen.y() << " in " << viewport.width() << "x" << viewport.height();
        }
    }
}

// At 100 % and at 200 %, with the fonts the system installs, every label, button and column
// header of the main window (its hidden panels too) shows its whole text.
TEST(SmallScreens, EveryTextOfTheMainWindowIsShownWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RunOnScreen(dir, kLargeScreen, "TextsChild.*");
    RunOnScreen(dir, kScreens[1], "TextsChild.*");
}

// Runs in the child process only, on the screen its parent set up.
TEST(TextsChild, EveryTextOfTheMainWindowIsShownWhole) {
    const char* expected = std::getenv(kChildVariable);
    if (!expected) GTEST_SKIP() << "runs as a child of SmallScreens.*";
    QScreen* screen = nullptr;
    std::unique_ptr<Base> base = FirstStartOnChildScreen(expected, &screen);
    ASSERT_TRUE(base) << "the platform did not take the screen, or the program did not start";
    const QList<CutText> cut = CutTexts(base.get());
    for (const CutText& c : cut)
        ADD_FAILURE() << c.control.toStdString() << " \"" << c.text.toStdString() << "\" needs " << c.needed
                      << " px, has " << c.room;
}

// The boxes that the library list's events show, shown for real on an offscreen window and
// closed as a user closes them: Enter, Escape or Space through the box's window, or a click on
// its button. A key that closes a box on its press comes up after the box has gone, over the
// window that has the keyboard again: the list. That release is no key of the list's and must
// not show the box again.

#include "tests/window/fixture.h"

#include "app/library/global.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

enum BoxRow { PresentRow = 1, GoneRow, WindowsRow };

enum class Close { Return, Enter, Escape, Space, Click };

const char* NameOf(Close how) {
    switch (how) {
        case Close::Return: return "Return";
        case Close::Enter: return "Enter";
        case Close::Escape: return "Escape";
        case Close::Space: return "Space";
        case Close::Click: return "a click";
    }
    return "";
}

// Watches for modal message boxes and closes each one as it comes, the way `how` says. A key is
// pressed in the box's window; Space, which a button takes on its release, comes up there too;
// Enter and Escape close the box on their press, so their release is sent later to the main
// window, as the window system sends it to the window that has the keyboard by then. From the
// fourth box on, every box is closed by a click, so that a box that keeps coming back ends.
class BoxCloser : public QObject {
public:
    BoxCloser(QWindow* mainWindow, Close how) : mainWindow_(mainWindow), how_(how) {
        connect(&poll_, &QTimer::timeout, this, [this] { Look(); });
        poll_.start(5);
    }

    QStringList titles;           // of every box seen, in order
    QStringList texts;
    bool keyLeftABoxOpen = false;  // a box stayed after its key
    int releasesOnTheWay = 0;      // releases not yet sent to the main window

    bool Idle() const { return releasesOnTheWay == 0 && !QApplication::activeModalWidget(); }

private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A key comes to the box once it has the keyboard.
        if (!box || !box->isVisible() || !box->isActiveWindow()) return;
        if (box == last_) {  // the key did not close it
            keyLeftABoxOpen = true;
            ClickOk(box);
            return;
        }
        last_ = box;
        titles << box->windowTitle();
        texts << box->text();
        if (how_ == Close::Click || titles.size() > 3) {
            ClickOk(box);
            return;
        }
        QWindow* window = box->windowHandle();
        const Qt::Key key = how_ == Close::Return ? Qt::Key_Return
                            : how_ == Close::Enter ? Qt::Key_Enter
                            : how_ == Close::Escape ? Qt::Key_Escape
                                                    : Qt::Key_Space;
        QTest::keyPress(window, key);
        if (how_ == Close::Space) {
            QTest::keyRelease(window, key);
            return;
        }
        ++releasesOnTheWay;
        QTimer::singleShot(0, this, [this, key] {
            if (mainWindow_) QTest::keyRelease(mainWindow_, key);
            --releasesOnTheWay;
        });
    }
    static void ClickOk(QMessageBox* box) {
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (!ok) ok = box->buttons().value(0);
        if (ok) QTest::mouseClick(ok, Qt::LeftButton);
    }

    QPointer<QWindow> mainWindow_;
    Close how_;
    QPointer<QMessageBox> last_;
    QTimer poll_;
};

// Sets `*seen` when `key` comes up over `control` (installed after the window's own filter, it
// sees the event first).
class KeyReleaseWatch : public QObject {
public:
    KeyReleaseWatch(QObject* control, int key, bool* seen) : control_(control), key_(key), seen_(seen) {
        control->installEventFilter(this);
    }
    ~KeyReleaseWatch() override {
        if (control_) control_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == key_) *seen_ = true;
        return false;
    }

private:
    QPointer<QObject> control_;
    int key_;
    bool* seen_;
};

class ListBoxes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TrackSpec present;
        present.artist = QStringLiteral("Here"), present.album = QStringLiteral("Still"), present.title = QStringLiteral("Present");
        present.track = QStringLiteral("1");
        TrackSpec gone = present;
        gone.title = QStringLiteral("Gone"), gone.track = QStringLiteral("2"), gone.createFile = false;
        TrackSpec windows = present;
        windows.title = QStringLiteral("Windows"), windows.track = QStringLiteral("3"),
        windows.fileName = QStringLiteral("Windows.wma"), windows.createFile = false;
        library_ = new TestLibrary(MakeLibrary({present, gone, windows}));
    }
    static void TearDownTestSuite() { delete library_; }

    void SetUp() override {
        // A test before may have asked the application to quit outside its event loop: every
        // event loop, a box's too, then returns at once. A run of the application's own loop
        // (no window is there to clean up on its way out) starts the loops anew.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        ResetProgram();
        base = StartProgram(library_->otl);
        ASSERT_TRUE(base);
        ASSERT_EQ(base->MP3_List->Count(), 3);
        base->Main_Timer->stop();
        ASSERT_FALSE(ui::script::Enabled()) << "the boxes are shown for real";
        base->resize(1200, 860);
        base->show();
        base->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(base.get()));
        base->MP3_List->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return base->MP3_List->hasFocus(); }));
    }

    QPoint RowPoint(int row) const {
        base->MP3_List->Model()->FlushPending();
        return base->MP3_List->visualRect(base->MP3_List->Model()->index(row - 1, 0)).center();
    }

    static TestLibrary* library_;
    std::unique_ptr<Base> base;
};

TestLibrary* ListBoxes::library_ = nullptr;

}  // namespace

TEST_F(ListBoxes, EveryBoxOfTheListClosesOnceByEnterEscapeSpaceOrAClick) {
    const QString gone = library_->paths.at(GoneRow - 1);
    const QString windows = library_->paths.at(WindowsRow - 1);
    struct Event {
        const char* name;
        std::function<void()> run;
        QString title, text;
    };
    const std::vector<Event> events = {
        {"a click on the row",
         [&] { QTest::mouseClick(base->MP3_List->viewport(), Qt::LeftButton, {}, RowPoint(GoneRow)); },
         QStringLiteral("File not found"), gone},
        {"the Down key onto the row",
         [&] {
             base->MP3_List->SetSelectedItem(PresentRow);
             QTest::keyClick(base->windowHandle(), Qt::Key_Down);
         },
         QStringLiteral("File not found"), gone},
        {"a right click on the row",
         [&] { QTest::mouseClick(base->MP3_List->viewport(), Qt::RightButton, {}, RowPoint(GoneRow)); },
         QStringLiteral("File not found"), gone},
        {"a right click on a WMA row",
         [&] { QTest::mouseClick(base->MP3_List->viewport(), Qt::RightButton, {}, RowPoint(WindowsRow)); },
         QStringLiteral("Not Mpeg 1/Layer 3"), windows},
        // The list loses the keyboard to a box while a key is down in it (a library command
        // ends with the list's click): that key's press no longer counts when the box goes.
        {"a click run while Enter is down in the list",
         [&] {
             base->MP3_List->SetSelectedItem(GoneRow);
             QTest::keyPress(base->windowHandle(), Qt::Key_Return);
             base->MP3_List_Click();
         },
         QStringLiteral("File not found"), gone},
    };
    for (const Event& event : events) {
        for (const Close how : {Close::Return, Close::Enter, Close::Escape, Close::Space, Close::Click}) {
            SCOPED_TRACE(std::string(event.name) + ", closed by " + NameOf(how));
            // The main window has the keyboard again, as the window manager gives it back when
            // a box goes.
            base->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(base.get()));
            ASSERT_TRUE(QTest::qWaitFor([this] { return base->MP3_List->hasFocus(); }));
            BoxCloser closer(base->windowHandle(), how);
            event.run();
            ASSERT_TRUE(QTest::qWaitFor([&] { return closer.Idle(); }, 30000));
            EXPECT_FALSE(closer.keyLeftABoxOpen);
            EXPECT_EQ(closer.titles, QStringList{event.title});
            EXPECT_EQ(closer.texts, QStringList{event.text});
            EXPECT_EQ(base->focusWidget(), base->MP3_List);
        }
    }
    // A key pressed and released in the list is the list's: it shows the row's tags.
    base->MP3_List->SetSelectedItem(PresentRow);
    SelectedTrackPath.clear();
    QTest::keyClick(base->windowHandle(), Qt::Key_Shift);
    EXPECT_EQ(SelectedTrackPath, library_->paths.at(PresentRow - 1));
}

// The same through a real X server (the test program run on Xvfb with the xcb platform): the
// key comes from xdotool as from a keyboard, pressed while the box has the keyboard and
// released once the box has gone and the main window has the keyboard again.
TEST_F(ListBoxes, EnterOrEscapeThroughTheXServerClosesTheBoxOnce) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "runs on an X server with xdotool (ctest's ListBoxes.OnAnXServer)";
    const auto xdotool = [](const QString& action, const QString& key) {
        return QProcess::execute(QStringLiteral("xdotool"), {action, key});
    };
    base->MP3_List->SetSelectedItem(GoneRow);
    for (const auto& [keyName, key] : {std::pair{QStringLiteral("Return"), Qt::Key_Return},
                                       std::pair{QStringLiteral("Escape"), Qt::Key_Escape}}) {
        const QString name = keyName;  // a lambda below takes it (a structured binding it may not)
        SCOPED_TRACE(name.toStdString());
        base->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(base.get()));
        QStringList titles;
        QPointer<QMessageBox> seen;
        bool pressed = false, released = false, reactivated = false, releaseReachedTheList = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box != seen && box->isVisible() && box->isActiveWindow()) {
                seen = box;
                titles << box->windowTitle();
                // The first box gets the key; one that comes back is clicked away.
                if (titles.size() == 1) pressed = xdotool(QStringLiteral("keydown"), name) == 0;
                else box->button(QMessageBox::Ok)->click();
            } else if (pressed && !released && !QApplication::activeModalWidget()) {
                // Without a window manager on the server, the test gives the main window the
                // keyboard back, as a window manager does when a box goes.
                if (base->isActiveWindow()) released = xdotool(QStringLiteral("keyup"), name) == 0;
                else if (!reactivated) base->activateWindow(), reactivated = true;
            }
        });
        poll.start(5);
        // Told when the key's release comes to the list, before the window's own handling.
        KeyReleaseWatch watch(base->MP3_List, key, &releaseReachedTheList);
        QTimer::singleShot(0, base.get(), [this] { base->MP3_List_Click(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return releaseReachedTheList && !QApplication::activeModalWidget(); }, 30000))
            << "pressed " << pressed << ", released " << released;
        EXPECT_EQ(titles, QStringList{QStringLiteral("File not found")});
    }
}

/*
 * Tests the ui layer's boxes and dialogs in two ways. While a script Session is alive, MsgBox,
 * InputBox, FileDialog and FolderDialog take their answers from its queue and record what would
 * have been shown. Without one, real Qt dialogs open, and WhenModalShown polls from a timer until
 * the modal widget is visible, then inspects and closes it. Other tests pin down line break
 * normalization, how FileDialogResult joins picked files, that titles fit their boxes, and that
 * painting tall widgets starts no pooled thread.
 */
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` on the modal dialog once it is shown.
void WhenModalShown(std::function<void(QWidget*)> act) {
    // The timer lives on the heap because it must outlive this call. The modal dialog's own event
    // loop runs its timeouts, so act runs while the call that opened the box is still blocking.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act]() {
        QWidget* w = QApplication::activeModalWidget();
        // A tick that finds no modal widget, or one not yet visible, does nothing and waits 10 ms
        // for the next tick.
        if (!w || !w->isVisible()) return;
        // The timer stops before act runs, so the same or a following dialog is not acted on
        // twice. deleteLater frees the timer once control is back in the event loop, not inside
        // its own timeout.
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// The process's threads that Qt's thread pool started (it names them so; they stay half a
// minute after their last task).
int PooledThreads() {
    int count = 0;
    // Each entry of /proc/self/task is one thread of this process, and its comm file holds that
    // thread's name.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        // Linux cuts thread names to 15 characters, and "Thread (pooled)" is exactly 15, so a
        // prefix match is what recognises the cut name.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)")) ++count;
    }
    return count;
}

}  // namespace

// The window's paints make their fills on the thread that paints: a window of tall widgets (a
// scroll bar, a group box's frame, a list's background, each fill of more lines than Qt paints
// at once) is painted without Qt's thread pool starting a thread, and its pixels are painted.
TEST(UiPaint, TallFillsArePaintedOnThePaintingThread) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* bar = new QScrollBar(Qt::Vertical);
    bar->setRange(0, 100000);
    layout->addWidget(bar);
    auto* group = new QGroupBox(QStringLiteral("Group"));
    group->setMinimumHeight(600);
    layout->addWidget(group);
    auto* list = new QTreeWidget;
    for (int i = 0; i < 200; ++i) new QTreeWidgetItem(list, {QString::number(i)});
    layout->addWidget(list);
    window.resize(800, 700);
    window.show();
    // grab paints the whole window into a pixmap on this thread, which is the painting that is
    // checked here.
    const QImage shot = window.grab().toImage();
    ASSERT_EQ(shot.height(), 700);
    // The scroll bar's groove is painted (not the window's plain background).
    const QRect groove = bar->geometry();
    // The point (1,1) lies in the window's corner, outside every widget. If the groove's centre
    // matched it, the groove would not have been painted.
    EXPECT_NE(shot.pixel(groove.center()), shot.pixel(QPoint(1, 1)));
    EXPECT_EQ(PooledThreads(), 0);
}

TEST(UiScript, AnswersFromTheQueueAndRecordsWhatWasShown) {
    ui::script::Session boxes;
    boxes.Answer(ui::No).Input("typed").Files({"/music/a.mp3"}).Folder("/music/new");

    // The flags are added together, and the history at 528..530 splits them back into buttons,
    // icon and default button. The text is recorded as given, "\n\r" included.
    EXPECT_EQ(ui::MsgBox("Remove?\n\rSure?", ui::YesNo + ui::Question + ui::DefaultButton2, "Confirm"), ui::No);
    EXPECT_EQ(ui::InputBox("Name:", "Playlist"), "typed");
    // The filter is a list of name and pattern pairs, each part ended by a NUL character.
    EXPECT_EQ(ui::FileDialog(nullptr, 1, "Open", "", QStringLiteral("MP3 files") + QChar(0) + "*.mp3" + QChar(0),
                             "/music", "mp3", true),
              "/music/a.mp3");
    EXPECT_EQ(ui::FolderDialog(), "/music/new");
    EXPECT_TRUE(boxes.AllUsed());

    // Nothing queued: the default button, and "" (cancelled) for inputs and dialogs.
    EXPECT_EQ(ui::MsgBox("x", ui::YesNoCancel + ui::DefaultButton3), ui::Cancel);
    EXPECT_EQ(ui::MsgBox("x", ui::AbortRetryIgnore + ui::DefaultButton2), ui::Retry);
    EXPECT_EQ(ui::MsgBox("x", ui::OKOnly + ui::DefaultButton3), ui::OK);
    EXPECT_EQ(ui::InputBox("again"), "");
    EXPECT_EQ(ui::FolderDialog(), "");

    // Nine boxes are recorded: four answered from the queue (508..513) and five unanswered
    // (517..521).
    ASSERT_EQ(boxes.Count(), 9);
    const ui::script::Shown& first = boxes.History().at(0);
    EXPECT_EQ(first.kind, "msgbox");
    EXPECT_EQ(first.title, "Confirm");
    EXPECT_EQ(first.text, "Remove?\n\rSure?");
    EXPECT_EQ(first.buttons, ui::YesNo);
    EXPECT_EQ(first.icon, ui::Question);
    EXPECT_EQ(first.defaultButton, ui::DefaultButton2);
    const ui::script::Shown& file = boxes.History().at(2);
    EXPECT_EQ(file.kind, "file");
    EXPECT_EQ(file.folder, "/music");
    EXPECT_TRUE(file.multiSelect);
    // An empty title shows the program's title, not its short application name.
    EXPECT_EQ(boxes.Last().kind, "folder");
    // Entry 4 is the untitled MsgBox at 517 and entry 7 is the InputBox at 520. Both show the
    // program's full title.
    EXPECT_EQ(boxes.History().at(4).title, "Orvo's MP3 Tunarium");
    EXPECT_EQ(boxes.History().at(7).title, "Orvo's MP3 Tunarium");
}

// Ending the Session turns the script off, clears its history and drops the unused Yes, so AllUsed
// is true again.
TEST(UiScript, SessionEndsTheScript) {
    {
        ui::script::Session boxes;
        EXPECT_TRUE(ui::script::Enabled());
        boxes.Answer(ui::Yes);
    }
    EXPECT_FALSE(ui::script::Enabled());
    EXPECT_TRUE(ui::script::History().isEmpty());
    EXPECT_TRUE(ui::script::AllUsed());
}

// No file gives "". One file gives its full path. Several give their shared folder followed by
// each name, joined with '|'.
TEST(UiFileDialogResult, OneFileIsAPathSeveralAreTheFolderAndNames) {
    EXPECT_EQ(ui::FileDialogResult({}), "");
    EXPECT_EQ(ui::FileDialogResult({"/music/Dir/a.mp3"}), "/music/Dir/a.mp3");
    EXPECT_EQ(ui::FileDialogResult({"/music/Dir/a.mp3", "/music/Dir/b c.mp3", "/music/Dir/d.mp3"}),
              "/music/Dir|a.mp3|b c.mp3|d.mp3");
}

TEST(UiText, EachKindOfLineBreakIsOneBreak) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Each of "\n\r", "\r\n", a lone "\n" and a lone "\r" is one break, so "\n\r\n\r" gives two.
    // Markup passes through untouched.
    const Case cases[] = {
        {"a\n\rb", "a\nb"}, {"a\r\nb", "a\nb"}, {"a\nb", "a\nb"}, {"a\rb", "a\nb"},
        {"a\n\r\n\rb", "a\n\nb"}, {"a\n\nb", "a\n\nb"}, {"a\r\rb", "a\n\nb"}, {"end\n\r", "end\n"},
        {"<b>not bold</b>", "<b>not bold</b>"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::NormalizeLineBreaks(c.in), c.out) << c.in;
}

TEST(UiRealBoxes, MessageBoxShowsTheStyleAndPlainText) {
    // A real box opens only while no script Session is alive.
    ASSERT_FALSE(ui::script::Enabled());
    QStringList buttons;
    QString text, title, defaultText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    WhenModalShown([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons()) buttons << b->text().remove('&');
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        format = box->textFormat();
        defaultText = box->defaultButton() ? box->defaultButton()->text().remove('&') : QString();
        // Clicking No closes the box, and MsgBox must map that click to ui::No.
        box->button(QMessageBox::No)->click();
    });
    const int answer =
        ui::MsgBox("<b>Line one</b>\n\rLine two", ui::YesNoCancel + ui::Exclamation + ui::DefaultButton2, "Scan Result");
    EXPECT_EQ(answer, ui::No);
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Cancel", "No", "Yes"}));
    // The "\n\r" becomes a single "\n", and the tags stay visible because the box shows plain text
    // (595).
    EXPECT_EQ(text, "<b>Line one</b>\nLine two");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(title, "Scan Result");
    // Exclamation is shown with QMessageBox's Warning icon.
    EXPECT_EQ(icon, QMessageBox::Warning);
    // The second button of YesNoCancel, No, is the default.
    EXPECT_EQ(defaultText, "No");
}

TEST(UiRealBoxes, EveryBoxIsWideEnoughForItsWholeTitle) {
    // A window manager draws the title (bold, in the title font) beside the frame's buttons:
    // at least three of them, each at least as wide as the font is high.
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    struct Case {
        const char* text;
        const char* title;
        const char* shown;
    };
    const Case cases[] = {
        {"3 tracks refreshed.", "Refresh Report", "Refresh Report"},
        {"OK", "Browser Not Found", "Browser Not Found"},
        {"System Information Is Unavailable At This Time", "", "Orvo's MP3 Tunarium"},
        {"x", "Library Backup Finished With Errors In Two Folders", "Library Backup Finished With Errors In Two Folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // For example, a title 200 pixels wide in a font 20 pixels high needs a box at least 260
        // pixels wide.
        const int needed = metrics.horizontalAdvance(c.shown) + 3 * metrics.height();
        for (const bool input : {false, true}) {
            SCOPED_TRACE(input ? "input box" : "message box");
            QString title;
            int width = 0;
            WhenModalShown([&](QWidget* w) {
                // Pending events are handled first, so the title and width read are those of the
                // box as shown.
                QCoreApplication::processEvents();
                title = w->windowTitle();
                width = w->width();
                static_cast<QDialog*>(w)->reject();
            });
            if (input)
                ui::InputBox(c.text, c.title);
            else
                ui::MsgBox(c.text, ui::OKOnly, c.title);
            EXPECT_EQ(title, c.shown);
            EXPECT_GE(width, needed);
        }
    }
}

TEST(UiRealBoxes, EscapeOnAnOkCancelBoxIsCancel) {
    // reject is what Escape does. On an OKCancel box it must answer Cancel.
    WhenModalShown([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(ui::MsgBox("Go on?", ui::OKCancel), ui::Cancel);
}

TEST(UiRealBoxes, InputBoxReturnsTheTextOrEmptyWhenCancelled) {
    WhenModalShown([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // The third argument of InputBox is the text the box starts with.
        EXPECT_EQ(dialog->textValue(), "suggested");
        dialog->setTextValue("My List");
        dialog->accept();
    });
    EXPECT_EQ(ui::InputBox("Name:", "Playlist", "suggested"), "My List");
    WhenModalShown([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(ui::InputBox("Name:", "Playlist", "suggested"), "");
}

TEST(UiRealBoxes, MultiSelectFileDialogGivesFolderAndNames) {
    const QString dir = testsupport::NewScratchFolder("picked");
    // c.txt does not match the MP3 filter, and B.MP3 checks that matching ignores case.
    for (const char* name : {"a.mp3", "B.MP3", "c.txt"}) ASSERT_TRUE(testsupport::WriteAll(dir + "/" + name, "x"));
    QStringList filters;
    WhenModalShown([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        // The names typed into the file name box, as a user does. (selectFile leaves the box
        // alone while it has the focus, which it has once the process had an active window.)
        auto* names = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(names, nullptr);
        // Several names are given to QFileDialog as quoted names separated by spaces.
        names->setText("\"a.mp3\" \"B.MP3\"");
        static_cast<QDialog*>(dialog)->accept();
        // A dialog that did not take the names is closed, so that the test fails instead of
        // waiting for ever.
        if (dialog->isVisible()) static_cast<QDialog*>(dialog)->reject();
    });
    const QString filter = QStringLiteral("MP3 Files") + QChar(0) + "*.mp3" + QChar(0) + "All" + QChar(0) + "*.*" + QChar(0);
    const QString result = ui::FileDialog(nullptr, 1, "Add tracks", "", filter, dir, "mp3", true);
    // The result is the folder followed by each picked name, in the form FileDialogResult builds.
    EXPECT_EQ(result, dir + "|a.mp3|B.MP3");
    // "*.mp3" is widened into a case-insensitive pattern, so B.MP3 is listed, while "*.*" stays as
    // given.
    EXPECT_EQ(filters, QStringList({"MP3 Files (*.[mM][pP]3)", "All (*.*)"}));

    WhenModalShown([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(ui::FileDialog(nullptr, 1, "Add tracks", "", filter, dir, "mp3", true), "");
}

TEST(UiRealBoxes, AFileDialogStartsInTheNearestFolderThatExistsAndProposesNoName) {
    const QString dir = testsupport::NewScratchFolder("home");
    QString shownFolder;
    QStringList proposed;
    WhenModalShown([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        shownFolder = dialog->directory().absolutePath();
        proposed = dialog->selectedFiles();
        static_cast<QDialog*>(dialog)->reject();
    });
    const QString filter = QStringLiteral("Library Files") + QChar(0) + "*.otl" + QChar(0);
    // dir + "/Music" does not exist, so the dialog must open in dir itself and return "" when
    // rejected.
    EXPECT_EQ(ui::FileDialog(nullptr, 2, "Save New Library As", "", filter, dir + "/Music", "otl", false), "");
    EXPECT_EQ(shownFolder, QDir(dir).absolutePath());
    // The missing folder's last part must not be offered as a file name.
    for (const QString& file : proposed) EXPECT_FALSE(file.endsWith("Music")) << file.toStdString();
}

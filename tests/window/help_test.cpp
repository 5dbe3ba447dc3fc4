// The Help menu on a real offscreen main window: the five windows (modal, centred over the
// main window, fresh on every opening), the two browser commands with a desktop entry in the
// temporary XDG folders, and System Information with the machine store.

#include "tests/window/fixture.h"

#include "app/core/folders.h"
#include "app/window/help_windows.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace mainwindow;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// An environment variable set for one test and put back afterwards.
class ScopedEnv {
public:
    // Remembers whether the variable was set and its old value before changing it. A null `value`
    // (QByteArray()) unsets the variable, while an empty but non-null one sets it to "".
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    // Restores what the constructor saw. A variable that was set, even to "", gets its old value
    // back, and one that was not set is removed.
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    // Holds the caller's pointer, not a copy, so the name must outlive the object; every use here
    // passes a string literal.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Where a window of `size` pixels lands over an owner: the difference in twips (15 per pixel
// at 96 dpi), rounded halves to even, halved towards zero, back in pixels.
int Half(int ownerPixels, int windowPixels, double twipsPerPixel) {
    // The difference is in twips, and nearbyint rounds halves to even under the default rounding
    // mode. The integer division by 2 then truncates toward zero, and the result goes back to
    // pixels. At 15 twips per pixel, owner 777 and window 300 give 477 × 15 = 7155 twips, then
    // 3577, then 3577 / 15 = 238.47, which rounds to 238. A window larger than its owner gives a
    // negative offset: (700 − 800) × 15 / 2 / 15 = −50.
    const long twips = std::lrint(std::nearbyint((ownerPixels - windowPixels) * twipsPerPixel));
    return static_cast<int>(std::lround((twips / 2) / twipsPerPixel));
}

// Gives each test a program state reset to a fresh process and a newly started main window. The
// window is shown so the Help windows have a frame geometry to centre over.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before StartProgram so that nothing a previous test left in the shared state
        // reaches this window's start-up.
        ResetProgram();
        base = StartProgram();
        ASSERT_TRUE(base);
        base->show();
    }
    // Destroys the main window here, so any Help window it still owns goes with it before the next
    // test resets the program.
    void TearDown() override { base.reset(); }

    // Runs `open` and, once a modal window is up, `inspect` on it; then the window is closed
    // with its own button (`button` is its caption). False when no modal window came up.
    bool WithModal(const std::function<void()>& open, const QString& button,
                   const std::function<void(QDialog*)>& inspect) {
        // Stays false unless the zero timer below finds a modal QDialog.
        bool seen = false;
        // Queued before `open()` runs. When `open()` enters a modal window's own event loop, this
        // timer fires inside that loop with the window active. If `open()` shows nothing modal, no
        // dialog is found.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            seen = true;
            inspect(dialog);
            // Closes the window through its own button, so its normal close path runs. A window
            // without a button of exactly this caption falls back to reject().
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == button) {
                    b->click();
                    return;
                }
            dialog->reject();
        });
        // A safety net: after 5 s it rejects whatever modal window is active, so a window the
        // first timer missed cannot hang the test. The timer is local, so it stops when WithModal
        // returns.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        guard.start(5000);
        open();
        return seen;
    }

    // Records the message boxes the program shows. Tests clear it, then read the count and the
    // last box's title, text, icon and buttons. It lives as long as the fixture.
    ui::script::Session boxes;
    std::unique_ptr<Base> base;
};

struct WindowCase {
    const char* name;
    // Called through `->*` on the fixture's window, so each case runs the same click handler the
    // menu uses.
    void (Base::*handler)();
    const char* objectName;
    QString title;
    QString closeButton;
};

TEST_F(HelpTest, EachWindowIsModalCentredAndFreshOnEveryOpening) {
    const WindowCase cases[] = {
        {"About", &Base::mnu_Help_About_Click, "frmAbout", QStringLiteral("About Orvo's MP3 Tunarium"),
         QStringLiteral("OK")},
        {"About MP3", &Base::mnu_Help_About_MP3_Click, "frmAbout2", QStringLiteral("About MP3"), QStringLiteral("OK")},
        {"About ID3 v1.1", &Base::mnu_Help_About_Tag1_Click, "frmAbout3", QStringLiteral("About ID3 Tag v1.1"),
         QStringLiteral("OK")},
        {"About ID3 v2.3", &Base::mnu_Help_About_Tag2_Click, "frmAbout4", QStringLiteral("About ID3 Tag v2.3"),
         QStringLiteral("OK")},
        {"Revision history", &Base::mnu_help_revision_Click, "FormRevision",
         QStringLiteral("Orvo's MP3 Tunarium - Revision History"), QStringLiteral("Close")},
    };
    // Each opening uses a different position and size. The second placement's odd sizes make the
    // twip rounding in Half matter.
    const QRect placements[] = {QRect(40, 30, 1100, 800), QRect(317, 121, 1001, 777)};
    // Twips per pixel is 1440 divided by the logical dpi, or by 96 when the dpi is not positive:
    // at 96 dpi this gives 15, at 144 dpi 10.
    const double twipsPerPixel = 1440.0 / (base->logicalDpiY() > 0 ? base->logicalDpiY() : 96);
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int opening = 0; opening < 2; ++opening) {
            // The main window moved and resized between the openings.
            base->setGeometry(placements[opening]);
            // Lets the new geometry take effect before the window opens, since the expected
            // position is read from the main window's frame.
            QCoreApplication::processEvents();
            // A guarded pointer that turns null once the dialog is deleted; the check after
            // WithModal relies on this.
            QPointer<QDialog> opened;
            const bool seen = WithModal([&] { (base.get()->*c.handler)(); }, c.closeButton, [&](QDialog* w) {
                opened = w;
                EXPECT_EQ(w->objectName(), QLatin1String(c.objectName));
                EXPECT_EQ(w->windowTitle(), c.title);
                EXPECT_TRUE(w->isModal());
                // Passes when the main window is disabled or this window is the active modal one,
                // so the main window cannot take input beside it.
                EXPECT_FALSE(base->isEnabled() && QApplication::activeModalWidget() != w);
                const QRect main = base->frameGeometry();
                const QRect own = w->frameGeometry();
                // Each offset is measured from the main window's frame to the Help window's frame,
                // in both directions.
                EXPECT_EQ(own.top(), main.top() + Half(main.height(), own.height(), twipsPerPixel));
                EXPECT_EQ(own.left(), main.left() + Half(main.width(), own.width(), twipsPerPixel));
                // A window opened before was unloaded: nothing of it is left.
                EXPECT_FALSE(w->property("touched").isValid());
                w->setProperty("touched", true);
                if (auto* about = qobject_cast<frmAbout*>(w)) {
                    EXPECT_EQ(about->lblTitle->text(), QStringLiteral("Orvo's MP3 Tunarium"));
                    EXPECT_EQ(about->lblVersion->text(), QStringLiteral("Version 4.1.0"));
                    // The title is changed on the first opening, so on the second the
                    // original-text check above fails unless the window was built anew.
                    about->lblTitle->setText(QStringLiteral("changed"));
                }
                if (auto* revision = qobject_cast<FormRevision*>(w)) {
                    const QString text = revision->Text2->toPlainText();
                    EXPECT_TRUE(text.contains(QStringLiteral("Version 1.0")));
                    EXPECT_TRUE(text.contains(QStringLiteral("Version 4.0")));
                    EXPECT_TRUE(revision->Text2->isReadOnly());
                }
            });
            EXPECT_TRUE(seen);
            // Null here means the window was deleted by the time the handler returned, not just
            // hidden.
            EXPECT_TRUE(opened.isNull());  // closed and gone
        }
    }
}

// The menu actions must reach the same windows as the handlers called directly above, checked for
// one OK window and one Close window.
TEST_F(HelpTest, TheHelpMenuItemsOpenTheirWindows) {
    bool seen = WithModal([&] { base->mnu_Help_About->trigger(); }, QStringLiteral("OK"),
                          [](QDialog* w) { EXPECT_EQ(w->objectName(), QStringLiteral("frmAbout")); });
    EXPECT_TRUE(seen);
    seen = WithModal([&] { base->mnu_help_revision->trigger(); }, QStringLiteral("Close"),
                     [](QDialog* w) { EXPECT_EQ(w->objectName(), QStringLiteral("FormRevision")); });
    EXPECT_TRUE(seen);
}

// ---- Browser commands

class BrowserTest : public HelpTest {
protected:
    // Starts the program first and then changes the environment. The browser lookup therefore sees
    // the changed variables when the commands run, not at start-up.
    void SetUp() override {
        HelpTest::SetUp();
        root = testsupport::NewScratchFolder(QStringLiteral("xdg"));
        // Points the system data folders at a folder under the scratch root that nothing here
        // fills. Only the entries written to the user's applications folder can then serve.
        dataDirs = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (root + QStringLiteral("/share")).toUtf8());
        // Passing a null array unsets the variable, so no desktop-specific association file takes
        // part in the lookup.
        desktop = std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", QByteArray());
        recordFile = root + QStringLiteral("/record.txt");
        // Tells the recorder program which file to write its lines to; Recorded and the
        // missing-file checks read this path.
        record = std::make_unique<ScopedEnv>("TUNARIUM_RECORD_FILE", recordFile.toUtf8());
        applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        // Emptied and recreated, together with the association file below, so entries from an
        // earlier test cannot answer this one.
        QDir(applications).removeRecursively();
        QDir().mkpath(applications);
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
    }
    void TearDown() override {
        QDir(applications).removeRecursively();
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
        HelpTest::TearDown();
    }
    // Writes a minimal desktop entry. By default it claims text/html, the type the browser lookup
    // asks for.
    void Entry(const QString& id, const QString& exec, const QString& mimeTypes = QStringLiteral("text/html;")) {
        ASSERT_TRUE(WriteAll(applications + QLatin1Char('/') + id,
                             ("[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + exec +
                              "\nMimeType=" + mimeTypes + "\n")
                                 .toUtf8()));
    }
    // Makes `id` the user's default handler for text/html.
    void Default(const QString& id) {
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME");
        QDir().mkpath(dir);
        ASSERT_TRUE(WriteAll(dir + QStringLiteral("/mimeapps.list"),
                             ("[Default Applications]\ntext/html=" + id + ";\n").toUtf8()));
    }
    // The recorder's lines once it has run (empty after 10 s without it).
    QStringList Recorded() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            const QByteArray data = ReadAll(recordFile);
            // A trailing newline means the recorder has finished writing. A half-written file
            // keeps the loop waiting, and SkipEmptyParts drops the empty piece after the last
            // newline.
            if (data.endsWith('\n')) return QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Lets queued events run for up to 20 ms between reads, so the wait neither spins nor
            // blocks the program.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return {};
    }
    // The recorder program built for the tests; it writes "started" and then one line per
    // argument.
    QString recorder = QStringLiteral(TUNARIUM_RECORDER);
    QString root, recordFile, applications;
    std::unique_ptr<ScopedEnv> dataDirs, desktop, record;
};

TEST_F(BrowserTest, TheDefaultBrowserGetsTheAddress) {
    struct Case {
        const char* name;
        void (Base::*handler)();
        QString exec;
        QString expected;
    };
    const QString index = HelpIndexAddress();
    EXPECT_TRUE(index.endsWith(QStringLiteral("/help/index.html")));
    EXPECT_EQ(HomePageAddress(), QStringLiteral("https://www.orvo-software.example/tunarium"));
    const Case cases[] = {
        {"web page, URL code", &Base::mnu_Help_Web_Click, recorder + QStringLiteral(" %u"), HomePageAddress()},
        {"help index, file code", &Base::mnu_Help_Contents_Click, recorder + QStringLiteral(" --new-window %f"),
         QStringLiteral("--new-window\n") + index},
        {"help index, URL code", &Base::mnu_Help_Contents_Click, QLatin1Char('"') + recorder + QStringLiteral("\" %U"),
         QUrl::fromLocalFile(index).toString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's record, so Recorded waits for this case's run.
        QFile::remove(recordFile);
        boxes.Clear();
        // The default beats another entry that lists the type.
        Entry(QStringLiteral("aaa-other.desktop"), QStringLiteral("/nonexistent/other %u"));
        Entry(QStringLiteral("test-browser.desktop"), c.exec);
        Default(QStringLiteral("test-browser.desktop"));
        (base.get()->*c.handler)();
        // "%f" passes the file path after the extra argument, and "%U" turns it into a file URL;
        // the quoted program path is unquoted.
        EXPECT_EQ(Recorded().join(QLatin1Char('\n')), QStringLiteral("started\n") + c.expected);
        EXPECT_EQ(boxes.Count(), 0);
    }
    // No temporary page is written.
    EXPECT_FALSE(QFileInfo::exists(DataFolder + QStringLiteral("temphtm.HTM")));
}

// SetUp removed the association file, so the only way to the browser is an entry that lists
// text/html among its types.
TEST_F(BrowserTest, AnEntryListingTheTypeServesWithoutADefault) {
    Entry(QStringLiteral("listed.desktop"), recorder + QStringLiteral(" %u"), QStringLiteral("text/plain;text/html;"));
    base->mnu_Help_Web_Click();
    EXPECT_EQ(Recorded(), (QStringList{QStringLiteral("started"), HomePageAddress()}));
}

TEST_F(BrowserTest, NoBrowserOrOneThatCannotStartIsReported) {
    struct Case {
        const char* name;
        QString exec;  // "" no entry at all
        QString title, text;
    };
    const Case cases[] = {
        {"no handler", QString(), QStringLiteral("Browser Not Found"), QStringLiteral("Could not find associated Browser")},
        {"an entry for another type", QStringLiteral("TEXT"), QStringLiteral("Browser Not Found"),
         QStringLiteral("Could not find associated Browser")},
        {"a program that cannot start", QStringLiteral("/nonexistent/browser %u"), QStringLiteral("URL Failed"),
         QStringLiteral("Web Page not Opened")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty applications folder, so only this case's entry, if any,
        // exists.
        QDir(applications).removeRecursively();
        QDir().mkpath(applications);
        boxes.Clear();
        // "TEXT" marks the case whose only entry claims text/plain, which must not count as a
        // browser.
        if (c.exec == QLatin1String("TEXT"))
            Entry(QStringLiteral("viewer.desktop"), recorder + QStringLiteral(" %f"), QStringLiteral("text/plain;"));
        else if (!c.exec.isEmpty())
            Entry(QStringLiteral("broken.desktop"), c.exec);
        base->mnu_Help_Web_Click();
        // Exactly one box: the failure is reported once. The missing record file below shows
        // nothing was started.
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().title, c.title);
        EXPECT_EQ(boxes.Last().text, c.text);
        EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
        EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
        EXPECT_FALSE(QFileInfo::exists(recordFile));
    }
}

// Calls the expansion directly, with no window: "%c" gives the name, "%i" gives "--icon" and the
// icon, "%k" gives the entry's path, "%d" gives nothing, "%%" gives "%". An Exec without an
// address code gets the address appended.
TEST(DesktopExec, FieldCodesAndQuotingBecomeArguments) {
    struct Case {
        const char* exec;
        const char* address;
        bool ok;
        QStringList argv;  // program first
    };
    // An unclosed quote or an empty Exec makes the expansion fail, so only the returned flag is
    // checked for those cases.
    const Case cases[] = {
        {"browser %u", "https://x.example/a b", true, {"browser", "https://x.example/a b"}},
        {"\"/opt/my browser/run\" --new %U", "https://x.example/", true,
         {"/opt/my browser/run", "--new", "https://x.example/"}},
        {"viewer %f", "/tmp/page.html", true, {"viewer", "/tmp/page.html"}},
        {"viewer %u", "/tmp/page.html", true, {"viewer", "file:///tmp/page.html"}},
        {"viewer %F", "file:///tmp/p.html", true, {"viewer", "/tmp/p.html"}},
        {"app --name=%c %i %k %d 100%% %u", "https://y.example/", true,
         {"app", "--name=Web", "--icon", "web-icon", "/e.desktop", "100%", "https://y.example/"}},
        {"plain --flag", "https://z.example/", true, {"plain", "--flag", "https://z.example/"}},
        // The value's own escapes first (\\ is one backslash), then the quoting's.
        {"\"quoted \\\"inner\\\" \\\\\\\\ end\" %u", "https://q.example/", true,
         {"quoted \"inner\" \\ end", "https://q.example/"}},
        {"\"with\\sspace\" %u", "https://e.example/", true, {"with space", "https://e.example/"}},
        {"\"unclosed %u", "https://x.example/", false, {}},
        {"", "https://x.example/", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        QString program;
        QStringList arguments;
        const bool ok = shell::ExpandDesktopExec(QString::fromUtf8(c.exec), QString::fromUtf8(c.address),
                                                 QStringLiteral("/e.desktop"), QStringLiteral("Web"),
                                                 QStringLiteral("web-icon"), &program, &arguments);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(QStringList{program} + arguments, c.argv);
        }
    }
}

// ---- System Information and the machine store

class SysInfoTest : public HelpTest {
protected:
    void SetUp() override {
        HelpTest::SetUp();
        root = testsupport::NewScratchFolder(QStringLiteral("sysinfo"));
        recordFile = root + QStringLiteral("/record.txt");
        record = std::make_unique<ScopedEnv>("TUNARIUM_RECORD_FILE", recordFile.toUtf8());
        // The machine store is "OrvoTunarium/machine.ini" under the first folder listed in
        // XDG_CONFIG_DIRS, and it is removed so each test starts without one.
        store = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':')).first() +
                QStringLiteral("/OrvoTunarium/machine.ini");
        QFile::remove(store);
    }
    void TearDown() override {
        QFile::remove(store);
        HelpTest::TearDown();
    }
    void Store(const QByteArray& text) {
        QDir().mkpath(QFileInfo(store).absolutePath());
        ASSERT_TRUE(WriteAll(store, text));
    }
    // Waits up to 10 s for the recorder's first line; a run that never starts returns false.
    bool Started() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            if (ReadAll(recordFile).startsWith("started\n")) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }
    QString root, recordFile, store;
    std::unique_ptr<ScopedEnv> record;
};

TEST_F(SysInfoTest, TheProgramNamedByTheStoreStartsOrTheBoxSaysItIsUnavailable) {
    const QString withProgram = root + QStringLiteral("/msinfo");
    const QString without = root + QStringLiteral("/empty");
    QDir().mkpath(withProgram);
    QDir().mkpath(without);
    // A copy of the recorder under the expected file name, so the case naming this folder has a
    // program to start.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TUNARIUM_RECORDER), withProgram + QStringLiteral("/MSINFO32.EXE")));
    const QByteArray first = "[SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\n";
    const QByteArray second = "[SOFTWARE\\Microsoft\\Shared Tools Location]\n";
    struct Case {
        const char* name;
        QByteArray store;  // null: no store at all
        bool starts;
    };
    // The first value names the program itself; a trailing zero byte is dropped when the value is
    // read. The second value names a folder expected to hold MSINFO32.EXE. A dword value is not a
    // path and counts as missing.
    const Case cases[] = {
        {"no store", QByteArray(), false},
        {"the first value", first + "PATH=\"" + QByteArray(TUNARIUM_RECORDER) + "\"\n", true},
        {"the first value with a zero byte", first + "PATH=\"" + QByteArray(TUNARIUM_RECORDER) + "\\0\"\n", true},
        {"the second value", second + "MSINFO=\"" + withProgram.toUtf8() + "\"\n", true},
        {"the second value, folder without the program", second + "MSINFO=\"" + without.toUtf8() + "\"\n", false},
        {"a program that cannot start", first + "PATH=\"/nonexistent/sysinfo\"\n", false},
        {"a number where the path should be", first + "PATH=dword:00000001\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(store);
        QFile::remove(recordFile);
        if (!c.store.isNull()) Store(c.store);
        boxes.Clear();
        // Called directly, without an About window, so only the store and the started program
        // decide the outcome.
        frmAbout::StartSysInfo();
        if (c.starts) {
            EXPECT_TRUE(Started());
            EXPECT_EQ(boxes.Count(), 0);
        } else {
            ASSERT_EQ(boxes.Count(), 1);
            EXPECT_EQ(boxes.Last().text, QStringLiteral("System Information Is Unavailable At This Time"));
            EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
            // Icon 0 means the box shows no icon, unlike the browser boxes' exclamation mark.
            EXPECT_EQ(boxes.Last().icon, 0);
        }
    }
}

TEST_F(SysInfoTest, TheAboutWindowsButtonRunsIt) {
    const bool seen = WithModal([&] { base->mnu_Help_About_Click(); }, QStringLiteral("OK"), [&](QDialog* w) {
        auto* about = qobject_cast<frmAbout*>(w);
        ASSERT_TRUE(about);
        EXPECT_EQ(about->cmdSysInfo->text(), QStringLiteral("&System Info..."));
        // Clicked while the About window is still modal, so the box is checked inside the
        // inspection. SetUp removed the store, hence "unavailable".
        about->cmdSysInfo->click();
        EXPECT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().text, QStringLiteral("System Information Is Unavailable At This Time"));
    });
    EXPECT_TRUE(seen);
}

TEST_F(SysInfoTest, GetKeyValueReadsStringsAndNumbersAsTheStoreHoldsThem) {
    // Uses CR LF lines, a quoted and a bare value name, and values 1024 and 1100 bytes long to
    // probe the read buffer's limit.
    Store("[SOFTWARE\\Test]\r\n"
          "\"Text\"=\"abc\"\r\n"
          "Zero=\"abc\\0\"\r\n"
          "TwoZeros=\"ab\\0\\0\"\r\n"
          "Quote=\"say \\\"hi\\\" \\\\ there\"\r\n"
          "Number=dword:1234abcd\r\n"
          "Low=dword:0001020f\r\n"
          "Long=\"" + QByteArray(1100, 'x') + "\"\r\n"
          "Exact=\"" + QByteArray(1024, 'y') + "\"\r\n"
          "Broken=dword:12\r\n");
    struct Case {
        const char* name;
        quint32 root;
        QString key, value;
        bool ok;
        QString expected;
    };
    const QString key = QStringLiteral("SOFTWARE\\Test");
    // Numbers come back as "&h" with uppercase hex and no leading zeros (0001020f gives &h12F).
    // Only one trailing zero byte is removed. Key paths ignore letter case and slash direction.
    // Only HKEY_LOCAL_MACHINE is served.
    const Case cases[] = {
        {"a string", HKEY_LOCAL_MACHINE, key, "Text", true, "abc"},
        {"a string ending in a zero byte", HKEY_LOCAL_MACHINE, key, "Zero", true, "abc"},
        {"only one zero byte goes", HKEY_LOCAL_MACHINE, key, "TwoZeros", true, QStringLiteral("ab") + QChar(0)},
        {"escapes", HKEY_LOCAL_MACHINE, key, "Quote", true, "say \"hi\" \\ there"},
        {"a number", HKEY_LOCAL_MACHINE, key, "Number", true, "&h1234ABCD"},
        {"a number with a zero high byte", HKEY_LOCAL_MACHINE, key, "Low", true, "&h12F"},
        {"a value of the buffer's size", HKEY_LOCAL_MACHINE, key, "Exact", true, QString(1024, QLatin1Char('y'))},
        {"a value longer than the buffer", HKEY_LOCAL_MACHINE, key, "Long", false, ""},
        {"a broken number", HKEY_LOCAL_MACHINE, key, "Broken", false, ""},
        {"a missing value", HKEY_LOCAL_MACHINE, key, "None", false, ""},
        {"a missing key", HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "Text", false, ""},
        {"the key path in other letters and slashes", HKEY_LOCAL_MACHINE, "software/test", "text", true, "abc"},
        {"another root", 0x80000001u, key, "Text", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a marker, so the expected "" on failure shows the read clears the value
        // instead of leaving it as it was.
        QString value = QStringLiteral("unchanged");
        EXPECT_EQ(frmAbout::GetKeyValue(c.root, c.key, c.value, value), c.ok);
        EXPECT_EQ(value, c.expected);
    }
}

}  // namespace

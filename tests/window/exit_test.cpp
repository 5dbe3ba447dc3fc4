// Leaving the program: Library > Exit deletes only the program's own work files and releases
// the devices; the close box is refused; an ending application or session closes the window.

#include "tests/window/fixture.h"

#include "app/cd/cd.h"
#include "tests/doubles/mci_responder.h"
#include "app/library/global.h"
#include "app/player/player.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mainwindow;

namespace {

class Exit : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgram();
        base = StartProgram();
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        Base::EndProcess = [this](int code) { endCodes << code; };
    }
    void TearDown() override { Base::EndProcess = [](int) {}; }

    // Fills the data folder with every work file and some files of the user's.
    QStringList PutFiles(const QStringList& names) {
        for (const QString& name : names) EXPECT_TRUE(testsupport::WriteAll(DataFolder + name, "x"));
        return names;
    }
    QStringList DataFiles() const {
        QStringList files = QDir(DataFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return files;
    }

    std::unique_ptr<Base> base;
    QVector<int> endCodes;
    ui::script::Session boxes;
};

}  // namespace

TEST_F(Exit, DeletesOnlyTheProgramsWorkFilesAndEnds) {
    PutFiles(Base::WorkFileNames());
    PutFiles({QStringLiteral("MyRip.mp3"), QStringLiteral("MyRip.wav"), QStringLiteral("Converted.MP3"),
              QStringLiteral("TempTrack.bak"), QStringLiteral("cd.jpg")});
    QDir().mkpath(DataFolder + QStringLiteral("Cover"));
    ASSERT_TRUE(testsupport::WriteAll(DataFolder + QStringLiteral("Cover/0a0b0c0d.jpg"), "disc"));

    base->mnu_Library_Exit->trigger();
    EXPECT_EQ(endCodes, QVector<int>{0});
    QStringList expected = {QStringLiteral("Converted.MP3"), QStringLiteral("MyRip.mp3"), QStringLiteral("MyRip.wav"),
                            QStringLiteral("TempTrack.bak"), QStringLiteral("Tunarium.log"), QStringLiteral("cd.jpg")};
    QStringList files = DataFiles();
    files.removeAll(QStringLiteral("filetypes.ini"));
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(QFile::exists(DataFolder + QStringLiteral("Cover/0a0b0c0d.jpg")));
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(Exit, UnknownDataFolderDeletesNothing) {
    const QString folder = DataFolder;
    PutFiles({QStringLiteral("Cover.jpg"), QStringLiteral("Temp.mp3")});
    for (const QString& unknown : {QString(), QStringLiteral("OrvoTunarium/")}) {
        DataFolder = unknown;
        base = std::make_unique<Base>();
        base->mnu_Library_Exit_Click();
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("Cover.jpg")));
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("Temp.mp3")));
    }
    EXPECT_EQ(endCodes.size(), 2);
}

TEST_F(Exit, ReleasesThePlayerAndTheCdDevicesThatWereStarted) {
    auto graph = std::make_shared<media::Graph>();
    MediaControl = MediaPosition = BasicAudio = graph;
    std::weak_ptr<media::Graph> watch = graph;
    graph.reset();
    // Never started: no call to the CD devices.
    base->CdLookupOpen = true;
    cDiscora* control = base->cDiscora1.get();
    base->mnu_Library_Exit_Click();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(control->DeInitCount(), 0);

    // Started, and the lookup control still initialised: both are closed.
    struct Case {
        bool lookupOpen;
        int deinits;
    } cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases) {
        base = std::make_unique<Base>();
        base->CdDriveNumber = 1;
        base->CdPlayerObject = std::make_unique<CDPlayer>();
        base->CdLookupOpen = c.lookupOpen;
        testdoubles::MciResponder device;
        base->mnu_Library_Exit_Click();
        EXPECT_EQ(device.commands, QStringList{"close all"});
        EXPECT_FALSE(base->CdPlayerObject);
        EXPECT_EQ(base->cDiscora1->DeInitCount(), c.deinits);
    }
}

TEST_F(Exit, CloseBoxIsRefusedButAnEndingApplicationCloses) {
    PutFiles({QStringLiteral("Cover.jpg"), QStringLiteral("MyRip.mp3")});
    EXPECT_FALSE(base->close());
    EXPECT_TRUE(base->isVisible());
    EXPECT_TRUE(QFile::exists(DataFolder + QStringLiteral("Cover.jpg")));

    // The application is asked to quit (as the desktop session does when it ends): the window
    // cleans up and closes, and the process is left to end the ordinary way.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_FALSE(base->isVisible());
    EXPECT_FALSE(QFile::exists(DataFolder + QStringLiteral("Cover.jpg")));
    EXPECT_TRUE(QFile::exists(DataFolder + QStringLiteral("MyRip.mp3")));
    EXPECT_TRUE(endCodes.isEmpty());
}

namespace {
constexpr char kExitChildVariable[] = "TUNARIUM_EXIT_CHILD";
}  // namespace

// Library > Exit in the running program ends it the ordinary way: the event loop returns, the
// windows and the application are destroyed, and the process ends by returning from main, so
// that the sanitizer build's leak check runs on the user's way out (a leak fails the child).
// The program runs in a child process of this one.
TEST(ExitProcess, LibraryExitEndsTheProgramTheOrdinaryWay) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kExitChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ExitChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Runs in the child process only: the program with a library open and a track playing, and
// Library > Exit chosen from the running event loop.
TEST(ExitChild, LibraryExitFromTheRunningProgram) {
    if (!std::getenv(kExitChildVariable)) GTEST_SKIP() << "runs as a child of ExitProcess.*";
    ResetProgram();
    const TestLibrary library = MakeLibrary(SampleTracks());
    std::unique_ptr<Base> base = StartProgram(library.otl);
    ASSERT_TRUE(base);
    base->show();
    base->Add_Entree_To_PlayList(library.paths.first());
    PlayListIndex = 1;
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    ASSERT_TRUE(QFile::exists(DataFolder + QStringLiteral("Play01.mp3")));
    Base::EndProcess = &Base::EndApplication;
    bool destroyed = false;
    QObject::connect(base.get(), &QObject::destroyed, [&destroyed] { destroyed = true; });
    QTimer::singleShot(0, base.get(), [&base] { base->mnu_Library_Exit->trigger(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // What exit deletes is gone; the graph is released.
    EXPECT_FALSE(QFile::exists(DataFolder + QStringLiteral("Play01.mp3")));
    EXPECT_FALSE(MediaControl);
    base.reset();
    EXPECT_TRUE(destroyed);
}

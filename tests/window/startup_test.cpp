// Start-up on a real offscreen main window: the log, the start values, the drive list, the
// WMA check, the command line and the start-up option, and the single-instance refusal.

#include "tests/window/fixture.h"

#include "app/library/global.h"
#include "app/player/player.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/slider/slider.h"
#include "app/tags/id3.h"
#include "platform/cdrom/cdrom.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"
#include "tests/doubles/ripper_doubles.h"
#include "tests/support/support.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mainwindow;

namespace {

// Each test starts from a reset program and a ripping double that offers two codecs. At the end,
// the image drives a test set are cleared, so no later test sees a drive it did not ask for.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgram();
        testdoubles::Ripper().SetTwoCodecs();
    }
    void TearDown() override {
        cdrom::SetImageDrives({});
    }
    // Records the message boxes shown while a test runs. A normal start is expected to show none,
    // and a refused second start exactly one.
    ui::script::Session boxes;
};

// The lines every start writes after the first, with the line of a start-up library (if
// any) after "Inspecting CommandLine".
QStringList ExpectedLines(const QString& wmaLine, const QString& libraryLine = QString()) {
    // EXPECT_EQ on two QStringLists compares them in order, so this list fixes the order of the
    // start's log lines as well as their text. Two of the lines end with the music folder's path,
    // so the expected lines follow the machine the tests run on.
    QStringList lines = {QStringLiteral("Initiating OTL filetype"),
            QStringLiteral("Associating extension 'otl' with Orvo's MP3 Tunarium"),
            QStringLiteral("Initiating start-up variables"),
            QStringLiteral("Initiating combo's and array's"),
            QStringLiteral("Initiating Audio CD drivelist"),
            QStringLiteral("Getting Library data folder"),
            QStringLiteral("Library data folder is set to ") + shell::SpecialFolder(shell::MusicFolderId),
            QStringLiteral("Getting Playlist data folder"),
            QStringLiteral("Playlist data folder is set to ") + shell::SpecialFolder(shell::MusicFolderId),
            QStringLiteral("Setting default Library folder"),
            QStringLiteral("Clearing backup folder"),
            QStringLiteral("Setting default rename and relocate options to 'Options' window"),
            QStringLiteral("Getting startup library options"),
            QStringLiteral("Inspecting CommandLine"),
            QStringLiteral("Get Rip settings"),
            QStringLiteral("Set Rip settings to 'Options' window"),
            QStringLiteral("Save Rip settings"),
            wmaLine,
            QStringLiteral("Transferring Main Info to 'Options' window"),
            QStringLiteral("Transferring Tag settings to 'Options' window"),
            QStringLiteral("Setting up available 'Menu' functions"),
            QStringLiteral("Enabling timer events")};
    // An empty library line leaves the 22 lines as they are. Otherwise the line is inserted before
    // "Get Rip settings", at index 14, right after "Inspecting CommandLine", and the rip lines and
    // everything after them move down by one.
    if (!libraryLine.isEmpty()) lines.insert(lines.indexOf(QStringLiteral("Get Rip settings")), libraryLine);
    return lines;
}

// The log without its first line, after checking that line's shape.
QStringList LogAfterFirstLine() {
    // The first line carries the time of the start and where it ran, which change from run to run,
    // so only its shape is checked and the rest is returned for an exact comparison. An empty log
    // records a failure and returns the empty list, which then also fails the caller's comparison.
    QStringList lines = LogLines();
    EXPECT_FALSE(lines.isEmpty());
    if (lines.isEmpty()) return lines;
    const QString first = lines.takeFirst();
    EXPECT_TRUE(first.startsWith(QStringLiteral("Program Start at "))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral(" on "))) << first.toStdString();
    return lines;
}

}  // namespace

// The start values are checked only on a machine with no real CD drive. With a drive, the drive
// list and the WMA line would differ, so the test stops at this assertion.
TEST_F(Startup, NoLibraryNoDriveWritesTheLogAndSetsTheStartValues) {
    ASSERT_TRUE(cdrom::Drives().isEmpty()) << "this machine has a CD drive";
    // Leftovers of an earlier run are replaced.
    QFile::remove(shell::SpecialFolder(shell::LocalAppDataFolderId) + QStringLiteral("/OrvoTunarium/Tunarium.log"));
    // These values differ from the start values, so the checks below show that the start sets them
    // instead of leaving them as they were.
    LightColor = {1, 2, 3};
    RandomPlay = false;
    auto base = StartProgram();
    ASSERT_TRUE(base);

    EXPECT_EQ(DataFolder, shell::SpecialFolder(shell::LocalAppDataFolderId) + QStringLiteral("/OrvoTunarium/"));
    EXPECT_EQ(LogAfterFirstLine(), ExpectedLines(QStringLiteral("WMA not available")));
    EXPECT_EQ(boxes.Count(), 0);

    // Start values and the window.
    EXPECT_TRUE(LibraryFile.isEmpty());
    EXPECT_TRUE(RandomPlay);
    EXPECT_EQ(PlayVolume, -1400);
    EXPECT_EQ(MuteVolume, -7000);
    EXPECT_EQ(base->Volume_Slider->toolTip(), QStringLiteral("80%"));
    EXPECT_EQ(base->Balance_Slider->toolTip(), QStringLiteral("0"));
    EXPECT_EQ(LightColor, (std::array<qint16, 3>{255, 0, 0}));
    EXPECT_EQ(base->Picture2[0]->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(base->Picture2[3]->palette().color(QPalette::Window), QColor(0, 255, 255));
    EXPECT_EQ(FileNameTagSet.CoverFiles[1], DataFolder + QStringLiteral("FT_Cover.jpg"));
    EXPECT_EQ(base->CdDefaultPicture, DataFolder + QStringLiteral("cd.jpg"));
    EXPECT_EQ(LibraryFolder, shell::SpecialFolder(shell::MusicFolderId) + QLatin1Char('/'));
    EXPECT_EQ(base->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
    EXPECT_TRUE(base->isVisible());
    EXPECT_TRUE(base->Main_Timer->isActive());
    EXPECT_EQ(base->Main_Timer->interval(), 200);
    EXPECT_TRUE(MenuRefreshPending);
    // The two tag panels are checked for the same genre list: the item count on one panel and item
    // 148 on the other.
    EXPECT_EQ(base->Tag1_Combo_Genre->count(), 150);
    EXPECT_EQ(base->Tag2_Combo_Genre->itemText(148), QStringLiteral("Unknown"));

    // No drive: the ripping control is not asked, and the two conversions to WMA and the WMA
    // rip settings are hidden; the other four conversions stay.
    EXPECT_EQ(base->Combo_CD_Drivelist->count(), 0);
    EXPECT_FALSE(CdDriveFound);
    // Zero calls show that the codec list is asked for only when a drive is found.
    EXPECT_EQ(testdoubles::Ripper().codecListCalls, 0);
    // Indices 2 and 4 are the two conversions to WMA. The menu entries are checked with isVisible,
    // which also needs the shown window, while the buttons are checked with isHidden, which reads
    // only the widget's own hidden flag.
    for (int i = 0; i < 6; ++i) {
        const bool wma = i == 2 || i == 4;
        EXPECT_EQ(base->mnu_convert_track[i]->isVisible(), !wma) << i;
        EXPECT_EQ(base->Command_Convert[i]->isHidden(), wma) << i;
    }
    EXPECT_FALSE(OptionsValues.RipAsWMAVisible);
}

TEST_F(Startup, DiscImageDriveCountsAsDriveAndListsTheWmaCodecs) {
    // SetImageDrives makes a cue sheet in a scratch folder appear as a drive, so the branch that
    // runs with a drive is tested on any machine.
    const QString cue = testsupport::NewScratchFolder(QStringLiteral("cd")) + QStringLiteral("/disc.cue");
    ASSERT_TRUE(testsupport::WriteAll(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"));
    cdrom::SetImageDrives({cue});
    ASSERT_FALSE(cdrom::Drives().isEmpty());
    // The image drive is the last one listed, and the combo's last item is compared with it.
    const QChar letter = cdrom::Drives().last().letter;

    auto base = StartProgram();
    ASSERT_TRUE(base);
    ASSERT_GE(base->Combo_CD_Drivelist->count(), 1);
    const QString item = base->Combo_CD_Drivelist->itemText(base->Combo_CD_Drivelist->count() - 1);
    EXPECT_EQ(item, QStringLiteral("Audio CD Drive ") + letter + QLatin1Char(':'));
    // "Audio CD Drive " is 15 characters long, so index 15 holds the drive letter.
    EXPECT_EQ(item.at(15), letter);
    // No drive is selected after the start.
    EXPECT_EQ(base->Combo_CD_Drivelist->currentIndex(), -1);
    EXPECT_TRUE(CdDriveFound);
    // At least one call is required; the test does not fix how often the codec list is asked for.
    EXPECT_GE(testdoubles::Ripper().codecListCalls, 1);
    EXPECT_TRUE(WmaCodecsListed);
    EXPECT_EQ(LogAfterFirstLine(), ExpectedLines(QStringLiteral("WMA available")));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(base->mnu_convert_track[i]->isVisible()) << i;
    EXPECT_TRUE(OptionsValues.RipAsWMAVisible);
}

TEST_F(Startup, DriveWhoseControlListsNoCodecHidesWma) {
    const QString cue = testsupport::NewScratchFolder(QStringLiteral("cd")) + QStringLiteral("/disc.cue");
    // A cue sheet with no track still yields a drive. With the codec list failing, the drive is
    // found, but WMA is logged as not available and the WMA conversion at index 4 is hidden.
    ASSERT_TRUE(testsupport::WriteAll(cue, "FILE \"disc.bin\" BINARY\n"));
    cdrom::SetImageDrives({cue});
    testdoubles::Ripper().failCodecList = true;
    auto base = StartProgram();
    ASSERT_TRUE(base);
    EXPECT_TRUE(CdDriveFound);
    EXPECT_FALSE(WmaCodecsListed);
    EXPECT_TRUE(LogLines().contains(QStringLiteral("WMA not available")));
    EXPECT_FALSE(base->mnu_convert_track[4]->isVisible());
}

TEST_F(Startup, LibraryOnTheCommandLineOpensAndBecomesTheLastUsed) {
    const TestLibrary lib = MakeLibrary(SampleTracks());
    // A start-up option that would open another library is not applied.
    const TestLibrary other = MakeLibrary(SampleTracks().mid(0, 1), QStringLiteral("Other.otl"));
    WriteSetting(QStringLiteral("Startup"), QStringLiteral("Option"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), other.otl);

    // The path is passed in double quotes, and LibraryFile must equal it without them, so the
    // start strips the quotes.
    auto base = StartProgram(QLatin1Char('"') + lib.otl + QLatin1Char('"'));
    ASSERT_TRUE(base);
    EXPECT_EQ(LibraryFile, lib.otl);
    EXPECT_EQ(base->MP3_List->Count(), 5);
    EXPECT_EQ(LogAfterFirstLine(), ExpectedLines(QStringLiteral("WMA not available"),
                                                 QStringLiteral("Opening ") + lib.otl + QStringLiteral(" at startup")));
    // Opening from the command line also records the library as last used, both in memory and in
    // the stored settings, replacing Other.otl.
    EXPECT_EQ(LastUsedLibrary, lib.otl);
    EXPECT_EQ(StoredSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")), lib.otl);
    EXPECT_EQ(base->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium - Lib"));
}

TEST_F(Startup, CommandLinesThatOpenNothing) {
    const TestLibrary lib = MakeLibrary(SampleTracks().mid(0, 1));
    const QString upper = lib.dir + QStringLiteral("/Upper.OTL");
    ASSERT_TRUE(QFile::copy(lib.otl, upper));
    // "/a.otl " is seven characters, counting the trailing space. Both flags are true only in the
    // capitals case, which logs the opening and writes an empty Last_Used_Lib yet opens nothing.
    struct Case {
        const char* what;
        QString commandLine;
        bool logsOpening;         // line "Opening ... at startup" written
        bool writesLastUsed;      // Last_Used_Lib written (as "")
    } cases[] = {
        {"seven characters", QStringLiteral("/a.otl "), false, false},
        {"extra argument", lib.otl + QStringLiteral(" --fast"), false, false},
        {"missing file", lib.dir + QStringLiteral("/Missing.otl"), false, false},
        {"not a library", lib.dir + QStringLiteral("/Trackfile001.tri"), false, false},
        // Passes the lower-case test, but opening compares the extension exactly.
        {"extension in capitals", upper, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetProgram();
        // Each case gets a fresh program and a Last_Used_Lib set to "before", so any case that
        // writes the setting shows up as a change.
        WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), QStringLiteral("before"));
        auto base = StartProgram(c.commandLine);
        ASSERT_TRUE(base);
        EXPECT_TRUE(LibraryFile.isEmpty());
        EXPECT_EQ(base->MP3_List->Count(), 0);
        // The opening line is looked for with the command line exactly as it was passed.
        const bool logged = LogLines().contains(QStringLiteral("Opening ") + c.commandLine + QStringLiteral(" at startup"));
        EXPECT_EQ(logged, c.logsOpening);
        EXPECT_EQ(StoredSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")),
                  c.writesLastUsed ? QString() : QStringLiteral("before"));
    }
}

// Option "1" opens the last used library and "2" the specific one, each only when the setting
// names a file that exists; "0" opens nothing. When nothing opens, Last_Used_Lib keeps the value
// that was written, even the path of a deleted file.
TEST_F(Startup, StartupOptionOpensTheLastUsedOrTheSpecificLibrary) {
    const TestLibrary last = MakeLibrary(SampleTracks().mid(0, 2), QStringLiteral("Last.otl"));
    const TestLibrary specific = MakeLibrary(SampleTracks().mid(0, 3), QStringLiteral("Specific.otl"));
    struct Case {
        const char* what;
        QString option;
        QString lastUsed;
        QString specificLibrary;
        QString opened;       // "" = none
        QString logLine;      // "" = no opening line
        QString lastUsedAfter;
    } cases[] = {
        {"last used", QStringLiteral("1"), last.otl, specific.otl, last.otl,
         QStringLiteral("Opening ") + last.otl + QStringLiteral(" as last used library"), last.otl},
        {"last used deleted", QStringLiteral("1"), last.dir + QStringLiteral("/Gone.otl"), specific.otl, QString(),
         QString(), last.dir + QStringLiteral("/Gone.otl")},
        {"specific", QStringLiteral("2"), last.otl, specific.otl, specific.otl,
         QStringLiteral("Opening ") + specific.otl + QStringLiteral(" as specific library"), specific.otl},
        {"specific empty", QStringLiteral("2"), last.otl, QString(), QString(), QString(), last.otl},
        {"do nothing", QStringLiteral("0"), last.otl, specific.otl, QString(), QString(), last.otl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetProgram();
        // All three settings are written in every case, empty values included, so each outcome
        // depends only on its own row.
        WriteSetting(QStringLiteral("Startup"), QStringLiteral("Option"), c.option);
        WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), c.lastUsed);
        WriteSetting(QStringLiteral("Startup"), QStringLiteral("Specific_Lib"), c.specificLibrary);
        auto base = StartProgram();
        ASSERT_TRUE(base);
        EXPECT_EQ(LibraryFile, c.opened);
        const QStringList lines = LogAfterFirstLine();
        // Cases that open nothing pass an empty log line, which ExpectedLines leaves out, so their
        // log must match a plain start's.
        EXPECT_EQ(lines, ExpectedLines(QStringLiteral("WMA not available"), c.logLine));
        EXPECT_EQ(StoredSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib")), c.lastUsedAfter);
    }
}

TEST_F(Startup, SecondInstanceIsToldAndTouchesNothing) {
    // The running copy holds the lock; its data folder and log must stay as they are.
    shell::InstanceLock running(QStringLiteral("Orvo_MP3_Tunarium"));
    ASSERT_TRUE(running.TryLock());
    const QString dataFolder = shell::SpecialFolder(shell::LocalAppDataFolderId) + QStringLiteral("/OrvoTunarium/");
    QDir().mkpath(dataFolder);
    ASSERT_TRUE(testsupport::WriteAll(dataFolder + QStringLiteral("Tunarium.log"), "the running copy's log\r\n"));
    DataFolder = QStringLiteral("/nowhere/");

    auto base = std::make_unique<Base>();
    // Form_Load is called directly rather than through StartProgram, so its false result and the
    // hidden window can be checked.
    EXPECT_FALSE(base->Form_Load(QString()));
    EXPECT_FALSE(base->isVisible());
    // Exactly one box is expected: a message box with only an OK button and icon 0, telling the
    // user that a copy is already running.
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().kind, QStringLiteral("msgbox"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("Orvo's MP3 Tunarium already running"));
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Orvo's MP3 Tunarium"));
    EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
    EXPECT_EQ(boxes.Last().icon, 0);
    // The running copy's log keeps its bytes, and the refused start never starts the main timer.
    EXPECT_EQ(testsupport::ReadAll(dataFolder + QStringLiteral("Tunarium.log")), QByteArray("the running copy's log\r\n"));
    EXPECT_EQ(DataFolder, QStringLiteral("/nowhere/"));
    EXPECT_FALSE(base->Main_Timer->isActive());

    // Once the other copy has ended, a start goes ahead.
    running.Unlock();
    // The refused window is destroyed before the next start; with the lock released, StartProgram
    // succeeds.
    base.reset();
    EXPECT_TRUE(StartProgram());
}

TEST_F(Startup, TheDataFolderIsTheUsersAlone) {
    const QString dataFolder = shell::SpecialFolder(shell::LocalAppDataFolderId) + QStringLiteral("/OrvoTunarium");
    // Masking with 0x7777 keeps the owner, user, group and other bits of Qt's permission flags, so
    // any group or other access makes the value differ from ownerOnly. The User flags report the
    // running user, who owns the folder, so they match the owner's flags.
    const auto mode = [&] { return static_cast<int>(QFileInfo(dataFolder).permissions() & 0x7777); };
    const int ownerOnly = static_cast<int>(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // Created at the first start (under a permissive umask) ...
    QDir(dataFolder).removeRecursively();
    // With a zero umask, the folder would be created with group and other access unless the
    // program sets its mode itself. The saved mask is restored right after the start.
    const mode_t saved = ::umask(0);
    auto base = StartProgram();
    ::umask(saved);
    ASSERT_TRUE(base);
    EXPECT_EQ(mode(), ownerOnly);
    base.reset();
    // The program is reset between the two starts, as it would be between separate runs.
    ResetProgram();
    // ... and tightened when an earlier one let others in.
    ASSERT_TRUE(QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    // The folder now gives the owner read, write and execute and gives group and others read and
    // execute (0755). The second start must bring it back to owner-only and still write its log.
    base = StartProgram();
    ASSERT_TRUE(base);
    EXPECT_EQ(mode(), ownerOnly);
    EXPECT_TRUE(QFile::exists(dataFolder + QStringLiteral("/Tunarium.log")));
}

TEST_F(Startup, TheWindowAndTheDesktopHaveTheProgramsIcon) {
    auto base = StartProgram();
    ASSERT_TRUE(base);
    // The icon is drawn at 32 by 32. A centre pixel that differs from the corner pixel shows it
    // holds a drawing rather than one flat colour.
    const QIcon icon = base->windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage picture = icon.pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_NE(picture.pixelColor(16, 16), picture.pixelColor(0, 0)) << "a picture, not an empty square";
    // The desktop entry names the icon that the start installed, by its path.
    QFile drawing(QStringLiteral(":/icons/orvotunarium.svg"));
    // The installed icon file must match the SVG in the resources byte for byte, and the OTLFile
    // desktop entry must name that file by its full path on an Icon= line of its own.
    ASSERT_TRUE(drawing.open(QIODevice::ReadOnly));
    EXPECT_EQ(testsupport::ReadAll(shell::AppIconFile()), drawing.readAll());
    EXPECT_TRUE(testsupport::ReadAll(shell::DesktopEntryFile(QStringLiteral("OTLFile")))
                    .contains("Icon=" + shell::AppIconFile().toUtf8() + "\n"));
}

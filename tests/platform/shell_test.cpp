#include "platform/shell/shell.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::ReadAll;
using testsupport::WriteAll;

TEST(ShellSpecialFolders, FollowTheXdgFoldersOfTheUser) {
    const QString home = qEnvironmentVariable("HOME");
    EXPECT_EQ(shell::SpecialFolder(28), qEnvironmentVariable("XDG_DATA_HOME"));
    EXPECT_EQ(shell::SpecialFolder(13), home + "/Music");
    EXPECT_EQ(shell::SpecialFolder(39), home + "/Pictures");
    EXPECT_EQ(shell::SpecialFolder(5), "");
    EXPECT_EQ(shell::SpecialFolder(0), "");

    // The user's own choice in user-dirs.dirs wins.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_TRUE(WriteAll(config + "/user-dirs.dirs",
                         "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/Fotos/\"\n"));
    EXPECT_EQ(shell::SpecialFolder(13), home + "/Tunes");
    EXPECT_EQ(shell::SpecialFolder(39), home + "/Fotos");
    QFile::remove(config + "/user-dirs.dirs");
}

TEST(ShellInstanceLock, OneHolderAtATimeAndACrashedHolderIsTakenOver) {
    shell::InstanceLock first;
    EXPECT_TRUE(first.FileName().endsWith("/Orvo_MP3_Tunarium.lock"));
    EXPECT_TRUE(first.FileName().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    ASSERT_TRUE(first.TryLock());
    {
        shell::InstanceLock second;
        EXPECT_FALSE(second.TryLock());
    }
    first.Unlock();

    // A lock file left by a process that no longer runs.
    QProcess gone;
    gone.start("/bin/true", {});
    ASSERT_TRUE(gone.waitForFinished(10000));
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
    const QString lockFile = first.FileName();
    ASSERT_TRUE(WriteAll(lockFile, QStringLiteral("%1\ntunarium\n%2\n").arg(deadPid).arg(QSysInfo::machineHostName()).toUtf8()));
    shell::InstanceLock after;
    EXPECT_TRUE(after.TryLock());
    EXPECT_TRUE(after.IsLocked());
}

TEST(ShellFileTypes, PublishesMimeTypeAndDesktopEntryOnlyWhenChanged) {
    shell::ClassesWrite("DemoFile", "", "Demo & Files <1>");
    shell::ClassesWrite("DemoFile\\shell\\Open\\command", "", "/opt/My Apps/tunarium %1");
    shell::ClassesWrite("DemoFile\\DefaultIcon", "", "/opt/My Apps/tunarium");
    shell::ClassesWrite(".dmo", "", "DemoFile");
    EXPECT_EQ(shell::ClassesRead(".DMO", ""), "DemoFile");
    EXPECT_EQ(shell::ClassesRead(".dmo", "OldAss", "none"), "none");

    ASSERT_TRUE(shell::PublishFileType("DemoFile"));
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    EXPECT_EQ(shell::MimePackageFile("DemoFile"), data + "/mime/packages/orvotunarium-demofile.xml");
    const QByteArray xml = ReadAll(shell::MimePackageFile("DemoFile"));
    EXPECT_TRUE(xml.contains("<mime-type type=\"application/x-demofile\">")) << xml.constData();
    EXPECT_TRUE(xml.contains("<comment>Demo &amp; Files &lt;1&gt;</comment>"));
    EXPECT_TRUE(xml.contains("<glob pattern=\"*.dmo\"/>"));
    const QByteArray entry = ReadAll(shell::DesktopEntryFile("DemoFile"));
    EXPECT_TRUE(entry.contains("Exec=\"/opt/My Apps/tunarium\" %f\n")) << entry.constData();
    EXPECT_TRUE(entry.contains("MimeType=application/x-demofile;\n"));
    // An entry of the desktop's menus, with the program's icon.
    EXPECT_FALSE(entry.contains("NoDisplay"));
    EXPECT_FALSE(entry.contains("Hidden"));
    EXPECT_TRUE(entry.contains("Icon=" + shell::AppIconFile().toUtf8() + "\n"));

    EXPECT_FALSE(shell::PublishFileType("DemoFile")) << "identical files are not written again";

    // An icon of its own is named as it is.
    shell::ClassesWrite("DemoFile\\DefaultIcon", "", "/opt/My Apps/demo.png");
    EXPECT_TRUE(shell::PublishFileType("DemoFile"));
    EXPECT_TRUE(ReadAll(shell::DesktopEntryFile("DemoFile")).contains("Icon=/opt/My Apps/demo.png\n"));
}

TEST(ShellAppIcon, IsInstalledOutsideAnyThemeOnlyWhenChanged) {
    const testsupport::FreshHome home;  // no icon installed yet
    const QString file = shell::AppIconFile();
    EXPECT_EQ(file, qEnvironmentVariable("XDG_DATA_HOME") + "/icons/orvotunarium.svg");
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"/>\n";
    EXPECT_TRUE(shell::InstallAppIcon(svg));
    EXPECT_EQ(ReadAll(file), svg);
    EXPECT_FALSE(shell::InstallAppIcon(svg));
    EXPECT_FALSE(shell::InstallAppIcon(QByteArray())) << "nothing replaces the icon with an empty file";
    EXPECT_EQ(ReadAll(file), svg);
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/icons/hicolor"))
        << "no theme folder of the user's own, where Qt would look up every themed icon uncached";
}

// The copy an earlier version put in the user's hicolor theme goes when it is the program's drawing,
// with the folders it leaves empty; another drawing at that name, and the user's other icons, stay.
TEST(ShellAppIcon, TheThemedCopyOfEarlierVersionsGoesWhenItIsTheProgramsOwn) {
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"/>\n";
    struct Case {
        const char* what;
        QByteArray themed;      // the bytes at the themed name
        bool otherIcon;         // the user has another icon in that theme folder
        bool themedStays;
        bool themeFolderStays;
    } cases[] = {
        {"the program's drawing alone", svg, false, false, false},
        {"the program's drawing beside the user's icon", svg, true, false, true},
        {"another drawing at that name", "<svg/>\n", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::FreshHome home;
        const QString theme = qEnvironmentVariable("XDG_DATA_HOME") + "/icons/hicolor";
        const QString themed = theme + "/scalable/apps/orvotunarium.svg";
        ASSERT_TRUE(QDir().mkpath(theme + "/scalable/apps"));
        ASSERT_TRUE(testsupport::WriteAll(themed, c.themed));
        const QString other = theme + "/scalable/apps/someone-else.svg";
        if (c.otherIcon) {
            ASSERT_TRUE(testsupport::WriteAll(other, "<svg/>\n"));
        }

        EXPECT_TRUE(shell::InstallAppIcon(svg));
        EXPECT_EQ(ReadAll(shell::AppIconFile()), svg);
        EXPECT_EQ(QFileInfo::exists(themed), c.themedStays);
        if (c.themedStays) {
            EXPECT_EQ(ReadAll(themed), c.themed);
        }
        EXPECT_EQ(QFileInfo::exists(theme), c.themeFolderStays);
        if (c.otherIcon) {
            EXPECT_TRUE(QFileInfo::exists(other));
        }
    }
}

// The mode bits of a path (07777 part), or -1 when it cannot be read.
static int ModeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

TEST(ShellPrivateFolder, IsCreatedForTheUserAloneAndAnExistingOneIsTightened) {
    const QString root = testsupport::NewScratchFolder("private");
    // A permissive umask must not widen the new folder, not even for a moment.
    const mode_t saved = ::umask(0);
    const QString fresh = root + "/a/b/Data";
    EXPECT_TRUE(shell::MakePrivateFolder(fresh + "/"));
    ::umask(saved);
    EXPECT_EQ(ModeOf(fresh), 0700);

    struct Case {
        const char* name;
        int mode;
    };
    for (const Case& c : {Case{"open", 0755}, Case{"shared", 0777}, Case{"group", 0750}, Case{"tight", 0700},
                          Case{"readonly", 0500}}) {
        SCOPED_TRACE(c.name);
        const QString folder = root + "/" + c.name;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(c.mode)), 0);
        ASSERT_TRUE(WriteAll(folder + "/kept.txt", "kept") || c.mode == 0500);
        EXPECT_TRUE(shell::MakePrivateFolder(folder));
        EXPECT_EQ(ModeOf(folder), 0700);
    }
    EXPECT_EQ(ReadAll(root + "/open/kept.txt"), QByteArray("kept"));

    // A file of that name is not a folder.
    ASSERT_TRUE(WriteAll(root + "/file", "x"));
    EXPECT_FALSE(shell::MakePrivateFolder(root + "/file"));
    EXPECT_FALSE(shell::MakePrivateFolder(QString()));
}

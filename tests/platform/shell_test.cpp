#include "platform/shell/shell.h"
#include "tests/support/support.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(entry.contains("NoDisplay=true\n"));
    EXPECT_FALSE(entry.contains("Icon="));

    EXPECT_FALSE(shell::PublishFileType("DemoFile")) << "identical files are not written again";
}

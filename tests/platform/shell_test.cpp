#include "platform/shell/shell.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// A child that runs `hold` (which takes a lock and returns true), says so through a pipe and
// keeps what it holds until the test lets it go. `uid` (not 0): it drops to that user first,
// after `beforeDrop` ran as root.
class Holder {
public:
    Holder(const std::function<bool()>& beforeDrop, unsigned uid, const std::function<bool()>& hold) {
        int ready[2], end[2];
        if (::pipe(ready) != 0 || ::pipe(end) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(end[1]);
            bool ok = beforeDrop();
            if (ok && uid != 0) ok = ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
            ok = ok && hold();
            const char said = ok ? 'y' : 'n';
            if (::write(ready[1], &said, 1) != 1) ::_exit(2);
            char none;
            while (::read(end[0], &none, 1) > 0) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(end[0]);
        end_ = end[1];
        char said = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
        ::close(ready[0]);
    }
    ~Holder() {
        if (end_ >= 0) ::close(end_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool Held() const { return held_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int end_ = -1;
    bool held_ = false;
};

mode_t ModeOfFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QString NobodysName() {
    const struct passwd* pw = ::getpwuid(65534);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("65534");
}

int FlockOf(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(ShellLibraryLock, TheLockFileIsTheUsersAloneAndOfProgramsStartedTogetherOneHoldsItAndTheOthersAreToldInUse) {
    const QString folder = testsupport::NewScratchFolder("lock");
    const QString records = folder + "/Library.tri";
    ASSERT_TRUE(WriteAll(records, "records"));
    ASSERT_EQ(::chmod(QFile::encodeName(records).constData(), 0644), 0);
    const QString lockFile = shell::LibraryLock::LockFileOf(records);
    {
        shell::LibraryLock lock;
        ASSERT_EQ(lock.Take(records), shell::LibraryLock::Result::Held);
        EXPECT_EQ(ModeOfFile(lockFile), 0600u);
    }
    // One made with the record file's rights by an older version is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(lockFile).constData(), 0644), 0);
    {
        shell::LibraryLock lock;
        ASSERT_EQ(lock.Take(records), shell::LibraryLock::Result::Held);
        EXPECT_EQ(ModeOfFile(lockFile), 0600u);
    }

    // Eight programs started at once, the lock file not there yet: one holds the lock, and each
    // of the others is told that the library is in use.
    constexpr int kPrograms = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QFile::remove(lockFile));
        int go[2], results[2], end[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(results), 0);
        ASSERT_EQ(::pipe(end), 0);
        std::fflush(nullptr);
        std::vector<pid_t> children;
        for (int i = 0; i < kPrograms; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                ::close(end[1]);
                char none;
                while (::read(go[0], &none, 1) > 0) {}
                shell::LibraryLock lock;
                QString note;
                const shell::LibraryLock::Result r = lock.Take(records, &note);
                const char said = r == shell::LibraryLock::Result::Held ? 'H' : r == shell::LibraryLock::Result::InUse ? 'U' : 'R';
                if (said == 'R') std::fprintf(stderr, "refused: %s\n", qPrintable(note));
                if (::write(results[1], &said, 1) != 1) ::_exit(2);
                while (::read(end[0], &none, 1) > 0) {}
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(end[0]);
        ::close(results[1]);
        ::close(go[1]);  // all start now
        QByteArray said;
        char c;
        while (said.size() < kPrograms && ::read(results[0], &c, 1) == 1) said.append(c);
        ::close(end[1]);
        ::close(results[0]);
        for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(said.count('H'), 1) << said.constData();
        EXPECT_EQ(said.count('U'), kPrograms - 1) << said.constData();
    }
}

TEST(ShellLibraryLock, AHoldOrALockFileOfAnotherUserIsSaidWithThatUsersNameTheFileAndWhatCanBeDone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    // The other user reaches the folder through the test's home.
    const QByteArray home = QFile::encodeName(testsupport::TempHome());
    struct stat homeStat {};
    ASSERT_EQ(::stat(home.constData(), &homeStat), 0);
    ASSERT_EQ(::chmod(home.constData(), (homeStat.st_mode & 07777) | S_IXOTH), 0);
    const std::unique_ptr<const char, std::function<void(const char*)>> closeHome(
        home.constData(), [&](const char*) { ::chmod(home.constData(), homeStat.st_mode & 07777); });
    const QString folder = testsupport::NewScratchFolder("lock");
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString records = folder + "/Library.tri";
    ASSERT_TRUE(WriteAll(records, "records"));
    ASSERT_EQ(::chmod(QFile::encodeName(records).constData(), 0644), 0);
    const QString lockFile = shell::LibraryLock::LockFileOf(records);
    const QString nobody = NobodysName();
    {
        // Another user's process holds the record file, which anyone may read.
        Holder other([] { return true; }, 65534, [&] { return FlockOf(records, O_RDONLY) >= 0; });
        ASSERT_TRUE(other.Held());
        shell::LibraryLock lock;
        QString note;
        EXPECT_EQ(lock.Take(records, &note), shell::LibraryLock::Result::InUse);
        EXPECT_TRUE(note.contains(nobody)) << note.toStdString();
        EXPECT_TRUE(note.contains(records)) << note.toStdString();
        EXPECT_TRUE(note.contains(QString::number(other.Pid()))) << note.toStdString();
        EXPECT_TRUE(note.contains("once that process has ended")) << note.toStdString();
    }
    {
        // The lock file is this user's alone: another user cannot even open it.
        shell::LibraryLock lock;
        ASSERT_EQ(lock.Take(records), shell::LibraryLock::Result::Held);
        lock.Release();
        Holder other([] { return true; }, 65534, [&] { return FlockOf(lockFile, O_RDONLY) >= 0; });
        EXPECT_FALSE(other.Held());
    }
    {
        // A process of another user that holds it all the same (it opened it before it became
        // that user): its note is not what is said, the system's word is.
        int fd = -1;
        Holder other([&] { return (fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CLOEXEC)) >= 0 &&
                                  ::pwrite(fd, "someone else\n", 13, 0) == 13; },
                     65534, [&] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; });
        ASSERT_TRUE(other.Held());
        shell::LibraryLock lock;
        QString note;
        EXPECT_EQ(lock.Take(records, &note), shell::LibraryLock::Result::InUse);
        EXPECT_TRUE(note.contains(nobody)) << note.toStdString();
        EXPECT_TRUE(note.contains(lockFile)) << note.toStdString();
        EXPECT_FALSE(note.contains("someone else")) << note.toStdString();
    }
    {
        // Another user's lock file in a shared sticky folder: refused, naming the user, the file
        // and what can be done; the file is left as it is.
        ASSERT_TRUE(QFile::remove(lockFile));
        ASSERT_EQ(testsupport::RunInChild([&] { return WriteAll(lockFile, "nobody's\n") ? 0 : 1; }, 65534, 20), 0);
        shell::LibraryLock lock;
        QString note;
        EXPECT_EQ(lock.Take(records, &note), shell::LibraryLock::Result::Refused);
        EXPECT_TRUE(note.contains(nobody)) << note.toStdString();
        EXPECT_TRUE(note.contains(lockFile)) << note.toStdString();
        EXPECT_TRUE(note.contains("can be opened by")) << note.toStdString();
        EXPECT_EQ(ReadAll(lockFile), QByteArray("nobody's\n"));
    }
}

// Library > Move ended by SIGKILL at every file operation it makes: the move runs in a process
// of its own (move_child) under ptrace; a seccomp filter there stops it at the entry of each
// call that changes a file or folder (and nothing else), and the test kills it at the entry of
// its n-th one. The library is then loaded again here: every track must be in it, its file
// where its row says and whole. Both with the new main folder on the same filesystem and on
// another one.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

extern char** environ;

using namespace maintest;

namespace {

#if defined(__x86_64__) || defined(__aarch64__)

// What move_child's filter hands over with each stop.
constexpr unsigned long kFileOperation = 1;
constexpr unsigned long kWrite = 2;  // a file operation when its descriptor is a file

// A write to anything but a regular file (the event loop's wake-ups, a pipe) is no file operation.
bool WritesToAFile(pid_t pid, unsigned long long fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    return target[0] == '/' && std::strncmp(target, "/dev/", 5) != 0 && std::strncmp(target, "/proc/", 6) != 0;
}

// True when the stopped thread `tid` is at the entry of a file operation.
bool AtAFileOperation(pid_t tid) {
    unsigned long kind = 0;
    if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &kind) != 0) return false;
    if (kind == kFileOperation) return true;
    if (kind != kWrite) return false;
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0) return false;
    return info.op == PTRACE_SYSCALL_INFO_SECCOMP && WritesToAFile(tid, info.seccomp.args[0]);
}

struct ChildRun {
    bool started = false;  // the child reached the move
    bool killed = false;
    int operations = 0;    // file operations seen (before the kill)
    int exitCode = -1;
    std::string failure;   // what went wrong in the tracing itself
};

// Runs the move in move_child and kills it at the entry of its `killAt`-th file operation
// (never when 0). The child runs freely (no stop at any other call); its leak check is off
// (it cannot work under ptrace).
ChildRun RunMove(const QString& otl, const QString& dataFolder, const QString& to, int killAt) {
    const std::string program = MOVE_CHILD_PROGRAM;
    const std::string a1 = QFile::encodeName(otl).toStdString();
    const std::string a2 = QFile::encodeName(dataFolder).toStdString();
    const std::string a3 = QFile::encodeName(to).toStdString();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(a1.c_str()),
                            const_cast<char*>(a2.c_str()), const_cast<char*>(a3.c_str()), nullptr};
    const std::string asan = "ASAN_OPTIONS=" + testsupport::AsanOptionsForATracedChild().toStdString();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char*>(asan.c_str()));
    envp.push_back(nullptr);

    ChildRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        run.failure = "fork failed";
        return run;
    }
    // Stopped at the exec. The wait is retried when a signal interrupts it, and any other outcome
    // is named in the failure (127: the exec failed).
    int status = 0;
    pid_t waited = -1;
    do waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        run.failure = std::string("the child did not start: waitpid: ") + std::strerror(errno);
        return run;
    }
    if (!WIFSTOPPED(status)) {
        run.failure = WIFEXITED(status) ? "the child did not start: it exited with " + std::to_string(WEXITSTATUS(status))
                                        : "the child did not start: it ended by signal " + std::to_string(WTERMSIG(status));
        return run;
    }
    // Threads the child starts are traced too: a thread started after the filter inherits it, and
    // its file operations count as well.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL) != 0) {
        run.failure = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return run;
    }
    pid_t tid = pid;
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        signal = 0;
        tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            run.failure = std::string("waitpid: ") + std::strerror(errno);
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid != pid) continue;  // a thread ended
            if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
            break;
        }
        if (!WIFSTOPPED(status)) continue;
        const int event = status >> 16;
        const int stop = WSTOPSIG(status);
        if (event == PTRACE_EVENT_SECCOMP) {
            if (!run.started || !AtAFileOperation(tid)) continue;
            if (++run.operations == killAt) {
                --run.operations;
                ::kill(pid, SIGKILL);
                // Every thread reports its end; the process's own comes last.
                for (;;) {
                    const pid_t ended = ::waitpid(-1, &status, __WALL);
                    if (ended == pid || (ended < 0 && errno != EINTR)) break;
                }
                run.killed = true;
                break;
            }
            continue;
        }
        if (event != 0) continue;  // a new thread (it starts stopped and is resumed below)
        if (stop == SIGSTOP && tid == pid && !run.started) {
            // The child's mark: the move starts now.
            run.started = true;
            continue;
        }
        if (stop == SIGSTOP && tid != pid) continue;  // a new thread's first stop
        signal = stop == SIGTRAP ? 0 : stop;
    }
    return run;
}

// Copies the folder tree `from` to `to` (made anew).
bool CopyTree(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    if (!QDir().mkpath(to)) return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target)) return false;
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

// A writable folder on another filesystem than `here`, made for this run; empty when there is none.
QString FolderOnAnotherFilesystem(const QString& here) {
    struct stat own {};
    if (::stat(QFile::encodeName(here).constData(), &own) != 0) return {};
    for (const char* candidate : {"/dev/shm", "/tmp", "/var/tmp", "/run/user"}) {
        QString base = QString::fromLatin1(candidate);
        if (base == QLatin1String("/run/user")) base += QLatin1Char('/') + QString::number(::getuid());
        struct stat other {};
        if (::stat(QFile::encodeName(base).constData(), &other) != 0 || other.st_dev == own.st_dev) continue;
        if (!QFileInfo(base).isWritable()) continue;
        const QString folder = QStringLiteral("%1/tunarium-kill-%2").arg(base).arg(::getpid());
        QDir(folder).removeRecursively();
        if (QDir().mkpath(folder)) return folder;
    }
    return {};
}

class MoveKillTest : public MaintenanceTest {
protected:
    // Kills the move at each of its file operations in turn, with the new main folder at `target`.
    // With `inTheWay`, a file of the user's stands at the new name of the Cure track: the move
    // places the Abba album (its picture too) and then takes it all back; killed at any moment
    // of that, the next load finishes the take-back.
    void KillAtEveryFileOperation(const QString& target, bool inTheWay = false) {
        if (!LibraryFile.isEmpty()) window->CloseLibrary();
        QDir(dir).removeRecursively();
        QDir().mkpath(DataFolder);
        OpenLibrary();
        ASSERT_FALSE(HasFatalFailure());
        // Two albums with pictures, a track in the quarantine folder and one directly in the
        // main folder.
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
        AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
        AddTrack("Quarantaine/q1.mp3", Tags("", "", "q1"));
        AddTrack("loose.mp3", Tags("", "", "loose"));
        ASSERT_TRUE(testsupport::WriteAll(Music("Abba/Gold/Folder.jpg"), "picture"));
        QHash<QString, QByteArray> contents;
        for (int r = 1; r <= List().Count(); ++r) contents.insert(List().SubItem(r, FieldFilename), testsupport::ReadAll(RowPath(r)));
        const int tracks = List().Count();
        const QString pristine = dir + ".pristine";
        ASSERT_TRUE(CopyTree(dir, pristine));
        const QString theirs = target + "/Cure/Wish/c1.mp3";
        const auto restore = [&] {
            QDir(target).removeRecursively();
            return CopyTree(pristine, dir) &&
                   (!inTheWay || (QDir().mkpath(QFileInfo(theirs).path()) && testsupport::WriteAll(theirs, "the user's own file")));
        };
        ASSERT_TRUE(restore());

        // A whole run: the number of file operations, and the move done.
        // The program that moves is another process: this one lets the library go meanwhile.
        window->CloseLibrary();
        ChildRun whole = RunMove(otl, DataFolder, target, 0);
        ASSERT_EQ(whole.failure, "");
        ASSERT_TRUE(whole.started);
        const int completed = inTheWay ? 4 : 0;  // the library stays in its folder, or moved
        ASSERT_EQ(whole.exitCode, completed);
        ASSERT_GT(whole.operations, 10);

        for (int k = 1; k <= whole.operations; ++k) {
            SCOPED_TRACE("killed at file operation " + std::to_string(k) + " of " + std::to_string(whole.operations));
            ASSERT_TRUE(restore());
            if (!LibraryFile.isEmpty()) window->CloseLibrary();
            const ChildRun run = RunMove(otl, DataFolder, target, k);
            ASSERT_EQ(run.failure, "");
            ASSERT_TRUE(run.started);
            // A run that ends before its k-th operation (its timed flushes fell otherwise)
            // must have ended well.
            ASSERT_TRUE(run.killed || run.exitCode == completed);
            // A restart: the library loaded again. It finishes the move or takes it back, as a
            // whole: the main folder, the rows and the files agree, and the report says which.
            const QString folderBefore = ini::Read(otl, kLibrarySection, "LIB_FOLDER");
            boxes.Clear();
            window->OpenLibrary(otl);
            ASSERT_EQ(LibraryFile, otl);
            EXPECT_EQ(List().Count(), tracks);
            const QString main = ini::Read(otl, kLibrarySection, "LIB_FOLDER");
            EXPECT_EQ(main, LibraryFolder);
            const bool finished = main == target + "/";
            EXPECT_TRUE(finished || main == Music() + "/") << main.toStdString();
            for (int r = 1; r <= List().Count(); ++r) {
                EXPECT_TRUE(RowPath(r).startsWith(main)) << RowPath(r).toStdString() << " outside " << main.toStdString();
                // No second name: the track's name in the other main folder is gone.
                const QString other = (finished ? Music() + "/" : target + "/") + RowPath(r).mid(main.size());
                if (other != theirs) {
                    EXPECT_FALSE(QFileInfo::exists(other)) << "second name " << other.toStdString();
                }
            }
            EXPECT_TRUE(testsupport::ReadAll(TrackRecordFile + ".library-move").isEmpty());
            const auto report = Boxes("Move report");
            EXPECT_LE(report.size(), 1);
            if (!report.isEmpty()) {
                EXPECT_TRUE(report.at(0).text.contains(finished ? "was finished: the library is in " + main
                                                                : "was taken back: the library stays in " + main))
                    << report.at(0).text.toStdString();
            }
            if (folderBefore != main) {
                EXPECT_EQ(report.size(), 1);
            }
            QStringList found;
            for (int r = 1; r <= List().Count(); ++r) {
                const QString name = List().SubItem(r, FieldFilename);
                found << name;
                EXPECT_TRUE(testsupport::ReadAll(RowPath(r)) == contents.value(name))
                    << "missing or changed: " << RowPath(r).toStdString();
            }
            found.sort();
            QStringList expected = contents.keys();
            expected.sort();
            EXPECT_EQ(found, expected);
            // The album picture is in one place or the other.
            EXPECT_TRUE(QFileInfo::exists(Music("Abba/Gold/Folder.jpg")) ||
                        QFileInfo::exists(target + "/Abba/Gold/Folder.jpg"));
            if (inTheWay) {
                // Taken back whole: every row names its old place, the picture is back, and the
                // abandoned folder holds only the user's file.
                for (int r = 1; r <= List().Count(); ++r) EXPECT_TRUE(RowPath(r).startsWith(Music() + "/")) << RowPath(r).toStdString();
                EXPECT_EQ(testsupport::ReadAll(Music("Abba/Gold/Folder.jpg")), "picture");
                QStringList left;
                QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
                while (it.hasNext()) left << it.next();
                EXPECT_EQ(left, QStringList{theirs});
                EXPECT_EQ(testsupport::ReadAll(theirs), "the user's own file");
                EXPECT_FALSE(finished);
            }
            if (HasFailure()) break;  // one failing moment tells enough
        }
        ASSERT_TRUE(restore());
        QDir(pristine).removeRecursively();
    }
};

TEST_F(MoveKillTest, AKillAtAnyFileOperationLosesNoTrack) { KillAtEveryFileOperation(dir + "/moved"); }

TEST_F(MoveKillTest, AKillWhileTheMoveIsTakenBackIsTakenBackByTheNextLoad) {
    KillAtEveryFileOperation(dir + "/moved", true);
}

TEST_F(MoveKillTest, AKillWhileTheMoveIsTakenBackIsTakenBackByTheNextLoadOnAnotherFilesystem) {
    const QString other = FolderOnAnotherFilesystem(dir);
    if (other.isEmpty()) GTEST_SKIP() << "no writable folder on another filesystem than " << dir.toStdString();
    const std::unique_ptr<const QString, void (*)(const QString*)> removed(
        &other, [](const QString* folder) { QDir(*folder).removeRecursively(); });
    KillAtEveryFileOperation(other + "/moved", true);
}

TEST_F(MoveKillTest, AKillAtAnyFileOperationLosesNoTrackOnAnotherFilesystem) {
    const QString other = FolderOnAnotherFilesystem(dir);
    if (other.isEmpty())
        GTEST_SKIP() << "no writable folder on another filesystem than " << dir.toStdString()
                     << " (tried /dev/shm, /tmp, /var/tmp, /run/user/<uid>): the move across filesystems was not killed";
    const std::unique_ptr<const QString, void (*)(const QString*)> removed(
        &other, [](const QString* folder) { QDir(*folder).removeRecursively(); });
    KillAtEveryFileOperation(other + "/moved");
}

#else

TEST(MoveKillTest, AKillAtAnyFileOperationLosesNoTrack) {
    GTEST_SKIP() << "the kill points are found by a seccomp filter written for x86_64 and aarch64 only";
}

#endif

}  // namespace

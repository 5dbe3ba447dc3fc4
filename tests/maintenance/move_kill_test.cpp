// Library > Move ended by SIGKILL at every file operation it makes: the move runs in a process
// of its own (move_child) under ptrace, which stops it at the entry of its n-th file operation
// and kills it there. The library is then loaded again here: every track must be in it, its
// file where its row says and whole.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/records.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace maintest;

namespace {

#if defined(__x86_64__)

// A write to anything but a regular file (the event loop's wake-ups, a pipe) is no file operation.
bool WritesToAFile(pid_t pid, long fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%ld", static_cast<int>(pid), fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    return target[0] == '/' && std::strncmp(target, "/dev/", 5) != 0 && std::strncmp(target, "/proc/", 6) != 0;
}

// True when the system call about to run changes a file or folder.
bool IsFileOperation(pid_t pid, const user_regs_struct& regs) {
    switch (static_cast<long>(regs.orig_rax)) {
    case SYS_rename: case SYS_renameat: case SYS_renameat2: case SYS_link: case SYS_linkat:
    case SYS_unlink: case SYS_unlinkat: case SYS_mkdir: case SYS_mkdirat: case SYS_rmdir:
    case SYS_ftruncate: case SYS_truncate: case SYS_fchmod: case SYS_utimensat:
    case SYS_copy_file_range: case SYS_sendfile:
        return true;
    case SYS_open: return (regs.rsi & O_CREAT) != 0;
    case SYS_openat: return (regs.rdx & O_CREAT) != 0;
    case SYS_creat: return true;
    case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev:
        return WritesToAFile(pid, static_cast<long>(regs.rdi));
    default:
        return false;
    }
}

struct ChildRun {
    bool started = false;  // the child reached the move
    bool killed = false;
    int operations = 0;    // file operations seen (before the kill)
    int exitCode = -1;
};

// Runs the move in move_child and kills it at the entry of its `killAt`-th file operation
// (never when 0).
ChildRun RunMove(const QString& otl, const QString& dataFolder, const QString& to, int killAt) {
    const std::string program = MOVE_CHILD_PROGRAM;
    const std::string a1 = QFile::encodeName(otl).toStdString();
    const std::string a2 = QFile::encodeName(dataFolder).toStdString();
    const std::string a3 = QFile::encodeName(to).toStdString();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(a1.c_str()),
                            const_cast<char*>(a2.c_str()), const_cast<char*>(a3.c_str()), nullptr};
    ChildRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped at the exec
    if (!WIFSTOPPED(status)) return run;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool counting = false, inCall = false;
    int signal = 0;
    for (;;) {
        ::ptrace(counting ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        signal = 0;
        if (::waitpid(pid, &status, 0) < 0) break;
        if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            inCall = !inCall;
            if (!inCall) continue;  // the exit of a call
            user_regs_struct regs{};
            ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            if (!IsFileOperation(pid, regs)) continue;
            if (++run.operations == killAt) {
                --run.operations;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.killed = true;
                break;
            }
            continue;
        }
        if (stop == SIGSTOP && !counting) {
            // The child's mark: the move starts now.
            counting = run.started = true;
            continue;
        }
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

class MoveKillTest : public MaintenanceTest {};

TEST_F(MoveKillTest, AKillAtAnyFileOperationLosesNoTrack) {
    struct Case {
        const char* name;
        bool otherFilesystem;
    };
    const Case cases[] = {{"same filesystem", false}, {"another filesystem", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString target = dir + "/moved";
        QString shm;
        if (c.otherFilesystem) {
            if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) continue;
            shm = QStringLiteral("/dev/shm/tunarium-kill-%1").arg(::getpid());
            QDir(shm).removeRecursively();
            target = shm + "/moved";
        }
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
        const auto restore = [&] {
            QDir(target).removeRecursively();
            if (!shm.isEmpty()) QDir(shm).removeRecursively();
            return CopyTree(pristine, dir);
        };

        // A whole run: the number of file operations, and the move done.
        ChildRun whole = RunMove(otl, DataFolder, target, 0);
        ASSERT_TRUE(whole.started);
        ASSERT_EQ(whole.exitCode, 0);
        ASSERT_GT(whole.operations, 10);

        for (int k = 1; k <= whole.operations; ++k) {
            SCOPED_TRACE("killed at file operation " + std::to_string(k) + " of " + std::to_string(whole.operations));
            ASSERT_TRUE(restore());
            const ChildRun run = RunMove(otl, DataFolder, target, k);
            ASSERT_TRUE(run.started);
            // A run that ends before its k-th operation (its timed flushes fell otherwise)
            // must have ended well.
            ASSERT_TRUE(run.killed || run.exitCode == 0);
            // A restart: the library loaded again.
            boxes.Clear();
            window->OpenLibrary(otl);
            ASSERT_EQ(LibraryFile, otl);
            EXPECT_EQ(List().Count(), tracks);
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
            if (HasFailure()) break;  // one failing moment tells enough
        }
        ASSERT_TRUE(restore());
        QDir(pristine).removeRecursively();
        if (!shm.isEmpty()) QDir(shm).removeRecursively();
    }
}

#endif

}  // namespace

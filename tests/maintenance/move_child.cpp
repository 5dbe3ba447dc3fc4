// A program that runs Library > Move on a library file and nothing else, for the test that ends
// it at chosen moments: move_child <library file> <data folder> <new main folder>. Once the
// library is open, right before the move, it asks the kernel to stop it at each of its file
// operations for the tracing parent (a seccomp filter), then stops itself (SIGSTOP) so that the
// parent counts the move's own file operations from there. No other system call stops it.

#include "app/library/global.h"
#include "app/window/base.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif

// The value the filter hands the tracer with each stop (the kill test reads it).
constexpr unsigned kFileOperation = 1;  // a call that changes a file or folder
constexpr unsigned kWrite = 2;          // a write: a file operation when its descriptor is a file

// Stops the calling thread (and threads it starts later) for the tracer at the entry of every
// call that changes a file or folder: renames, links, removals, new folders, truncation, mode
// and time changes, in-kernel copies, opens that may create, and writes.
bool StopAtFileOperations() {
#if defined(__x86_64__) || defined(__aarch64__)
    const long changes[] = {
#ifdef SYS_rename
        SYS_rename,
#endif
#ifdef SYS_link
        SYS_link,
#endif
#ifdef SYS_unlink
        SYS_unlink,
#endif
#ifdef SYS_mkdir
        SYS_mkdir,
#endif
#ifdef SYS_rmdir
        SYS_rmdir,
#endif
#ifdef SYS_creat
        SYS_creat,
#endif
        SYS_renameat, SYS_renameat2, SYS_linkat, SYS_unlinkat, SYS_mkdirat, SYS_ftruncate, SYS_truncate,
        SYS_fchmod, SYS_utimensat, SYS_copy_file_range, SYS_sendfile,
    };
    const long writes[] = {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev};
    const auto trace = [](unsigned data) { return SECCOMP_RET_TRACE | data; };
    // The low half of a 64-bit argument (little-endian).
    const auto argument = [](int i) { return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * i); };

    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long nr : changes) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, trace(kFileOperation)));
    }
    for (const long nr : writes) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, trace(kWrite)));
    }
    // An open is a file operation when it may create: its flags hold O_CREAT.
    struct Open {
        long nr;
        int flagsArgument;
    };
    std::vector<Open> opens{{SYS_openat, 2}};
#ifdef SYS_open
    opens.push_back({SYS_open, 1});
#endif
    for (const Open& open : opens) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(open.nr), 0, 4));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(open.flagsArgument)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, trace(kFileOperation)));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString otl = QString::fromLocal8Bit(argv[1]);
    DataFolder = QString::fromLocal8Bit(argv[2]);
    const QString to = QString::fromLocal8Bit(argv[3]);
    ui::script::Enable();
    // The move works on the window's lists; the window itself need not be shown.
    auto window = std::make_unique<Base>();
    window->OpenLibrary(otl);
    if (LibraryFile != otl) return 3;
    ui::script::Clear();
    ui::script::QueueAnswer(ui::OK);
    ui::script::QueueFolder(to);
    if (!StopAtFileOperations()) return 5;
    std::raise(SIGSTOP);
    window->mnu_Library_Move_Click();
    return LibraryFolder == to + QLatin1Char('/') ? 0 : 4;
}

/*
 * Stands in for the C library's file-changing calls and flushes with same-named C functions that
 * go straight to the kernel through syscall(), counting and disturbing them while the shared
 * gState is armed. Each changing call enters FileCall, which counts it and may kill the process;
 * each kernel answer passes through Result, which counts disk errors; each flush passes through
 * Flushed, which runs the flush hook and may turn the answer into EIO. Unlink and rename look up
 * the name's status before the call and hand it to nameWent only after the kernel took the name.
 * While gQuiet is above zero none of this happens, so hooks and Quietly sections make uncounted,
 * unfaulted calls.
 */
#include "tests/faultmatrix/faultmatrix_calls.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
// renameat2's flag for swapping two names: with it neither name loses its file, so Renamed reports
// nothing.
#define RENAME_EXCHANGE (1 << 1)  // renameat2(2)
#endif

namespace faultcalls {

namespace {
State gState;
// A counter rather than a flag, so quiet sections may nest, such as a hook that calls Quietly.
int gQuiet = 0;  // >0 while a check or a hook makes its own calls

bool Watching() { return gState.armed && gQuiet == 0; }

// A file call is about to be made: counted, and the process ends here when it is the chosen one.
void FileCall() {
    if (!Watching()) return;
    // Counted before the kernel sees the call, so with killAt = 3 the third counted call never
    // happens; killAt = 0 never matches because the count is at least 1 after the increment.
    // SIGKILL cannot be caught, so nothing of the program runs after it.
    if (++gState.fileCalls == gState.killAt) ::syscall(SYS_kill, ::getpid(), SIGKILL);
}

// Lets write calls on pipes, sockets or terminals go uncounted and never be a kill point.
bool RegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The kernel's answer, with a full disk or a failing disk noted.
long Result(long result) {
    if (result < 0 && Watching()) {
        const int err = errno;
        if (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO) ++gState.diskErrors;
        errno = err;
    }
    return result;
}

// A flush made: the hook runs, and a failing disk turns it into EIO.
int Flushed(long result, int fd, bool wholeFilesystem) {
    if (!Watching()) return static_cast<int>(result);
    // Kept because the hooks below make calls of their own that may change errno; the caller must
    // see the kernel's errno.
    const int err = errno;
    ++gState.flushes;
    if (gState.beforeFlushReturns) {
        // The hook typically reads the whole tree; quiet, its reads and copies are neither counted
        // nor faulted.
        ++gQuiet;
        gState.beforeFlushReturns(fd, wholeFilesystem);
        --gQuiet;
    }
    // With failFlushesFrom = 3, flushes 1 and 2 pass and flush 3 and every later one fail. The
    // kernel has already flushed by now, so the failure is reported after the data reached the
    // disk.
    bool fail = gState.failFlushesFrom > 0 && gState.flushes >= gState.failFlushesFrom;
    if (!fail && gState.failFlush) {
        ++gQuiet;
        fail = gState.failFlush(fd);
        --gQuiet;
    }
    if (fail) {
        ++gState.failedFlushes;
        errno = EIO;
        return -1;
    }
    errno = err;
    return static_cast<int>(Result(result));
}

// A call that may take a name away: the status the name has before it, looked up only when a
// hook wants it.
struct NameBefore {
    bool there = false;
    struct stat st {};
    NameBefore(int dirFd, const char* path) {
        if (!Watching() || !gState.nameWent || !path) return;
        // AT_SYMLINK_NOFOLLOW gives the status of a symbolic link itself, the name that would go,
        // not of its target.
        there = ::fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // The kernel's answer to the call: the hook hears of the name that went only when it went.
    long After(long result) {
        // A refused call (result -1, such as EXDEV) or a name that was not there before reports
        // nothing.
        if (result == 0 && there && Watching() && gState.nameWent) {
            const int err = errno;
            ++gQuiet;
            gState.nameWent(st);
            --gQuiet;
            errno = err;
        }
        return result;
    }
};

// A rename takes the target's name from what it held unless both names are one file (the
// kernel then does nothing) or the two are exchanged.
long Renamed(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    FileCall();
    NameBefore target(toDir, to);
    // When source and target are one file, for example two hard links of it, the kernel leaves
    // both names, so no name went; an exchange also keeps both names.
    if (target.there && (flags & RENAME_EXCHANGE) == 0) {
        struct stat source {};
        if (::fstatat(fromDir, from, &source, AT_SYMLINK_NOFOLLOW) == 0 && source.st_dev == target.st.st_dev &&
            source.st_ino == target.st.st_ino)
            target.there = false;
    } else {
        target.there = false;
    }
    // The target's status was taken before this call, so the hook hears of the file the name held,
    // not the one renamed onto it.
    return target.After(Result(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags)));
}

long Unlinked(int dirFd, const char* path, int flags) {
    FileCall();
    // A null path leaves `there` false, so removing a folder never reaches the hook.
    NameBefore gone(flags & AT_REMOVEDIR ? AT_FDCWD : dirFd, flags & AT_REMOVEDIR ? nullptr : path);
    return gone.After(Result(::syscall(SYS_unlinkat, dirFd, path, flags)));
}

int OpenAt(int dirFd, const char* path, int flags, mode_t mode) {
    // Only opens that create or truncate change a file; O_TMPFILE is compared whole because its
    // value includes the O_DIRECTORY bit.
    if (flags & (O_CREAT | O_TRUNC) || (flags & O_TMPFILE) == O_TMPFILE) FileCall();
    return static_cast<int>(Result(::syscall(SYS_openat, dirFd, path, flags, mode)));
}

mode_t ModeOf(int flags, va_list args) {
    // The mode is read from the variadic list only when the flags say one was passed; it travels
    // as int through default argument promotion.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

ssize_t Written(ssize_t result) {
    // A failed call (-1) or a write of nothing adds no bytes.
    if (result > 0 && Watching()) gState.bytesWritten += result;
    return result;
}
}  // namespace

State& Calls() { return gState; }

void Arm() {
    // The fault and the hooks stay as the test set them; the counts start again.
    gState.fileCalls = 0;
    gState.flushes = 0;
    gState.bytesWritten = 0;
    gState.failedFlushes = 0;
    gState.diskErrors = 0;
    gState.armed = true;
}

// The counts stay as they are until the next Arm, so a test may still read them after disarming.
void Disarm() {
    gState.armed = false;
    gState.killAt = 0;
    gState.failFlushesFrom = 0;
    gState.beforeFlushReturns = nullptr;
    gState.nameWent = nullptr;
    gState.failFlush = nullptr;
}

void Quietly(const std::function<void()>& f) {
    ++gQuiet;
    f();
    --gQuiet;
}

}  // namespace faultcalls

using faultcalls::Calls;

extern "C" {

// The mode, when present, must be taken here, where the variadic arguments are; OpenAt then uses
// AT_FDCWD so relative paths resolve as open's do.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = faultcalls::ModeOf(flags, args);
    va_end(args);
    return faultcalls::OpenAt(AT_FDCWD, path, flags, mode);
}
int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = faultcalls::ModeOf(flags, args);
    va_end(args);
    return faultcalls::OpenAt(dirFd, path, flags, mode);
}
// The large-file names are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirFd, const char* path, int flags, ...) __attribute__((alias("openat")));
int creat(const char* path, mode_t mode) { return faultcalls::OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
// Routed through creat, so it counts and faults the same way.
int creat64(const char* path, mode_t mode) { return creat(path, mode); }

ssize_t write(int fd, const void* buffer, size_t n) {
    // The descriptor is checked before the write, so a write to a regular file counts even when
    // the kernel then fails it.
    if (faultcalls::RegularFile(fd)) faultcalls::FileCall();
    return faultcalls::Written(faultcalls::Result(::syscall(SYS_write, fd, buffer, n)));
}
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    if (faultcalls::RegularFile(fd)) faultcalls::FileCall();
    return faultcalls::Written(faultcalls::Result(::syscall(SYS_pwrite64, fd, buffer, n, offset)));
}
// The same kernel call as pwrite, so it shares pwrite's counting.
ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) { return pwrite(fd, buffer, n, offset); }
ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (faultcalls::RegularFile(fd)) faultcalls::FileCall();
    return faultcalls::Written(faultcalls::Result(::syscall(SYS_writev, fd, iov, count)));
}

int rename(const char* from, const char* to) {
    return static_cast<int>(faultcalls::Renamed(AT_FDCWD, from, AT_FDCWD, to, 0));
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return static_cast<int>(faultcalls::Renamed(fromDir, from, toDir, to, 0));
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    return static_cast<int>(faultcalls::Renamed(fromDir, from, toDir, to, flags));
}
int link(const char* from, const char* to) {
    faultcalls::FileCall();
    // Adds a name and takes none away, so no name hook runs here.
    return static_cast<int>(faultcalls::Result(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0)));
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_linkat, fromDir, from, toDir, to, flags)));
}
int unlink(const char* path) { return static_cast<int>(faultcalls::Unlinked(AT_FDCWD, path, 0)); }
int unlinkat(int dirFd, const char* path, int flags) {
    return static_cast<int>(faultcalls::Unlinked(dirFd, path, flags));
}
// Folders are never reported to nameWent; only the file call is counted.
int rmdir(const char* path) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_unlinkat, AT_FDCWD, path, AT_REMOVEDIR)));
}
int mkdir(const char* path, mode_t mode) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_mkdirat, AT_FDCWD, path, mode)));
}
int mkdirat(int dirFd, const char* path, mode_t mode) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_mkdirat, dirFd, path, mode)));
}
int ftruncate(int fd, off_t length) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_ftruncate, fd, length)));
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }
int truncate(const char* path, off_t length) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_truncate, path, length)));
}
int truncate64(const char* path, off_t length) { return truncate(path, length); }
int fchmod(int fd, mode_t mode) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_fchmod, fd, mode)));
}
int utimensat(int dirFd, const char* path, const struct timespec times[2], int flags) {
    faultcalls::FileCall();
    return static_cast<int>(faultcalls::Result(::syscall(SYS_utimensat, dirFd, path, times, flags)));
}
int futimens(int fd, const struct timespec times[2]) {
    faultcalls::FileCall();
    // A null path makes utimensat act on the descriptor itself.
    return static_cast<int>(faultcalls::Result(::syscall(SYS_utimensat, fd, nullptr, times, 0)));
}
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t n, unsigned int flags) {
    faultcalls::FileCall();
    return faultcalls::Written(
        faultcalls::Result(::syscall(SYS_copy_file_range, in, inOffset, out, outOffset, n, flags)));
}
ssize_t sendfile(int out, int in, off_t* offset, size_t n) {
    faultcalls::FileCall();
    return faultcalls::Written(faultcalls::Result(::syscall(SYS_sendfile, out, in, offset, n)));
}
ssize_t sendfile64(int out, int in, off_t* offset, size_t n) { return sendfile(out, in, offset, n); }

// The kernel call is an argument, so it is done before Flushed runs the hook; the hook's picture
// therefore follows the real flush.
int fsync(int fd) { return faultcalls::Flushed(::syscall(SYS_fsync, fd), fd, false); }
int fdatasync(int fd) { return faultcalls::Flushed(::syscall(SYS_fdatasync, fd), fd, false); }
int syncfs(int fd) { return faultcalls::Flushed(::syscall(SYS_syncfs, fd), fd, true); }
void sync() {
    ::syscall(SYS_sync);
    // The fd of -1 makes the flush hook flush every file on every filesystem; sync returns
    // nothing, so a failure chosen here is only counted.
    faultcalls::Flushed(0, -1, true);
}

}  // extern "C"

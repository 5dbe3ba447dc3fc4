// The recorded file calls (fs_call_log.h).

#include "tests/platform/fs_call_log.h"

#include "tests/support/support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fscalls {

// Every recorded call, one line each, in order: "name <path> <dev:ino>" for a name a link or
// rename made, "data <dev:ino>" or "folder <path>" for a sync of a file or a folder, "syncfs
// <dev>" and "unlink <path>".
QStringList gCalls;
// When not zero, every linkat fails with this errno before reaching the kernel; link is never
// refused.
int gRefuseWith = 0;
// Counts linkat calls, refused ones included; link does not count.
int gLinkCalls = 0;
int gFailSyncsWith = 0;
QString gRenamedFrom;
int gFailReads = 0;
bool gNoUnnamedFiles = false;
std::function<void(const char* path)> gBeforeCreate;

namespace {

// Returns the path the kernel keeps for an open descriptor, or an empty string when readlink
// fails; readlink writes no terminating NUL, so only its returned length is used.
QString FdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? QFile::decodeName(QByteArray(path, int(n))) : QString();
}

}  // namespace

// A file's identity as "device:inode", the form every log line and the flush checks below use.
QString FileId(const struct stat& st) { return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino); }

namespace {

// The whole path of `path` as a call relative to the open folder `dirfd` names it.
QString PathAt(int dirfd, const char* path) {
    // With AT_FDCWD a relative path is returned as given, not made whole.
    if (dirfd == AT_FDCWD || path[0] == '/') return QFile::decodeName(path);
    return FdPath(dirfd) + QLatin1Char('/') + QFile::decodeName(path);
}

void NoteNameAt(int dirfd, const char* path) {
    struct stat st {};
    // The name is logged only if it can still be looked up; a symbolic link is described by
    // itself, not by its target.
    if (::fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0)
        gCalls << QStringLiteral("name %1 %2").arg(PathAt(dirfd, path), FileId(st));
}

void NoteName(const char* path) { NoteNameAt(AT_FDCWD, path); }

// The call is logged before any forced failure, so a failed sync still shows in the log, with "
// failed" appended.
int NoteSync(int fd, long call) {
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        gCalls << (call == SYS_syncfs ? QStringLiteral("syncfs %1").arg(st.st_dev)
                   : S_ISDIR(st.st_mode) ? QStringLiteral("folder ") + FdPath(fd)
                                         : QStringLiteral("data ") + FileId(st));
    // The kernel sync is skipped altogether while syncs are set to fail.
    if (gFailSyncsWith != 0) {
        gCalls.last() += QStringLiteral(" failed");
        errno = gFailSyncsWith;
        return -1;
    }
    return static_cast<int>(::syscall(call, fd));
}

}  // namespace

QString FileIdOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? FileId(st) : QString();
}

qsizetype Find(const QStringList& calls, const QString& prefix, qsizetype from) {
    // A negative `from` starts at the first call; -1 means no call from there on has the prefix.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < calls.size(); ++i)
        if (calls[i].startsWith(prefix)) return i;
    return -1;
}

// The first call that gave the file `id` a name, or -1.
qsizetype FirstName(const QStringList& calls, const QString& id) {
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i].startsWith(QStringLiteral("name ")) && calls[i].endsWith(QLatin1Char(' ') + id)) return i;
    return -1;
}

// Only calls strictly between `from` and `to` count; a syncfs of the file's device counts as well
// as a sync of the file itself. For id "2049:131" the device is "2049".
bool DataFlushed(const QStringList& calls, qsizetype from, qsizetype to, const QString& id) {
    const QString device = id.section(QLatin1Char(':'), 0, 0);
    for (qsizetype i = from + 1; i < to && i < calls.size(); ++i)
        if (i >= 0 && (calls[i] == QStringLiteral("data ") + id || calls[i] == QStringLiteral("syncfs ") + device))
            return true;
    return false;
}

// As DataFlushed, but for a sync of the folder by its path.
bool FolderFlushed(const QStringList& calls, qsizetype from, qsizetype to, const QString& folder, const QString& id) {
    const QString device = id.section(QLatin1Char(':'), 0, 0);
    for (qsizetype i = from + 1; i < to && i < calls.size(); ++i)
        if (i >= 0 && (calls[i] == QStringLiteral("folder ") + folder || calls[i] == QStringLiteral("syncfs ") + device))
            return true;
    return false;
}

std::string Shown(const QStringList& calls) { return calls.join(QLatin1Char('\n')).toStdString(); }

// A folder on another filesystem than the scratch folders: /dev/shm is a tmpfs.
QString OtherFilesystemFolder() {
    // The process id and the time keep the name apart from other runs.
    const QString other =
        QStringLiteral("/dev/shm/tunarium-calls-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
    struct stat a {}, b {};
    // An empty string means the folder could not be made or it lies on the same device as a new
    // scratch folder, so the caller cannot test a move across filesystems.
    if (!QDir().mkpath(other) || ::stat(QFile::encodeName(other).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(testsupport::NewScratchFolder()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        return {};
    return other;
}

}  // namespace fscalls

using namespace fscalls;

// These definitions take the place of the C library's functions in this program; each makes the
// raw system call itself, so the log and the forced failures see every call.
extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    ++gLinkCalls;
    if (gRefuseWith != 0) {
        errno = gRefuseWith;
        return -1;
    }
    const int result = static_cast<int>(::syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
    if (result == 0) NoteNameAt(newdirfd, newpath);
    return result;
}

extern "C" int link(const char* oldpath, const char* newpath) {
    const int result = static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, oldpath, AT_FDCWD, newpath, 0));
    if (result == 0) NoteName(newpath);
    return result;
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    const int result = static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
    if (result == 0) NoteName(newpath);
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    // The source is kept even when the rename fails.
    gRenamedFrom = QFile::decodeName(from);
    const int result = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
    if (result == 0) NoteName(to);
    return result;
}

// Each sync is logged and routed through NoteSync with its own system call number.
extern "C" int fsync(int fd) { return NoteSync(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return NoteSync(fd, SYS_fdatasync); }
extern "C" int syncfs(int fd) { return NoteSync(fd, SYS_syncfs); }

extern "C" ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    if (gFailReads > 0) {
        // Each forced failure uses one count: the call made with the counter at 2 fails with
        // EINTR, every other with EAGAIN. With 3: EAGAIN, EINTR, EAGAIN, then real reads.
        errno = gFailReads-- == 2 ? EINTR : EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, n, offset));
}

extern "C" int unlink(const char* path) {
    // Logged before the call, so a removal that fails is logged too.
    gCalls << QStringLiteral("unlink ") + QFile::decodeName(path);
    return static_cast<int>(::syscall(SYS_unlink, path));
}

// A name removed in a folder held open is logged by its whole path, as unlink logs it.
extern "C" int unlinkat(int folder, const char* name, int flags) {
    gCalls << QStringLiteral("unlink ") + PathAt(folder, name);
    return static_cast<int>(::syscall(SYS_unlinkat, folder, name, flags));
}

namespace {

int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    // O_TMPFILE shares a bit with O_DIRECTORY, so only the whole mask marks an unnamed file.
    if (gNoUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // The hook sees the whole path before the file is made; an unnamed file does not trigger it.
    if ((flags & O_CREAT) && gBeforeCreate) gBeforeCreate(QFile::encodeName(PathAt(dirfd, path)).constData());
    return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
}

// The mode argument of an open that creates a file (none for any other).
mode_t ModeOf(int flags, va_list args) {
    // A mode is passed only with O_CREAT or O_TMPFILE; it is read as int because variadic
    // arguments are promoted.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(dirfd, path, flags, mode);
}
// The large-file name is the same call.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
// Both names resolve to the same definitions, so every open goes through OpenAt.
extern "C" int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

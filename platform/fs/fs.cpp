#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/fs/replacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
namespace {

using detail::SetError;
using detail::SystemReason;

// Opens `name` without waiting (a FIFO swapped in for a file holds nothing up); O_NONBLOCK
// stays set. An open the system interrupts is made again.
int OpenNoWait(const QByteArray& name, int flags, int folder = AT_FDCWD) {
    int fd = -1;
    do {
        fd = ::openat(folder, name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// True for the status of a regular file; false, with errno EISDIR for a folder and EINVAL for
// anything else (a FIFO, a device, a socket), which is never opened.
bool RegularOrRefused(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

// The open descriptor `fd` checked again by its own status (the path may have been swapped
// since its status was read): `fd` when it is a regular file, with `status` the descriptor's;
// else closed, and -1 with errno EINVAL. A failed open (-1) is handed on as it is.
int KeptWhenStillRegular(int fd, struct stat* status) {
    if (fd >= 0 && (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// OpenCheckedPath's steps for the name `name` looked up from the open folder `folder`.
int OpenCheckedName(int folder, const QByteArray& name, int flags, struct stat* status) {
    *status = {};
    if (::fstatat(folder, name.constData(), status, 0) == 0) {
        if (!RegularOrRefused(*status)) return -1;
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return -1;
    }
    return OpenNoWait(name, flags, folder);
}

// Opens the regular file `path` without waiting; anything else (a FIFO, a device, a folder)
// is refused by its status before it is opened. `status` receives that status (st_mode 0 for
// a file O_CREAT makes). -1 with errno set on failure.
int OpenCheckedPath(const QString& path, int flags, struct stat* status) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    return OpenCheckedName(AT_FDCWD, QFile::encodeName(path), flags, status);
}

// As OpenCheckedPath, and the open descriptor is checked again (the path may have been swapped
// since its status was read); `status` is then the descriptor's.
int OpenRegularFileNonBlocking(const QString& path, int flags, struct stat* status) {
    return KeptWhenStillRegular(OpenCheckedPath(path, flags, status), status);
}

}  // namespace

bool ReplaceFileWithData(const QString& target, const QByteArray& data, QString* error) {
    return detail::ReplaceFile(
        target, [&](detail::ReplacementWriter& w, QString* e) { return w.Write(data.constData(), data.size(), e); },
        error);
}

namespace detail {

namespace {

// Copies the file `in` opened from `source` (-1 with errno set when that failed) to `target`
// as CopyOpened does, and closes it.
bool CopyOpenedAndClose(const QString& target, const QString& source, int in, const struct stat& st, bool keepTime,
                        QString* error, bool targetMissing) {
    if (in < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(source, SystemReason(errno)));
        return false;
    }
    const bool replaced = CopyOpened(target, source, in, st, keepTime, error, targetMissing);
    ::close(in);
    return replaced;
}

}  // namespace

bool ReplaceWithCopyOf(const QString& target, const QString& source, bool keepTime, QString* error) {
    struct stat st {};
    const int in = OpenRegularFileNonBlocking(source, O_RDONLY, &st);
    return CopyOpenedAndClose(target, source, in, st, keepTime, error, false);
}

bool ReplaceWithCopyOfScanned(const QString& target, const QString& source, const struct stat& status, bool keepTime,
                              QString* error) {
    return ReplaceWithCopyOfScannedAt(target, AT_FDCWD, QFile::encodeName(source), source, status, keepTime, error);
}

bool ReplaceWithCopyOfScannedAt(const QString& target, int sourceFolder, const QByteArray& name, const QString& source,
                                const struct stat& status, bool keepTime, QString* error) {
    if (!S_ISREG(status.st_mode) || name.isEmpty()) {
        SetError(error, QStringLiteral("%1: %2").arg(source, SystemReason(EINVAL)));
        return false;
    }
    // Opened without waiting: a path swapped for a FIFO since the scan gives a short copy,
    // which fails.
    const int in = OpenNoWait(name, O_RDONLY, sourceFolder);
    return CopyOpenedAndClose(target, source, in, status, keepTime, error, true);
}

bool CopyOpened(const QString& target, const QString& source, int in, const struct stat& st, bool keepTime,
                QString* error, bool targetMissing) {
    const qint64 size = st.st_size;
    return ReplaceFile(
        target,
        [&](ReplacementWriter& w, QString* e) {
            qint64 copied = 0;
            if (!w.CopyFrom(in, &copied, e, size)) return false;
            if (copied != size) {
                SetError(e, QStringLiteral("short read from %1").arg(source));
                return false;
            }
            // The copy carries the source's times from the start (renaming does not change them).
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (keepTime && !w.SetTimes(times)) {
                SetError(e, QStringLiteral("%1: %2").arg(target, SystemReason(errno)));
                return false;
            }
            return true;
        },
        error, targetMissing, keepTime ? Naming::AtFlush : Naming::AtOnce);
}

}  // namespace detail

bool ReplaceFileWithCopy(const QString& target, const QString& source, QString* error) {
    return detail::ReplaceWithCopyOf(target, source, false, error);
}

bool MakeFolder(const QString& path, bool* created) {
    QString madeTop;
    const bool made = MakeFolders(path, &madeTop);
    if (created) *created = !madeTop.isEmpty();
    return made;
}

bool MakeFolders(const QString& path, QString* madeTop) {
    madeTop->clear();
    const QByteArray name = QFile::encodeName(path);
    int made = ::mkdir(name.constData(), 0777);
    QString above;
    if (made != 0 && errno == ENOENT) {
        const QString parent = QFileInfo(QDir::cleanPath(path)).path();
        if (parent != QDir::cleanPath(path) && MakeFolders(parent, &above)) made = ::mkdir(name.constData(), 0777);
    }
    if (made == 0) {
        *madeTop = above.isEmpty() ? path : above;
        return true;
    }
    return errno == EEXIST && QFileInfo(path).isDir();
}

bool SameFile(const QString& a, const QString& b) {
    struct stat sa{}, sb{};
    if (::lstat(QFile::encodeName(a).constData(), &sa) != 0 || S_ISLNK(sa.st_mode)) return false;
    if (::lstat(QFile::encodeName(b).constData(), &sb) != 0 || S_ISLNK(sb.st_mode)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsSymbolicLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool SameTarget(const QString& a, const QString& b) {
    struct stat sa{}, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int OpenRegularFile(const QString& path, int flags, qint64* size) {
    struct stat st {};
    const int fd = OpenRegularFileNonBlocking(path, flags, &st);
    if (fd >= 0 && !ClearNonBlocking(fd)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (fd >= 0 && size) *size = st.st_size;
    return fd;
}

int OpenRegularFileToRead(const QString& path, qint64* size) {
    return OpenRegularFileToReadAt(AT_FDCWD, QFile::encodeName(path), size);
}

int OpenRegularFileToReadAt(int folder, const QByteArray& name, qint64* size) {
    if (name.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    struct stat st {};
    const int fd = OpenCheckedName(folder, name, O_RDONLY, &st);
    if (fd >= 0 && size) *size = st.st_size;
    return fd;
}

int OpenRegularFileItselfToRead(const QString& path, struct stat* opened, bool* itself) {
    *opened = {};
    *itself = false;
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    if (::fstatat(AT_FDCWD, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    int fd = -1;
    bool direct = false;  // opened at the name itself, O_NOFOLLOW
    if (S_ISLNK(named.st_mode)) {
        fd = OpenRegularFileToRead(path);
    } else if (!RegularOrRefused(named)) {
        return -1;
    } else {
        fd = OpenNoWait(name, O_RDONLY | O_NOFOLLOW);
        direct = fd >= 0;
        // A link put at the name since the look is opened through it, as any link is.
        if (fd < 0 && errno == ELOOP) fd = OpenRegularFileToRead(path);
    }
    // Something swapped in for the file between the look and the open is not kept.
    fd = KeptWhenStillRegular(fd, opened);
    if (fd < 0) {
        *opened = {};
        return -1;
    }
    *itself = direct && opened->st_dev == named.st_dev && opened->st_ino == named.st_ino;
    return fd;
}

int OpenFileBelow(const QString& folder, const QString& path, int flags) {
    const QString top = QDir::cleanPath(folder);
    const QString file = QDir::cleanPath(path);
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    if (top.isEmpty() || !QDir::isAbsolutePath(top) || !file.startsWith(prefix) || file.size() == prefix.size()) {
        errno = EXDEV;
        return -1;
    }
    // The notes' walk to the folder that holds the file: it refuses an empty, "." or ".." part
    // before any call (errno then stays EXDEV) and follows no link on the way.
    QByteArray name;
    errno = EXDEV;
    const int at = OpenFolderOfNameBelow(top, file.mid(prefix.size()), &name);
    if (at < 0) return -1;
    int fd = -1;
    struct stat st {};
    if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fd = -1;
    } else if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
    } else if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
    } else {
        fd = OpenNoWait(name, (flags & ~O_CREAT) | O_NOFOLLOW, at);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ClearNonBlocking(fd))) {
            ::close(fd);
            fd = -1;
            errno = EINVAL;
        }
    }
    const int err = errno;
    ::close(at);
    errno = err;
    return fd;
}

bool SyncFile(const QString& path, QString* error) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(path, SystemReason(errno)));
        return false;
    }
    detail::FlushAppendsFirst();
    const bool synced = ::fsync(fd) == 0;
    if (!synced) SetError(error, SystemReason(errno));
    ::close(fd);
    return synced;
}

}  // namespace fs

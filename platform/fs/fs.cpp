#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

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

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

bool ReplaceFileWithData(const QString& target, const QByteArray& data, QString* error) {
    return detail::ReplaceFile(
        target, [&](detail::ReplacementWriter& w, QString* e) { return w.Write(data.constData(), data.size(), e); },
        error);
}

namespace detail {

bool ReplaceWithCopyOf(const QString& target, const QString& source, bool keepTime, QString* error, bool scanned) {
    const auto failOpen = [&] {
        SetError(error, QStringLiteral("%1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    };
    const QByteArray name = QFile::encodeName(source);
    struct stat st {};
    // Anything but a regular file is refused before it is opened (unless a scan just saw it).
    if (!scanned && ::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return failOpen();
    }
    // The open does not block should the path have been swapped for a FIFO; the flag has no
    // effect on reading a regular file, so it stays set.
    if (source.isEmpty()) {
        errno = ENOENT;
        return failOpen();
    }
    int in = -1;
    do {
        in = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0) return failOpen();
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return failOpen();
    }
    const bool replaced = CopyOpened(target, source, in, st, keepTime, error, scanned);
    ::close(in);
    return replaced;
}

bool ReplaceWithCopyOfScanned(const QString& target, const QString& source, const struct stat& status, bool keepTime,
                              QString* error) {
    if (!S_ISREG(status.st_mode) || source.isEmpty()) {
        SetError(error, QStringLiteral("%1: %2").arg(source, QString::fromLocal8Bit(std::strerror(EINVAL))));
        return false;
    }
    // Opened without waiting: a path swapped for a FIFO since the scan gives a short copy,
    // which fails.
    const QByteArray name = QFile::encodeName(source);
    int in = -1;
    do {
        in = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const bool replaced = CopyOpened(target, source, in, status, keepTime, error, true);
    ::close(in);
    return replaced;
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
                SetError(e, QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
                return false;
            }
            return true;
        },
        error, targetMissing);
}

}  // namespace detail

bool ReplaceFileWithCopy(const QString& target, const QString& source, QString* error) {
    return detail::ReplaceWithCopyOf(target, source, false, error);
}

bool MoveFileReplacing(const QString& source, const QString& target, QString* error) {
    if (!QFileInfo(source).isFile()) {
        SetError(error, QStringLiteral("%1 does not exist").arg(source));
        return false;
    }
    if (SameFile(source, target)) return true;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) == 0) return true;
    if (errno != EXDEV) {
        SetError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const qint64 size = QFileInfo(source).size();
    if (!ReplaceFileWithCopy(target, source, error)) return false;
    if (QFileInfo(target).size() != size) {
        SetError(error, QStringLiteral("copy of %1 is incomplete").arg(source));
        return false;
    }
    if (!QFile::remove(source)) {
        // The copy is whole; a source that cannot be removed leaves two copies, never none.
        SetError(error, QStringLiteral("%1 could not be removed after copying").arg(source));
        return false;
    }
    return true;
}

bool SameFile(const QString& a, const QString& b) {
    struct stat sa{}, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Opens a regular file without blocking (O_NONBLOCK stays set); see OpenRegularFile.
int OpenRegularFileNonBlocking(const QString& path, int flags, qint64* size) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return -1;
    }
    // The path may have been swapped for a FIFO since the check: the open must not wait for
    // a writer either, and the descriptor is checked again.
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (size) *size = st.st_size;
    return fd;
}

}  // namespace

bool ClearNonBlocking(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ((status & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0);
}

int OpenRegularFile(const QString& path, int flags, qint64* size) {
    const int fd = OpenRegularFileNonBlocking(path, flags, size);
    if (fd >= 0 && !ClearNonBlocking(fd)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int OpenRegularFileToRead(const QString& path, qint64* size) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && size) *size = st.st_size;
    return fd;
}

bool SyncFile(const QString& path, QString* error) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) SetError(error, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return synced;
}

}  // namespace fs

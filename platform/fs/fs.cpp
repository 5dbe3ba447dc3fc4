#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

// Opens a QSaveFile beside `target`, keeping the permissions of an existing target.
bool OpenSaveFile(QSaveFile& out, const QString& target, QString* error) {
    out.setDirectWriteFallback(false);
    // Unbuffered, so that a short write (full disk, size limit) fails here instead of being
    // committed as a truncated file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        SetError(error, out.errorString());
        return false;
    }
    return true;
}

bool Commit(QSaveFile& out, const QString& target, QString* error) {
    QFile::Permissions perms;
    const bool existed = QFileInfo::exists(target);
    if (existed) perms = QFileInfo(target).permissions();
    if (!out.commit()) {
        SetError(error, out.errorString());
        return false;
    }
    if (existed) QFile::setPermissions(target, perms);
    return true;
}

// Writes all `n` bytes. The file device reports a short write (a full disk, a file size limit)
// as a count without an error; writing the rest then fails with the system's reason, so that
// the device's error text says why instead of "Unknown error".
bool WriteWhole(QSaveFile& out, const char* data, qint64 n) {
    while (n > 0) {
        const qint64 written = out.write(data, n);
        if (written <= 0) return false;
        data += written;
        n -= written;
    }
    return true;
}

}  // namespace

bool ReplaceFileWithData(const QString& target, const QByteArray& data, QString* error) {
    QSaveFile out(target);
    if (!OpenSaveFile(out, target, error)) return false;
    if (!WriteWhole(out, data.constData(), data.size())) {
        SetError(error, out.errorString());
        out.cancelWriting();
        return false;
    }
    return Commit(out, target, error);
}

bool ReplaceFileWithCopy(const QString& target, const QString& source, QString* error) {
    QFile in;
    const int fd = OpenRegularFile(source, O_RDONLY);
    if (fd < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        SetError(error, in.errorString());
        return false;
    }
    QSaveFile out(target);
    if (!OpenSaveFile(out, target, error)) return false;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            SetError(error, in.errorString());
            out.cancelWriting();
            return false;
        }
        if (n == 0) break;
        if (!WriteWhole(out, buffer.constData(), n)) {
            SetError(error, out.errorString());
            out.cancelWriting();
            return false;
        }
        copied += n;
    }
    if (copied != in.size()) {
        SetError(error, QStringLiteral("short read from %1").arg(source));
        out.cancelWriting();
        return false;
    }
    return Commit(out, target, error);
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

int OpenRegularFile(const QString& path, int flags, qint64* size) {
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
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (size) *size = st.st_size;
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

DurabilityBatch::DurabilityBatch() {}
DurabilityBatch::~DurabilityBatch() {}

}  // namespace fs

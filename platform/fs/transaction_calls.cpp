/*
 * Thin wrappers over POSIX name calls used by command transactions. Each changing call encodes its
 * path with QFile::encodeName and, on failure, puts the system's strerror text into `error`. After
 * a folder removal, an unlink or a rename, the changed folders go to detail::SyncFolderNowOrLater,
 * which flushes them now or at the running durability batch's flush. CutFile and RemoveWorkFile
 * flush nothing, and SyncFolderOf always flushes at once.
 */
#include "platform/fs/transaction_calls.h"

#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

bool RemoveFolder(const QString& path, QString* error) {
    if (::rmdir(QFile::encodeName(path).constData()) != 0) {
        detail::SetError(error, detail::SystemReason(errno));
        return false;
    }
    // The folder is already gone here, so a false return from a failed flush does not bring it
    // back.
    return detail::SyncFolderNowOrLater(path, error);
}

bool RemoveFolderAt(int folder, const QByteArray& name, const QString& path, QString* error) {
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
        detail::SetError(error, detail::SystemReason(errno));
        return false;
    }
    return detail::SyncFolderNowOrLater(path, error);
}

bool CutFile(const QString& path, qint64 size, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        detail::SetError(error, detail::SystemReason(errno));
        return false;
    }
    struct stat st {};
    bool cut = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A failed fstat and a file that is not regular both report EINVAL.
    if (!cut) errno = EINVAL;
    else if (st.st_size > size) cut = ::ftruncate(fd, off_t(size)) == 0;
    if (!cut) detail::SetError(error, detail::SystemReason(errno));
    ::close(fd);
    return cut;
}

bool RemoveNameAt(int folder, const QByteArray& name, const QString& path, QString* error) {
    if (::unlinkat(folder, name.constData(), 0) != 0) {
        detail::SetError(error, detail::SystemReason(errno));
        return false;
    }
    return detail::SyncFolderNowOrLater(path, error);
}

bool RenameEntry(const QString& from, const QString& to, QString* error) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        detail::SetError(error, detail::SystemReason(errno));
        return false;
    }
    // The new name's folder last: a record naming the new place is written after both.
    const bool oldFolder = detail::SyncFolderNowOrLater(from, error);
    // Both folders are handed to the flush whatever the first one's result, and the rename stands
    // even when this returns false.
    return detail::SyncFolderNowOrLater(to, error) && oldFolder;
}

bool SyncFolderOf(const QString& path, QString* error) { return detail::SyncFolderNow(path, error); }

bool SyncFolderNowOrLaterOf(const QString& path, QString* error) { return detail::SyncFolderNowOrLater(path, error); }

bool SyncWithBatch(int fd, const QString& path, QString* error) {
    return detail::SyncNowOrLater(fd, path, false, error);
}

bool RemoveWorkFile(const QString& path) { return ::unlink(QFile::encodeName(path).constData()) == 0; }

}  // namespace fs

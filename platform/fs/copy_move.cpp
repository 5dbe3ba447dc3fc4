// Copies that keep the source's modification time, and moves that never replace a file.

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

QString SystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A name beside `target` that nothing uses yet, for a copy on its way there.
QString FreeNameBeside(const QString& target) {
    for (int n = 0;; ++n) {
        const QString candidate = target + QStringLiteral(".moving") + (n ? QString::number(n) : QString());
        struct stat st {};
        if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0 && errno == ENOENT) return candidate;
    }
}

// Renames `from` to `to` unless something is at `to`: 0, EEXIST for a conflict, or the error.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A filesystem without the no-replace rename: a hard link refuses an existing name.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    return errno;
}

}  // namespace

bool CopyFileKeepingTime(const QString& target, const QString& source, QString* error) {
    return detail::ReplaceWithCopyOf(target, source, true, error);
}

bool CopyNewFileKeepingTime(const QString& target, const QString& source, const struct stat& sourceStatus,
                            QString* error) {
    return detail::ReplaceWithCopyOfScanned(target, source, sourceStatus, true, error);
}

namespace {

bool HardLinkUnsupported(int err) {
    return err == EXDEV || err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// Puts a whole copy of `source` (whose status is `st`) at `target` without replacing anything:
// written beside the target, flushed to disk even inside a durability batch (the source may go
// right after), checked for its size and given the source's modification time.
MoveOutcome PlaceCopy(const QString& source, const struct stat& st, const QString& target, QString* error) {
    const QString staging = FreeNameBeside(target);
    const QByteArray staged = QFile::encodeName(staging);
    if (!CopyFileKeepingTime(staging, source, error)) {
        ::unlink(staged.constData());
        return MoveOutcome::Failed;
    }
    if (QFileInfo(staging).size() != st.st_size || !SyncFile(staging, error)) {
        if (QFileInfo(staging).size() != st.st_size)
            SetError(error, QStringLiteral("copy of %1 is incomplete").arg(source));
        ::unlink(staged.constData());
        return MoveOutcome::Failed;
    }
    const int placed = RenameNoReplace(staged, QFile::encodeName(target));
    if (placed != 0) {
        ::unlink(staged.constData());
        errno = placed;
        SetError(error, placed == EEXIST ? QStringLiteral("%1 exists already").arg(target) : SystemReason());
        return placed == EEXIST ? MoveOutcome::Conflict : MoveOutcome::Failed;
    }
    return MoveOutcome::Moved;
}

// The regular file `source` (its status in `st`) when nothing is at `target`: Moved to go on,
// else the outcome to give.
MoveOutcome CheckPlacement(const QByteArray& from, const QByteArray& to, const QString& source,
                           const QString& target, struct stat* st, QString* error) {
    if (::stat(from.constData(), st) != 0 || !S_ISREG(st->st_mode)) {
        SetError(error, QStringLiteral("%1 does not exist").arg(source));
        return MoveOutcome::Failed;
    }
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0) {
        SetError(error, QStringLiteral("%1 exists already").arg(target));
        return MoveOutcome::Conflict;
    }
    return MoveOutcome::Moved;
}

}  // namespace

MoveOutcome MoveFileNoReplace(const QString& source, const QString& target, QString* error) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    const MoveOutcome checked = CheckPlacement(from, to, source, target, &st, error);
    if (checked != MoveOutcome::Moved) return checked;
    const int renamed = RenameNoReplace(from, to);
    if (renamed == 0) return MoveOutcome::Moved;
    if (renamed == EEXIST) {
        SetError(error, QStringLiteral("%1 exists already").arg(target));
        return MoveOutcome::Conflict;
    }
    if (renamed != EXDEV) {
        errno = renamed;
        SetError(error, SystemReason());
        return MoveOutcome::Failed;
    }

    // Across filesystems: a whole copy first, its name on disk (the two filesystems keep no
    // order between them), then the source goes.
    const MoveOutcome placed = PlaceCopy(source, st, target, error);
    if (placed != MoveOutcome::Moved) return placed;
    detail::SyncFolderNow(target);
    if (::unlink(from.constData()) != 0) {
        // The copy is whole; a source that cannot be removed leaves two copies, never none.
        SetError(error, QStringLiteral("%1 could not be removed after copying").arg(source));
        ::unlink(to.constData());
        return MoveOutcome::Failed;
    }
    return MoveOutcome::Moved;
}

MoveOutcome PlaceFileNoReplace(const QString& source, const QString& target, QString* error) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // A hard link refuses any name already taken, and a folder; it gives the new name to what
    // is at `source` as a rename would. The new name reaches the disk with its folder: at once,
    // or at the durability batch's next flush.
    if (::link(from.constData(), to.constData()) == 0) {
        detail::SyncFolderNowOrLater(target);
        return MoveOutcome::Moved;
    }
    const int err = errno;
    struct stat st {};
    if (err == ENOENT && ::lstat(from.constData(), &st) != 0) {
        SetError(error, QStringLiteral("%1 does not exist").arg(source));
        return MoveOutcome::Failed;
    }
    if (err == EEXIST) {
        SetError(error, QStringLiteral("%1 exists already").arg(target));
        return MoveOutcome::Conflict;
    }
    if (!HardLinkUnsupported(err)) {
        errno = err;
        SetError(error, SystemReason());
        return MoveOutcome::Failed;
    }
    // No hard links here: a whole copy of a regular file.
    const MoveOutcome checked = CheckPlacement(from, to, source, target, &st, error);
    if (checked != MoveOutcome::Moved) return checked;
    return PlaceCopy(source, st, target, error);
}

qint64 ModifiedSeconds(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<qint64>(st.st_mtim.tv_sec);
}

}  // namespace fs

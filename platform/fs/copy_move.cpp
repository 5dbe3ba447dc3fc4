// Copies that keep the source's modification time, and the moves.

#include "platform/fs/copy_at_flush.h"
#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
namespace {

using detail::SetError;
using detail::SystemReason;

bool HardLinkUnsupported(int err) {
    return err == EXDEV || err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// True when the empty regular file at `to` is a placeholder that RenameNoReplace made and a
// killed run left: a work file of this program lies beside it (`to` and six characters; not
// `except`, the one being placed now), which that run was about to rename over it. A user's
// empty file has no such file beside it and stays.
bool LeftPlaceholder(const QByteArray& to, const QByteArray& except = QByteArray()) {
    struct stat st {};
    if (::lstat(to.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    const QByteArray folder = to.contains('/') ? to.left(to.lastIndexOf('/')) : QByteArray(".");
    const QString name = QFile::decodeName(to.mid(to.lastIndexOf('/') + 1));
    DIR* dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir) return false;
    const QByteArray exceptName = except.mid(except.lastIndexOf('/') + 1);
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        if (exceptName != e->d_name && IsNameBeside(QFile::decodeName(e->d_name), name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Renames `from` to `to` unless something is at `to`: 0, EEXIST for a conflict, or the error.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    // A placeholder that a killed run left there is no conflict: it goes, and the name is taken.
    if (LeftPlaceholder(to, from)) ::unlink(to.constData());
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A filesystem without the no-replace rename: a hard link refuses an existing name.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (!HardLinkUnsupported(errno)) return errno;
    // Neither (exFAT through FUSE, some network filesystems): the name is taken by an exclusive
    // create, which refuses an existing name as the link does, and the file is renamed over the
    // empty file this call made there.
    const int placeholder = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    if (::rename(from.constData(), to.constData()) == 0) return 0;
    const int err = errno;
    ::unlink(to.constData());
    return err;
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
    if (::lstat(to.constData(), &existing) == 0 && !LeftPlaceholder(to)) {
        SetError(error, QStringLiteral("%1 exists already").arg(target));
        return MoveOutcome::Conflict;
    }
    return MoveOutcome::Moved;
}

// The one way a file reaches another filesystem. Puts a whole copy of the regular file `source`
// (whose status is `st`) at `target`: written beside the target, given the source's times and
// its permissions (a replaced file's own ones when `replace`), checked for its length and
// flushed to disk; renamed into place, over a file at `target` only when `replace` (else a file
// there is a Conflict); and the target's folder flushed, so that the new name is on disk before
// the caller lets the source go, whatever a durability batch flushed before (two filesystems
// keep no order between their changes). Failed leaves no copy behind, except after a rename
// that replaced the target: when the folder cannot be flushed then, the new content stays at
// `target` (and the caller keeps the source).
MoveOutcome CopyAcross(const QString& source, const struct stat& st, const QString& target, bool replace,
                       QString* error) {
    const QByteArray to = QFile::encodeName(target);
    const int in = OpenRegularFileToRead(source);
    if (in < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(source, SystemReason(errno)));
        return MoveOutcome::Failed;
    }
    mode_t mode = st.st_mode & 0777;
    struct stat old {};
    if (replace && ::stat(to.constData(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
    QByteArray work;
    const int out = detail::CreateBeside(to, 0600, &work);
    if (out < 0) {
        SetError(error, SystemReason(errno));
        ::close(in);
        return MoveOutcome::Failed;
    }
    const auto fail = [&](const QString& reason) {
        ::close(out);
        ::unlink(work.constData());
        SetError(error, reason);
        return MoveOutcome::Failed;
    };
    detail::ReplacementWriter writer(out);
    qint64 copied = 0;
    QString reason;
    const bool read = writer.CopyFrom(in, &copied, &reason, st.st_size);
    ::close(in);
    if (!read) return fail(reason);
    if (copied != st.st_size) return fail(QStringLiteral("copy of %1 is incomplete").arg(source));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!writer.SetTimes(times) || ::fchmod(out, mode) != 0) return fail(SystemReason(errno));
    // The copy's data is on disk before any name of it is.
    detail::FlushAppendsFirst();
    if (::fsync(out) != 0) return fail(SystemReason(errno));
    if (::close(out) != 0) {
        const int err = errno;
        ::unlink(work.constData());
        SetError(error, SystemReason(err));
        return MoveOutcome::Failed;
    }
    const int renamed = replace ? (::rename(work.constData(), to.constData()) == 0 ? 0 : errno)
                                : RenameNoReplace(work, to);
    if (renamed != 0) {
        ::unlink(work.constData());
        SetError(error, renamed == EEXIST ? QStringLiteral("%1 exists already").arg(target) : SystemReason(renamed));
        return renamed == EEXIST ? MoveOutcome::Conflict : MoveOutcome::Failed;
    }
    if (!detail::SyncFolderNow(target, &reason)) {
        // The new name may not be on disk: the caller must keep the source. A new name is taken
        // back (a replaced file cannot be).
        if (!replace) ::unlink(to.constData());
        SetError(error, reason);
        return MoveOutcome::Failed;
    }
    return MoveOutcome::Moved;
}

}  // namespace

bool CopyFileKeepingTime(const QString& target, const QString& source, QString* error) {
    return detail::ReplaceWithCopyOf(target, source, true, error);
}

bool CopyNewFileKeepingTime(const QString& target, const QString& source, const struct stat& sourceStatus,
                            QString* error) {
    return detail::ReplaceWithCopyOfScanned(target, source, sourceStatus, true, error);
}

bool CopyNewFileKeepingTimeAt(const QString& target, int sourceFolder, const QByteArray& name, const QString& source,
                              const struct stat& sourceStatus, QString* error) {
    return detail::ReplaceWithCopyOfScannedAt(target, sourceFolder, name, source, sourceStatus, true, error);
}

bool CopyNewFileAtFlush(const QString& target, const QString& source, QString* error) {
    qint64 size = 0;
    const int in = OpenRegularFileToRead(source, &size);
    if (in < 0) {
        SetError(error, QStringLiteral("%1: %2").arg(source, SystemReason(errno)));
        return false;
    }
    const bool copied = detail::ReplaceFile(
        target,
        [&](detail::ReplacementWriter& w, QString* e) {
            qint64 written = 0;
            if (!w.CopyFrom(in, &written, e, size)) return false;
            if (written == size) return true;
            SetError(e, QStringLiteral("short read from %1").arg(source));
            return false;
        },
        error, true, detail::Naming::AtFlush);
    ::close(in);
    return copied;
}

bool MoveFileReplacing(const QString& source, const QString& target, QString* error) {
    const QByteArray from = QFile::encodeName(source);
    struct stat st {};
    if (::stat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetError(error, QStringLiteral("%1 does not exist").arg(source));
        return false;
    }
    if (SameFile(source, target)) return true;
    if (::rename(from.constData(), QFile::encodeName(target).constData()) == 0) return true;
    if (errno != EXDEV) {
        SetError(error, SystemReason(errno));
        return false;
    }
    if (CopyAcross(source, st, target, true, error) != MoveOutcome::Moved) return false;
    if (::unlink(from.constData()) != 0) {
        // The whole copy has replaced the target; the source that cannot be removed stays as well.
        SetError(error, QStringLiteral("%1 could not be removed after copying").arg(source));
        return false;
    }
    return true;
}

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
        SetError(error, SystemReason(renamed));
        return MoveOutcome::Failed;
    }
    // Across filesystems: a whole copy, its name on disk, then the source goes.
    const MoveOutcome placed = CopyAcross(source, st, target, false, error);
    if (placed != MoveOutcome::Moved) return placed;
    if (::unlink(from.constData()) != 0) {
        // A source that cannot be removed keeps its place: the copy goes again, and the file is
        // where it was, once.
        SetError(error, QStringLiteral("%1 could not be removed after copying").arg(source));
        ::unlink(to.constData());
        return MoveOutcome::Failed;
    }
    return MoveOutcome::Moved;
}

namespace {

// After the hard link of `source` to `target` failed with `err` (`sourceGone`: nothing is at the
// source's name): a name already taken is a conflict; where hard links cannot be made, a whole
// copy of the regular file is placed instead.
MoveOutcome PlaceAfterLinkFailed(int err, bool sourceGone, const QString& source, const QString& target,
                                 QString* error) {
    if (err == ENOENT && sourceGone) {
        SetError(error, QStringLiteral("%1 does not exist").arg(source));
        return MoveOutcome::Failed;
    }
    if (err == EEXIST) {
        SetError(error, QStringLiteral("%1 exists already").arg(target));
        return MoveOutcome::Conflict;
    }
    if (!HardLinkUnsupported(err)) {
        SetError(error, SystemReason(err));
        return MoveOutcome::Failed;
    }
    // No hard links here: a whole copy of a regular file.
    struct stat st {};
    const MoveOutcome checked =
        CheckPlacement(QFile::encodeName(source), QFile::encodeName(target), source, target, &st, error);
    if (checked != MoveOutcome::Moved) return checked;
    return CopyAcross(source, st, target, false, error);
}

}  // namespace

MoveOutcome PlaceFileNoReplace(const QString& source, const QString& target, QString* error) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // A hard link refuses any name already taken, and a folder; it gives the new name to what
    // is at `source` as a rename would. The new name reaches the disk with its folder: at once,
    // or at the durability batch's next flush.
    if (::link(from.constData(), to.constData()) == 0) {
        QString reason;
        if (detail::SyncFolderNowOrLater(target, &reason)) return MoveOutcome::Moved;
        ::unlink(to.constData());
        SetError(error, reason);
        return MoveOutcome::Failed;
    }
    const int err = errno;
    struct stat st {};
    return PlaceAfterLinkFailed(err, err == ENOENT && ::lstat(from.constData(), &st) != 0, source, target, error);
}

MoveOutcome PlaceFileNoReplaceAt(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                                 const QString& source, const QString& target, QString* error) {
    if (::linkat(fromFolder, fromName.constData(), toFolder, toName.constData(), 0) == 0) {
        QString reason;
        if (detail::SyncFolderNowOrLater(target, &reason)) return MoveOutcome::Moved;
        ::unlinkat(toFolder, toName.constData(), 0);
        SetError(error, reason);
        return MoveOutcome::Failed;
    }
    const int err = errno;
    struct stat st {};
    const bool gone = err == ENOENT && ::fstatat(fromFolder, fromName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    return PlaceAfterLinkFailed(err, gone, source, target, error);
}

qint64 ModifiedSeconds(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<qint64>(st.st_mtim.tv_sec);
}

}  // namespace fs

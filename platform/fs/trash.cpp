// The desktop trash (the freedesktop.org trash layout): a file goes into the home trash when it
// lies on the home trash's filesystem and can be renamed into it, else into the trash at the
// top of its own mount.
// QFile::moveToTrash is not used: the Qt this program builds on was seen to make a trash's
// "files" and "info" folders in the working folder instead, and to look the mounts up again
// for every file.

#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
namespace {

bool IsRealFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` a folder of this user's only (when missing); true when it is a folder, not a link.
bool EnsureFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    return IsRealFolder(path);
}

// A trash folder with its "files" and "info" folders in place; false when it cannot be used.
bool EnsureTrash(const QByteArray& trash) {
    return EnsureFolder(trash) && EnsureFolder(trash + "/files") && EnsureFolder(trash + "/info");
}

// What tells two mounts apart: the mount's id where the system gives it (a bind mount of a folder
// lies on the same device as the folder but is a mount of its own, which a rename cannot
// leave), else the device.
quint64 MountOf(const QByteArray& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
        return sx.stx_mnt_id;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return ~quint64(0);
    return static_cast<quint64>(st.st_dev) | (quint64(1) << 63);
}

// The folder at the top of the mount that holds the absolute `path` (the last parent on its
// mount; "/" for the root filesystem).
QByteArray MountTop(const QByteArray& path) {
    QByteArray top = path;
    const qsizetype cut = top.lastIndexOf('/');
    top = cut <= 0 ? QByteArray("/") : top.left(cut);  // the file's folder is on its mount
    const quint64 mount = MountOf(top);
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        if (MountOf(parent) != mount) return top;
        top = parent;
    }
    return top;
}

// The trash folders that may take a file on `device` at the absolute `path`, in the order to
// try them: the home trash when the file lies on its filesystem, then the trash at the top of
// the file's own mount (a rename into the home trash fails when the file lies on another mount
// of the same filesystem, a bind mount). The mount's trash is its shared ".Trash" folder's
// folder of this user when that is safe (a real folder, not a link, with the sticky bit),
// else the user's own ".Trash-<uid>". Folders are made when a trash is tried.
struct Trash {
    QByteArray folder;
    bool home = false;  // the home trash: only a file on another mount passes it by
};
QList<Trash> TrashesFor(const QByteArray& path, dev_t device) {
    QList<Trash> trashes;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QByteArray home = QFile::encodeName(QDir::cleanPath(dataHome));
    QDir().mkpath(QFile::decodeName(home));
    struct stat st {};
    if (::stat(home.constData(), &st) == 0 && st.st_dev == device) trashes.append({home + "/Trash", true});
    const QByteArray top = MountTop(path);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    struct stat shared {};
    if (::lstat((base + "/.Trash").constData(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX))
        trashes.append({base + "/.Trash/" + uid});
    trashes.append({base + "/.Trash-" + uid});
    return trashes;
}

// The names a file called `fileName` may take in a trash, in the order they are tried: its own
// name, then that name with ".2" up to ".100" after it, then with a random number after it. A
// trash that holds many files of one name (the first track of every album, trashed over the
// years) costs each new one at most the numbered tries, not one try per file of that name before
// it; and there is always a free name to be found.
constexpr int kNumberedNames = 100;
constexpr int kRandomNames = 100;
QString TrashName(const QString& fileName, int attempt) {
    if (attempt == 1) return fileName;
    if (attempt <= kNumberedNames) return fileName + QLatin1Char('.') + QString::number(attempt);
    return fileName + QLatin1Char('.') + QString::number(QRandomGenerator::system()->generate64() % 1000000000000ULL);
}

// Moves `source` into the trash folder `trash` (made when missing) under a name that neither its
// files nor its info files use yet: the info file is made first (exclusively), so that no other
// program takes the name meanwhile. 0 when moved; else the error (EXDEV: the trash lies on
// another mount), and the file stays where it was.
int MoveInto(const QByteArray& trash, const QByteArray& source, const QString& fileName, const QByteArray& info,
             QString* inTrash) {
    if (!EnsureTrash(trash)) return ENOTDIR;
    for (int attempt = 1; attempt <= kNumberedNames + kRandomNames; ++attempt) {
        const QString name = TrashName(fileName, attempt);
        const QByteArray target = trash + "/files/" + QFile::encodeName(name);
        const QByteArray infoPath = trash + "/info/" + QFile::encodeName(name) + ".trashinfo";
        struct stat taken {};
        if (::lstat(target.constData(), &taken) == 0) continue;
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // The info file must be whole before the file moves (a full disk refuses its bytes, some
        // filesystems only at the close): else the file stays and no info file is left.
        const ssize_t wrote = ::write(fd, info.constData(), static_cast<size_t>(info.size()));
        int err = wrote == info.size() ? 0 : wrote < 0 ? errno : ENOSPC;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err == 0 && ::rename(source.constData(), target.constData()) != 0) err = errno;
        if (err != 0) {
            ::unlink(infoPath.constData());
            return err;
        }
        if (inTrash) *inTrash = QFile::decodeName(target);
        // The move reaches the disk now, or at the durability batch's next flush, through a flush
        // of the moved file itself: that takes the rename whole (a journal commit on ext4 and
        // XFS; on btrfs the file's log with its old folder), where a flush of the trash folder
        // alone can bring the file back under both names after a power cut (btrfs).
        if (DurabilityBatch::Active()) {
            detail::SyncNowOrLater(-1, QFile::decodeName(target), true, nullptr);
        } else {
            const int moved = ::open(target.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (moved >= 0) {
                ::fsync(moved);
                ::close(moved);
            }
        }
        return 0;
    }
    return EEXIST;
}

}  // namespace

bool MoveToTrash(const QString& path, QString* inTrash) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray source = QFile::encodeName(absolute);
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0) return false;
    // The mount is found from the folder's real path: a link on the way may lead to another
    // filesystem, whose trash lies at the top of that filesystem, not beside the link.
    const QString realFolder = QFileInfo(QFileInfo(absolute).path()).canonicalFilePath();
    if (realFolder.isEmpty()) return false;
    const QString fileName = QFileInfo(absolute).fileName();
    const QByteArray info = "[Trash Info]\nPath=" + source.toPercentEncoding("/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() + "\n";
    // The home trash passes the file on to the mount's own trash only when a rename cannot reach
    // it (the file lies on another mount of its filesystem); a mount's shared trash passes it on
    // to the user's own one whatever failed.
    for (const Trash& trash : TrashesFor(QFile::encodeName(realFolder + QLatin1Char('/') + fileName), st.st_dev)) {
        const int err = MoveInto(trash.folder, source, fileName, info, inTrash);
        if (err == 0) return true;
        if (trash.home && err != EXDEV) return false;
    }
    return false;
}

}  // namespace fs

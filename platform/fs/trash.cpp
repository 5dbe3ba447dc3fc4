// The desktop trash (the freedesktop.org trash layout): a file goes into the home trash when it
// lies on the home trash's filesystem, else into the trash at the top of its own mount.
// QFile::moveToTrash is not used: the Qt this program builds on was seen to make a trash's
// "files" and "info" folders in the working folder instead, and to look the mounts up again
// for every file.

#include "platform/fs/fs.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The folder at the top of the mount that holds `path` (the last parent on its device; "/" for
// the root filesystem).
QByteArray MountTop(const QByteArray& path, dev_t device) {
    QByteArray top = path;
    for (;;) {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        struct stat st {};
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != device) return top;
        if (parent == "/") return parent;
        top = parent;
    }
}

// The trash that takes a file on `device` at the absolute `path`; empty when none can.
QByteArray TrashFor(const QByteArray& path, dev_t device) {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QByteArray home = QFile::encodeName(QDir::cleanPath(dataHome));
    QDir().mkpath(QFile::decodeName(home));
    struct stat st {};
    if (::stat(home.constData(), &st) == 0 && st.st_dev == device) {
        const QByteArray trash = home + "/Trash";
        return EnsureTrash(trash) ? trash : QByteArray();
    }
    // Another filesystem: its shared ".Trash" (a sticky folder, not a link) holds a folder per
    // user; else the user's own ".Trash-<uid>" at the top of the mount.
    const QByteArray top = MountTop(path, device);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    struct stat shared {};
    if (::lstat((base + "/.Trash").constData(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        const QByteArray trash = base + "/.Trash/" + uid;
        if (EnsureTrash(trash)) return trash;
    }
    const QByteArray own = base + "/.Trash-" + uid;
    return EnsureTrash(own) ? own : QByteArray();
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
    const QByteArray trash = TrashFor(QFile::encodeName(realFolder + QLatin1Char('/') + QFileInfo(absolute).fileName()),
                                      st.st_dev);
    if (trash.isEmpty()) return false;

    const QString fileName = QFileInfo(absolute).fileName();
    const QByteArray info = "[Trash Info]\nPath=" + source.toPercentEncoding("/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() + "\n";
    // A name that neither the trash's files nor its info files use yet: the info file is made
    // first (exclusively), so that no other program takes the name meanwhile.
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? fileName : fileName + QStringLiteral(".") + QString::number(n);
        const QByteArray target = trash + "/files/" + QFile::encodeName(name);
        const QByteArray infoPath = trash + "/info/" + QFile::encodeName(name) + ".trashinfo";
        struct stat taken {};
        if (::lstat(target.constData(), &taken) == 0) continue;
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = ::write(fd, info.constData(), static_cast<size_t>(info.size())) == info.size();
        ::close(fd);
        if (!written || ::rename(source.constData(), target.constData()) != 0) {
            ::unlink(infoPath.constData());
            return false;
        }
        if (inTrash) *inTrash = QFile::decodeName(target);
        return true;
    }
    return false;
}

}  // namespace fs

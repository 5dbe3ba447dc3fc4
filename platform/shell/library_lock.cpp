// The lock of one library: held while a program has it open.

#include "platform/shell/shell.h"

#include <QByteArray>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

// Who this process is, for another program that finds the lock held.
QByteArray HolderNote() {
    const uid_t uid = ::getuid();
    const struct passwd* pw = ::getpwuid(uid);
    const QString user = pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
    return QStringLiteral("%1 on %2, process %3\n").arg(user, QSysInfo::machineHostName()).arg(::getpid()).toUtf8();
}

}  // namespace

QString LibraryLock::LockFileOf(const QString& libraryFile) { return libraryFile + QStringLiteral(".lock"); }

LibraryLock::~LibraryLock() { Release(); }

LibraryLock::Result LibraryLock::Take(const QString& libraryFile, QString* holder, bool create) {
    Release();
    if (holder) holder->clear();
    const QByteArray path = QFile::encodeName(LockFileOf(libraryFile));
    // Made when missing, with the library file's own rights (anyone who may write the library
    // may take its lock); a lock file that is no regular file (a link, a folder) is not used.
    struct stat library {};
    const mode_t mode = ::stat(QFile::encodeName(libraryFile).constData(), &library) == 0 ? (library.st_mode & 0666) : 0644;
    int fd = ::open(path.constData(), O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return Result::NoLock;  // a folder nobody may write: nothing can change the library there
    }
    // flock: one lock per open file, let go by the system when the holder ends however it ends;
    // held the same way for every user and every runtime folder.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        if (err == EWOULDBLOCK && holder) {
            char note[512];
            const ssize_t n = ::pread(fd, note, sizeof note - 1, 0);
            *holder = n > 0 ? QString::fromUtf8(note, n).trimmed() : QString();
        }
        ::close(fd);
        return err == EWOULDBLOCK ? Result::InUse : Result::NoLock;
    }
    fd_ = fd;
    // The holder's note, for the program that finds the lock held (a read-only lock file keeps
    // the last one).
    const QByteArray note = HolderNote();
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, note.constData(), static_cast<size_t>(note.size()), 0) < 0) {
        // The lock is what counts; a note that cannot be written leaves the holder unnamed.
    }
    return Result::Held;
}

void LibraryLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // lets the lock go
    fd_ = -1;
}

}  // namespace shell

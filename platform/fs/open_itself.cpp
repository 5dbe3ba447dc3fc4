#include "platform/fs/open_itself.h"

#include "platform/fs/fs.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs {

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
    } else if (!S_ISREG(named.st_mode)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return -1;
    } else {
        do {
            fd = ::openat(AT_FDCWD, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        direct = fd >= 0;
        // A link put at the name since the look is opened through it, as any link is.
        if (fd < 0 && errno == ELOOP) fd = OpenRegularFileToRead(path);
    }
    if (fd < 0) return -1;
    // Something swapped in for the file between the look and the open is not kept.
    if (::fstat(fd, opened) != 0 || !S_ISREG(opened->st_mode)) {
        ::close(fd);
        *opened = {};
        errno = EINVAL;
        return -1;
    }
    *itself = direct && opened->st_dev == named.st_dev && opened->st_ino == named.st_ino;
    return fd;
}

}  // namespace fs

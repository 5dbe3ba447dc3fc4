#pragma once
// A folder in which no entry can be created, renamed or removed while the object lives: the
// write, replace and delete failures of the library commands. An ordinary user gets a folder
// without write permission; root, whom permissions do not stop, gets the folder's immutable
// attribute. Available() is false where neither works (the test is then skipped).

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace librarytest {

class FrozenFolder {
public:
    explicit FrozenFolder(const QString& folder) : path_(QFile::encodeName(folder)) {
        if (::geteuid() != 0) {
            chmodded_ = ::chmod(path_.constData(), 0555) == 0;
        } else {
            immutable_ = SetImmutable(true);
        }
        // It must really refuse a new entry.
        const QByteArray probe = path_ + "/.probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            Release();
        }
    }
    ~FrozenFolder() { Release(); }
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    bool Available() const { return chmodded_ || immutable_; }
    void Release() {
        if (chmodded_) ::chmod(path_.constData(), 0755);
        if (immutable_) SetImmutable(false);
        chmodded_ = immutable_ = false;
    }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray path_;
    bool chmodded_ = false;
    bool immutable_ = false;
};

}  // namespace librarytest

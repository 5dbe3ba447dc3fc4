#include "wavomat/encoders/encoder.h"

#include "platform/fs/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace wavomat {

namespace {

mode_t CurrentUmask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

}  // namespace

bool TargetFile::Create(const QString& destination) {
    Discard();
    if (destination.isEmpty()) return false;
    const QFileInfo info(destination);
    QByteArray pattern =
        QFile::encodeName(info.absoluteDir().filePath(QStringLiteral(".%1.wavomat-XXXXXX").arg(info.fileName())));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    // The finished file gets the permissions a newly created file would have.
    ::fchmod(fd, 0666 & ~CurrentUmask());
    file_.handle = fd;
    file_.path = QFile::decodeName(pattern);
    destination_ = destination;
    return true;
}

bool TargetFile::WriteAll(const void* data, qint32 bytes) {
    return bytes <= 0 || FileWrite(file_, data, bytes) == bytes;
}

bool TargetFile::Finish() {
    if (!file_.IsOpen()) return false;
    const bool synced = FileSync(file_);
    const QString path = file_.path;
    ::close(file_.handle);
    file_.handle = -1;
    if (!synced || !fs::MoveFileReplacing(path, destination_)) {
        QFile::remove(path);
        file_.path.clear();
        return false;
    }
    file_.path.clear();
    return true;
}

void TargetFile::Discard() {
    const QString path = file_.path;
    const bool open = file_.IsOpen();
    FileClose(file_);
    if (open && !path.isEmpty()) QFile::remove(path);
}

}  // namespace wavomat

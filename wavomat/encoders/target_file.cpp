#include "wavomat/encoders/encoder.h"

#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace wavomat {

// The new file is a work file of the program's beside the destination (fs::NewWorkFileBeside):
// a conversion ended on the way leaves a name that the next conversion to the destination
// knows as its own and takes away, and the destination stays whole until the new file is.
bool TargetFile::Create(const QString& destination) {
    Discard();
    if (destination.isEmpty()) return false;
    const QString work = fs::NewWorkFileBeside(QFileInfo(destination).absoluteFilePath());
    if (work.isEmpty()) return false;
    const int fd = ::open(QFile::encodeName(work).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        QFile::remove(work);
        return false;
    }
    file_.handle = fd;
    file_.path = work;
    destination_ = destination;
    return true;
}

bool TargetFile::WriteAll(const void* data, qint32 bytes) {
    return bytes <= 0 || FileWrite(file_, data, bytes) == bytes;
}

bool TargetFile::Finish() {
    if (!file_.IsOpen()) return false;
    const QString path = file_.path;
    ::close(file_.handle);
    file_.handle = -1;
    file_.path.clear();
    // Flushed, renamed over the destination and its folder flushed; on failure the work file
    // goes and the destination stays as it was.
    return fs::PlaceWorkFile(path, destination_);
}

void TargetFile::Discard() {
    const QString path = file_.path;
    const bool open = file_.IsOpen();
    FileClose(file_);
    if (open && !path.isEmpty()) QFile::remove(path);
}

}  // namespace wavomat

// The tag engine's file steps around a rewrite: the work file the writers' callers write into,
// whether a track may be written, and the written copy taking the track's place. Each step is
// platform/fs's own (the work file placed, flushed, renamed over the track).

#include "app/core/folders.h"
#include "app/tags/id3.h"
#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString TempTagFile() { return DataFolder + QStringLiteral("Temp.mp3"); }

namespace {

// Whether a failed check of write access says that the file may not be written (rather than
// that it could not be asked).
bool RefusesWriting(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

bool IsReadOnlyTrack(const QString& path) {
    // A track this user may write but whose owner a rewritten copy could not keep is not
    // written either: its owner would lose it.
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0) return !fs::CanKeepOwnerOf(path);
    return RefusesWriting(errno);
}

bool IsReadOnlyTrack(const KeptTrackRead& kept, const QString& path) {
    if (!kept.IsOpen()) return IsReadOnlyTrack(path);
    // The open file's permissions, its filesystem's read-only mount and its immutable flag,
    // asked of the file itself (faccessat2 with an empty path); a system that cannot is asked
    // by the path.
    if (::faccessat(kept.Handle(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return !fs::CanKeepOwnerOfStatus(kept.Status());
    if (errno == EINVAL || errno == ENOSYS) return IsReadOnlyTrack(path);
    return RefusesWriting(errno);
}

bool ReplaceTrackWithWrittenFile(const QString& track, const QString& written, bool atFlush) {
    const QString temp = written.isEmpty() ? TempTagFile() : written;
    // The written file is a regular file itself: a link is no written file (renamed over the
    // track, it would put a link in its place).
    struct stat copy {}, target {};
    if (::lstat(QFile::encodeName(temp).constData(), &copy) != 0 || !S_ISREG(copy.st_mode)) return false;
    if (::lstat(QFile::encodeName(track).constData(), &target) != 0) return false;
    // A link at the track's name stays a link: the file it names takes the new content (a link
    // to no file, or to anything but a regular file, is refused there).
    if (S_ISLNK(target.st_mode)) {
        const QString named = QFileInfo(track).canonicalFilePath();
        return !named.isEmpty() && ReplaceTrackWithWrittenFile(named, temp, atFlush);
    }
    if (!S_ISREG(target.st_mode) || IsReadOnlyTrack(track)) return false;
    if (copy.st_dev == target.st_dev && copy.st_ino == target.st_ino) return false;
    // Inside a batch a work file beside the track waits for the batch's flush (data, then names).
    if (atFlush) return fs::PlaceWorkFileAtFlush(temp, track);
    // A copy beside the track takes its name as every work file does: its data flushed, the
    // rename, and the folder flushed (now, or at the batch's next flush, which comes before the
    // record that describes the new content is written).
    if (QFileInfo(temp).absolutePath() == QFileInfo(track).absolutePath()) return fs::PlaceWorkFile(temp, track);
    // A copy from elsewhere takes the track's owner, group, mode and extended attributes, and
    // its content is on disk before it takes the track's name, so that a crash leaves either
    // the old track or the new one whole.
    if (!fs::KeepStatusOf(temp, track) || !fs::SyncFile(temp)) return false;
    return fs::MoveFileReplacing(temp, track);
}

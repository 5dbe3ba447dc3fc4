#include "platform/fs/others_empty_note.h"

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/fs/transaction_calls.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

bool NoteHoldsNothing(int fd, qint64 size, const EmptyNoteShape& shape) {
    if (size == 0 || NoteZerosFrom(fd, 0, size)) return true;
    QByteArray head(qsizetype(std::min<qint64>(size, std::max({shape.head.size(), shape.ended.size(), shape.earlierHead.size()}))),
                    '\0');
    if (ReadAt(fd, head.data(), head.size(), 0) != head.size()) return false;
    if (!shape.ended.isEmpty() && size == shape.ended.size() && head == shape.ended) return true;
    const auto headAlone = [&](QByteArrayView line, qsizetype seal) {
        return !line.isEmpty() && head.startsWith(line) && NoteZerosFrom(fd, std::min<qint64>(size, line.size() + seal), size);
    };
    return headAlone(shape.head, shape.headSeal) || headAlone(shape.earlierHead, shape.earlierHeadSeal);
}

namespace {

// The owner of the file at `path` when it is another user's regular file that holds nothing.
bool OthersEmptyNote(const QString& path, const EmptyNoteShape& shape, uid_t* owner) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (name.isEmpty() || ::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid == ::geteuid()) return false;
    *owner = st.st_uid;
    if (st.st_size == 0) return true;
    // Read without blocking and without following a link; the file opened is the one judged.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return st.st_size <= std::max(shape.head.size() + shape.headSeal, shape.earlierHead.size() + shape.earlierHeadSeal);
    struct stat opened {};
    const bool nothing = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                         NoteHoldsNothing(fd, opened.st_size, shape);
    ::close(fd);
    return nothing;
}

QString OwnerName(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

}  // namespace

bool IsOthersEmptyNote(const QString& path, const EmptyNoteShape& shape) {
    uid_t owner = 0;
    return OthersEmptyNote(path, shape, &owner);
}

bool TakePlaceOfOthersEmptyNote(const LibraryPlace& place, const QString& path, const EmptyNoteShape& shape, QString* error) {
    uid_t owner = 0;
    if (!OthersEmptyNote(path, shape, &owner)) return true;
    const auto stop = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("The file %1 belongs to the user %2 and holds nothing, and this user may not put a note of "
                                    "their own in its place (%3). Remove that file, or open the Library as %2.")
                         .arg(path, OwnerName(owner), why);
        return false;
    };
    // The new note under a work name of the record file's (a kill leaves it to the load's sweep
    // of the library's work files): the name taken, then the note made there by the one rule
    // that makes the program's notes (this user's alone, never over anything at the name).
    const QString work = NewWorkFileBeside(place.recordFile);
    if (work.isEmpty()) return stop(QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES)));
    RemoveWorkFile(work);
    NoteState state = NoteState::Absent;
    QString why;
    bool made = false;
    const int fd = OpenNoteToWrite(work, true, &state, &why, &made);
    if (fd < 0) return stop(why.isEmpty() ? QStringLiteral("no file can be made beside it") : why);
    ::close(fd);
    if (!made) return stop(work + QStringLiteral(": it was there already"));
    const auto drop = [&](const QString& reason) {
        RemoveWorkFile(work);
        return stop(reason);
    };
    if (!SyncFile(work, &why)) return drop(why);
    // Judged again just before its name is taken: a note that came to hold something meanwhile
    // is its user's to finish (the note's writer then refuses it).
    if (!OthersEmptyNote(path, shape, &owner)) {
        RemoveWorkFile(work);
        return true;
    }
    if (!RenameEntry(work, path, &why)) return drop(why);
    // The note's own name is on the disk before anything it notes.
    if (!SyncFolderOf(path, &why)) {
        if (error) *error = path + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}

}  // namespace fs

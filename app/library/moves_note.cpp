#include "app/library/moves_note.h"

#include "app/library/global.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction_calls.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movesnote {

namespace {

// A note starts with this line: a file at the note's name that does not is not the program's,
// and is neither read nor written.
constexpr char kMagic[] = "Tunarium moves in progress\n";
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
// A note holds the moves of one command; one larger than this is not read.
constexpr qint64 kMostNoteBytes = qint64(256) << 20;

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Opens the note at `path` (`flags` besides O_NOFOLLOW): -1 with the reason when it cannot be
// opened, is no regular file, or holds something else than a note.
int OpenNote(const QByteArray& path, int flags, qint64* size, QString* error) {
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = QFile::decodeName(path) + QStringLiteral(": ") + Reason(errno);
        return -1;
    }
    struct stat st {};
    char head[kMagicSize];
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool ours = regular && (st.st_size == 0 || (::pread(fd, head, kMagicSize, 0) == kMagicSize &&
                                                      std::memcmp(head, kMagic, kMagicSize) == 0));
    if (!ours) {
        ::close(fd);
        if (error) *error = QFile::decodeName(path) + QStringLiteral(" is not a note of this program.");
        return -1;
    }
    *size = st.st_size;
    return fd;
}

// True when `a` and `b` are the only two directory entries of one regular file.
bool TwoNamesOfOneFile(const QString& a, const QString& b) {
    struct stat sa {}, sb {}, fa {}, fb {};
    if (::lstat(QFile::encodeName(a).constData(), &sa) != 0 || ::lstat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino ||
        sa.st_nlink != 2)
        return false;
    // One entry reached through two spellings of its folder (a link, a bind mount) is one name.
    const QFileInfo ia(a), ib(b);
    if (::stat(QFile::encodeName(ia.absolutePath()).constData(), &fa) != 0 ||
        ::stat(QFile::encodeName(ib.absolutePath()).constData(), &fb) != 0)
        return false;
    return !(fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino && ia.fileName() == ib.fileName());
}

}  // namespace

QString NotePath() { return TrackRecordFile.isEmpty() ? QString() : TrackRecordFile + QStringLiteral(".moves"); }

bool Note(const QString& oldPath, const QString& newPath, QString* error) {
    const QString path = NotePath();
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("No library is open.");
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    const bool existed = ::access(encoded.constData(), F_OK) == 0;
    qint64 size = 0;
    const int fd = OpenNote(encoded, O_RDWR | O_CREAT, &size, error);
    if (fd < 0) return false;
    // Two paths, each ended by a 0 byte (no path holds one), after the note's first line.
    QByteArray entry = size == 0 ? QByteArray(kMagic, kMagicSize) : QByteArray();
    entry += oldPath.toUtf8();
    entry += '\0';
    entry += newPath.toUtf8();
    entry += '\0';
    bool ok = ::pwrite(fd, entry.constData(), size_t(entry.size()), size) == entry.size();
    const int err = ok ? 0 : (errno ? errno : ENOSPC);
    // The pair reaches the disk before the new name does: inside a durability batch with the
    // files the batch flushes before the folders of the names placed (after the appends in place
    // of the record files, which go first), the pairs of a batch second together; else at once.
    // A new note's own name is flushed with its folder now.
    QString reason;
    if (ok) ok = fs::SyncWithBatch(fd, path, &reason);
    if (ok && !existed && !fs::SyncFolderOf(path)) {
        reason = Reason(errno ? errno : EIO);
        ok = false;
    }
    if (!ok && ::ftruncate(fd, size) == 0) fs::SyncWithBatch(fd, path);
    ::close(fd);
    if (!ok && error) *error = !reason.isEmpty() ? reason : path + QStringLiteral(": ") + Reason(err ? err : EIO);
    return ok;
}

namespace {

void Empty() {
    const QString path = NotePath();
    if (path.isEmpty()) return;
    qint64 size = 0;
    const int fd = OpenNote(QFile::encodeName(path), O_RDWR, &size, nullptr);
    if (fd < 0) return;
    // Not flushed: a note that comes back after a cut names only pairs the load leaves alone
    // (a noted old name goes only while it is a second name of the file its row names).
    if (size > 0) ::ftruncate(fd, 0);
    ::close(fd);
}

}  // namespace

void Clear() {
    if (!fs::DurabilityBatch::Active()) Empty();  // else the old names' removal is not on disk yet
}

int Finish(const std::function<bool(const QString&)>& named) {
    const QString path = NotePath();
    if (path.isEmpty()) return 0;
    qint64 size = 0;
    const int fd = OpenNote(QFile::encodeName(path), O_RDONLY, &size, nullptr);
    if (fd < 0) return 0;
    QByteArray content;
    if (size > kMagicSize && size <= kMostNoteBytes) {
        content.resize(size);
        qint64 got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, content.data() + got, size_t(size - got), got);
            if (n <= 0) break;
            got += n;
        }
        content.truncate(got);
    }
    ::close(fd);
    if (content.size() <= kMagicSize) return 0;
    const QList<QByteArray> parts = content.mid(kMagicSize).split('\0');
    int removed = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString oldPath = QString::fromUtf8(parts.at(i)), newPath = QString::fromUtf8(parts.at(i + 1));
        if (oldPath.isEmpty() || newPath.isEmpty() || !TwoNamesOfOneFile(oldPath, newPath)) continue;
        // Only the old name of a move the row followed goes: the new name stays, whatever else.
        if (!named(newPath) || named(oldPath)) continue;
        if (fs::RemoveName(oldPath)) ++removed;
    }
    if (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow()) Empty();
    return removed;
}

}  // namespace movesnote

// The lock of one library: held while a program has it open.

#include "platform/shell/shell.h"

#include "platform/fs/fs.h"
#include "platform/fs/notes.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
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

// The longest holder's note read and shown (in characters).
constexpr int kNoteBytes = 1024;
constexpr int kNoteCharacters = 200;

}  // namespace

QString LibraryLock::LockFileOf(const QString& recordFile) {
    const QFileInfo info(recordFile);
    // A link at the record file's name stands for the file it names.
    QString file = info.isSymLink() ? info.canonicalFilePath() : QString();
    if (file.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        file = (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
    }
    return file + QStringLiteral(".lock");
}

QString LibraryLock::PlainNote(const QByteArray& raw) {
    const QString text = QString::fromUtf8(raw);
    QString plain;
    plain.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::category(c)) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Other_Surrogate:
            case QChar::Other_PrivateUse:
            case QChar::Other_NotAssigned:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph: plain += QLatin1Char(' '); break;
            default: plain += QString::fromUcs4(&c, 1);
        }
    }
    plain = plain.simplified();
    // At most kNoteCharacters characters, a pair of UTF-16 units never cut apart.
    qsizetype end = 0;
    for (int n = 0; end < plain.size() && n < kNoteCharacters; ++n)
        end += plain.at(end).isHighSurrogate() && end + 1 < plain.size() ? 2 : 1;
    plain.truncate(end);
    return plain;
}

LibraryLock::~LibraryLock() { Release(); }

LibraryLock::Result LibraryLock::Take(const QString& recordFile, QString* note, bool create) {
    Release();
    if (note) note->clear();
    const QString lockFile = LockFileOf(recordFile);
    const QByteArray path = QFile::encodeName(lockFile);
    const auto refuse = [&](const QString& reason) {
        if (note) *note = lockFile + QStringLiteral(": ") + reason;
        return Result::Refused;
    };
    const auto systemReason = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    // Only a regular file of the user's with one name at the lock's name is the lock, opened
    // without following a link and without waiting: a link, a FIFO, another user's file or a
    // second name of some file (a user's own, linked there) is never taken nor written.
    fs::NoteState state = fs::NoteState::Absent;
    QString why;
    int fd = fs::OpenNote(lockFile, &state, &why);
    if (fd < 0 && state != fs::NoteState::Absent) return refuse(why);
    if (fd < 0 && !create) return Result::Absent;
    if (fd < 0) {
        // Made when missing, with the record file's own rights, never over a file that appeared
        // at its name meanwhile.
        struct stat records {};
        const mode_t mode =
            ::stat(QFile::encodeName(recordFile).constData(), &records) == 0 ? (records.st_mode & 0666) : 0666;
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd < 0) return refuse(systemReason(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(systemReason(err));
    }
    // flock: one lock per open file, let go by the system when the holder ends however it ends;
    // held the same way for every user and every runtime folder.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        if (err == EWOULDBLOCK && note) {
            char text[kNoteBytes];
            const ssize_t n = ::pread(fd, text, sizeof text, 0);
            *note = n > 0 ? PlainNote(QByteArray(text, static_cast<int>(n))) : QString();
        }
        ::close(fd);
        return err == EWOULDBLOCK ? Result::InUse : refuse(systemReason(err));
    }
    // The catalogue's own file is locked too (by its inode): a second name of the record file in
    // another folder has another lock file, and meets this lock there. (The record file is
    // replaced by a rename now and then; the file locked keeps the other name.) A filesystem that
    // takes no such lock leaves the lock file alone to count.
    const int records = fs::OpenRegularFileToRead(recordFile);
    while (records >= 0 && ::flock(records, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) break;
        ::close(records);
        ::close(fd);
        return Result::InUse;
    }
    fd_ = fd;
    recordsFd_ = records;
    // The holder's note, for the program that finds the lock held, written through the file
    // just checked (a read-only lock file keeps the last one).
    const QByteArray holder = HolderNote();
    const int writable = ::open(QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1().constData(), O_WRONLY | O_CLOEXEC);
    struct stat same {};
    if (writable >= 0 && ::fstat(writable, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino &&
        ::ftruncate(writable, 0) == 0 && ::pwrite(writable, holder.constData(), static_cast<size_t>(holder.size()), 0) < 0) {
        // The lock is what counts; a note that cannot be written leaves the holder unnamed.
    }
    if (writable >= 0) ::close(writable);
    return Result::Held;
}

void LibraryLock::Release() {
    if (recordsFd_ >= 0) ::close(recordsFd_);
    recordsFd_ = -1;
    if (fd_ < 0) return;
    ::close(fd_);  // lets the lock go
    fd_ = -1;
}

}  // namespace shell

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
#include <sys/sysmacros.h>
#include <unistd.h>

namespace shell {

namespace {

// The name of the user `uid`, or its number when it has none here.
QString UserName(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    return pw && pw->pw_name && *pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// Who this process is, for another program that finds the lock held.
QByteArray HolderNote() {
    const QString user = UserName(::getuid());
    return QStringLiteral("%1 on %2, process %3\n").arg(user, QSysInfo::machineHostName()).arg(::getpid()).toUtf8();
}

// The longest holder's note read and shown (in characters).
constexpr int kNoteBytes = 1024;
constexpr int kNoteCharacters = 200;

// The process that holds a flock on the file `st` is, as the system lists its locks
// (/proc/locks: "FLOCK ADVISORY WRITE pid major:minor:inode"), and its user; false when it is
// not listed (a process in another namespace, another computer over a network filesystem).
bool LockHolder(const struct stat& st, pid_t* pid, uid_t* uid) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(st.st_ino));
    // A bounded read: the list is one line per lock of the whole system.
    // (The system's list shows no length: it is read until a read gives nothing.)
    for (int lines = 0; lines < 100000; ++lines) {
        const QByteArray line = locks.readLine(512);
        if (line.isEmpty()) break;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype at = fields.indexOf("FLOCK");
        if (at < 0 || fields.size() < at + 5 || fields.at(at + 4) != file) continue;
        bool number = false;
        const int holder = fields.at(at + 3).toInt(&number);
        struct stat proc {};
        if (!number || holder <= 0 ||
            ::stat(QByteArray("/proc/" + QByteArray::number(holder)).constData(), &proc) != 0)
            continue;
        *pid = holder;
        *uid = proc.st_uid;
        return true;
    }
    return false;
}

// Who holds the flock on the open file `fd`: "held by a process of the user NAME (process N)";
// "" when the system does not list it, or (`otherUserOnly`) when it is a process of this user's.
QString HeldBy(int fd, bool otherUserOnly) {
    struct stat st {};
    pid_t pid = 0;
    uid_t uid = 0;
    if (::fstat(fd, &st) != 0 || !LockHolder(st, &pid, &uid) || (otherUserOnly && uid == ::geteuid())) return QString();
    return QStringLiteral("held by a process of the user %1 (process %2)").arg(UserName(uid)).arg(pid);
}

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
    int fd = -1;
    // Of programs that make the lock file at once, one makes it and the others open it (a
    // bounded number of times: a file that comes and goes meanwhile is not waited for).
    for (int attempt = 0; fd < 0 && attempt < 5; ++attempt) {
        fs::NoteState state = fs::NoteState::Absent;
        QString why;
        fd = fs::OpenNote(lockFile, &state, &why);
        if (fd >= 0) break;
        if (state != fs::NoteState::Absent) {
            struct stat other {};
            if (::lstat(path.constData(), &other) == 0 && S_ISREG(other.st_mode) && other.st_uid != ::geteuid()) {
                const QString owner = UserName(other.st_uid);
                return refuse(QStringLiteral("the lock file belongs to another user, %1. The Library can be opened by %1, "
                                             "or by this user once %1 (or the computer's administrator) has removed that file.")
                                  .arg(owner));
            }
            return refuse(why);
        }
        if (!create) return Result::Absent;
        // Made when missing for this user alone (no other user may take it), never over a file
        // that appeared at its name meanwhile.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return refuse(systemReason(errno));
    }
    if (fd < 0) return refuse(systemReason(EEXIST));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(systemReason(err));
    }
    // A lock file that others may open (an older one made with the record file's rights) is
    // narrowed: another user who can open it can hold it.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {}
    // flock: one lock per open file, let go by the system when the holder ends however it ends;
    // held the same way for every user and every runtime folder.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        if (err == EWOULDBLOCK && note) {
            char text[kNoteBytes];
            const ssize_t n = ::pread(fd, text, sizeof text, 0);
            *note = n > 0 ? PlainNote(QByteArray(text, static_cast<int>(n))) : QString();
            // A lock another user's process holds: its note may say anything, the system names
            // the user.
            if (const QString other = HeldBy(fd, true); !other.isEmpty())
                *note = lockFile + QStringLiteral(": ") + other +
                        QStringLiteral(". The Library can be opened once that process has ended.");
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
        // Held through another name of the record file, or by any process that may read it:
        // the lock file's note is this program's own, so the holder is named as the system
        // lists it.
        if (note) {
            const QString holder = HeldBy(records, false);
            if (!holder.isEmpty())
                *note = recordFile + QStringLiteral(": ") + holder +
                        QStringLiteral(". The Library can be opened once that process has ended.");
        }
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

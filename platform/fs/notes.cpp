#include "platform/fs/notes.h"

#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
namespace {

using detail::SystemReason;

constexpr qsizetype KeyBytes = 32;
constexpr qsizetype SealBytes = 32;

// Why the file with status `st` is not taken as a note of this user's, or "" when it is.
QString RefusalOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
    if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
    if (st.st_nlink != 1) return QStringLiteral("it has more than one name");
    return QString();
}

// Opens the last name of `path` as OpenNote does; `st` receives the descriptor's status.
int OpenChecked(const QByteArray& name, struct stat* st, NoteState* state, QString* reason) {
    *state = NoteState::Failed;
    reason->clear();
    if (name.isEmpty()) {
        *state = NoteState::Absent;
        return -1;
    }
    // The status first: a FIFO or a device is refused before anything opens it (a device's open
    // alone may act).
    if (::lstat(name.constData(), st) != 0) {
        if (errno == ENOENT) *state = NoteState::Absent;
        else *reason = SystemReason(errno);
        return -1;
    }
    if (const QString why = RefusalOf(*st); !why.isEmpty()) {
        *state = NoteState::Refused;
        *reason = why;
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            *state = NoteState::Absent;
        } else if (errno == ELOOP) {
            *state = NoteState::Refused;
            *reason = QStringLiteral("it is a symbolic link");
        } else {
            *reason = SystemReason(errno);
        }
        return -1;
    }
    // The name may have been given to another file since its status was read: the open file
    // itself is judged.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        *reason = SystemReason(errno);
        ::close(fd);
        return -1;
    }
    if (const QString why = RefusalOf(opened); !why.isEmpty() || opened.st_ino != st->st_ino ||
                                               opened.st_dev != st->st_dev) {
        *state = NoteState::Refused;
        *reason = why.isEmpty() ? QStringLiteral("it changed while it was opened") : why;
        ::close(fd);
        return -1;
    }
    *st = opened;
    *state = NoteState::Read;
    return fd;
}

// Reads the whole open regular file `fd` of `size` bytes; false (errno set) on a failed read.
bool ReadWhole(int fd, qint64 size, QByteArray* bytes) {
    bytes->resize(size);
    const qint64 got = ReadAt(fd, bytes->data(), size, 0);
    if (got < 0) return false;
    bytes->resize(got);
    return true;
}

QString KeyFile() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return QString();
    return QDir::cleanPath(data) + QStringLiteral("/OrvoTunarium/notes.key");
}

// Reads the key at `name`: 32 bytes in a regular file of this user's with one name that no one
// else may read. Empty otherwise.
QByteArray ReadKey(const QByteArray& name, struct stat* st) {
    NoteState state = NoteState::Absent;
    QString reason;
    const int fd = OpenChecked(name, st, &state, &reason);
    if (fd < 0) return QByteArray();
    QByteArray key;
    const bool read = (st->st_mode & 077) == 0 && st->st_size == KeyBytes && ReadWhole(fd, KeyBytes, &key);
    ::close(fd);
    return read && key.size() == KeyBytes ? key : QByteArray();
}

bool WriteWhole(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

// Makes the key at `path` when none is there: 32 random bytes written and flushed in a file of
// its own beside it, which then takes the name by a link (a link never replaces a file: of two
// programs making the key at once, one key is kept and both use it). The folder is made only
// for the user when missing.
void MakeKey(const QString& path) {
    const QString folder = QFileInfo(path).path();
    const QByteArray folderName = QFile::encodeName(folder);
    if (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (!QDir().mkpath(parent)) return;
        if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) return;
    }
    QByteArray work = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(work.data(), O_CLOEXEC);
    if (fd < 0) return;
    QByteArray key(KeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), KeyBytes / 4);
    const bool whole = ::fchmod(fd, 0600) == 0 && WriteWhole(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    if (whole && ::link(work.constData(), QFile::encodeName(path).constData()) == 0) {
        const int dir = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    ::unlink(work.constData());
}

// This user's note key, read again only when the file at its name is another one or was changed
// (its status change time).
QByteArray NoteKey() {
    static std::mutex lock;
    static QByteArray cachedPath;
    static dev_t cachedDevice = 0;
    static ino_t cachedInode = 0;
    static struct timespec cachedChange {};
    static QByteArray cachedKey;

    const QString path = KeyFile();
    if (path.isEmpty()) return QByteArray();
    const QByteArray name = QFile::encodeName(path);
    std::lock_guard<std::mutex> guard(lock);
    struct stat st {};
    if (!cachedKey.isEmpty() && name == cachedPath && ::lstat(name.constData(), &st) == 0 &&
        st.st_dev == cachedDevice && st.st_ino == cachedInode && st.st_ctim.tv_sec == cachedChange.tv_sec &&
        st.st_ctim.tv_nsec == cachedChange.tv_nsec)
        return cachedKey;
    cachedKey.clear();
    QByteArray key = ReadKey(name, &st);
    if (key.isEmpty() && ::lstat(name.constData(), &st) != 0 && errno == ENOENT) {
        MakeKey(path);
        key = ReadKey(name, &st);
    }
    if (key.isEmpty()) return key;
    cachedPath = name;
    cachedDevice = st.st_dev;
    cachedInode = st.st_ino;
    cachedChange = st.st_ctim;
    cachedKey = key;
    return key;
}

void AppendLength(QByteArray* into, quint64 n) {
    for (int shift = 56; shift >= 0; shift -= 8) into->append(char((n >> shift) & 0xff));
}

}  // namespace

int OpenNote(const QString& path, NoteState* state, QString* reason) {
    struct stat st {};
    return OpenChecked(QFile::encodeName(path), &st, state, reason);
}

NoteRead ReadNote(const QString& path, qint64 mostBytes) {
    NoteRead note;
    struct stat st {};
    const int fd = OpenChecked(QFile::encodeName(path), &st, &note.state, &note.reason);
    if (fd < 0) return note;
    if (st.st_size > mostBytes) {
        note.state = NoteState::Refused;
        note.reason = QStringLiteral("it is larger than %1 bytes").arg(mostBytes);
    } else if (!ReadWhole(fd, st.st_size, &note.bytes)) {
        note.state = NoteState::Failed;
        note.reason = SystemReason(errno);
        note.bytes.clear();
    }
    ::close(fd);
    return note;
}

QByteArray NoteBinding(QByteArrayView kind, const QString& recordFile) {
    // The record file's own path, links on the way resolved, so that a library opened through a
    // linked folder binds its notes as it does when opened by its own path.
    const QFileInfo info(recordFile);
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        path = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
    }
    const QByteArray file = QFile::encodeName(path);
    QByteArray binding;
    AppendLength(&binding, quint64(kind.size()));
    binding.append(kind);
    AppendLength(&binding, quint64(file.size()));
    binding.append(file);
    return binding;
}

QByteArray SealNote(QByteArrayView binding, QByteArrayView bytes) {
    const QByteArray key = NoteKey();
    if (key.isEmpty()) return QByteArray();
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
    QByteArray length;
    AppendLength(&length, quint64(binding.size()));
    mac.addData(length);
    mac.addData(binding.data(), binding.size());
    mac.addData(bytes.data(), bytes.size());
    return mac.result();
}

bool NoteSealHolds(QByteArrayView binding, QByteArrayView bytes, QByteArrayView seal) {
    if (seal.size() != SealBytes) return false;
    const QByteArray expected = SealNote(binding, bytes);
    if (expected.size() != SealBytes) return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < SealBytes; ++i) differ |= static_cast<unsigned char>(expected[i] ^ seal[i]);
    return differ == 0;
}

}  // namespace fs

#include "platform/fs/notes.h"

#include "platform/fs/fs.h"
#include "platform/fs/note_history.h"
#include "platform/fs/replacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QDateTime>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fs {
namespace {

using detail::SystemReason;

constexpr qsizetype KeyBytes = 32;
constexpr qsizetype SealBytes = 32;

// Why the file with status `st` is not taken as a note of this user's, or "" when it is.
QString RefusalOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a folder");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
    if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
    if (st.st_nlink != 1) return QStringLiteral("it has more than one name");
    return QString();
}

}  // namespace

namespace detail {

int OpenNoteWith(const QByteArray& name, int flags, struct stat* st, NoteState* state, QString* reason) {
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
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

}  // namespace detail

namespace {

int OpenChecked(const QByteArray& name, struct stat* st, NoteState* state, QString* reason) {
    return detail::OpenNoteWith(name, O_RDONLY, st, state, reason);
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

constexpr char kKeyName[] = "notes.key";
// The work name a key is written under before it takes its name; a start clears what a kill
// left under it (only in the key's folder, which is the user's alone).
constexpr char kKeyWorkPrefix[] = "notes.key.new-";
constexpr char kKeySetAsidePrefix[] = "notes.key.set-aside-";

std::function<void(const QString&)>& NoticeHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

QStringList& PendingNotices() {
    static QStringList notices;
    return notices;
}

std::function<bool(int)>& NoModesCheck() {
    static std::function<bool(int)> check;
    return check;
}

// True when the filesystem that holds the open file `fd` keeps no Unix modes or owners of its own
// (FAT, exFAT: every file shows the mount's mode, and a chmod does not take).
bool HoldsNoModes(int fd) {
    if (NoModesCheck()) return NoModesCheck()(fd);
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    constexpr unsigned long kMsdos = 0x4d44, kExfat = 0x2011BAB0;
    return static_cast<unsigned long>(fs.f_type) == kMsdos || static_cast<unsigned long>(fs.f_type) == kExfat;
}

// The key's folder, open, when it is a folder of the user's own that no one else may write into
// (made for the user alone when missing; one of the user's own that others could write into is
// narrowed). -1 otherwise, with the reason in `why`.
int OpenKeyFolder(const QString& folder, bool* noModes, QString* why) {
    const QByteArray name = QFile::encodeName(folder);
    const QString parent = QFileInfo(folder).path();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(parent)) {
            *why = QStringLiteral("its folder %1 cannot be made").arg(parent);
            return -1;
        }
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            *why = SystemReason(errno);
            return -1;
        }
    }
    const int dir = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0) {
        *why = SystemReason(errno);
        if (dir >= 0) ::close(dir);
        return -1;
    }
    *noModes = HoldsNoModes(dir);
    if (!*noModes && st.st_uid != ::geteuid()) {
        ::close(dir);
        *why = QStringLiteral("its folder %1 belongs to another user").arg(folder);
        return -1;
    }
    if (!*noModes && (st.st_mode & 022) != 0 && ::fchmod(dir, st.st_mode & 07755 & ~mode_t(022)) != 0) {
        *why = QStringLiteral("its folder %1 may be written by other users and cannot be narrowed: %2")
                   .arg(folder, SystemReason(errno));
        ::close(dir);
        return -1;
    }
    return dir;
}

// Removes what a kill left under the key's work name in the key's folder `dir`: regular files of
// the user's, which no other key names.
void ClearKeyWork(int dir) {
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    const size_t prefix = sizeof kKeyWorkPrefix - 1;
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kKeyWorkPrefix, prefix) != 0) continue;
        struct stat st {};
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(dir, e->d_name, 0);
    }
    ::closedir(d);
}

// Gives the name `from` in `dir` the name `to` when nothing is there; false (errno EEXIST) when
// something is. A link and the old name's removal where the filesystem cannot rename so.
bool NameWithoutReplacing(int dir, const char* from, const char* to) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::linkat(dir, from, dir, to, 0) != 0) return false;
    ::unlinkat(dir, from, 0);
    return true;
}

// Sets the file at the key's name aside under a name of its own beside it; that name, or "".
QString SetKeyAside(int dir, const QString& folder) {
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
    for (int n = 1; n <= 100; ++n) {
        QByteArray name = QByteArray(kKeySetAsidePrefix) + stamp;
        if (n > 1) name += '-' + QByteArray::number(n);
        if (NameWithoutReplacing(dir, kKeyName, name.constData())) {
            ::fsync(dir);
            return folder + QLatin1Char('/') + QFile::decodeName(name);
        }
        if (errno != EEXIST) break;
    }
    return QString();
}

// Makes the key in `dir`: 32 random bytes written and flushed under a work name, which then
// takes the key's name without replacing anything (of two programs making the key at once, one
// key is kept and both use it), and the folder flushed. A kill at any step leaves no key, a work
// file the next start clears, or the whole key.
void MakeKey(int dir) {
    QByteArray random(6, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 1);
    const QByteArray work = QByteArray(kKeyWorkPrefix) + random.left(4).toHex();
    const int fd = ::openat(dir, work.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    QByteArray key(KeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), KeyBytes / 4);
    const bool whole = ::fchmod(fd, 0600) == 0 && detail::WriteAllAt(fd, key.constData(), key.size(), 0) && ::fsync(fd) == 0;
    ::close(fd);
    if (whole && NameWithoutReplacing(dir, work.constData(), kKeyName)) {
        ::fsync(dir);
        return;
    }
    ::unlinkat(dir, work.constData(), 0);
}

enum class KeyShape { Absent, Usable, Unusable, Failed };

// Reads the key at its name in `dir`: Usable (the key in `key`) when it is a regular file of the
// user's with one name holding 32 bytes, no one else may read (a wider mode is narrowed; on a
// filesystem without modes any mode is taken, `*noModes` then set); Unusable with the reason when
// it is anything else; Failed when it cannot be read now (it is then left as it is).
KeyShape ReadKey(int dir, bool* noModes, QByteArray* key, struct stat* st, QString* why) {
    if (::fstatat(dir, kKeyName, st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return KeyShape::Absent;
        *why = SystemReason(errno);
        return KeyShape::Failed;
    }
    if (const QString refusal = RefusalOf(*st); !refusal.isEmpty()) {
        *why = refusal;
        return KeyShape::Unusable;
    }
    const int fd = ::openat(dir, kKeyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        *why = SystemReason(errno);
        if (fd >= 0) ::close(fd);
        return KeyShape::Failed;
    }
    const auto unusable = [&](const QString& reason) {
        ::close(fd);
        *why = reason;
        return KeyShape::Unusable;
    };
    if (const QString refusal = RefusalOf(opened); !refusal.isEmpty()) return unusable(refusal);
    if (opened.st_size != KeyBytes) return unusable(QStringLiteral("it does not hold a key of the program"));
    if (!*noModes && (opened.st_mode & 077) != 0) {
        // A copy from a backup may widen it: narrowed, and used. A mode that does not take is a
        // filesystem without modes.
        if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &opened) != 0) return unusable(SystemReason(errno));
        if ((opened.st_mode & 077) != 0) *noModes = true;
    }
    key->resize(KeyBytes);
    const qint64 got = ReadAt(fd, key->data(), KeyBytes, 0);
    ::close(fd);
    if (got != KeyBytes) {
        key->clear();
        *why = SystemReason(got < 0 ? errno : EIO);
        return KeyShape::Failed;
    }
    *st = opened;
    return KeyShape::Usable;
}


// This user's note key, read again only when the file at its name is another one or was changed
// (its status change time). A key that is missing is made; one that cannot be a key (another
// shape, another owner, a second name, not 32 bytes) is set aside beside it and made anew, which
// is said once.
QByteArray NoteKey() {
    static std::mutex lock;
    static QByteArray cachedPath;
    static dev_t cachedDevice = 0;
    static ino_t cachedInode = 0;
    static struct timespec cachedChange {};
    static QByteArray cachedKey;
    static QSet<QString> said;

    const QString path = KeyFile();
    if (path.isEmpty()) return QByteArray();
    const QByteArray name = QFile::encodeName(path);
    QStringList notices;
    QByteArray key;
    {
        std::lock_guard<std::mutex> guard(lock);
        struct stat st {};
        if (!cachedKey.isEmpty() && name == cachedPath && ::lstat(name.constData(), &st) == 0 &&
            st.st_dev == cachedDevice && st.st_ino == cachedInode && st.st_ctim.tv_sec == cachedChange.tv_sec &&
            st.st_ctim.tv_nsec == cachedChange.tv_nsec)
            return cachedKey;
        cachedKey.clear();
        const QString folder = QFileInfo(path).path();
        const auto sayOnce = [&](const QString& text) {
            if (!said.contains(text)) notices.append(text);
            said.insert(text);
        };
        bool noModes = false;
        QString why;
        const int dir = OpenKeyFolder(folder, &noModes, &why);
        if (dir < 0) {
            sayOnce(QStringLiteral("The key that seals the program's notes beside each Library (%1) cannot be used: %2. "
                                   "Until it can, the notes are not trusted.")
                        .arg(path, why));
        } else {
            // One program at a time makes the key or clears a work file (another start's making
            // would otherwise lose its work file).
            const bool locked = ::flock(dir, LOCK_EX) == 0;
            ClearKeyWork(dir);
            KeyShape shape = ReadKey(dir, &noModes, &key, &st, &why);
            QString setAside;
            if (shape == KeyShape::Unusable) {
                setAside = SetKeyAside(dir, folder);
                if (setAside.isEmpty())
                    sayOnce(QStringLiteral("The key that seals the program's notes beside each Library (%1) cannot be used (%2) "
                                           "and could not be set aside: %3. Until it is removed, the notes are not trusted.")
                                .arg(path, why, SystemReason(errno)));
                else shape = KeyShape::Absent;
            }
            if (shape == KeyShape::Absent) {
                MakeKey(dir);
                shape = ReadKey(dir, &noModes, &key, &st, &why);
            }
            if (shape == KeyShape::Usable && !setAside.isEmpty())
                sayOnce(QStringLiteral("The file %1 could not be the key that seals the program's notes (%2). It was set "
                                       "aside as %3 and a new key was made: notes written before now are not trusted.")
                            .arg(path, why, setAside));
            if (shape == KeyShape::Usable && noModes)
                sayOnce(QStringLiteral("The key that seals the program's notes (%1) lies on a filesystem that keeps no file "
                                       "modes: whoever can read that disk can read it.")
                            .arg(path));
            if (shape != KeyShape::Usable) key.clear();
            if (locked) ::flock(dir, LOCK_UN);
            ::close(dir);
        }
        if (!key.isEmpty()) {
            cachedPath = name;
            cachedDevice = st.st_dev;
            cachedInode = st.st_ino;
            cachedChange = st.st_ctim;
            cachedKey = key;
        }
    }
    // Said after the key's lock is let go: the handler may show a box.
    for (const QString& text : notices) detail::SayNoteNotice(text);
    return key;
}

void AppendLength(QByteArray* into, quint64 n) {
    for (int shift = 56; shift >= 0; shift -= 8) into->append(char((n >> shift) & 0xff));
}

}  // namespace

void SetNoteKeyNoticeHandler(std::function<void(const QString& text)> handler) {
    NoticeHandler() = std::move(handler);
    if (!NoticeHandler()) return;
    for (const QString& text : std::exchange(PendingNotices(), {})) NoticeHandler()(text);
}

namespace detail {
void SayNoteNotice(const QString& text) {
    if (NoticeHandler()) NoticeHandler()(text);
    else PendingNotices().append(text);
}

void SetNoModesCheckForTests(std::function<bool(int fd)> check) { NoModesCheck() = std::move(check); }
}  // namespace detail

int OpenNote(const QString& path, NoteState* state, QString* reason) {
    struct stat st {};
    return OpenChecked(QFile::encodeName(path), &st, state, reason);
}

int OpenNoteToWrite(const QString& path, bool create, NoteState* state, QString* reason, bool* made) {
    const QByteArray name = QFile::encodeName(path);
    if (made) *made = false;
    struct stat st {};
    // Twice at most: a note that another start of the program made between the look and the
    // making is then opened as it stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = detail::OpenNoteWith(name, O_RDWR, &st, state, reason);
        if (fd >= 0 || *state != NoteState::Absent || !create) return fd;
        do {
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            if (made) *made = true;
            *state = NoteState::Read;
            return fd;
        }
        if (errno != EEXIST) {
            *state = NoteState::Failed;
            *reason = SystemReason(errno);
            return -1;
        }
    }
    return -1;
}

int OpenFolderOfNameBelow(const QString& top, const QString& below, QByteArray* name) {
    QStringList names = below.split(QLatin1Char('/'));
    for (const QString& n : std::as_const(names))
        if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..")) return -1;
    *name = QFile::encodeName(names.takeLast());
    int folder = ::open(QFile::encodeName(top).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QString& n : std::as_const(names)) {
        if (folder < 0) break;
        const int next = ::openat(folder, QFile::encodeName(n).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

namespace {

QString LargerThan(qint64 mostBytes) { return QStringLiteral("it is larger than %1 bytes").arg(mostBytes); }

}  // namespace

qint64 NoteSizeWithin(int fd, qint64 mostBytes, QString* reason) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *reason = SystemReason(errno);
        return -1;
    }
    if (st.st_size > mostBytes) {
        *reason = LargerThan(mostBytes);
        return -1;
    }
    return st.st_size;
}

NoteRead ReadNote(const QString& path, qint64 mostBytes) {
    NoteRead note;
    struct stat st {};
    const int fd = OpenChecked(QFile::encodeName(path), &st, &note.state, &note.reason);
    if (fd < 0) return note;
    if (st.st_size > mostBytes) {
        note.state = NoteState::Refused;
        note.reason = LargerThan(mostBytes);
    } else if (!ReadWhole(fd, st.st_size, &note.bytes)) {
        note.state = NoteState::Failed;
        note.reason = SystemReason(errno);
        note.bytes.clear();
    }
    ::close(fd);
    return note;
}

namespace detail {

QString BoundRecordFile(const QString& recordFile) {
    // The record file's own path, links on the way resolved, so that a library opened through a
    // linked folder binds its notes as it does when opened by its own path.
    const QFileInfo info(recordFile);
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        path = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
    }
    return path;
}

QByteArray UnboundSeal(QByteArrayView binding, QByteArrayView bytes) {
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

}  // namespace detail

QByteArray NoteBinding(QByteArrayView kind, const QString& recordFile) {
    const QByteArray file = QFile::encodeName(detail::BoundRecordFile(recordFile));
    QByteArray binding;
    AppendLength(&binding, quint64(kind.size()));
    binding.append(kind);
    AppendLength(&binding, quint64(file.size()));
    binding.append(file);
    return binding;
}

QByteArray SealNote(QByteArrayView binding, QByteArrayView bytes) {
    QByteArray bound;
    if (!detail::BindToHistory(binding, true, &bound)) return QByteArray();
    return detail::UnboundSeal(bound, bytes);
}

namespace detail {
bool SealsEqual(QByteArrayView expected, QByteArrayView seal) {
    if (expected.size() != SealBytes || seal.size() != SealBytes) return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < SealBytes; ++i) differ |= static_cast<unsigned char>(expected[i] ^ seal[i]);
    return differ == 0;
}

QByteArray CurrentSeal(QByteArrayView binding, QByteArrayView bytes) {
    QByteArray bound;
    return BindToHistory(binding, false, &bound) ? UnboundSeal(bound, bytes) : QByteArray();
}
}  // namespace detail

bool NoteSealHolds(QByteArrayView binding, QByteArrayView bytes, QByteArrayView seal) {
    if (seal.size() != SealBytes) return false;
    return detail::SealsEqual(detail::CurrentSeal(binding, bytes), seal);
}

}  // namespace fs

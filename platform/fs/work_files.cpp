// Work files beside a target: their names and the keys in them, their making, the status they
// take from the file they replace, the writer that fills them, and their placing over the target.

#include "platform/fs/durability_internal.h"
#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs {

namespace {

// A work file beside a file: kWorkMark, the key of the file's name (kKeyLength hex digits of
// a 64-bit FNV-1a hash of its bytes), kKeySeparator and kWorkRandomLength characters of
// kBesideChars. The name is short whatever the length of the file's own (it fits every
// filesystem's 255-byte limit), holds the program's own mark (no user names a file so), and
// its key tells which file it was made for.
constexpr char kBesideChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kWorkMark[] = ".tunarium-work~";
constexpr int kWorkMarkLength = sizeof kWorkMark - 1;
constexpr int kKeyLength = 16;
constexpr char kKeySeparator = '~';
constexpr int kWorkRandomLength = 8;

QString KeyOfBytes(const QByteArray& name) {
    quint64 hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return QStringLiteral("%1").arg(hash, kKeyLength, 16, QLatin1Char('0'));
}

}  // namespace

namespace detail {

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QByteArray NameBeside(const QByteArray& base) {
    const qsizetype slash = base.lastIndexOf('/');
    QByteArray name = base.left(slash + 1) + kWorkMark + KeyOfBytes(base.mid(slash + 1)).toLatin1() + kKeySeparator;
    quint64 bits = QRandomGenerator::global()->generate64();
    for (int i = 0; i < kWorkRandomLength; ++i, bits /= 62) name.append(kBesideChars[bits % 62]);
    return name;
}

QString KeptStatusReason(int err) {
    return err == EPERM || err == EACCES ? KeptStatusFailure() : KeptStatusFailure() + QStringLiteral(": ") + detail::SystemReason(err);
}

bool KeepStatusOf(int fd, const struct stat& old, const QByteArray& oldPath) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    // The owner first: a change of owner takes the set-ID bits away, which the mode then gives.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, now.st_uid == old.st_uid ? uid_t(-1) : old.st_uid, now.st_gid == old.st_gid ? gid_t(-1) : old.st_gid) != 0)
        return false;
    if (::fchmod(fd, old.st_mode & 07777) != 0) return false;
    // The extended attributes (an access list among them, after the mode it refines). A
    // filesystem without them has none to keep.
    ssize_t size = ::listxattr(oldPath.constData(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOENT;
    QByteArray names(static_cast<qsizetype>(size), '\0');
    size = ::listxattr(oldPath.constData(), names.data(), static_cast<size_t>(names.size()));
    if (size < 0) return false;
    names.truncate(size);
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty()) continue;
        QByteArray value;
        const ssize_t n = ::getxattr(oldPath.constData(), name.constData(), nullptr, 0);
        if (n < 0) return false;
        value.resize(n);
        if (n > 0 && ::getxattr(oldPath.constData(), name.constData(), value.data(), static_cast<size_t>(n)) != n) return false;
        QByteArray mine(n, '\0');
        if (::fgetxattr(fd, name.constData(), mine.data(), static_cast<size_t>(n)) == n && mine == value) continue;
        if (::fsetxattr(fd, name.constData(), value.constData(), static_cast<size_t>(n), 0) != 0) return false;
    }
    return true;
}

int CreateBeside(const QByteArray& base, mode_t mode, QByteArray* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = NameBeside(base);
        const int fd = ::open(name->constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool ReplacementWriter::Write(const char* data, qint64 n, QString* error) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, static_cast<size_t>(std::min<qint64>(n, 1 << 30)));
        if (w < 0) {
            if (errno == EINTR) continue;
            SetError(error, SystemReason(errno));
            return false;
        }
        if (w == 0) {
            SetError(error, SystemReason(ENOSPC));
            return false;
        }
        data += w;
        n -= w;
    }
    return true;
}

bool ReplacementWriter::CopyFrom(int in, qint64* copied, QString* error, qint64 size) {
    *copied = 0;
    bool inKernel = true;
    QByteArray buffer;
    for (;;) {
        if (size >= 0 && *copied >= size) return true;
        const qint64 want = size >= 0 ? std::min<qint64>(size - *copied, 1 << 30) : (1 << 30);
        ssize_t n = -1;
        if (inKernel) {
            off_t from = static_cast<off_t>(*copied);
            n = ::copy_file_range(in, &from, fd_, nullptr, static_cast<size_t>(want), 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF) && *copied == 0) {
                inKernel = false;  // not between these files: through a buffer
                continue;
            }
        } else {
            if (buffer.isEmpty()) buffer.resize(1 << 16);
            n = ReadAt(in, buffer.data(), std::min<qint64>(want, buffer.size()), *copied);
            if (n > 0 && !Write(buffer.constData(), n, error)) return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(error, SystemReason(errno));
            return false;
        }
        if (n == 0) return true;
        *copied += n;
    }
}

bool ReplacementWriter::SetTimes(const struct timespec times[2]) { return ::futimens(fd_, times) == 0; }

}  // namespace detail

namespace {

using detail::AbsolutePath;
using detail::Batch;
using detail::BatchState;
using detail::CreateBeside;
using detail::DropPendingCopyOf;
using detail::FlushReplacement;
using detail::KeptStatusReason;
using detail::PendingCopy;
using detail::SetError;
using detail::SyncWrittenBeforeNaming;
using detail::SystemReason;

}  // namespace

QString NewWorkFileBeside(const QString& target) {
    QByteArray work;
    const int fd = CreateBeside(QFile::encodeName(target), 0666, &work);
    if (fd < 0) return QString();
    ::close(fd);
    return QFile::decodeName(work);
}

namespace {

// The work file NewOpenWorkFileBeside made last on this thread, while it is kept open.
struct OpenWorkFile {
    QString path;
    int fd = -1;
};
thread_local OpenWorkFile openWorkFile;

}  // namespace

QString NewOpenWorkFileBeside(const QString& target) {
    ReleaseOpenWorkFile();
    QByteArray work;
    const int fd = CreateBeside(QFile::encodeName(target), 0666, &work);
    if (fd < 0) return QString();
    openWorkFile.path = QFile::decodeName(work);
    openWorkFile.fd = fd;
    return openWorkFile.path;
}

int TakeOpenWorkFile(const QString& path) {
    if (openWorkFile.fd < 0 || openWorkFile.path != path) return -1;
    openWorkFile.path.clear();
    return std::exchange(openWorkFile.fd, -1);
}

void ReleaseOpenWorkFile() {
    if (openWorkFile.fd >= 0) ::close(openWorkFile.fd);
    openWorkFile.fd = -1;
    openWorkFile.path.clear();
}

namespace {

// PlaceWorkFile, and with `atFlush` inside a batch PlaceWorkFileAtFlush.
bool PlaceWork(const QString& work, const QString& target, QString* error, bool atFlush) {
    const QByteArray from = QFile::encodeName(work);
    QString finalPath = target;
    struct stat old {};
    bool existed = ::lstat(QFile::encodeName(finalPath).constData(), &old) == 0;
    if (existed && S_ISLNK(old.st_mode)) {
        finalPath = QFileInfo(target).symLinkTarget();
        existed = ::stat(QFile::encodeName(finalPath).constData(), &old) == 0;
    }
    const auto fail = [&](int err) {
        ::unlink(from.constData());
        SetError(error, SystemReason(err));
        return false;
    };
    const auto failKept = [&](int err) {
        ::unlink(from.constData());
        SetError(error, KeptStatusReason(err));
        return false;
    };
    BatchState& b = Batch();
    if (atFlush && b.depth > 0) {
        // The work file takes the permissions of the file it replaces now: the flush only
        // flushes and renames it.
        if (existed) {
            const int fd = ::open(from.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool kept = fd >= 0 && detail::KeepStatusOf(fd, old, QFile::encodeName(finalPath));
            const int err = errno;
            if (fd >= 0) ::close(fd);
            if (!kept) return failKept(err);
        }
        PendingCopy copy;
        copy.work = from;
        copy.target = QFile::encodeName(AbsolutePath(finalPath));
        DropPendingCopyOf(copy.target);
        b.pendingByTarget.insert(copy.target, b.pending.size());
        b.pending.append(copy);
        // Its whole content is flushed before it takes its name (the pending copies' data flush,
        // a filesystem at a time): what a writer added at its end (an ID3v1 block) needs no flush
        // of its own, which would cost one per track.
        const QByteArray key = QFile::encodeName(AbsolutePath(work));
        if (b.appendedKeys.remove(key)) b.appended.removeOne(key);
        b.files.remove(key);
        detail::BatchNoted();
        return true;
    }
    const int fd = ::open(from.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    const bool kept = !existed || detail::KeepStatusOf(fd, old, QFile::encodeName(finalPath));
    const bool flushed = kept && FlushReplacement(fd);
    const int err = errno;
    ::close(fd);
    if (!kept) return failKept(err);
    if (!flushed) return fail(err);
    SyncWrittenBeforeNaming();
    if (::rename(from.constData(), QFile::encodeName(finalPath).constData()) != 0) return fail(errno);
    return detail::SyncFolderNowOrLater(finalPath, error);
}

}  // namespace

QString KeptStatusFailure() {
    return QStringLiteral("its owner, group or permissions cannot be kept by this user");
}

namespace {

// The file-system user and group (the ones a new file gets, and whose rights decide) and the
// supplementary groups. A command does not change who it runs as: they are asked once per
// durability batch (a retag over many tracks then asks once, not per track), and at every call
// outside one.
struct FsIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool groupsRead = false;
};

FsIdentity& CurrentFsIdentity() {
    static FsIdentity identity;
    static quint64 askedIn = 0;
    const quint64 batch = DurabilityBatch::Serial();
    if (batch == 0 || batch != askedIn) {
        askedIn = batch;
        identity.uid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
        identity.gid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
        identity.groupsRead = false;
    }
    return identity;
}

// Whether the supplementary groups of this process hold `group` (read once per identity).
bool InSupplementaryGroup(gid_t group) {
    FsIdentity& identity = CurrentFsIdentity();
    if (!identity.groupsRead) {
        identity.groupsRead = true;
        identity.groups.clear();
        const int count = ::getgroups(0, nullptr);
        if (count > 0) {
            identity.groups.resize(static_cast<size_t>(count));
            const int n = ::getgroups(count, identity.groups.data());
            identity.groups.resize(static_cast<size_t>(std::max(n, 0)));
        }
    }
    return std::find(identity.groups.begin(), identity.groups.end(), group) != identity.groups.end();
}

}  // namespace

bool CanKeepOwnerOfStatus(const struct stat& st) {
    const FsIdentity& me = CurrentFsIdentity();
    if (me.uid == 0) return true;
    if (st.st_uid != me.uid) return false;
    return st.st_gid == me.gid || InSupplementaryGroup(st.st_gid);
}

bool CanKeepOwnerOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return true;  // nothing to keep
    return CanKeepOwnerOfStatus(st);
}

bool KeepStatusOf(const QString& file, const QString& model, QString* error) {
    const QByteArray modelPath = QFile::encodeName(model);
    struct stat old {};
    if (::stat(modelPath.constData(), &old) != 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    const bool kept = detail::KeepStatusOf(fd, old, modelPath);
    const int err = errno;
    ::close(fd);
    if (!kept) SetError(error, KeptStatusReason(err));
    return kept;
}

bool PlaceWorkFile(const QString& work, const QString& target, QString* error) {
    return PlaceWork(work, target, error, false);
}

bool PlaceWorkFileAtFlush(const QString& work, const QString& target, QString* error) {
    return PlaceWork(work, target, error, true);
}

QString WorkNameKey(const QString& fileName) {
    return fileName.isEmpty() ? QString() : KeyOfBytes(QFile::encodeName(fileName));
}

QString KeyOfNameBeside(const QString& fileName) {
    if (fileName.size() != kWorkMarkLength + kKeyLength + 1 + kWorkRandomLength ||
        !fileName.startsWith(QLatin1String(kWorkMark)) || fileName.at(kWorkMarkLength + kKeyLength) != kKeySeparator)
        return QString();
    const QString key = fileName.mid(kWorkMarkLength, kKeyLength);
    for (const QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return QString();
    for (qsizetype i = fileName.size() - kWorkRandomLength; i < fileName.size(); ++i) {
        const char16_t c = fileName.at(i).unicode();
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return QString();
    }
    return key;
}

bool IsNameBeside(const QString& fileName, const QString& base) {
    const QString key = KeyOfNameBeside(fileName);
    return !key.isEmpty() && key == WorkNameKey(base);
}

}  // namespace fs

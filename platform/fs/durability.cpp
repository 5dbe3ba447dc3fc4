// The replace and append helpers' writing and flushing, and the durability batch.

#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
namespace {

// Work between two flushes of a batch.
constexpr qint64 kBatchSyncIntervalMs = 1000;

struct BatchState {
    int depth = 0;
    QSet<QByteArray> files;    // written since the last flush (encoded paths)
    QSet<QByteArray> folders;  // folders in which files were created or renamed
    QSet<QByteArray> placed;   // files of `files` renamed into their folder (on its filesystem)
    QHash<QString, QByteArray> held;  // content to be written at the next flush, by absolute path
    QPointer<QTimer> timer;  // flushes when a command waits in the event loop (a message box)
    QElapsedTimer sinceSync;
    int syncs = 0;
    QString failure;  // the reason of the first flush of the outermost batch that failed
};

BatchState& Batch() {
    static BatchState state;
    return state;
}

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool SyncPath(const QByteArray& path, int flags) {
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Notes a failed flush of the running batch: the command that holds it reports it at its end.
void NoteFailure(const QString& reason) {
    BatchState& b = Batch();
    if (b.failure.isEmpty()) b.failure = reason.isEmpty() ? SystemReason(EIO) : reason;
}

// SyncPath inside a batch's flush: a file or folder that is still there but cannot be flushed
// is a failed flush. One removed since it was written has nothing left to flush.
void SyncPathOfBatch(const QByteArray& path, int flags) {
    if (SyncPath(path, flags)) return;
    const int err = errno;
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) NoteFailure(SystemReason(err));
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArray(".");
    if (slash == 0) return QByteArray("/");
    return path.left(slash);
}

// Up to this many files and folders a flush syncs each by itself; more are synced one
// filesystem at a time: each file or folder synced by itself costs a journal commit (or, without
// a journal, a synchronous write) of its own, the whole filesystem one.
constexpr qsizetype kFewToSyncOneByOne = 16;

// Syncs the filesystems that hold `files` and `folders`, each once. An entry whose filesystem
// cannot be synced as a whole is synced by itself.
void SyncFilesystems(const QSet<QByteArray>& files, const QSet<QByteArray>& folders, const QSet<QByteArray>& placed) {
    struct Device {
        QByteArray folder;  // a folder on it, to open for syncfs
        QVector<std::pair<QByteArray, int>> entries;
    };
    QHash<dev_t, Device> devices;
    QHash<QByteArray, dev_t> folderDevices;
    const auto add = [&](const QByteArray& path, int flags, const QByteArray& folder) {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0) return;  // gone since it was written
        Device& d = devices[st.st_dev];
        if (d.folder.isEmpty()) d.folder = folder;
        d.entries.append({path, flags});
        if (flags & O_DIRECTORY) folderDevices.insert(path, st.st_dev);
    };
    for (const QByteArray& d : folders) add(d, O_RDONLY | O_DIRECTORY, d);
    for (const QByteArray& f : files) {
        // A file renamed into its folder lies on the folder's filesystem (nothing can be
        // mounted on a name a rename replaces): it is not looked up again.
        const QByteArray folder = FolderOf(f);
        const auto known = placed.contains(f) ? folderDevices.constFind(folder) : folderDevices.constEnd();
        if (known != folderDevices.constEnd())
            devices[known.value()].entries.append({f, O_RDONLY | O_NONBLOCK});
        else
            add(f, O_RDONLY | O_NONBLOCK, folder);
    }
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const int fd = ::open(it->folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (synced) continue;
        for (const auto& [path, flags] : it->entries) SyncPathOfBatch(path, flags);
    }
}

// Writes the held contents, then flushes every file written since the last flush and their
// folders. A held content that cannot be written stays held for the next flush; at the end
// of the outermost batch it is written unbatched (synced) as a last try.
void FlushBatch() {
    BatchState& b = Batch();
    b.sinceSync.restart();
    if (!b.held.isEmpty()) {
        const QHash<QString, QByteArray> held = std::exchange(b.held, {});
        for (auto it = held.constBegin(); it != held.constEnd(); ++it) {
            QString reason;
            if (ReplaceFileWithData(it.key(), it.value(), &reason)) continue;
            if (b.depth > 0)
                b.held.insert(it.key(), it.value());
            else
                NoteFailure(reason);
        }
    }
    if (!b.files.isEmpty() || !b.folders.isEmpty()) {
        // A file replaced again since it was written is synced in its newest form.
        if (b.files.size() + b.folders.size() > kFewToSyncOneByOne) {
            SyncFilesystems(b.files, b.folders, b.placed);
        } else {
            for (const QByteArray& f : std::as_const(b.files)) SyncPathOfBatch(f, O_RDONLY | O_NONBLOCK);
            for (const QByteArray& d : std::as_const(b.folders)) SyncPathOfBatch(d, O_RDONLY | O_DIRECTORY);
        }
        b.files.clear();
        b.folders.clear();
        b.placed.clear();
        ++b.syncs;
    }
}

// A command that waits in the event loop (a message box, a yield) writes nothing for a while:
// the timer flushes what it wrote once the second is up, so the work stays at most a second
// away from the disk also then.
void ArmFlushTimer() {
    BatchState& b = Batch();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (!b.timer) {
        b.timer = new QTimer(app);
        b.timer->setSingleShot(true);
        QObject::connect(b.timer, &QTimer::timeout, [] {
            if (Batch().depth > 0) FlushBatch();
        });
    }
    if (!b.timer->isActive()) b.timer->start(static_cast<int>(std::max<qint64>(0, kBatchSyncIntervalMs - b.sinceSync.elapsed())));
}

// The absolute, clean form of a path: the key under which the batch knows a file. A path that
// is clean already (the usual case: the program's own absolute paths) is taken as it is.
QString AbsolutePath(const QString& path) {
    // Clean: absolute, and no segment is empty, "." or "..".
    bool clean = path.startsWith(QLatin1Char('/'));
    const QChar* c = path.constData();
    for (qsizetype i = 0, n = path.size(); clean && i < n; ++i) {
        if (c[i] != QLatin1Char('/')) continue;
        qsizetype dots = 0;
        while (i + 1 + dots < n && c[i + 1 + dots] == QLatin1Char('.')) ++dots;
        const bool segmentEnds = i + 1 + dots == n || c[i + 1 + dots] == QLatin1Char('/');
        if ((dots == 0 && i + 1 < n && segmentEnds) || (segmentEnds && (dots == 1 || dots == 2))) clean = false;
    }
    return clean ? path : QFileInfo(path).absoluteFilePath();
}

// `base` with a dot and six random letters or digits after it: a name beside a file.
QByteArray NameBeside(const QByteArray& base) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = base + '.';
    quint64 bits = QRandomGenerator::global()->generate64();
    for (int i = 0; i < 6; ++i, bits /= 62) name.append(kChars[bits % 62]);
    return name;
}

// Creates a new file named `base` and six random characters (as mkostemp names it) with the
// open(2) `mode`: 0666 lets the umask take its bits away as for any new file. Returns the
// descriptor, `name` receiving its path, or -1 with errno set.
int CreateBeside(const QByteArray& base, mode_t mode, QByteArray* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = NameBeside(base);
        const int fd = ::open(name->constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the open unnamed file `fd` the name `target` when nothing has it (false with errno
// when the name cannot be given).
bool LinkUnnamed(int fd, const QByteArray& target) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether open files can be named through /proc (where it is not mounted they cannot).
bool ProcFdAvailable() {
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    return available;
}

}  // namespace

namespace detail {

namespace {

// The outcome of writing a new file without a name first.
enum class Unnamed { Placed, NotAvailable, Failed };

// A new file is written as a file without a name in the target's folder (O_TMPFILE), which
// takes the target's name only once it is whole: one change to the folder, where a file
// written beside the target under a name of its own takes two (its creation and the rename).
// A crash before the name is given leaves nothing behind. NotAvailable (nothing left behind)
// where the filesystem has no such files or will not name them; should the name have been
// taken meanwhile, the whole file is named beside the target and renamed over it, as the other
// way does.
Unnamed PlaceUnnamed(const QByteArray& target, const std::function<bool(ReplacementWriter&, QString*)>& fill,
                     QString* error) {
    if (!ProcFdAvailable()) return Unnamed::NotAvailable;
    const int fd = ::open(FolderOf(target).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return Unnamed::NotAvailable;
    auto fail = [&](const QString& reason) {
        ::close(fd);
        SetError(error, reason);
        return Unnamed::Failed;
    };
    ReplacementWriter writer(fd);
    QString reason;
    if (!fill(writer, &reason)) return fail(reason);
    // The content is on disk (or in the batch's care) before it takes the target's name.
    if (Batch().depth == 0 && ::fsync(fd) != 0) return fail(SystemReason(errno));
    if (!LinkUnnamed(fd, target)) {
        if (errno != EEXIST) {
            // Some filesystems (FUSE, overlays) and sandboxes make unnamed files but refuse to
            // name them: the file is dropped and written again the other way.
            ::close(fd);
            return Unnamed::NotAvailable;
        }
        QByteArray beside;
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            beside = NameBeside(target);
            linked = LinkUnnamed(fd, beside);
            if (!linked && errno != EEXIST) return fail(SystemReason(errno));
        }
        if (!linked) return fail(SystemReason(EEXIST));
        if (::rename(beside.constData(), target.constData()) != 0) {
            const int err = errno;
            ::unlink(beside.constData());
            return fail(SystemReason(err));
        }
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(target.constData());
        SetError(error, SystemReason(err));
        return Unnamed::Failed;
    }
    return Unnamed::Placed;
}

}  // namespace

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
            n = ::pread(in, buffer.data(), static_cast<size_t>(std::min<qint64>(want, buffer.size())),
                        static_cast<off_t>(*copied));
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

bool SyncFolderNow(const QString& path) {
    return SyncPath(FolderOf(QFile::encodeName(AbsolutePath(path))), O_RDONLY | O_DIRECTORY);
}

namespace {

// After the batch took note of a write: a second of work since the last flush flushes now, and
// a wait in the message loop flushes soon.
void BatchNoted() {
    if (Batch().sinceSync.elapsed() >= kBatchSyncIntervalMs) FlushBatch();
    ArmFlushTimer();
}

}  // namespace

void SyncFolderNowOrLater(const QString& path) {
    BatchState& b = Batch();
    if (b.depth == 0) {
        SyncFolderNow(path);
        return;
    }
    b.folders.insert(FolderOf(QFile::encodeName(AbsolutePath(path))));
    BatchNoted();
}

bool SyncNowOrLater(int fd, const QString& path, bool folderToo, QString* error) {
    const QByteArray encoded = QFile::encodeName(AbsolutePath(path));
    BatchState& b = Batch();
    if (b.depth > 0) {
        b.files.insert(encoded);
        if (folderToo) {
            b.folders.insert(FolderOf(encoded));
            b.placed.insert(encoded);
        }
        BatchNoted();
        return true;
    }
    if (fd >= 0 && ::fsync(fd) != 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    if (folderToo) SyncPath(FolderOf(encoded), O_RDONLY | O_DIRECTORY);
    return true;
}

bool ReplaceFile(const QString& target, const std::function<bool(ReplacementWriter&, QString*)>& fill,
                 QString* error, bool targetMissing) {
    QString finalPath = target;
    QByteArray encoded = QFile::encodeName(finalPath);
    struct stat old {};
    bool existed = !targetMissing && ::lstat(encoded.constData(), &old) == 0;
    if (existed && S_ISLNK(old.st_mode)) {
        // A link is followed: the file it names is replaced.
        finalPath = QFileInfo(target).symLinkTarget();
        encoded = QFile::encodeName(finalPath);
        existed = ::stat(encoded.constData(), &old) == 0;
    }
    if (existed && S_ISDIR(old.st_mode)) {
        SetError(error, SystemReason(EISDIR));
        return false;
    }
    if (targetMissing) {
        switch (PlaceUnnamed(encoded, fill, error)) {
            case Unnamed::Placed:
                SyncNowOrLater(-1, finalPath, true, nullptr);
                return true;
            case Unnamed::Failed: return false;
            case Unnamed::NotAvailable: break;
        }
    }
    // A new file is created with the mode any new file gets; one beside an existing file takes
    // that file's permissions.
    QByteArray temp;
    const int fd = CreateBeside(encoded, existed ? 0600 : 0666, &temp);
    if (fd < 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    auto fail = [&](const QString& reason) {
        ::close(fd);
        ::unlink(temp.constData());
        SetError(error, reason);
        return false;
    };
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(SystemReason(errno));
    ReplacementWriter writer(fd);
    QString reason;
    if (!fill(writer, &reason)) return fail(reason);
    // The content is on disk (or in the batch's care) before it takes the target's name.
    if (Batch().depth == 0 && ::fsync(fd) != 0) return fail(SystemReason(errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        SetError(error, SystemReason(err));
        return false;
    }
    if (::rename(temp.constData(), encoded.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        SetError(error, SystemReason(err));
        return false;
    }
    // Outside a batch the content was synced above; syncing the folder makes the new name
    // durable. The replacement has happened even if that sync fails.
    SyncNowOrLater(-1, finalPath, true, nullptr);
    return true;
}

}  // namespace detail

bool AppendToFile(const QString& target, const QByteArray& data, QString* error) {
    const QByteArray encoded = QFile::encodeName(target);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetError(error, QStringLiteral("%1 is not a regular file").arg(target));
        return false;
    }
    const off_t oldSize = st.st_size;
    detail::ReplacementWriter writer(fd);
    bool ok = writer.Write(data.constData(), data.size(), error);
    if (ok) ok = detail::SyncNowOrLater(fd, target, false, error);
    // Cut a partly written (or unsynced) addition off again, so the file stays as it was.
    if (!ok && ::ftruncate(fd, oldSize) == 0) ::fsync(fd);
    ::close(fd);
    return ok;
}

DurabilityBatch::DurabilityBatch() {
    BatchState& b = Batch();
    if (b.depth++ == 0) {
        b.sinceSync.start();
        b.failure.clear();
    }
}

DurabilityBatch::~DurabilityBatch() { End(); }

bool DurabilityBatch::End(QString* error) {
    if (ended_) return !Failed(error);
    ended_ = true;
    BatchState& b = Batch();
    if (b.depth == 1) FlushBatch();  // held contents are written while the batch still defers
    if (--b.depth == 0) FlushBatch();
    return !Failed(error);
}

bool DurabilityBatch::Failed(QString* reason) {
    const BatchState& b = Batch();
    if (b.failure.isEmpty()) return false;
    if (reason) *reason = b.failure;
    return true;
}

void DurabilityBatch::FlushNow() {
    if (Batch().depth > 0) FlushBatch();
}

bool ReplaceFileAtFlush(const QString& target, const QByteArray& data, QString* error) {
    BatchState& b = Batch();
    if (b.depth == 0) return ReplaceFileWithData(target, data, error);
    const QString key = AbsolutePath(target);
    // The folder must take a file now, so that a write that cannot happen says so at once.
    if (!b.held.contains(key) && !QFileInfo(QFileInfo(key).absolutePath()).isDir()) {
        SetError(error, SystemReason(ENOENT));
        return false;
    }
    b.held.insert(key, data);
    if (b.sinceSync.elapsed() >= kBatchSyncIntervalMs) FlushBatch();
    ArmFlushTimer();
    return true;
}

bool HeldContent(const QString& target, QByteArray* data) {
    const BatchState& b = Batch();
    if (b.held.isEmpty()) return false;
    const auto it = b.held.constFind(AbsolutePath(target));
    if (it == b.held.constEnd()) return false;
    *data = it.value();
    return true;
}

bool DurabilityBatch::Active() { return Batch().depth > 0; }

int DurabilityBatch::SyncCount() { return Batch().syncs; }

}  // namespace fs

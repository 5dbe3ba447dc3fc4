// The durability batch's flush and its order (appends in place, the pending copies' data and
// names, the files and folders written, then the held contents), the pending copies, and the
// flushing of the replace helpers. DurabilityBatch and the appends are in
// durability_batch_calls.cpp.

#include "platform/fs/durability_batch_flush.h"
#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs {

namespace {

using detail::AbsolutePath;
using detail::ArmFlushTimer;
using detail::Batch;
using detail::BatchState;
using detail::CreateBeside;
using detail::DropPendingCopyOf;
using detail::FlushBatch;
using detail::FlushReplacement;
using detail::gBatchSyncIntervalMs;
using detail::HeldCopiesNamedHandler;
using detail::NameBeside;
using detail::PendingCopy;
using detail::ReleaseCopyFolder;
using detail::ReplacementWriter;
using detail::SetError;
using detail::SyncWrittenBeforeNaming;
using detail::SystemReason;

}  // namespace

namespace detail {

// Work between two flushes of a batch: a second (DurabilityBatch::SetSyncInterval).
qint64 gBatchSyncIntervalMs = 1000;

// Told after each flush that named pending copies (see SetHeldCopiesNamedHandler).
std::function<void(const QStringList&)>& HeldCopiesNamedHandler() {
    static std::function<void(const QStringList&)> handler;
    return handler;
}

}  // namespace detail

namespace {

// Notes a change of a name in `folder` for the batch's next flush. A folder flushed by itself
// makes its names durable on its own (btrfs logs the folder's names, renames into it included,
// without the rest of the filesystem): the flush takes the folders in the order of their last
// change, so that the folder of a file that names others (the record file, replaced after the
// tracks it names were given their names) is flushed after theirs.
QByteArray FolderOf(const QByteArray& path);

void NoteFolder(const QByteArray& folder) {
    BatchState& b = Batch();
    b.folders.insert(folder, ++b.folderChanges);
}

// True when the status of a folder (`st`) changed since the running batch began: a name in it
// was made, renamed or removed since (or its own status changed), at the same tick of the
// clock included.
bool ChangedInBatch(const struct stat& st) {
    const struct timespec& began = Batch().began;
    return st.st_ctim.tv_sec != began.tv_sec ? st.st_ctim.tv_sec > began.tv_sec : st.st_ctim.tv_nsec >= began.tv_nsec;
}

// The folders to flush one by one, in the order of their last change, each after the folders
// that hold it as far as they changed while the batch ran: a folder made for a new name (the
// album folder of a relocated track) has a name of its own, in a folder the batch did not note,
// and a record that names a file in it must not reach the disk before that name does. A folder
// that has not changed since the batch began holds no name the batch made, and neither do the
// folders above it: they are not flushed (the data folder's parents, the folders above the
// library). A folder that holds several noted ones is flushed at the latest of their places; at
// one place, the deepest folder first. `above` receives the folders that were not noted
// themselves (one the user may not open is passed over: it holds no name the batch made).
QList<QByteArray> FoldersInOrderOfChange(QSet<QByteArray>* above) {
    const BatchState& b = Batch();
    struct Place {
        quint64 change = 0;
        int depth = 0;
    };
    QHash<QByteArray, Place> places;
    for (auto it = b.folders.cbegin(); it != b.folders.cend(); ++it) {
        struct stat own {};
        if (::stat(it.key().constData(), &own) != 0) continue;  // gone since: nothing to flush
        QByteArray folder = it.key();
        for (int depth = static_cast<int>(folder.count('/')); depth >= 0; --depth) {
            Place& p = places[folder];
            p.change = std::max(p.change, it.value());
            p.depth = depth;
            if (folder == "/" || !folder.startsWith('/')) break;
            const QByteArray parent = FolderOf(folder);
            struct stat up {};
            // The top of its filesystem, or a folder the batch did not change.
            if (::stat(parent.constData(), &up) != 0 || up.st_dev != own.st_dev || !ChangedInBatch(up)) break;
            folder = parent;
        }
    }
    QList<QByteArray> order = places.keys();
    for (const QByteArray& f : std::as_const(order))
        if (!b.folders.contains(f)) above->insert(f);
    std::sort(order.begin(), order.end(), [&places](const QByteArray& x, const QByteArray& y) {
        const Place& a = places[x];
        const Place& c = places[y];
        return a.change != c.change ? a.change < c.change : a.depth > c.depth;
    });
    return order;
}

void NoteFailure(const QString& reason);

// Flushes the files that the batch added to in place since its last flush (see `appended`).
// Every flush the batch makes calls this first. One that cannot be flushed is a failed flush.
void FlushAppends() {
    BatchState& b = Batch();
    if (b.appended.isEmpty()) return;
    const QList<QByteArray> appended = std::exchange(b.appended, {});
    b.appendedKeys.clear();
    for (const QByteArray& path : appended) {
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // gone since: nothing of it is left to flush
        if (::fdatasync(fd) != 0) NoteFailure(SystemReason(errno));
        ::close(fd);
    }
}

bool SyncPath(const QByteArray& path, int flags) {
    FlushAppends();
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Notes a failed flush of the running batch: the command that holds it reports it at its end.
void NoteFailure(const QString& reason) {
    BatchState& b = Batch();
    ++b.failureCount;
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

}  // namespace

namespace detail {

void FlushAppendsFirst() { FlushAppends(); }

}  // namespace detail

namespace {

// Gives the open unnamed file `fd` the name `name` in the open folder `folder` (AT_FDCWD: the
// path `name`) when nothing has it (false with errno when the name cannot be given).
bool LinkUnnamedAt(int fd, int folder, const QByteArray& name) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the open unnamed file `fd` the name `target` when nothing has it (false with errno
// when the name cannot be given).
bool LinkUnnamed(int fd, const QByteArray& target) { return LinkUnnamedAt(fd, AT_FDCWD, target); }

// Whether open files can be named through /proc (where it is not mounted they cannot).
bool ProcFdAvailable() {
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    return available;
}

// Up to this many files and folders a flush syncs each by itself; more are synced one
// filesystem at a time: each file or folder synced by itself costs a journal commit (or, without
// a journal, a synchronous write) of its own, the whole filesystem one.
constexpr qsizetype kFewToSyncOneByOne = 16;

// Syncs the filesystems that hold `files` and `folders`, each once. An entry whose filesystem
// cannot be synced as a whole is synced by itself.
void SyncFilesystems(const QSet<QByteArray>& files, const QList<QByteArray>& folders, const QSet<QByteArray>& placed) {
    struct Device {
        QByteArray folder;  // a folder on it, to open for syncfs
        QVector<std::pair<QByteArray, int>> entries;
    };
    FlushAppends();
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

}  // namespace

namespace detail {

// Lets go of the folder the batch holds open for its copies (see BatchState::copyFolderFd).
void ReleaseCopyFolder(BatchState& b) {
    if (b.copyFolderFd >= 0) ::close(b.copyFolderFd);
    b.copyFolderFd = -1;
    b.copyFolder.clear();
}

}  // namespace detail

namespace {

// Takes back the copy at `index` of the pending ones (its descriptor closed, its work file
// removed).
void DropPendingCopy(BatchState& b, qsizetype index) {
    PendingCopy& c = b.pending[index];
    if (c.fd >= 0) {
        ::close(c.fd);
        --b.pendingOpen;
    } else if (!c.work.isEmpty()) {
        ::unlink(c.work.constData());
    }
    b.pendingByTarget.remove(c.target);
    c = PendingCopy();
}

// Flushes the data of the pending copies to disk: each filesystem that holds them once
// (syncfs), or each copy by itself when they are few or the filesystem cannot be synced whole.
// A copy whose data cannot be flushed is taken back (it must not take a name) and the failure
// noted.
void SyncPendingData(BatchState& b) {
    FlushAppends();
    QHash<dev_t, QVector<qsizetype>> devices;
    for (qsizetype i = 0; i < b.pending.size(); ++i) {
        const PendingCopy& c = b.pending[i];
        if (c.target.isEmpty()) continue;
        if (c.devKnown) {
            devices[c.dev].append(i);
            continue;
        }
        struct stat st {};
        const int looked = c.fd >= 0 ? ::fstat(c.fd, &st) : ::stat(c.work.constData(), &st);
        devices[looked == 0 ? st.st_dev : dev_t(-1)].append(i);
    }
    // A work file that is to take the place of a file (a track: the user's only copy) is
    // flushed with its folder before it takes that place (a filesystem flush does both).
    QSet<QByteArray> workFolders;
    const auto syncOne = [&](qsizetype i) {
        PendingCopy& c = b.pending[i];
        const int fd = c.fd >= 0 ? c.fd : ::open(c.work.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        const int err = errno;
        if (c.fd < 0 && fd >= 0) ::close(fd);
        if (synced && c.fd < 0) workFolders.insert(FolderOf(c.work));
        if (synced) return;
        NoteFailure(QStringLiteral("%1: %2").arg(QFile::decodeName(c.target), SystemReason(err)));
        b.lost.append(QFile::decodeName(c.target));
        DropPendingCopy(b, i);
    };
    const bool few = b.pending.size() <= kFewToSyncOneByOne;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        if (!few && it.key() != dev_t(-1)) {
            const PendingCopy& first = b.pending[it->first()];
            const int fd = first.fd >= 0 ? first.fd : ::open(FolderOf(first.work).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool synced = fd >= 0 && ::syncfs(fd) == 0;
            if (first.fd < 0 && fd >= 0) ::close(fd);
            if (synced) continue;
        }
        for (const qsizetype i : it.value()) syncOne(i);
    }
    for (const QByteArray& folder : std::as_const(workFolders))
        if (!SyncPath(folder, O_RDONLY | O_DIRECTORY)) NoteFailure(QStringLiteral("%1: %2").arg(QFile::decodeName(folder), SystemReason(errno)));
}

// Gives the copy `c`, whose data is on disk, the name of its target (replacing what is there),
// where a plain link of the unnamed copy to that name failed already with errno set (`c.fd` >= 0)
// or the copy has a work file. False with errno set when it cannot.
bool NameCopy(const PendingCopy& c) {
    if (c.fd < 0) return ::rename(c.work.constData(), c.target.constData()) == 0;
    if (errno == EEXIST) {
        // A file took the name meanwhile: the copy is named beside it and renamed over it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray beside = NameBeside(c.target);
            if (LinkUnnamed(c.fd, beside)) {
                if (::rename(beside.constData(), c.target.constData()) == 0) return true;
                const int err = errno;
                ::unlink(beside.constData());
                errno = err;
                return false;
            }
            if (errno != EEXIST) break;
        }
    }
    if (errno == EEXIST) return false;
    // A filesystem that makes files without a name but will not name them: the copy is
    // written again beside the target, flushed, and renamed over it.
    struct stat st {};
    if (::fstat(c.fd, &st) != 0) return false;
    QByteArray work;
    const int out = CreateBeside(c.target, 0600, &work);
    if (out < 0) return false;
    ReplacementWriter writer(out);
    qint64 copied = 0;
    QString reason;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const bool ok = writer.CopyFrom(c.fd, &copied, &reason, st.st_size) && copied == st.st_size &&
                    writer.SetTimes(times) && detail::KeepStatusOf(out, st, QByteArray("/proc/self/fd/") + QByteArray::number(c.fd)) &&
                    ::fsync(out) == 0;
    const int err = errno;
    if (::close(out) != 0 || !ok || ::rename(work.constData(), c.target.constData()) != 0) {
        const int last = ok ? errno : err;
        ::unlink(work.constData());
        errno = last == 0 ? EIO : last;
        return false;
    }
    return true;
}

// Closes `fds`, each the last hold on a file that a copy replaced, and empties it. That close
// frees the old file's blocks, which on a filesystem mounted with online discard waits for the
// device to discard them (about a quarter of a millisecond a file): many are closed by a few
// threads at once, so that those waits overlap. Every one is closed on return.
void CloseReplacedFiles(std::vector<int>* fds) {
    constexpr int kThreads = 4;
    constexpr size_t kFewToCloseHere = 8;
    std::atomic<size_t> next{0};
    const auto closeSome = [fds, &next] {
        for (size_t i = next++; i < fds->size(); i = next++) ::close((*fds)[i]);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < kThreads && fds->size() >= kFewToCloseHere; ++t) {
        try {
            threads.emplace_back(closeSome);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the rest are closed here
        }
    }
    closeSome();
    for (std::thread& t : threads) t.join();
    fds->clear();
}

// The pending copies: their data flushed to disk while nothing names them yet, then each named,
// their folders left to the flush that follows. A copy that cannot be named is a failure of
// the batch. The files they replace are held open until a number of them can be let go
// together (CloseReplacedFiles).
// `heldInPlace`: the flush wrote files in place for the batch (whose describers learn of them as
// of the copies).
void NamePendingCopies(bool heldInPlace = false) {
    BatchState& b = Batch();
    if (b.pending.isEmpty() && b.lost.isEmpty() && !heldInPlace) return;
    SyncPendingData(b);
    ReleaseCopyFolder(b);
    constexpr size_t kMostReplacedHeld = 256;
    std::vector<int> replaced;
    // The folder of the names given last, open (O_PATH) while the next copies go into it too:
    // each name is then made in it without walking the folder's path again. Where it cannot be
    // opened, the names are made by their whole paths.
    QByteArray namingFolder;
    int namingFolderFd = -1;
    for (qsizetype i = 0; i < b.pending.size(); ++i) {
        PendingCopy& c = b.pending[i];
        if (c.target.isEmpty()) continue;
        const QByteArray folder = FolderOf(c.target);
        if (folder != namingFolder) {
            if (namingFolderFd >= 0) ::close(namingFolderFd);
            namingFolder = folder;
            namingFolderFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        const int at = namingFolderFd >= 0 ? namingFolderFd : AT_FDCWD;
        const QByteArray name = namingFolderFd >= 0 ? c.target.mid(c.target.lastIndexOf('/') + 1) : c.target;
        // A copy linked to a name that nothing had replaces no file; only where the link fails
        // is the file at the name looked up (a lookup of every name cost a path walk a copy).
        const bool linked = c.fd >= 0 && LinkUnnamedAt(c.fd, at, name);
        const int linkError = errno;
        const int old = linked ? -1 : ::openat(at, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        errno = linkError;
        if (linked || NameCopy(c)) {
            NoteFolder(folder);
            if (old >= 0) replaced.push_back(old);
            if (replaced.size() >= kMostReplacedHeld) CloseReplacedFiles(&replaced);
        } else {
            NoteFailure(QStringLiteral("%1: %2").arg(QFile::decodeName(c.target), SystemReason(errno)));
            b.lost.append(QFile::decodeName(c.target));
            if (c.fd < 0) ::unlink(c.work.constData());
            if (old >= 0) ::close(old);
        }
        if (c.fd >= 0) ::close(c.fd);
    }
    if (namingFolderFd >= 0) ::close(namingFolderFd);
    CloseReplacedFiles(&replaced);
    b.pending.clear();
    b.pendingByTarget.clear();
    b.pendingOpen = 0;
    // Whoever described the copies' content (a library row) learns which ones did not take
    // their names: those files keep their old content.
    const QStringList lost = std::exchange(b.lost, {});
    if (const auto& handler = HeldCopiesNamedHandler()) handler(lost);
}

// Folders above a batch's noted ones that were flushed while nothing had changed in them for a
// while, each with its status change time then. A folder's names change only with its status
// change time (a name made, renamed or removed in it sets it to the present), so one whose time
// is still the one noted has no name that its flush did not put on the disk, and is not flushed
// again (on ext4 every folder flush flushes the device's cache, even that of an unchanged
// folder). Only a time older than a second before the flush is noted: a change within the same
// tick of the file system's clock could otherwise leave the time as it was.
struct SteadyFolderKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const SteadyFolderKey& o) const { return dev == o.dev && ino == o.ino; }
};
size_t qHash(const SteadyFolderKey& k, size_t seed = 0) { return qHashMulti(seed, quint64(k.dev), quint64(k.ino)); }

QHash<SteadyFolderKey, struct timespec>& SteadyFolders() {
    static QHash<SteadyFolderKey, struct timespec> folders;
    return folders;
}

bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Flushes a folder above the noted ones, unless it is steady since an earlier flush (see
// SteadyFolders).
void SyncFolderAbove(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const SteadyFolderKey key{st.st_dev, st.st_ino};
    QHash<SteadyFolderKey, struct timespec>& steady = SteadyFolders();
    if (known) {
        const auto found = steady.constFind(key);
        if (found != steady.constEnd() && SameTime(found.value(), st.st_ctim)) {
            ::close(fd);
            return;
        }
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::fsync(fd) != 0) {
        NoteFailure(SystemReason(errno));
        steady.remove(key);
    } else if (known && st.st_ctim.tv_sec + 1 < now.tv_sec) {
        steady.insert(key, st.st_ctim);
    } else {
        steady.remove(key);
    }
    ::close(fd);
}

// Flushes the files written and the folders noted since the last flush (see NoteFolder); false
// when there were none.
bool SyncWrittenNow() {
    BatchState& b = Batch();
    if (b.files.isEmpty() && b.folders.isEmpty()) return false;
    // A file replaced again since it was written is synced in its newest form.
    if (b.files.size() + b.folders.size() > kFewToSyncOneByOne) {
        SyncFilesystems(b.files, b.folders.keys(), b.placed);
    } else {
        for (const QByteArray& f : std::as_const(b.files)) SyncPathOfBatch(f, O_RDONLY | O_NONBLOCK);
        QSet<QByteArray> above;
        for (const QByteArray& d : FoldersInOrderOfChange(&above)) {
            if (!above.contains(d)) {
                SyncPathOfBatch(d, O_RDONLY | O_DIRECTORY);
                continue;
            }
            SyncFolderAbove(d);
        }
    }
    b.files.clear();
    b.folders.clear();
    b.placed.clear();
    return true;
}

}  // namespace

namespace detail {

// Flushes every file written since the last flush and their folders: first what was added in
// place, then the data of the pending copies, which then take their names, then the files and the
// folders of the names placed. Only then do the held contents (the record, ID and library files,
// which name those files) replace theirs, and their folders are flushed: a filesystem that can
// make a rename durable before a folder flush (btrfs's log) never shows a record naming a file
// whose own name is not on disk yet. A held content that cannot be written stays held for the
// next flush; at the end of the outermost batch it is written unbatched (synced) as a last try.
void FlushBatch() {
    BatchState& b = Batch();
    b.sinceSync.restart();
    FlushAppends();
    // The tags held to be written in place: their journal flushed once, then each file written.
    const int failuresBefore = b.failureCount;
    QString inPlaceFailure;
    QList<QByteArray> writtenInPlace;
    const bool inPlace = detail::WriteHeldInPlace(&writtenInPlace, &b.lost, &inPlaceFailure);
    if (!inPlaceFailure.isEmpty()) NoteFailure(inPlaceFailure);
    for (const QByteArray& file : std::as_const(writtenInPlace)) b.files.insert(file);
    NamePendingCopies(inPlace);
    bool synced = SyncWrittenNow();
    // Every file written in place is on the disk now: their journal is done with.
    if (inPlace && b.failureCount == failuresBefore) detail::DropUndoJournal();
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
        synced = SyncWrittenNow() || synced;
    }
    if (synced) ++b.syncs;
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
            BatchState& running = Batch();
            if (running.depth == 0) return;
            // A flush since the timer was armed (the work's own, at its second) started the
            // second anew: the timer waits for the end of that one.
            if (running.sinceSync.elapsed() >= gBatchSyncIntervalMs)
                FlushBatch();
            else
                ArmFlushTimer();
        });
    }
    if (!b.timer->isActive()) b.timer->start(static_cast<int>(std::max<qint64>(0, gBatchSyncIntervalMs - b.sinceSync.elapsed())));
}

}  // namespace detail

namespace detail {

BatchState& Batch() {
    static BatchState state;
    return state;
}

bool FlushReplacement(int fd) {
    FlushAppends();
    if (::fsync(fd) == 0) return true;
    const int err = errno;
    if (Batch().depth > 0) NoteFailure(SystemReason(err));
    errno = err;
    return false;
}

void DropPendingCopyOf(const QByteArray& target) {
    BatchState& b = Batch();
    if (b.pending.isEmpty()) return;
    const auto it = b.pendingByTarget.constFind(target);
    if (it != b.pendingByTarget.constEnd()) DropPendingCopy(b, it.value());
}

void SyncWrittenBeforeNaming() {
    if (Batch().depth > 0) SyncWrittenNow();
}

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

namespace {

// The outcome of writing a new file without a name first.
enum class Unnamed { Placed, NotAvailable, Failed };

// The new content is written as a file without a name in the target's folder (O_TMPFILE),
// which takes a name only once it is whole and on disk: a new file takes the target's name at
// once (one change to the folder, where a file written beside the target under a name of its
// own takes two); one that replaces a file (`old`: its status, whose permissions it takes) is
// named beside the target and renamed over it at once. A kill or crash while it is written
// leaves nothing behind. NotAvailable (nothing left behind) where the filesystem has no such
// files or will not name them.
Unnamed PlaceUnnamed(const QByteArray& target, const struct stat* old,
                     const std::function<bool(ReplacementWriter&, QString*)>& fill, QString* error) {
    if (!ProcFdAvailable()) return Unnamed::NotAvailable;
    const int fd = ::open(FolderOf(target).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return Unnamed::NotAvailable;
    auto fail = [&](const QString& reason) {
        ::close(fd);
        SetError(error, reason);
        return Unnamed::Failed;
    };
    if (old && !KeepStatusOf(fd, *old, target)) return fail(KeptStatusReason(errno));
    ReplacementWriter writer(fd);
    QString reason;
    if (!fill(writer, &reason)) return fail(reason);
    // The content is on disk before it takes the target's name, batch or not: a name given now
    // reaches the disk with the next flush of anything on this filesystem.
    if (!FlushReplacement(fd)) return fail(SystemReason(errno));
    SyncWrittenBeforeNaming();
    // Some filesystems (FUSE, overlays) and sandboxes make unnamed files but refuse to name
    // them: the file is dropped and written again the other way.
    const auto notNamed = [&] {
        ::close(fd);
        return Unnamed::NotAvailable;
    };
    if (old || !LinkUnnamed(fd, target)) {
        if (!old && errno != EEXIST) return notNamed();
        // A file at the target's name (the one replaced, or one made meanwhile): the whole file
        // is named beside it and renamed over it.
        QByteArray beside;
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            beside = NameBeside(target);
            linked = LinkUnnamed(fd, beside);
            if (!linked && errno != EEXIST) return attempt == 0 ? notNamed() : fail(SystemReason(errno));
        }
        if (!linked) return fail(SystemReason(EEXIST));
        if (::rename(beside.constData(), target.constData()) != 0) {
            const int err = errno;
            ::unlink(beside.constData());
            return fail(SystemReason(err));
        }
    }
    if (::close(fd) != 0) {
        // The data was flushed; a new name is taken back all the same, a replaced file keeps its
        // new content (its old one is gone).
        const int err = errno;
        if (!old) ::unlink(target.constData());
        SetError(error, SystemReason(err));
        return Unnamed::Failed;
    }
    return Unnamed::Placed;
}

}  // namespace

bool SyncFolderNow(const QString& path, QString* error) {
    const QByteArray folder = FolderOf(QFile::encodeName(AbsolutePath(path)));
    if (SyncPath(folder, O_RDONLY | O_DIRECTORY)) return true;
    SetError(error, QStringLiteral("%1: %2").arg(QFile::decodeName(folder), SystemReason(errno)));
    return false;
}

void BatchNoted() {
    if (Batch().sinceSync.elapsed() >= gBatchSyncIntervalMs) FlushBatch();
    ArmFlushTimer();
}

void NoteHeldInPlace() { BatchNoted(); }

QByteArray BatchKey(const QString& path) { return QFile::encodeName(AbsolutePath(path)); }

namespace {

// How many pending copies may hold a descriptor each; the next one names them all first. Each
// naming round costs a flush of their filesystems (which also waits for whatever else is
// being written there), so the bound is what the process's descriptor limit leaves free, with
// room for the rest of the program: from 64 to 4,096.
int MostOpenPendingCopies() {
    static const int most = [] {
        struct rlimit limit {};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        return static_cast<int>(std::clamp<rlim_t>(soft > 512 ? soft - 512 : 0, 64, 4096));
    }();
    return most;
}

// Makes a file without a name (O_TMPFILE) in `folder` for the pending copy `copy`, through the
// folder the batch holds open when the last copy went there too (else that folder is let go and
// this one opened and held): a batch's copies, made folder by folder, walk each folder's path
// once. `copy` learns the filesystem that holds it. A held folder that was taken away meanwhile
// (a copy cannot be made in a removed folder) is looked up by its path again. -1 with errno.
int OpenUnnamedIn(const QByteArray& folder, PendingCopy* copy) {
    BatchState& b = Batch();
    if (b.copyFolderFd < 0 || b.copyFolder != folder) {
        ReleaseCopyFolder(b);
        const int held = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (held >= 0 && ::fstat(held, &st) == 0) {
            b.copyFolderFd = held;
            b.copyFolder = folder;
            b.copyFolderDev = st.st_dev;
        } else if (held >= 0) {
            ::close(held);
        }
    }
    if (b.copyFolderFd >= 0) {
        const int fd = ::openat(b.copyFolderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            copy->dev = b.copyFolderDev;
            copy->devKnown = true;
            return fd;
        }
        if (errno != ENOENT) return -1;
        ReleaseCopyFolder(b);
    }
    return ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Inside a batch: writes the copy that `fill` makes for the absolute `target` and leaves it
// waiting for the batch's next flush, which flushes its data and only then gives it the
// target's name (see NamePendingCopies). Written as a file without a name where the
// filesystem has them, else under a name beside the target. `old`: the status of the file it
// will replace, whose permissions it takes (nullptr when none).
bool HoldCopy(const QByteArray& target, const struct stat* old,
              const std::function<bool(ReplacementWriter&, QString*)>& fill, QString* error) {
    PendingCopy copy;
    copy.target = target;
    int fd = ProcFdAvailable() ? OpenUnnamedIn(FolderOf(target), &copy) : -1;
    if (fd >= 0)
        copy.fd = fd;
    else
        fd = CreateBeside(target, old ? 0600 : 0666, &copy.work);
    if (fd < 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    const auto fail = [&](const QString& reason) {
        ::close(fd);
        if (!copy.work.isEmpty()) ::unlink(copy.work.constData());
        SetError(error, reason);
        return false;
    };
    if (old && !KeepStatusOf(fd, *old, target)) return fail(KeptStatusReason(errno));
    ReplacementWriter writer(fd);
    QString reason;
    if (!fill(writer, &reason)) return fail(reason);
    if (copy.fd < 0 && ::close(fd) != 0) {
        const int err = errno;
        ::unlink(copy.work.constData());
        SetError(error, SystemReason(err));
        return false;
    }
    BatchState& b = Batch();
    DropPendingCopyOf(target);
    b.pendingByTarget.insert(target, b.pending.size());
    b.pending.append(copy);
    if (copy.fd >= 0 && ++b.pendingOpen >= MostOpenPendingCopies()) NamePendingCopies();
    BatchNoted();
    return true;
}

}  // namespace

bool SyncFolderNowOrLater(const QString& path, QString* error) {
    BatchState& b = Batch();
    if (b.depth == 0) return SyncFolderNow(path, error);
    NoteFolder(FolderOf(QFile::encodeName(AbsolutePath(path))));
    BatchNoted();
    return true;
}

bool SyncNowOrLater(int fd, const QString& path, bool folderToo, QString* error) {
    const QByteArray encoded = QFile::encodeName(AbsolutePath(path));
    BatchState& b = Batch();
    if (b.depth > 0) {
        b.files.insert(encoded);
        if (folderToo) {
            NoteFolder(FolderOf(encoded));
            b.placed.insert(encoded);
        }
        BatchNoted();
        return true;
    }
    if (fd >= 0 && ::fsync(fd) != 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    return !folderToo || SyncFolderNow(path, error);
}

bool ReplaceFile(const QString& target, const std::function<bool(ReplacementWriter&, QString*)>& fill,
                 QString* error, bool targetMissing, Naming naming) {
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
    BatchState& b = Batch();
    if (b.depth > 0 && naming == Naming::AtFlush)
        return HoldCopy(QFile::encodeName(AbsolutePath(finalPath)), existed ? &old : nullptr, fill, error);
    // What is written now comes after a copy that waits for this name.
    if (!b.pending.isEmpty()) DropPendingCopyOf(QFile::encodeName(AbsolutePath(finalPath)));
    // The content is written without a name first: a kill before it is whole leaves nothing.
    switch (PlaceUnnamed(encoded, existed ? &old : nullptr, fill, error)) {
        case Unnamed::Placed: return SyncFolderNowOrLater(finalPath, error);
        case Unnamed::Failed: return false;
        case Unnamed::NotAvailable: break;
    }
    // Where files cannot be unnamed, the content is written beside the target under a name of
    // its own (a kill leaves it there: the library load and the commands remove such work files
    // of theirs). A new file is created with the mode any new file gets; one beside an existing
    // file takes that file's permissions.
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
    if (existed && !KeepStatusOf(fd, old, encoded)) return fail(KeptStatusReason(errno));
    ReplacementWriter writer(fd);
    QString reason;
    if (!fill(writer, &reason)) return fail(reason);
    // The content is on disk before it takes the target's name, inside a batch too: the rename
    // reaches the disk with the next flush of anything on this filesystem (another file's, the
    // batch's), and a name that got there before its data names an empty file after a power cut.
    if (!FlushReplacement(fd)) return fail(SystemReason(errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        SetError(error, SystemReason(err));
        return false;
    }
    SyncWrittenBeforeNaming();
    if (::rename(temp.constData(), encoded.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        SetError(error, SystemReason(err));
        return false;
    }
    // The content was synced above; syncing the folder (now, or at the batch's next flush) makes
    // the new name durable. The replacement has happened even when that sync fails, which is
    // reported all the same: the new content may not survive a power cut.
    return SyncFolderNowOrLater(finalPath, error);
}

}  // namespace detail

}  // namespace fs

// The durability batch as its callers see it: DurabilityBatch itself, the appends in place and
// their flush, and the contents held for the batch's next flush. The flush and its order live in
// durability_batch.cpp.

#include "platform/fs/durability_batch_flush.h"
#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs {

using detail::AbsolutePath;
using detail::ArmFlushTimer;
using detail::Batch;
using detail::BatchState;
using detail::FlushBatch;
using detail::gBatchSyncIntervalMs;
using detail::HeldCopiesNamedHandler;
using detail::ReleaseCopyFolder;
using detail::SetError;
using detail::SystemReason;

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
    const bool ok = AppendToOpenFile(fd, target, st.st_size, data, error);
    ::close(fd);
    return ok;
}

bool AppendToOpenFile(int fd, const QString& target, qint64 oldSize, const QByteArray& data, QString* error) {
    detail::ReplacementWriter writer(fd);
    bool ok = writer.Write(data.constData(), data.size(), error);
    if (ok) ok = SyncAddedInPlace(fd, target, error);
    // Cut a partly written (or unsynced) addition off again, so the file stays as it was.
    if (!ok && ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0) ::fsync(fd);
    return ok;
}

bool SyncAddedInPlace(int fd, const QString& path, QString* error) {
    BatchState& b = Batch();
    if (b.depth > 0) {
        QByteArray key = QFile::encodeName(AbsolutePath(path));
        if (!b.appendedKeys.contains(key)) {
            b.appendedKeys.insert(key);
            b.appended.append(std::move(key));
        }
    }
    return detail::SyncNowOrLater(fd, path, false, error);
}

void SetHeldCopiesNamedHandler(std::function<void(const QStringList& lost)> handler) {
    HeldCopiesNamedHandler() = std::move(handler);
}

QString HeldWorkFileFor(const QString& target) {
    const BatchState& b = Batch();
    const QByteArray key = QFile::encodeName(AbsolutePath(target));
    // A file whose new tag waits to be written in place holds it itself for its readers.
    if (detail::HoldsInPlaceWriteFor(key)) return QFile::decodeName(key);
    if (b.pending.isEmpty()) return QString();
    const auto it = b.pendingByTarget.constFind(key);
    if (it == b.pendingByTarget.constEnd()) return QString();
    return QFile::decodeName(b.pending[it.value()].work);
}

// The name by its path: the removal by name in a folder, from the current folder.
bool RemoveName(const QString& path, QString* error) {
    return RemoveNameAt(AT_FDCWD, QFile::encodeName(path), path, error);
}

DurabilityBatch::DurabilityBatch() {
    BatchState& b = Batch();
    if (b.depth++ == 0) {
        static quint64 batches = 0;
        b.serial = ++batches;
        b.sinceSync.start();
        b.failure.clear();
        ::clock_gettime(CLOCK_REALTIME_COARSE, &b.began);
    }
}

DurabilityBatch::~DurabilityBatch() { End(); }

bool DurabilityBatch::End(QString* error) {
    if (ended_) return !Failed(error);
    ended_ = true;
    BatchState& b = Batch();
    if (b.depth == 1) FlushBatch();  // held contents are written while the batch still defers
    if (--b.depth == 0) {
        FlushBatch();
        ReleaseCopyFolder(b);
        // Everything is flushed: the timer armed for this batch's second must not fire inside
        // the next command's batch, where it would flush that command's work at a moment that
        // has nothing to do with its second.
        if (b.timer) b.timer->stop();
    }
    return !Failed(error);
}

bool DurabilityBatch::Failed(QString* reason) {
    const BatchState& b = Batch();
    if (b.failure.isEmpty()) return false;
    if (reason) *reason = b.failure;
    return true;
}

int DurabilityBatch::FailureCount() { return Batch().failureCount; }

bool DurabilityBatch::FlushNow(QString* error) {
    if (Batch().depth > 0) FlushBatch();
    return !Failed(error);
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
    if (b.sinceSync.elapsed() >= gBatchSyncIntervalMs) FlushBatch();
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

quint64 DurabilityBatch::Serial() { return Batch().depth > 0 ? Batch().serial : 0; }

qint64 DurabilityBatch::SyncInterval() { return gBatchSyncIntervalMs; }

void DurabilityBatch::SetSyncInterval(qint64 ms) { gBatchSyncIntervalMs = std::max<qint64>(ms, 0); }

}  // namespace fs

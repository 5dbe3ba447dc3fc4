#pragma once
// Safe file replacement and moves.
//
// Every step that would delete a file and then write, copy or rename onto its path goes
// through these helpers instead: the new content is written beside the target, flushed to
// disk and renamed over it, so the old file stays whole on every failure. The data folder can
// lie on another filesystem than the library, so nothing here relies on renaming across
// filesystems.

#include <QByteArray>
#include <QString>

namespace fs {

// Replaces (or creates) `target` with `data`. False leaves the old target untouched.
bool ReplaceFileWithData(const QString& target, const QByteArray& data, QString* error = nullptr);

// Replaces (or creates) `target` with a copy of `source`; `source` stays as it is.
// Works across filesystems. False leaves the old target untouched.
bool ReplaceFileWithCopy(const QString& target, const QString& source, QString* error = nullptr);

// Moves `source` to `target`, replacing a file already at `target`. A rename when both lie on one
// filesystem; otherwise a safe copy whose size is verified before the source is deleted.
// False leaves both files as they were (the source is never deleted before its copy is whole).
bool MoveFileReplacing(const QString& source, const QString& target, QString* error = nullptr);

// True when both paths name the same existing file (same device and inode).
bool SameFile(const QString& a, const QString& b);

// Opens a regular file with the open(2) `flags` (O_RDONLY, O_RDWR, O_CREAT ...; close-on-exec
// is added) and never blocks: a path that names anything but a regular file (a FIFO, a
// device, a folder) is refused before it is opened, the open itself does not block (O_NONBLOCK,
// cleared again once the descriptor is checked to be a regular file). Returns the descriptor,
// or -1 with errno set; `size` receives the file's length.
int OpenRegularFile(const QString& path, int flags, qint64* size = nullptr);

// Flushes a regular file's content to disk (fsync); false when it cannot.
bool SyncFile(const QString& path, QString* error = nullptr);

// Durability per command. While a DurabilityBatch is alive (a command that writes many
// tracks' records holds one), the replace and append helpers still write each file whole but
// leave flushing to disk to the batch: it syncs what was written once a second of work has
// passed and when it ends. A crash then loses at most the last second's writes and corrupts
// nothing. Outside a batch every write syncs at once. Batches nest; the outermost one syncs.
class DurabilityBatch {
public:
    DurabilityBatch();
    ~DurabilityBatch();
    DurabilityBatch(const DurabilityBatch&) = delete;
    DurabilityBatch& operator=(const DurabilityBatch&) = delete;
};

}  // namespace fs

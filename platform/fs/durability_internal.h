#pragma once
// Internal to platform/fs: the durability batch's state, and the steps of the batch that the work
// files (work_files.cpp) take part in. Callers outside platform/fs use fs.h.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <sys/types.h>
#include <time.h>

namespace fs::detail {

// A whole copy made inside a batch that takes its name at the batch's next flush.
struct PendingCopy {
    int fd = -1;         // the copy as a file without a name (O_TMPFILE), or -1 when it has `work`
    QByteArray work;     // the copy under a name beside the target (where files cannot be unnamed)
    QByteArray target;   // the name it takes
    dev_t dev = 0;       // the filesystem that holds it, where known when it was made
    bool devKnown = false;
};

struct BatchState {
    int depth = 0;
    quint64 serial = 0;  // the running outermost batch's number (Serial)
    QSet<QByteArray> files;    // written since the last flush (encoded paths)
    // Folders in which names were made, renamed or removed, each with the number of the last
    // such change noted (see NoteFolder).
    QHash<QByteArray, quint64> folders;
    quint64 folderChanges = 0;
    QSet<QByteArray> placed;   // files of `files` renamed into their folder (on its filesystem)
    // Files added to in place since the last flush: each is flushed before any other flush of the
    // batch (on ext4 any flush can commit another file's new size without its new data), in the
    // order they were first added to (a note of what a command is about to write is added to
    // before the files it names, and reaches the disk before them); `appendedKeys` holds the same.
    QList<QByteArray> appended;
    QSet<QByteArray> appendedKeys;
    QHash<QString, QByteArray> held;  // content to be written at the next flush, by absolute path
    QPointer<QTimer> timer;  // flushes when a command waits in the event loop (a message box)
    QElapsedTimer sinceSync;
    int syncs = 0;
    QString failure;  // the reason of the first flush of the outermost batch that failed
    int failureCount = 0;  // every failed flush of every batch so far (see FailureCount)
    // Copies whose name waits for their data to be on disk (see ReplaceFile), in the order
    // they were made; a later copy to the same target replaces an earlier one.
    QVector<PendingCopy> pending;
    QHash<QByteArray, qsizetype> pendingByTarget;  // index in `pending`
    int pendingOpen = 0;                            // how many of them hold a descriptor
    QStringList lost;  // targets of pending copies that could not be flushed or named this flush
    // The folder the last pending copy was made in, held open (O_PATH) with its filesystem, for
    // the next copies into it (a batch's copies come folder by folder): a copy made through it
    // walks no path. Let go at each naming of the pending copies and when the batch ends.
    int copyFolderFd = -1;
    QByteArray copyFolder;
    dev_t copyFolderDev = 0;
    // When the outermost batch began, by the clock that stamps the filesystems' change times
    // (a folder changed before it has no name the batch made).
    struct timespec began {};
};

// The state of the durability batch (one for the process).
BatchState& Batch();

// Flushes a replacement's content before it takes its name. Inside a batch a failure is also
// the batch's: the replacement is refused and the old file stays, and the command that holds the
// batch says at its end that not everything reached the disk, whatever its caller does with the
// refusal. errno is kept for the caller.
bool FlushReplacement(int fd);

// Takes back a copy waiting for `target`'s name: what is written to `target` now comes after it.
void DropPendingCopyOf(const QByteArray& target);

// Inside a batch, before a replacement takes its name: the names placed before it reach the
// disk first. On btrfs a file flushed before its rename has the rename logged as it happens,
// and the next flush of anything makes it durable: a record file renamed into place before
// the folders of the tracks it names were flushed could name files that a power cut takes away.
void SyncWrittenBeforeNaming();

// The absolute, clean form of a path: the key under which the batch knows a file. A path that
// is clean already (the usual case: the program's own absolute paths) is taken as it is.
QString AbsolutePath(const QString& path);

// After the batch took note of a write: a second of work since the last flush flushes now, and
// a wait in the message loop flushes soon.
void BatchNoted();

}  // namespace fs::detail

#pragma once
// The name steps that a command transaction (app/library/txn/command_transaction.h) takes besides
// the replace and move helpers of fs.h: a folder removed, a name given another spelling, a
// folder flushed, a work file of the program's own removed. Each flushes the folder it changed
// as RemoveName does: at once, or at the running durability batch's next flush.

#include <QByteArray>
#include <QString>

namespace fs {

// Removes the empty folder `path` (rmdir) and flushes the folder that held it, now or at the
// running durability batch's next flush. False, with the system's reason, when it cannot go
// (it holds something, it is no folder).
bool RemoveFolder(const QString& path, QString* error = nullptr);
// As RemoveFolder, for the folder named `name` in the open folder `folder` (a descriptor; an
// O_PATH one does), which is `path` as a path: a link at that name is not followed (it is no folder).
bool RemoveFolderAt(int folder, const QByteArray& name, const QString& path, QString* error = nullptr);

// Cuts the regular file `path` of the program's own (a note whose steps are all on the disk) to
// `size` bytes, without following a link at its name or waiting on it; not flushed (a note that a
// power cut brings back whole names only what is on the disk already). False, with the system's
// reason, when it cannot (no regular file there).
bool CutFile(const QString& path, qint64 size, QString* error = nullptr);

// Gives the entry `from` the name `to` in the same filesystem (rename(2): a file already at `to`
// is replaced, which is how a name spelt in another letter case takes the place of the old
// spelling on a filesystem that ignores case). Both folders are flushed, now or at the running
// batch's next flush. False, with the system's reason, when the name stays.
bool RenameEntry(const QString& from, const QString& to, QString* error = nullptr);

// Flushes the folder that holds `path` to disk now, batch or not (a name the caller made there
// must be on disk before its next step). False, with the system's reason, when it cannot.
bool SyncFolderOf(const QString& path, QString* error = nullptr);

// After a name was made or removed in the folder that holds `path` (a folder made there): flushes
// that folder now, or at the running durability batch's next flush.
bool SyncFolderNowOrLaterOf(const QString& path, QString* error = nullptr);

// After a write to the open regular file `fd` (the file `path`): flushes it now, or, inside a
// durability batch, with the files the batch wrote at its next flush: after the appends in place
// (which go first), before the folders of the names placed. False when a flush made now failed.
bool SyncWithBatch(int fd, const QString& path, QString* error = nullptr);

// Removes a work file of the program's own (a temporary file, a work file a killed run left)
// without flushing its folder: one that a power cut brings back is the program's own again,
// which the next run takes away. Nothing else may be removed this way.
bool RemoveWorkFile(const QString& path);

}  // namespace fs

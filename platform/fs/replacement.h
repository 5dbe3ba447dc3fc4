#pragma once
// Internal to platform/fs: the writing side of the replace helpers and the batch's record of
// files written but not yet flushed to disk. Callers outside platform/fs use fs.h.

#include "platform/fs/notes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

struct stat;
struct timespec;

namespace fs::detail {

// Puts `text` into `*error` when the caller asked for a reason.
void SetError(QString* error, const QString& text);
// The system's text for the error number `err` (strerror).
QString SystemReason(int err);

// A new work file's name beside the file `base` (a path): its folder, the work mark, the key of
// its name and a random part (see IsNameBeside).
QByteArray NameBeside(const QByteArray& base);
// Creates a new file under a work name beside `base` (NameBeside), never over an existing one,
// with the open(2) `mode`: 0666 lets the umask take its bits away as for any new file. Returns
// the descriptor, `name` receiving its path, or -1 with errno set.
int CreateBeside(const QByteArray& base, mode_t mode, QByteArray* name);

// Gives the new file `fd` the owner, group, mode and extended attributes of the file it
// replaces (`old`, its status; `oldPath`, its path). False, with errno set, when they cannot all
// be kept (EPERM: this user may not give the file its owner or group): the file is then not
// to replace the old one.
bool KeepStatusOf(int fd, const struct stat& old, const QByteArray& oldPath);
// The reason given when a replaced file's owner, group, mode or extended attributes cannot be
// kept (`err`: the call's error).
QString KeptStatusReason(int err);

// Flushes what the running durability batch added in place to files since its last flush. Every
// flush of a file or filesystem calls it first: on ext4 a flush can commit another file's new
// size without its new data, which then reads as zeros after a power cut.
void FlushAppendsFirst();

// Writes bytes to a new file beside the target (see ReplaceFile).
class ReplacementWriter {
public:
    explicit ReplacementWriter(int fd) : fd_(fd) {}
    // Writes all `n` bytes; false (with the system's reason in `error`) on any failure.
    bool Write(const char* data, qint64 n, QString* error);
    // Writes the file `in` from its start (in the kernel where it can), whatever its file
    // position: a fill that copies can be run again. `copied` receives the number of bytes.
    // With `size` (not negative) the copy ends once that many bytes are copied. False on any
    // failure.
    bool CopyFrom(int in, qint64* copied, QString* error, qint64 size = -1);
    // Gives the new file the access and modification times `times` (as futimens takes them).
    bool SetTimes(const struct timespec times[2]);

private:
    int fd_;
};

// When a replacement made inside a durability batch takes the target's name.
enum class Naming {
    AtOnce,   // at once (readers see it), its data flushed at the batch's next flush
    AtFlush,  // at the batch's next flush, once its data is on disk (copies whose source stays)
};

// Replaces (or creates) `target` with what `fill` writes: the content goes to a new file
// beside the target (same folder, so the rename cannot cross filesystems), which is flushed
// to disk (inside a durability batch too), given the target's permissions and renamed over
// it; the folder is flushed then, or at the batch's next flush. A new file is written without
// a name and named once whole where the filesystem allows it. A link is followed: the file it names is replaced. False leaves the target untouched,
// except when the new name is given but its folder cannot be flushed (reported all the same).
// `targetMissing`: the caller has just seen nothing at `target`, so it is not looked up again.
// Inside a batch, `naming` AtFlush makes the new file wait for the batch's next flush, which
// flushes its data first and then names it: no name ever points at data that is not on disk;
// until then `target` is as it was.
bool ReplaceFile(const QString& target, const std::function<bool(ReplacementWriter&, QString*)>& fill,
                 QString* error, bool targetMissing = false, Naming naming = Naming::AtOnce);

// Replaces (or creates) `target` with a copy of the regular file `source`, carrying its times
// when `keepTime` (see ReplaceFileWithCopy and CopyFileKeepingTime).
bool ReplaceWithCopyOf(const QString& target, const QString& source, bool keepTime, QString* error);
// Replaces (or creates) `target` with a copy of the open regular file `in` (the file `source`,
// whose status is `st`): exactly st_size bytes, the times carried when `keepTime`.
// `targetMissing` as for ReplaceFile.
bool CopyOpened(const QString& target, const QString& source, int in, const struct stat& st, bool keepTime,
                QString* error, bool targetMissing);
// As ReplaceWithCopyOf for a `target` the caller has just seen missing, with the source's
// status given by the caller's scan: its length bounds the copy and its times are the copy's,
// and neither file is looked up again.
bool ReplaceWithCopyOfScanned(const QString& target, const QString& source, const struct stat& status,
                              bool keepTime, QString* error);
// As ReplaceWithCopyOfScanned for the source `name` in the open folder `sourceFolder` (AT_FDCWD:
// `name` is its path); `source` names it in messages.
bool ReplaceWithCopyOfScannedAt(const QString& target, int sourceFolder, const QByteArray& name, const QString& source,
                                const struct stat& status, bool keepTime, QString* error);

// Flushes the folder that holds `path` to disk now, batch or not (a name given there must be
// on disk before a step that cannot wait for the batch); false, with the reason, when it cannot.
bool SyncFolderNow(const QString& path, QString* error = nullptr);

// After a new name was given in the folder of `path` to a file whose content is on disk already
// (a hard link): flushes that folder now, or, inside a durability batch, at its next flush.
// False, with the reason, when a flush made now failed.
bool SyncFolderNowOrLater(const QString& path, QString* error);

// After a write to `fd` (the file `path`): flushes it to disk now, or, inside a durability
// batch, records the file and its folder for the batch's next flush. `folderToo` also syncs
// the folder (a file was created or renamed in it). False when an immediate flush failed.
bool SyncNowOrLater(int fd, const QString& path, bool folderToo, QString* error);

// The key under which the batch knows the file `path`: its absolute, clean path, encoded.
QByteArray BatchKey(const QString& path);

// Tags written in place (undo_journal.cpp). A write held for the batch's next flush takes note
// of itself as any batched write does (a second of work flushes).
void NoteHeldInPlace();
// True while a write in place of the file (its BatchKey) waits for the batch's next flush.
bool HoldsInPlaceWriteFor(const QByteArray& key);
// At a batch's flush: flushes the journal of the held writes in place once, then writes each
// into its file; `written` receives the files written (their BatchKey), for the flush to sync.
// A file that could not be written (or changed since) keeps its old bytes and goes into `lost`;
// `failure` receives the first reason. True when writes were held.
bool WriteHeldInPlace(QList<QByteArray>* written, QStringList* lost, QString* failure);
// OpenNote's checks and open with the open(2) access `flags` (O_RDWR for a note the program
// writes on, as the undo journal): the last name of `name` opened without following a link and
// without waiting, taken only as a regular file of this user's with one name. `st` receives the
// descriptor's status.
int OpenNoteWith(const QByteArray& name, int flags, struct stat* st, NoteState* state, QString* reason);

// Empties the journal after a flush that put every file it describes on the disk.
void DropUndoJournal();

}  // namespace fs::detail

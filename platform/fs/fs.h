#pragma once
// Safe file replacement and moves.
//
// Every step that would delete a file and then write, copy or rename onto its path goes
// through these helpers instead: the new content is written beside the target, flushed to
// disk and renamed over it (the folder flushed then, or by the durability batch below), so the
// old file stays whole on every failure. Failures give the system's reason; a flush to disk that
// fails is a failure (the one case where a helper returns false after the new content took the
// target's place: the folder could not be flushed, so the new name may not survive a power
// cut). The data folder can lie on another filesystem than the library, so nothing here relies
// on renaming across filesystems.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

// Replaces (or creates) `target` with `data`. False leaves the old target untouched.
bool ReplaceFileWithData(const QString& target, const QByteArray& data, QString* error = nullptr);

// Replaces (or creates) `target` with a copy of `source`; `source` stays as it is.
// Works across filesystems. False leaves the old target untouched.
bool ReplaceFileWithCopy(const QString& target, const QString& source, QString* error = nullptr);

// Moves `source` to `target`, replacing a file already at `target`. A rename when both lie on one
// filesystem; otherwise a copy beside the target, checked for its size and flushed to disk,
// renamed over the target and its folder flushed (inside a durability batch too: the copy
// takes the place of the target, which may be the user's only copy of a track) before the
// source is deleted. False keeps the source; the target is as it was, or, when only the flush of
// its folder or the removal of the source failed, holds the whole new content.
bool MoveFileReplacing(const QString& source, const QString& target, QString* error = nullptr);

// As ReplaceFileWithCopy, and the new `target` then carries the source's modification time,
// as a file copied by the desktop's copy does: commands that compare the times of a file and its
// copy (the backup, the restore) see a copy as unchanged.
// Inside a durability batch the copy (whose source stays) is whole when this returns, but takes
// the name `target` only at the batch's next flush (at most a second later, FlushNow, End),
// once its data is on disk: no name ever points at a copy that a power cut would leave empty.
// Until then `target` is as it was; a copy that cannot be flushed or named then is a failure of
// the batch (End, Failed, FlushNow).
bool CopyFileKeepingTime(const QString& target, const QString& source, QString* error = nullptr);
// As CopyFileKeepingTime, for a caller whose scan has just seen `source` as a regular file
// (its status, stat(2), in `sourceStatus`) and nothing at `target`: neither is looked up again;
// the copy's length and times are those of `sourceStatus`.
bool CopyNewFileKeepingTime(const QString& target, const QString& source, const struct stat& sourceStatus,
                            QString* error = nullptr);

// As CopyNewFileKeepingTime for the source `name` in the open folder `sourceFolder` (AT_FDCWD:
// `name` is its path), opened relative to that folder; `source` names it in messages.
bool CopyNewFileKeepingTimeAt(const QString& target, int sourceFolder, const QByteArray& name, const QString& source,
                              const struct stat& sourceStatus, QString* error = nullptr);

// The outcome of MoveFileNoReplace.
enum class MoveOutcome { Moved, Conflict, Failed };

// Moves `source` to `target` when nothing is at `target` yet: a file (or anything else) already
// there is a conflict, and both stay untouched. On one filesystem a rename that refuses an
// existing target; across filesystems a copy beside the target, flushed to disk and checked for
// its size, given the source's modification time and put in place without replacing anything,
// its folder flushed (batch or not), before the source is deleted. Failed leaves the source
// where it was and no copy behind.
MoveOutcome MoveFileNoReplace(const QString& source, const QString& target, QString* error = nullptr);

// Gives the file `source` a second name `target` when nothing is at `target` yet, and leaves
// `source` where it is (the caller removes it once the new place is recorded): a hard link on
// one filesystem, its folder flushed at once or at the durability batch's next flush (FlushNow
// before the old name goes); across filesystems, or where hard links are not supported, a whole
// copy made as MoveFileNoReplace makes it (flushed to disk, checked for its size, given the
// source's modification time, put in place without replacing anything, and the new name
// flushed before this returns, whatever the batch flushed before). Conflict when anything is at
// `target`; Failed (also when a flush failed) leaves no new name behind.
MoveOutcome PlaceFileNoReplace(const QString& source, const QString& target, QString* error = nullptr);

// As PlaceFileNoReplace, for a caller that holds the source's and the target's folders open
// (`fromFolder`, `toFolder`: descriptors; O_PATH ones do) and names the file in each by its name
// alone, as the system spells it (`fromName`, `toName`): the link looks up those two names
// instead of walking two whole paths. `source` and `target` are the same two names as paths: the
// new name's folder is flushed by `target`, and a whole copy (no hard links there) is made by them.
MoveOutcome PlaceFileNoReplaceAt(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                                 const QString& source, const QString& target, QString* error = nullptr);

// True when a file this process writes anew in place of the file `path` (links followed) can
// be given its owner and group: this process runs as root, or as the file's owner in the
// file's group. A file that cannot is never replaced (its owner would lose it): the replace
// helpers refuse it with KeptStatusFailure's reason.
bool CanKeepOwnerOf(const QString& path);
// The same for a file whose status is `st` (from an open of it): no look at a path.
bool CanKeepOwnerOfStatus(const struct stat& st);
// The reason the replace helpers give when the replaced file's owner, group, mode or extended
// attributes cannot be kept.
QString KeptStatusFailure();
// Gives the file `file` the owner, group, mode and extended attributes of the file `model`
// (links followed), before it takes that file's place by a rename. False, with the reason in
// `error`, when they cannot all be kept: the file is then not to take its place.
bool KeepStatusOf(const QString& file, const QString& model, QString* error = nullptr);

// Makes the folder `path` and any missing folders above it, trying the folder itself first (the
// usual case: its parent exists). `created` tells whether this call made the folder itself (it
// was empty then). False when no folder is at `path` afterwards.
bool MakeFolder(const QString& path, bool* created = nullptr);
// As MakeFolder; `madeTop` receives the topmost folder it made, `path` or one above it that was
// missing (empty when `path` was there already or could not be made).
bool MakeFolders(const QString& path, QString* madeTop);

// The modification time of an existing file in whole seconds since the epoch (times are
// compared in whole seconds); -1 when it cannot be read.
qint64 ModifiedSeconds(const QString& path);

// True when both paths name one existing file: the same device and inode by lstat(2), neither
// path a symbolic link (a link is never the file it points at, though a folder on the way may
// be a link). Two names of one regular file (hard links) are one file.
bool SameFile(const QString& a, const QString& b);
// True when both paths reach the same existing folder or file, links followed (stat(2)): for
// folders, which a linked or bind-mounted path may reach by another spelling, and for a file
// the user names through a link of theirs (the library file to delete). Never for deciding that
// one path of a track may go because the other holds it.
bool SameTarget(const QString& a, const QString& b);
// True when a symbolic link is at `path` (lstat(2)), whether or not it reaches anything.
bool IsSymbolicLink(const QString& path);

// Opens a regular file with the open(2) `flags` (O_RDONLY, O_RDWR, O_CREAT ...; close-on-exec
// is added) and never blocks: a path that names anything but a regular file (a FIFO, a
// device, a folder) is refused before it is opened, the open itself does not block (O_NONBLOCK,
// cleared again once the descriptor is checked to be a regular file). Returns the descriptor,
// or -1 with errno set; `size` receives the file's length.
int OpenRegularFile(const QString& path, int flags, qint64* size = nullptr);
// The same for reading only, in two system calls (a status and the open): O_NONBLOCK stays
// set, as Linux ignores it for regular files (a reader that meets EAGAIN all the same clears
// it with ClearNonBlocking and reads again), and `size` is the length the status gave. A path
// swapped for something else between the status and the open is opened without waiting, and
// a reader that reads at most `size` bytes at positions (pread) is not held up by it: a FIFO
// refuses such reads.
int OpenRegularFileToRead(const QString& path, qint64* size = nullptr);
// The same for the file `name` (its bytes as the system spells them) looked up from the open
// folder `folder` (a descriptor; AT_FDCWD for the working folder): a status and an open that
// walk that one name instead of a whole path each.
int OpenRegularFileToReadAt(int folder, const QByteArray& name, qint64* size = nullptr);

// Opens the regular file `path` to read as OpenRegularFileToRead does: nothing but a regular
// file is opened (anything else, a device or a FIFO reached through a linked folder too, is
// refused by its status before any open), and the open never waits (O_NONBLOCK stays set,
// O_NOCTTY). The status is taken without following a link at the path's last name
// (AT_SYMLINK_NOFOLLOW), and a regular file there is opened with O_NOFOLLOW, so that the one
// look tells whether the path names the file itself. A link at the name is opened through it
// (the status of the file it names, then the open). `opened` receives the open file's status
// (fstat); `itself` is true when the path named that very file (the same device and inode) at
// its last name when it was looked at, false for a link there or a file swapped in between the
// look and the open. -1 with errno set on failure (EISDIR, EINVAL for anything but a regular
// file).
int OpenRegularFileItselfToRead(const QString& path, struct stat* opened, bool* itself);

// Opens the regular file `path` below the folder `folder` (both absolute) one name at a time from
// that folder, by the notes' walk (OpenFolderOfNameBelow): no folder on the way nor the file
// itself is taken through a symbolic link (O_NOFOLLOW), "." and ".." are refused, and the file is
// opened as OpenRegularFile opens it (refused by its status unless it is a regular file, opened
// without waiting, O_NONBLOCK cleared again). -1 with errno set: EXDEV when `path` does not lie
// below `folder`, the system's reason when a folder on the way is missing or no folder (ENOTDIR
// for a link there), ELOOP when the file is a link, EINVAL for anything but a regular file.
int OpenFileBelow(const QString& folder, const QString& path, int flags);
// Clears O_NONBLOCK on a descriptor; false (errno set) when it cannot. (Defined here, as
// ReadAt is, so that code linking no other part of this layer reads files the same way.)
inline bool ClearNonBlocking(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ((status & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0);
}

// Reads up to `n` bytes at `offset` of the file open as `fd` (pread), until `n` bytes are
// read, the file ends, or a read fails. A read the system interrupts is made again; a regular
// file opened without blocking (OpenRegularFileToRead) that answers EAGAIN all the same loses
// O_NONBLOCK and is read on (anything else swapped in for the file is not waited for). Returns
// the number of bytes read (less than `n` only at the end of the file), or -1 with errno set.
inline qint64 ReadAt(int fd, void* buffer, qint64 n, qint64 offset) {
    char* into = static_cast<char*>(buffer);
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, into + done, static_cast<size_t>(std::min<qint64>(n - done, qint64(1) << 30)),
                                  static_cast<off_t>(offset + done));
        if (r < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            struct stat st {};
            const int flags = err == EAGAIN ? ::fcntl(fd, F_GETFL) : -1;
            if (flags >= 0 && (flags & O_NONBLOCK) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                ClearNonBlocking(fd))
                continue;
            errno = err;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

// The work files that the helpers here make beside a file while they write it (where the file
// cannot be written unnamed) are named ".tunarium-work~", the key of that file's name (16
// hexadecimal digits), "~" and eight random letters or digits: 40 bytes whatever the
// length of the file's own name, and a mark that no user's file carries. A command removes such
// leftovers of a run that was killed only beside a file of its own (a track a row names, the
// library's files); a user's file is never removed for its name ("Song.mp3.~backup" stays).
// The key of the file name `fileName` (no folder), as its work files carry it.
QString WorkNameKey(const QString& fileName);
// The key that the work file name `fileName` carries, or "" for any other name.
QString KeyOfNameBeside(const QString& fileName);
// True when `fileName` is the name of a work file made beside the file named `base`.
bool IsNameBeside(const QString& fileName, const QString& base);

// Flushes a regular file's content to disk (fsync); false when it cannot.
bool SyncFile(const QString& path, QString* error = nullptr);

// Appends `data` to the existing regular file `target` in one write. A failed or short write
// is cut off again, so the file keeps its old length. Synced as the replace helpers are.
bool AppendToFile(const QString& target, const QByteArray& data, QString* error = nullptr);
// As AppendToFile, on the regular file `target` that the caller holds open as `fd` (opened for
// appending) and that is `oldSize` bytes long: a writer that appends many times keeps one
// descriptor instead of opening the file for each addition. The descriptor stays open.
bool AppendToOpenFile(int fd, const QString& target, qint64 oldSize, const QByteArray& data, QString* error = nullptr);

// After bytes were written in place past the old end of the open regular file `fd` (the file
// `path`), or the file was cut shorter: flushed as AppendToFile flushes its addition, inside a
// durability batch before anything else the batch flushes (files added to in the order they
// were first added to since the last flush: a note is on the disk before the files it names),
// else at once. On ext4 a flush of
// another file can commit this file's new size without the bytes, which then read as zeros
// after a power cut; and what the batch writes next may rely on the file's new end. False,
// with the system's reason, when a flush now fails.
bool SyncAddedInPlace(int fd, const QString& path, QString* error = nullptr);

// A new empty work file beside `target` (a name of the pattern IsNameBeside knows), for a writer
// that needs a path of its own (a PDF printer); "" when none can be made.
QString NewWorkFileBeside(const QString& target);
// As NewWorkFileBeside, and the work file stays open (for writing) on this thread for the writer
// that fills it, which takes the descriptor with TakeOpenWorkFile instead of opening the file
// again; ReleaseOpenWorkFile closes it when no writer took it (a work file kept before is
// closed here too).
QString NewOpenWorkFileBeside(const QString& target);
// The descriptor of the work file NewOpenWorkFileBeside made on this thread as `path`, now the
// caller's to close; -1 when it is not the one kept (or it was taken or released).
int TakeOpenWorkFile(const QString& path);
void ReleaseOpenWorkFile();
// Gives the whole work file `work` (from NewWorkFileBeside) the name `target`, as the replace
// helpers do: flushed first, given the permissions of the file it replaces (a new file's
// otherwise), renamed over it (a link is followed), its folder flushed (now, or at the running
// durability batch's next flush). On failure the old file stays whole and the work file goes.
bool PlaceWorkFile(const QString& work, const QString& target, QString* error = nullptr);
// As PlaceWorkFile, but inside a durability batch the whole work file (beside the file it is to
// replace) waits for the batch's next flush: there the data of every such file is flushed
// together (each filesystem once), with the folders that hold them, before they take their
// names; then their folders are flushed, and only then are the held records written. Until
// then `target` stays as it was (HeldWorkFileFor names the file that holds its new content).
// Outside a batch it is PlaceWorkFile. False, with the work file gone, when it cannot be held.
bool PlaceWorkFileAtFlush(const QString& work, const QString& target, QString* error = nullptr);
// The work file that the running batch holds to take the name `target` (a link is not
// followed), `target` itself when the batch holds a write in place of it (WriteInPlace), or ""
// when it holds none.
QString HeldWorkFileFor(const QString& target);
// Called after every flush of a batch that named the work files it held (PlaceWorkFileAtFlush,
// and copies that wait for their names), with the targets whose work file could not be flushed
// or named there: those targets keep their old content, and the failure is the batch's. The
// handler may change what the batch holds for later (the records that describe the targets);
// it must not flush. One handler for the process; an empty one removes it.
void SetHeldCopiesNamedHandler(std::function<void(const QStringList& lost)> handler);

// Removes the name `path` (unlink; a file of other names stays under them) and flushes its
// folder, now or at the running durability batch's next flush: the removal reaches the disk
// before the command ends, so that a power cut cannot bring the name back as a second name of
// a file that was given a new one. False, with the system's reason, when the name cannot go.
bool RemoveName(const QString& path, QString* error = nullptr);

// As RemoveName, for the name `name` (as the system spells it) in the open folder `folder` (a
// descriptor; an O_PATH one does), which is `path` as a path: the removal looks up that one
// name instead of walking the whole path.
bool RemoveNameAt(int folder, const QByteArray& name, const QString& path, QString* error = nullptr);

// A write-through file that a command may change many times (the library file's counters):
// outside a durability batch it is replaced at once, as by ReplaceFileWithData. Inside a batch
// the newest content is held in memory and replaces the file at the batch's next flush (at
// most a second later, and at its end); HeldContent gives it to readers meanwhile.
bool ReplaceFileAtFlush(const QString& target, const QByteArray& data, QString* error = nullptr);
// The content a batch holds for `target` and has not written yet; false when it holds none.
bool HeldContent(const QString& target, QByteArray* data);

// Tags written in place. Where a file's new content differs from its old only inside regions
// of the same size (a tag rewritten at its own size, the ID3v1 block), the regions are written
// in place of the old bytes instead of a whole new copy, under an undo journal: a file of the
// program's own beside the open library's record file (UseUndoJournal) that holds the old and
// new bytes of each region and is on the disk before any of them is written. Inside a
// durability batch the writes wait for the batch's next flush: the journal is flushed once for
// all of them, each file is written, the files are flushed with the batch's others (each
// filesystem once), and the journal is emptied. Until then the program's readers read the new
// bytes (PendingInPlaceBytes), the file shows its new modification time, and HeldWorkFileFor
// names the file itself. Outside a batch the journal is flushed, the file written and flushed,
// and the journal emptied at once. The file keeps its inode, owner, mode and length.
struct InPlaceRegion {
    qint64 offset = 0;  // 0-based
    QByteArray before;  // the bytes there now
    QByteArray after;   // the bytes written there (as many)
};
enum class InPlaceOutcome {
    Written,  // written (or held for the batch's flush)
    NotUsed,  // not written in place: no journal (no library open, a user's file at its name),
              // the file changed since its old bytes were read, not a regular file; the caller
              // writes the file whole as it would have otherwise
    Failed,   // the journal could not be written or flushed, or the file could not be written:
              // the file keeps its old bytes, and the reason is in `error`
};
// Writes `regions` in place of the regular file `path` (a link is not followed) as above.
InPlaceOutcome WriteInPlace(const QString& path, const std::vector<InPlaceRegion>& regions, QString* error = nullptr);
// The journal that WriteInPlace uses from now on ("": none, and no write is made in place).
void UseUndoJournal(const QString& path);
QString UndoJournalPath();
// The regions of the open file `fd` whose new bytes a batch holds to write in place (their
// `after` bytes are the file's content for a reader); false when none are held for it.
bool PendingInPlaceBytes(int fd, std::vector<InPlaceRegion>* regions);
// What FinishUndoJournal found.
struct UndoJournalRecovery {
    int kept = 0;       // files whose regions are whole (old or new bytes): left as they are
    int restored = 0;   // files whose write was cut while the disk took it: their old bytes back
    int leftAlone = 0;  // files gone, replaced, changed since, or not a row's track: not touched
    int failed = 0;     // files that could not be written back (the journal stays for next time)
    bool foreign = false;  // the file at the journal's name is not this user's program's journal
                           // for this library: neither acted on nor emptied
    QString reason;        // why it is not, for the one message that says so
};
// Finishes the writes in place that the journal at `path` ("<record file>.inplace") describes (a
// run cut by a power cut or killed while it wrote): a file whose regions all hold their old
// bytes, or all their new bytes, keeps them; a torn one (some regions written and some not, or a
// region holding a mixture of the two) gets every region's bytes from before the write back, as
// its record, written only after the files were flushed, still describes it; a file that is
// gone, another file now, or changed otherwise is left alone. Only entries whose seal holds are
// read, and an entry acts only on a track `isRowTrack` names, that has one name, opened from
// `libraryFolder` one name at a time without following a link (OpenFileBelow), and only inside
// its ID3v2 tag at its start and its ID3v1 block at its end. The journal is emptied afterwards
// (kept when a file could not be written back); a file at its name that is not this user's
// program's journal for this library is left as it is (`foreign`).
using RowTrackCheck = std::function<bool(const QString& track)>;
UndoJournalRecovery FinishUndoJournal(const QString& path, const QString& libraryFolder, const RowTrackCheck& isRowTrack);

// Moves `path` into the desktop trash (the freedesktop.org layout): the home trash for a file
// on its filesystem, else (also when the file lies on another mount of that filesystem, a bind
// mount, which a rename cannot leave) the trash at the top of the file's own mount:
// "$top/.Trash/$uid" where "$top/.Trash" is a real sticky folder, else "$top/.Trash-$uid".
// False, with the file left where it was, when no trash can take it. `inTrash` receives its
// path in the trash.
bool MoveToTrash(const QString& path, QString* inTrash = nullptr);

// Durability per command. While a DurabilityBatch is alive (a command that writes many
// tracks' records holds one), the replace and append helpers still write each file whole but
// leave flushing to disk to the batch (a replacement's own data excepted: it is flushed before
// it takes the old file's name, as no name may point at data that is not on disk; its folder
// is left to the batch): it syncs what was written once a second of work has
// passed (also while the command waits in the event loop) and when it ends. A crash then
// loses at most the last second's writes and corrupts nothing. Outside a batch every write
// syncs at once. A flush of many files syncs each filesystem they lie on once (syncfs) instead
// of every file by itself. Data goes to disk before the names that point at it: copies made
// inside a batch take their names at its flush, after their data is flushed. A flush that fails
// is remembered (End, Failed, FlushNow): the command reports it. Batches nest; the outermost one
// syncs. User-interface thread only.
class DurabilityBatch {
public:
    DurabilityBatch();
    ~DurabilityBatch();
    DurabilityBatch(const DurabilityBatch&) = delete;
    DurabilityBatch& operator=(const DurabilityBatch&) = delete;

    // Ends this batch before the object goes (a command that goes on to wait for the user):
    // the outermost batch syncs now. Later calls and the destructor then do nothing. False,
    // with the system's reason in `error`, when any flush of the outermost batch failed: what
    // the command wrote may not be on the disk, and the command reports it as a failure.
    bool End(QString* error = nullptr);

    // True when a flush of the running (or, after it ended, the last) outermost batch failed;
    // `reason` receives the system's reason.
    static bool Failed(QString* reason = nullptr);

    // True while a batch is alive.
    static bool Active();
    // Writes, names and syncs what the running batch holds now (before a step that needs what
    // was written on disk: the old names of moved files go, the process is about to end inside a
    // command); nothing outside a batch. True when everything written so far in the running
    // (or, outside one, the last) outermost batch is on disk; false, with the system's reason
    // in `error`, when this or any earlier flush of it failed: the caller keeps what it would
    // have let go.
    static bool FlushNow(QString* error = nullptr);
    // How many flushes have failed in this process, whichever batch made them: a caller that
    // flushes what it has just added tells its own failure from an earlier one by the change.
    static int FailureCount();
    // How many times the batches have flushed their written files to disk (each flush syncs
    // every file written since the one before, and their folders).
    static int SyncCount();
    // A number of the running outermost batch, new for each one; 0 while none runs.
    static quint64 Serial();
    // The work between two flushes of a batch, in milliseconds: a second. The record batches
    // write their records as often. A test sets 0 to have every write flushed as it is noted,
    // so that a cut at each flush sees every state a slow run can leave between its seconds.
    static qint64 SyncInterval();
    static void SetSyncInterval(qint64 ms);

private:
    bool ended_ = false;
};

}  // namespace fs

#pragma once
// One command's writes, in one place. A command that writes files or records holds a
// CommandTransaction for its run and takes its file steps through the functions below instead of
// the system's calls: the transaction owns the durability batch (platform/fs), the record batch
// (records.h), the old names held until the records that stop naming them are on disk, and the
// library's moves note (platform/fs/moves_note.h) and its note of the tracks being written
// (platform/fs/writing_note.h),
// and keeps their order:
//   appends in place first (the notes' entries among them), then the data of new files,
//   their names with the folders they made, the folders, then the records that name them, then
//   the removal of the old names, each removal flushed before the command ends.
// A record change that cannot be saved and a flush that fails are the command's failure (End).
// Transactions nest: an inner one joins the outer one (one durability batch, one record batch, one
// set of held old names and notes). Each End answers for what was done since its transaction
// began: the inner End writes the records held so far and flushes the running batch, so that
// when it returns true every file step and record change of its scope is on the disk; the held
// old names wait for the outermost End. A flush that failed before an inner transaction began is
// the outer command's to report, not the inner one's.
//
// Outside a transaction the same functions take each step at once and flush it (a command of a
// single file).

#include "app/library/store/records.h"
#include "platform/fs/fs.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CommandTransaction {
public:
    // How the command's record changes are written: held for the batch second (Held), or each
    // at once (AtOnce: a command that removes a file right after the record that stops naming
    // it, or one that changes no record).
    enum class Records { Held, AtOnce };
    // `sayDiskFailure` is told, once, when an old name went but the flush of its removal failed
    // (a power cut may bring it back).
    explicit CommandTransaction(Records records = Records::Held,
                                std::function<void(const QString& reason)> sayDiskFailure = {});
    ~CommandTransaction();
    CommandTransaction(const CommandTransaction&) = delete;
    CommandTransaction& operator=(const CommandTransaction&) = delete;

    // Ends the command: the held records are written, everything is flushed, the held old names
    // go (each removal flushed), the durability batch ends, and the moves note is emptied once
    // all of that is on disk, and so is the note of the tracks it wrote once its records are.
    // Inside another transaction: the held records are written and the running batch flushed
    // (see above). False, with the reason, when a flush since the transaction began failed (the
    // system's reason) or a record change of the command could not be saved: a write of the
    // record batch failed, or a record queued outside one could not be written ("The library
    // file could not be written."). Later calls return the same; they and the destructor do
    // nothing more.
    bool End(QString* error = nullptr);

    // After End: false when a record change of the command could not be saved (the library file
    // then disagrees with what the command wrote until it is refreshed).
    bool RecordsSaved() const { return recordsSaved_; }

    // True while a transaction runs.
    static bool Active();

private:
    fs::DurabilityBatch batch_;
    std::optional<TrackRecordBatch> records_;
    bool ended_ = false;
    // The record changes that could not be saved before the command began: the record batches'
    // failed writes and the records queued outside a batch that were not written.
    int recordFailuresBefore_ = 0;
    int unsavedBefore_ = 0;
    // The failed flushes before the command began.
    int flushFailuresBefore_ = 0;
    bool flushed_ = true;
    bool recordsSaved_ = true;
};

namespace txn {

// ----- Names of tracks and other files

// Notes in the moves note that each pair's new name (second) is about to become a second name of
// its old name (first), and has the pairs on the disk when this returns (inside a transaction the
// batch flushes now, its appends in place first): a second name is made only after its pair is on
// the disk, as a power cut can bring back a name made before without its pair whatever else
// flushes. A command of many tracks notes a batch second's moves at once, in one flush, before it
// makes them; a pair noted so is not noted again. False, with the reason, when the note cannot be
// written or flushed: the command then makes no second name.
bool NoteMoves(const QList<QPair<QString, QString>>& pairs, QString* error = nullptr);

// Gives the file `oldPath` the new name `newPath` beside its old one, replacing nothing there
// (fs::PlaceFileNoReplace: a hard link, or across filesystems a whole flushed copy), once the
// pair is noted on the disk (NoteMoves; at once when it was not noted before). The new name
// reaches the disk with the batch's next flush of folders (at once outside a transaction).
// Failed, with the reason, also when the note could not be written (`noteFailed` then true, and
// nothing was placed).
fs::MoveOutcome PlaceSecondName(const QString& oldPath, const QString& newPath, QString* error = nullptr,
                                bool* noteFailed = nullptr);

// Removes the name `path`; the removal is flushed with its folder before the command ends (at
// once outside a transaction). False, with the system's reason, when the name cannot go.
bool RemoveName(const QString& path, QString* error = nullptr);

// As RemoveName, for the name `name` (as the system spells it) in the open folder `folder`, which
// is `path` as a path (a command that removes many names of one folder looks each up alone).
bool RemoveNameAt(int folder, const QByteArray& name, const QString& path, QString* error = nullptr);

// Removes a file of the program's own that nothing names (a work file, a probe, a lock file it
// made), never a user's file: not flushed, as one that a power cut brings back is the
// program's own again, which the next run takes away.
bool RemoveWorkFile(const QString& path);

// Gives the entry `from` the name `to` on one filesystem (a new letter-case spelling); both
// folders flushed with the batch (at once outside one).
bool RenameEntry(const QString& from, const QString& to, QString* error = nullptr);

// Moves `source` to `target`, replacing a file there, as fs::MoveFileReplacing does (a copy
// across filesystems is flushed with its folder before the source goes).
bool MoveFileReplacing(const QString& source, const QString& target, QString* error = nullptr);

// Moves `path` into the desktop trash (fs::MoveToTrash); false leaves it where it was.
bool MoveToTrash(const QString& path, QString* inTrash = nullptr);

// ----- Tracks whose tags are written

// Notes that the running command is about to write tags into the track `path` (as its row names
// it), before its first file step on that track: the note reaches the disk before the track's new
// bytes, and once the command's records are on the disk it is emptied; a load that finds it
// reads those tracks again into their rows and takes the command's work files beside them away
// (platform/fs/writing_note.h). Outside a transaction nothing is noted (true). False, with the reason, when
// the note cannot be written (a file at its name that is not the program's note, no key to seal
// it, a disk that takes no writes): the track is then not written, as a cut would leave it torn
// with nothing to tell the load, and its write counts as failed.
bool NoteTrackWrite(const QString& path, QString* error = nullptr);

// Why the last NoteTrackWrite of the running command failed, for the box that says the track
// was not written; empty when it noted its track (or none failed since the command began).
QString TrackWriteNoteFailure();

// ----- Folders

// Makes the folder `path` and the missing folders above it; the names made reach the disk with
// the batch's next flush of folders (at once outside a transaction), before any record naming a
// file in them. `created` tells whether the folder itself was made now. False, with the folder
// and the system's reason in `error`, when it cannot be made (a read-only mount, a file at its
// name).
bool MakeFolder(const QString& path, bool* created = nullptr, QString* error = nullptr);

// Removes the empty folder `path`; the removal is flushed like a removed name.
bool RemoveFolder(const QString& path, QString* error = nullptr);
// As RemoveFolder, for the folder `name` in the open folder `folder` (`path` as a path); a link
// at that name is not followed.
bool RemoveFolderAt(int folder, const QByteArray& name, const QString& path, QString* error = nullptr);

// ----- Records and held removals

// Queues the record of `id` (QueueTrackRecord): held by the running transaction for its batch
// second, written at once outside one.
bool QueueRecord(qint32 id, const QString& text);

// Writes the records the running transaction holds now (the flush follows with the batch's);
// false when the record file could not be written.
bool WriteRecordsNow();

// The record changes a command makes at once rather than in the second's batch (records.h says
// what each writes and when it fails): the record store writes the files of the running batch
// to the disk before a record that describes them.
bool ReplaceRecord(qint32 id, const QString& text);
bool ReplaceRecords(const QHash<qint32, QString>& texts, QSet<qint32>* notReplaced = nullptr);
// Records that the load takes all together or none of (a renumbering of rows).
bool ReplaceRecordsTogether(const QHash<qint32, QString>& texts);
bool AppendRecord(qint32 id, const QString& text);
bool DeleteRecord(qint32 id);
// The record held for `id` by the running batch takes `text` again (its track stays where it
// was); false when none is held.
bool RestoreHeldRecord(qint32 id, const QString& text);

// Writes the held records and flushes everything written so far: the step before an old name
// goes. False when a record write or a flush failed (the old name then stays).
bool FlushBeforeRemoving();

// An old name that goes once the record naming the new one is on disk.
struct HeldRemoval {
    QString oldPath, newPath;
    qint32 id = 0;
    QString record;          // the held record, naming the new place
    QStringList before;      // the row naming the old place
    bool removeOld = true;   // false for a new spelling of the same entry
    bool placed = false;     // the new name was made by this command
    std::function<void()> restoreRow;            // the row (and play list) name the old place again
    std::function<void(const QString&)> report;  // says why the track stays at its old place
};

// True while old names are held rather than removed at once: inside a transaction.
bool HoldingRemovals();
// Holds the removal until the next commit (at most a second away, and the end of the command).
void HoldRemoval(HeldRemoval removal);
// True when `path` is a held old name (a track that is to take that name commits first).
bool HoldsOldName(const QString& path);
// Runs `step` once the held old names went (a folder they empty is removed then); at once when
// none is held. One step per `key`.
void AfterHeldRemovals(const QString& key, std::function<void()> step);
// Writes the held records, flushes, and then takes the held old names away (each removal
// flushed). A track whose record could not be written, or whose old name cannot go, stays at its
// old place: its record names it again before its new name goes.
void CommitHeldRemovals();
// CommitHeldRemovals once a second has passed since the first old name was held.
void CommitHeldRemovalsWhenDue();

}  // namespace txn

// ----- Steps of the library's own commands (Backup, the load, Library > Move and its take-back)

namespace txn {

// As MakeFolder; `madeTop` receives the topmost folder made now (`path` or one above it that was
// missing; empty when `path` was there already or could not be made). The names made reach the
// disk with the batch's next flush of folders (at once outside a transaction).
bool MakeFolders(const QString& path, QString* madeTop);

// Moves `source` onto the free name `target` (fs::MoveFileNoReplace): anything at `target` is a
// conflict, and both stay as they are.
fs::MoveOutcome MoveFileNoReplace(const QString& source, const QString& target, QString* error = nullptr);

// Gives `source` the second name `target` when that is free (fs::PlaceFileNoReplace); the old
// name stays for the command to remove once the new place is recorded.
fs::MoveOutcome PlaceFileNoReplace(const QString& source, const QString& target, QString* error = nullptr);
// As PlaceFileNoReplace, for the names `fromName` and `toName` in the open folders `fromFolder`
// and `toFolder` (`source` and `target` as paths).
fs::MoveOutcome PlaceFileNoReplaceAt(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                                     const QString& source, const QString& target, QString* error = nullptr);

// Makes the symbolic link `name` with the text `text` in the open folder `folder` when that name is
// free (fs::PlaceLinkNoReplaceAt; `target` is the link's path): a taken name is a Conflict and
// stays as it is. The new name reaches the disk with the batch's next flush of folders (at once
// outside a transaction).
fs::MoveOutcome PlaceLinkNoReplaceAt(int folder, const QByteArray& name, const QByteArray& text, const QString& target,
                                     QString* error = nullptr);

// Makes the empty file `path` where nothing is at its name (an existing file, or a link there, is
// left as it is and fails); its name reaches the disk with the batch's next flush of folders (at
// once outside a transaction). False, with the system's reason, when it cannot be made.
bool MakeEmptyFile(const QString& path, QString* error = nullptr);

}  // namespace txn

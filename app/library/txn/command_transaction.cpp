#include "app/library/txn/command_transaction.h"

#include "app/library/txn/library_place.h"
#include "platform/fs/links.h"
#include "platform/fs/moves_note.h"
#include "platform/fs/notes.h"
#include "platform/fs/transaction_calls.h"
#include "platform/fs/writing_note.h"
#include "platform/ui/ui.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What became of the key that seals the notes (set aside and made anew, unusable, on a disk
// without modes) is said in a box of its own, once, whichever note asked for the key first.
[[maybe_unused]] const bool kNoteKeySaid = [] {
    fs::SetNoteKeyNoticeHandler(
        [](const QString& text) { ui::MsgBox(text, ui::OKOnly | ui::Exclamation, QStringLiteral("Library note")); });
    return true;
}();

struct HeldRemovals {
    std::vector<txn::HeldRemoval> tracks;
    QSet<QString> oldPaths;
    // Steps that wait for the held old names (the folders they empty), in the order given.
    QStringList afterKeys;
    QHash<QString, std::function<void()>> after;
    int failuresSeen = 0;  // the record batch's failed writes when the first was held
    QElapsedTimer since;   // since the first was held
};

struct TransactionState {
    int depth = 0;
    HeldRemovals held;
    std::function<void(const QString&)> sayDiskFailure;
    // The records queued outside a record batch that could not be written since the outermost
    // command began (a record batch counts its own failed writes).
    int unsavedRecords = 0;
    // Why the last NoteTrackWrite of the outermost command could not note its track.
    QString trackNoteFailure;
};

TransactionState& State() {
    static TransactionState state;
    return state;
}

// A held track whose record could not be written: what the disk holds decides, as for a single
// track. True when the track stays at its old place (its new name, when the record on disk does
// not name it, goes).
bool SettleUnwrittenRecord(const txn::HeldRemoval& h) {
    switch (CompareStoredTrackRecord(h.id, h.record)) {
        case StoredTrackRecord::Same: return false;
        case StoredTrackRecord::Unreadable: break;
        case StoredTrackRecord::Other:
            if (h.placed) fs::RemoveName(h.newPath);
            break;
    }
    return true;
}

// The track stays at its old place: its row names it again, and the failure is said.
void ReturnTrack(const txn::HeldRemoval& h, const QString& reason) {
    if (h.restoreRow) h.restoreRow();
    if (h.report) h.report(reason);
}

void RunStepsAfterRemovals() {
    HeldRemovals& held = State().held;
    const QStringList keys = std::exchange(held.afterKeys, {});
    QHash<QString, std::function<void()>> steps = std::exchange(held.after, {});
    for (const QString& key : keys)
        if (const auto step = steps.take(key)) step();
}

}  // namespace

CommandTransaction::CommandTransaction(Records records, std::function<void(const QString& reason)> sayDiskFailure) {
    TransactionState& s = State();
    if (s.depth++ == 0) {
        s.sayDiskFailure = std::move(sayDiskFailure);
        s.unsavedRecords = 0;
        s.trackNoteFailure.clear();
    }
    recordFailuresBefore_ = TrackRecordBatch::Failures();
    unsavedBefore_ = s.unsavedRecords;
    flushFailuresBefore_ = fs::DurabilityBatch::FailureCount();
    if (records == Records::Held) records_.emplace();
}

CommandTransaction::~CommandTransaction() { End(); }

bool CommandTransaction::End(QString* error) {
    if (!ended_) {
        ended_ = true;
        TransactionState& s = State();
        if (s.depth == 1) txn::CommitHeldRemovals();
        records_.reset();  // the outermost writes what it holds
        batch_.End();      // the outermost flushes
        // Inside another transaction (or an outer batch) what is held is written and flushed now:
        // the records after the files they describe, then the record file's own new name.
        if (TrackRecordBatch::Active()) TrackRecordBatch::WriteNow();
        if (fs::DurabilityBatch::Active()) fs::DurabilityBatch::FlushNow();
        flushed_ = fs::DurabilityBatch::FailureCount() == flushFailuresBefore_;
        // Every record change since the command began reached the record file.
        recordsSaved_ =
            s.unsavedRecords == unsavedBefore_ && TrackRecordBatch::Failures() == recordFailuresBefore_;
        if (--s.depth == 0) {
            // What is still held (a command left early) is forgotten: those old names stay beside
            // the new ones, and the note keeps them for the next load.
            s.held = {};
            s.sayDiskFailure = {};
            if (flushed_) movesnote::Clear(txn::OpenLibraryPlace());  // every old name's removal is on disk
            // The tracks it wrote are described by records on the disk: their note goes.
            writingnote::EndCommand(flushed_ && recordsSaved_);
        }
    }
    // A flush that failed is told first: what the records describe may not be on the disk either.
    if (error && !flushed_) fs::DurabilityBatch::Failed(error);
    if (error && flushed_ && !recordsSaved_) *error = QStringLiteral("The library file could not be written.");
    return flushed_ && recordsSaved_;
}

bool CommandTransaction::Active() { return State().depth > 0; }

namespace txn {

bool NoteMoves(const QList<QPair<QString, QString>>& pairs, QString* error) {
    return movesnote::NoteOnDisk(OpenLibraryPlace(), pairs, error);
}

fs::MoveOutcome PlaceSecondName(const QString& oldPath, const QString& newPath, QString* error, bool* noteFailed) {
    const bool noted = NoteMoves({{oldPath, newPath}}, error);
    if (noteFailed) *noteFailed = !noted;
    return noted ? fs::PlaceFileNoReplace(oldPath, newPath, error) : fs::MoveOutcome::Failed;
}

bool RemoveName(const QString& path, QString* error) { return fs::RemoveName(path, error); }

bool RemoveNameAt(int folder, const QByteArray& name, const QString& path, QString* error) {
    return fs::RemoveNameAt(folder, name, path, error);
}

bool RemoveWorkFile(const QString& path) { return fs::RemoveWorkFile(path); }

bool RenameEntry(const QString& from, const QString& to, QString* error) { return fs::RenameEntry(from, to, error); }

bool MakeFolder(const QString& path, bool* created, QString* error) {
    bool made = false;
    errno = 0;
    const bool ok = fs::MakeFolder(path, &made);
    // A name that is there but no folder leaves EEXIST (or nothing) behind.
    const int err = errno && errno != EEXIST ? errno : ENOTDIR;
    if (!ok && error) *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    if (created) *created = made;
    // The new folder's name in its parent: the batch flushes the parent with the names it holds
    // (and the folders above that the batch changed, up to the first one it did not).
    if (made) fs::SyncFolderNowOrLaterOf(path);
    return ok;
}

bool MoveFileReplacing(const QString& source, const QString& target, QString* error) {
    return fs::MoveFileReplacing(source, target, error);
}

bool MoveToTrash(const QString& path, QString* inTrash) { return fs::MoveToTrash(path, inTrash); }

bool RemoveFolder(const QString& path, QString* error) { return fs::RemoveFolder(path, error); }

bool RemoveFolderAt(int folder, const QByteArray& name, const QString& path, QString* error) {
    return fs::RemoveFolderAt(folder, name, path, error);
}

bool NoteTrackWrite(const QString& path, QString* error) {
    TransactionState& s = State();
    if (s.depth == 0) return true;
    QString reason;
    if (writingnote::Note(OpenLibraryPlace(), path, &reason)) {
        s.trackNoteFailure.clear();
        return true;
    }
    s.trackNoteFailure = reason;
    if (error) *error = reason;
    return false;
}

QString TrackWriteNoteFailure() { return State().trackNoteFailure; }

bool QueueRecord(qint32 id, const QString& text) {
    if (QueueTrackRecord(id, text)) return true;
    // A record batch counts its own failed writes.
    if (!TrackRecordBatch::Active()) ++State().unsavedRecords;
    return false;
}

// The record batch flushes the durability batch before it writes (the tracks the records
// describe reach the disk, names and folders included, before the records).
bool WriteRecordsNow() { return TrackRecordBatch::WriteNow(); }

bool ReplaceRecord(qint32 id, const QString& text) { return ReplaceTrackRecord(id, text); }

bool ReplaceRecords(const QHash<qint32, QString>& texts, QSet<qint32>* notReplaced) {
    return ReplaceTrackRecords(texts, notReplaced);
}

bool ReplaceRecordsTogether(const QHash<qint32, QString>& texts) { return ReplaceTrackRecordsTogether(texts); }

bool AppendRecord(qint32 id, const QString& text) { return AppendTrackRecord(id, text); }

bool DeleteRecord(qint32 id) { return DeleteTrackRecord(id); }

bool RestoreHeldRecord(qint32 id, const QString& text) { return RestoreHeldTrackRecord(id, text); }

bool FlushBeforeRemoving() {
    // Outside a batch every write was flushed at once (a write whose flush failed failed). The
    // record changes a record batch holds are written first (after the files they describe).
    return WriteRecordsNow() && (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow());
}

bool HoldingRemovals() {
    return State().depth > 0 && TrackRecordBatch::Active() && fs::DurabilityBatch::Active();
}

void HoldRemoval(HeldRemoval removal) {
    // Never more than a second of old names waits, whichever command holds them.
    CommitHeldRemovalsWhenDue();
    HeldRemovals& held = State().held;
    if (held.tracks.empty()) {
        held.failuresSeen = TrackRecordBatch::Failures();
        held.since.start();
    }
    held.oldPaths.insert(removal.oldPath);
    held.tracks.push_back(std::move(removal));
}

bool HoldsOldName(const QString& path) { return State().held.oldPaths.contains(path); }

void AfterHeldRemovals(const QString& key, std::function<void()> step) {
    HeldRemovals& held = State().held;
    if (held.tracks.empty()) {
        step();
        return;
    }
    if (held.after.contains(key)) return;
    held.afterKeys.append(key);
    held.after.insert(key, std::move(step));
}

void CommitHeldRemovals() {
    TransactionState& s = State();
    HeldRemovals& held = s.held;
    const std::vector<HeldRemoval> tracks = std::exchange(held.tracks, {});
    held.oldPaths.clear();
    const bool flushed = FlushBeforeRemoving();
    if (tracks.empty()) {
        RunStepsAfterRemovals();
        return;
    }
    if (TrackRecordBatch::Failures() != held.failuresSeen) {
        // A record write failed on the way: each track's record on the disk decides.
        held.after.clear();
        held.afterKeys.clear();
        const QString reason = QStringLiteral("The library file could not be written.");
        for (const HeldRemoval& h : tracks)
            if (SettleUnwrittenRecord(h)) ReturnTrack(h, reason);
        return;
    }
    // A flush that failed keeps the old names too: the record on the disk may name either.
    if (!flushed) {
        held.after.clear();
        held.afterKeys.clear();
        return;
    }
    std::vector<std::pair<const HeldRemoval*, QString>> kept;
    bool failureSaid = false;
    for (const HeldRemoval& h : tracks) {
        if (!h.removeOld) continue;
        QString reason;
        if (fs::RemoveName(h.oldPath, &reason)) continue;
        if (!QFileInfo(h.oldPath).isSymLink() && !QFileInfo::exists(h.oldPath)) {
            // The old name went but its folder could not be flushed: the note lets the next load
            // take it away again should a power cut bring it back.
            if (!std::exchange(failureSaid, true) && s.sayDiskFailure) s.sayDiskFailure(reason);
            continue;
        }
        // The old name cannot go (a folder the user may not write): the record names the old
        // place again before the new name goes.
        if (QueueTrackRecord(h.id, JoinTrackRecord(h.before))) kept.emplace_back(&h, reason);
    }
    RunStepsAfterRemovals();
    if (kept.empty()) return;
    const bool back = FlushBeforeRemoving();
    for (const auto& [h, reason] : kept) {
        if (back) {
            if (h->placed) fs::RemoveName(h->newPath);
            ReturnTrack(*h, reason);
        } else if (h->report) {
            h->report(reason);
        }
    }
}

void CommitHeldRemovalsWhenDue() {
    const HeldRemovals& held = State().held;
    if (!held.tracks.empty() && held.since.elapsed() >= 1000) CommitHeldRemovals();
}

}  // namespace txn

// ----- Steps of the library's own commands

namespace txn {

bool MakeFolders(const QString& path, QString* madeTop) {
    const bool ok = fs::MakeFolders(path, madeTop);
    // As MakeFolder: the new names, from the parent of the deepest folder up to the first folder
    // the batch did not change, are flushed with the batch.
    if (!madeTop->isEmpty()) fs::SyncFolderNowOrLaterOf(path);
    return ok;
}

fs::MoveOutcome MoveFileNoReplace(const QString& source, const QString& target, QString* error) {
    return fs::MoveFileNoReplace(source, target, error);
}

fs::MoveOutcome PlaceFileNoReplace(const QString& source, const QString& target, QString* error) {
    return fs::PlaceFileNoReplace(source, target, error);
}

fs::MoveOutcome PlaceFileNoReplaceAt(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                                     const QString& source, const QString& target, QString* error) {
    return fs::PlaceFileNoReplaceAt(fromFolder, fromName, toFolder, toName, source, target, error);
}

fs::MoveOutcome PlaceLinkNoReplaceAt(int folder, const QByteArray& name, const QByteArray& text, const QString& target,
                                     QString* error) {
    return fs::PlaceLinkNoReplaceAt(folder, name, text, target, error);
}

bool MakeEmptyFile(const QString& path, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    return fs::SyncFolderNowOrLaterOf(path, error);
}

}  // namespace txn

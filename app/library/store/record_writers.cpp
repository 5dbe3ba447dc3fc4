// The writers that change the track-record file: a record replaced, cleared, deleted or
// appended, many records replaced in one rewrite, and the check of what the file holds.

#include "app/library/store/records_internal.h"

#include "app/library/global.h"
#include "app/library/tracks_guard.h"
#include "platform/fs/fs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trackrecords;

namespace {

// The yield of an append: the window stays responsive, but a command that appends thousands
// of records repaints about ten times a second, not once per record. The first append of a new
// command (or, outside the commands, the first after a pause) starts the clock instead of
// yielding at once: a command that adds a few tracks does not paint the whole locked window for
// its first record, however soon after another command's appends it runs.
void YieldDuringAppend() {
    constexpr qint64 kIntervalMs = 100;
    constexpr qint64 kPauseMs = 1000;
    static QElapsedTimer clock;
    static QElapsedTimer sinceLast;
    static unsigned command = 0;
    const bool afterPause = !sinceLast.isValid() || sinceLast.elapsed() >= kPauseMs;
    const bool newCommand = std::exchange(command, LibraryCommandSerial) != LibraryCommandSerial;
    sinceLast.start();
    if (afterPause || newCommand || !clock.isValid()) {
        clock.start();
        return;
    }
    if (clock.elapsed() < kIntervalMs) return;
    clock.start();
    QCoreApplication::processEvents();
}

// The first whole record with `key` (a record with a damaged size field counts as whole);
// false when there is none.
bool FindRecord(const QByteArray& data, const QByteArray& key, TrackRecordReader::Record* found) {
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    while (reader.Next(&r)) {
        if (r.shape != TrackRecordReader::Shape::Cut && r.key == key) {
            *found = r;
            return true;
        }
    }
    return false;
}

// The length of the record file up to which the writers last saw it whole. An append checks
// that the file still has that length before it adds to it, and walks the file again when it
// has not, so that a record is never appended behind a cut one.
KnownWhole& LastWhole() {
    static KnownWhole known;
    return known;
}

void RememberWhole(const QString& path, qint64 size) { LastWhole() = {path, size}; }

// True when the file ends with a whole record (or is empty); its length in `size`.
bool EndsWhole(const QString& path, qint64* size) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    *size = info.size();
    const KnownWhole& known = LastWhole();
    if (known.path == path && known.size == *size) return true;
    QByteArray data;
    if (!ReadRecordFile(path, &data)) return false;
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    while (reader.Next(&r)) {
    }
    if (reader.Damaged()) return false;
    *size = data.size();
    RememberWhole(path, *size);
    return true;
}

// The record file held open for the appends of a record batch: a command that adds thousands
// of tracks writes each record with one write instead of an open, a status, a write and a close.
// Each record still reaches the file as it is appended (a killed run leaves it there, as an
// append on a descriptor of its own left it), and is flushed as any append in place is.
struct KeptAppendFile {
    QString path;
    QByteArray encoded;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};
KeptAppendFile& KeptAppend() {
    static KeptAppendFile kept;
    return kept;
}

// The descriptor of the record file `path` for an append, when the file at that name is the one
// the writers last saw whole at its present length (`size`, the length the record is appended
// at): the kept one, or the file opened now and kept. -1 when the name holds another file, a file
// of another length (changed behind the writers' back: the plain append walks it first), or
// nothing that can be opened. The name is looked at for every append, so that a record never goes
// into a file that another has replaced since.
int KeptAppendDescriptor(const QString& path, qint64* size) {
    KeptAppendFile& kept = KeptAppend();
    if (kept.path != path) {
        ReleaseKeptAppendFile();
        kept.path = path;
        kept.encoded = QFile::encodeName(path);
    }
    struct stat st {};
    if (::stat(kept.encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const KnownWhole& known = LastWhole();
    if (known.path != path || known.size != st.st_size) return -1;
    *size = st.st_size;
    if (kept.fd >= 0 && kept.device == st.st_dev && kept.inode == st.st_ino) return kept.fd;
    if (kept.fd >= 0) ::close(std::exchange(kept.fd, -1));
    const int fd = ::open(kept.encoded.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0) return -1;
    // The file opened is the one looked at (not one put at its name in between).
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        opened.st_size != st.st_size) {
        ::close(fd);
        return -1;
    }
    kept.fd = fd;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    return fd;
}

enum class Change { Replace, Clear, Delete };

bool ChangeRecord(qint32 id, Change change, const QString& text) {
    WritePendingOf(id);
    QByteArray record;
    if (change != Change::Delete &&
        !BuildTrackRecordBytes(id, change == Change::Replace ? text : QString(), &record))
        return false;
    const QByteArray key = TrackRecordKey(id);
    return RewriteTrackRecordFile([&](const QByteArray& data, QByteArray* out, bool* whole) {
        TrackRecordReader::Record found;
        if (!FindRecord(data, key, &found)) return false;
        *out = data.left(found.offset);
        if (change != Change::Delete) {
            *out += record;
            *out += Slice(data, found.offset + found.length);
        }
        TrackRecordReader check(*out);
        TrackRecordReader::Record r;
        while (check.Next(&r)) {
        }
        *whole = !check.Damaged();
        return true;
    });
}

// The record of `id` cut off the end of the record file in place, when it is the file's last
// record and the journal holds nothing (a journal names the record file by its size and
// checksum: a rewrite takes it in instead). Only the file's end moves, the records before it stay
// where they are: a crash leaves the file with or without that record, whole either way. The cut
// is flushed as an addition in place is (inside a durability batch before anything else it
// flushes). Removing the last tracks of a library one by one (Remove, ERASE, Refresh, from the
// last row up) then costs a cut each, not a rewrite of the whole file each. False, with the file
// as it was, when the record is not the file's last or the cut could not be made: the caller
// rewrites the file then.
bool DropLastTrackRecord(qint32 id) {
    RecordJournal& journal = JournalOfRecordFile();
    if (!journal.records.isEmpty() || !StaleJournalEmptied(journal)) return false;
    // Whether the file is whole records: known from the writers' last look, else from its index
    // (read while the library loaded, brought up to the file as it is now).
    const qint64 size = QFileInfo(TrackRecordFile).size();
    const KnownWhole& known = LastWhole();
    const bool whole = (known.path == TrackRecordFile && known.size == size) ||
                       (IndexJournalRecordFile(journal) && journal.index.whole && journal.index.size == size);
    if (!whole || size <= 0) return false;
    // Opened without waiting or following a link (a FIFO or a device swapped in is refused).
    const int fd = fs::OpenRegularFile(TrackRecordFile, O_RDWR | O_NOFOLLOW);
    if (fd < 0) return false;
    const auto done = [fd](bool result) {
        ::close(fd);
        return result;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return done(false);
    // The tail that holds the last record whole (no record is longer).
    const qint64 tailSize = std::min<qint64>(size, kTrackRecordHeaderSize + kMaxRecordTextBytes + 1);
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (::pread(fd, tail.data(), static_cast<size_t>(tailSize), size - tailSize) != tailSize) return done(false);
    // The last record is the whole record that ends where the file ends. No other place of the
    // tail reads as one: a record's size field holds two zero bytes, which no record text (it
    // has no zero byte before its end) can hold.
    qint64 start = -1;
    for (qsizetype at = tail.lastIndexOf("TRCK"); at >= 0 && start < 0; at = at > 0 ? tail.lastIndexOf("TRCK", at - 1) : -1) {
        if (WholeRecordAt(tail, at) && at + kTrackRecordHeaderSize + HeaderSize(QByteArrayView(tail).sliced(at)) == tailSize)
            start = at;
    }
    if (start < 0 || TrackRecordKeyId(QByteArrayView(tail).sliced(start, 10)) != id) return done(false);
    const qint64 offset = size - tailSize + start;
    if (::ftruncate(fd, offset) != 0) return done(false);
    if (!fs::SyncAddedInPlace(fd, TrackRecordFile)) {
        // Not on the disk: the record goes back, and the caller rewrites the file.
        const qint64 length = tailSize - start;
        if (::pwrite(fd, tail.constData() + start, static_cast<size_t>(length), offset) == length) ::fsync(fd);
        return done(false);
    }
    RememberWhole(TrackRecordFile, offset);
    // The index is read again when it is next needed (its checksum is of the longer file).
    journal.index = RecordIdIndex();
    return done(true);
}

}  // namespace

namespace trackrecords {

void Yield() { QCoreApplication::processEvents(); }

// Closes the record file held open for appends (the record batch ended, or the file was
// replaced).
void ReleaseKeptAppendFile() {
    KeptAppendFile& kept = KeptAppend();
    if (kept.fd >= 0) ::close(kept.fd);
    kept = KeptAppendFile();
}

// Replaces the record file with what `rebuild` makes of its present content. A read or a
// replacement that fails is tried again (a file that is not ours is never retried). `rebuild`
// gives false to give up, and sets `whole` when the new content is whole records.
bool RewriteTrackRecordFile(const std::function<bool(const QByteArray& data, QByteArray* out, bool* whole)>& rebuild) {
    // The changes of the journal are part of the present content: they go into the new file,
    // and the journal is emptied once that file has taken the old one's place on the disk.
    RecordJournal& journal = JournalOfRecordFile();
    if (!StaleJournalEmptied(journal)) return false;
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (attempt > 1) Yield();
        QByteArray data;
        if (!ReadRecordFile(TrackRecordFile, &data)) {
            // A file that is not ours is never retried; a read failure may be passing.
            if (!IsTrackRecordFile(TrackRecordFile)) return false;
            continue;
        }
        if (!journal.records.isEmpty()) data = WithJournal(data, journal.records);
        QByteArray out;
        bool whole = false;
        if (!rebuild(data, &out, &whole)) return false;
        if (fs::ReplaceFileWithData(TrackRecordFile, out)) {
            ReleaseKeptAppendFile();
            if (whole) RememberWhole(TrackRecordFile, out.size());
            if (!journal.records.isEmpty()) EmptyJournal(journal);
            // The IDs and checksum of the new content are taken from it here, so that the next
            // change does not read the whole file again.
            IndexRecordContent(TrackRecordFile, out, journal.index);
            return true;
        }
    }
    return false;
}

}  // namespace trackrecords

StoredTrackRecord CompareStoredTrackRecord(qint32 id, const QString& text) {
    QByteArray record;
    if (!BuildTrackRecordBytes(id, text, &record) || !IsTrackRecordFile(TrackRecordFile)) return StoredTrackRecord::Other;
    // A record the journal holds is what the record file holds for its ID.
    const RecordJournal& journal = JournalOfRecordFile();
    const auto held = journal.records.constFind(id);
    if (held != journal.records.constEnd()) return held.value() == record ? StoredTrackRecord::Same : StoredTrackRecord::Other;
    QByteArray data;
    if (!ReadRecordFile(TrackRecordFile, &data)) return StoredTrackRecord::Unreadable;
    TrackRecordReader::Record found;
    if (!FindRecord(data, TrackRecordKey(id), &found)) return StoredTrackRecord::Other;
    return QByteArrayView(data).sliced(found.offset, found.length) == record ? StoredTrackRecord::Same
                                                                             : StoredTrackRecord::Other;
}

bool ReplaceTrackRecord(qint32 id, const QString& text) {
    WritePendingOf(id);
    QByteArray record;
    if (!BuildTrackRecordBytes(id, text, &record)) return false;
    RecordJournal& journal = JournalOfRecordFile();
    // A record file that cannot be indexed, or a journal that cannot be used, is rewritten whole.
    if (!IndexJournalRecordFile(journal)) return ChangeRecord(id, Change::Replace, text);
    if (!journal.index.ids.contains(id)) return false;
    // Inside a durability batch the batch flushes an append before anything else: the tracks
    // this record describes (data, then names) are flushed first.
    if (fs::DurabilityBatch::Active()) fs::DurabilityBatch::FlushNow();
    // A journal a failed fold left at its fold point grows no further than it is ever read: the
    // record file is rewritten instead.
    if (journal.size + kJournalEntryHeader + record.size() > JournalReadBound(journal.index.size))
        return ChangeRecord(id, Change::Replace, text);
    switch (AppendToJournal(journal, {{id, record}}, false)) {
        case JournalWrite::Written: break;
        case JournalWrite::Failed: return false;
        case JournalWrite::Unusable: return ChangeRecord(id, Change::Replace, text);
    }
    // A failed fold keeps the changes in the journal.
    if (JournalOverBound(journal)) FoldTrackRecordJournal();
    return true;
}

bool ReplaceTrackRecords(const QHash<qint32, QString>& texts, QSet<qint32>* notReplaced) {
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) WritePendingOf(it.key());
    QSet<qint32> replaced;
    const auto rebuild = [&](const QByteArray& data, QByteArray* out, bool* whole) {
        out->reserve(data.size() + texts.size() * 64);
        replaced.clear();
        TrackRecordReader reader(data);
        TrackRecordReader::Record r;
        while (reader.Next(&r)) {
            const qint32 id = r.shape == TrackRecordReader::Shape::Cut ? -1 : TrackRecordKeyId(r.key);
            const auto found = id > 0 ? texts.constFind(id) : texts.constEnd();
            if (found != texts.constEnd() && AppendTrackRecordBytes(id, found.value(), out)) {
                replaced.insert(id);
                continue;
            }
            *out += Slice(data, r.offset, r.length);
        }
        *whole = !reader.Damaged();
        return !replaced.isEmpty();
    };
    const bool written = texts.isEmpty() || RewriteTrackRecordFile(rebuild);
    if (notReplaced) {
        notReplaced->clear();
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            if (!written || !replaced.contains(it.key())) notReplaced->insert(it.key());
    }
    return written;
}

namespace {

// The whole content of `path`; `ok` false when it cannot be read.
QByteArray ReadWhole(const QString& path, bool* ok) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *ok = false;
        return {};
    }
    QByteArray data = f.readAll();
    *ok = f.error() == QFileDevice::NoError;
    return data;
}

bool IsEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() == 0;
}

}  // namespace

bool ReplaceTrackRecordsRenumbered(const QByteArray& records, bool maybeSame,
                                   const std::function<void(int attempt)>& beforeAttempt, QString* flushError) {
    flushError->clear();
    // The new content is built from the rows alone, which hold every change of the journal
    // already; the journal is not put into the old file first (a second rewrite of the whole
    // file). It names its records by the old IDs, and it names the old file by its size and
    // checksum: it is never applied to the new one, and the next change empties it.
    if (maybeSame && IsEmptyFile(FreeIdFile) && QFileInfo(TrackRecordFile).size() == records.size()) {
        bool readOk = false;
        if (ReadWhole(TrackRecordFile, &readOk) == records && readOk) return true;
    }
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        beforeAttempt(attempt);
        if (!IsTrackRecordFile(TrackRecordFile) || !IsFreeIdFile(FreeIdFile)) return false;
        // An empty free-ID file is empty already: it is neither rewritten nor put back.
        const bool freeIdsEmpty = IsEmptyFile(FreeIdFile);
        bool readOk = true;
        const QByteArray oldFreeIds = freeIdsEmpty ? QByteArray() : ReadWhole(FreeIdFile, &readOk);
        if (!freeIdsEmpty && (!readOk || !fs::ReplaceFileWithData(FreeIdFile, QByteArray()))) continue;
        QString reason;
        if (fs::ReplaceFileWithData(TrackRecordFile, records, &reason)) return true;
        if (bool readBack = false; ReadWhole(TrackRecordFile, &readBack) == records && readBack) {
            // The new records took the file's place, but its folder could not be flushed.
            *flushError = reason;
            return true;
        }
        if (!freeIdsEmpty) fs::ReplaceFileWithData(FreeIdFile, oldFreeIds);
    }
    return false;
}

bool MendTrackRecordFile(QByteArrayView data) {
    return fs::ReplaceFileWithData(TrackRecordFile, MendedTrackRecords(data));
}

bool ClearTrackRecord(qint32 id) { return ChangeRecord(id, Change::Clear, QString()); }

bool DeleteTrackRecord(qint32 id) {
    WritePendingOf(id);
    return DropLastTrackRecord(id) || ChangeRecord(id, Change::Delete, QString());
}

bool AppendTrackRecord(qint32 id, const QString& text) {
    QByteArray record;
    if (!BuildTrackRecordBytes(id, text, &record)) return false;
    // The journal stays as it is: it names the record file's content up to where it was written,
    // and an append leaves those bytes as they are. (Folding it first made every append after a
    // change rewrite the whole file: an Import, which changes each record it appends, took time
    // that grew with the library for every track.) This run's own append is no change from
    // outside: what it knows of the file is brought up to the file as the append leaves it.
    RecordJournal& journal = JournalOfRecordFile();
    if (!StaleJournalEmptied(journal)) return false;
    const auto appended = [&journal] {
        if (!journal.records.isEmpty()) journal.identity = StatIdentity(journal.recordPath);
    };
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (attempt > 1) Yield();
        // The yield comes before the file is looked at: what runs in it may change the file.
        YieldDuringAppend();
        // A file that ends in a cut record is not added to: the new record would be read as
        // part of the cut one. The library load mends such a file. (A file the writers saw
        // whole at its present length was a record file then; any other is checked anew.)
        // Inside a record batch the file stays open between its appends.
        qint64 size = 0;
        const int kept = TrackRecordBatch::Active() ? KeptAppendDescriptor(TrackRecordFile, &size) : -1;
        if (kept < 0 && !EndsWhole(TrackRecordFile, &size)) return false;
        // A failed or short write is cut off again, so a whole append leaves the file one
        // record longer. (Should anything else have written to it meanwhile, its length
        // differs from the one remembered, and the next append walks it again.)
        const bool written = kept >= 0 ? fs::AppendToOpenFile(kept, TrackRecordFile, size, record)
                                       : fs::AppendToFile(TrackRecordFile, record);
        appended();
        if (written) {
            RememberWhole(TrackRecordFile, size + record.size());
            return true;
        }
    }
    return false;
}

#include "app/library/records.h"

#include "app/library/global.h"
#include "app/library/tracks_guard.h"
#include "platform/fs/fs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

namespace {

constexpr int kWriteAttempts = 5;
constexpr qint64 kMaxRecordTextBytes = 65534;  // the size field's two high bytes stay 0

void Yield() { QCoreApplication::processEvents(); }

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

// Up to `n` bytes of `view` from `pos` (fewer at the end, none past it).
QByteArrayView Slice(QByteArrayView view, qint64 pos, qint64 n = -1) {
    if (pos >= view.size()) return QByteArrayView();
    const qint64 left = view.size() - pos;
    return view.sliced(pos, n < 0 || n > left ? left : n);
}

quint32 HeaderSize(QByteArrayView header) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(header.data()) + 10);
}

// Reads the whole file when it is an acceptable record file.
bool ReadRecordFile(const QString& path, QByteArray* data) {
    if (!IsTrackRecordFile(path)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    *data = f.readAll();
    return f.error() == QFileDevice::NoError;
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

}  // namespace

namespace {

// The length of the record file up to which the writers last saw it whole. An append checks
// that the file still has that length before it adds to it, and walks the file again when it
// has not, so that a record is never appended behind a cut one.
struct KnownWhole {
    QString path;
    qint64 size = -1;
};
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

// The change journal beside the record file (see the header): "TRJ1"; with its first entry the
// identity of the record file it changes (its size, 8 bytes, and the CRC-32 of its content, 4
// bytes, little-endian; records appended behind that content since leave it the same file);
// then the entries: a 4-byte little-endian length, the CRC-32 of the payload and the payload,
// one whole record.
constexpr char kJournalMagic[] = "TRJ1";
constexpr qint64 kJournalMagicSize = 4;
constexpr qint64 kJournalIdentitySize = 12;
constexpr qint64 kJournalEntryHeader = 8;

quint32 Crc32(QByteArrayView data, quint32 crc = 0) {
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    for (qsizetype left = data.size(); left > 0;) {
        const auto n = static_cast<uInt>(std::min<qsizetype>(left, 1 << 30));
        crc = static_cast<quint32>(::crc32(crc, p, n));
        p += n;
        left -= n;
    }
    return crc;
}

// The identity of a record file's content, as the journal holds it. A journal whose identity is
// not the record file's present one was made for a file that has been replaced since (by a
// rewrite that took the journal's records in, or from outside): its records are not used. The
// content is what counts, not where it lies: a data folder copied elsewhere keeps its journal.
QByteArray ContentIdentity(qint64 size, quint32 crc) {
    QByteArray out(kJournalIdentitySize, '\0');
    auto* p = reinterpret_cast<uchar*>(out.data());
    qToLittleEndian<quint64>(static_cast<quint64>(size), p);
    qToLittleEndian<quint32>(crc, p + 8);
    return out;
}

// Where the program itself watches the record file while it runs: its inode, size and
// modification time (a replacement from outside changes them). Empty when it cannot be read.
QByteArray StatIdentity(const QString& recordPath) {
    struct stat st {};
    if (::stat(QFile::encodeName(recordPath).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return QByteArray();
    QByteArray out(24, '\0');
    auto* p = reinterpret_cast<uchar*>(out.data());
    qToLittleEndian<quint64>(static_cast<quint64>(st.st_ino), p);
    qToLittleEndian<quint64>(static_cast<quint64>(st.st_size), p + 8);
    qToLittleEndian<quint64>(static_cast<quint64>(st.st_mtim.tv_sec) * 1000000000u + static_cast<quint64>(st.st_mtim.tv_nsec), p + 16);
    return out;
}

// The IDs with a whole record in a record file, as far as it has been read.
struct RecordIdIndex {
    QSet<qint32> ids;
    qint64 size = -1;     // the bytes read
    quint64 inode = 0;    // of the file read
    qint64 mtimeNs = -1;  // its modification time then (a same-sized rewrite in place changes it)
    quint32 crc = 0;      // CRC-32 of the bytes read
    bool whole = false;   // the bytes read are whole records
};

qint64 ModificationNs(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// The journal as this program last read or wrote it, for the record file `recordPath`.
struct RecordJournal {
    QString recordPath;
    qint64 size = 0;                        // the bytes of the file that hold whole entries
    bool exists = false;
    QByteArray identity;                    // StatIdentity of the record file, when `records` is not empty
    QHash<qint32, QByteArray> records;      // the newest record of each ID, whole record bytes
    RecordIdIndex index;  // of the record file
};

// The record file whose journal on the disk still holds records that a rewrite has put into the
// record file already: the journal could not be emptied then (a flush or the cut failed). It
// names content the record file may still begin with, so until it is emptied it is read only
// for that very content, and nothing is appended to the record file, cut off it or written over
// it before it has been emptied (tried again first): a record changed so, and then the old
// journal read as this file's, would take the journal's older text.
QString& StaleJournalRecordFile() {
    static QString path;
    return path;
}

// The journal is folded into the record file once it holds more than an eighth of it: a fold
// (one rewrite of the file) then stands for at least that many bytes of changes, and a change
// costs the same whatever the library's size.
constexpr qint64 kLeastFoldBytes = 4096;
qint64 FoldBoundOf(qint64 recordFileSize) { return std::max(recordFileSize / 8, kLeastFoldBytes); }
// The largest journal this program writes for a record file of `recordFileSize` bytes: its
// magic and identity, the fold point and one more batch (an append that crosses the fold point
// is folded at once; one that would cross this bound is not appended). A larger file at the
// journal's name is not read.
qint64 JournalReadBound(qint64 recordFileSize) {
    return kJournalMagicSize + kJournalIdentitySize + 2 * FoldBoundOf(recordFileSize);
}

enum class JournalFile { Missing, Ours, Foreign, TooLarge };

// What stands at the journal's name of `recordPath`: nothing, the program's journal (a regular
// file, empty or beginning with the magic, within JournalReadBound), or a file it leaves alone.
JournalFile JournalFileAt(const QString& recordPath) {
    const QByteArray path = QFile::encodeName(TrackRecordJournalPath(recordPath));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return errno == ENOENT ? JournalFile::Missing : JournalFile::Foreign;
    if (!S_ISREG(st.st_mode)) return JournalFile::Foreign;
    if (st.st_size == 0) return JournalFile::Ours;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return JournalFile::Foreign;
    char magic[kJournalMagicSize];
    const bool ours = ::pread(fd, magic, sizeof magic, 0) == kJournalMagicSize && std::memcmp(magic, kJournalMagic, kJournalMagicSize) == 0;
    ::close(fd);
    if (!ours) return JournalFile::Foreign;
    struct stat records {};
    const qint64 recordSize = ::stat(QFile::encodeName(recordPath).constData(), &records) == 0 ? records.st_size : 0;
    return st.st_size > JournalReadBound(recordSize) ? JournalFile::TooLarge : JournalFile::Ours;
}

// Reads the journal of the record file `recordPath` into `journal` (records, size, identity,
// exists): its entries up to the first one cut short, failing its checksum or holding no whole
// record (a write a crash cut). A journal of another record file holds nothing. False when the
// file at the journal's name is no journal or cannot be read.
bool ReadJournal(const QString& recordPath, RecordJournal* journal) {
    journal->records.clear();
    journal->identity.clear();
    journal->size = 0;
    const QString path = TrackRecordJournalPath(recordPath);
    const QFileInfo info(path);
    journal->exists = info.exists() || info.isSymLink();
    if (!journal->exists) return true;
    if (JournalFileAt(recordPath) != JournalFile::Ours) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Never more than the bound, should the file grow meanwhile.
    struct stat records {};
    const qint64 recordSize = ::stat(QFile::encodeName(recordPath).constData(), &records) == 0 ? records.st_size : 0;
    const QByteArray data = f.read(JournalReadBound(recordSize));
    if (f.error() != QFileDevice::NoError) return false;
    if (data.isEmpty()) return true;
    if (!data.startsWith(kJournalMagic)) return false;
    journal->size = kJournalMagicSize;
    const QByteArray identity = data.mid(kJournalMagicSize, kJournalIdentitySize);
    if (identity.size() != kJournalIdentitySize) return true;
    const QByteArray statBefore = StatIdentity(recordPath);
    QByteArray content;
    {
        QFile records(recordPath);
        if (!records.open(QIODevice::ReadOnly)) return true;
        content = records.readAll();
        if (records.error() != QFileDevice::NoError) return true;
    }
    // The file the journal was written for, or that file with records appended behind it. A
    // journal this run could not empty after its records went into the record file holds only
    // for the very content it names (see StaleJournalRecordFile).
    const auto named = static_cast<qint64>(qFromLittleEndian<quint64>(reinterpret_cast<const uchar*>(identity.constData())));
    const bool appendsAllowed = StaleJournalRecordFile() != recordPath;
    if (named <= 0 || named > content.size() || (!appendsAllowed && named != content.size()) ||
        identity != ContentIdentity(named, Crc32(QByteArrayView(content).first(named))))
        return true;
    qint64 pos = kJournalMagicSize + kJournalIdentitySize;
    while (data.size() - pos >= kJournalEntryHeader) {
        const auto* p = reinterpret_cast<const uchar*>(data.constData()) + pos;
        const qint64 length = qFromLittleEndian<quint32>(p);
        const quint32 crc = qFromLittleEndian<quint32>(p + 4);
        if (length < kTrackRecordHeaderSize + 1 || length > data.size() - pos - kJournalEntryHeader) break;
        const QByteArrayView payload = QByteArrayView(data).sliced(pos + kJournalEntryHeader, length);
        if (Crc32(payload) != crc) break;
        TrackRecordReader reader(payload);
        TrackRecordReader::Record r;
        if (!reader.Next(&r) || r.shape != TrackRecordReader::Shape::Whole || r.length != length) break;
        journal->records.insert(TrackRecordKeyId(r.key), payload.toByteArray());
        pos += kJournalEntryHeader + length;
    }
    if (!journal->records.isEmpty()) {
        journal->identity = statBefore;
        journal->size = pos;
    }
    return true;
}

void EmptyJournal(RecordJournal& journal);

// The journal of the open record file, read on first use. Its records are dropped, and the
// journal emptied, when the record file has been replaced from outside since they were written.
RecordJournal& JournalOfRecordFile() {
    static RecordJournal journal;
    if (journal.recordPath != TrackRecordFile) {
        journal = RecordJournal();
        journal.recordPath = TrackRecordFile;
        if (!TrackRecordFile.isEmpty()) ReadJournal(TrackRecordFile, &journal);
    } else if (!journal.records.isEmpty() && journal.identity != StatIdentity(TrackRecordFile)) {
        EmptyJournal(journal);
    }
    return journal;
}

// `data` with the records of `records` in place of the first whole ones of their IDs, as the
// writers replace them (every other record byte for byte; an ID with no record in `data` is
// left out).
QByteArray WithJournal(const QByteArray& data, const QHash<qint32, QByteArray>& records) {
    QByteArray out;
    out.reserve(data.size() + records.size() * 64);
    QSet<qint32> replaced;
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    while (reader.Next(&r)) {
        const qint32 id = r.shape == TrackRecordReader::Shape::Cut ? -1 : TrackRecordKeyId(r.key);
        const auto found = id >= 0 ? records.constFind(id) : records.constEnd();
        if (found != records.constEnd() && !replaced.contains(id)) {
            replaced.insert(id);
            out += found.value();
        } else {
            out += Slice(data, r.offset, r.length);
        }
    }
    return out;
}

// Flushes the folder of `path` (a new name in it reaches the disk).
bool SyncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Cuts the journal on the disk back to its magic once its records are in the record file: the
// new record file's name is flushed first. True when the journal on the disk holds no entries
// now; else the record file is noted as having a stale journal (see StaleJournalRecordFile).
bool EmptyDiskJournal(RecordJournal& journal) {
    QString& stale = StaleJournalRecordFile();
    bool emptied = !journal.exists || journal.size <= kJournalMagicSize;
    if (!emptied && SyncFolderOf(journal.recordPath)) {
        const QString path = TrackRecordJournalPath(journal.recordPath);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            if (::ftruncate(fd, kJournalMagicSize) == 0 && ::fsync(fd) == 0) {
                journal.size = kJournalMagicSize;
                emptied = true;
            }
            ::close(fd);
        }
    }
    if (emptied && stale == journal.recordPath) stale.clear();
    if (!emptied) stale = journal.recordPath;
    return emptied;
}

// Empties the journal after its records went into the record file. Should the emptying not
// reach the disk, the journal names content the record file was, or begins with, and is read
// only for that very content until it is emptied.
void EmptyJournal(RecordJournal& journal) {
    journal.records.clear();
    journal.identity.clear();
    EmptyDiskJournal(journal);
}

// False when the journal of `journal`'s record file was left stale on the disk and still cannot
// be emptied: the record file is then not changed but through the journal (see
// StaleJournalRecordFile). A journal that holds records of this run is no stale one.
bool StaleJournalEmptied(RecordJournal& journal) {
    if (StaleJournalRecordFile() != journal.recordPath || !journal.records.isEmpty()) return true;
    return EmptyDiskJournal(journal);
}

// Brings `index` up to the record file `path` as it is now: a file that grew (records appended
// behind the ones read) is read from where the last reading ended, any other file anew.
bool IndexRecordIds(const QString& path, RecordIdIndex& index) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const qint64 size = st.st_size;
    const bool same = index.size >= 0 && index.inode == static_cast<quint64>(st.st_ino);
    if (same && size == index.size && ModificationNs(st) == index.mtimeNs) return true;
    const bool grown = same && size > index.size;
    if (!IsTrackRecordFile(path)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || (grown && !f.seek(index.size))) return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) return false;
    if (!grown) index.ids.clear();
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    while (reader.Next(&r))
        if (r.shape != TrackRecordReader::Shape::Cut) index.ids.insert(TrackRecordKeyId(r.key));
    index.whole = (!grown || index.whole) && !reader.Damaged();
    index.crc = Crc32(data, grown ? index.crc : 0);
    index.size = (grown ? index.size : 0) + data.size();
    index.inode = static_cast<quint64>(st.st_ino);
    index.mtimeNs = ModificationNs(st);
    return true;
}

// The index of a record file made on a thread of its own while the library loads (started by
// the load's FoldTrackRecordJournal): the first change after the load does not read the whole
// file again. A fork waits for it first (the child would have no thread to finish it).
struct BackgroundIndex {
    QString path;
    std::future<RecordIdIndex> result;
};
BackgroundIndex& Background() {
    static BackgroundIndex background;
    return background;
}

void WaitForBackgroundIndex() {
    BackgroundIndex& b = Background();
    if (b.result.valid()) b.result.wait();
}

void StartBackgroundIndex(const QString& path) {
    static const bool waitsBeforeFork = ::pthread_atfork(WaitForBackgroundIndex, nullptr, nullptr) == 0;
    if (!waitsBeforeFork) return;
    BackgroundIndex& b = Background();
    WaitForBackgroundIndex();
    b.path = path;
    b.result = std::async(std::launch::async, [path] {
        RecordIdIndex index;
        if (!IndexRecordIds(path, index)) index = RecordIdIndex();
        return index;
    });
}

// Brings the index of `journal`'s record file up to the file as it is now, taking what the
// background indexing made for it first. False when the file cannot be read.
bool IndexJournalRecordFile(RecordJournal& journal) {
    BackgroundIndex& b = Background();
    if (b.result.valid()) {
        RecordIdIndex index = b.result.get();
        // IndexRecordIds below reads the file again when it is not the one indexed.
        if (b.path == journal.recordPath && journal.index.size < 0 && index.size >= 0) journal.index = std::move(index);
    }
    return !journal.recordPath.isEmpty() && IndexRecordIds(journal.recordPath, journal.index);
}

// Sets `index` to the content `data` that the record file `path` holds now (just written).
void IndexRecordContent(const QString& path, QByteArrayView data, RecordIdIndex& index) {
    struct stat st {};
    index = RecordIdIndex();
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != data.size()) return;
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    index.ids.reserve(static_cast<qsizetype>(data.size() / 128));
    while (reader.Next(&r))
        if (r.shape != TrackRecordReader::Shape::Cut) index.ids.insert(TrackRecordKeyId(r.key));
    index.whole = !reader.Damaged();
    index.crc = Crc32(data);
    index.size = data.size();
    index.inode = static_cast<quint64>(st.st_ino);
    index.mtimeNs = ModificationNs(st);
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

enum class Change { Replace, Clear, Delete };

// The changes a TrackRecordBatch holds (see the header).
struct PendingRecords {
    int depth = 0;
    QString path;                   // the record file they are for
    QHash<qint32, QString> texts;   // by track ID
    QElapsedTimer sinceWrite;       // since the batch began or last wrote
    int writes = 0;
    int failures = 0;
    QPointer<QTimer> timer;  // writes what is held while the command waits (owned by the application)
};
PendingRecords& Pending() {
    static PendingRecords pending;
    return pending;
}

// Before an immediate change of `id`: what a batch holds for it is written first, so that the
// changes reach the file in the order they were made.
void WritePendingOf(qint32 id) {
    if (Pending().texts.contains(id)) TrackRecordBatch::WriteNow();
}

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

}  // namespace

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


QStringList TrackFieldHeaders() {
    return {QStringLiteral("Artist"), QStringLiteral("Album"),  QStringLiteral("Track"),
            QStringLiteral("Title"),  QStringLiteral("Time"),   QStringLiteral("Year"),
            QStringLiteral("Genre"),  QStringLiteral("VA"),     QStringLiteral("Folder"),
            QStringLiteral("Filename"), QStringLiteral("ID"),   QStringLiteral("Last Changed"),
            QStringLiteral("Filelength")};
}

QByteArray TrackRecordKey(qint32 id) {
    const QByteArray digits = QByteArray::number(static_cast<qint64>(id) + 1000000);
    return "TRCK" + digits.right(6);
}

qint32 TrackRecordKeyId(QByteArrayView key) {
    if (key.size() != 10 || !key.startsWith("TRCK")) return -1;
    qint32 id = 0;
    for (int i = 4; i < 10; ++i) {
        const char c = key.at(i);
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return id;
}

QString TrackIdText(qint32 id) { return QStringLiteral("TRACK ") + QString::number(id); }

qint32 TrackIdFromText(QStringView idField) {
    const QStringView digits = idField.mid(6).trimmed();
    bool ok = false;
    const int id = digits.toInt(&ok);
    return ok && id > 0 ? id : 0;
}

void AppendCleanTrackField(QString* out, QStringView field) {
    const qsizetype from = out->size();
    out->append(field);
    QChar* c = out->data() + from;
    QChar* const end = out->data() + out->size();
    for (; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u == u'|') *c = QChar(0x00A6);
        else if (u == u'\r' || u == u'\n' || u == 0) *c = QLatin1Char(' ');
    }
}

QString CleanTrackField(const QString& text) {
    QString out;
    AppendCleanTrackField(&out, text);
    return out;
}

QString JoinTrackRecord(const QStringList& fields) {
    QString out;
    for (int i = 0; i < kTrackRecordFields; ++i) {
        if (i > 0) out += QLatin1Char('|');
        if (i < fields.size()) AppendCleanTrackField(&out, fields.at(i));
    }
    return out;
}

namespace {

// Encodes `text` in UTF-8 at `out` (room for 3 bytes per character) and returns the end. A zero
// character becomes a blank, as a zero byte would end the record early on reading; with
// `cleanField` the text is cleaned as AppendCleanTrackField cleans a field. A surrogate without
// its partner becomes "?", as QString::toUtf8 makes it (records keep the bytes they had).
char* EncodeRecordText(QStringView text, bool cleanField, char* out) {
    const char16_t* c = text.utf16();
    const char16_t* const end = c + text.size();
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi16(0x20), above = _mm_set1_epi16(0x7E), bar = _mm_set1_epi16('|');
#endif
    while (c != end) {
#if defined(__SSE2__)
        // Printable ASCII other than '|' is the bulk of every field and is copied as it stands,
        // eight characters at a time; at a block holding any other character one character is
        // encoded below and the blocks go on after it.
        while (end - c >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
            // Signed compares: characters from U+8000 on count as below 0x20.
            const __m128i other =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above)), _mm_cmpeq_epi16(v, bar));
            if (_mm_movemask_epi8(other) != 0) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
            c += 8;
            out += 8;
        }
#endif
        if (c == end) break;
        const char32_t u = *c++;
        if (u < 0x80) {
            if (u == 0 || (cleanField && (u == u'\r' || u == u'\n'))) {
                *out++ = ' ';
            } else if (cleanField && u == u'|') {
                *out++ = char(0xC2);  // the broken bar U+00A6
                *out++ = char(0xA6);
            } else {
                *out++ = static_cast<char>(u);
            }
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && c != end && QChar::isLowSurrogate(*c)) {
            const char32_t full = QChar::surrogateToUcs4(static_cast<char16_t>(u), *c++);
            *out++ = static_cast<char>(0xF0 | (full >> 18));
            *out++ = static_cast<char>(0x80 | ((full >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((full >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (full & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            *out++ = '?';
        } else {
            *out++ = static_cast<char>(0xE0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Appends one record whose text is `parts` joined with "|", written straight into `out`.
bool AppendRecord(qint32 id, const QStringView* parts, int count, bool cleanFields, QByteArray* out) {
    const qsizetype start = out->size();
    qsizetype chars = 0;
    for (int k = 0; k < count; ++k) chars += parts[k].size();
    const qsizetype most = kTrackRecordHeaderSize + 3 * chars + count + 1;
    // Room grows by half at least, so a file built record by record is copied a few times only.
    if (out->capacity() - start < most) out->reserve(std::max(start + most, out->capacity() + out->capacity() / 2));
    out->resize(start + most);
    char* const base = out->data() + start;
    std::memcpy(base, "TRCK", 4);
    quint32 digits = static_cast<quint32>((static_cast<qint64>(id) + 1000000) % 1000000);
    for (int k = 9; k >= 4; --k, digits /= 10) base[k] = static_cast<char>('0' + digits % 10);
    char* const text = base + kTrackRecordHeaderSize;
    char* p = text;
    for (int k = 0; k < count; ++k) {
        if (k > 0) *p++ = '|';
        p = EncodeRecordText(parts[k], cleanFields, p);
    }
    const qint64 textBytes = p - text;
    if (textBytes > kMaxRecordTextBytes) {
        out->truncate(start);
        return false;
    }
    qToBigEndian<quint32>(static_cast<quint32>(textBytes + 1), base + 10);
    *p++ = '\0';
    out->truncate(p - out->constData());
    return true;
}

}  // namespace

bool AppendTrackRecordBytes(qint32 id, QStringView text, QByteArray* out) { return AppendRecord(id, &text, 1, false, out); }

void ReserveRecordBuffer(QByteArray* out, qsizetype bytes) {
    out->reserve(bytes);
    // The pages of a large buffer are asked for in large pages and made present in one call:
    // filled page by page, each first touch would stop the program once.
    const auto page = static_cast<quintptr>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<quintptr>(out->data()) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<quintptr>(out->data()) + static_cast<quintptr>(out->capacity())) & ~(page - 1);
    if (page == 0 || to <= from + (1u << 20)) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

bool AppendTrackRecordFromFields(qint32 id, const QStringView* fields, QByteArray* out) {
    return AppendRecord(id, fields, kTrackRecordFields, true, out);
}

bool BuildTrackRecordBytes(qint32 id, const QString& text, QByteArray* out) {
    out->clear();
    return AppendTrackRecordBytes(id, text, out);
}

bool IsTrackRecordFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    if (info.size() == 0) return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray start = f.read(10);
    if (start.size() == 10) return TrackRecordKeyId(start) >= 0;
    // A first record cut inside its key (a crash during the first append) is still ours.
    const QByteArray pattern = TrackRecordKey(0);
    for (qsizetype i = 0; i < start.size(); ++i) {
        const bool ok = i < 4 ? start.at(i) == pattern.at(i) : (start.at(i) >= '0' && start.at(i) <= '9');
        if (!ok) return false;
    }
    return true;
}

bool IsFreeIdFile(const QString& path, qint64 maxEntries) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (maxEntries < 0) maxEntries = kMaxTrackId;
    // Sized first: a longer file is no free-ID file and is not read at all.
    if (!info.isFile() || info.size() > maxEntries * 4) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.read(maxEntries * 4);
    if (data.size() != info.size()) return false;
    for (qsizetype pos = 0; pos + 4 <= data.size(); pos += 4) {
        const qint32 v = qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + pos);
        if (v < 0 || v > kMaxTrackId) return false;
    }
    return true;
}

QString TrackRecordJournalPath(const QString& recordFile) { return recordFile + QStringLiteral(".journal"); }

bool ReadTrackRecords(const QString& recordFile, QByteArray* data) {
    if (!ReadRecordFile(recordFile, data)) return false;
    RecordJournal journal;
    if (ReadJournal(recordFile, &journal) && !journal.records.isEmpty()) *data = WithJournal(*data, journal.records);
    return true;
}

bool IsTrackRecordJournal(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink()) return false;
    if (info.size() == 0) return true;
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(kJournalMagicSize) == QByteArray(kJournalMagic, kJournalMagicSize);
}

QString UnusableTrackRecordJournal(const QString& recordFile) {
    switch (JournalFileAt(recordFile)) {
        case JournalFile::Missing:
        case JournalFile::Ours: return QString();
        case JournalFile::Foreign: return QStringLiteral("It is not a change journal of this program.");
        case JournalFile::TooLarge: return QStringLiteral("It is larger than a change journal of this program grows.");
    }
    return QString();
}

namespace {

// Makes the journal file ready for an addition: created with its magic when missing; bytes
// behind its whole entries (a write a crash or a failed flush cut) or entries of a record file
// replaced since are cut off. False when the file at its name is no journal.
bool PrepareJournal(RecordJournal& journal) {
    // A journal left stale on the disk is emptied as EmptyJournal does, the record file's name
    // flushed first.
    if (!StaleJournalEmptied(journal)) return false;
    const QString path = TrackRecordJournalPath(journal.recordPath);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        journal.records.clear();
        journal.identity.clear();
        journal.exists = fs::ReplaceFileWithData(path, QByteArray(kJournalMagic, kJournalMagicSize));
        journal.size = journal.exists ? kJournalMagicSize : 0;
        return journal.exists;
    }
    // Only the program's own journal is cut or added to: a file of the user's at its name, or
    // one larger than a journal grows, stays as it is.
    if (JournalFileAt(journal.recordPath) != JournalFile::Ours) return false;
    const qint64 keep = journal.records.isEmpty() ? kJournalMagicSize : journal.size;
    if (journal.exists && info.size() == keep && keep >= kJournalMagicSize) return true;
    if (!journal.exists || info.size() < keep) {
        // Not as this program left it: read again.
        if (!ReadJournal(journal.recordPath, &journal)) return false;
        if (!journal.exists) return false;
    }
    const qint64 whole = journal.records.isEmpty() ? 0 : journal.size;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = whole > 0 ? ::ftruncate(fd, whole) == 0
                        : ::ftruncate(fd, 0) == 0 && ::write(fd, kJournalMagic, kJournalMagicSize) == kJournalMagicSize;
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) return false;
    journal.size = std::max(whole, kJournalMagicSize);
    return true;
}

}  // namespace

namespace {

qint64 JournalFoldBound(const RecordJournal& journal) { return FoldBoundOf(journal.index.size); }
bool JournalOverBound(const RecordJournal& journal) { return journal.size - kJournalMagicSize > JournalFoldBound(journal); }

// One journal entry per record: length, CRC-32, record.
QByteArray JournalEntries(const std::vector<std::pair<qint32, QByteArray>>& records) {
    qsizetype bytes = 0;
    for (const auto& one : records) bytes += kJournalEntryHeader + one.second.size();
    QByteArray out;
    out.reserve(bytes);
    for (const auto& [id, record] : records) {
        uchar header[kJournalEntryHeader];
        qToLittleEndian<quint32>(static_cast<quint32>(record.size()), header);
        qToLittleEndian<quint32>(Crc32(record), header + 4);
        out.append(reinterpret_cast<const char*>(header), kJournalEntryHeader);
        out += record;
    }
    return out;
}

enum class JournalWrite { Written, Failed, Unusable };

// Appends the whole `records` (each of an ID the record file holds, see the index) to the journal
// in one write. Inside a durability batch the append is flushed with the batch's next flush,
// before anything else; with `flushNow` that flush is made here, and a failed one cuts the
// append off again. Unusable when the file at the journal's name cannot serve as the journal
// (the caller rewrites the record file instead).
JournalWrite AppendToJournal(RecordJournal& journal, const std::vector<std::pair<qint32, QByteArray>>& records, bool flushNow) {
    const QByteArray entries = JournalEntries(records);
    const QString path = TrackRecordJournalPath(journal.recordPath);
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (attempt > 1) Yield();
        if (!PrepareJournal(journal)) return JournalWrite::Unusable;
        // The first entry is written with the identity of the record file it changes (the
        // index has the file as it is: its size and checksum are the file's).
        const bool first = journal.records.isEmpty();
        const QByteArray added = first ? ContentIdentity(journal.index.size, journal.index.crc) + entries : entries;
        if (!fs::AppendToFile(path, added)) continue;
        // Only a failure of this flush counts: one of an earlier flush of the batch (a track's
        // copy that could not be flushed) is the command's to report, and the records of the
        // tracks that were written still go in.
        const int failuresBefore = fs::DurabilityBatch::FailureCount();
        if (flushNow && fs::DurabilityBatch::Active() &&
            (fs::DurabilityBatch::FlushNow(), fs::DurabilityBatch::FailureCount() != failuresBefore)) {
            // Not on the disk: the entries are taken off again, and the records keep their texts.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                if (::ftruncate(fd, journal.size) == 0) ::fsync(fd);
                ::close(fd);
            }
            return JournalWrite::Failed;
        }
        journal.size += added.size();
        if (first) journal.identity = StatIdentity(journal.recordPath);
        for (const auto& [id, record] : records) journal.records.insert(id, record);
        return JournalWrite::Written;
    }
    return JournalWrite::Failed;
}

// The records of `texts` of IDs the record file holds, built, in the order of their IDs (a text
// too long for a record, or of an ID without one, is left out).
std::vector<std::pair<qint32, QByteArray>> BuiltRecords(const RecordJournal& journal, const QHash<qint32, QString>& texts) {
    std::vector<std::pair<qint32, QByteArray>> records;
    records.reserve(static_cast<size_t>(texts.size()));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        QByteArray record;
        if (journal.index.ids.contains(it.key()) && BuildTrackRecordBytes(it.key(), it.value(), &record))
            records.emplace_back(it.key(), std::move(record));
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return records;
}

// Writes the records of a batch (see TrackRecordBatch): appended to the journal in one write and
// flushed at once, or, when the journal would then hold more than its bound, put into the record
// file with the journal's records in one rewrite (a batch larger than the bound is never appended
// and then folded: it is written once). False when nothing could be written.
bool WriteBatchRecords(const QHash<qint32, QString>& texts) {
    if (texts.isEmpty()) return true;
    RecordJournal& journal = JournalOfRecordFile();
    if (!IndexJournalRecordFile(journal)) return ReplaceTrackRecords(texts);
    const std::vector<std::pair<qint32, QByteArray>> records = BuiltRecords(journal, texts);
    if (records.empty()) return false;
    qint64 adding = journal.records.isEmpty() ? kJournalIdentitySize : 0;
    for (const auto& one : records) adding += kJournalEntryHeader + one.second.size();
    if (journal.size - kJournalMagicSize + adding > JournalFoldBound(journal)) return ReplaceTrackRecords(texts);
    switch (AppendToJournal(journal, records, true)) {
        case JournalWrite::Written: return true;
        case JournalWrite::Failed: return false;
        case JournalWrite::Unusable: break;
    }
    return ReplaceTrackRecords(texts);
}

}  // namespace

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

bool FoldTrackRecordJournal(bool readAgain, bool* folded) {
    if (folded) *folded = false;
    RecordJournal& journal = JournalOfRecordFile();
    if (readAgain) {
        journal = RecordJournal();
        journal.recordPath = TrackRecordFile;
        if (!TrackRecordFile.isEmpty()) ReadJournal(TrackRecordFile, &journal);
        // The library load: the record file's IDs and checksum are read while it loads the rows
        // (a fold below indexes the file it writes).
        if (journal.records.isEmpty() && IsTrackRecordFile(TrackRecordFile)) StartBackgroundIndex(TrackRecordFile);
    }
    if (journal.records.isEmpty()) return true;
    const bool written = RewriteTrackRecordFile([](const QByteArray& data, QByteArray* out, bool* whole) {
        *out = data;
        TrackRecordReader check(*out);
        TrackRecordReader::Record r;
        while (check.Next(&r)) {
        }
        *whole = !check.Damaged();
        return true;
    });
    if (folded) *folded = written;
    return written;
}

QByteArray TrackRecordsWithJournal(const QByteArray& data) {
    // The journal of the record file now in use, whose records are this file's (a stale one
    // is emptied when it is asked for).
    const RecordJournal& journal = JournalOfRecordFile();
    return journal.records.isEmpty() ? data : WithJournal(data, journal.records);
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
bool ClearTrackRecord(qint32 id) { return ChangeRecord(id, Change::Clear, QString()); }

namespace {
bool DropLastTrackRecord(qint32 id);
}  // namespace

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
        // A file that ends in a cut record is not added to: the new record would be read as
        // part of the cut one. The library load mends such a file. (A file the writers saw
        // whole at its present length was a record file then; any other is checked anew.)
        qint64 size = 0;
        if (!EndsWhole(TrackRecordFile, &size)) return false;
        YieldDuringAppend();
        // A failed or short write is cut off again, so a whole append leaves the file one
        // record longer. (Should anything else have written to it meanwhile, its length
        // differs from the one remembered, and the next append walks it again.)
        const bool written = fs::AppendToFile(TrackRecordFile, record);
        appended();
        if (written) {
            RememberWhole(TrackRecordFile, size + record.size());
            return true;
        }
    }
    return false;
}

namespace {

// True when a whole record (valid key, matching size, terminator, no 0 byte inside the text)
// starts at `pos`.
bool WholeRecordAt(QByteArrayView data, qint64 pos) {
    if (data.size() - pos < kTrackRecordHeaderSize + 1) return false;
    if (TrackRecordKeyId(data.sliced(pos, 10)) < 0) return false;
    const quint32 size = HeaderSize(data.sliced(pos, kTrackRecordHeaderSize));
    if (size < 1 || size > static_cast<quint64>(data.size() - pos - kTrackRecordHeaderSize)) return false;
    const QByteArrayView text = data.sliced(pos + kTrackRecordHeaderSize, size);
    return text.indexOf('\0') == static_cast<qsizetype>(size) - 1;
}

// The next whole record after `from`, or the end of the data.
qint64 NextWholeRecord(QByteArrayView data, qint64 from) {
    for (qint64 pos = from; pos < data.size();) {
        const qsizetype at = data.sliced(pos).indexOf(QByteArrayView("TRCK"));
        if (at < 0) break;
        if (WholeRecordAt(data, pos + at)) return pos + at;
        pos += at + 1;
    }
    return data.size();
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
    const int fd = ::open(QFile::encodeName(TrackRecordFile).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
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

bool TrackRecordReader::Next(Record* r) {
    if (AtEnd()) return false;
    *r = Record();
    r->offset = pos_;
    const QByteArrayView header = Slice(data_, pos_, kTrackRecordHeaderSize);
    if (header.size() == kTrackRecordHeaderSize && TrackRecordKeyId(header.first(10)) >= 0) {
        const qint64 textStart = pos_ + kTrackRecordHeaderSize;
        const qsizetype zero = Slice(data_, textStart).indexOf('\0');
        if (zero >= 0) {
            const qint64 next = textStart + zero + 1;
            const bool sizeMatches = HeaderSize(header) == static_cast<quint64>(zero) + 1;
            // A wrong size with the next record (or the end) right after the terminator is a
            // damaged size field; otherwise the text ran into what followed: a cut record.
            if (sizeMatches || next == data_.size() || WholeRecordAt(data_, next)) {
                r->key = header.first(10);
                r->text = data_.sliced(textStart, zero);
                r->shape = sizeMatches ? Shape::Whole : Shape::SizeDamaged;
                r->length = next - pos_;
                pos_ = next;
                if (!sizeMatches) damaged_ = true;
                return true;
            }
        }
        r->key = header.first(10);
    }
    const qint64 next = NextWholeRecord(data_, pos_ + 1);
    r->shape = Shape::Cut;
    r->length = next - pos_;
    pos_ = next;
    damaged_ = true;
    return true;
}

bool TrackRecordReader::Next(QByteArrayView* key, QByteArrayView* text) {
    Record r;
    if (!Next(&r)) return false;
    *key = r.key;
    *text = r.text;
    return true;
}

QByteArray MendedTrackRecords(QByteArrayView data) {
    QByteArray out;
    out.reserve(data.size());
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    while (reader.Next(&r)) {
        if (r.shape == TrackRecordReader::Shape::Whole) {
            out += data.sliced(r.offset, r.length);
        } else if (r.shape == TrackRecordReader::Shape::SizeDamaged) {
            uchar size[4];
            qToBigEndian<quint32>(static_cast<quint32>(r.text.size() + 1), size);
            out += r.key;
            out.append(reinterpret_cast<const char*>(size), 4);
            out += r.text;
            out += '\0';
        }
    }
    return out;
}

bool ReadFreeIdEntries(const QString& path, int count, QVector<qint32>* entries) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.read(static_cast<qint64>(std::max(count, 0)) * 4);
    if (f.error() != QFileDevice::NoError) return false;
    entries->clear();
    for (qsizetype pos = 0; pos + 4 <= data.size(); pos += 4)
        entries->append(qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + pos));
    return true;
}

QByteArray FreeIdBytes(const QVector<qint32>& ids, int count) {
    QByteArray out;
    out.reserve(count * 4);
    for (int i = 1; i <= count && i < ids.size(); ++i) {
        uchar b[4];
        qToLittleEndian<qint32>(ids.at(i), b);
        out.append(reinterpret_cast<const char*>(b), 4);
    }
    return out;
}

namespace {

// The free-ID file as this program last wrote it (its path and length): an addition to a file
// still of that length need not read it again to know it is a free-ID file.
KnownWhole& LastFreeIdFile() {
    static KnownWhole known;
    return known;
}

}  // namespace

bool WriteFreeIdFile(const QString& path, const QVector<qint32>& ids, int count) {
    if (!IsFreeIdFile(path)) return false;
    const QByteArray bytes = FreeIdBytes(ids, count);
    if (!fs::ReplaceFileWithData(path, bytes)) return false;
    LastFreeIdFile() = {path, bytes.size()};
    return true;
}

bool AddFreeIdEntry(const QString& path, const QVector<qint32>& ids, int count) {
    if (count < 1 || count >= ids.size()) return WriteFreeIdFile(path, ids, count);
    // Appended only to a file that holds the entries before it, whole: a file of another length
    // (a stale partial entry at its end, a file changed from outside) is written whole.
    const qint64 before = static_cast<qint64>(count - 1) * 4;
    const QFileInfo info(path);
    KnownWhole& known = LastFreeIdFile();
    const bool checked = known.path == path && known.size == before;
    if (!info.isFile() || info.size() != before || (!checked && !IsFreeIdFile(path))) return WriteFreeIdFile(path, ids, count);
    uchar entry[4];
    qToLittleEndian<qint32>(ids.at(count), entry);
    if (!fs::AppendToFile(path, QByteArray(reinterpret_cast<const char*>(entry), 4))) return WriteFreeIdFile(path, ids, count);
    known = {path, before + 4};
    return true;
}

bool TakeFreeIdEntry(const QString& path, const QVector<qint32>& entries, int count, int taken) {
    if (count < 1 || count >= entries.size() || taken < 1 || taken > count) return false;
    // The list as it is to be: the last entry in the taken one's place, one entry fewer.
    const auto whole = [&] {
        QVector<qint32> after = entries.first(count + 1);  // entry 0 and entries 1..count
        after[taken] = entries.at(count);
        return WriteFreeIdFile(path, after, count - 1);
    };
    const qint64 size = static_cast<qint64>(count) * 4;
    const QFileInfo info(path);
    const KnownWhole& known = LastFreeIdFile();
    const bool checked = known.path == path && known.size == size;
    if (!info.isFile() || info.isSymLink() || info.size() != size || (!checked && !IsFreeIdFile(path))) return whole();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return whole();
    // One entry changes (none when the last one was taken), and the file is cut after the entry
    // before the last.
    bool ok = true;
    if (taken < count) {
        uchar entry[4];
        qToLittleEndian<qint32>(entries.at(count), entry);
        ok = ::pwrite(fd, entry, sizeof entry, static_cast<off_t>(taken - 1) * 4) == sizeof entry;
    }
    ok = ok && ::ftruncate(fd, size - 4) == 0 && fs::SyncAddedInPlace(fd, path);
    ::close(fd);
    // A file the changes did not all reach is written whole.
    if (!ok) return whole();
    LastFreeIdFile() = {path, size - 4};
    return true;
}

bool IsFreeIdFileOfLibrary(const QString& path, qint32 idCount) {
    const QFileInfo info(path);
    return info.isFile() && info.size() <= static_cast<qint64>(idCount) * 4;
}

namespace {


}  // namespace

TrackRecordBatch::TrackRecordBatch() {
    PendingRecords& p = Pending();
    if (p.depth++ > 0) return;
    p.path = TrackRecordFile;
    p.texts.clear();
    p.sinceWrite.start();
}

TrackRecordBatch::~TrackRecordBatch() {
    PendingRecords& p = Pending();
    if (p.depth == 1) WriteNow();
    --p.depth;
    if (p.depth == 0 && p.timer) p.timer->stop();
}

bool TrackRecordBatch::Active() { return Pending().depth > 0; }

int TrackRecordBatch::Writes() { return Pending().writes; }

int TrackRecordBatch::Failures() { return Pending().failures; }

bool TrackRecordBatch::WriteNow() {
    PendingRecords& p = Pending();
    if (p.timer) p.timer->stop();
    p.sinceWrite.start();
    if (p.texts.isEmpty()) return true;
    // The tracks these records describe are on the disk (data, then names, then folders)
    // before the records that describe them. A track whose copy could not take its name there
    // has its held record given back its old text (RestoreHeldTrackRecord) before it is taken.
    fs::DurabilityBatch::FlushNow();
    const QHash<qint32, QString> texts = std::exchange(p.texts, {});
    const QString current = TrackRecordFile;
    TrackRecordFile = p.path;
    const bool written = WriteBatchRecords(texts);
    TrackRecordFile = current;
    ++p.writes;
    if (!written) ++p.failures;
    return written;
}

bool QueueTrackRecord(qint32 id, const QString& text) {
    PendingRecords& p = Pending();
    if (p.depth == 0 || p.path != TrackRecordFile) return ReplaceTrackRecord(id, text);
    QByteArray record;
    if (!BuildTrackRecordBytes(id, text, &record)) return false;
    RecordJournal& journal = JournalOfRecordFile();
    if (!IndexJournalRecordFile(journal) || !journal.index.ids.contains(id)) return false;
    p.texts.insert(id, text);
    // A record batch writes at least as often as the durability batches flush (once a second).
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    if (p.sinceWrite.elapsed() >= interval) return TrackRecordBatch::WriteNow();
    // A command that waits in the event loop (a message box) has what it holds written too.
    if (!p.timer && QCoreApplication::instance()) {
        p.timer = new QTimer(QCoreApplication::instance());
        p.timer->setSingleShot(true);
        QObject::connect(p.timer, &QTimer::timeout, [] { TrackRecordBatch::WriteNow(); });
    }
    if (p.timer && !p.timer->isActive()) p.timer->start(static_cast<int>(interval));
    return true;
}

bool RestoreHeldTrackRecord(qint32 id, const QString& text) {
    PendingRecords& p = Pending();
    if (p.depth == 0 || !p.texts.contains(id)) return false;
    p.texts.insert(id, text);
    return true;
}

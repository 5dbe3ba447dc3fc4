// The change journal beside the track-record file (read, appended to, emptied and folded into
// the record file) and the index of the IDs the record file holds.

#include "app/library/store/records_internal.h"

#include "app/library/global.h"
#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace trackrecords;

namespace {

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

qint64 ModificationNs(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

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
// The record of the journal entry at `pos` of `data` whose header holds `length` and `crc`: null
// when the entry is cut short or its bytes are not what its checksum says.
QByteArrayView JournalPayload(QByteArrayView data, qint64 pos, qint64 length, quint32 crc) {
    if (length < kTrackRecordHeaderSize + 1 || length > data.size() - pos - kJournalEntryHeader) return {};
    const QByteArrayView payload = data.sliced(pos + kJournalEntryHeader, length);
    return Crc32(payload) == crc ? payload : QByteArrayView();
}

// Puts the record `payload` of a journal entry into `records` by its ID; false when it is no
// whole record.
bool RecordOfJournalEntry(QByteArrayView payload, QHash<qint32, QByteArray>* records) {
    TrackRecordReader reader(payload);
    TrackRecordReader::Record r;
    if (!reader.Next(&r) || r.shape != TrackRecordReader::Shape::Whole || r.length != payload.size()) return false;
    records->insert(TrackRecordKeyId(r.key), payload.toByteArray());
    return true;
}

bool ReadJournal(const QString& recordPath, RecordJournal* journal) {
    journal->records.clear();
    journal->identity.clear();
    journal->size = 0;
    const QString path = TrackRecordJournalPath(recordPath);
    const QFileInfo info(path);
    journal->exists = info.exists() || info.isSymLink();
    if (!journal->exists) return true;
    if (JournalFileAt(recordPath) != JournalFile::Ours) return false;
    // Never more than the bound, should the file grow meanwhile (or be swapped for a FIFO or a
    // link since it was looked at: it is opened without waiting or following a link).
    qint64 journalSize = 0;
    const int fd = fs::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, &journalSize);
    if (fd < 0) return false;
    struct stat records {};
    const qint64 recordSize = ::stat(QFile::encodeName(recordPath).constData(), &records) == 0 ? records.st_size : 0;
    QByteArray data(std::min(journalSize, JournalReadBound(recordSize)), Qt::Uninitialized);
    const qint64 got = fs::ReadAt(fd, data.data(), data.size(), 0);
    ::close(fd);
    if (got < 0) return false;
    data.truncate(got);
    if (data.isEmpty()) return true;
    if (!data.startsWith(kJournalMagic)) return false;
    journal->size = kJournalMagicSize;
    const QByteArray identity = data.mid(kJournalMagicSize, kJournalIdentitySize);
    if (identity.size() != kJournalIdentitySize) return true;
    const QByteArray statBefore = StatIdentity(recordPath);
    QByteArray content;
    if (!ReadRecordFile(recordPath, &content)) return true;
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
        const quint32 word = qFromLittleEndian<quint32>(p);
        const quint32 crc = qFromLittleEndian<quint32>(p + 4);
        if ((word & kJournalGroupMark) == 0) {
            const QByteArrayView payload = JournalPayload(data, pos, word, crc);
            if (payload.isNull() || !RecordOfJournalEntry(payload, &journal->records)) break;
            pos += kJournalEntryHeader + payload.size();
            continue;
        }
        // A group: its entries are taken together or not at all (a cut inside it leaves none).
        const qint64 length = word & ~kJournalGroupMark;
        if (length > data.size() - pos - kJournalEntryHeader) break;
        const QByteArrayView group = QByteArrayView(data).sliced(pos + kJournalEntryHeader, length);
        if (Crc32(group) != crc) break;
        QHash<qint32, QByteArray> taken;
        bool whole = true;
        for (qint64 at = 0; whole && at < length;) {
            if (length - at < kJournalEntryHeader) {
                whole = false;
                break;
            }
            const auto* e = reinterpret_cast<const uchar*>(group.data()) + at;
            const QByteArrayView payload =
                JournalPayload(group, at, qFromLittleEndian<quint32>(e), qFromLittleEndian<quint32>(e + 4));
            whole = !payload.isNull() && RecordOfJournalEntry(payload, &taken);
            at += kJournalEntryHeader + payload.size();
        }
        if (!whole) break;
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) journal->records.insert(it.key(), it.value());
        pos += kJournalEntryHeader + length;
    }
    if (!journal->records.isEmpty()) {
        journal->identity = statBefore;
        journal->size = pos;
    }
    return true;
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

// Brings `index` up to the record file `path` as it is now: a file that grew (records appended
// behind the ones read) is read from where the last reading ended, any other file anew.
bool IndexRecordIds(const QString& path, RecordIdIndex& index) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const qint64 size = st.st_size;
    const bool same = index.size >= 0 && index.inode == static_cast<quint64>(st.st_ino);
    if (same && size == index.size && ModificationNs(st) == index.mtimeNs) return true;
    const bool grown = same && size > index.size;
    QByteArray data;
    if (!ReadRecordFile(path, &data, grown ? index.size : 0)) return false;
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

// One journal entry per record: length, CRC-32, record. Several records make one group: a header
// of the group's length (with kJournalGroupMark) and CRC-32, then their entries; the load takes
// a group only whole, so that records written together (a renumbering of rows, where half of
// them would name one track twice) never take effect in part.
QByteArray JournalEntries(const std::vector<std::pair<qint32, QByteArray>>& records) {
    qsizetype bytes = 0;
    for (const auto& one : records) bytes += kJournalEntryHeader + one.second.size();
    const bool group = records.size() > 1;
    QByteArray out;
    out.reserve(bytes + (group ? kJournalEntryHeader : 0));
    if (group) out.append(kJournalEntryHeader, '\0');
    for (const auto& [id, record] : records) {
        uchar header[kJournalEntryHeader];
        qToLittleEndian<quint32>(static_cast<quint32>(record.size()), header);
        qToLittleEndian<quint32>(Crc32(record), header + 4);
        out.append(reinterpret_cast<const char*>(header), kJournalEntryHeader);
        out += record;
    }
    if (group) {
        auto* header = reinterpret_cast<uchar*>(out.data());
        qToLittleEndian<quint32>(static_cast<quint32>(bytes) | kJournalGroupMark, header);
        qToLittleEndian<quint32>(Crc32(QByteArrayView(out).sliced(kJournalEntryHeader)), header + 4);
    }
    return out;
}

}  // namespace

namespace trackrecords {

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

// The largest journal this program writes for a record file of `recordFileSize` bytes: its
// magic and identity, the fold point and one more batch (an append that crosses the fold point
// is folded at once; one that would cross this bound is not appended). A larger file at the
// journal's name is not read.
qint64 JournalReadBound(qint64 recordFileSize) {
    return kJournalMagicSize + kJournalIdentitySize + 2 * FoldBoundOf(recordFileSize);
}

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

qint64 JournalFoldBound(const RecordJournal& journal) { return FoldBoundOf(journal.index.size); }
bool JournalOverBound(const RecordJournal& journal) { return journal.size - kJournalMagicSize > JournalFoldBound(journal); }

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

}  // namespace trackrecords

QString TrackRecordJournalPath(const QString& recordFile) { return recordFile + QStringLiteral(".journal"); }

bool ReadTrackRecords(const QString& recordFile, QByteArray* data) {
    if (!ReadRecordFile(recordFile, data)) return false;
    RecordJournal journal;
    if (ReadJournal(recordFile, &journal) && !journal.records.isEmpty()) *data = WithJournal(*data, journal.records);
    return true;
}

bool IsTrackRecordJournal(const QString& path) {
    qint64 size = 0;
    const int fd = fs::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, &size);
    if (fd < 0) return false;
    char magic[kJournalMagicSize];
    const bool ours = size == 0 || (fs::ReadAt(fd, magic, sizeof magic, 0) == kJournalMagicSize &&
                                    std::memcmp(magic, kJournalMagic, kJournalMagicSize) == 0);
    ::close(fd);
    return ours;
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

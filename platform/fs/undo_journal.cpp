// Regions of a file written in place under an undo journal, and the journal's recovery.
//
// The journal is a file of the program's own: its first line is kMagic, then one entry per
// write, each the length of its body, a 64-bit FNV-1a hash of the body, and the body: the
// file's inode and length, its path, and per region its offset, length, old bytes and new
// bytes (numbers little-endian). A cut append (its length, its hash or its body not whole, or
// zeros where ext4 committed the new length without the data) ends the entries; no file was
// written after an entry that is not whole, as the journal is flushed before the writes it
// describes.

#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs {

namespace {

constexpr char kMagic[] = "Tunarium tags written in place\n";
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
// A journal larger than this is no journal of this program (a batch writes a second's tags).
constexpr qint64 kMostJournalBytes = qint64(256) << 20;
// A region larger than this is not written in place (a tag region of a picture or more).
constexpr qint64 kMostRegionBytes = qint64(16) << 20;

quint64 HashOf(const char* data, qsizetype n) {
    quint64 hash = 14695981039346656037ULL;
    for (qsizetype i = 0; i < n; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

void PutNumber(QByteArray* out, quint64 n, int bytes) {
    char b[8];
    qToLittleEndian<quint64>(n, b);
    out->append(b, bytes);
}

// Reads numbers and byte strings from a body; Ok() turns false at the first read past its end.
class BodyReader {
public:
    explicit BodyReader(QByteArrayView body) : body_(body) {}
    quint64 Number(int bytes) {
        if (!Have(bytes)) return 0;
        char b[8] = {};
        std::memcpy(b, body_.data() + at_, size_t(bytes));
        at_ += bytes;
        return qFromLittleEndian<quint64>(b);
    }
    QByteArray Bytes(quint64 n) {
        if (n > quint64(kMostRegionBytes) || !Have(qsizetype(n))) return {};
        QByteArray out(body_.data() + at_, qsizetype(n));
        at_ += qsizetype(n);
        return out;
    }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ == body_.size(); }

private:
    bool Have(qsizetype n) {
        ok_ = ok_ && n >= 0 && body_.size() - at_ >= n;
        return ok_;
    }
    QByteArrayView body_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

struct Entry {
    QByteArray path;
    quint64 ino = 0;
    qint64 size = 0;
    std::vector<InPlaceRegion> regions;
};

QByteArray EntryBytes(const Entry& e) {
    QByteArray body;
    PutNumber(&body, e.ino, 8);
    PutNumber(&body, quint64(e.size), 8);
    PutNumber(&body, quint64(e.path.size()), 4);
    body += e.path;
    PutNumber(&body, e.regions.size(), 4);
    for (const InPlaceRegion& r : e.regions) {
        PutNumber(&body, quint64(r.offset), 8);
        PutNumber(&body, quint64(r.before.size()), 4);
        body += r.before;
        body += r.after;
    }
    QByteArray entry;
    PutNumber(&entry, quint64(body.size()), 4);
    PutNumber(&entry, HashOf(body.constData(), body.size()), 8);
    return entry + body;
}

// The whole entries of a journal's content (after its first line).
std::vector<Entry> EntriesOf(QByteArrayView data) {
    std::vector<Entry> entries;
    qsizetype at = 0;
    while (data.size() - at >= 12) {
        const quint64 length = qFromLittleEndian<quint32>(data.data() + at);
        const quint64 hash = qFromLittleEndian<quint64>(data.data() + at + 4);
        if (length == 0 || length > quint64(data.size() - at - 12)) break;
        const QByteArrayView body = data.sliced(at + 12, qsizetype(length));
        if (HashOf(body.data(), body.size()) != hash) break;
        at += 12 + qsizetype(length);
        BodyReader r(body);
        Entry e;
        e.ino = r.Number(8);
        e.size = qint64(r.Number(8));
        e.path = r.Bytes(r.Number(4));
        const quint64 count = r.Number(4);
        bool inFile = true;  // every region lies inside the file's length
        for (quint64 i = 0; r.Ok() && inFile && i < count; ++i) {
            InPlaceRegion region;
            region.offset = qint64(r.Number(8));
            const quint64 n = r.Number(4);
            region.before = r.Bytes(n);
            region.after = r.Bytes(n);
            inFile = n > 0 && region.offset >= 0 && region.offset <= e.size - qint64(n);
            e.regions.push_back(std::move(region));
        }
        if (!r.Ok() || !inFile || !r.AtEnd() || e.path.isEmpty()) break;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Opens the journal at `path` with `flags` (O_CREAT makes it when missing): -1 when it cannot
// be opened, or when what is there is not the program's journal (not a regular file, or one
// that neither is empty nor begins with kMagic; errno EEXIST): a user's file at the journal's
// name is never read whole, written or cut. `size` receives its length.
int OpenJournal(const QByteArray& path, int flags, qint64* size) {
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A link, a folder or anything else at the name that cannot be opened as a file is not
        // the journal (EEXIST); only a missing one can be made.
        if (errno != ENOENT) errno = EEXIST;
        return -1;
    }
    struct stat st {};
    char head[kMagicSize];
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool ours = regular && st.st_size <= kMostJournalBytes &&
                      (st.st_size == 0 || (ReadAt(fd, head, kMagicSize, 0) == kMagicSize &&
                                           std::memcmp(head, kMagic, kMagicSize) == 0));
    if (!ours) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    *size = st.st_size;
    return fd;
}

bool WriteAllAt(int fd, const char* data, qint64 n, qint64 offset) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, data + done, size_t(n - done), off_t(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        done += w;
    }
    return true;
}

// A write held for the batch's next flush: its entry is in the journal (not flushed yet).
struct PendingWrite {
    QByteArray path;
    dev_t dev = 0;
    ino_t ino = 0;
    qint64 size = 0;
    struct timespec modified {};
    std::vector<InPlaceRegion> regions;
};

struct JournalState {
    QByteArray path;        // the journal of the open library; empty: no writes in place
    int fd = -1;            // open while held writes wait for the batch's flush
    qint64 end = 0;         // the journal's length
    QByteArray openedPath;  // the journal `fd` is
    std::vector<PendingWrite> pending;
    QHash<QByteArray, size_t> pendingByPath;
};

JournalState& State() {
    static JournalState state;
    return state;
}

// Appends `entry` to the journal (opened, and made with its first line, when it is not open):
// false, errno set, when it cannot be written (a user's file at its name, a full disk).
bool AppendEntry(const QByteArray& entry) {
    JournalState& s = State();
    if (s.fd < 0 || s.openedPath != s.path) {
        if (s.fd >= 0 && s.pending.empty()) {
            ::close(s.fd);
            s.fd = -1;
        }
        if (s.fd >= 0) {
            errno = EBUSY;  // held writes wait on another journal (the library changed)
            return false;
        }
        qint64 size = 0;
        const bool existed = ::access(s.path.constData(), F_OK) == 0;
        const int fd = OpenJournal(s.path, O_RDWR | O_CREAT, &size);
        if (fd < 0) return false;
        // A journal made now gets its name on the disk before any write it describes.
        QString ignored;
        if (!existed && !detail::SyncFolderNow(QFile::decodeName(s.path), &ignored)) {
            ::close(fd);
            return false;
        }
        s.fd = fd;
        s.end = size;
        s.openedPath = s.path;
    }
    const QByteArray bytes = s.end == 0 ? QByteArray(kMagic, kMagicSize) + entry : entry;
    if (!WriteAllAt(s.fd, bytes.constData(), bytes.size(), s.end)) {
        const int err = errno;
        if (::ftruncate(s.fd, s.end) != 0) {}
        errno = err;
        return false;
    }
    s.end += bytes.size();
    return true;
}

bool FlushJournal() {
    detail::FlushAppendsFirst();
    return State().fd >= 0 && ::fdatasync(State().fd) == 0;
}

// Empties the journal once every write it describes is on the disk. Not flushed: a journal that
// comes back after a cut describes files that hold their new bytes, which stay.
void DropJournal() {
    JournalState& s = State();
    if (s.fd < 0) return;
    if (s.end > 0 && ::ftruncate(s.fd, 0) == 0) s.end = 0;
    ::close(s.fd);
    s.fd = -1;
}

bool Matches(int fd, const InPlaceRegion& r, const QByteArray& bytes) {
    QByteArray now(r.before.size(), '\0');
    return ReadAt(fd, now.data(), now.size(), r.offset) == now.size() && now == bytes;
}

// Writes the regions' new bytes into `fd` and gives the file the modification time `modified`
// (the one its readers were shown when the write was held); on a failure the old bytes are
// written back where they can be. errno set on failure.
bool WriteRegions(int fd, const std::vector<InPlaceRegion>& regions, const struct timespec* modified) {
    for (size_t i = 0; i < regions.size(); ++i) {
        const InPlaceRegion& r = regions[i];
        if (WriteAllAt(fd, r.after.constData(), r.after.size(), r.offset)) continue;
        const int err = errno;
        for (size_t j = 0; j <= i; ++j)
            if (!WriteAllAt(fd, regions[j].before.constData(), regions[j].before.size(), regions[j].offset)) break;
        errno = err;
        return false;
    }
    if (modified) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *modified};
        ::futimens(fd, times);
    }
    return true;
}

}  // namespace

void UseUndoJournal(const QString& path) { State().path = QFile::encodeName(path); }

QString UndoJournalPath() { return QFile::decodeName(State().path); }

InPlaceOutcome WriteInPlace(const QString& path, const std::vector<InPlaceRegion>& regions, QString* error) {
    JournalState& s = State();
    if (s.path.isEmpty() || regions.empty()) return InPlaceOutcome::NotUsed;
    for (const InPlaceRegion& r : regions)
        if (r.offset < 0 || r.before.size() != r.after.size() || r.before.isEmpty() || r.before.size() > kMostRegionBytes)
            return InPlaceOutcome::NotUsed;
    const QByteArray encoded = detail::BatchKey(path);
    // A write held for this file waits no longer: the new one starts from the file as it is.
    if (s.pendingByPath.contains(encoded)) DurabilityBatch::FlushNow();
    const int fd = ::open(encoded.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return InPlaceOutcome::NotUsed;
    }
    const auto fail = [&](int err) {
        ::close(fd);
        detail::SetError(error, detail::SystemReason(err));
        return InPlaceOutcome::Failed;
    };
    // The old bytes are the file's own: a file changed since they were read is rebuilt.
    for (const InPlaceRegion& r : regions) {
        if (r.offset + r.before.size() > st.st_size || !Matches(fd, r, r.before)) {
            ::close(fd);
            return InPlaceOutcome::NotUsed;
        }
    }
    Entry entry;
    entry.path = encoded;
    entry.ino = st.st_ino;
    entry.size = st.st_size;
    entry.regions = regions;
    if (!AppendEntry(EntryBytes(entry))) {
        const int err = errno;
        ::close(fd);
        // A file at the journal's name that is not the program's is left as it is: the track is
        // rebuilt instead.
        if (err == EEXIST || err == EBUSY) return InPlaceOutcome::NotUsed;
        detail::SetError(error, detail::SystemReason(err));
        return InPlaceOutcome::Failed;
    }
    if (DurabilityBatch::Active()) {
        // Held for the batch's next flush, which flushes the journal once for every write it holds,
        // then writes them in place. The readers of the program meanwhile read the new bytes
        // (PendingInPlaceBytes) and the file's new modification time.
        PendingWrite w;
        w.path = encoded;
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        w.size = st.st_size;
        ::clock_gettime(CLOCK_REALTIME, &w.modified);
        const struct timespec times[2] = {{0, UTIME_OMIT}, w.modified};
        ::futimens(fd, times);
        ::close(fd);
        w.regions = regions;
        s.pendingByPath.insert(encoded, s.pending.size());
        s.pending.push_back(std::move(w));
        detail::NoteHeldInPlace();
        return InPlaceOutcome::Written;
    }
    if (!FlushJournal()) return fail(errno);
    if (!WriteRegions(fd, regions, nullptr)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    ::close(fd);
    DropJournal();
    return InPlaceOutcome::Written;
}

bool PendingInPlaceBytes(int fd, std::vector<InPlaceRegion>* regions) {
    const JournalState& s = State();
    if (s.pending.empty()) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    for (const PendingWrite& w : s.pending) {
        if (w.dev != st.st_dev || w.ino != st.st_ino) continue;
        *regions = w.regions;
        return true;
    }
    return false;
}

namespace detail {

bool HoldsInPlaceWriteFor(const QByteArray& path) { return State().pendingByPath.contains(path); }

bool WriteHeldInPlace(QList<QByteArray>* written, QStringList* lost, QString* failure) {
    JournalState& s = State();
    if (s.pending.empty()) return false;
    std::vector<PendingWrite> pending = std::exchange(s.pending, {});
    s.pendingByPath.clear();
    if (!FlushJournal()) {
        // Nothing is written: the files keep their old bytes.
        *failure = SystemReason(errno);
        for (const PendingWrite& w : pending) lost->append(QFile::decodeName(w.path));
        return false;
    }
    for (const PendingWrite& w : pending) {
        const int fd = ::open(w.path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == w.dev && st.st_ino == w.ino && st.st_size == w.size;
        for (size_t i = 0; same && i < w.regions.size(); ++i) same = Matches(fd, w.regions[i], w.regions[i].before);
        int err = fd < 0 ? errno : ESTALE;
        if (same && WriteRegions(fd, w.regions, &w.modified)) {
            written->append(w.path);
            ::close(fd);
            continue;
        }
        if (same) err = errno;
        if (fd >= 0) ::close(fd);
        if (failure->isEmpty()) failure->append(QFile::decodeName(w.path) + QStringLiteral(": ") + SystemReason(err));
        lost->append(QFile::decodeName(w.path));
    }
    return true;
}

void DropUndoJournal() {
    if (State().pending.empty()) DropJournal();
}

}  // namespace detail

UndoJournalRecovery FinishUndoJournal(const QString& path) {
    UndoJournalRecovery result;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty()) return result;
    qint64 size = 0;
    const int fd = OpenJournal(encoded, O_RDWR, &size);
    if (fd < 0) {
        result.foreign = errno == EEXIST;
        return result;
    }
    QByteArray data(size, '\0');
    const bool read = ReadAt(fd, data.data(), size, 0) == size;
    if (!read || size <= kMagicSize) {
        ::close(fd);
        return result;
    }
    // The entries of each file, in the order they were made: a file written twice in one batch
    // has an entry per write.
    std::map<std::pair<QByteArray, quint64>, std::vector<Entry>> byFile;
    for (Entry& e : EntriesOf(QByteArrayView(data).sliced(kMagicSize))) byFile[{e.path, e.ino}].push_back(std::move(e));
    for (auto& [key, entries] : byFile) {
        const int file = ::open(key.first.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != key.second ||
            st.st_size != entries.front().size) {
            if (file >= 0) ::close(file);
            ++result.leftAlone;
            continue;
        }
        // The file as it holds its regions: each region's bytes before the first write and after
        // the last (a file written twice in one batch has an entry per write), and every version
        // in between. The file is whole when every region holds its first bytes (the write did
        // not reach the disk) or every one its last (it did); torn when some reached it and some
        // did not, or a region holds a mixture of versions (a write cut while the disk took it:
        // every byte one of theirs); changed by someone else since when a byte is none of theirs.
        std::map<std::pair<qint64, qsizetype>, std::vector<const InPlaceRegion*>> versions;
        for (const Entry& e : entries)
            for (const InPlaceRegion& r : e.regions) versions[{r.offset, r.before.size()}].push_back(&r);
        bool allFirst = true, allLast = true, foreign = false;
        for (const auto& [where, list] : versions) {
            QByteArray now(where.second, '\0');
            if (ReadAt(file, now.data(), now.size(), where.first) != now.size()) {
                foreign = true;
                break;
            }
            allFirst = allFirst && now == list.front()->before;
            allLast = allLast && now == list.back()->after;
            for (qsizetype i = 0; !foreign && i < now.size(); ++i) {
                bool known = false;
                for (const InPlaceRegion* v : list) known = known || now[i] == v->before[i] || now[i] == v->after[i];
                foreign = !known;
            }
        }
        if (foreign || allFirst || allLast) {
            ::close(file);
            ++(foreign ? result.leftAlone : result.kept);
            continue;
        }
        // A torn write is undone: the file gets back the bytes it had before the command, which
        // its record still describes (records are written after the tracks are flushed).
        bool restored = true;
        for (const auto& [where, list] : versions)
            restored = restored && WriteAllAt(file, list.front()->before.constData(), where.second, where.first);
        restored = restored && ::fsync(file) == 0;
        ::close(file);
        ++(restored ? result.restored : result.failed);
    }
    // Kept while a file could not be mended: the next load tries again.
    if (result.failed == 0 && ::ftruncate(fd, 0) != 0) result.failed = 1;
    ::close(fd);
    return result;
}

}  // namespace fs

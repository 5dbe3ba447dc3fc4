// Regions of a file written in place under an undo journal, and the journal's recovery.
//
// The journal is a file of the program's own beside the library's record file, and like every
// note there it is input: a library may come from a USB stick, a shared folder or another user.
// It is in the notes' one format (note_format.h), of the kind "undo": its header is on the disk
// before any entry is added, and stays when the journal is emptied. Then one entry per write,
// whose body is the file's inode and length, its path, and per region its offset, length, old
// bytes and new bytes (numbers little-endian). A cut append ends the entries; no file was
// written after an entry that is not whole, as the journal is flushed before the writes it
// describes. A journal that is not this user's program's for this library's command is neither
// acted on nor emptied, and no write is made in place beside it; but one that holds no entry
// (its header alone, emptied in another home or for another library) has nothing to act on or
// say, and its header is made anew at the next write. The journal is read one entry at a time,
// so that its memory is what its entries hold. A journal the last version left (its own format,
// PreviousFormatEntries) is still finished.

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/note_history.h"
#include "platform/fs/notes.h"
#include "platform/fs/replacement.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs {

namespace {

// A region larger than this is not written in place (a tag region of a picture or more).
constexpr qint64 kMostRegionBytes = qint64(16) << 20;

// The last version's journal, read to finish what it left: this first line and its seal (for
// the kind "undo" and the record file), then per write its body's length (4 bytes), the body's
// seal and the body (the same body as now).
constexpr char kPreviousMagic[] = "Tunarium tags written in place\n";
constexpr qsizetype kPreviousMagicSize = sizeof kPreviousMagic - 1;
constexpr qsizetype kPreviousHeaderSize = kPreviousMagicSize + fs::kNoteSealBytes;

// What the journal at `journal` is for: the undo entries of the library whose record file it is
// the ".inplace" companion of.
QByteArray BindingOf(const QByteArray& journal) {
    // The last one made, as every write of the open library asks for it.
    static QByteArray lastJournal, lastBinding;
    if (journal == lastJournal && !lastBinding.isEmpty()) return lastBinding;
    QString recordFile = QFile::decodeName(journal);
    if (recordFile.endsWith(QLatin1String(".inplace"))) recordFile.chop(8);
    lastBinding = NoteBinding("undo", recordFile);
    lastJournal = journal;
    return lastBinding;
}

void PutNumber(QByteArray* out, quint64 n, int bytes) { PutNoteNumber(out, n, bytes); }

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

// The body of the entry of `e`.
QByteArray EntryBody(const Entry& e) {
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
    return body;
}

// The write an entry's body describes; false when it is none of the program's (a region outside
// the file's length, bytes after its last region, no path).
bool ParseEntryBody(QByteArrayView body, Entry* e) {
    BodyReader r(body);
    e->ino = r.Number(8);
    e->size = qint64(r.Number(8));
    e->path = r.Bytes(r.Number(4));
    const quint64 count = r.Number(4);
    bool inFile = true;  // every region lies inside the file's length
    for (quint64 i = 0; r.Ok() && inFile && i < count; ++i) {
        InPlaceRegion region;
        region.offset = qint64(r.Number(8));
        const quint64 n = r.Number(4);
        region.before = r.Bytes(n);
        region.after = r.Bytes(n);
        inFile = n > 0 && region.offset >= 0 && region.offset <= e->size - qint64(n);
        e->regions.push_back(std::move(region));
    }
    return r.Ok() && inFile && r.AtEnd() && !e->path.isEmpty();
}

// Whether the bytes [from, to) of the open file `fd` hold a hole (a part never written, which
// reads as zeros and takes no disk): an append whose data a power cut lost, or a crafted length.
// A filesystem that cannot tell holes says there is none.
bool HoleIn(int fd, qint64 from, qint64 to) {
    const off_t hole = ::lseek(fd, off_t(from), SEEK_HOLE);
    return hole >= 0 && qint64(hole) < to;
}

// The whole entries of the last version's journal `fd` of `size` bytes whose seals hold, read
// one entry at a time (a hole where an entry's bytes should be ends the entries before anything
// is read of it). Its header's seal was checked when it was opened.
std::vector<Entry> PreviousFormatEntries(int fd, qint64 size, const QByteArray& binding, bool* unreadable) {
    constexpr qsizetype kEntryHead = 4 + fs::kNoteSealBytes;  // an entry's length and seal
    std::vector<Entry> entries;
    qint64 at = kPreviousHeaderSize;
    QByteArray body;
    while (size - at >= kEntryHead) {
        char head[kEntryHead];
        if (ReadAt(fd, head, kEntryHead, at) != kEntryHead) {
            *unreadable = true;
            break;
        }
        const quint64 length = NoteNumber(head, 4);
        if (length == 0 || length > quint64(kMostNoteEntryBytes) || length > quint64(size - at - kEntryHead)) break;
        if (HoleIn(fd, at, at + kEntryHead + qint64(length))) break;
        body.resize(qsizetype(length));
        if (ReadAt(fd, body.data(), body.size(), at + kEntryHead) != body.size()) {
            *unreadable = true;
            break;
        }
        if (!NoteSealHolds(binding, body, QByteArrayView(head + 4, fs::kNoteSealBytes))) break;
        at += kEntryHead + qint64(length);
        Entry e;
        if (!ParseEntryBody(body, &e)) break;
        entries.push_back(std::move(e));
    }
    return entries;
}

// The whole entries of the journal `fd` of `size` bytes whose seals hold, read one entry at a
// time: the memory it takes is what its entries hold.
std::vector<Entry> EntriesOf(int fd, qint64 size, const QByteArray& binding, bool* unreadable) {
    *unreadable = false;
    if (!IsOneFormatNote(fd, size)) return PreviousFormatEntries(fd, size, binding, unreadable);
    std::vector<Entry> entries;
    const NoteWalk walk = WalkNote(fd, size, binding, [&](QByteArrayView body) {
        Entry e;
        if (!ParseEntryBody(body, &e)) return false;
        entries.push_back(std::move(e));
        return true;
    });
    *unreadable = walk.form == NoteForm::Unreadable;
    return entries;
}

// How the last version's journal at `fd` (`st`) stands: "" when it holds entries sealed for
// `binding` (its header holds), else why it is not the program's; `*empty` when it holds no entry
// (its header cut short or alone, or zeros), which is taken as empty whoever sealed it.
QString PreviousFormatState(int fd, const struct stat& st, const QByteArray& binding, bool* empty) {
    const QByteArrayView magic(kPreviousMagic, kPreviousMagicSize);
    QByteArray head(std::min<qint64>(st.st_size, kPreviousHeaderSize), '\0');
    if (ReadAt(fd, head.data(), head.size(), 0) != head.size()) return detail::SystemReason(errno);
    *empty = st.st_size <= kPreviousHeaderSize &&
             (head.count('\0') == head.size() || magic.startsWith(QByteArrayView(head).first(std::min(head.size(), magic.size()))));
    if (*empty) return {};
    if (!head.startsWith(magic) || !NoteSealHolds(binding, magic, QByteArrayView(head).sliced(kPreviousMagicSize)))
        return QStringLiteral("it was not written by this program for this library's last command");
    return {};
}

// Opens the journal at `path` for reading and writing (`create`: made, for this user alone, when
// missing): -1 when it cannot be opened, or when what is there is not this user's program's
// journal for this library's command (errno EEXIST, the reason in `reason`): not a regular file
// of the user's with one name, larger than any note, or one whose seals do not hold. A file at
// the journal's name that is not the program's is never read whole, written or cut. `size`
// receives where its last whole entry ends, 0 for a journal that holds no entry (its header cut
// short, alone, or zeros), and `chain` the seal an entry appended there follows. A journal the
// last version left is opened only to be finished (not `create`).
int OpenJournal(const QByteArray& path, bool create, qint64* size, QString* reason = nullptr, QByteArray* chain = nullptr) {
    QString why;
    NoteState state = NoteState::Absent;
    struct stat st {};
    int fd = detail::OpenNoteWith(path, O_RDWR, &st, &state, &why);
    if (fd < 0 && state == NoteState::Absent && create) {
        fd = OpenNoteToWrite(QFile::decodeName(path), true, &state, &why);
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            why = detail::SystemReason(errno);
            ::close(fd);
            fd = -1;
            state = NoteState::Failed;
        }
    }
    if (fd < 0 && state == NoteState::Refused && S_ISREG(st.st_mode) && st.st_size <= std::max(kNoteHeaderBytes, qint64(kPreviousHeaderSize))) {
        // A journal that holds no entry (emptied in another home, by another user): nothing to
        // act on and nothing to say; it is not written (the tracks are written whole beside it).
        if (reason) reason->clear();
        errno = ENOENT;
        return -1;
    }
    if (fd < 0) {
        // Refused (or a file that appeared at the name while it was made): not the program's.
        // Otherwise the system's error (ENOENT: none there).
        const int err = errno;
        if (reason) *reason = why;
        errno = state == NoteState::Refused ? EEXIST : (err == 0 ? EIO : err);
        return -1;
    }
    const QByteArray binding = BindingOf(path);
    bool empty = st.st_size == 0;
    qint64 end = st.st_size;
    if (st.st_size > kMostNoteBytes) {
        why = QStringLiteral("it is larger than any journal of the program");
    } else if (detail::CurrentSeal(binding, NoteHeadLine()).isEmpty()) {
        why = QStringLiteral("the key of the program's notes, or the Library's history of commands, cannot be had");
    } else if (IsOneFormatNote(fd, st.st_size)) {
        // A journal emptied to its header holds no entry, whoever sealed the header (another
        // home's key, an earlier command): it is taken as empty, and its header made anew at the
        // next write.
        const NoteWalk walk = WalkNote(fd, st.st_size, binding);
        if (walk.form == NoteForm::Foreign || walk.form == NoteForm::Unreadable) why = walk.reason;
        empty = walk.form == NoteForm::Empty || (walk.entries == 0 && walk.wholeEnd == st.st_size);
        end = walk.wholeEnd;
        if (chain) *chain = walk.chain;
    } else {
        why = PreviousFormatState(fd, st, binding, &empty);
        if (why.isEmpty() && !empty && create)
            why = QStringLiteral("it holds writes that the last version of the program left; the next load finishes them");
    }
    // What a cut append left after the last whole entry goes before anything is added.
    if (why.isEmpty() && create && !empty && end < st.st_size && ::ftruncate(fd, end) != 0) why = detail::SystemReason(errno);
    if (!why.isEmpty()) {
        ::close(fd);
        if (reason) *reason = why;
        errno = EEXIST;
        return -1;
    }
    *size = empty ? 0 : end;
    return fd;
}

// A write held for the batch's next flush: its entry is in the journal (not flushed yet).
struct PendingWrite {
    QByteArray path;
    dev_t dev = 0;
    ino_t ino = 0;
    qint64 size = 0;
    std::vector<InPlaceRegion> regions;
};

struct JournalState {
    QByteArray path;        // the journal of the open library; empty: no writes in place
    int fd = -1;            // open while held writes wait for the batch's flush
    qint64 end = 0;         // the journal's length
    QByteArray chain;       // the seal the next entry follows
    QByteArray openedPath;  // the journal `fd` is
    std::vector<PendingWrite> pending;
    QHash<QByteArray, size_t> pendingByPath;
};

JournalState& State() {
    static JournalState state;
    return state;
}

// Appends the entry of `body` to the journal (opened, and made with its header, when it is not
// open): false, errno set, when it cannot be written (a user's file at its name, a full disk);
// `*sealFailed` when no seal could be had for it.
bool AppendEntry(const QByteArray& body, bool* sealFailed) {
    JournalState& s = State();
    // The header is sealed before the journal is judged: a command's first seal moves the
    // library's history on, and entries an earlier command left are then no longer this one's.
    QByteArray headerChain;
    const QByteArray header = NoteHeader(BindingOf(s.path), &headerChain);
    *sealFailed = header.isEmpty();
    if (*sealFailed) {
        errno = EEXIST;  // no key to seal it with: the track is rebuilt
        return false;
    }
    // A journal that holds no write waiting for the batch is judged again as it stands: entries
    // that an earlier command left (its write failed) are that command's, not this one's, and
    // the journal is then not written (the track is rebuilt).
    if (s.fd < 0 || s.openedPath != s.path || s.pending.empty()) {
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
        QByteArray chain;
        const int fd = OpenJournal(s.path, true, &size, nullptr, &chain);
        if (fd < 0) {
            errno = EEXIST;  // a journal that cannot be had: the track is rebuilt
            return false;
        }
        // A journal made now gets its name on the disk before any write it describes.
        QString ignored;
        if (!existed && !detail::SyncFolderNow(QFile::decodeName(s.path), &ignored)) {
            ::close(fd);
            return false;
        }
        s.fd = fd;
        s.end = size;
        s.chain = chain;
        s.openedPath = s.path;
    }
    // The header is on the disk before any entry: a header that does not hold is never a cut
    // one of the program's own.
    if (s.end == 0) {
        if (!detail::WriteAllAt(s.fd, header.constData(), header.size(), 0) || ::fdatasync(s.fd) != 0) {
            const int err = errno;
            if (::ftruncate(s.fd, 0) != 0) {}
            errno = err;
            return false;
        }
        s.end = header.size();
        s.chain = headerChain;
    }
    QByteArray chain = s.chain;
    const QByteArray entry = NoteEntry(BindingOf(s.path), &chain, body);
    if (entry.isEmpty()) {
        *sealFailed = true;
        errno = EEXIST;  // no key to seal it with: the track is rebuilt
        return false;
    }
    if (!detail::WriteAllAt(s.fd, entry.constData(), entry.size(), s.end)) {
        const int err = errno;
        if (::ftruncate(s.fd, s.end) != 0) {}
        errno = err;
        return false;
    }
    s.end += entry.size();
    s.chain = chain;
    return true;
}

bool FlushJournal() {
    detail::FlushAppendsFirst();
    return State().fd >= 0 && ::fdatasync(State().fd) == 0;
}

// Empties the journal (to its header) once every write it describes is on the disk. Not flushed:
// a journal that comes back after a cut describes files that hold their new bytes, which stay.
void DropJournal() {
    JournalState& s = State();
    if (s.fd < 0) return;
    if (s.end > kNoteHeaderBytes && ::ftruncate(s.fd, kNoteHeaderBytes) == 0) s.end = kNoteHeaderBytes;
    ::close(s.fd);
    s.fd = -1;
}

bool Matches(int fd, const InPlaceRegion& r, const QByteArray& bytes) {
    QByteArray now(r.before.size(), '\0');
    return ReadAt(fd, now.data(), now.size(), r.offset) == now.size() && now == bytes;
}

// Writes the regions' new bytes into `fd` (the file's modification time is the time of the
// write); on a failure the old bytes are written back where they can be. errno set on failure.
bool WriteRegions(int fd, const std::vector<InPlaceRegion>& regions) {
    for (size_t i = 0; i < regions.size(); ++i) {
        const InPlaceRegion& r = regions[i];
        if (detail::WriteAllAt(fd, r.after.constData(), r.after.size(), r.offset)) continue;
        const int err = errno;
        for (size_t j = 0; j <= i; ++j)
            if (!detail::WriteAllAt(fd, regions[j].before.constData(), regions[j].before.size(), regions[j].offset)) break;
        errno = err;
        return false;
    }
    return true;
}

// True when every region of `entries` lies inside the ID3v2 tag at the start of the open file
// `fd` of `size` bytes (its header's size, a footer's included) or inside its last 128 bytes
// (the ID3v1 block): the only bytes a tag written in place changes.
bool InsideTagRegions(int fd, qint64 size, const std::vector<Entry>& entries) {
    unsigned char head[10] = {};
    qint64 tagEnd = 0;
    if (ReadAt(fd, head, 10, 0) == 10 && std::memcmp(head, "ID3", 3) == 0 &&
        !((head[6] | head[7] | head[8] | head[9]) & 0x80)) {
        tagEnd = 10 + ((qint64(head[6]) << 21) | (qint64(head[7]) << 14) | (qint64(head[8]) << 7) | qint64(head[9]));
        if (head[5] & 0x10) tagEnd += 10;
    }
    for (const Entry& e : entries) {
        for (const InPlaceRegion& r : e.regions) {
            const qint64 end = r.offset + r.before.size();
            if (!(end <= std::min(tagEnd, size) || (r.offset >= size - 128 && end <= size))) return false;
        }
    }
    return true;
}

}  // namespace

void UseUndoJournal(const QString& path) { State().path = QFile::encodeName(path); }

QString UndoJournalPath() { return QFile::decodeName(State().path); }

InPlaceOutcome WriteInPlace(const QString& path, const std::vector<InPlaceRegion>& regions, QString* error) {
    // Outside a batch the write is a command of its own: its entry and the journal's header are
    // sealed for it.
    std::optional<NoteCommand> command;
    if (!DurabilityBatch::Active()) command.emplace();
    JournalState& s = State();
    if (s.path.isEmpty() || regions.empty()) return InPlaceOutcome::NotUsed;
    qint64 entryBytes = 0;
    for (const InPlaceRegion& r : regions) {
        if (r.offset < 0 || r.before.size() != r.after.size() || r.before.isEmpty() || r.before.size() > kMostRegionBytes)
            return InPlaceOutcome::NotUsed;
        entryBytes += 12 + 2 * qint64(r.before.size());
    }
    // An entry the journal's reader would not take is never written.
    if (entryBytes + path.size() * 4 + 64 > kMostNoteEntryBytes) return InPlaceOutcome::NotUsed;
    const QByteArray encoded = detail::BatchKey(path);
    // A write held for this file waits no longer: the new one starts from the file as it is.
    if (s.pendingByPath.contains(encoded)) DurabilityBatch::FlushNow();
    const int fd = ::open(encoded.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // A file with a second name is rebuilt, as the replacement leaves the other name as it was.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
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
    bool sealFailed = false;
    if (!AppendEntry(EntryBody(entry), &sealFailed)) {
        const int err = errno;
        ::close(fd);
        // The library's history could not be written (a failing disk): the command's failure.
        if (sealFailed && !NoteSealFailure().isEmpty()) {
            detail::SetError(error, NoteSealFailure());
            return InPlaceOutcome::Failed;
        }
        // A file at the journal's name that is not the program's is left as it is: the track is
        // rebuilt instead.
        if (err == EEXIST || err == EBUSY) return InPlaceOutcome::NotUsed;
        detail::SetError(error, detail::SystemReason(err));
        return InPlaceOutcome::Failed;
    }
    if (DurabilityBatch::Active()) {
        // Held for the batch's next flush, which flushes the journal once for every write it holds,
        // then writes them in place. The readers of the program meanwhile read the new bytes
        // (PendingInPlaceBytes); the file's modification time changes when its bytes do.
        PendingWrite w;
        w.path = encoded;
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        w.size = st.st_size;
        ::close(fd);
        w.regions = regions;
        s.pendingByPath.insert(encoded, s.pending.size());
        s.pending.push_back(std::move(w));
        detail::NoteHeldInPlace();
        return InPlaceOutcome::Written;
    }
    if (!FlushJournal()) return fail(errno);
    if (!WriteRegions(fd, regions)) return fail(errno);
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
        const int err = fd < 0 ? errno : 0;
        if (same && WriteRegions(fd, w.regions)) {
            written->append(w.path);
            ::close(fd);
            continue;
        }
        // A file another program changed since its tag was read keeps that program's bytes.
        const QString why = same ? SystemReason(errno)
                            : fd < 0 ? SystemReason(err)
                                     : QStringLiteral("changed by another program meanwhile; its new tag was not written");
        if (fd >= 0) ::close(fd);
        if (failure->isEmpty()) failure->append(QFile::decodeName(w.path) + QStringLiteral(": ") + why);
        lost->append(QFile::decodeName(w.path));
    }
    return true;
}

void DropUndoJournal() {
    if (State().pending.empty()) DropJournal();
}

}  // namespace detail

namespace {

// The versions of each region a file's entries wrote (by the region's place and length), in the
// order they were written.
using RegionVersions = std::map<std::pair<qint64, qsizetype>, std::vector<const InPlaceRegion*>>;

RegionVersions VersionsOf(const std::vector<Entry>& entries) {
    RegionVersions versions;
    for (const Entry& e : entries)
        for (const InPlaceRegion& r : e.regions) versions[{r.offset, r.before.size()}].push_back(&r);
    return versions;
}

enum class RegionsHold { First, Last, Torn, Foreign };

// What a file holds in its regions: every region its first bytes (the write did not reach the
// disk), every one its last (it did), a torn write (some reached it and some did not, or a region
// holds a mixture of versions: a write cut while the disk took it, every byte one of theirs), or
// a byte none of theirs (changed by someone else since).
RegionsHold WhatRegionsHold(int file, const RegionVersions& versions) {
    bool allFirst = true, allLast = true;
    for (const auto& [where, list] : versions) {
        QByteArray now(where.second, '\0');
        if (ReadAt(file, now.data(), now.size(), where.first) != now.size()) return RegionsHold::Foreign;
        allFirst = allFirst && now == list.front()->before;
        allLast = allLast && now == list.back()->after;
        for (qsizetype i = 0; i < now.size(); ++i) {
            bool known = false;
            for (const InPlaceRegion* v : list) known = known || now[i] == v->before[i] || now[i] == v->after[i];
            if (!known) return RegionsHold::Foreign;
        }
    }
    return allFirst ? RegionsHold::First : allLast ? RegionsHold::Last : RegionsHold::Torn;
}

// The message of a journal kept for tracks it could not mend or that are other files now: the
// tracks, and what to do.
QString KeptJournalText(const QStringList& unmended, const QStringList& replaced) {
    QString text;
    if (!unmended.isEmpty())
        text += QStringLiteral("A command that was cut off while it wrote tags in place left these tracks "
                               "torn, and their old tags could not be written back: ") +
                unmended.join(QStringLiteral(", ")) +
                QStringLiteral(". The next load tries again; make the tracks' folder writable, or restore "
                               "the tracks from a backup and remove the journal. ");
    if (!replaced.isEmpty())
        text += QStringLiteral("These tracks are other files now than the ones a command that was cut off "
                               "wrote in place, and may hold torn tags: ") +
                replaced.join(QStringLiteral(", ")) +
                QStringLiteral(". Check their tags (or restore them from a backup), then remove the journal.");
    return text;
}

}  // namespace

UndoJournalRecovery FinishUndoJournal(const QString& path, const QString& libraryFolder, const RowTrackCheck& isRowTrack) {
    UndoJournalRecovery result;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty()) return result;
    qint64 size = 0;
    const int fd = OpenJournal(encoded, false, &size, &result.reason);
    if (fd < 0) {
        // A journal that cannot be opened (a read-only disk) is kept for a load that can: no
        // write is made in place beside it meanwhile.
        result.foreign = errno == EEXIST;
        if (!result.foreign) result.reason.clear();
        if (!result.foreign && errno != ENOENT) result.failed = 1;
        return result;
    }
    if (size == 0) {
        // A header a cut left unfinished, or alone, holds no entry: it goes, and the next write
        // makes it anew.
        if (::ftruncate(fd, 0) != 0) result.failed = 1;
        ::close(fd);
        return result;
    }
    // The last version's journal is emptied whole once finished (its header is not this one's).
    const bool previous = !IsOneFormatNote(fd, size);
    // The entries of each file, in the order they were made: a file written twice in one batch
    // has an entry per write.
    std::map<std::pair<QByteArray, quint64>, std::vector<Entry>> byFile;
    QStringList replaced, unmended;  // tracks that keep the journal, for the message
    bool unreadable = false;
    for (Entry& e : EntriesOf(fd, size, BindingOf(encoded), &unreadable)) byFile[{e.path, e.ino}].push_back(std::move(e));
    if (unreadable) {
        // Kept for a load that can read it: no write is made in place beside it meanwhile.
        result.failed = 1;
        ::close(fd);
        return result;
    }
    for (auto& [key, entries] : byFile) {
        // Only a row's track with one name, reached from the library folder without a link on the
        // way, and only inside its tag regions: even an entry of the program's own acts on
        // nothing else.
        const QString track = QFile::decodeName(key.first);
        const int file = isRowTrack(track) ? OpenFileBelow(libraryFolder, track, O_RDWR) : -1;
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_ino != key.second || st.st_size != entries.front().size || !InsideTagRegions(file, st.st_size, entries)) {
            // A row's track that is another file now (copied away and back) may hold the torn
            // write all the same: the journal is kept, and the track named.
            if (file >= 0 && S_ISREG(st.st_mode) && st.st_ino != key.second) replaced.append(track);
            if (file >= 0) ::close(file);
            ++result.leftAlone;
            continue;
        }
        // The file as it holds its regions: each region's bytes before the first write and after
        // the last (a file written twice in one batch has an entry per write), and every version
        // in between. A file whole in either form is kept as it is, one changed since left alone.
        const RegionVersions versions = VersionsOf(entries);
        if (const RegionsHold hold = WhatRegionsHold(file, versions); hold != RegionsHold::Torn) {
            ::close(file);
            ++(hold == RegionsHold::Foreign ? result.leftAlone : result.kept);
            continue;
        }
        // A torn write is undone: the file gets back the bytes it had before the command, which
        // its record still describes (records are written after the tracks are flushed).
        bool restored = true;
        for (const auto& [where, list] : versions)
            restored = restored && detail::WriteAllAt(file, list.front()->before.constData(), where.second, where.first);
        restored = restored && ::fsync(file) == 0;
        ::close(file);
        ++(restored ? result.restored : result.failed);
        if (!restored) unmended.append(track);
    }
    if (!replaced.isEmpty() || !unmended.isEmpty()) {
        ::close(fd);
        // Kept, and said in the one message of a journal left as it is: the tracks, and what to do.
        result.foreign = true;
        result.reason = (result.reason + KeptJournalText(unmended, replaced)).trimmed();
        return result;
    }
    // Emptied once every file is whole.
    if (::ftruncate(fd, previous ? 0 : kNoteHeaderBytes) != 0) result.failed = 1;
    ::close(fd);
    return result;
}

}  // namespace fs

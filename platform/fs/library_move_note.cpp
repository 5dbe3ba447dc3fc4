#include "platform/fs/library_move_note.h"

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/fs/others_empty_note.h"
#include "platform/fs/transaction_calls.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace librarymove {

namespace {

// The note is in the notes' one format (platform/fs/note_format.h); each of its entries is a
// part: the entries of the steps one write notes. The first part is the entry 'M' old main
// folder, new main folder. Each entry is a kind byte and its paths, each ended by a 0 byte: 'T'
// old, new: a track's new name, free until now, is about to be made; 'P' from, to: an album
// picture is about to be carried to a free name; 'D' folder: a folder the move is about to make;
// 'L' old, new, text: a track that is a link gets a new link of that text. A part is written
// before the steps it notes (appended: on the disk before any other flush of the move's batch).
constexpr qint64 kMostPartBytes = qint64(1) << 20;
// The last version's note, read to finish the move it left: this first line, then its parts,
// each a 4-byte length (most significant byte first), that many bytes of entries and a 32-byte
// seal over the seal of the part before it (none for the first), the length and the entries.
constexpr char kPreviousMagic[] = "Tunarium library move 2\n";
constexpr qint64 kPreviousMagicBytes = sizeof kPreviousMagic - 1;
// The first line of the note as earlier versions left it once their move had ended.
constexpr char kEndedEarlierNote[] = "Tunarium library move\n";
// What a note holds when it holds nothing: no byte, zeros, its header alone, the last version's
// first line and zeros, or an earlier version's ended note.
constexpr fs::EmptyNoteShape kEmptyNote = fs::OneFormatNoteShape(
    QByteArrayView(kPreviousMagic, kPreviousMagicBytes), 0, QByteArrayView(kEndedEarlierNote, sizeof kEndedEarlierNote - 1));

QByteArray NoteBinding(const fs::LibraryPlace& place) { return fs::NoteBinding("library-move", place.recordFile); }

// Starts the note (`start`: its header and the part naming the two main folders) and keeps it
// open for the move's entries: its descriptor, or -1 with the reason when it cannot be written
// (the move then moves nothing). A file at its name that holds something is not written over
// (the move's finish before said why, once).
int StartMoveNote(const fs::LibraryPlace& place, const QByteArray& start, QString* reason) {
    const QString path = librarymove::MoveNotePath(place);
    if (path.isEmpty()) return -1;
    // An empty note of another user's gives way to one of this user's.
    if (!fs::TakePlaceOfOthersEmptyNote(place, path, kEmptyNote, reason)) return -1;
    fs::NoteState state = fs::NoteState::Absent;
    QString why;
    const int fd = fs::OpenNoteToWrite(path, true, &state, &why);
    if (fd < 0) {
        *reason = state == fs::NoteState::Refused ? path + QStringLiteral(" is not a note of this program.")
                                                  : path + QStringLiteral(": ") + why;
        return -1;
    }
    // Ours to write over: a note that holds nothing (see ReadMoveNote).
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && fs::NoteHoldsNothing(fd, st.st_size, kEmptyNote);
    bool ok = ours && !start.isEmpty() && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, start.constData(), size_t(start.size()), 0) == start.size();
    const int err = errno;
    if (!ours) {
        ::close(fd);
        *reason = path + QStringLiteral(" is not a note of this program.");
        return -1;
    }
    if (ok) ok = fs::SyncFile(path, reason);
    else if (start.isEmpty() && !fs::NoteSealFailure().isEmpty()) *reason = fs::NoteSealFailure();
    else *reason = path + QStringLiteral(": ") + (start.isEmpty() ? QStringLiteral("the note cannot be sealed")
                                                                 : QString::fromLocal8Bit(std::strerror(err)));
    if (!ok) {
        ::close(fd);
        return -1;
    }
    fs::SyncFolderOf(path);  // the note's own name, before anything it notes
    return fd;
}

// The note read from its descriptor one piece at a time, from its start on: what is read costs
// memory only for the piece at hand, whatever the note's length.
class NoteReader {
public:
    NoteReader(int fd, qint64 size) : fd_(fd), size_(size) {}
    qint64 Left() const { return size_ - at_; }
    // The next `n` bytes (at most what is left); false when they cannot be read.
    bool Read(qint64 n, QByteArray* out) {
        out->resize(qsizetype(std::min(n, Left())));
        if (fs::ReadAt(fd_, out->data(), out->size(), at_) != out->size()) return false;
        at_ += out->size();
        return true;
    }
    // True when every byte from here to the end is 0 (holes are passed over unread).
    bool ZerosToEnd() {
        const bool zeros = fs::NoteZerosFrom(fd_, at_, size_);
        at_ = size_;
        return zeros;
    }

private:
    int fd_;
    qint64 size_;
    qint64 at_ = 0;
};

// The entries of one part, `entries` (all of them whole), appended to `steps`; false when the
// part holds anything else.
bool ReadEntries(const QByteArray& entries, QVector<NoteStep>* steps) {
    qint64 e = 0;
    const qint64 end = entries.size();
    const auto next = [&](QString* out) {
        const qint64 zero = entries.indexOf('\0', e);
        if (zero < 0) return false;
        *out = QFile::decodeName(entries.mid(e, zero - e));
        e = zero + 1;
        return true;
    };
    while (e < end) {
        NoteStep step{entries.at(e++), {}, {}, {}};
        const bool known = step.kind == 'T' || step.kind == 'P' || step.kind == 'D' || step.kind == 'M' || step.kind == 'L';
        if (!known || !next(&step.a) || (step.kind != 'D' && !next(&step.b))) return false;
        if (step.kind == 'L' && !next(&step.text)) return false;
        steps->append(step);
    }
    return true;
}

// The first part's move, or the steps of a later part, taken into `note`; false when the part
// is no part of the program's.
bool TakePart(const QByteArray& entries, bool first, MoveNoteRead* note) {
    QVector<NoteStep> steps;
    if (!ReadEntries(entries, &steps)) return false;
    if (first) {
        if (steps.size() != 1 || steps.at(0).kind != 'M') return false;
        note->oldMain = steps.at(0).a;
        note->newMain = steps.at(0).b;
        return true;
    }
    for (const NoteStep& step : std::as_const(steps))
        if (step.kind != 'M') note->steps.append(step);
    return true;
}

// A note whose parts were read: Trusted when it is the note of a move from or to the library's
// main folder (a note of another main folder is not this library's).
MoveNoteRead TrustedWhenThisLibrarys(const fs::LibraryPlace& place, MoveNoteRead note) {
    note.found = MoveNoteRead::Refused;
    if (note.oldMain != place.folder && note.newMain != place.folder) {
        note.reason = QStringLiteral("it is the note of a move of another main folder");
        note.steps.clear();
        return note;
    }
    note.found = MoveNoteRead::Trusted;
    return note;
}

// The note in the one format, `size` bytes at `fd`: Nothing when it holds no part (a header a
// cut left alone, or its first write lost), Refused when it is not this library's note, else its
// steps up to the end of its last whole part.
MoveNoteRead ReadOneFormat(const fs::LibraryPlace& place, int fd, qint64 size) {
    MoveNoteRead note;
    bool first = true;
    const fs::NoteWalk walk = fs::WalkNote(fd, size, NoteBinding(place), [&](QByteArrayView part) {
        if (!TakePart(part.toByteArray(), first, &note)) return false;
        first = false;
        return true;
    });
    if (walk.form == fs::NoteForm::Foreign || walk.form == fs::NoteForm::Unreadable) {
        note = MoveNoteRead();
        note.found = MoveNoteRead::Refused;
        note.reason = walk.reason;
        return note;
    }
    // Nothing it would have noted was done: the note is emptied.
    if (first) {
        note.leftover = size > 0;
        return note;
    }
    return TrustedWhenThisLibrarys(place, note);
}

// The last version's note, `size` bytes at `fd` (see kPreviousMagic): Nothing when it holds
// nothing (an earlier version's ended note, or zeros only), Refused when its first part is not
// sealed for this library by this user; else its steps, up to the first part that is torn or not
// sealed (what a cut write left: its steps were never taken).
MoveNoteRead ReadPreviousFormat(const fs::LibraryPlace& place, int fd, qint64 size) {
    MoveNoteRead note;
    NoteReader reader(fd, size);
    QByteArray head;
    if (!reader.Read(kPreviousMagicBytes, &head)) {
        note.found = MoveNoteRead::Refused;
        note.reason = QString::fromLocal8Bit(std::strerror(errno));
        return note;
    }
    // An earlier version's ended note, or zeros only: a note whose first write a power cut lost.
    note.leftover = true;
    if ((head == kEndedEarlierNote && reader.Left() == 0) || (head.count('\0') == head.size() && reader.ZerosToEnd()))
        return note;
    note.leftover = false;
    note.found = MoveNoteRead::Refused;
    note.reason = QStringLiteral("it was not written by this program for this library's last command");
    if (head != QByteArrayView(kPreviousMagic, kPreviousMagicBytes)) return note;
    QByteArray seal, part, partSeal;
    bool first = true;
    while (reader.Left() >= 4 + fs::kNoteSealBytes) {
        if (!reader.Read(4, &part)) break;
        const auto byte = [&](int k) { return quint32(quint8(part.at(k))); };
        const qint64 n = qint64(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
        // A length no part of the move's has, or beyond the note's end: a torn part.
        if (n > kMostPartBytes || n > reader.Left() - fs::kNoteSealBytes) break;
        QByteArray entries;
        if (!reader.Read(n, &entries) || !reader.Read(fs::kNoteSealBytes, &partSeal)) break;
        part += entries;
        if (!fs::NoteSealHolds(NoteBinding(place), seal + part, partSeal)) break;
        if (!TakePart(entries, first, &note)) {
            if (first) return note;
            break;
        }
        first = false;
        seal = partSeal;
    }
    if (first) return note;
    return TrustedWhenThisLibrarys(place, note);
}

}  // namespace

QString MoveNotePath(const fs::LibraryPlace& place) { return place.NoteAt(QStringLiteral(".library-move")); }

bool MoveNote::Start(const fs::LibraryPlace& place, const QString& oldMain, const QString& newMain, QString* reason) {
    Close();
    path_ = MoveNotePath(place);
    QByteArray entries;
    AddEntry(&entries, 'M', oldMain, newMain);
    binding_ = NoteBinding(place);
    QByteArray start = fs::NoteHeader(binding_, &seal_);
    const QByteArray first = start.isEmpty() ? QByteArray() : fs::NoteEntry(binding_, &seal_, entries);
    start = first.isEmpty() ? QByteArray() : start + first;
    fd_ = StartMoveNote(place, start, reason);
    end_ = start.size();
    return fd_ >= 0;
}

void MoveNote::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool MoveNote::Step(char kind, const QString& a, const QString& b, const QString& text, QString* reason) {
    QByteArray entry;
    AddEntry(&entry, kind, a, b, text);
    return Steps(entry, reason);
}

void MoveNote::AddEntry(QByteArray* entries, char kind, const QString& a, const QString& b, const QString& text) {
    entries->append(kind);
    entries->append(QFile::encodeName(a));
    entries->append('\0');
    for (const QString* more : {&b, &text}) {
        if (more->isNull()) continue;
        entries->append(QFile::encodeName(*more));
        entries->append('\0');
    }
}

bool MoveNote::Steps(const QByteArray& entries, QString* reason) {
    const auto fail = [&](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (fd_ < 0) return fail(path_ + QStringLiteral(": the note is not open"));
    if (entries.isEmpty()) return true;
    // The entries in parts of at most kMostPartBytes, each cut at an entry's end (an entry is a
    // kind byte and its 0-ended texts: one for 'D', three for 'L', two for the others).
    QByteArray parts, seal = seal_;
    for (qint64 from = 0; from < entries.size();) {
        qint64 end = from;
        while (end < entries.size()) {
            const char kind = entries.at(end);
            const int texts = kind == 'D' ? 1 : kind == 'L' ? 3 : 2;
            qint64 e = end + 1;
            for (int t = 0; t < texts && e > 0; ++t) e = entries.indexOf('\0', e) + 1;
            if (e <= 0) return fail(path_ + QStringLiteral(": an entry of the note is not whole"));
            if (end > from && e - from > kMostPartBytes) break;
            end = e;
        }
        if (end - from > kMostPartBytes) return fail(path_ + QStringLiteral(": an entry of the note is too long"));
        const QByteArray part = fs::NoteEntry(binding_, &seal, entries.mid(from, end - from));
        if (part.isEmpty())
            return fail(!fs::NoteSealFailure().isEmpty() ? fs::NoteSealFailure() : path_ + QStringLiteral(": the note cannot be sealed"));
        parts += part;
        from = end;
    }
    qint64 done = 0;
    int err = EIO;
    while (done < parts.size()) {
        const ssize_t n = ::pwrite(fd_, parts.constData() + done, size_t(parts.size() - done), off_t(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        done += n;
    }
    // On the disk before the steps are taken: flushed as an addition in place, and inside the
    // move's batch the batch flushes now (the addition first), as the moves note is flushed
    // before the names it notes are made.
    QString why;
    if (done == parts.size() && fs::SyncAddedInPlace(fd_, path_, &why) &&
        (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow(&why))) {
        end_ += done;
        seal_ = seal;
        return true;
    }
    if (why.isEmpty()) why = path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    if (::ftruncate(fd_, off_t(end_)) == 0) fs::SyncAddedInPlace(fd_, path_);
    return fail(why);
}

void EndMoveNote(const fs::LibraryPlace& place) {
    const QString path = MoveNotePath(place);
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    fs::CutFile(path, 0);
}

MoveNoteRead ReadMoveNote(const fs::LibraryPlace& place) {
    MoveNoteRead note;
    const QString path = MoveNotePath(place);
    if (path.isEmpty()) return note;
    fs::NoteState state = fs::NoteState::Absent;
    const int fd = fs::OpenNote(path, &state, &note.reason);
    if (fd < 0) {
        // An empty note of another user's holds no move of anybody's.
        if (state != fs::NoteState::Absent && !fs::IsOthersEmptyNote(path, kEmptyNote)) note.found = MoveNoteRead::Refused;
        return note;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    const qint64 size = fs::NoteSizeWithin(fd, fs::kMostNoteBytes, &note.reason);
    if (size < 0) {
        note.found = MoveNoteRead::Refused;
        return note;
    }
    if (size == 0) return note;
    return fs::IsOneFormatNote(fd, size) ? ReadOneFormat(place, fd, size) : ReadPreviousFormat(place, fd, size);
}

}  // namespace librarymove

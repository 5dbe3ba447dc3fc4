// The history of a library's commands that binds each of its notes to the command that wrote it
// (notes.h says what it is for).
//
// The file is two slots of 64 bytes. A slot is kSlotMagic, the library's identity (16 bytes), the
// counter (8 bytes, least significant first) and the seal of those 32 bytes (the "history" binding
// of the record file, under this user's key alone). The counter n is kept in slot n % 2: moving it
// on writes the slot that does not hold the counter in force and flushes it, so that a kill or a
// power cut in the middle leaves that slot torn and the other whole. The history is made whole at
// once (both slots, the one for counter 1 and zeros) under its own name, flushed with its folder
// before any note is sealed for it. Like every note it is taken only as a regular file of this
// user's with one name; a file at its name that is not one (nor a history a cut left unfinished, or
// one sealed under another key of this user's on another computer, which the next command writes
// anew) is left as it is and said once: no note of that library is written or acted on beside it.

#include "platform/fs/note_history.h"

#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/fs/replacement.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {
// Named rather than anonymous: the layer is built as one unit, beside the notes' own helpers.
namespace history {

constexpr char kSlotMagic[] = "TNHIST1\n";
constexpr qsizetype kMagicSize = sizeof kSlotMagic - 1;
constexpr qsizetype kIdentityBytes = 16;
constexpr qsizetype kSlotBody = kMagicSize + kIdentityBytes + 8;
constexpr qsizetype kSealBytes = 32;
constexpr qsizetype kSlotBytes = kSlotBody + kSealBytes;
constexpr qsizetype kHistoryBytes = 2 * kSlotBytes;

// The history's name beside the record file `boundRecord` (a BoundRecordFile): one per key, as
// each home's notes are sealed with its own key and judged by its own load. A name of the user
// alone would be shared by the same user's other computer (a library on a shared folder or a
// stick), whose commands would take the history over and leave this home's notes unbound. The
// key's part of the name is a seal of a fixed text, which tells nothing of the key.
QString HistoryPathOf(const QString& boundRecord) {
    const QByteArray tag = detail::UnboundSeal(QByteArrayView("history name"), QByteArrayView()).toHex().left(12);
    return boundRecord + QStringLiteral(".history-") + QString::number(::geteuid()) +
           (tag.isEmpty() ? QString() : QLatin1Char('-') + QString::fromLatin1(tag));
}

quint64 BigEndian64(const char* in) {
    quint64 n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | quint8(in[i]);
    return n;
}

// The record file a NoteBinding names, unless it is the history's own binding; false for bytes of
// another shape (bound to no history).
bool RecordOfBinding(QByteArrayView binding, QString* record) {
    if (binding.size() < 16) return false;
    const quint64 kind = BigEndian64(binding.data());
    if (kind > quint64(binding.size() - 16)) return false;
    const qsizetype at = 8 + qsizetype(kind);
    const quint64 file = BigEndian64(binding.data() + at);
    if (file == 0 || file != quint64(binding.size() - at - 8)) return false;
    if (QByteArrayView(binding.data() + 8, qsizetype(kind)) == QByteArrayView("history")) return false;
    *record = QFile::decodeName(QByteArray(binding.data() + at + 8, qsizetype(file)));
    return true;
}

struct Place {
    QByteArray identity;
    quint64 counter = 0;
};

// What stands at the history's name.
enum class Shape {
    Absent,    // no history: the library's notes are bound as before it was kept
    Trusted,   // a slot of this user's program holds; `place` is the one in force
    Unfinished,  // the program's file, but no slot holds (a cut making, another key): written anew
    Refused,   // not the program's history: left as it is
    Failed,    // could not be read now
};

struct History {
    Shape shape = Shape::Absent;
    Place place;
    QString reason;
};

QByteArray SlotBinding(const QString& boundRecord) { return NoteBinding("history", boundRecord); }

QByteArray EncodeSlot(const Place& place, const QString& boundRecord) {
    QByteArray slot(kSlotMagic, kMagicSize);
    slot += place.identity;
    char counter[8];
    qToLittleEndian<quint64>(place.counter, counter);
    slot.append(counter, 8);
    const QByteArray seal = detail::UnboundSeal(SlotBinding(boundRecord), slot);
    if (seal.size() != kSealBytes) return QByteArray();
    return slot + seal;
}

bool DecodeSlot(QByteArrayView slot, const QByteArray& binding, Place* place) {
    if (slot.size() != kSlotBytes || !slot.startsWith(QByteArrayView(kSlotMagic, kMagicSize))) return false;
    if (!detail::SealsEqual(detail::UnboundSeal(binding, slot.first(kSlotBody)), slot.sliced(kSlotBody))) return false;
    place->identity = slot.sliced(kMagicSize, kIdentityBytes).toByteArray();
    place->counter = qFromLittleEndian<quint64>(slot.data() + kMagicSize + kIdentityBytes);
    return place->counter > 0;
}

// True when `bytes` (at most two slots) are what a making or moving on of the history cut short
// may leave: each slot beginning with its first line, or with a part of it and zeros after.
bool CutHistoryBytes(const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size(); at += kSlotBytes) {
        const QByteArrayView slot = QByteArrayView(bytes).sliced(at, std::min(kSlotBytes, bytes.size() - at));
        qsizetype same = 0;
        while (same < kMagicSize && same < slot.size() && slot[same] == kSlotMagic[same]) ++same;
        if (same < kMagicSize && slot.sliced(same).count('\0') != slot.size() - same) return false;
    }
    return true;
}

History ReadHistory(const QByteArray& name, const QString& boundRecord, struct stat* st) {
    History h;
    NoteState state = NoteState::Absent;
    const int fd = detail::OpenNoteWith(name, O_RDONLY, st, &state, &h.reason);
    if (fd < 0) {
        h.shape = state == NoteState::Absent ? Shape::Absent : state == NoteState::Refused ? Shape::Refused : Shape::Failed;
        return h;
    }
    QByteArray bytes(st->st_size <= kHistoryBytes ? qsizetype(st->st_size) : 0, '\0');
    const qint64 got = st->st_size > kHistoryBytes ? 0 : ReadAt(fd, bytes.data(), bytes.size(), 0);
    const int err = errno;
    ::close(fd);
    if (st->st_size > kHistoryBytes) {
        h.shape = Shape::Refused;
        h.reason = QStringLiteral("it is not a history of this program");
        return h;
    }
    if (got != bytes.size()) {
        h.shape = Shape::Failed;
        h.reason = detail::SystemReason(got < 0 ? err : EIO);
        return h;
    }
    if (bytes.size() == kHistoryBytes) {
        const QByteArray binding = SlotBinding(boundRecord);
        for (int i = 0; i < 2; ++i) {
            Place p;
            if (DecodeSlot(QByteArrayView(bytes).sliced(i * kSlotBytes, kSlotBytes), binding, &p) &&
                quint64(i) == p.counter % 2 && (h.shape != Shape::Trusted || p.counter > h.place.counter)) {
                h.shape = Shape::Trusted;
                h.place = p;
            }
        }
        if (h.shape == Shape::Trusted) return h;
    }
    if (CutHistoryBytes(bytes)) {
        h.shape = Shape::Unfinished;
    } else {
        h.shape = Shape::Refused;
        h.reason = QStringLiteral("it is not a history of this program");
    }
    return h;
}

QByteArray NewIdentity() {
    QByteArray identity(kIdentityBytes, '\0');
    qsizetype done = 0;
    while (done < identity.size()) {
        const ssize_t n = ::getrandom(identity.data() + done, size_t(identity.size() - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return QByteArray();
        done += n;
    }
    return identity;
}

// Writes the history `next` at `name`: its slot alone over a trusted history, or the whole file
// (that slot and zeros) over an unfinished one or where none is (made for this user alone, its
// name flushed with its folder). Flushed before it returns; false, with the reason, when not.
bool WriteHistory(const QByteArray& name, const QString& boundRecord, Shape shape, const Place& next, QString* why) {
    const QByteArray slot = EncodeSlot(next, boundRecord);
    if (slot.isEmpty()) {
        *why = QStringLiteral("the key that seals the program's notes cannot be had");
        return false;
    }
    QByteArray bytes = slot;
    qint64 offset = qint64(next.counter % 2) * kSlotBytes;
    if (shape != Shape::Trusted) {
        bytes = QByteArray(kHistoryBytes, '\0');
        bytes.replace(offset, kSlotBytes, slot);
        offset = 0;
    }
    int fd = -1;
    if (shape == Shape::Absent) {
        do {
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
    } else {
        struct stat st {};
        NoteState state = NoteState::Absent;
        fd = detail::OpenNoteWith(name, O_WRONLY, &st, &state, why);
        if (fd < 0 && why->isEmpty()) errno = ENOENT;
    }
    const QString path = QFile::decodeName(name);
    if (fd < 0) {
        *why = path + QStringLiteral(": ") + (why->isEmpty() ? detail::SystemReason(errno) : *why);
        return false;
    }
    // A failed write names the file; a failed flush is said by the system's reason alone, as the
    // flush of any other file of the command is.
    const bool written = detail::WriteAllAt(fd, bytes.constData(), bytes.size(), offset);
    int err = errno;
    const bool flushed = written && ::fdatasync(fd) == 0;
    if (written) err = errno;
    ::close(fd);
    if (!written) *why = path + QStringLiteral(": ") + detail::SystemReason(err);
    else if (!flushed) *why = detail::SystemReason(err);
    if (!flushed) return false;
    return shape != Shape::Absent || detail::SyncFolderNow(path, why);
}

struct State {
    std::mutex lock;
    // The history last read, while the file at its name is the one read (its status change time).
    QByteArray cachedName;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec change {};
    History cached;
    // The command that last moved the counter on, and the history it moved.
    QByteArray advancedName;
    quint64 advancedToken = 0;
    int recoveries = 0;
    int commands = 0;
    quint64 commandToken = 0;
    quint64 nextCommandToken = quint64(1) << 63;  // apart from the batches' serials
    QSet<QString> said;
    QString sealFailure;  // NoteSealFailure
};

State& S() {
    static State state;
    return state;
}

// The history at `name`, read again only when the file there changed.
History Current(State& s, const QByteArray& name, const QString& boundRecord) {
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        History h;
        if (errno != ENOENT) {
            h.shape = Shape::Failed;
            h.reason = detail::SystemReason(errno);
        }
        return h;
    }
    if (name == s.cachedName && st.st_dev == s.dev && st.st_ino == s.ino && st.st_ctim.tv_sec == s.change.tv_sec &&
        st.st_ctim.tv_nsec == s.change.tv_nsec)
        return s.cached;
    const History h = ReadHistory(name, boundRecord, &st);
    s.cachedName.clear();
    if (h.shape == Shape::Trusted || h.shape == Shape::Unfinished) {
        s.cachedName = name;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.change = st.st_ctim;
        s.cached = h;
    }
    return h;
}

// The command running now: a NoteCommand's, else the outermost durability batch's; 0 for none.
quint64 RunningCommand(const State& s) { return s.commands > 0 ? s.commandToken : DurabilityBatch::Serial(); }

// Writes `next` as the history at `name` and keeps it as the one in force.
bool Move(State& s, const QByteArray& name, const QString& boundRecord, History* h, const Place& next, QString* why) {
    if (!WriteHistory(name, boundRecord, h->shape, next, why)) return false;
    h->shape = Shape::Trusted;
    h->place = next;
    s.cachedName.clear();  // read again (its new status) at the next use
    return true;
}

}  // namespace history


namespace detail {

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

bool BindToHistory(QByteArrayView binding, bool writing, QByteArray* bound) {
    QString record;
    if (!history::RecordOfBinding(binding, &record)) {
        *bound = binding.toByteArray();
        return true;
    }
    const QString path = history::HistoryPathOf(record);
    const QByteArray name = QFile::encodeName(path);
    QString notice;
    bool ok = true;
    {
        history::State& s = history::S();
        std::lock_guard<std::mutex> guard(s.lock);
        history::History h = history::Current(s, name, record);
        const quint64 command = history::RunningCommand(s);
        // A command's first note moves the counter on; the load's recovery, and a seal outside any
        // command, take the counter in force.
        if (writing && s.recoveries == 0 && command != 0 && !(s.advancedName == name && s.advancedToken == command)) {
            history::Place next = h.place;
            ++next.counter;
            if (h.shape != history::Shape::Trusted) next = {history::NewIdentity(), 1};
            QString why = h.reason;
            if (h.shape == history::Shape::Refused || h.shape == history::Shape::Failed || next.identity.isEmpty() ||
                !history::Move(s, name, record, &h, next, &why)) {
                if (next.identity.isEmpty() && why.isEmpty()) why = path + QStringLiteral(": ") + detail::SystemReason(errno);
                // A file at its name that is not the program's is said once, with what to do; a
                // history that cannot be written now is the command's failure, said by the command.
                if (h.shape == history::Shape::Refused) {
                    notice = QStringLiteral("The file %1 stands at the name of the Library's history of commands and was "
                                            "left as it is: %2. Until it is removed, the notes that let a command cut off "
                                            "be finished are not written beside it.")
                                 .arg(path, why);
                    if (s.said.contains(notice)) notice.clear();
                    else s.said.insert(notice);
                    why = path + QStringLiteral(": ") + why;
                } else if (h.shape == history::Shape::Failed) {
                    why = path + QStringLiteral(": ") + why;
                }
                s.sealFailure = why;
                ok = false;
            } else {
                s.advancedName = name;
                s.advancedToken = command;
            }
        }
        if (ok && writing) s.sealFailure.clear();
        if (ok) {
            switch (h.shape) {
            case history::Shape::Absent:
                *bound = binding.toByteArray();
                break;
            case history::Shape::Trusted: {
                QByteArray b = binding.toByteArray();
                b.append('\x01');
                b.append(h.place.identity);
                char counter[8];
                qToLittleEndian<quint64>(h.place.counter, counter);
                b.append(counter, 8);
                *bound = b;
                break;
            }
            default:
                if (writing && h.shape != history::Shape::Unfinished)
                    s.sealFailure = path + QStringLiteral(": ") + h.reason;
                ok = false;
            }
        }
    }
    // Said after the lock is let go: the handler may show a box.
    if (!notice.isEmpty()) SayNoteNotice(notice);
    return ok;
}

}  // namespace detail

QString NoteSealFailure() {
    std::lock_guard<std::mutex> guard(history::S().lock);
    return history::S().sealFailure;
}

QString NoteHistoryPath(const QString& recordFile) { return history::HistoryPathOf(detail::BoundRecordFile(recordFile)); }

bool MakeNoteHistoryAnew(const QString& recordFile, QString* error) {
    const QString record = detail::BoundRecordFile(recordFile);
    const QByteArray name = QFile::encodeName(history::HistoryPathOf(record));
    history::State& s = history::S();
    std::lock_guard<std::mutex> guard(s.lock);
    history::History h = history::Current(s, name, record);
    QString why = h.reason;
    // Over a history in force the new identity takes the next counter, in the other slot: the
    // slot of the old identity is then the lower one, and a cut leaves one or the other whole.
    const history::Place next{history::NewIdentity(), h.shape == history::Shape::Trusted ? h.place.counter + 1 : 1};
    if (h.shape != history::Shape::Refused && h.shape != history::Shape::Failed && !next.identity.isEmpty() &&
        history::Move(s, name, record, &h, next, &why))
        return true;
    if (error) *error = QFile::decodeName(name) + QStringLiteral(": ") + (why.isEmpty() ? detail::SystemReason(errno) : why);
    return false;
}

NoteRecovery::NoteRecovery() {
    std::lock_guard<std::mutex> guard(history::S().lock);
    ++history::S().recoveries;
}

NoteRecovery::~NoteRecovery() {
    std::lock_guard<std::mutex> guard(history::S().lock);
    --history::S().recoveries;
}

NoteCommand::NoteCommand() {
    history::State& s = history::S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.commands++ == 0) s.commandToken = s.nextCommandToken++;
}

NoteCommand::~NoteCommand() {
    std::lock_guard<std::mutex> guard(history::S().lock);
    --history::S().commands;
}

}  // namespace fs

#include "platform/fs/moves_note.h"

#include "platform/fs/fs.h"
#include "platform/fs/library_name.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/fs/others_empty_note.h"
#include "platform/fs/transaction_calls.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movesnote {

namespace {

// An entry's body: the old path, a 0 byte and the new path (UTF-8); the note is in the notes'
// one format (platform/fs/note_format.h).
// No path of a move is longer (PATH_MAX): a body that says otherwise is no entry of this
// program's, and the note is refused there, before anything more of it is read.
constexpr quint32 kMostPathBytes = 4096;
// What the last version wrote: this first line, then one entry per noted move: the two paths'
// lengths (4 bytes each, least significant first), the old path, the new path (UTF-8), and the
// seal of those bytes (32 bytes). Read only to finish a command it left (PreviousFormatEntries).
constexpr char kPreviousMagic[] = "Tunarium moves in progress\n";
constexpr qsizetype kPreviousMagicSize = sizeof kPreviousMagic - 1;
// What a note holds when it holds nothing: no byte, its header alone, the last version's first
// line alone, or zeros.
constexpr fs::EmptyNoteShape kEmptyNote = fs::OneFormatNoteShape(QByteArrayView(kPreviousMagic, kPreviousMagicSize));

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What the note's seals are bound to: this library's record file (its path resolved once per
// record file, not once per pair).
QByteArray Binding(const fs::LibraryPlace& place) {
    static QString boundFile;
    static QByteArray binding;
    if (binding.isEmpty() || boundFile != place.recordFile) {
        binding = fs::NoteBinding("moves", place.recordFile);
        boundFile = place.recordFile;
    }
    return binding;
}

// Opens the note at `path` to write it (`create`: made when missing): -1 with the reason when it
// cannot be opened, or is anything but a regular file of this user's with one name. A FIFO, a
// device or a link at its name is never opened (fs::OpenNoteToWrite); what it holds is judged by
// the note's format before anything is written into it.
int OpenNoteToWrite(const QByteArray& path, bool create, qint64* size, QString* error) {
    const auto refuse = [&](const QString& why) {
        if (error) *error = QFile::decodeName(path) + QStringLiteral(": ") + why;
        return -1;
    };
    fs::NoteState state = fs::NoteState::Absent;
    QString why;
    const int fd = fs::OpenNoteToWrite(QFile::decodeName(path), create, &state, &why);
    if (fd < 0) return refuse(state == fs::NoteState::Refused ? QStringLiteral("is not a note of this program.")
                                                              : !why.isEmpty() ? why : Reason(ENOENT));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(Reason(err));
    }
    *size = st.st_size;
    return fd;
}

// The pair a body names; false when it is no move of this program's.
bool ParseMove(QByteArrayView body, QString* oldPath, QString* newPath) {
    const qsizetype zero = body.indexOf('\0');
    if (zero <= 0 || zero > qsizetype(kMostPathBytes) || body.size() - zero - 1 <= 0 ||
        body.size() - zero - 1 > qsizetype(kMostPathBytes) || body.sliced(zero + 1).contains('\0'))
        return false;
    *oldPath = QString::fromUtf8(body.first(zero));
    *newPath = QString::fromUtf8(body.sliced(zero + 1));
    return true;
}

// Reads exactly `n` bytes at `at`; false when the note ends before them.
bool ReadAt(int fd, qint64 at, char* out, qsizetype n) {
    qsizetype got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, size_t(n - got), at + got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// What a walk of the note hands each sealed pair to: the old name and the new one.
using EachMove = std::function<void(const QString&, const QString&)>;

// The last version's note (see kPreviousMagic), read to finish the command it left: its entries
// one at a time, each one's seal checked, each sealed pair handed to `each` (when given). An entry
// cut off by the note's end, or a header of zeros, ends it. False, with the reason, at the first
// header or seal that is not this program's.
bool PreviousFormatEntries(const fs::LibraryPlace& place, int fd, qint64 size, const EachMove& each, QString* reason) {
    constexpr qsizetype kHeadSize = 8;
    const QByteArray binding = Binding(place);
    QByteArray entry;
    qint64 at = kPreviousMagicSize;
    while (at + kHeadSize <= size) {
        char head[kHeadSize];
        if (!ReadAt(fd, at, head, kHeadSize)) break;
        const quint32 oldSize = quint32(fs::NoteNumber(head, 4)), newSize = quint32(fs::NoteNumber(head + 4, 4));
        if (oldSize == 0 && newSize == 0) break;
        if (oldSize == 0 || newSize == 0 || oldSize > kMostPathBytes || newSize > kMostPathBytes) {
            *reason = QStringLiteral("it holds an entry that is not this program's");
            return false;
        }
        const qsizetype body = kHeadSize + qsizetype(oldSize) + qsizetype(newSize);
        if (at + body + fs::kNoteSealBytes > size) break;
        entry.resize(body + fs::kNoteSealBytes);
        if (!ReadAt(fd, at, entry.data(), entry.size())) break;
        const QByteArrayView bytes(entry.constData(), body);
        if (!fs::NoteSealHolds(binding, bytes, QByteArrayView(entry.constData() + body, fs::kNoteSealBytes))) {
            *reason = QStringLiteral("it was not written by this program for this Library's last command");
            return false;
        }
        if (each)
            each(QString::fromUtf8(entry.constData() + kHeadSize, oldSize),
                 QString::fromUtf8(entry.constData() + kHeadSize + oldSize, newSize));
        at += body + fs::kNoteSealBytes;
    }
    return true;
}

// Reads the note's entries one at a time (memory: one entry), its seals checked, and hands each
// sealed pair to `each` (when given). False, with the reason, when the note is not this
// program's note for this library (then nothing is handed on after the first entry that is not).
bool WalkEntries(const fs::LibraryPlace& place, int fd, qint64 size, const EachMove& each, QString* reason) {
    char magic[kPreviousMagicSize];
    if (ReadAt(fd, 0, magic, kPreviousMagicSize) && std::memcmp(magic, kPreviousMagic, kPreviousMagicSize) == 0)
        return PreviousFormatEntries(place, fd, size, each, reason);
    QString oldPath, newPath;
    const fs::NoteWalk walk = fs::WalkNote(fd, size, Binding(place), [&](QByteArrayView body) {
        if (!ParseMove(body, &oldPath, &newPath)) return false;
        if (each) each(oldPath, newPath);
        return true;
    });
    if (walk.form == fs::NoteForm::Foreign || walk.form == fs::NoteForm::Unreadable) *reason = walk.reason;
    return walk.form == fs::NoteForm::Empty || walk.form == fs::NoteForm::Sealed;
}

// One noted move: when its two names are the only two directory entries of one regular file,
// both inside the library folder, and rows name exactly one of them, the other goes. False when
// that name could not go.
bool FinishMove(const fs::LibraryPlace& place, const QString& oldPath, const QString& newPath,
                const std::function<bool(const QString&)>& named, int* removed) {
    const fs::LibraryName a(place, oldPath), b(place, newPath);
    if (!a.Found() || !b.Found() || a.SameEntry(b)) return true;
    const struct stat &sa = a.Stat(), &sb = b.Stat();
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino ||
        sa.st_nlink != 2)
        return true;
    // The records decide which name the command left: the one no row names goes. Of two names
    // that no row names (a track whose record never reached the disk) the new one goes, as if
    // the move had never begun. Names that rows name both stay.
    const bool oldNamed = named(oldPath), newNamed = named(newPath);
    if (oldNamed && newNamed) return true;
    QString reason;
    if (!(newNamed ? a : b).Remove(&reason)) return false;
    ++*removed;
    return true;
}

// What is said of a note of the user `uid`'s at the note's name.
QString OwnersNote(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    const QString user = pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
    return QStringLiteral("it belongs to the user %1 and holds the moves of a command of theirs. Open the Library as %1 "
                          "to finish that command; until then no track is moved here.")
        .arg(user);
}

// What is said once, for this load, of a note left as it is.
QString Untrusted(const QString& path, const QString& reason) {
    return QStringLiteral("The file ") + path +
           QStringLiteral(" stands at the name of the Library's note of moves in progress and was left as it is: ") + reason +
           QStringLiteral(".");
}

// The pairs noted and flushed since the note was last emptied, for the note they are in.
struct NotedOnDisk {
    QString note;
    QSet<QString> pairs;
};

NotedOnDisk& OnDisk() {
    static NotedOnDisk noted;
    return noted;
}

QString PairKey(const QString& oldPath, const QString& newPath) { return oldPath + QChar(0) + newPath; }

}  // namespace

QString NotePath(const fs::LibraryPlace& place) { return place.NoteAt(QStringLiteral(".moves")); }

namespace {

// The note this run wrote pairs into: the only one a command's end empties. A note the load did
// not trust, or whose old names it could not all take away, stays for the next load. Its length
// after this run's last pair and that pair's seal, which the next pair's follows.
struct Written {
    QString path;
    qint64 end = 0;
    QByteArray chain;
};

Written& WrittenState() {
    static Written written;
    return written;
}

QString& WrittenNote() { return WrittenState().path; }

}  // namespace

namespace {

// Appends the pairs `pairs`, each an entry of its own, to the note with one open, one write and
// one flush: all of them or, when the note cannot be written, none.
bool NoteAll(const fs::LibraryPlace& place, const QList<QPair<QString, QString>>& pairs, QString* error) {
    const QString path = NotePath(place);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("No library is open.");
        return false;
    }
    QList<QByteArray> bodies;
    for (const auto& [oldPath, newPath] : pairs) {
        const QByteArray oldBytes = oldPath.toUtf8(), newBytes = newPath.toUtf8();
        if (oldBytes.isEmpty() || newBytes.isEmpty() || oldBytes.size() > kMostPathBytes ||
            newBytes.size() > kMostPathBytes) {
            if (error) *error = path + QStringLiteral(": ") + Reason(ENAMETOOLONG);
            return false;
        }
        bodies.append(QByteArray(oldBytes).append('\0').append(newBytes));
    }
    const auto sealFailed = [&] {
        if (error)
            *error = !fs::NoteSealFailure().isEmpty() ? fs::NoteSealFailure()
                                                      : path + QStringLiteral(": the key that seals the program's notes cannot be had.");
        return false;
    };
    // An empty note of another user's gives way to one of this user's.
    if (!fs::TakePlaceOfOthersEmptyNote(place, path, kEmptyNote, error)) return false;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    const bool existed = ::lstat(encoded.constData(), &st) == 0;
    // Another user's note is never written into: its command is that user's to finish.
    if (existed && S_ISREG(st.st_mode) && st.st_uid != ::geteuid()) {
        if (error) *error = path + QStringLiteral(": ") + OwnersNote(st.st_uid);
        return false;
    }
    qint64 size = 0;
    const int fd = OpenNoteToWrite(encoded, true, &size, error);
    if (fd < 0) return false;
    // Each pair, sealed for this library: a note that another user, another library or any other
    // program put at the name is never acted on. The header is sealed before the note's entries
    // are judged: a command's first seal moves the library's history on, and what an earlier
    // command left is then no longer this one's.
    QByteArray chain;
    const QByteArray header = fs::NoteHeader(Binding(place), &chain);
    if (header.isEmpty()) {
        ::close(fd);
        return sealFailed();
    }
    // Where the pair goes: after this run's last pair; at the start of a note that holds nothing;
    // after the moves a note holds when this run first writes into it (left by a command cut in
    // another home, or under an earlier key) only when every one of them is this library's under
    // this user's key: a note this home cannot read is neither added to nor, at the command's
    // end, emptied.
    qint64 at = 0;
    Written& written = WrittenState();
    if (written.path == path && written.end == size && size > 0) {
        at = size;
        chain = written.chain;
    } else if (size > 0 && !fs::NoteHoldsNothing(fd, size, kEmptyNote)) {
        QString oldOne, newOne;
        const fs::NoteWalk walk = fs::WalkNote(fd, size, Binding(place), [&](QByteArrayView body) { return ParseMove(body, &oldOne, &newOne); });
        if (walk.form != fs::NoteForm::Sealed) {
            ::close(fd);
            if (error)
                *error = path + QStringLiteral(": it holds the moves of a command that was cut off in another home (another "
                                               "account or computer, whose key sealed it), and was left as it is. Open the "
                                               "Library there to finish that command; until then no track is moved here.");
            return false;
        }
        at = walk.wholeEnd;
        chain = walk.chain;
    }
    QByteArray bytes = at == 0 ? header : QByteArray();
    for (const QByteArray& body : std::as_const(bodies)) {
        const QByteArray entry = fs::NoteEntry(Binding(place), &chain, body);
        if (entry.isEmpty()) {
            ::close(fd);
            return sealFailed();
        }
        bytes += entry;
    }
    // What a cut append or an emptied note left after the pair's place goes first.
    bool ok = size <= at || ::ftruncate(fd, at) == 0;
    ok = ok && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), at) == bytes.size();
    const int err = ok ? 0 : (errno ? errno : ENOSPC);
    // Outside a durability batch the pair is on the disk at once; inside one it goes with the
    // files the batch flushes (after the appends in place of the record files, which go first),
    // which NoteOnDisk has the batch do before the new names are made.
    // A new note's own name is flushed with its folder now.
    QString reason;
    if (ok) ok = fs::SyncWithBatch(fd, path, &reason);
    if (ok && !existed && !fs::SyncFolderOf(path)) {
        reason = Reason(errno ? errno : EIO);
        ok = false;
    }
    if (!ok && ::ftruncate(fd, at) == 0) fs::SyncWithBatch(fd, path);
    ::close(fd);
    if (ok) written = {path, at + bytes.size(), chain};
    if (!ok && error) *error = !reason.isEmpty() ? reason : path + QStringLiteral(": ") + Reason(err ? err : EIO);
    return ok;
}

}  // namespace

bool Note(const fs::LibraryPlace& place, const QString& oldPath, const QString& newPath, QString* error) {
    return NoteAll(place, {{oldPath, newPath}}, error);
}

bool NoteOnDisk(const fs::LibraryPlace& place, const QList<QPair<QString, QString>>& pairs, QString* error) {
    NotedOnDisk& noted = OnDisk();
    if (noted.note != NotePath(place)) noted = {NotePath(place), {}};
    QSet<QString> added;
    QList<QPair<QString, QString>> fresh;
    for (const auto& [oldPath, newPath] : pairs) {
        const QString key = PairKey(oldPath, newPath);
        if (noted.pairs.contains(key) || added.contains(key)) continue;
        added.insert(key);
        fresh.append({oldPath, newPath});
    }
    if (added.isEmpty()) return true;
    // The new pairs in one write: none of them is noted unless all are.
    if (!NoteAll(place, fresh, error)) return false;
    // Outside a batch the write was flushed at once.
    if (fs::DurabilityBatch::Active() && !fs::DurabilityBatch::FlushNow(error)) return false;
    noted.pairs.unite(added);
    return true;
}

namespace {

// Empties the note; `flush` when the emptying is to be on disk now.
void Empty(const fs::LibraryPlace& place, bool flush) {
    const QString path = NotePath(place);
    if (path.isEmpty()) return;
    qint64 size = 0;
    const int fd = OpenNoteToWrite(QFile::encodeName(path), false, &size, nullptr);
    if (fd < 0) return;
    if (size > 0 && ::ftruncate(fd, 0) == 0) {
        OnDisk() = {};  // no pair is noted any more
        if (flush) ::fsync(fd);
    }
    ::close(fd);
}

}  // namespace

void Clear(const fs::LibraryPlace& place) {
    // Not flushed: a note that comes back after a cut names only pairs the load leaves alone
    // (a noted name goes only while it is a second name of the file a row names).
    if (fs::DurabilityBatch::Active()) return;  // the old names' removal is not on disk yet
    if (WrittenNote().isEmpty() || WrittenNote() != NotePath(place)) return;
    Empty(place, false);
    WrittenState() = {};
}

int Finish(const fs::LibraryPlace& place, const std::function<bool(const QString&)>& named, QString* untrusted) {
    // What stands at the note's name is judged here now, whoever wrote it.
    WrittenState() = {};
    if (untrusted) untrusted->clear();
    const QString path = NotePath(place);
    if (path.isEmpty()) return 0;
    fs::NoteState state = fs::NoteState::Absent;
    QString reason;
    const int fd = fs::OpenNote(path, &state, &reason);
    if (fd < 0) {
        // An empty note of another user's holds no move of anybody's.
        if (state != fs::NoteState::Absent && !fs::IsOthersEmptyNote(path, kEmptyNote) && untrusted)
            *untrusted = Untrusted(path, reason);
        return 0;
    }
    const qint64 size = fs::NoteSizeWithin(fd, fs::kMostNoteBytes, &reason);
    if (size == 0) {
        ::close(fd);
        return 0;
    }
    // Every entry's seal holds before any is acted on; then the note is read again to act.
    const bool trusted = size > 0 && WalkEntries(place, fd, size, {}, &reason);
    int removed = 0;
    bool allWent = true;
    if (trusted) {
        WalkEntries(
            place, fd, size,
            [&](const QString& oldPath, const QString& newPath) {
                allWent = FinishMove(place, oldPath, newPath, named, &removed) && allWent;
            },
            &reason);
    }
    ::close(fd);
    if (!trusted) {
        if (untrusted) *untrusted = Untrusted(path, reason);
        return 0;
    }
    // Each removal is flushed with its folder first; a name that could not go keeps the note.
    if (allWent && (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow())) Empty(place, true);
    return removed;
}

}  // namespace movesnote

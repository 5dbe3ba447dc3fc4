#include "platform/fs/writing_note.h"

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/fs/others_empty_note.h"
#include "platform/fs/transaction_calls.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace writingnote {

namespace {

// An entry's body: the path in UTF-8 as the command's row names it; the note is in the notes'
// one format (platform/fs/note_format.h).
// No path the system takes is longer.
constexpr quint32 kMostPathBytes = 4096;

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QByteArray Binding(const fs::LibraryPlace& place) { return fs::NoteBinding("writing", place.recordFile); }

// What a note holds when it holds nothing: no byte, its header alone, or zeros (the last
// version's note had no first line).
constexpr fs::EmptyNoteShape kEmptyNote = fs::OneFormatNoteShape({});

QString NotOurs() { return QStringLiteral("it is not a note this program wrote for this Library"); }

// The note of the running command: open from its first entry to the command's end.
struct CommandNote {
    QString path;
    int fd = -1;
    bool unusable = false;  // it could not be written: the command notes nothing more
    qint64 startSize = 0;  // what earlier commands left in it (kept for the next load)
    qint64 size = 0;
    QByteArray header;  // the header a note that holds nothing gets, sealed for this command
    QByteArray chain;   // the seal the next entry follows
    QSet<QString> noted;
};

CommandNote& Running() {
    static CommandNote note;
    return note;
}

// The entries of the note open at `fd` (read from its start on), each sealed with `binding`.
struct Parsed {
    bool trusted = false;
    QStringList paths;
    qint64 wholeEnd = 0;  // where the last whole, sealed entry ends
    QByteArray chain;     // the seal an entry appended there follows (one format)
    QString reason;       // why it is not trusted
};

// The last version's note, read to finish the command it left: no first line, and per entry the
// path's length (4 bytes, most significant first), the path and the path's seal.
Parsed PreviousFormatParse(int fd, const QByteArray& binding) {
    constexpr qsizetype kLengthBytes = 4;
    Parsed p;
    QByteArray buffer;
    bool end = false;
    int readError = 0;
    // Reads on until `buffer` holds `want` bytes or the note ends.
    const auto fill = [&](qsizetype want) {
        char chunk[1 << 16];
        while (buffer.size() < want && !end) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                end = true;
                if (n < 0) readError = errno;
                break;
            }
            buffer.append(chunk, n);
        }
        return buffer.size() >= want;
    };
    QSet<QString> seen;
    qint64 offset = 0;
    bool cutShort = false;
    for (;;) {
        if (!fill(kLengthBytes)) {
            cutShort = !buffer.isEmpty();
            break;
        }
        quint32 length = 0;
        for (qsizetype i = 0; i < kLengthBytes; ++i) length = (length << 8) | static_cast<uchar>(buffer.at(i));
        if (length == 0 || length > kMostPathBytes) break;
        const qsizetype whole = kLengthBytes + qsizetype(length) + fs::kNoteSealBytes;
        if (!fill(whole)) {
            cutShort = true;
            break;
        }
        const QByteArrayView path(buffer.constData() + kLengthBytes, length);
        const QByteArrayView seal(buffer.constData() + kLengthBytes + length, fs::kNoteSealBytes);
        if (!fs::NoteSealHolds(binding, path, seal)) break;
        const QString name = QString::fromUtf8(path);
        if (!seen.contains(name)) {
            seen.insert(name);
            p.paths.append(name);
        }
        buffer.remove(0, whole);
        offset += whole;
        p.wholeEnd = offset;
    }
    if (readError != 0) {
        p.reason = Reason(readError);
        return p;
    }
    // After the last whole entry: nothing, one entry cut short, or zeros (a power cut kept the
    // note's new size but not its last bytes) is the program's own note; anything else is not.
    if (cutShort || buffer.isEmpty()) {
        p.trusted = true;
        return p;
    }
    const auto zeros = [](const QByteArray& bytes) { return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }); };
    bool allZero = zeros(buffer);
    while (allZero && !end) {
        buffer.clear();
        fill(1);
        allZero = zeros(buffer);
    }
    p.trusted = allZero && readError == 0;
    if (!p.trusted) p.reason = readError != 0 ? Reason(readError) : NotOurs();
    return p;
}

// The note open at `fd`, `size` bytes, as read from its start: in the one format, or as the last
// version left it.
Parsed Parse(int fd, qint64 size, const QByteArray& binding) {
    if (!fs::IsOneFormatNote(fd, size)) return PreviousFormatParse(fd, binding);
    Parsed p;
    QSet<QString> seen;
    const fs::NoteWalk walk = fs::WalkNote(fd, size, binding, [&](QByteArrayView body) {
        if (body.size() > qsizetype(kMostPathBytes)) return false;
        const QString name = QString::fromUtf8(body);
        if (!seen.contains(name)) {
            seen.insert(name);
            p.paths.append(name);
        }
        return true;
    });
    p.trusted = walk.form == fs::NoteForm::Empty || walk.form == fs::NoteForm::Sealed;
    p.wholeEnd = walk.wholeEnd;
    p.chain = walk.chain;
    if (!p.trusted) p.reason = walk.reason;
    return p;
}

// Opens the note at `path` for writing, made when missing and `create` (its new name flushed at
// once): -1 with the reason when the file at its name is not a regular file of this user's with
// one name (nothing else is opened: a device's open alone may act).
int OpenForWriting(const fs::LibraryPlace& place, const QString& path, bool create, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    fs::NoteState state = fs::NoteState::Absent;
    QString why;
    bool made = false;
    // An empty note of another user's gives way to one of this user's.
    if (create && !fs::TakePlaceOfOthersEmptyNote(place, path, kEmptyNote, error)) return -1;
    const int fd = fs::OpenNoteToWrite(path, create, &state, &why, &made);
    if (fd < 0) {
        *error = path + QStringLiteral(": ") + (state == fs::NoteState::Refused ? NotOurs() : !why.isEmpty() ? why : Reason(ENOENT));
        return -1;
    }
    if (made && !fs::SyncFolderOf(path, error)) {
        ::close(fd);
        ::unlink(name.constData());
        return -1;
    }
    return fd;
}

// Opens the running command's note: the entries earlier commands left in it are kept when they
// are the program's own (a cut-off tail taken away), else nothing is written into it.
bool OpenRunning(const fs::LibraryPlace& place, CommandNote& note, const QString& path, QString* error) {
    note = CommandNote();
    const int fd = OpenForWriting(place, path, true, error);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = path + QStringLiteral(": ") + Reason(errno);
        ::close(fd);
        return false;
    }
    // The header is sealed before the note's entries are judged: a command's first seal moves the
    // library's history on, and what an earlier command left is then no longer this one's.
    note.header = fs::NoteHeader(Binding(place), &note.chain);
    if (note.header.isEmpty()) {
        *error = !fs::NoteSealFailure().isEmpty() ? fs::NoteSealFailure()
                                                  : path + QStringLiteral(": the note cannot be sealed (no key of this user's can be had)");
        ::close(fd);
        return false;
    }
    qint64 start = 0;
    if (st.st_size > 0 && !fs::NoteHoldsNothing(fd, st.st_size, kEmptyNote)) {
        // What the last version left is the load's to finish first.
        const Parsed earlier = fs::IsOneFormatNote(fd, st.st_size) ? Parse(fd, st.st_size, Binding(place)) : Parsed{false, {}, 0, {}, NotOurs()};
        if (!earlier.trusted) {
            ::close(fd);
            *error = path + QStringLiteral(": ") + earlier.reason;
            return false;
        }
        for (const QString& p : earlier.paths) note.noted.insert(p);
        start = earlier.wholeEnd;
        if (start > 0) note.chain = earlier.chain;
    }
    if (start < st.st_size && ::ftruncate(fd, start) != 0) {
        *error = path + QStringLiteral(": ") + Reason(errno);
        ::close(fd);
        return false;
    }
    note.startSize = note.size = start;
    note.path = path;
    note.fd = fd;
    return true;
}

}  // namespace

QString NotePath(const fs::LibraryPlace& place) { return place.NoteAt(QStringLiteral(".writing")); }

bool Note(const fs::LibraryPlace& place, const QString& path, QString* error) {
    QString reason;
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QString notePath = NotePath(place);
    if (notePath.isEmpty()) return true;
    CommandNote& note = Running();
    if (note.path != notePath) {
        if (note.fd >= 0) ::close(note.fd);
        if (!OpenRunning(place, note, notePath, &reason)) {
            note.path = notePath;
            note.unusable = true;
            return fail(reason);
        }
    }
    if (note.unusable) return fail(notePath + QStringLiteral(": the note cannot be written"));
    if (note.noted.contains(path)) return true;
    const QByteArray name = path.toUtf8();
    if (name.isEmpty() || name.size() > qsizetype(kMostPathBytes)) return fail(path + QStringLiteral(": ") + Reason(ENAMETOOLONG));
    QByteArray chain = note.chain;
    const QByteArray entry = fs::NoteEntry(Binding(place), &chain, name);
    if (entry.isEmpty()) {
        note.unusable = true;
        return fail(!fs::NoteSealFailure().isEmpty() ? fs::NoteSealFailure()
                                                     : notePath + QStringLiteral(": the note cannot be sealed (no key of this user's can be had)"));
    }
    // A note that holds nothing gets its header with its first entry.
    const QByteArray bytes = note.size == 0 ? note.header + entry : entry;
    bool ok = ::pwrite(note.fd, bytes.constData(), size_t(bytes.size()), note.size) == bytes.size();
    if (!ok) reason = notePath + QStringLiteral(": ") + Reason(errno ? errno : ENOSPC);
    // The entry reaches the disk before the track's new bytes: flushed first at the batch's next
    // flush (at once outside a batch).
    if (ok) ok = fs::SyncAddedInPlace(note.fd, notePath, &reason);
    if (!ok) {
        if (::ftruncate(note.fd, note.size) == 0) ::fdatasync(note.fd);
        note.unusable = true;
        return fail(reason);
    }
    note.size += bytes.size();
    note.chain = chain;
    note.noted.insert(path);
    return true;
}

void EndCommand(bool recordsOnDisk) {
    CommandNote& note = Running();
    if (note.fd >= 0) {
        // Not flushed: a note that a power cut brings back has the next load read its tracks again.
        if (recordsOnDisk && note.size > note.startSize) ::ftruncate(note.fd, note.startSize);
        ::close(note.fd);
    }
    note = CommandNote();
}

Found Read(const fs::LibraryPlace& place) {
    Found found;
    const QString path = NotePath(place);
    if (path.isEmpty()) return found;
    fs::NoteState state = fs::NoteState::Absent;
    const int fd = fs::OpenNote(path, &state, &found.reason);
    if (fd < 0) {
        // An empty note of another user's names no track of anybody's.
        if (state != fs::NoteState::Absent && !fs::IsOthersEmptyNote(path, kEmptyNote)) found.state = Found::State::Refused;
        return found;
    }
    const qint64 size = fs::NoteSizeWithin(fd, fs::kMostNoteBytes, &found.reason);
    if (size < 0) {
        found.state = Found::State::Refused;
        ::close(fd);
        return found;
    }
    const Parsed parsed = Parse(fd, size, Binding(place));
    ::close(fd);
    if (!parsed.trusted) {
        found.state = Found::State::Refused;
        found.reason = parsed.reason;
        return found;
    }
    found.paths = parsed.paths;
    if (!found.paths.isEmpty()) found.state = Found::State::Tracks;
    return found;
}

void Clear(const fs::LibraryPlace& place) {
    const QString path = NotePath(place);
    if (path.isEmpty()) return;
    QString reason;
    const int fd = OpenForWriting(place, path, false, &reason);
    if (fd < 0) return;
    // Not flushed: a note that a power cut brings back names tracks whose rows agree already.
    ::ftruncate(fd, 0);
    ::close(fd);
}

}  // namespace writingnote

#include "platform/fs/foreign_notes.h"

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/fs/others_empty_note.h"
#include "platform/fs/writing_note.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

namespace {

const QString kLineBreak = QStringLiteral("\n\r");
constexpr qsizetype kSealBytes = 32;

// What a note's first bytes must be for this home to read it: each kind's first sealed piece,
// checked with this user's key for the open library (the kinds' writers and readers hold the
// whole format; only the first piece is needed here, as a home writes into a note only once it
// read what the note held).
struct Head {
    const LibraryPlace& place;  // the library the note lies beside
    QByteArray bytes;  // the note's first bytes (at most enough for its first sealed piece)
    qint64 size = 0;   // the note's whole size
};

QByteArray Binding(const LibraryPlace& place, QByteArrayView kind) { return NoteBinding(kind, place.recordFile); }

quint32 LittleEndian(const char* in) {
    quint32 n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | quint8(in[i]);
    return n;
}

quint32 BigEndian(const char* in) {
    quint32 n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | quint8(in[i]);
    return n;
}

// The moves note: its first line, then entries (the two paths' lengths, 4 bytes each, least
// significant first, the paths, and the seal of those bytes).
constexpr char kMovesMagic[] = "Tunarium moves in progress\n";
bool MovesSealed(const Head& h) {
    constexpr qsizetype magic = sizeof kMovesMagic - 1;
    if (!h.bytes.startsWith(QByteArrayView(kMovesMagic, magic)) || h.bytes.size() < magic + 8) return false;
    const qint64 body = 8 + qint64(LittleEndian(h.bytes.constData() + magic)) + LittleEndian(h.bytes.constData() + magic + 4);
    if (h.bytes.size() < magic + body + kSealBytes) return false;
    return NoteSealHolds(Binding(h.place, "moves"), QByteArrayView(h.bytes.constData() + magic, body),
                             QByteArrayView(h.bytes.constData() + magic + body, kSealBytes));
}

// The undo journal of the writes in place: its first line and that line's seal.
constexpr char kUndoMagic[] = "Tunarium tags written in place\n";
bool UndoSealed(const Head& h) {
    constexpr qsizetype magic = sizeof kUndoMagic - 1;
    return h.bytes.size() >= magic + kSealBytes && h.bytes.startsWith(QByteArrayView(kUndoMagic, magic)) &&
           NoteSealHolds(Binding(h.place, "undo"), QByteArrayView(kUndoMagic, magic),
                             QByteArrayView(h.bytes.constData() + magic, kSealBytes));
}

// The library-move note: its first line, then parts, the first one its length (4 bytes, most
// significant first), its entries and the seal of the two.
constexpr char kLibraryMoveMagic[] = "Tunarium library move 2\n";
constexpr char kEndedEarlierLibraryMove[] = "Tunarium library move\n";
constexpr qint64 kMostLibraryMovePart = qint64(1) << 20;
bool LibraryMoveSealed(const Head& h) {
    constexpr qsizetype magic = sizeof kLibraryMoveMagic - 1;
    if (!h.bytes.startsWith(QByteArrayView(kLibraryMoveMagic, magic)) || h.bytes.size() < magic + 4) return false;
    const qint64 part = 4 + qint64(BigEndian(h.bytes.constData() + magic));
    if (part - 4 > kMostLibraryMovePart || h.bytes.size() < magic + part + kSealBytes) return false;
    return NoteSealHolds(Binding(h.place, "library-move"), QByteArrayView(h.bytes.constData() + magic, part),
                             QByteArrayView(h.bytes.constData() + magic + part, kSealBytes));
}

// The writing note is read by its own reader.
bool WritingReadable(const Head& h) { return writingnote::Read(h.place).state != writingnote::Found::State::Refused; }

// The writing note has no first line: it is a note of the program's when its first entry is one
// by its shape (a path's length of at most PATH_MAX, the path and a seal, whole).
constexpr quint32 kMostPathBytes = 4096;
bool WritingShaped(const Head& h) {
    if (h.bytes.size() < 4) return false;
    const quint32 length = BigEndian(h.bytes.constData());
    return length > 0 && length <= kMostPathBytes && h.size >= 4 + qint64(length) + kSealBytes;
}

struct Kind {
    const char* suffix;
    const char* kind;      // what its seals are bound to (NoteBinding)
    EmptyNoteShape empty;  // what the note holds when it holds nothing
    qsizetype mostHead;    // the bytes its first sealed piece takes at most
    bool (*readable)(const Head&);  // of a note in the last version's format
    // The bytes an emptied note keeps at most: its header, or the last version's first line and that line's seal.
    qsizetype EmptiedSize() const { return std::max(empty.head.size() + empty.headSeal, empty.earlierHead.size() + empty.earlierHeadSeal); }
};

constexpr QByteArrayView Line(const char* text) { return QByteArrayView(text, qsizetype(std::char_traits<char>::length(text))); }

const Kind kKinds[] = {
    {".moves", "moves", OneFormatNoteShape(Line(kMovesMagic)), sizeof kMovesMagic - 1 + 8 + 2 * 4096 + kSealBytes, MovesSealed},
    {".writing", "writing", OneFormatNoteShape({}), 4, WritingReadable},
    {".inplace", "undo", OneFormatNoteShape(Line(kUndoMagic), kSealBytes), sizeof kUndoMagic - 1 + kSealBytes, UndoSealed},
    {".library-move", "library-move", OneFormatNoteShape(Line(kLibraryMoveMagic), 0, Line(kEndedEarlierLibraryMove)),
     sizeof kLibraryMoveMagic - 1 + 4 + kMostLibraryMovePart + kSealBytes, LibraryMoveSealed},
};

QString UserName(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// What is said of the note at `path`, or "" when it holds nothing this home cannot read.
QString Judge(const LibraryPlace& place, const Kind& kind, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // What stands at the name and is not a regular file (a link, a FIFO) is no note of a home:
    // the load says it, and the notes' writers never write into it.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return QString();
    const bool anotherUser = st.st_uid != ::geteuid();
    if (!anotherUser && st.st_nlink != 1) return QString();
    // Another user's note that holds no more than an emptied one is not looked into; one this
    // user may read is judged by its bytes (nothing of it can be sealed with this user's key).
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    Head head{place, {}, 0};
    head.size = same ? opened.st_size : st.st_size;
    if (same) {
        head.bytes.resize(qsizetype(std::min<qint64>(head.size, std::max<qsizetype>({kind.mostHead, kind.EmptiedSize(), kNoteHeaderBytes}))));
        const qint64 got = ReadAt(fd, head.bytes.data(), head.bytes.size(), 0);
        head.bytes.resize(qsizetype(std::max<qint64>(got, 0)));
    }
    bool nothing = same ? NoteHoldsNothing(fd, head.size, kind.empty) : head.size <= kind.EmptiedSize();
    // A file of this user's that is no note of the program's by its first line (or shape) is not
    // another home's note: the note's writer refuses it, and says why, when the command needs it.
    const bool oneFormat = head.bytes.startsWith(NoteHeadLine());
    const bool noteShaped = oneFormat || (kind.empty.earlierHead.isEmpty() ? WritingShaped(head) : head.bytes.startsWith(kind.empty.earlierHead));
    if (!nothing && !anotherUser && same && !noteShaped) nothing = true;
    // One this home sealed for the command in force in the library's history is a cut command of
    // its own that the load did not finish (a folder it could not write, a full disk): the next
    // command would move the history on, and the note would never act again.
    const bool ours = !nothing && !anotherUser && same &&
                      (oneFormat ? NoteHeaderHolds(head.bytes, Binding(place, kind.kind)) : kind.readable(head));
    if (fd >= 0) ::close(fd);
    if (nothing) return QString();
    if (ours)
        return QStringLiteral("%1 holds a command of this home that was cut off and is not finished yet. Open the Library "
                              "again (Library > Open, or start the program again) to finish that command.")
            .arg(path);
    if (anotherUser)
        return QStringLiteral("%1 belongs to the user %2 and holds a command of theirs that was cut off. Open the Library as "
                              "%2 to finish that command.")
            .arg(path, UserName(st.st_uid));
    return QStringLiteral("%1 holds a command that was cut off in another home (another account or computer, whose key "
                          "sealed it). Open the Library there to finish that command.")
        .arg(path);
}

}  // namespace

QString ForeignNotesText(const LibraryPlace& place) {
    if (place.recordFile.isEmpty()) return QString();
    QStringList lines;
    for (const Kind& kind : kKinds)
        if (const QString line = Judge(place, kind, place.NoteAt(QLatin1String(kind.suffix))); !line.isEmpty()) lines << line;
    if (lines.isEmpty()) return QString();
    lines << QStringLiteral("Until then no track of the Library is moved or written here.");
    return lines.join(kLineBreak);
}

}  // namespace fs

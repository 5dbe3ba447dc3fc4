#include "platform/fs/note_format.h"

#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/fs/replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace fs {

namespace {

// A last entry whose seal fails and ends in this many zeros (with zeros only after it) is an
// append a power cut tore; a seal has so many zeros by chance once in 2^64.
constexpr qsizetype kTornTailBytes = 8;

// The magic before the version.
constexpr qsizetype kNoteMagicBytes = kNoteHeadLineBytes - 2;

const QByteArray& NoteHeadLineBytes() {
    static const QByteArray line = NoteHeadLine().toByteArray();
    return line;
}

// What an entry's seal is made over: the seal before it, its length and its body.
QByteArray ChainedBytes(QByteArrayView chain, const char* length, QByteArrayView body) {
    QByteArray bytes;
    bytes.reserve(chain.size() + kNoteLengthBytes + body.size());
    bytes.append(chain).append(length, kNoteLengthBytes).append(body);
    return bytes;
}

NoteWalk ForeignWalk(NoteWalk walk, const QString& reason) {
    walk.form = NoteForm::Foreign;
    walk.reason = reason;
    walk.chain.clear();
    return walk;
}

NoteWalk UnreadableWalk(NoteWalk walk) {
    walk.form = NoteForm::Unreadable;
    walk.reason = detail::SystemReason(errno ? errno : EIO);
    walk.chain.clear();
    return walk;
}

QString NotThisLibrarysNote() { return QStringLiteral("it was not written by this program for this Library's last command"); }

}  // namespace

void PutNoteNumber(QByteArray* out, quint64 n, int bytes) {
    for (int i = 0; i < bytes; ++i) out->append(char((n >> (8 * i)) & 0xFF));
}

quint64 NoteNumber(const char* in, int bytes) {
    quint64 n = 0;
    for (int i = bytes - 1; i >= 0; --i) n = (n << 8) | quint8(in[i]);
    return n;
}

QByteArray NoteHeader(QByteArrayView binding, QByteArray* chain) {
    const QByteArray seal = SealNote(binding, NoteHeadLineBytes());
    if (seal.size() != kNoteSealBytes) return {};
    *chain = seal;
    return NoteHeadLineBytes() + seal;
}

QByteArray NoteEntry(QByteArrayView binding, QByteArray* chain, QByteArrayView body) {
    if (body.isEmpty() || body.size() > kMostNoteEntryBytes) return {};
    QByteArray entry;
    PutNoteNumber(&entry, quint64(body.size()), kNoteLengthBytes);
    const QByteArray seal = SealNote(binding, ChainedBytes(*chain, entry.constData(), body));
    if (seal.size() != kNoteSealBytes) return {};
    *chain = seal;
    entry.reserve(kNoteLengthBytes + body.size() + kNoteSealBytes);
    return entry.append(body).append(seal);
}

bool NoteHeaderHolds(QByteArrayView head, QByteArrayView binding) {
    return head.size() >= kNoteHeaderBytes && head.startsWith(NoteHeadLine()) &&
           NoteSealHolds(binding, NoteHeadLine(), head.sliced(kNoteHeadLineBytes, kNoteSealBytes));
}

bool IsOneFormatNote(int fd, qint64 size) {
    QByteArray lead(qsizetype(std::min<qint64>(size, kNoteHeadLineBytes)), '\0');
    return ReadAt(fd, lead.data(), lead.size(), 0) == lead.size() && NoteHeadLine().startsWith(lead);
}

bool NoteZerosFrom(int fd, qint64 from, qint64 size) {
    static constexpr qint64 kPiece = 1 << 16;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (qint64 at = from; at < size;) {
        const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
        if (data < 0) return errno == ENXIO;  // holes only up to the end
        at = std::max<qint64>(at, data);
        if (at >= size) return true;
        const qint64 got = ReadAt(fd, piece.data(), std::min(kPiece, size - at), at);
        if (got <= 0) return false;
        if (piece.left(qsizetype(got)).count('\0') != got) return false;
        at += got;
    }
    return true;
}

NoteWalk WalkNote(int fd, qint64 size, QByteArrayView binding, const std::function<bool(QByteArrayView body)>& each) {
    NoteWalk walk;
    if (size > kMostNoteBytes) return ForeignWalk(walk, QStringLiteral("it is larger than %1 bytes").arg(kMostNoteBytes));
    if (size <= 0) return walk;
    QByteArray header(qsizetype(std::min(size, kNoteHeaderBytes)), '\0');
    if (ReadAt(fd, header.data(), header.size(), 0) != header.size()) return UnreadableWalk(walk);
    const QByteArray& line = NoteHeadLineBytes();
    const QByteArrayView lead = QByteArrayView(header).first(std::min<qsizetype>(header.size(), line.size()));
    if (lead != QByteArrayView(line).first(lead.size())) {
        // A first write that a power cut lost, or kept in part, reads as its first bytes and zeros.
        qsizetype same = 0;
        while (same < lead.size() && lead[same] == line[same]) ++same;
        if (NoteZerosFrom(fd, same, size)) return walk;
        if (lead.size() == line.size() && lead.first(kNoteMagicBytes) == NoteHeadLine().first(kNoteMagicBytes))
            return ForeignWalk(walk, QStringLiteral("it was written in format %1 of the program's notes, which this version does not read")
                                     .arg(NoteNumber(lead.data() + kNoteMagicBytes, 2)));
        return ForeignWalk(walk, QStringLiteral("it is not a note of this program"));
    }
    // A header cut short holds no entry.
    if (size < kNoteHeaderBytes) return walk;
    const QByteArrayView headerSeal = QByteArrayView(header).sliced(line.size());
    if (!NoteHeaderHolds(header, binding)) {
        // Emptied to its header in another home or by an earlier command: nothing to act on.
        if (NoteZerosFrom(fd, kNoteHeaderBytes, size)) return walk;
        return ForeignWalk(walk, NotThisLibrarysNote());
    }
    walk.form = NoteForm::Sealed;
    walk.chain = headerSeal.toByteArray();
    walk.wholeEnd = kNoteHeaderBytes;
    QByteArray entry;
    for (qint64 at = kNoteHeaderBytes; size - at >= kNoteLengthBytes;) {
        char length[kNoteLengthBytes];
        if (ReadAt(fd, length, kNoteLengthBytes, at) != kNoteLengthBytes) return UnreadableWalk(walk);
        const qint64 n = qint64(NoteNumber(length, kNoteLengthBytes));
        if (n == 0) {
            // An append whose data a power cut lost: zeros up to the end.
            if (NoteZerosFrom(fd, at, size)) break;
            return ForeignWalk(walk, QStringLiteral("it holds an entry that is not this program's"));
        }
        if (n > kMostNoteEntryBytes)
            return ForeignWalk(walk, QStringLiteral("it holds an entry longer than %1 bytes").arg(kMostNoteEntryBytes));
        const qint64 end = at + kNoteLengthBytes + n + kNoteSealBytes;
        if (end > size) break;  // an append cut short
        // A hole where the entry's bytes should be (its length on the disk, its data not, or a
        // crafted length) is not read: with nothing but zeros from it on, an append a power cut
        // lost.
        if (const off_t hole = ::lseek(fd, off_t(at), SEEK_HOLE); hole >= 0 && qint64(hole) < end) {
            if (NoteZerosFrom(fd, hole, size)) break;
            return ForeignWalk(walk, NotThisLibrarysNote());
        }
        entry.resize(qsizetype(n + kNoteSealBytes));
        if (ReadAt(fd, entry.data(), entry.size(), at + kNoteLengthBytes) != entry.size()) return UnreadableWalk(walk);
        const QByteArrayView body = QByteArrayView(entry).first(qsizetype(n));
        const QByteArrayView seal = QByteArrayView(entry).sliced(qsizetype(n));
        if (!NoteSealHolds(binding, ChainedBytes(walk.chain, length, body), seal)) {
            // The last append, torn by a power cut (its length on the disk, its last block not),
            // is no entry; any other seal that fails is no note of this library's.
            if (seal.last(kTornTailBytes).count('\0') == kTornTailBytes && NoteZerosFrom(fd, end, size)) break;
            return ForeignWalk(walk, NotThisLibrarysNote());
        }
        if (each && !each(body)) return ForeignWalk(walk, QStringLiteral("it holds an entry that is not this program's"));
        ++walk.entries;
        walk.chain = seal.toByteArray();
        walk.wholeEnd = at = end;
    }
    return walk;
}

}  // namespace fs

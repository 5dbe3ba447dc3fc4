#pragma once
// The one format of the program's notes beside a library's record file (the undo journal, the
// moves note, the note of the tracks being written, the library-move note). Each note gives its
// own entries' bodies; how they are framed, ordered, bounded and sealed is this file's alone.
//
// A note is its header, then its entries:
//   header: "Tunarium note\n" (14 bytes), the format's version (2 bytes), and the header's seal
//           (32 bytes) over those 16 bytes;
//   entry:  the body's length (4 bytes, 1 to kMostNoteEntryBytes), the body, and the entry's seal
//           (32 bytes) over the seal before it (the header's, for the first entry), the length and
//           the body.
// Numbers are little-endian. Every seal is fs::SealNote for the note's binding (fs::NoteBinding:
// its kind and its library's record file), so the chain of seals says that the entries are this
// user's program's, for this library's command, in the order written, none left out or added.
// The whole note is at most kMostNoteBytes.
//
// What a reader takes from a note: nothing (Empty) when it has no byte, zeros only, a header cut
// short, or a header alone or followed by zeros whatever sealed it (a note emptied in another
// home or by an earlier command holds no entry); the sealed entries (Sealed) up to its end, or up
// to the end of an append a cut left unfinished (an entry not whole, a length of 0 with zeros
// after it, or a last entry whose seal fails with nothing but zeros after it); anything else is
// Foreign and is never acted on: another magic or version, a header whose seal fails before an
// entry, a length beyond the bound, an entry whose seal fails with more after it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace fs {

inline constexpr quint16 kNoteFormatVersion = 1;
inline constexpr qint64 kNoteSealBytes = 32;
inline constexpr qint64 kNoteHeadLineBytes = 16;
inline constexpr qint64 kNoteHeaderBytes = kNoteHeadLineBytes + kNoteSealBytes;
inline constexpr qint64 kNoteLengthBytes = 4;
// No entry of any note is longer (the undo journal's entry of a few tag regions is the largest).
inline constexpr qint64 kMostNoteEntryBytes = qint64(64) << 20;
// No note is longer: one command's entries.
inline constexpr qint64 kMostNoteBytes = qint64(256) << 20;

// The header's first 16 bytes (its magic and version): what every note of this format begins with.
inline constexpr char kNoteHeadLineText[kNoteHeadLineBytes + 1] = "Tunarium note\n\x01\x00";
static_assert(kNoteFormatVersion == 1, "the head line names the format's version");
constexpr QByteArrayView NoteHeadLine() { return QByteArrayView(kNoteHeadLineText, kNoteHeadLineBytes); }

// A new note's header sealed for `binding` (SealNote: a command's first note moves the library's
// history on); `*chain` becomes its seal. Empty when no seal can be had (NoteSealFailure says why).
QByteArray NoteHeader(QByteArrayView binding, QByteArray* chain);

// `body` framed as the entry after the one whose seal is `*chain` (the header's for the first);
// `*chain` becomes the entry's seal. Empty when `body` is empty or beyond kMostNoteEntryBytes, or
// when no seal can be had (`*chain` then stays).
QByteArray NoteEntry(QByteArrayView binding, QByteArray* chain, QByteArrayView body);

// True when `head`, a note's first bytes, begins with a header of this format that holds for
// `binding` (sealed for the command in force): the note is this user's program's for that command.
bool NoteHeaderHolds(QByteArrayView head, QByteArrayView binding);

// True when the note open at `fd`, `size` bytes, is in this format as far as its first bytes
// tell (they are the start of the header, or it holds no byte): else it is some other file, or
// a note as an earlier version wrote it.
bool IsOneFormatNote(int fd, qint64 size);

enum class NoteForm { Empty, Sealed, Foreign, Unreadable };

// What a walk found in a note.
struct NoteWalk {
    NoteForm form = NoteForm::Empty;
    qint64 entries = 0;   // sealed entries given to the walk's `each`
    qint64 wholeEnd = 0;  // where the last sealed entry ends (the header's end when none; 0 when Empty)
    QByteArray chain;     // the seal an entry appended at wholeEnd follows (Sealed)
    QString reason;       // why the note is Foreign or Unreadable
};

// Walks the note open at `fd`, `size` bytes, from its start, one entry at a time (memory: one
// entry; an entry over a hole is not read), and gives each sealed entry's body to `each` in order. `each` returns false for a body
// that is no entry of its note: the note is then Foreign. Holes are passed over unread.
NoteWalk WalkNote(int fd, qint64 size, QByteArrayView binding, const std::function<bool(QByteArrayView body)>& each = {});

// True when every byte of the open file `fd` from `from` to `size` is 0 (holes are passed over
// unread, and reading stops at the first other byte).
bool NoteZerosFrom(int fd, qint64 from, qint64 size);

// A number of `bytes` bytes (at most 8) appended to `out`, least significant first, as every
// number of a note is written; NoteNumber reads one back.
void PutNoteNumber(QByteArray* out, quint64 n, int bytes);
quint64 NoteNumber(const char* in, int bytes);

}  // namespace fs

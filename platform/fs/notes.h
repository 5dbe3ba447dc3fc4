#pragma once
// The program's own notes beside a library's record file (the undo journal, the moves note, the
// library-move note, the note of the tracks a command was writing) are input like any other file:
// a library may come from a USB stick, a shared folder or another user, and so may they. A note is
// taken only as a regular file of this user's with one name, opened without blocking and read in
// memory bounded by its size; and it is acted on only when its seal holds: an HMAC over what the
// note is for (its kind, its library's record file, that library's identity and the place in its
// history of the command that wrote the note) and its bytes, under a key of this user's that never
// leaves the user's data folder. Every note is written and read in one format (note_format.h).
//
// A note acts only for the command that wrote it. Beside each record file lies this user's history
// of that library, one per key ("<record file>.history-<uid>-<key>", NoteHistoryPath): the
// library's identity (16 random bytes) and a counter, each of its two slots sealed like a note. A command moves the
// counter on once, at its first note, and the slot that says so is on the disk before that note;
// every note of the command is sealed with the identity and that counter, and a note is acted on
// only while both are the history's. A note kept and put back after a later command, or left by a
// library of the same name that was deleted (Library > Delete removes the history; Library > New
// makes a new identity), is sealed for another place and is left as it is, like a note of another
// user's. The slot written is the one not holding the counter in force, and the valid slot with the
// higher counter wins: a kill or a power cut while it is written leaves the counter before or
// after the move on, never none.
//
// What a command is: the outermost durability batch it runs (DurabilityBatch::Serial), or a
// NoteCommand that a writer outside a batch holds around its one note. A seal made outside both
// takes the counter in force and moves nothing on.
//
// The load's own recovery never moves the counter on (NoteRecovery): what it writes while it
// finishes or takes back a cut command is that command's story, and a note it reads after it
// wrote another must still be the cut command's own.
//
// Notes written before the history was kept carry no identity: such a note is acted on only while
// the library has no history of this user's yet (no command wrote a note since), and never after.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace fs {

// How a note of the program's own was found at its name.
enum class NoteState { Absent, Read, Refused, Failed };

struct NoteRead {
    NoteState state = NoteState::Absent;
    QByteArray bytes;  // the whole note, when Read
    QString reason;    // why it was refused or could not be read, for the one message that says so
};

// Reads the note at `path`: its last name opened without following a link and without blocking
// (O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), taken only when it is a regular file owned by this user with
// one link, and read whole only when it holds at most `mostBytes` (else Refused). A FIFO, device, socket,
// link, a file of another user or with a second name is Refused, and nothing is written to it.
NoteRead ReadNote(const QString& path, qint64 mostBytes);

// The size of the note open at `fd` when it holds at most `mostBytes`; -1, with the reason the
// one message gives ("it is larger than … bytes", or the system's), when it holds more or its
// status cannot be had. A note is read only within this bound.
qint64 NoteSizeWithin(int fd, qint64 mostBytes, QString* reason);

// The same checks, for a note parsed as it is read: an open descriptor (the caller closes it), or -1
// with *state Absent, Refused or Failed and *reason set.
int OpenNote(const QString& path, NoteState* state, QString* reason);

// The one way the program opens a note of its own to write it (the undo journal, the moves note,
// the note of the tracks being written, the library-move note): with OpenNote's checks, for
// reading and writing; where nothing is at its name and `create`, made for this user alone
// (`*made` then true; the caller flushes its folder before the note is relied on). -1 with *state
// Refused (anything but a regular file of this user's with one name, never opened for writing),
// Absent (none there, not made) or Failed, and *reason set.
int OpenNoteToWrite(const QString& path, bool create, NoteState* state, QString* reason, bool* made = nullptr);

// The one walk the notes' readers take to a name they give: from the folder `top` one name at a
// time, no link followed, to the folder that holds the last name of `below` (a "/"-separated path
// below `top`). Returns that folder as an O_PATH descriptor, its last name in `name`; -1 when
// `below` is empty or has an empty, "." or ".." part, or a folder on the way is missing, a link or
// no folder.
int OpenFolderOfNameBelow(const QString& top, const QString& below, QByteArray* name);

// What a note is for: its kind (e.g. "undo", "moves", "library-move", "writing") and the absolute path of
// the library's record file it belongs to, joined so that no two (kind, path) pairs give the same bytes.
QByteArray NoteBinding(QByteArrayView kind, const QString& recordFile);

// A 32-byte HMAC-SHA256 over `binding` and `bytes` with this user's note key: 32 random bytes kept at
// mode 0600 in the user's data folder (QStandardPaths GenericDataLocation + "/OrvoTunarium/notes.key"),
// made at first use. The key's folder is used only when it is the user's own and no one else may
// write into it (one of the user's own that others may write into is narrowed first). The key is
// written and flushed under a work name ("notes.key.new-…") that then takes the key's name without
// replacing anything, so a kill or a power cut leaves no key, the whole key or a work file, which
// the next use clears. A file at the key's name that cannot be the key (not a regular file of the
// user's with one name holding 32 bytes) is set aside beside it ("notes.key.set-aside-…") and a key
// made anew; a key of the user's that others may read is narrowed to 0600 and used; on a filesystem
// that keeps no modes (FAT, exFAT) the key is used whatever its mode. Each of these is said once
// (SetNoteKeyNoticeHandler). Empty when no key can be had.
QByteArray SealNote(QByteArrayView binding, QByteArrayView bytes);

// Why the last SealNote gave no seal when the library's history of commands could not be written
// or stands refused: as a failed write or flush of the note itself would be said (the system's
// reason after a failed flush, the file and the reason otherwise). Empty when the seal failed for
// want of the key (or the last one was made).
QString NoteSealFailure();

// True only when `seal` is SealNote(binding, bytes) under this user's key (compared in constant time).
bool NoteSealHolds(QByteArrayView binding, QByteArrayView bytes, QByteArrayView seal);

// The handler that says what became of the key (set aside and made anew, on a filesystem without
// modes, not usable and why), each text once per run. Texts that came before a handler was set
// are given to it when it is set.
void SetNoteKeyNoticeHandler(std::function<void(const QString& text)> handler);

// The history of the library whose record file is `recordFile`, as this user keeps it beside it
// (its path resolved as NoteBinding resolves it).
QString NoteHistoryPath(const QString& recordFile);

// Gives the library of `recordFile` a new identity (Library > New): notes that another library of
// the same name left beside it never act for this one. False, with the reason, when its history
// cannot be written (a file at its name that is not this user's program's is left as it is).
bool MakeNoteHistoryAnew(const QString& recordFile, QString* error = nullptr);

// Held while the load finishes or takes back a cut command: the notes sealed meanwhile take the
// counter in force (that command's), and none moves it on.
class NoteRecovery {
public:
    NoteRecovery();
    ~NoteRecovery();
    NoteRecovery(const NoteRecovery&) = delete;
    NoteRecovery& operator=(const NoteRecovery&) = delete;
};

// Held by a writer outside a durability batch around the notes of its one command (a tag written
// in place alone): they are one command's, and the first moves the counter on.
class NoteCommand {
public:
    NoteCommand();
    ~NoteCommand();
    NoteCommand(const NoteCommand&) = delete;
    NoteCommand& operator=(const NoteCommand&) = delete;
};

namespace detail {
// Tests: whether the filesystem of an open file keeps no modes (empty: asked of the filesystem).
void SetNoModesCheckForTests(std::function<bool(int fd)> check);
}  // namespace detail

}  // namespace fs

#pragma once
// The program's own notes beside a library's record file (the undo journal, the moves note, the
// library-move note, the note of the tracks a command was writing) are input like any other file:
// a library may come from a USB stick, a shared folder or another user, and so may they. A note is
// taken only as a regular file of this user's with one name, opened without blocking and read in
// memory bounded by its size; and it is acted on only when its seal holds: an HMAC over what the
// note is for (its kind and its library's record file) and its bytes, under a key of this user's
// that never leaves the user's data folder.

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

// The same checks, for a note parsed as it is read: an open descriptor (the caller closes it), or -1
// with *state Absent, Refused or Failed and *reason set.
int OpenNote(const QString& path, NoteState* state, QString* reason);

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

// True only when `seal` is SealNote(binding, bytes) under this user's key (compared in constant time).
bool NoteSealHolds(QByteArrayView binding, QByteArrayView bytes, QByteArrayView seal);

// The handler that says what became of the key (set aside and made anew, on a filesystem without
// modes, not usable and why), each text once per run. Texts that came before a handler was set
// are given to it when it is set.
void SetNoteKeyNoticeHandler(std::function<void(const QString& text)> handler);

namespace detail {
// Tests: whether the filesystem of an open file keeps no modes (empty: asked of the filesystem).
void SetNoModesCheckForTests(std::function<bool(int fd)> check);
}  // namespace detail

}  // namespace fs

#pragma once
// Inside the notes module: what binds a note's seal to the command that wrote it (notes.h says
// what the history is). notes.cpp seals and checks; note_history.cpp keeps the history.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace fs::detail {

// The record file's path as notes are bound to it: absolute, links on the way resolved.
QString BoundRecordFile(const QString& recordFile);

// The seal of `bytes` for `binding` under this user's note key alone, bound to no history: what
// the history's own slots are sealed with, and what SealNote gives a note of a library that has
// no history yet. Empty when no key can be had.
QByteArray UnboundSeal(QByteArrayView binding, QByteArrayView bytes);

// The binding a seal of `binding` (a NoteBinding) is made or checked with: `binding` joined with
// its library's identity and the place of the command the note is for. `writing`: for a note
// about to be written, whose command's first note moves the library's history on (flushed before
// this returns). False when a note of that library can be neither written nor acted on now (a
// history that is not this user's program's, or that cannot be written): no seal holds then. A
// library without a history (none of its commands wrote a note since the history was kept) binds
// its notes as earlier versions did: to the kind and the record file alone.
bool BindToHistory(QByteArrayView binding, bool writing, QByteArray* bound);

// The seal that a note of `binding` holding `bytes` has when it is for the command in force (no
// counter moved on): empty when none can hold.
QByteArray CurrentSeal(QByteArrayView binding, QByteArrayView bytes);

// True when the 32-byte seals are the same (compared in constant time).
bool SealsEqual(QByteArrayView expected, QByteArrayView seal);

// Said once, like what became of the key (SetNoteKeyNoticeHandler).
void SayNoteNotice(const QString& text);

// Writes the `n` bytes at `data` at `offset` of `fd`, again after a short write or an interrupted
// one: false with errno set (ENOSPC for a write that took nothing) when they could not all go.
bool WriteAllAt(int fd, const char* data, qint64 n, qint64 offset);

}  // namespace fs::detail

#pragma once
// A copy of a file into a folder where nothing has its name yet, named only once its data is on
// the disk with the other copies of the running durability batch.

#include <QString>

namespace fs {

// Copies the regular file `source` to `target`, where the caller has just seen nothing (the
// source stays; the copy gets the mode any new file gets and times of its own, as
// ReplaceFileWithCopy gives them). Inside a durability batch the copy is whole when this
// returns but takes the name `target` only at the batch's next flush (FlushNow, End, or the
// batch's second), after the data of every copy waiting then is flushed together (each
// filesystem once where they are many): no name ever points at a copy that a power cut would
// leave empty, and a kill before that flush leaves nothing at `target`. A copy that cannot be
// flushed or named then is a failure of the batch, and `target` stays as it was. Outside a
// batch as ReplaceFileWithCopy. False, with the system's reason, when the copy cannot be made.
bool CopyNewFileAtFlush(const QString& target, const QString& source, QString* error = nullptr);

}  // namespace fs

#pragma once
// Symbolic links that a command makes anew: a track that is the user's link, carried to another
// folder, keeps pointing at its file only when its link is made again with a text that reaches
// that file from the new place (a link's relative text is read from the folder that holds it).

#include "platform/fs/fs.h"

#include <QByteArray>
#include <QString>

namespace fs {

// Makes the symbolic link `name` with the text `text` in the open folder `folder` when that name
// is free (the link's path `target`, for messages and the folder's flush): a name already taken
// is a Conflict, and stays as it is. The new name reaches the disk with its folder, at once or
// at the durability batch's next flush, as PlaceFileNoReplaceAt's does. Failed, with the
// system's reason, when the link cannot be made or its folder not flushed (the link then goes).
MoveOutcome PlaceLinkNoReplaceAt(int folder, const QByteArray& name, const QByteArray& text, const QString& target,
                                 QString* error = nullptr);

}  // namespace fs

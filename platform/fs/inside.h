#pragma once
// Names a command is about to make inside a folder it means: a copy in the folder the user
// chose, a track in its album folder, a mirror below the backup folder. The names come from
// records and folders that other programs and other computers may have written, so where the
// file is made is looked at on the disk, one name at a time from the folder, never by the
// path's text alone.

#include <QString>
#include <QStringView>

namespace fs {

// True when `name` is one plain name of a folder's entry: not empty, not "." or "..", and
// holding neither "/" nor a NUL character.
bool IsPlainName(QStringView name);

// True when no level of `path` is "." or ".." and it holds no NUL character: a path that says
// where it is without climbing back (empty levels, "a//b", are no levels).
bool IsPlainPath(QStringView path);

// Why the file or folder `path` would not lie inside the folder `folder` if it were made there
// now; "" when it would. The part of `path` after `folder` (which `path` must start with, a "/"
// between them) is a chain of plain names (IsPlainName), walked from `folder` one name at a
// time without following a symbolic link: every folder on the way that is there already is a
// real folder inside the one before (a link there, even to a folder inside, is refused), and
// those not there yet are made inside (a file on the way, or a folder this user may not pass,
// leads nowhere: the name cannot be made there at all, which its making says). What stands at the last name
// is for the caller to judge (a link there is replaced, never written through, by the helpers
// of this layer). `folder` itself is taken as it is, links and all: it is the folder meant.
QString OutsideReason(const QString& folder, const QString& path);

// Why a file named `name` made in the folder `folder` (which lies in `top`, or is `top`) would
// not lie in that folder itself; "" when it would: `name` is one plain name, and `folder` with
// it lies inside `top` as OutsideReason has it.
QString FileInFolderReason(const QString& top, const QString& folder, const QString& name);

}  // namespace fs

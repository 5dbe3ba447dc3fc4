#pragma once
// Opening a file to read with the one look at its path that also tells whether the path names
// the file itself (no link at its last name): for a reader that later relies on the path still
// naming the file it read.

#include <QString>

#include <sys/stat.h>

namespace fs {

// Opens the regular file `path` to read as OpenRegularFileToRead does: nothing but a regular
// file is opened (anything else, a device or a FIFO reached through a linked folder too, is
// refused by its status before any open), and the open never waits (O_NONBLOCK stays set,
// O_NOCTTY). The status is taken without following a link at the path's last name
// (AT_SYMLINK_NOFOLLOW), and a regular file there is opened with O_NOFOLLOW, so that the one
// look tells whether the path names the file itself. A link at the name is opened through it
// (the status of the file it names, then the open). `opened` receives the open file's status
// (fstat); `itself` is true when the path named that very file (the same device and inode) at
// its last name when it was looked at, false for a link there or a file swapped in between the
// look and the open. -1 with errno set on failure (EISDIR, EINVAL for anything but a regular
// file).
int OpenRegularFileItselfToRead(const QString& path, struct stat* opened, bool* itself);

}  // namespace fs

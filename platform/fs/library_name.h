#pragma once
// A name inside a library's main folder, as the load looks up the names its notes give: from the
// main folder one name at a time, no link followed, so that a note naming a path through a link
// leads outside the library nowhere.

#include "platform/fs/fs.h"
#include "platform/fs/library_place.h"
#include "platform/fs/notes.h"

#include <QByteArray>
#include <QLatin1Char>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

// A name inside the library's main folder, looked up from it one name at a time without
// following a link: the folder that holds it (an O_PATH descriptor) and its last name.
class LibraryName {
public:
    LibraryName(const LibraryPlace& place, const QString& path) {
        if (place.folder.isEmpty()) return;
        const QString root = place.folder.endsWith(QLatin1Char('/')) ? place.folder : place.folder + QLatin1Char('/');
        if (!path.startsWith(root)) return;
        folder_ = OpenFolderOfNameBelow(root, path.mid(root.size()), &name_);
        if (folder_ < 0 || ::fstat(folder_, &folderStat_) != 0 ||
            ::fstatat(folder_, name_.constData(), &stat_, AT_SYMLINK_NOFOLLOW) != 0) {
            Close();
            return;
        }
        path_ = path;
    }
    ~LibraryName() { Close(); }
    LibraryName(const LibraryName&) = delete;
    LibraryName& operator=(const LibraryName&) = delete;

    // True when the name is there, inside the library folder.
    bool Found() const { return folder_ >= 0; }
    const struct stat& Stat() const { return stat_; }
    // True when both are one directory entry (the same name in one folder).
    bool SameEntry(const LibraryName& other) const {
        return folderStat_.st_dev == other.folderStat_.st_dev && folderStat_.st_ino == other.folderStat_.st_ino &&
               name_ == other.name_;
    }
    bool Remove(QString* reason) const { return RemoveNameAt(folder_, name_, path_, reason); }

private:
    void Close() {
        if (folder_ >= 0) ::close(folder_);
        folder_ = -1;
    }
    int folder_ = -1;
    QByteArray name_;
    QString path_;
    struct stat folderStat_ {};
    struct stat stat_ {};
};

}  // namespace fs

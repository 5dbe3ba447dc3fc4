#pragma once
// A name inside the open library's folder, as the load looks up the names its notes give: from
// the library folder one name at a time, no link followed, so that a note naming a path through
// a link leads outside the library nowhere.

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace txn {

// A name inside the library folder, looked up from it one name at a time without following a
// link: the folder that holds it (an O_PATH descriptor) and its last name.
class LibraryName {
public:
    explicit LibraryName(const QString& path) {
        const QString root = AddTrailingBackslash(LibraryFolder);
        if (LibraryFolder.isEmpty() || !path.startsWith(root)) return;
        const QStringList names = path.mid(root.size()).split(QLatin1Char('/'));
        for (const QString& n : names)
            if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..")) return;
        folder_ = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (qsizetype i = 0; folder_ >= 0 && i + 1 < names.size(); ++i) {
            const int next = ::openat(folder_, QFile::encodeName(names.at(i)).constData(),
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(folder_);
            folder_ = next;
        }
        name_ = QFile::encodeName(names.last());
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
    bool Remove(QString* reason) const { return txn::RemoveNameAt(folder_, name_, path_, reason); }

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

}  // namespace txn

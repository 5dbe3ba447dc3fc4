// Removal of the work files that killed commands left beside the library's files and the
// backup's copies.

#include "app/library/txn/command_transaction.h"
#include "app/library/txn/leftovers.h"

#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QStringList WorkFileCandidates(const QString& folder) {
    QStringList names;
    const QByteArray encoded = QFile::encodeName(dirlist::Normalized(folder));
    DIR* dir = ::opendir(encoded.constData());
    if (!dir) return names;
    const int dirFd = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (fs::KeyOfNameBeside(name).isEmpty()) continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.append(name);
    }
    ::closedir(dir);
    return names;
}

FolderWorkFiles::FolderWorkFiles(const QString& folder, const QStringList& candidates) : folder_(folder) {
    for (const QString& name : candidates)
        if (const QString key = fs::KeyOfNameBeside(name); !key.isEmpty()) byKey_[key].append(name);
}

QStringList FolderWorkFiles::TakeMadeFor(const QString& name) {
    QStringList paths;
    if (byKey_.isEmpty()) return paths;
    for (const QString& work : TakeNamesMadeFor(name)) paths.append(dirlist::Join(folder_, work));
    return paths;
}

int FolderWorkFiles::RemoveMadeFor(const QString& name) {
    int removed = 0;
    for (const QString& path : TakeMadeFor(name)) {
        // Looked at again just before it goes: only a regular file is removed.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && txn::RemoveWorkFile(path))
            ++removed;
    }
    return removed;
}

int RemoveWorkFilesMadeFor(const QString& folder, const QStringList& candidates, const QSet<QString>& bases) {
    if (candidates.isEmpty() || bases.isEmpty()) return 0;
    FolderWorkFiles work(folder, candidates);
    int removed = 0;
    for (const QString& base : bases) removed += work.RemoveMadeFor(base);
    return removed;
}

int RemoveWorkFilesBeside(const QStringList& paths) {
    QHash<QString, QSet<QString>> byFolder;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        byFolder[info.absolutePath()].insert(info.fileName());
    }
    int removed = 0;
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
        removed += RemoveWorkFilesMadeFor(it.key(), WorkFileCandidates(it.key()), it.value());
    return removed;
}

int WorkFileSweep::RemoveBeside(const QString& path) {
    // A file right inside the last one's folder is handed to that folder's listing as it is.
    if (lastWork_ && path.startsWith(last_) && path.indexOf(QLatin1Char('/'), last_.size()) < 0)
        return lastWork_->IsEmpty() ? 0 : lastWork_->RemoveMadeFor(path.mid(last_.size()));
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    auto it = listed_.find(folder);
    if (it == listed_.end()) it = listed_.insert(folder, FolderWorkFiles(folder));
    // Kept: the listing just made or found (an insert may move the hash's values; the next one
    // sets this anew).
    lastWork_ = &it.value();
    last_ = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return lastWork_->RemoveMadeFor(info.fileName());
}

int RemoveQuarantineLeftovers(const QString& folder) {
    const QStringList candidates = WorkFileCandidates(folder);
    if (candidates.isEmpty()) return 0;
    // The work files of a file that is in the folder go; the others are copies cut short.
    QStringList files;
    dirlist::ListFolder(folder, QStringLiteral("*"), nullptr, &files);
    QSet<QString> present;
    for (const QString& name : std::as_const(files)) {
        struct stat st {};
        if (fs::KeyOfNameBeside(name).isEmpty() &&
            ::lstat(QFile::encodeName(dirlist::Join(folder, name)).constData(), &st) == 0 && S_ISREG(st.st_mode))
            present.insert(name);
    }
    int removed = RemoveWorkFilesMadeFor(folder, candidates, present);
    for (const QString& name : candidates) {
        const QString path = dirlist::Join(folder, name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && txn::MoveToTrash(path)) ++removed;
    }
    return removed;
}

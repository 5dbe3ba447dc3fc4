// Removal of the work files that killed commands left beside the library's files and the
// backup's copies.

#include "app/library/leftovers.h"

#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads the folder once with the raw directory calls. Where the entry type is not given
// (DT_UNKNOWN), it is looked up relative to the open folder without following links, so a link
// never counts as a regular file.
QStringList WorkFileCandidates(const QString& folder) {
    QStringList names;
    const QByteArray encoded = QFile::encodeName(dirlist::Normalized(folder));
    DIR* dir = ::opendir(encoded.constData());
    if (!dir) return names;
    const int dirFd = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // Names that are not work-file names (empty base) are passed over before any stat.
        if (fs::BaseOfNameBeside(name).isEmpty()) continue;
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

int RemoveWorkFilesOf(const QString& folder, const QStringList& candidates, const QSet<QString>& bases) {
    int removed = 0;
    for (const QString& name : candidates) {
        const QString base = fs::BaseOfNameBeside(name);
        // A candidate is removed only when its base is in `bases`. For example, "Song.mp3.~ab12cd"
        // has the base "Song.mp3".
        if (base.isEmpty() || !bases.contains(base)) continue;
        // Looked at again just before it goes: only a regular file is removed.
        const QByteArray path = QFile::encodeName(dirlist::Join(folder, name));
        struct stat st {};
        // lstat does not follow a link that appeared at this name since the listing, so such a
        // link stays. An unlink that fails is simply not counted.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

int RemoveWorkFilesBeside(const QStringList& paths) {
    // Paths are grouped by folder, so each folder is listed once however many of its files are
    // given.
    QHash<QString, QSet<QString>> byFolder;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        byFolder[info.absolutePath()].insert(info.fileName());
    }
    int removed = 0;
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
        removed += RemoveWorkFilesOf(it.key(), WorkFileCandidates(it.key()), it.value());
    return removed;
}

int RemoveQuarantineLeftovers(const QString& folder) {
    const QStringList candidates = WorkFileCandidates(folder);
    if (candidates.isEmpty()) return 0;
    QSet<QString> present;
    for (const QString& name : candidates) {
        const QString base = fs::BaseOfNameBeside(name);
        struct stat st {};
        // stat follows links here, so a base that is a link to a regular file counts as present.
        if (::stat(QFile::encodeName(dirlist::Join(folder, base)).constData(), &st) == 0 && S_ISREG(st.st_mode))
            present.insert(base);
    }
    // With no base file present, nothing is removed in this step.
    int removed = present.isEmpty() ? 0 : RemoveWorkFilesOf(folder, candidates, present);
    for (const QString& name : candidates) {
        const QString base = fs::BaseOfNameBeside(name);
        // Work files whose base file is present were handled above. A non-MP3 base without its
        // file stays untouched.
        if (present.contains(base) || !base.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) continue;
        // Only moves the trash accepted are counted, so the result sums the removals and the
        // trashed files.
        if (fs::MoveToTrash(dirlist::Join(folder, name))) ++removed;
    }
    return removed;
}

// The folder scan: collects the MP3 files of a folder tree into the scan list, reading only
// the folders whose files the library does not list in full already.

#include "app/window/base.h"

#include "app/library/tracks_guard.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/scan_known.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/tags/mpeg.h"
#include "platform/dirlist/dirlist.h"
#include "platform/listview/listview.h"

#include <QFile>
#include <QHash>
#include <QProgressBar>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

struct Base::ScanWalk {
    QHash<QString, qint64> known;  // folder -> the library's tracks there
    dirlist::LoopGuard loops;
    int unreadable = 0;  // MP3 files passed over because their names are not valid UTF-8
    QStringList unreadableFolders;  // the folders they are in
};

namespace {

bool IsDotEntry(const char* raw) { return raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)); }

// True when the entry `raw` of the open folder `dirFd` (its lstat(2) status `st`) is an MP3
// file: a name ending in ".mp3" of a regular file, or of a link to one.
bool IsMp3Entry(int dirFd, const char* raw, struct stat st) {
    const size_t n = std::strlen(raw);
    if (n < 4 || ::strcasecmp(raw + n - 4, ".mp3") != 0) return false;
    return S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && ::fstatat(dirFd, raw, &st, 0) == 0 && S_ISREG(st.st_mode));
}

bool ReadableName(const char* raw) {
    const QString name = QFile::decodeName(raw);
    return QFile::encodeName(name) == QByteArrayView(raw);
}

// The MP3 files in the open folder `fd` and in all folders below it (links to folders not
// followed); closes `fd`.
int CountTracksBelow(int fd, int depth) {
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    int n = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        struct stat st {};
        if (IsDotEntry(raw) || ::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 64)
                n += CountTracksBelow(::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                      depth + 1);
        } else if (IsMp3Entry(::dirfd(dir), raw, st)) {
            ++n;
        }
    }
    ::closedir(dir);
    return n;
}

}  // namespace

void CountUnreadableTracks(const QString& folder, bool below, int* tracks, QStringList* folders) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return;
    int here = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        struct stat st {};
        if (IsDotEntry(raw) || ReadableName(raw) || ::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!below) continue;
            const int n = CountTracksBelow(
                ::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), 0);
            if (n == 0) continue;
            *tracks += n;
            folders->append(dirlist::Join(folder, QString::fromLatin1(raw)));
        } else if (IsMp3Entry(::dirfd(dir), raw, st)) {
            ++here;
        }
    }
    ::closedir(dir);
    if (here == 0) return;
    *tracks += here;
    if (!folders->contains(folder)) folders->append(folder);
}

void Base::ClearKnownFolders() {
    KnownFolders = {QString()};
    KnownFolderTracks = {0};
    KnownFolderCount = 0;
    LastKnownFolder.clear();
}

void Base::CountKnownFolder(const QString& folder) {
    // Folders are told apart exactly: on this system "Abba" and "ABBA" are two folders.
    if (KnownFolderCount > 0 && folder == LastKnownFolder && KnownFolderTracks.size() > KnownFolderCount) {
        ++KnownFolderTracks[KnownFolderCount];
        return;
    }
    ++KnownFolderCount;
    KnownFolders.resize(KnownFolderCount + 1);
    KnownFolderTracks.resize(KnownFolderCount + 1);
    KnownFolders[KnownFolderCount] = folder;
    KnownFolderTracks[KnownFolderCount] = 1;
    LastKnownFolder = folder;
}

void Base::RefreshScan(const QString& search_path, bool MultiFolders) {
    ScanUnreadableNames = 0;
    ScanUnreadableFolders.clear();
    const QString start = dirlist::Normalized(search_path.isEmpty() ? scanWalkerFolder_ : search_path);
    if (!dirlist::CanEnter(start)) return;

    ScanWalk walk;
    if (MultiFolders) {
        // A folder may hold several entries when the table was built from rows whose folders
        // are not grouped together; its count is their sum.
        const int entries = std::min<qsizetype>({KnownFolderCount, KnownFolders.size() - 1, KnownFolderTracks.size() - 1});
        for (int f = 1; f <= entries; ++f) walk.known[KnownFolders.at(f)] += KnownFolderTracks.at(f);
    }
    ScanFolderTree(walk, start, MultiFolders);
    ScanUnreadableNames = walk.unreadable;
    ScanUnreadableFolders = walk.unreadableFolders;

    // The walker ends in the folder that holds the one read: a later call with "" reads there.
    const QString parent = dirlist::Parent(start);
    scanWalkerFolder_ = parent.isEmpty() ? start : parent;
}

void Base::ScanFolderTree(ScanWalk& walk, const QString& folder, bool multiFolders) {
    if (!scanPassOver_.isEmpty() && scanPassOver_.contains(folder)) return;
    if (!walk.loops.Enter(folder)) return;
    QStringList subFolders, names;
    int unreadable = 0;
    if (!dirlist::ListFolder(folder, QStringLiteral("*.mp3"), multiFolders ? &subFolders : nullptr, &names,
                             &unreadable)) {
        walk.loops.Leave();
        return;
    }
    if (unreadable > 0) CountUnreadableTracks(folder, multiFolders, &walk.unreadable, &walk.unreadableFolders);
    // Sub-folders first, depth first.
    for (const QString& sub : std::as_const(subFolders)) {
        if (LibraryCommandStopRequested) break;
        ScanFolderTree(walk, dirlist::Join(folder, sub), true);
    }

    const int n = static_cast<int>(names.size());
    if (n > 0 && !LibraryCommandStopRequested) {
        Label17->SetCaption(QStringLiteral("Reading Folder: ") + folder);
        // The refresh paints its progress on its own clock (about ten times a second); any
        // other scan yields as the window's loops do.
        const auto yield = [this] { return scanKnownFiles_ && scanKnownFiles_->yield ? scanKnownFiles_->yield() : YieldSometimes(); };
        bool read = true;
        if (multiFolders) {
            yield();
            // A folder the library knows is read only when it holds more names than the
            // library has tracks there.
            const auto known = walk.known.constFind(folder);
            read = known == walk.known.constEnd() || n > known.value();
        }
        // Lists one file. The library refresh lists every file: it tests each file it reads
        // for MPEG audio on the one open of its read, and only a library track's time and size
        // are taken here (they tell whether it changed). Any other scan tests every file now.
        const auto list = [&](const QString& name) {
            const QString path = dirlist::Join(folder, name);
            QString changed, length;
            if (scanKnownFiles_) {
                if (scanKnownFiles_->byPath.contains(path)) TrackFileTexts(path, &changed, &length);
            } else {
                TrackFileTexts(path, &changed, &length);
                if (!IsMpegAudioFile(path) && !(scanListsUnreadable_ && TrackCannotBeRead(path))) return;
            }
            Refresh_List->AddRow(QStringList{path, folder, name, std::move(changed), std::move(length)});
        };
        if (read) {
            if (n - 1 > ProgressBar1->minimum())
                ProgressBar1->setMaximum(n - 1);
            Refresh_List->SetSorted(false);
            const QString from = QStringLiteral(" from ") + QString::number(n) + QStringLiteral(": ");
            for (int t = 0; t < n && !LibraryCommandStopRequested; ++t) {
                const QString& name = names.at(t);
                Label18->SetCaption(QStringLiteral("Collecting track ") + QString::number(t + 1) + from + name);
                // The bar is painted when the scan yields; it takes its value then.
                if (yield() || t == n - 1) ProgressBar1->setValue(t);
                list(name);
            }
        } else if (scanKnownFiles_) {
            // The library refresh still compares the files of a folder it knows in full: a
            // file retagged elsewhere keeps the folder's count but changes its time and size.
            // The folder is not read in the sense above: no progress texts, and only new or
            // changed files are tested.
            Refresh_List->SetSorted(false);
            for (int t = 0; t < n && !LibraryCommandStopRequested; ++t) {
                yield();
                list(names.at(t));
            }
        }
    }
    walk.loops.Leave();
}

/*
 * Lists one folder with POSIX directory calls, keeping the sub-folders that can be entered and the
 * regular files (or links to them) whose names match a wildcard pattern, and sorts both by
 * NameLess. Names are decoded through QFile's file-name encoding and are dropped, with a count,
 * when the text would not encode back to the same bytes. Normalized, Parent and Join shape the
 * path strings the walks pass around. Identify, IsWithin and LoopGuard compare folders by device
 * and inode, so a folder reached by another way is still recognised. FolderWalker and FileLister
 * each hold a path and only re-read it through ListFolder when Refresh is called.
 */
#include "platform/dirlist/dirlist.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dirlist {
namespace {

bool SameFolded(QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); }

// "*" and "?" wildcards, letter case ignored; backtracks to the last "*" only.
bool WildcardMatch(QStringView name, QStringView pattern) {
    // starP is the pattern index of the latest '*' (-1 while none has been seen), and starN is the
    // name index where that star's run currently ends.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern.at(p) == QLatin1Char('?') || SameFolded(pattern.at(p), name.at(n)))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            // Retry with the star taking one more character. Example: "a*bd" against "abcbd" first
            // tries 'b' at index 1 and fails at 'c'. The star then grows until "bd" lines up at
            // index 3.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) ++p;
    // Trailing stars match an empty run, so "abc" matches "abc**". An empty pattern matches only
    // an empty name.
    return p == pattern.size();
}

// A name from the directory as a path part, or "" when it does not survive the trip to text
// and back (the file could not be opened by that name).
QString DecodeName(const char* raw) {
    // Plain ASCII names (most of them) read the same in every encoding.
    const char* end = raw;
    // The scan to the terminator also gives the length that fromLatin1 needs.
    bool ascii = true;
    for (; *end; ++end) ascii = ascii && static_cast<unsigned char>(*end) < 0x80;
    if (ascii) return QString::fromLatin1(raw, end - raw);
    QString name = QFile::decodeName(raw);
    // A name whose bytes are not valid in the file-name encoding decodes to text that encodes back
    // to other bytes. It is reported as "" so that the caller counts it rather than listing a path
    // that would not open.
    if (QFile::encodeName(name) != QByteArrayView(raw)) return QString();
    return name;
}

// Both read and search permission are needed to list a folder. The check is made relative to the
// open directory, so no full path is built.
bool Enterable(int dirFd, const char* name) { return ::faccessat(dirFd, name, R_OK | X_OK, 0) == 0; }

}  // namespace

QString Normalized(const QString& folder) {
    QString out = folder;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

QString Parent(const QString& folder) {
    const QString path = Normalized(folder);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    // "/music" gives "/", "/a/b/" gives "/a", "/" gives "/" again, and a path with no slash, such
    // as "music", gives "".
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString Join(const QString& folder, QStringView name) {
    qsizetype end = folder.size();
    while (end > 1 && folder.at(end - 1) == QLatin1Char('/')) --end;
    QString out;
    out.reserve(end + 1 + name.size());
    out.append(QStringView(folder).left(end));
    if (!out.endsWith(QLatin1Char('/'))) out.append(QLatin1Char('/'));
    out.append(name);
    return out;
}

bool Matches(QStringView name, QStringView pattern) {
    // This shortcut makes "*.*" accept every name, including names with no dot and the empty name,
    // which the wildcard walk would reject.
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) return true;
    // The common "*.ext" form needs no backtracking.
    if (pattern.size() > 1 && pattern.at(0) == QLatin1Char('*')) {
        const QStringView tail = pattern.mid(1);
        if (!tail.contains(QLatin1Char('*')) && !tail.contains(QLatin1Char('?')))
            return name.size() >= tail.size() && name.endsWith(tail, Qt::CaseInsensitive);
    }
    return WildcardMatch(name, pattern);
}

bool NameLess(QStringView a, QStringView b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Ties under case folding fall back to plain character order, so "ABC" sorts before "abc"
    // because 'A' is below 'a'.
    return c != 0 ? c < 0 : a.compare(b, Qt::CaseSensitive) < 0;
}

void SortNames(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return NameLess(a, b); });
}

bool SortedContains(const QStringList& names, QStringView name) {
    const auto at = std::lower_bound(names.begin(), names.end(), name,
                                     [](const QString& entry, QStringView wanted) { return NameLess(entry, wanted); });
    // lower_bound needs `names` sorted by NameLess. Because that order is total, an exact match,
    // if present, is the first entry not less than `name`.
    return at != names.end() && QStringView(*at) == name;
}

bool ListFolder(const QString& folder, const QString& pattern, QStringList* subFolders, QStringList* files,
                int* unreadable) {
    // The outputs are cleared first so that they are empty on every false return. `unreadable` is
    // only added to and never reset, so a caller can total it over several folders.
    if (subFolders) subFolders->clear();
    if (files) files->clear();
    if (folder.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir) return false;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        // Skips "." and "..".
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        unsigned char type = entry->d_type;
        bool link = type == DT_LNK;
        // Some file systems leave d_type unset. A non-following fstatat then tells link, folder or
        // regular file apart. An entry that vanished meanwhile is skipped.
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            link = S_ISLNK(st.st_mode);
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && !link) {
            // With no subFolders list, a folder is dropped here and never reaches the file checks.
            // Folders that cannot be read and searched are left out without being counted.
            if (!subFolders || !Enterable(fd, raw)) continue;
            const QString name = DecodeName(raw);
            if (!name.isEmpty()) subFolders->append(name);
            else if (unreadable) ++*unreadable;
            continue;
        }
        if (!files) continue;
        const QString name = DecodeName(raw);
        // A name that cannot be decoded is counted when its readable form would be listed.
        const bool readable = !name.isEmpty();
        // The pattern is tested before the link is followed, so non-matching links cost no extra
        // stat. An undecodable name is matched by its lossy decoded form so that it is counted
        // only when it would have been listed.
        if (!Matches(readable ? name : QFile::decodeName(raw), pattern)) continue;
        if (link) {
            // A link counts as a file only when it leads to one; links to folders are never
            // followed.
            struct stat st{};
            // This call follows the link. A broken link, or one to a folder, device or other
            // non-regular target, is skipped.
            if (::fstatat(fd, raw, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        } else if (type != DT_REG) {
            continue;  // devices, pipes and sockets are no files to read
        }
        if (readable) files->append(name);
        else if (unreadable) ++*unreadable;
    }
    ::closedir(dir);
    // readdir returns entries in no set order, so both lists are sorted only after the whole
    // folder has been read.
    if (subFolders) SortNames(*subFolders);
    if (files) SortNames(*files);
    return true;
}

bool CanEnter(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(folder);
    struct stat st{};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // stat follows links, so a path that passes through a link to a folder can be entered even
    // though listings never show such links.
    return ::access(path.constData(), R_OK | X_OK) == 0;
}

bool Identify(const QString& folder, FolderId* id) {
    struct stat st{};
    // stat follows links here too. `id` is left untouched on failure.
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0) return false;
    id->device = static_cast<quint64>(st.st_dev);
    id->inode = static_cast<quint64>(st.st_ino);
    return true;
}

bool IsWithin(const QString& folder, const QString& ancestor) {
    FolderId top;
    // The ancestor is identified once. Each folder on the climb is compared with it by device and
    // inode, not by path text.
    if (folder.isEmpty() || !Identify(ancestor, &top)) return false;
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool within = false;
    // Each step climbs to the real parent; the root is its own parent. The bound guards
    // against a file system that never says so.
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat st{};
        if (::fstat(fd, &st) != 0) break;
        const FolderId here{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
        if (here == top) {
            within = true;
            break;
        }
        // ".." opened from the descriptor is the real parent of the folder, whatever path text led
        // to it.
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) break;
        struct stat up{};
        // At the root, ".." is the root itself. The root was already compared with `top` above, so
        // stopping here loses no match.
        const bool atRoot = ::fstat(parent, &up) == 0 && up.st_dev == st.st_dev && up.st_ino == st.st_ino;
        ::close(fd);
        fd = parent;
        if (atRoot) break;
    }
    ::close(fd);
    return within;
}

bool LoopGuard::Enter(const QString& folder) {
    Step step;
    // A folder that cannot be identified is still pushed, as unknown. Unknown steps never match
    // anything, and every Enter that returns true needs exactly one Leave.
    step.known = Identify(folder, &step.id);
    if (step.known) {
        for (const Step& s : std::as_const(path_))
            if (s.known && s.id == step.id) return false;
    }
    path_.append(step);
    return true;
}

void LoopGuard::Leave() {
    if (!path_.isEmpty()) path_.removeLast();
}

// ---------------------------------------------------------------------------------------------

bool FolderWalker::SetPath(const QString& path) {
    // An empty path is a no-op that reports success. Only a non-empty path that cannot be entered
    // fails.
    if (path.isEmpty()) return true;
    if (!CanEnter(path)) return false;
    path_ = Normalized(path);
    Refresh();
    return true;
}

// ListFolder's result is ignored: a folder that can no longer be read leaves entries_ empty.
void FolderWalker::Refresh() { ListFolder(path_, QString(), &entries_, nullptr); }

QString FolderWalker::Entry(int i) const {
    if (i == -1) return path_;
    // At the root this gives "/" again; ToParent relies on that to see it cannot climb.
    if (i == -2) return path_.isEmpty() ? QString() : Parent(path_);
    if (i < 0 || i >= Count()) return QString();
    return Join(path_, entries_.at(i));
}

bool FolderWalker::ToParent() {
    const QString parent = Entry(-2);
    // Empty means no path has been set or the path has no slash; equal to path_ means the walker
    // stands at the root.
    if (parent.isEmpty() || parent == path_) return false;
    path_ = parent;
    Refresh();
    return true;
}

// Files only; sub-folders are not read. With the default pattern "*.*", every regular file and
// every link to one is listed.
bool FileLister::Refresh() { return ListFolder(path_, pattern_, nullptr, &names_); }

}  // namespace dirlist

#pragma once
// Folder and file listing for the folder walks (scans, imports, retagging).
//
// A walk reads a folder's sub-folders and then its files, both sorted by name ignoring letter
// case (names equal but for case keep a fixed order). Symbolic links to folders are never
// listed as sub-folders, so a walk cannot run into a link loop; links to files are listed as
// files. Sub-folders that cannot be entered are left out of the listing. File patterns are
// matched ignoring letter case: "*" any run of characters, "?" one character, and "*.*" every
// file (with or without a dot).
//
// `FolderWalker` and `FileLister` are the stateful forms the walks use: the walker stands in
// one folder and lists its sub-folders; the lister lists the files of one folder that match a
// pattern.

#include <QList>
#include <QString>
#include <QStringList>

namespace dirlist {

// The folder path as the walk names it: no trailing "/" (but the root "/" itself).
QString Normalized(const QString& folder);
// The folder that holds `folder` ("/" for a folder at the root, the root itself for "/").
QString Parent(const QString& folder);
// `folder` (any trailing "/" ignored) joined with `name`.
QString Join(const QString& folder, QStringView name);

// True when `pattern` matches `name` ignoring letter case (see the file comment).
bool Matches(QStringView name, QStringView pattern);

// The order of sorted listings: by name ignoring letter case, names equal but for case by
// their characters.
bool NameLess(QStringView a, QStringView b);
// Sorts names the way listings are sorted.
void SortNames(QStringList& names);
// True when the sorted listing `names` holds `name` exactly.
bool SortedContains(const QStringList& names, QStringView name);

// Reads one folder: its sub-folders that can be entered (links to folders excluded) and its
// files that match `pattern` (either output may be null), both sorted. False when the folder
// cannot be read; the outputs are then empty. Names that are not valid in the file-name
// encoding (UTF-8) cannot be opened by their text and are left out; `unreadable`, when given,
// is raised by the number of such sub-folders and files (the files that would match the
// pattern) so that the walks can tell the user.
bool ListFolder(const QString& folder, const QString& pattern, QStringList* subFolders, QStringList* files,
                int* unreadable = nullptr);

// True when `folder` is an existing folder that can be listed.
bool CanEnter(const QString& folder);

// The identity of an existing folder (device and inode), to tell whether a walk has been in a
// folder before by another way (a bind mount). False when it cannot be read.
struct FolderId {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FolderId&) const = default;
};
bool Identify(const QString& folder, FolderId* id);

// True when `folder` is the folder `ancestor` or lies anywhere inside it, by the identity of
// the folders met on the way from `folder` up to the root through each folder's real parent
// (".."), so that a path through a link into `ancestor` counts as well. False when either
// cannot be read.
bool IsWithin(const QString& folder, const QString& ancestor);

// Remembers the folders on the way from a walk's start to where it stands, so that a folder
// met again below itself (through a bind mount) is not walked a second time.
class LoopGuard {
public:
    // False when `folder` is already on the way; otherwise it is added (Leave takes it off).
    bool Enter(const QString& folder);
    void Leave();

private:
    struct Step {
        FolderId id;
        bool known = false;
    };
    QList<Step> path_;
};

// Stands in one folder and lists its sub-folders.
class FolderWalker {
public:
    // Moves to `path`. "" leaves the walker where it is (true). A folder that does not exist
    // or cannot be entered fails and leaves the walker where it was.
    bool SetPath(const QString& path);
    QString Path() const { return path_; }
    // Reads the sub-folders of the current folder again.
    void Refresh();
    int Count() const { return static_cast<int>(entries_.size()); }
    // The full path of sub-folder i (0-based); -2 is the parent folder (the folder itself at
    // the root), -1 the folder itself.
    QString Entry(int i) const;
    // Moves to the parent folder (stays at the root); true when it moved.
    bool ToParent();

private:
    QString path_;
    QStringList entries_;  // names
};

// Lists the files of one folder that match a pattern.
class FileLister {
public:
    void SetPath(const QString& path) { path_ = Normalized(path); }
    QString Path() const { return path_; }
    void SetPattern(const QString& pattern) { pattern_ = pattern; }
    QString Pattern() const { return pattern_; }
    // Reads the folder again; false (and no names) when it cannot be read.
    bool Refresh();
    int Count() const { return static_cast<int>(names_.size()); }
    QString Name(int i) const { return i >= 0 && i < Count() ? names_.at(i) : QString(); }
    const QStringList& Names() const { return names_; }

private:
    QString path_;
    QString pattern_ = QStringLiteral("*.*");
    QStringList names_;
};

}  // namespace dirlist

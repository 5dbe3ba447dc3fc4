#pragma once
// The steps of Library > Move that act on single names, folders and rows (maint_move.cpp holds
// the command's passes): the file steps tried again after a yield, the removal of the folders a
// move empties and of the work files a cut move left, the looks at a name, the place of a row's
// track in the new tree, and the note's entries of the steps ahead. Each function is described
// where it is defined (maint_move_steps.cpp).

#include "app/library/txn/leftovers.h"
#include "platform/fs/fs.h"
#include "platform/fs/library_move_note.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace listview {
class ListModel;
}

namespace librarymove::steps {

// How many times a failed file step is tried, with a yield between the tries.
constexpr int kTries = 5;

// A track whose file has its new name beside its old one, until its record names the new place.
struct PlacedTrack {
    int row = 0;
    qint32 id = 0;
    QString oldFolder, oldPath, newPath;
    bool oneEntry = false;  // the new path is the old one's entry spelt another way: nothing is removed
    bool made = false;      // this move made the new name (not one a cut move left there)
    QString name;           // the file's name in both folders
};

// A folder the move works in, kept open (O_PATH) while it does, so that each of its names is
// looked up alone rather than along the whole path. Opened again when another folder is asked
// for; -1 where it cannot be opened (the caller then takes the path).
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { Close(); }
    int At(const QString& folder) {
        if (folder == path_ && !path_.isNull()) return fd_;
        Close();
        path_ = folder;
        fd_ = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd_;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        path_ = QString();
    }

private:
    QString path_;
    int fd_ = -1;
};

// The new paths of the moved tracks. Most moves only gather them (each path kept as it is, no
// hash taken); the set is made the first time one is looked up or taken back (a name in the
// new folder that is taken, a track taken back, the check scan).
class MovedPaths {
public:
    void Reserve(int n) { gathered_.reserve(n); }
    void Add(const QString& path) { gathered_.append(path); }
    bool Contains(const QString& path) const { return Set().contains(path); }
    void Remove(const QString& path) { Set().remove(path); }

private:
    QSet<QString>& Set() const {
        if (!gathered_.isEmpty()) {
            set_.reserve(set_.size() + gathered_.size());
            for (const QString& path : std::as_const(gathered_)) set_.insert(path);
            gathered_.clear();
        }
        return set_;
    }
    mutable QStringList gathered_;
    mutable QSet<QString> set_;
};

// Where the track of a row goes: its old and new folder and its name; `arrived` when a cut move
// to the same new folder put it there already (its record names the new place; its old place is
// the same place below the old main folder); `inside` false when it lies in neither main folder
// (its relocation failed). A track directly in the main folder goes to the new main folder itself.
struct RowPlace {
    bool inside = false, arrived = false;
    QString oldFolder, newFolder, name;
};

fs::MoveOutcome WithRetries(fs::MoveOutcome (*step)(const QString&, const QString&, QString*), const QString& from,
                            const QString& to);
bool RemoveWithRetries(const QString& path, int folder = -1, const QString& name = QString());
bool RemoveFolderName(const QString& path);
void RemoveEmptyTree(const QString& top);
QStringList FoldersUpTo(QString folder, const QString& top);
void RemoveEmptiedFolders(const QStringList& done, const QString& top, const QSet<QString>& held, const QString& current);
void RemoveCutCopiesMadeFor(FolderWorkFiles& work, const QString& name);
bool Exists(const QString& path);
bool IsFile(const QString& path);
bool IsFolder(const QString& path);
bool NameIsFree(const QString& path);
QString RowRecordText(const listview::ListModel* rows, int row);
bool IsOldRowPath(QSet<QString>& cache, const listview::ListModel* rows, const QString& oldMain, const QString& newMain,
                  const QString& path);
RowPlace PlaceOfRow(const listview::ListModel* rows, int row, const QString& oldMain, const QString& newMain);
bool NoteOne(librarymove::MoveNote& note, QHash<QString, QString>& noted, QString* failure, char kind, const QString& a,
             const QString& b, const QString& text = QString());
QString MovedLinkText(const QString& oldMain, const QString& newMain, const std::function<bool(const QString&)>& moves,
                      const QString& oldFolder, const QString& newFolder, const QString& oldPath);
int RowsAheadEntries(const listview::ListModel* rows, int first, int last, const QString& oldMain, const QString& newMain,
                     const std::function<bool(const QString&)>& moves, QByteArray* entries, QHash<QString, QString>* noted);

}  // namespace librarymove::steps

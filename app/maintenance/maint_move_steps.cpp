// The steps of Library > Move that act on single names, folders and rows (see
// maint_move_steps.h).

#include "app/maintenance/maint_move_steps.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/dirlist/dirlist.h"
#include "platform/listview/listview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace librarymove::steps {

// Moves a file onto a free name (txn::MoveFileNoReplace), or gives it its new name beside the
// old one (txn::PlaceFileNoReplace), trying a failed step again after a yield (a file briefly
// in use); a name already taken is not tried again.
fs::MoveOutcome WithRetries(fs::MoveOutcome (*step)(const QString&, const QString&, QString*), const QString& from,
                            const QString& to) {
    fs::MoveOutcome outcome = fs::MoveOutcome::Failed;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        outcome = step(from, to, nullptr);
        if (outcome != fs::MoveOutcome::Failed) break;
    }
    return outcome;
}

// Removes a name as Relocate and Rename do (fs::RemoveName: the removal is flushed with its
// folder), trying again after a yield. With `folder` (the open folder that holds it, -1 for
// none) the name `name` is looked up there alone rather than along the whole path.
bool RemoveWithRetries(const QString& path, int folder, const QString& name) {
    const QByteArray encodedName = folder >= 0 ? QFile::encodeName(name) : QByteArray();
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) QCoreApplication::processEvents();
        if (folder >= 0 ? txn::RemoveNameAt(folder, encodedName, path) : txn::RemoveName(path)) return true;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) return true;
    }
    return false;
}

// Removes the empty folder `path`; its removal is flushed as a removed name is (txn::RemoveFolder):
// false when it cannot go (it holds something).
bool RemoveFolderName(const QString& path) { return txn::RemoveFolder(path); }

// Removes the empty folders of the tree at `top`, deepest first, and `top` when it is emptied.
void RemoveEmptyTree(const QString& top) {
    QStringList folders;
    if (dirlist::ListFolder(top, QStringLiteral("*"), &folders, nullptr))
        for (const QString& folder : std::as_const(folders)) RemoveEmptyTree(dirlist::Join(top, folder));
    RemoveFolderName(top);
}

// The folders from `folder` up to `top` (both included); none when `folder` is not below `top`.
QStringList FoldersUpTo(QString folder, const QString& top) {
    QStringList out;
    while (!folder.isEmpty() && (folder == top || folder.startsWith(top + QLatin1Char('/')))) {
        out.append(folder);
        if (folder == top) break;
        folder = dirlist::Parent(folder);
    }
    return out;
}

// Removes the `done` folders (whose tracks have all gone) and then their parents while they are
// empty, never going up to `top` (the old main folder goes, with its quarantine folder, only when
// the library leaves it). No folder known to hold files is tried: one where a track
// stayed (`held`), the folder of the rows still to come (`current`), and every folder above
// those or above a done folder not yet taken away.
void RemoveEmptiedFolders(const QStringList& done, const QString& top, const QSet<QString>& held, const QString& current) {
    QHash<QString, int> holding;  // folder -> how many known non-empty or pending folders lie in it
    const auto count = [&](const QString& folder, int by) {
        const QStringList up = FoldersUpTo(folder, top);
        for (qsizetype k = 1; k < up.size(); ++k) holding[up.at(k)] += by;
    };
    for (const QString& folder : held) {
        holding[folder] += 1;
        count(folder, 1);
    }
    if (!current.isEmpty()) {
        holding[current] += 1;
        count(current, 1);
    }
    for (const QString& folder : done) count(folder, 1);
    for (const QString& folder : done) {
        count(folder, -1);
        for (const QString& step : FoldersUpTo(folder, top))
            if (step == top || holding.value(step) > 0 || !RemoveFolderName(step)) break;
    }
}

// Removes the copies of the file `name` that a cut move left in the new folder `work` lists
// (work files made while it copied a track or an album picture across filesystems), once this
// move has placed that file there; each removal flushed and tried again as an old name's is.
void RemoveCutCopiesMadeFor(FolderWorkFiles& work, const QString& name) {
    for (const QString& path : work.TakeMadeFor(name)) RemoveWithRetries(path);
}

// The status of `path` as stat(2) gives it (links followed): true when there is an entry, a
// regular file, a folder.
bool Exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}
bool IsFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsFolder(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
// True when no entry at all, not even a link, has the name `path`: a name the move may take.
bool NameIsFree(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0;
}




// The record text of list row `row` (1-based), joined from its cells as they are.
QString RowRecordText(const listview::ListModel* rows, int row) {
    QString text;
    text.reserve(256);
    for (int field = 0; field < kTrackRecordFields; ++field) {
        if (field > 0) text += QLatin1Char('|');
        AppendCleanTrackField(&text, rows->Cell(row - 1, field));
    }
    return text;
}


// True when `path` is the path a row's track had below the old main folder `oldMain` before the
// move (a row that names its new place below `newMain` by now counts by its old one). The paths
// are gathered into `cache` the first time.
bool IsOldRowPath(QSet<QString>& cache, const listview::ListModel* rows, const QString& oldMain, const QString& newMain,
                  const QString& path) {
    if (cache.isEmpty()) {
        for (int r = 0; r < rows->Count(); ++r) {
            const QString folder = AddTrailingBackslash(rows->CellText(r, FieldFolder));
            const QString name = rows->CellText(r, FieldFilename);
            if (folder.startsWith(newMain) && !folder.startsWith(oldMain)) cache.insert(oldMain + folder.mid(newMain.size()) + name);
            else if (folder.startsWith(oldMain)) cache.insert(folder + name);
        }
        cache.insert(QString());  // gathered, even when no row lies there
    }
    return cache.contains(path);
}

RowPlace PlaceOfRow(const listview::ListModel* rows, int row, const QString& oldMain, const QString& newMain) {
    RowPlace place;
    const QString rowFolder = rows->CellText(row - 1, FieldFolder);
    place.name = rows->CellText(row - 1, FieldFilename);
    const QString withSlash = AddTrailingBackslash(rowFolder);
    place.arrived = !withSlash.startsWith(oldMain) && withSlash.startsWith(newMain);
    place.inside = place.arrived || withSlash.startsWith(oldMain);
    if (!place.inside) {
        place.oldFolder = rowFolder;
        return place;
    }
    QString relative = withSlash.mid(place.arrived ? newMain.size() : oldMain.size());
    if (!relative.isEmpty()) relative.chop(1);
    const QString oldTop = dirlist::Normalized(oldMain), newTop = dirlist::Normalized(newMain);
    place.oldFolder = place.arrived ? (relative.isEmpty() ? oldTop : oldMain + relative) : rowFolder;
    place.newFolder = place.arrived ? rowFolder : (relative.isEmpty() ? newTop : newMain + relative);
    return place;
}

// How many rows the note holds ahead at least: their steps are noted in one write and one flush
// (the rows of the last folder all with it), before the first of them is taken.
constexpr int kNotedAhead = 256;

// Notes one step (MoveNote::Step) and the new name it makes, `b`, in `noted` with the link
// text `text`; false, with the reason in `failure`, when the entry cannot be written: the step
// is then not taken.
bool NoteOne(librarymove::MoveNote& note, QHash<QString, QString>& noted, QString* failure, char kind, const QString& a,
             const QString& b, const QString& text) {
    if (QString why; !note.Step(kind, a, b, text, &why)) {
        *failure = why;
        return false;
    }
    noted.insert(b, text);
    return true;
}

// The text of the link that a track which is the symbolic link `oldPath` (in `oldFolder`, below
// the old main folder `oldMain`) gets in `newFolder`, the same place below `newMain`: null when
// the track is no link. A target that moves with the library (`moves`: a row's track below the
// old main folder) is reached at its new place: by the same relative text when that reaches it
// from the new folder, else by its new absolute path. A target that stays (outside the library,
// or a file of the old folder that is no track) is named by its absolute path, so that the link
// points at the same file from the new folder.
QString MovedLinkText(const QString& oldMain, const QString& newMain, const std::function<bool(const QString&)>& moves,
                      const QString& oldFolder, const QString& newFolder, const QString& oldPath) {
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(oldPath);
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return QString();
    QByteArray text(st.st_size > 0 && st.st_size < 65536 ? qsizetype(st.st_size) + 1 : 4097, '\0');
    const ssize_t n = ::readlink(encoded.constData(), text.data(), size_t(text.size()));
    if (n <= 0 || n >= text.size()) return QString();
    text.truncate(qsizetype(n));
    const QString held = QFile::decodeName(text);
    const bool absolute = held.startsWith(QLatin1Char('/'));
    const QString target = QDir::cleanPath(absolute ? held : oldFolder + QLatin1Char('/') + held);
    if (target.startsWith(oldMain) && moves(target)) {
        const QString moved = newMain + target.mid(oldMain.size());
        return !absolute && QDir::cleanPath(newFolder + QLatin1Char('/') + held) == moved ? held : moved;
    }
    // Spelt through a linked folder ("..", read by the system from where the link is, does not
    // climb back up the path's text): the path the system reaches.
    struct stat linked {}, spelt {};
    if (::stat(encoded.constData(), &linked) == 0 &&
        (::stat(QFile::encodeName(target).constData(), &spelt) != 0 || spelt.st_dev != linked.st_dev ||
         spelt.st_ino != linked.st_ino))
        if (const QString reached = QFileInfo(oldPath).canonicalFilePath(); !reached.isEmpty()) return reached;
    return target;
}

// The note's entries of the steps of rows `first` on (at least kNotedAhead of them, and the rest
// of the last one's old folder): each new folder the move makes (its topmost missing folder), the
// album pictures carried to free names, each track's new name where it is free (a link's with the
// text of its new link). `noted` gets each new path with its link text; the last row covered is
// returned.
int RowsAheadEntries(const listview::ListModel* rows, int first, int last, const QString& oldMain, const QString& newMain,
                     const std::function<bool(const QString&)>& moves, QByteArray* entries, QHash<QString, QString>* noted) {
    const QString newTop = dirlist::Normalized(newMain);
    QSet<QString> entered;  // old folders whose folder and picture steps are noted
    QString lastOld;
    int r = first;
    for (; r <= last; ++r) {
        const RowPlace place = PlaceOfRow(rows, r, oldMain, newMain);
        if (!place.inside) continue;
        if (r - first >= kNotedAhead && place.oldFolder != lastOld) break;
        lastOld = place.oldFolder;
        if (!entered.contains(place.oldFolder)) {
            entered.insert(place.oldFolder);
            QString top = place.newFolder;
            while (top != newTop && !Exists(dirlist::Parent(top)) && dirlist::Parent(top) != top) top = dirlist::Parent(top);
            if (!Exists(top) && !noted->contains(top)) {
                librarymove::MoveNote::AddEntry(entries, 'D', top);
                noted->insert(top, QString());
            }
            for (const char* pictureName : {"Folder.jpg", "AlbumArtSmall.jpg"}) {
                const QString from = dirlist::Join(place.oldFolder, QString::fromLatin1(pictureName));
                const QString to = dirlist::Join(place.newFolder, QString::fromLatin1(pictureName));
                if (noted->contains(to) || !IsFile(from) || !NameIsFree(to)) continue;
                librarymove::MoveNote::AddEntry(entries, 'P', from, to);
                noted->insert(to, QString());
            }
        }
        if (place.arrived) continue;
        const QString oldPath = dirlist::Join(place.oldFolder, place.name), newPath = dirlist::Join(place.newFolder, place.name);
        if (!NameIsFree(newPath)) continue;
        const QString text = MovedLinkText(oldMain, newMain, moves, place.oldFolder, place.newFolder, oldPath);
        librarymove::MoveNote::AddEntry(entries, text.isNull() ? 'T' : 'L', oldPath, newPath, text);
        noted->insert(newPath, text);
    }
    return r - 1;
}

}  // namespace librarymove::steps

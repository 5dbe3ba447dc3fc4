// What the next load (or the next move) does with a Library > Move that was cut off, as its note
// (platform/fs/library_move_note.h) tells it: it finishes it, when the records name the new
// folder already, or takes it back, as a whole (tracks, album pictures, folders, rows and the
// library's main folder).
//
// The note acts only when its reader trusts it (this program wrote it, for this library's
// record file, as this user). Even then it acts only inside the library's old and new
// main folders that it names, on names the move itself made: a track's new name that is the same
// file (or a whole copy) as the row's track at its old name, or the new link of the text it noted
// for a track that is a link, and the old name once the row names the new one; the program's own
// album pictures; the folders it made
// and now empty; the work files beside a name it placed. Every such name is looked up from the
// main folder one name at a time, no link followed.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/leftovers.h"
#include "app/library/global.h"
#include "app/library/txn/library_place.h"
#include "app/maintenance/maint_texts.h"
#include "app/settings/options_data.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/fs/library_move_note.h"
#include "platform/fs/notes.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

// The path of `path` below the folder `top` ("/"-ended), without the leading "/"; empty when
// `path` is not strictly below it or goes up or round (".", "..", "//").
QString BelowTop(const QString& path, const QString& top) {
    if (top.size() < 2 || !top.endsWith(QLatin1Char('/')) || !path.startsWith(top) || path.size() == top.size()) return {};
    const QString below = path.mid(top.size());
    for (const QString& name : below.split(QLatin1Char('/')))
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
    return below;
}

// A name inside one of the move's main folders: the folder that holds it, opened from the main
// folder one name at a time without following a link, and its own name there.
class NameInside {
public:
    NameInside(const QString& top, const QString& below)
        : path_(top + below), fd_(fs::OpenFolderOfNameBelow(top, below, &name_)) {}
    ~NameInside() {
        if (fd_ >= 0) ::close(fd_);
    }
    NameInside(const NameInside&) = delete;
    NameInside& operator=(const NameInside&) = delete;
    bool Open() const { return fd_ >= 0; }
    int Folder() const { return fd_; }
    const QByteArray& Name() const { return name_; }
    const QString& Path() const { return path_; }
    // The entry at the name, not followed when it is a link; false when there is none.
    bool Status(struct stat* st) const { return fd_ >= 0 && ::fstatat(fd_, name_.constData(), st, AT_SYMLINK_NOFOLLOW) == 0; }
    bool IsFile(struct stat* st) const { return Status(st) && S_ISREG(st->st_mode); }
    bool Free() const {
        struct stat st {};
        return fd_ >= 0 && !Status(&st) && errno == ENOENT;
    }
    bool Remove() const { return fd_ >= 0 && txn::RemoveNameAt(fd_, name_, path_); }
    // True when the entry at the name is a symbolic link of the text `text`.
    bool IsLinkOf(const QString& text) const {
        struct stat st {};
        if (!Status(&st) || !S_ISLNK(st.st_mode)) return false;
        const QByteArray want = QFile::encodeName(text);
        QByteArray held(want.size() + 1, '\0');
        return ::readlinkat(fd_, name_.constData(), held.data(), size_t(held.size())) == want.size() &&
               held.left(want.size()) == want;
    }
    bool IsLink() const {
        struct stat st {};
        return Status(&st) && S_ISLNK(st.st_mode);
    }

private:
    QString path_;
    QByteArray name_;
    int fd_ = -1;
};

// True when the regular files `a` and `b` are one file, or hold the same bytes.
bool SameFileOrCopy(const NameInside& a, const NameInside& b) {
    struct stat sa {}, sb {};
    if (!a.IsFile(&sa) || !b.IsFile(&sb)) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (sa.st_size != sb.st_size) return false;
    const int fa = fs::OpenRegularFileToReadAt(a.Folder(), a.Name());
    const int fb = fa < 0 ? -1 : fs::OpenRegularFileToReadAt(b.Folder(), b.Name());
    bool same = fa >= 0 && fb >= 0;
    static constexpr qint64 kPiece = 1 << 16;
    QByteArray pa(kPiece, Qt::Uninitialized), pb(kPiece, Qt::Uninitialized);
    for (qint64 offset = 0; same;) {
        const qint64 na = fs::ReadAt(fa, pa.data(), kPiece, offset);
        const qint64 nb = fs::ReadAt(fb, pb.data(), kPiece, offset);
        if (na != nb || na < 0 || std::memcmp(pa.constData(), pb.constData(), size_t(na)) != 0) same = false;
        if (na <= 0) break;
        offset += na;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// The names in the open folder `folder`.
QStringList NamesIn(int folder) {
    QStringList names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    ::closedir(listing);
    return names;
}

// Removes the empty folders of the tree at `below` under `top`, deepest first, and the folder
// itself when emptied; links are not followed.
void RemoveEmptyTreeInside(const QString& top, const QString& below) {
    const NameInside folder(top, below);
    struct stat st {};
    if (!folder.Status(&st) || !S_ISDIR(st.st_mode)) return;
    const int fd = ::openat(folder.Folder(), folder.Name().constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const QStringList names = NamesIn(fd);
    for (const QString& name : names) {
        struct stat inner {};
        if (::fstatat(fd, QFile::encodeName(name).constData(), &inner, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(inner.st_mode))
            RemoveEmptyTreeInside(top, below + QLatin1Char('/') + name);
    }
    ::close(fd);
    txn::RemoveFolderAt(folder.Folder(), folder.Name(), folder.Path());
}

// Removes the folder at `below` under `top` and then the folders above it, up to `top` (not
// included), while they are empty.
void RemoveEmptiedFoldersInside(const QString& top, QString below) {
    while (!below.isEmpty()) {
        const NameInside folder(top, below);
        if (!txn::RemoveFolderAt(folder.Folder(), folder.Name(), folder.Path())) return;
        const qsizetype slash = below.lastIndexOf(QLatin1Char('/'));
        below = slash < 0 ? QString() : below.left(slash);
    }
}

// The folder part of a path below a main folder ("" for the main folder itself).
QString FolderPart(const QString& below) {
    const qsizetype slash = below.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : below.left(slash);
}

bool IsAlbumPictureName(const QString& name) {
    return name == QLatin1String("Folder.jpg") || name == QLatin1String("AlbumArtSmall.jpg");
}

}  // namespace

using namespace librarymove;

namespace {

// The library's rows as the undoing of a cut move looks at them: the tracks' paths, their
// folders (normalized), and whether every row lies below the new main folder.
struct MovedRows {
    QSet<QString> paths, folders;
    bool allInNew = false;
};

MovedRows RowsOf(const listview::ListModel* model, int count, const QString& newMain) {
    MovedRows rows;
    rows.allInNew = count > 0;
    for (int r = 0; r < count; ++r) {
        const QString folder = model->CellText(r, FieldFolder);
        rows.paths.insert(dirlist::Join(folder, model->CellText(r, FieldFilename)));
        rows.folders.insert(dirlist::Normalized(folder));
        if (!AddTrailingBackslash(folder).startsWith(newMain)) rows.allInNew = false;
    }
    return rows;
}

// What going over a cut move's steps leaves to do and to say.
struct StepsGoneOver {
    QStringList stayed;
    QStringList madeFolders;     // below the new main folder ("" for itself)
    QSet<QString> leftFolders;   // below the old main folder: folders the move's tracks left
};

// A copy into the new folder that the cut left half made (a work file beside the new name
// `below` the new main folder) goes: only the program makes such names.
void RemoveHalfMadeCopies(const QString& newMain, const QString& below, const NameInside& to, QStringList* stayed) {
    FolderWorkFiles listing(QString(), NamesIn(to.Folder()));
    for (const QString& work : listing.TakeNamesMadeFor(GetFileNamePart(below))) {
        const QString workBelow = FolderPart(below).isEmpty() ? work : FolderPart(below) + QLatin1Char('/') + work;
        if (const NameInside file(newMain, workBelow); !file.Remove()) *stayed << file.Path();
    }
}

// Goes over the note's steps: each track keeps the name its row has and the other goes; the
// album pictures come back where their tracks stayed; the folders made and left are gathered.
StepsGoneOver GoOverSteps(const MoveNoteRead& note, const MovedRows& rows) {
    const QString& oldMain = note.oldMain;
    const QString& newMain = note.newMain;
    const auto rowsIn = [&](const QString& top, const QString& below) {
        return rows.folders.contains(dirlist::Normalized(below.isEmpty() ? top : top + below));
    };
    StepsGoneOver done;
    QStringList& stayed = done.stayed;
    // From the last step to the first: the pictures come back before their folders go.
    for (qsizetype k = note.steps.size() - 1; k >= 0; --k) {
        const NoteStep& s = note.steps.at(k);
        if (s.kind == 'D') {
            if (s.a + QLatin1Char('/') == newMain) done.madeFolders.append(QString());
            else if (const QString below = BelowTop(s.a, newMain); !below.isEmpty()) done.madeFolders.append(below);
            continue;
        }
        // Only a name the move makes: the same place below the new main folder as below the old.
        const QString below = BelowTop(s.a, oldMain);
        if (below.isEmpty() || BelowTop(s.b, newMain) != below) continue;
        if (s.kind == 'P' && !IsAlbumPictureName(GetFileNamePart(below))) continue;
        const NameInside from(oldMain, below), to(newMain, below);
        if (!to.Open()) continue;
        RemoveHalfMadeCopies(newMain, below, to, &stayed);
        if (s.kind == 'L') {
            // A track that is a link got a new link at its new name: the one of the two names
            // that its row does not name goes, while the new name is the link the move made.
            const bool oldNamed = rows.paths.contains(s.a), newNamed = rows.paths.contains(s.b);
            if (!to.IsLinkOf(s.text)) continue;
            if (oldNamed && !newNamed) {
                if (!to.Remove()) stayed << to.Path();
            } else if (newNamed && !oldNamed) {
                done.leftFolders.insert(FolderPart(below));
                if (from.IsLink() && !from.Remove()) stayed << from.Path();
            }
            continue;
        }
        if (s.kind == 'T') {
            const bool oldNamed = rows.paths.contains(s.a), newNamed = rows.paths.contains(s.b);
            if (oldNamed && !newNamed) {
                // Not committed: the new name goes.
                if (SameFileOrCopy(from, to) && !to.Remove()) stayed << to.Path();
            } else if (newNamed && !oldNamed) {
                // Committed: the old name goes.
                done.leftFolders.insert(FolderPart(below));
                if (SameFileOrCopy(from, to) && !from.Remove()) stayed << from.Path();
            }
            continue;
        }
        const QString folder = FolderPart(below);
        // Carried: the album's rows lie in its new folder and none in its old one. A second name
        // of the picture that the cut left at the old place goes (btrfs can make a rename's new
        // name durable before the old name's removal).
        if (rowsIn(newMain, folder) && !rowsIn(oldMain, folder)) {
            done.leftFolders.insert(folder);
            if (SameFileOrCopy(from, to) && !from.Remove()) stayed << from.Path();
            continue;
        }
        // An album picture comes back while the tracks of its old folder are there and none of
        // the rows lies in its new folder.
        if (!rowsIn(oldMain, folder) || rowsIn(newMain, folder)) continue;
        struct stat st {};
        if (!to.IsFile(&st)) continue;
        if (from.Free()) {
            if (txn::PlaceFileNoReplaceAt(to.Folder(), to.Name(), from.Folder(), from.Name(), to.Path(), from.Path()) !=
                    fs::MoveOutcome::Moved ||
                !to.Remove())
                stayed << to.Path();
        } else if (SameFileOrCopy(from, to) && !to.Remove()) {
            stayed << to.Path();
        }
    }
    return done;
}

// Taken back: the folders the move made below `newMain` go when nothing is left in them.
void RemoveMadeFolders(const QString& newMain, const QStringList& madeFolders, const QSet<QString>& rowFolders) {
    for (const QString& folder : madeFolders) {
        const QString at = dirlist::Normalized(folder.isEmpty() ? newMain : newMain + folder);
        bool holdsRows = false;
        for (const QString& f : rowFolders) holdsRows = holdsRows || f == at || f.startsWith(at + QLatin1Char('/'));
        if (holdsRows) continue;
        if (!folder.isEmpty()) {
            RemoveEmptyTreeInside(newMain, folder);
            continue;
        }
        // The new main folder itself: its own folders first.
        if (const int top = ::open(QFile::encodeName(newMain).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); top >= 0) {
            const QStringList names = NamesIn(top);
            ::close(top);
            for (const QString& name : names) RemoveEmptyTreeInside(newMain, name);
        }
        txn::RemoveFolder(at);
    }
}

}  // namespace

bool Base::FinishCutLibraryMove() {
    // Finishing or taking back the cut move is that move's story: a note sealed meanwhile takes
    // its place in the library's history, never a new one.
    const fs::NoteRecovery recovery;
    const fs::LibraryPlace place = txn::OpenLibraryPlace();
    const MoveNoteRead note = ReadMoveNote(place);
    if (note.found == MoveNoteRead::Refused) {
        // Neither acted on nor removed: said, and the library opens as it is.
        ui::MsgBox(QStringLiteral("A note of a library move was left as it is: ") + MoveNotePath(place) + kLineBreak + note.reason,
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Move report"));
        return false;
    }
    if (note.found == MoveNoteRead::Nothing) {
        // Nothing it would have noted was done: the note is emptied.
        if (note.leftover) EndMoveNote(place);
        return true;
    }
    const QString& oldMain = note.oldMain;
    const QString& newMain = note.newMain;

    const MovedRows rows = RowsOf(MP3_List->Model(), MP3_List->Count(), newMain);
    const StepsGoneOver done = GoOverSteps(note, rows);
    const QStringList& stayed = done.stayed;
    const bool allInNew = rows.allInNew;
    if (allInNew) {
        // Finished: the folders the tracks left go when empty, the old main folder too, and the
        // new main folder becomes the library's.
        for (const QString& folder : std::as_const(done.leftFolders)) RemoveEmptiedFoldersInside(oldMain, folder);
        txn::RemoveFolder(oldMain + QStringLiteral("Quarantaine"));
        txn::RemoveFolder(dirlist::Normalized(oldMain));
        MakeMainFolder(newMain);
    } else {
        RemoveMadeFolders(newMain, done.madeFolders, rows.folders);
    }
    if (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow()) EndMoveNote(place);
    if (note.steps.isEmpty() && stayed.isEmpty()) return true;
    QString report = allInNew ? QStringLiteral("A library move that was cut off was finished: the library is in ") + newMain
                              : QStringLiteral("A library move that was cut off was taken back: the library stays in ") + oldMain;
    if (!stayed.isEmpty())
        report += kLineBreak + NamedPathsText(QStringLiteral("These files could not be taken away:"), stayed);
    ui::MsgBox(report, stayed.isEmpty() ? ui::OKOnly : ui::OKOnly | ui::Exclamation, QStringLiteral("Move report"));
    return true;
}

void Base::MakeMainFolder(const QString& main) {
    LibraryFolder = main;
    OptionsValues.LabMainFolder[0] = LibraryFolder;
    OptionsValuesChanged();
    ini::Write(LibraryFile, kLibrarySection, QStringLiteral("LIB_FOLDER"), LibraryFolder);
    txn::MakeFolder(LibraryFolder + QStringLiteral("Quarantaine"));
    QuarantineFolder = LibraryFolder + QStringLiteral("Quarantaine");
}

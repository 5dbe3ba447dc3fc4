// The note of a Library > Move in progress, and what the next load (or the next move) does with a
// move that was cut off: the new names and copies the move made in its new folder go for the
// tracks whose rows still name their old places, the album pictures it carried come back, and the
// folders it made go when empty.

#include "app/window/base.h"

#include "app/core/services.h"
#include "app/library/command_transaction.h"
#include "app/library/global.h"
#include "app/maintenance/maint_move.h"
#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The note of a library move in progress, beside the record file (named by it): what the move
// placed in the new folder, so that a move cut off while its tracks were not committed yet (by
// a kill, or while it took them back) is taken back by the next load or the next move. Each
// entry: a kind byte and its paths, each ended by a 0 byte. 'T' old, new: a track's new name,
// free until now, is about to be made; 'P' from, to: an album picture is about to be carried
// to a free name; 'D' folder: a folder the move is about to make. Written before the step it
// notes (appended: on the disk before any other flush of the move's batch).
constexpr char kMoveNoteMagic[] = "Tunarium library move\n";

// Starts the note (empty but for its first line) and keeps it open for the move's entries:
// its descriptor, or -1 with the reason when it cannot be written (the move then moves
// nothing). A file of the user's at its name is not written over.
int StartMoveNote(QString* reason) {
    const QString path = librarymove::MoveNotePath();
    if (path.isEmpty()) return -1;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat st {};
    char head[sizeof kMoveNoteMagic - 1];
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool ours = regular && (st.st_size == 0 || (::pread(fd, head, sizeof head, 0) == qint64(sizeof head) &&
                                                      std::memcmp(head, kMoveNoteMagic, sizeof head) == 0));
    bool ok = ours && ::ftruncate(fd, 0) == 0 &&
              ::pwrite(fd, kMoveNoteMagic, sizeof kMoveNoteMagic - 1, 0) == qint64(sizeof kMoveNoteMagic - 1);
    const int err = errno;
    if (!ours) {
        ::close(fd);
        *reason = path + QStringLiteral(" is not a note of this program.");
        return -1;
    }
    if (ok) ok = fs::SyncFile(path, reason);
    else *reason = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    if (!ok) {
        ::close(fd);
        return -1;
    }
    txn::SyncFolderOf(path);  // the note's own name, before anything it notes
    return fd;
}


}  // namespace

namespace librarymove {

QString MoveNotePath() {
    return TrackRecordFile.isEmpty() ? QString() : TrackRecordFile + QStringLiteral(".library-move");
}

bool MoveNote::Start(QString* reason) {
    Close();
    path_ = MoveNotePath();
    fd_ = StartMoveNote(reason);
    end_ = sizeof kMoveNoteMagic - 1;
    return fd_ >= 0;
}

void MoveNote::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool MoveNote::Step(char kind, const QString& a, const QString& b) {
    QByteArray entry;
    AddEntry(&entry, kind, a, b);
    return Steps(entry);
}

void MoveNote::AddEntry(QByteArray* entries, char kind, const QString& a, const QString& b) {
    entries->append(kind);
    entries->append(QFile::encodeName(a));
    entries->append('\0');
    if (!b.isNull()) {
        entries->append(QFile::encodeName(b));
        entries->append('\0');
    }
}

bool MoveNote::Steps(const QByteArray& entry) {
    if (fd_ < 0 || entry.isEmpty()) return false;
    qint64 done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::pwrite(fd_, entry.constData() + done, size_t(entry.size() - done), off_t(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    if (done == entry.size() && fs::SyncAddedInPlace(fd_, path_)) {
        end_ += done;
        return true;
    }
    if (::ftruncate(fd_, off_t(end_)) == 0) fs::SyncAddedInPlace(fd_, path_);
    return false;
}

// Empties the note once what the move did is on the disk. The emptied note is not flushed: one
// that a power cut brings back names only tracks whose rows follow them and names that are
// gone, which the next load leaves as they are.
void EndMoveNote() {
    const QString path = MoveNotePath();
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= qint64(sizeof kMoveNoteMagic - 1))
        return;
    ::truncate(QFile::encodeName(path).constData(), sizeof kMoveNoteMagic - 1);
}

}  // namespace librarymove

using namespace librarymove;

void Base::FinishCutLibraryMove() {
    const QString path = MoveNotePath();
    if (path.isEmpty()) return;
    QFile file(path);
    if (fs::IsSymbolicLink(path) || !file.open(QIODevice::ReadOnly)) return;
    constexpr qint64 kMostNoteBytes = qint64(256) << 20;
    if (file.size() <= qint64(sizeof kMoveNoteMagic - 1) || file.size() > kMostNoteBytes) return;
    const QByteArray content = file.readAll();
    file.close();
    if (!content.startsWith(QByteArray(kMoveNoteMagic))) return;  // not the program's note

    // The entries, in the order the move made them.
    struct Step {
        char kind;
        QString a, b;
    };
    QVector<Step> steps;
    const QByteArray body = content.mid(sizeof kMoveNoteMagic - 1);
    qsizetype at = 0;
    const auto next = [&](QString* out) {
        const qsizetype end = body.indexOf('\0', at);
        if (end < 0) return false;
        *out = QFile::decodeName(body.mid(at, end - at));
        at = end + 1;
        return true;
    };
    while (at < body.size()) {
        const char kind = body.at(at++);
        Step step{kind, {}, {}};
        if (!next(&step.a)) break;
        if ((kind == 'T' || kind == 'P') && !next(&step.b)) break;
        if (kind == 'T' || kind == 'P' || kind == 'D') steps.append(step);
        else break;  // torn
    }

    QSet<QString> rowPaths, rowFolders;
    const listview::ListModel* model = MP3_List->Model();
    for (int r = 0, n = MP3_List->Count(); r < n; ++r) {
        const QString folder = model->CellText(r, FieldFolder);
        rowPaths.insert(dirlist::Join(folder, model->CellText(r, FieldFilename)));
        rowFolders.insert(dirlist::Normalized(folder));
    }
    const auto exists = [](const QString& p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
    };
    // The file the move placed at a name that was free: the same file as `original`, or a whole
    // copy of it (a file of other content is not the move's, and stays).
    const auto placedCopyOf = [&](const QString& original, const QString& placed) {
        if (!QFileInfo(placed).isFile() || fs::IsSymbolicLink(placed) || rowPaths.contains(placed)) return false;
        if (SameDirectoryEntry(original, placed)) return false;
        return fs::SameFile(original, placed) || SameFileContent(original, placed);
    };
    QStringList stayed;
    QStringList madeFolders;
    QHash<QString, QHash<QString, QStringList>> workFiles;  // by folder, as WorkFilesIn gives them
    // Taken back from the last step to the first: the pictures come back before their folders go.
    for (qsizetype k = steps.size() - 1; k >= 0; --k) {
        const Step& s = steps.at(k);
        if (s.kind == 'D') {
            madeFolders.append(s.a);
            continue;
        }
        // A copy into the new folder that the cut left half made (a work file beside the new
        // name) goes whatever else happens: only the program makes such names.
        const QString toFolder = dirlist::Parent(s.b);
        if (!workFiles.contains(toFolder)) workFiles.insert(toFolder, WorkFilesIn(toFolder));
        for (const QString& work : workFiles[toFolder].take(fs::WorkNameKey(GetFileNamePart(s.b))))
            if (!RemoveWithRetries(dirlist::Join(toFolder, work))) stayed << dirlist::Join(toFolder, work);
        if (!exists(s.b)) continue;  // never placed, or taken back already
        if (s.kind == 'T') {
            if (!rowPaths.contains(s.a)) continue;  // the row follows the new place: the move was committed
            if (placedCopyOf(s.a, s.b) && !RemoveWithRetries(s.b)) stayed << s.b;
            continue;
        }
        // An album picture: it comes back while the tracks of its old folder are there, and none
        // of the library's rows lies in its new folder.
        const QString fromFolder = dirlist::Parent(s.a);
        if (!rowFolders.contains(dirlist::Normalized(fromFolder)) || rowFolders.contains(dirlist::Normalized(toFolder)))
            continue;
        if (!exists(s.a)) {
            if (WithRetries(fs::MoveFileNoReplace, s.b, s.a) != fs::MoveOutcome::Moved) stayed << s.b;
        } else if (placedCopyOf(s.a, s.b)) {
            if (!RemoveWithRetries(s.b)) stayed << s.b;
        }
    }
    // The folders the move made go when nothing is left in them.
    for (const QString& folder : std::as_const(madeFolders)) {
        bool holdsRows = false;
        for (const QString& f : std::as_const(rowFolders))
            if (f == dirlist::Normalized(folder) || f.startsWith(dirlist::Normalized(folder) + QLatin1Char('/'))) holdsRows = true;
        if (!holdsRows) RemoveEmptyTree(folder);
    }
    if (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow()) EndMoveNote();
    if (!stayed.isEmpty())
        ui::MsgBox(NamedPathsText(QStringLiteral("A library move that was cut off could not take these files back:"), stayed),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Move report"));
}

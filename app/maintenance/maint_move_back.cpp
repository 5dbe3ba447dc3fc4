// The note of a Library > Move in progress, and what the next load (or the next move) does with a
// move that was cut off: it finishes it, when the records name the new folder already, or takes
// it back, as a whole (tracks, album pictures, folders, rows and the library's main folder).
//
// The note is input like any other file beside the library: it is taken only as a regular file
// of this user's with one name, opened without blocking, read part by part within a bound (its
// holes cost nothing), and acted on only when its seals hold (this program wrote it, for this
// library's record file, as this user). Even then it acts only inside the library's old and new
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
#include "app/library/txn/others_empty_note.h"
#include "app/maintenance/maint_move.h"
#include "app/maintenance/maint_texts.h"
#include "app/settings/options_data.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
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

// The note is in the notes' one format (platform/fs/note_format.h); each of its entries is a
// part: the entries of the steps one write notes. The first part is the entry 'M' old main
// folder, new main folder. Each entry is a kind byte and its paths, each ended by a 0 byte: 'T'
// old, new: a track's new name, free until now, is about to be made; 'P' from, to: an album
// picture is about to be carried to a free name; 'D' folder: a folder the move is about to make;
// 'L' old, new, text: a track that is a link gets a new link of that text. A part is written
// before the steps it notes (appended: on the disk before any other flush of the move's batch).
constexpr qint64 kMostPartBytes = qint64(1) << 20;
// The last version's note, read to finish the move it left: this first line, then its parts,
// each a 4-byte length (most significant byte first), that many bytes of entries and a 32-byte
// seal over the seal of the part before it (none for the first), the length and the entries.
constexpr char kPreviousMagic[] = "Tunarium library move 2\n";
constexpr qint64 kPreviousMagicBytes = sizeof kPreviousMagic - 1;
// The first line of the note as earlier versions left it once their move had ended.
constexpr char kEndedEarlierNote[] = "Tunarium library move\n";
const QString kLineBreak = QStringLiteral("\n\r");
// What a note holds when it holds nothing: no byte, zeros, its header alone, the last version's
// first line and zeros, or an earlier version's ended note.
constexpr txn::EmptyNoteShape kEmptyNote = txn::OneFormatNoteShape(
    QByteArrayView(kPreviousMagic, kPreviousMagicBytes), 0, QByteArrayView(kEndedEarlierNote, sizeof kEndedEarlierNote - 1));

QByteArray NoteBinding() { return fs::NoteBinding("library-move", TrackRecordFile); }

// Starts the note (`start`: its header and the part naming the two main folders) and keeps it
// open for the move's entries: its descriptor, or -1 with the reason when it cannot be written
// (the move then moves nothing). A file at its name that holds something is not written over
// (the move's finish before said why, once).
int StartMoveNote(const QByteArray& start, QString* reason) {
    const QString path = librarymove::MoveNotePath();
    if (path.isEmpty()) return -1;
    // An empty note of another user's gives way to one of this user's.
    if (!txn::TakePlaceOfOthersEmptyNote(path, kEmptyNote, reason)) return -1;
    fs::NoteState state = fs::NoteState::Absent;
    QString why;
    const int fd = fs::OpenNoteToWrite(path, true, &state, &why);
    if (fd < 0) {
        *reason = state == fs::NoteState::Refused ? path + QStringLiteral(" is not a note of this program.")
                                                  : path + QStringLiteral(": ") + why;
        return -1;
    }
    // Ours to write over: a note that holds nothing (see ReadMoveNote).
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && txn::NoteHoldsNothing(fd, st.st_size, kEmptyNote);
    bool ok = ours && !start.isEmpty() && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, start.constData(), size_t(start.size()), 0) == start.size();
    const int err = errno;
    if (!ours) {
        ::close(fd);
        *reason = path + QStringLiteral(" is not a note of this program.");
        return -1;
    }
    if (ok) ok = fs::SyncFile(path, reason);
    else if (start.isEmpty() && !fs::NoteSealFailure().isEmpty()) *reason = fs::NoteSealFailure();
    else *reason = path + QStringLiteral(": ") + (start.isEmpty() ? QStringLiteral("the note cannot be sealed")
                                                                 : QString::fromLocal8Bit(std::strerror(err)));
    if (!ok) {
        ::close(fd);
        return -1;
    }
    txn::SyncFolderOf(path);  // the note's own name, before anything it notes
    return fd;
}

// One step of a note.
struct NoteStep {
    char kind;
    QString a, b;
    QString text;  // of an 'L' step: the new link's text
};

// A note as read.
struct MoveNoteRead {
    enum { Nothing, Trusted, Refused } found = Nothing;
    QString reason;          // why it is refused
    QString oldMain, newMain;  // with their trailing "/"
    QVector<NoteStep> steps;   // in the order the move noted them
    bool leftover = false;     // Nothing, but bytes are there: zeros, or an earlier version's ended note
};

// The note read from its descriptor one piece at a time, from its start on: what is read costs
// memory only for the piece at hand, whatever the note's length.
class NoteReader {
public:
    NoteReader(int fd, qint64 size) : fd_(fd), size_(size) {}
    qint64 Left() const { return size_ - at_; }
    // The next `n` bytes (at most what is left); false when they cannot be read.
    bool Read(qint64 n, QByteArray* out) {
        out->resize(qsizetype(std::min(n, Left())));
        if (fs::ReadAt(fd_, out->data(), out->size(), at_) != out->size()) return false;
        at_ += out->size();
        return true;
    }
    // True when every byte from here to the end is 0 (holes are passed over unread).
    bool ZerosToEnd() {
        const bool zeros = fs::NoteZerosFrom(fd_, at_, size_);
        at_ = size_;
        return zeros;
    }

private:
    int fd_;
    qint64 size_;
    qint64 at_ = 0;
};

// The entries of one part, `entries` (all of them whole), appended to `steps`; false when the
// part holds anything else.
bool ReadEntries(const QByteArray& entries, QVector<NoteStep>* steps) {
    qint64 e = 0;
    const qint64 end = entries.size();
    const auto next = [&](QString* out) {
        const qint64 zero = entries.indexOf('\0', e);
        if (zero < 0) return false;
        *out = QFile::decodeName(entries.mid(e, zero - e));
        e = zero + 1;
        return true;
    };
    while (e < end) {
        NoteStep step{entries.at(e++), {}, {}, {}};
        const bool known = step.kind == 'T' || step.kind == 'P' || step.kind == 'D' || step.kind == 'M' || step.kind == 'L';
        if (!known || !next(&step.a) || (step.kind != 'D' && !next(&step.b))) return false;
        if (step.kind == 'L' && !next(&step.text)) return false;
        steps->append(step);
    }
    return true;
}

// The first part's move, or the steps of a later part, taken into `note`; false when the part
// is no part of the program's.
bool TakePart(const QByteArray& entries, bool first, MoveNoteRead* note) {
    QVector<NoteStep> steps;
    if (!ReadEntries(entries, &steps)) return false;
    if (first) {
        if (steps.size() != 1 || steps.at(0).kind != 'M') return false;
        note->oldMain = steps.at(0).a;
        note->newMain = steps.at(0).b;
        return true;
    }
    for (const NoteStep& step : std::as_const(steps))
        if (step.kind != 'M') note->steps.append(step);
    return true;
}

// A note whose parts were read: Trusted when it is the note of a move from or to the library's
// main folder (a note of another main folder is not this library's).
MoveNoteRead TrustedWhenThisLibrarys(MoveNoteRead note) {
    note.found = MoveNoteRead::Refused;
    if (note.oldMain != LibraryFolder && note.newMain != LibraryFolder) {
        note.reason = QStringLiteral("it is the note of a move of another main folder");
        note.steps.clear();
        return note;
    }
    note.found = MoveNoteRead::Trusted;
    return note;
}

// The note in the one format, `size` bytes at `fd`: Nothing when it holds no part (a header a
// cut left alone, or its first write lost), Refused when it is not this library's note, else its
// steps up to the end of its last whole part.
MoveNoteRead ReadOneFormat(int fd, qint64 size) {
    MoveNoteRead note;
    bool first = true;
    const fs::NoteWalk walk = fs::WalkNote(fd, size, NoteBinding(), [&](QByteArrayView part) {
        if (!TakePart(part.toByteArray(), first, &note)) return false;
        first = false;
        return true;
    });
    if (walk.form == fs::NoteForm::Foreign || walk.form == fs::NoteForm::Unreadable) {
        note = MoveNoteRead();
        note.found = MoveNoteRead::Refused;
        note.reason = walk.reason;
        return note;
    }
    // Nothing it would have noted was done: the note is emptied.
    if (first) {
        note.leftover = size > 0;
        return note;
    }
    return TrustedWhenThisLibrarys(note);
}

// The last version's note, `size` bytes at `fd` (see kPreviousMagic): Nothing when it holds
// nothing (an earlier version's ended note, or zeros only), Refused when its first part is not
// sealed for this library by this user; else its steps, up to the first part that is torn or not
// sealed (what a cut write left: its steps were never taken).
MoveNoteRead ReadPreviousFormat(int fd, qint64 size) {
    MoveNoteRead note;
    NoteReader reader(fd, size);
    QByteArray head;
    if (!reader.Read(kPreviousMagicBytes, &head)) {
        note.found = MoveNoteRead::Refused;
        note.reason = QString::fromLocal8Bit(std::strerror(errno));
        return note;
    }
    // An earlier version's ended note, or zeros only: a note whose first write a power cut lost.
    note.leftover = true;
    if ((head == kEndedEarlierNote && reader.Left() == 0) || (head.count('\0') == head.size() && reader.ZerosToEnd()))
        return note;
    note.leftover = false;
    note.found = MoveNoteRead::Refused;
    note.reason = QStringLiteral("it was not written by this program for this library's last command");
    if (head != QByteArrayView(kPreviousMagic, kPreviousMagicBytes)) return note;
    QByteArray seal, part, partSeal;
    bool first = true;
    while (reader.Left() >= 4 + fs::kNoteSealBytes) {
        if (!reader.Read(4, &part)) break;
        const auto byte = [&](int k) { return quint32(quint8(part.at(k))); };
        const qint64 n = qint64(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
        // A length no part of the move's has, or beyond the note's end: a torn part.
        if (n > kMostPartBytes || n > reader.Left() - fs::kNoteSealBytes) break;
        QByteArray entries;
        if (!reader.Read(n, &entries) || !reader.Read(fs::kNoteSealBytes, &partSeal)) break;
        part += entries;
        if (!fs::NoteSealHolds(NoteBinding(), seal + part, partSeal)) break;
        if (!TakePart(entries, first, &note)) {
            if (first) return note;
            break;
        }
        first = false;
        seal = partSeal;
    }
    if (first) return note;
    return TrustedWhenThisLibrarys(note);
}

// Reads the note beside the record file: Nothing when there is none or it holds nothing;
// Refused when it is not a regular file of this user's with one name, is too large, or is not
// this program's note for this library; else its steps. It is opened without blocking (a FIFO or
// a device is refused before it is opened) and read part by part: the memory it takes is one
// part and the steps of the sealed parts, whatever its length; holes are not read.
MoveNoteRead ReadMoveNote() {
    MoveNoteRead note;
    const QString path = librarymove::MoveNotePath();
    if (path.isEmpty()) return note;
    fs::NoteState state = fs::NoteState::Absent;
    const int fd = fs::OpenNote(path, &state, &note.reason);
    if (fd < 0) {
        // An empty note of another user's holds no move of anybody's.
        if (state != fs::NoteState::Absent && !txn::IsOthersEmptyNote(path, kEmptyNote)) note.found = MoveNoteRead::Refused;
        return note;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > fs::kMostNoteBytes) {
        note.found = MoveNoteRead::Refused;
        note.reason = st.st_size > fs::kMostNoteBytes ? QStringLiteral("it is larger than %1 bytes").arg(fs::kMostNoteBytes)
                                                      : QString::fromLocal8Bit(std::strerror(errno));
        return note;
    }
    if (st.st_size == 0) return note;
    return fs::IsOneFormatNote(fd, st.st_size) ? ReadOneFormat(fd, st.st_size) : ReadPreviousFormat(fd, st.st_size);
}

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

namespace librarymove {

QString MoveNotePath() {
    return TrackRecordFile.isEmpty() ? QString() : TrackRecordFile + QStringLiteral(".library-move");
}

bool MoveNote::Start(const QString& oldMain, const QString& newMain, QString* reason) {
    Close();
    path_ = MoveNotePath();
    QByteArray entries;
    AddEntry(&entries, 'M', oldMain, newMain);
    QByteArray start = fs::NoteHeader(NoteBinding(), &seal_);
    const QByteArray first = start.isEmpty() ? QByteArray() : fs::NoteEntry(NoteBinding(), &seal_, entries);
    start = first.isEmpty() ? QByteArray() : start + first;
    fd_ = StartMoveNote(start, reason);
    end_ = start.size();
    return fd_ >= 0;
}

void MoveNote::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool MoveNote::Step(char kind, const QString& a, const QString& b, const QString& text, QString* reason) {
    QByteArray entry;
    AddEntry(&entry, kind, a, b, text);
    return Steps(entry, reason);
}

void MoveNote::AddEntry(QByteArray* entries, char kind, const QString& a, const QString& b, const QString& text) {
    entries->append(kind);
    entries->append(QFile::encodeName(a));
    entries->append('\0');
    for (const QString* more : {&b, &text}) {
        if (more->isNull()) continue;
        entries->append(QFile::encodeName(*more));
        entries->append('\0');
    }
}

bool MoveNote::Steps(const QByteArray& entries, QString* reason) {
    const auto fail = [&](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (fd_ < 0) return fail(path_ + QStringLiteral(": the note is not open"));
    if (entries.isEmpty()) return true;
    // The entries in parts of at most kMostPartBytes, each cut at an entry's end (an entry is a
    // kind byte and its 0-ended texts: one for 'D', three for 'L', two for the others).
    QByteArray parts, seal = seal_;
    for (qint64 from = 0; from < entries.size();) {
        qint64 end = from;
        while (end < entries.size()) {
            const char kind = entries.at(end);
            const int texts = kind == 'D' ? 1 : kind == 'L' ? 3 : 2;
            qint64 e = end + 1;
            for (int t = 0; t < texts && e > 0; ++t) e = entries.indexOf('\0', e) + 1;
            if (e <= 0) return fail(path_ + QStringLiteral(": an entry of the note is not whole"));
            if (end > from && e - from > kMostPartBytes) break;
            end = e;
        }
        if (end - from > kMostPartBytes) return fail(path_ + QStringLiteral(": an entry of the note is too long"));
        const QByteArray part = fs::NoteEntry(NoteBinding(), &seal, entries.mid(from, end - from));
        if (part.isEmpty())
            return fail(!fs::NoteSealFailure().isEmpty() ? fs::NoteSealFailure() : path_ + QStringLiteral(": the note cannot be sealed"));
        parts += part;
        from = end;
    }
    qint64 done = 0;
    int err = EIO;
    while (done < parts.size()) {
        const ssize_t n = ::pwrite(fd_, parts.constData() + done, size_t(parts.size() - done), off_t(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        done += n;
    }
    // On the disk before the steps are taken: flushed as an addition in place, and inside the
    // move's batch the batch flushes now (the addition first), as the moves note is flushed
    // before the names it notes are made.
    QString why;
    if (done == parts.size() && fs::SyncAddedInPlace(fd_, path_, &why) &&
        (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow(&why))) {
        end_ += done;
        seal_ = seal;
        return true;
    }
    if (why.isEmpty()) why = path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    if (::ftruncate(fd_, off_t(end_)) == 0) fs::SyncAddedInPlace(fd_, path_);
    return fail(why);
}

// Empties the note once what the move did is on the disk. The emptied note is not flushed: one
// that a power cut brings back names only tracks whose rows follow them and names that are
// gone, which the next load finishes as it finds them.
void EndMoveNote() {
    const QString path = MoveNotePath();
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    txn::CutNote(path, 0);
}

}  // namespace librarymove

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
    const MoveNoteRead note = ReadMoveNote();
    if (note.found == MoveNoteRead::Refused) {
        // Neither acted on nor removed: said, and the library opens as it is.
        ui::MsgBox(QStringLiteral("A note of a library move was left as it is: ") + MoveNotePath() + kLineBreak + note.reason,
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Move report"));
        return false;
    }
    if (note.found == MoveNoteRead::Nothing) {
        // Nothing it would have noted was done: the note is emptied.
        if (note.leftover) EndMoveNote();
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
    if (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow()) EndMoveNote();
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

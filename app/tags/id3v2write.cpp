// ID3v2.3 writing: the three writers build a complete new file (new tag, kept old frames,
// the audio from its first MPEG frame on) and never change the source. The old frames come
// from a tag of any version through the frame walker: those of a v2.3 tag as stored, those of
// a v2.4 or v2.2 tag in their v2.3 form; the new tag is never unsynchronised.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"
#include "app/tags/id3v2convert.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction_calls.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace tagio;

namespace {

const char* const kReplacedFrameIds[] = {"TPE1", "TALB", "TRCK", "TYER", "TIT2",
                                         "TLEN", "TCON", "TFRM", "TPE2", "COMM"};
// Why the last write refused a file it could read; empty when it did not.
QString WriteRefusal;

// The largest tag size a syncsafe header can state.
constexpr qint64 kMaxTagSize = 0x0FFFFFFF;

enum class Writer { Editor, FileName, Quick };

struct NewFrame {
    const char* id;
    QString text;
    bool wanted;
};

QByteArray Syncsafe(quint32 n) {
    QByteArray b(4, '\0');
    b[0] = char((n >> 21) & 0x7F);
    b[1] = char((n >> 14) & 0x7F);
    b[2] = char((n >> 7) & 0x7F);
    b[3] = char(n & 0x7F);
    return b;
}

// Writes one frame header through the shared frame-header record.
bool PutFrameHeader(WriteFile& out, const char* id, qint64 bodySize) {
    if (bodySize > std::numeric_limits<qint32>::max()) return false;
    Id3v2FrameHeader.Id = QByteArray(id, 4);
    Id3v2FrameHeader.Size = BigEndian(quint32(bodySize));
    Id3v2FrameHeader.Flags = QByteArray(2, '\0');
    return out.Append(Id3v2FrameHeader.Id + Id3v2FrameHeader.Size + Id3v2FrameHeader.Flags);
}

// The three language bytes of a comment as written.
QByteArray CommentLanguageBytes(const QString& language) {
    QByteArray lang = language.toLatin1().left(3);
    lang.append(QByteArray(3 - lang.size(), ' '));
    return lang;
}

bool PutPictureFrame(WriteFile& out, const QString& pictureFile) {
    ReadFile picture(pictureFile);
    if (!picture.IsOpen()) return false;
    const qint64 length = picture.Size();
    if (!PutFrameHeader(out, "APIC", length + 14)) return false;
    static const char kHead[] = "\0image/jpeg\0\3\0";
    if (!out.Append(kHead, 14)) return false;
    return CopyRange(picture, 1, length, out) && picture.Ok();
}

// What the writer writes and keeps.
struct NewTag {
    QList<NewFrame> texts;  // the text frames, in the writer's order
    QString comment;
    bool commentKept = false;     // the comment is the one read (its language and descriptor kept)
    QString* language = nullptr;  // the tag set's language field: the language written
    bool coverDue = false;        // a new front cover is written...
    QString picture;              // ...from this file
    bool dropOldFrontCover = false;
};

NewTag NewTagOf(Writer writer) {
    const auto& sel = TagSelection;
    NewTag t;
    if (writer == Writer::Editor) {
        const auto& s = EditorTagSet;
        t.texts = {{"TPE1", s.Artist, true},      {"TALB", s.Album, true},    {"TRCK", s.Track, sel[3]},
                   {"TYER", s.Year, sel[4]},      {"TIT2", s.Title, true},    {"TPE2", s.Band, sel[6]},
                   {"TLEN", s.LengthMs, sel[10]}, {"TCON", s.Genre, true},    {"TFRM", s.FrameCount, sel[9]}};
        t.comment = s.Comment;
        t.commentKept = s.Comment == s.CommentText;
        t.language = &EditorTagSet.CommentLanguage;
        t.coverDue = NewCoverFlag;
        t.picture = s.CoverFile;
    } else if (writer == Writer::FileName) {
        const auto& s = FileNameTagSet;
        t.texts = {{"TPE1", s.Artist, true},      {"TALB", s.Album, true},    {"TIT2", s.Title, true},
                   {"TRCK", s.Track, sel[3]},     {"TYER", s.Year, sel[4]},   {"TPE2", s.Band, sel[6]},
                   {"TLEN", s.LengthMs, sel[10]}, {"TCON", s.Genre, true},    {"TFRM", s.FrameCount, sel[9]}};
        t.comment = s.Comment;
        t.commentKept = s.Comment == s.CommentText;
        t.language = &FileNameTagSet.CommentLanguage;
        const QString chosen = s.CoverFiles[2];
        t.dropOldFrontCover = s.CoverSlot == 0 || (s.CoverSlot == 2 && (chosen.isEmpty() || !FileExists(chosen)));
        t.coverDue = s.CoverSlot == 2 && !t.dropOldFrontCover;
        t.picture = chosen;
    } else {
        const auto& s = QuickTagSet;
        const QString band = s.VariousArtists == QLatin1String("Yes") ? QStringLiteral("Various Artists")
                                                                      : s.VariousArtists;
        t.texts = {{"TPE1", s.Artist, true},      {"TALB", s.Album, true},    {"TRCK", s.Track, sel[3]},
                   {"TYER", s.Year, sel[4]},      {"TIT2", s.Title, true},    {"TPE2", band, sel[6]},
                   {"TLEN", s.LengthMs, sel[10]}, {"TCON", s.Genre, true},    {"TFRM", s.FrameCount, sel[9]}};
        t.comment = s.Comment;
        t.commentKept = s.Comment == s.CommentText;
        // The quick writer writes a changed comment into EditorTagSet's language field.
        t.language = t.commentKept ? &QuickTagSet.CommentLanguage : &EditorTagSet.CommentLanguage;
    }
    if (!sel[7]) t.comment.clear();
    // A picture that is not there gives no picture frame rather than an empty one.
    t.coverDue = writer != Writer::Quick && sel[8] && t.coverDue && !t.picture.isEmpty() && QFileInfo(t.picture).isFile();
    return t;
}

// One write: the source open once, its old tag, and what each pass decides.
struct TagWrite {
    ReadFile source;                   // the source as this write opened it
    ReadFile* in = &source;            // the source's open file: its own, or a kept read's
    qint64 audioStart = 0;
    Id3v2Frames sourceTag;             // the source's tag as this write walked it
    const Id3v2Frames* old = &sourceTag;  // the old tag: its own walk, or a kept read's
    KeptTrackRead* kept = nullptr;     // the kept read taken, when one was
    std::vector<OldFrame> oldFrames;
    std::vector<bool> keep;        // per old frame
    QByteArray frames;             // the new text and comment frames
    bool pictureFrame = false;     // a new APIC follows them
};

// Why the file's tag at its start cannot be written over, for the user; empty when it can (no
// tag, or one the walker reads whole). A header that begins "ID3" but that the walker does not
// read (another version, a revision or a size byte it cannot take) is a tag all the same: the
// rebuild, which copies from the first MPEG frame, would delete it unread. So would it a tag
// declared larger than the file: no audio follows it, and a frame found inside it would cut it.
QString TagWriteRefusalOf(ReadFile& file) {
    ReadId3v2HeaderFrom(file);
    const Id3v2HeaderType& h = Id3v2Header;
    if (h.Identifier != "ID3") return {};
    if (!IsKnownId3v2Header(h))
        return QStringLiteral("The tag of this file is of a version this program does not know (ID3v2.%1); "
                              "it is left as it is.")
            .arg(h.MajorVersion);
    if (h.TagEnd() > file.Size() + 1)
        return QStringLiteral("The tag of this file is declared larger than the file; it is left as it is.");
    return {};
}

// Pass 1: the source (a track's file, else as if missing), its old tag and where its audio
// starts, on one open.
bool ReadSource(const QString& source, const QString& target, TagWrite* w) {
    if (!target.isEmpty() && fs::SameFile(source, target)) return false;
    // The track as a read of it just walked it, still open and unchanged, is not read again.
    KeptTrackRead* kept = KeptTrackRead::TakeTagOf(source);
    w->kept = kept;
    if (kept) {
        w->in = &kept->File();
        w->old = &kept->Tag();
    } else if (!w->source.Open(source)) {
        return false;
    }
    // A tag the walker cannot read whole, or that no audio follows, is left as it is, and said.
    WriteRefusal = TagWriteRefusalOf(*w->in);
    if (!WriteRefusal.isEmpty()) return false;
    MpegInfo info;
    w->audioStart = ReadMpegInfoFrom(*w->in, info, AudioStartOf(*w->in), false);
    if (!info.Valid || !w->in->Ok()) return false;
    // The walk also leaves the tag's header in Id3v2Header, as a walk of the kept tag did.
    if (kept) ReadId3v2HeaderFrom(*w->in);
    else w->sourceTag.ReadFrom(*w->in);
    if (!w->in->Ok()) return false;
    // A tag beyond the walk's bounds is not read whole: written, what was not read would be
    // lost, so the file is left as it is. (A compressed chapter's frames are inflated only as
    // the old frames are converted.)
    const auto refused = [w] {
        if (w->old->OverInflated())
            WriteRefusal = QStringLiteral("The compressed frames of this file's tag inflate to more than 64 MB; it is left as it is.");
        else if (w->old->Truncated())
            WriteRefusal = QStringLiteral("The tag of this file holds more than 50,000 frames; it is left as it is.");
        return !WriteRefusal.isEmpty();
    };
    if (refused()) return false;
    const bool converted = OldFramesAsV23(*w->old, &w->oldFrames);
    return !refused() && converted;
}

// Whether a text the writer is to write is what the window showed of an old frame whose text
// reads as `read`: the text as read, without the blanks around it, or (a genre) the name the
// genre reference stands for ("(148)" shown as "Unknown", "(17)" as "Rock").
bool IsTextAsRead(const QByteArray& id, const QString& read, const QString& text) {
    if (text == read || text == read.trimmed()) return true;
    return id == "TCON" && read.startsWith(QLatin1Char('(')) && text == GenreFromTcon(read);
}

// The place in kReplacedFrameIds of the frame ID of `size` bytes at `id`; -1 for any other ID.
int ReplacedKindOf(const char* id, qsizetype size) {
    if (size != 4) return -1;
    for (size_t k = 0; k < std::size(kReplacedFrameIds); ++k)
        if (std::memcmp(id, kReplacedFrameIds[k], 4) == 0) return int(k);
    return -1;
}

// Pass 2: the new text frames, and the old ones they replace. Of each kind the writer writes,
// every old frame is replaced; of a kind it does not write, the old frame shown (the first
// readable one with a text; several of a kind are one by now) is removed, and one that cannot
// be read stays. A text the user left as read keeps its old frame as stored, byte for byte (the
// frame that joins several as built).
bool DecideTextFrames(const NewTag& t, TagWrite* w) {
    const size_t n = w->oldFrames.size();
    // Each old frame's text as the readers read it, decoded at its first use: the passes below
    // ask for the texts of the shown frames more than once.
    std::vector<std::optional<QString>> texts(n);
    const auto textOf = [&](size_t i) -> const QString& {
        std::optional<QString>& text = texts[i];
        if (!text) text = TextOfOld(w->oldFrames[i]);
        return *text;
    };
    // Per kind of kReplacedFrameIds, the old frame the readers show (-1: none).
    std::array<qsizetype, std::size(kReplacedFrameIds)> shown;
    shown.fill(-1);
    for (size_t i = 0; i < n; ++i) {
        const OldFrame& frame = w->oldFrames[i];
        const int kind = ReplacedKindOf(frame.id.constData(), frame.id.size());
        if (kind < 0 || frame.id == "COMM" || !frame.readable || shown[size_t(kind)] >= 0 || textOf(i).isEmpty())
            continue;
        shown[size_t(kind)] = qsizetype(i);
        if (frame.id != "TPE2") w->keep[i] = false;
    }
    bool bandWritten = false;
    qsizetype bandKept = -1;
    for (const NewFrame& f : t.texts) {
        if (!f.wanted || f.text.isEmpty()) continue;
        const bool band = std::strcmp(f.id, "TPE2") == 0;
        if (band) bandWritten = true;
        // v2.3 holds one frame of a text ID: a field written replaces every old frame of its
        // ID, readable or not, empty or not (the one shown stays below when left as read).
        for (size_t i = 0; i < n; ++i)
            if (IsFrameId(w->oldFrames[i].id, f.id)) w->keep[i] = false;
        const int kind = ReplacedKindOf(f.id, qsizetype(std::strlen(f.id)));
        const qsizetype old = kind < 0 ? -1 : shown[size_t(kind)];
        const QByteArray id = QByteArray::fromRawData(f.id, qsizetype(std::strlen(f.id)));
        // (Frames joined are as read where the text is the first frame's or all of them joined.)
        const auto asRead = [&](size_t i) {
            const OldFrame& frame = w->oldFrames[i];
            return IsTextAsRead(id, textOf(i), f.text) ||
                   (!frame.joinedText.isEmpty() && IsTextAsRead(id, frame.joinedText, f.text));
        };
        if (old >= 0 && asRead(size_t(old))) {
            w->keep[size_t(old)] = true;
            if (band) bandKept = old;
            continue;
        }
        const QByteArray body = FitsLatin1(f.text) ? QByteArray(1, '\0') + f.text.toLatin1()
                                                   : QByteArray(1, '\1') + Utf16WithBom(f.text);
        if (body.size() > std::numeric_limits<qint32>::max() - 10) return false;
        AppendBuilt(&w->frames, QByteArray(f.id), body);
    }
    for (size_t i = 0; i < n; ++i) {
        // The album artist stays unless a TPE2 was written; the various-artists mark is
        // written or removed by the writer alone.
        const OldFrame& frame = w->oldFrames[i];
        if (frame.id == "TPE2" && qsizetype(i) != bandKept)
            w->keep[i] = !bandWritten && textOf(i) != QLatin1String("Various Artists");
    }
    return true;
}

// Pass 3: the comment. It takes the place of the comment shown, in that comment's language;
// every other comment stays. A changed comment beside a shown one with a descriptor (iTunes'
// own) is a new comment in "eng" without a descriptor.
void DecideComment(const NewTag& t, TagWrite* w) {
    std::vector<Id3v2Frame> frames;
    frames.reserve(w->oldFrames.size());
    for (const OldFrame& f : w->oldFrames) frames.push_back(f.AsFrame());
    CommentParts read;
    const qsizetype shown = ShownComment(frames, &read);
    const bool hasShown = shown >= 0;
    const bool replacesShown = hasShown && (read.description.isEmpty() || t.commentKept);
    if (t.comment.isEmpty()) {
        // No comment: the shown one without a descriptor goes.
        if (hasShown && read.description.isEmpty()) w->keep[size_t(shown)] = false;
        return;
    }
    // A comment too long to be shown (one the readers would show but for its length): the
    // default comment that the windows give a track whose comment reads as none does not replace
    // it; a comment typed does.
    std::vector<size_t> tooLong;
    for (size_t i = 0; i < w->oldFrames.size(); ++i) {
        const OldFrame& f = w->oldFrames[i];
        if (f.id != "COMM" || !f.beyondShown) continue;
        const int encoding = quint8(f.Body()[0]);
        const qsizetype n = StringEnd(f.Body(), 4, encoding);
        if (n >= 0 && DecodeString(f.Body().sliced(4, n), encoding).isEmpty()) tooLong.push_back(i);
    }
    if (!hasShown && !tooLong.empty() && t.comment == DefaultTagComment) return;
    const QString language = replacesShown ? read.language : QStringLiteral("eng");
    const QString description = replacesShown && t.commentKept ? read.description : QString();
    if (replacesShown && t.commentKept && t.comment == read.text) {
        // The comment as read stays as stored.
        *t.language = language;
        return;
    }
    if (replacesShown) w->keep[size_t(shown)] = false;
    for (const size_t i : tooLong) w->keep[i] = false;
    *t.language = language;
    const QByteArray lang = CommentLanguageBytes(language);
    QByteArray body;
    if (FitsLatin1(description) && FitsLatin1(t.comment)) {
        body = QByteArray(1, '\0') + lang + description.toLatin1() + QByteArray(1, '\0') + t.comment.toLatin1();
    } else {
        // Each string leads with its own byte-order mark; the description ends with a zero unit.
        body = QByteArray(1, '\1') + lang + Utf16WithBom(description) + QByteArray(2, '\0') + Utf16WithBom(t.comment);
    }
    AppendBuilt(&w->frames, "COMM", body);
}

// Pass 4: the pictures and the rest of the old frames by the switches.
bool DecideOtherFrames(NewTag* t, TagWrite* w) {
    const auto& sel = TagSelection;
    if (t->coverDue) {
        w->pictureFrame = true;
        t->dropOldFrontCover = true;
    }
    for (size_t i = 0; i < w->oldFrames.size(); ++i) {
        const QByteArray& id = w->oldFrames[i].id;
        if (id == "COMM" || id == "TPE2" || InList(id, kReplacedFrameIds)) continue;
        bool keep = false;
        if (id == "SYLT") {
            keep = sel[13];
        } else if (id == "APIC") {
            // The picture type follows the single-byte MIME type, whatever the encoding.
            const QByteArrayView body = w->oldFrames[i].Body();
            const qsizetype zero = body.indexOf('\0', 1);
            const int type = body.size() > 0 && zero >= 0 && zero + 1 < body.size() ? quint8(body[zero + 1]) : -1;
            if (type == 3) keep = !t->dropOldFrontCover && sel[8];
            else keep = !sel[11];
        } else if (id.startsWith('T') || id.startsWith('W')) {
            if (id != id.toUpper()) return false;
            keep = !sel[12];
        } else {
            // Listed frames and those the program does not know alike (chapters, RGAD, ...).
            keep = !sel[12];
        }
        w->keep[i] = keep;
    }
    return true;
}

bool AnyFrame(const TagWrite& w) {
    bool anyFrame = !w.frames.isEmpty() || w.pictureFrame;
    for (size_t i = 0; i < w.oldFrames.size() && !anyFrame; ++i) anyFrame = w.keep[i];
    return anyFrame;
}

// The new tag's bytes when it holds no new picture (empty for a tag without a frame); false
// when it would be larger than a tag may be.
bool BuiltTag(const TagWrite& w, QByteArray* tag) {
    tag->clear();
    if (!AnyFrame(w)) return true;
    *tag = QByteArrayLiteral("ID3\x03\x00\x00") + Syncsafe(0) + w.frames;
    for (size_t i = 0; i < w.oldFrames.size(); ++i)
        if (w.keep[i]) w.oldFrames[i].AppendTo(tag);
    const qint64 tagSize = tag->size() - 10;
    if (tagSize > kMaxTagSize) return false;
    const QByteArray header = QByteArrayLiteral("ID3\x03\x00\x00") + Syncsafe(quint32(tagSize));
    tag->replace(0, header.size(), header);
    return true;
}

// Pass 5: the new file: the tag (none when it would hold no frame), then the audio from the
// one open source. The tag is put together in memory and written in one piece (a chosen
// picture, read from its file, in between).
bool WriteTarget(const NewTag& t, const QString& target, TagWrite* w) {
    const bool anyFrame = AnyFrame(*w);
    // A work file just made for this write (empty, regular, one name) is written as it is (not
    // truncated: ext4 starts writing back a file truncated to nothing when it is closed);
    // anything else at the name goes first, so that no link and no other name of a file is
    // written through. The work file the caller made and kept open is written through that
    // descriptor.
    WriteFile out;
    struct stat st {};
    const int made = fs::TakeOpenWorkFile(target);
    if (made >= 0 && ::fstat(made, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1) {
        out.Adopt(made);
    } else {
        if (made >= 0) ::close(made);
        const bool freshWorkFile = ::lstat(QFile::encodeName(target).constData(), &st) == 0 &&
                                   S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1;
        if (!freshWorkFile && FileExists(target) && !fs::RemoveWorkFile(target)) return false;
        if (freshWorkFile ? !out.OpenExisting(target) : !out.Create(target)) return false;
    }
    if (anyFrame && w->pictureFrame) {
        QByteArray tag = QByteArrayLiteral("ID3\x03\x00\x00") + Syncsafe(0) + w->frames;
        if (!out.Append(tag) || !PutPictureFrame(out, t.picture)) return false;
        tag.clear();
        for (size_t i = 0; i < w->oldFrames.size(); ++i)
            if (w->keep[i]) w->oldFrames[i].AppendTo(&tag);
        const qint64 tagSize = out.Written() + tag.size() - 10;
        if (tagSize > kMaxTagSize) return false;
        const QByteArray header = QByteArrayLiteral("ID3\x03\x00\x00") + Syncsafe(quint32(tagSize));
        if (!out.Append(tag) || !out.WriteAt(0, header.constData(), header.size())) return false;
    } else if (anyFrame) {
        QByteArray tag;
        if (!BuiltTag(*w, &tag) || !out.Append(tag)) return false;
    }
    ReadFile& in = *w->in;
    if (!CopyRange(in, w->audioStart, in.Size() + 1 - w->audioStart, out) || !in.Ok()) return false;
    return out.Close();
}

// Passes 1 to 4: what the writer writes into the track at `source`; false when it is not
// written.
bool DecideTag(Writer writer, const QString& source, const QString& target, TagWrite* w, NewTag* t) {
    WriteRefusal.clear();
    if (!ReadSource(source, target, w)) return false;
    *t = NewTagOf(writer);
    w->keep.assign(w->oldFrames.size(), true);
    if (!DecideTextFrames(*t, w)) return false;
    DecideComment(*t, w);
    return DecideOtherFrames(t, w);
}

bool WriteTag(Writer writer, const QString& source, const QString& target) {
    TagWrite w;
    NewTag t;
    if (!DecideTag(writer, source, target, &w, &t)) return false;
    return WriteTarget(t, target, &w);
}

// The regions where the new file would differ from the track, when it would have the track's
// length: the new tag fills the old tag region (the bytes before the audio, which the rebuild
// copies as they stand from there to the end) exactly, and the ID3v1.1 block, when one is
// written too, takes the place of the one the track ends with. `changed` receives the regions
// whose bytes the write changes (none: the new file is the track as it is). False when the new
// file would have another length, or holds a new picture (read from its file only while the copy
// is written).
bool SameSizeRegions(Writer writer, const QString& track, bool withTag1, std::vector<fs::InPlaceRegion>* changed) {
    changed->clear();
    TagWrite w;
    NewTag t;
    if (!DecideTag(writer, track, QString(), &w, &t) || w.pictureFrame) return false;
    QByteArray tag;
    if (!BuiltTag(w, &tag) || tag.size() != w.audioStart - 1) return false;
    ReadFile& in = *w.in;
    const QByteArray region = in.ReadAt(1, tag.size());
    if (!in.Ok()) return false;
    if (region != tag) changed->push_back({0, region, tag});
    if (withTag1) {
        const qint64 length = in.Size();
        if (length < 128 || length - 128 < tag.size()) return false;
        const QByteArray block = in.ReadAt(length - 127, 128);
        if (!in.Ok() || !block.startsWith("TAG")) return false;
        const QByteArray newBlock = QByteArrayLiteral("TAG") + Id3v1RecordBytes(block);
        if (newBlock != block) changed->push_back({length - 128, block, newBlock});
    }
    // A kept read that the path was just found to name, and that the write leaves as it is,
    // needs no second look at the path for the read of the track that follows (its length).
    if (changed->empty() && w.kept) w.kept->LetCheckStand();
    return true;
}

bool WriteChangesNothing(Writer writer, const QString& track, bool withTag1) {
    std::vector<fs::InPlaceRegion> changed;
    return SameSizeRegions(writer, track, withTag1, &changed) && changed.empty();
}

}  // namespace

bool WriteId3v2Tag(const QString& source, const QString& target) { return WriteTag(Writer::Editor, source, target); }

bool WriteFileNameId3v2Tag(const QString& source, const QString& target) {
    return WriteTag(Writer::FileName, source, target);
}

bool WriteQuickId3v2Tag(const QString& source, const QString& target) {
    return WriteTag(Writer::Quick, source, target);
}

QString Id3v2WriteRefusal() { return WriteRefusal; }

namespace {

// The writer behind one of the three public writers.
bool WriterOf(bool (*write)(const QString&, const QString&), Writer* writer) {
    if (write == &WriteId3v2Tag) *writer = Writer::Editor;
    else if (write == &WriteFileNameId3v2Tag) *writer = Writer::FileName;
    else if (write == &WriteQuickId3v2Tag) *writer = Writer::Quick;
    else return false;
    return true;
}

}  // namespace

bool TagWriteChangesNothing(bool (*write)(const QString&, const QString&), const QString& track, bool withTag1) {
    Writer writer;
    return WriterOf(write, &writer) && WriteChangesNothing(writer, track, withTag1);
}

TagWriteDecision DecideTagWrite(bool (*write)(const QString&, const QString&), const QString& track, bool withTag1) {
    TagWriteDecision decision;
    Writer writer;
    if (!WriterOf(write, &writer) || !SameSizeRegions(writer, track, withTag1, &decision.changed)) return decision;
    if (decision.changed.empty()) {
        decision.outcome = TagWriteInPlace::Unchanged;
        return decision;
    }
    // A link at the track's name stays a link: the file it names is written.
    decision.file = fs::IsSymbolicLink(track) ? QFileInfo(track).canonicalFilePath() : track;
    if (!decision.file.isEmpty()) decision.outcome = TagWriteInPlace::Written;
    return decision;
}

TagWriteInPlace WriteDecidedInPlace(const TagWriteDecision& decision) {
    if (decision.outcome != TagWriteInPlace::Written) return decision.outcome;
    switch (fs::WriteInPlace(decision.file, decision.changed)) {
        case fs::InPlaceOutcome::Written: return TagWriteInPlace::Written;
        case fs::InPlaceOutcome::NotUsed: return TagWriteInPlace::Rebuild;
        case fs::InPlaceOutcome::Failed: break;
    }
    return TagWriteInPlace::Failed;
}

TagWriteInPlace WriteTagInPlace(bool (*write)(const QString&, const QString&), const QString& track, bool withTag1) {
    return WriteDecidedInPlace(DecideTagWrite(write, track, withTag1));
}

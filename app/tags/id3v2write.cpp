// ID3v2.3 writing: the three writers build a complete new file (new tag, kept old frames,
// the audio from its first MPEG frame on) and never change the source. The old frames come
// from a tag of any version through the frame walker: those of a v2.3 tag as stored, those of
// a v2.4 or v2.2 tag in their v2.3 form; the new tag is never unsynchronised.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

using namespace tagio;

namespace {

const char* const kReplacedFrameIds[] = {"TPE1", "TALB", "TRCK", "TYER", "TIT2",
                                         "TLEN", "TCON", "TFRM", "TPE2", "COMM"};
template <size_t N>
bool InList(const QByteArray& id, const char* const (&list)[N]) {
    for (const char* k : list)
        if (id == k) return true;
    return false;
}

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

QByteArray BigEndian(quint32 n) {
    QByteArray b(4, '\0');
    b[0] = char(n >> 24);
    b[1] = char(n >> 16);
    b[2] = char(n >> 8);
    b[3] = char(n);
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

// UTF-16 little-endian units behind a byte-order mark, no terminator.
QByteArray Utf16WithBom(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + 2 * text.size());
    for (const QChar c : text) bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// A text that Latin-1 holds is written as single bytes (encoding 0), as it always was; any
// other as UTF-16 with a byte-order mark (encoding 1).
bool PutTextFrame(WriteFile& out, const char* id, const QString& text) {
    const QByteArray body = FitsLatin1(text) ? QByteArray(1, '\0') + text.toLatin1()
                                             : QByteArray(1, '\1') + Utf16WithBom(text);
    return PutFrameHeader(out, id, body.size()) && out.Append(body);
}

// The three language bytes of a comment as written.
QByteArray CommentLanguageBytes(const QString& language) {
    QByteArray lang = language.toLatin1().left(3);
    lang.append(QByteArray(3 - lang.size(), ' '));
    return lang;
}

bool PutCommentFrame(WriteFile& out, const QString& language, const QString& description, const QString& comment) {
    const QByteArray lang = CommentLanguageBytes(language);
    QByteArray body;
    if (FitsLatin1(description) && FitsLatin1(comment)) {
        body = QByteArray(1, '\0') + lang + description.toLatin1() + QByteArray(1, '\0') + comment.toLatin1();
    } else {
        // Each string leads with its own byte-order mark; the description ends with a zero unit.
        body = QByteArray(1, '\1') + lang + Utf16WithBom(description) + QByteArray(2, '\0') + Utf16WithBom(comment);
    }
    return PutFrameHeader(out, "COMM", body.size()) && out.Append(body);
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

// An old frame as the new v2.3 tag holds it: a frame of a v2.3 tag as stored (without the
// tag's unsynchronisation), any other in its v2.3 form.
struct OldFrame {
    QByteArray id;
    QByteArrayView body;    // the v2.3 body of a frame kept as stored
    QByteArrayView stored;  // its header and body, to copy
    QByteArray built;       // header and body built for the new tag otherwise

    // The v2.3 body, for the decisions.
    QByteArrayView Body() const { return stored.isNull() ? QByteArrayView(built).sliced(10) : body; }
    bool Write(WriteFile& out) const {
        return stored.isNull() ? out.Append(built) : out.Append(stored.data(), stored.size());
    }
};

// Frames that only v2.4 defines: a v2.3 tag cannot hold them. (TDRC, TDOR, TIPL and TMCL
// have v2.3 forms and are converted.)
const char* const kV24OnlyFrameIds[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDEN", "TDRL",
                                        "TDTG", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT", "TSST"};

// How a frame body with a text encoding is laid out, one code per field: 'e' the encoding
// byte, 's' a string in that encoding with its terminator, 'S' strings in that encoding up
// to the end, 'l' a Latin-1 string with its terminator, a digit that many plain bytes, 'Y' the
// entries of synced lyrics (a string and a 4-byte time each) up to the end, 'r' plain bytes
// up to the end. Empty for a frame without texts.
const char* LayoutOf(const QByteArray& id) {
    static const char* const kLayouts[][2] = {
        {"TXXX", "esS"}, {"WXXX", "esr"},     {"COMM", "e3sS"},   {"USLT", "e3sS"},     {"USER", "e3S"},
        {"SYLT", "e311sY"}, {"APIC", "el1sr"}, {"GEOB", "elssr"}, {"OWNE", "el8S"}, {"COMR", "el8l1sslr"},
        {"IPLS", "eS"}};
    for (const auto& l : kLayouts)
        if (id == l[0]) return l[1];
    // iTunes' grouping and movement frames are text frames too.
    if (id.startsWith('T') || id == "GRP1" || id == "MVNM" || id == "MVIN") return "eS";
    return "";
}

// A body split into its fields: plain bytes, or texts to be encoded again.
struct Field {
    QByteArray bytes;   // plain bytes (when not a text)
    QStringList texts;  // one text ('s'), or several separated by terminators ('S', 'Y')
    char code = 0;
};

bool SplitBody(QByteArrayView body, const char* layout, int* encoding, std::vector<Field>* fields) {
    if (body.isEmpty()) return false;
    *encoding = quint8(body[0]);
    if (*encoding > 3) return false;
    qsizetype pos = 1;
    bool littleEndian = false;
    auto string = [&](int enc, QString* text) {
        const qsizetype n = StringEnd(body, pos, enc);
        if (n < 0) return false;
        *text = DecodeString(body.sliced(pos, n), enc, &littleEndian);
        pos += n + (enc == 1 || enc == 2 ? 2 : 1);
        return true;
    };
    for (const char* c = layout + 1; *c; ++c) {
        Field f;
        f.code = *c;
        if (*c >= '1' && *c <= '9') {
            const qsizetype n = *c - '0';
            if (pos + n > body.size()) return false;
            f.bytes = body.sliced(pos, n).toByteArray();
            pos += n;
        } else if (*c == 'l') {
            const qsizetype n = StringEnd(body, pos, 0);
            if (n < 0) return false;
            f.bytes = body.sliced(pos, n + 1).toByteArray();
            pos += n + 1;
        } else if (*c == 's') {
            QString text;
            if (!string(*encoding, &text)) return false;
            f.texts << text;
        } else if (*c == 'S') {
            // Values up to the end; a terminator after the last one ends it.
            while (pos < body.size()) {
                QString text;
                if (!string(*encoding, &text)) {
                    text = DecodeString(body.sliced(pos), *encoding, &littleEndian);
                    pos = body.size();
                }
                f.texts << text;
            }
            if (f.texts.isEmpty()) f.texts << QString();
        } else if (*c == 'Y') {
            while (pos < body.size()) {
                QString text;
                if (!string(*encoding, &text) || pos + 4 > body.size()) return false;
                f.texts << text;
                f.bytes += body.sliced(pos, 4).toByteArray();
                pos += 4;
            }
        } else {
            f.bytes = body.sliced(pos).toByteArray();
            pos = body.size();
        }
        fields->push_back(f);
    }
    return true;
}

// One text in the program's encoding: Latin-1 (0), or UTF-16 with a byte-order mark (1).
QByteArray EncodedText(const QString& text, int encoding) {
    return encoding == 0 ? text.toLatin1() : Utf16WithBom(text);
}

// The body again with its texts in the program's encoding: Latin-1 where every text of the
// frame fits it, else UTF-16 with byte-order marks.
QByteArray ReencodedBody(const std::vector<Field>& fields) {
    bool latin1 = true;
    for (const Field& f : fields)
        for (const QString& t : f.texts) latin1 = latin1 && FitsLatin1(t);
    const int encoding = latin1 ? 0 : 1;
    const QByteArray terminator(latin1 ? 1 : 2, '\0');
    QByteArray body(1, char(encoding));
    for (const Field& f : fields) {
        if (f.code == 's') {
            body += EncodedText(f.texts.value(0), encoding) + terminator;
        } else if (f.code == 'S') {
            for (qsizetype i = 0; i < f.texts.size(); ++i)
                body += (i ? terminator : QByteArray()) + EncodedText(f.texts[i], encoding);
        } else if (f.code == 'Y') {
            for (qsizetype i = 0; i < f.texts.size(); ++i)
                body += EncodedText(f.texts[i], encoding) + terminator + f.bytes.mid(4 * i, 4);
        } else {
            body += f.bytes;
        }
    }
    return body;
}

// The first value of a text frame (any encoding).
QString FirstValue(QByteArrayView body) {
    int encoding = 0;
    std::vector<Field> fields;
    if (!SplitBody(body, "eS", &encoding, &fields)) return {};
    return fields[0].texts.value(0);
}

QByteArray TextBodyOf(const QStringList& values) {
    std::vector<Field> fields(1);
    fields[0].code = 'S';
    fields[0].texts = values;
    return ReencodedBody(fields);
}

bool IsDigits(const QString& text) {
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !text.isEmpty();
}

// A frame of the new tag, built: header (v2.3 flags from the v2.4 status flags) and body.
OldFrame Built(const QByteArray& id, const QByteArray& body, quint8 statusFlags = 0) {
    OldFrame f;
    f.id = id;
    f.built = id + BigEndian(quint32(body.size())) + QByteArray(1, char(statusFlags)) + QByteArray(1, '\0');
    f.built += body;
    return f;
}

// The frames of a v2.4 or v2.2 tag in their v2.3 form: texts in the program's encoding, the
// dates and people lists in their v2.3 frames, the frames v2.3 cannot hold dropped. The
// chapter frames (CHAP, CTOC) carry their embedded frames converted the same way.
std::vector<OldFrame> ConvertedFrames(const Id3v2Frames& tag, const std::vector<Id3v2Frame>& frames) {
    std::vector<OldFrame> out;
    QStringList people;  // TIPL and TMCL together form the one IPLS
    qsizetype peopleAt = -1;
    for (const Id3v2Frame& f : frames) {
        if (!f.Readable || f.Id.size() != 4 || InList(f.Id, kV24OnlyFrameIds)) continue;
        // v2.4 status flags (tag alter, file alter, read only) in their v2.3 places.
        const quint8 status = f.Version == 4 ? quint8((f.StatusFlags & 0x70) << 1) : 0;
        if (f.Id == "TDRC") {
            // yyyy-MM-ddTHH:mm:ss, as far as given: TYER, TDAT "DDMM" and TIME "HHMM".
            const QString date = FirstValue(f.Body);
            if (!IsDigits(date.left(4)) || date.size() < 4) continue;
            out.push_back(Built("TYER", TextBodyOf({date.left(4)}), status));
            if (date.size() >= 10 && date[4] == QLatin1Char('-') && date[7] == QLatin1Char('-') &&
                IsDigits(date.mid(5, 2)) && IsDigits(date.mid(8, 2)))
                out.push_back(Built("TDAT", TextBodyOf({date.mid(8, 2) + date.mid(5, 2)}), status));
            if (date.size() >= 16 && date[10] == QLatin1Char('T') && date[13] == QLatin1Char(':') &&
                IsDigits(date.mid(11, 2)) && IsDigits(date.mid(14, 2)))
                out.push_back(Built("TIME", TextBodyOf({date.mid(11, 2) + date.mid(14, 2)}), status));
            continue;
        }
        if (f.Id == "TDOR") {
            const QString year = FirstValue(f.Body).left(4);
            if (IsDigits(year) && year.size() == 4) out.push_back(Built("TORY", TextBodyOf({year}), status));
            continue;
        }
        if (f.Id == "TIPL" || f.Id == "TMCL") {
            int encoding = 0;
            std::vector<Field> fields;
            if (!SplitBody(f.Body, "eS", &encoding, &fields)) continue;
            QStringList pairs = fields[0].texts;
            if (pairs.size() % 2) pairs << QString();
            people += pairs;
            if (peopleAt < 0) {
                peopleAt = qsizetype(out.size());
                out.push_back(Built("IPLS", {}, status));
            }
            continue;
        }
        if (f.Id == "CHAP" || f.Id == "CTOC") {
            // The element ID; CHAP: four 4-byte times and offsets; CTOC: flags, the entry
            // count and the child element IDs. Then the embedded frames.
            const QByteArrayView b = f.Body;
            qsizetype head = StringEnd(b, 0, 0);
            if (head < 0) continue;
            head += 1;
            if (f.Id == "CHAP") {
                head += 16;
            } else if (head + 2 <= b.size()) {
                const int entries = quint8(b[head + 1]);
                head += 2;
                for (int e = 0; e < entries && head >= 0; ++e) {
                    const qsizetype n = StringEnd(b, head, 0);
                    head = n < 0 ? -1 : head + n + 1;
                }
            } else {
                head = -1;
            }
            if (head < 0 || head > b.size()) continue;
            QByteArray body = b.first(head).toByteArray();
            for (const OldFrame& sub : ConvertedFrames(tag, tag.EmbeddedFrames(f, head))) body += sub.built;
            out.push_back(Built(f.Id, body, status));
            continue;
        }
        const char* layout = LayoutOf(f.Id);
        if (!*layout) {
            out.push_back(Built(f.Id, f.Body.toByteArray(), status));
            continue;
        }
        int encoding = 0;
        std::vector<Field> fields;
        if (SplitBody(f.Body, layout, &encoding, &fields)) {
            // A v2.3 text frame holds one text: several values are joined with "/", as taggers
            // write them in v2.3 (readers of v2.3 take a zero as the text's end).
            if (LayoutOf(f.Id) == QByteArrayView("eS"))
                for (Field& field : fields)
                    if (field.code == 'S' && field.texts.size() > 1) field.texts = {field.texts.join(QLatin1Char('/'))};
            out.push_back(Built(f.Id, ReencodedBody(fields), status));
        }
        else if (encoding <= 1)
            out.push_back(Built(f.Id, f.Body.toByteArray(), status));  // as it stands: v2.3 reads it
    }
    if (peopleAt >= 0) out[size_t(peopleAt)] = Built("IPLS", TextBodyOf(people), out[size_t(peopleAt)].built[8]);
    return out;
}

std::vector<OldFrame> OldFramesAsV23(const Id3v2Frames& tag) {
    if (tag.Version() != 3) return ConvertedFrames(tag, tag.Frames());
    std::vector<OldFrame> out;
    for (const Id3v2Frame& f : tag.Frames()) {
        // A v2.2 ID padded by a zero takes the v2.3 ID it stands for; one v2.3 has no ID for
        // cannot be kept.
        if (f.Id.size() != 4) continue;
        if (f.Stored.size() >= 10 && f.Stored.first(4) != f.Id) {
            OldFrame renamed;
            renamed.id = f.Id;
            renamed.built = f.Id + f.Stored.sliced(4).toByteArray();
            out.push_back(renamed);
            continue;
        }
        out.push_back({f.Id, f.Body, f.Stored, {}});
    }
    return out;
}

// The text of a v2.3 text frame body as the readers read it.
QString TextOfV23Body(const QByteArray& id, QByteArrayView body) {
    Id3v2Frame frame;
    frame.Id = id;
    frame.Body = body;
    return ReadTextFrame(frame);
}

bool WriteTag(Writer writer, const QString& source, const QString& target) {
    // Only a track's file is rewritten: a regular file with MPEG audio, else as if missing.
    if (!IsTrackFile(source)) return false;
    if (fs::SameFile(source, target)) return false;

    // 1. Audio start: the first MPEG audio frame from after the tag (of any version).
    MpegInfo info;
    const qint64 audioStart = ReadMpegInfo(source, info, AudioStart(source));
    if (!info.Valid) return false;

    // 2. Cover decision.
    bool dropOldFrontCover = false;
    if (writer == Writer::FileName) {
        const QString chosen = FileNameTagSet.CoverFiles[2];
        if (FileNameTagSet.CoverSlot == 0) dropOldFrontCover = true;
        else if (FileNameTagSet.CoverSlot == 2 && (chosen.isEmpty() || !FileExists(chosen))) dropOldFrontCover = true;
    }

    // 3. Files.
    ReadFile in(source);
    if (!in.IsOpen()) return false;
    if (FileExists(target) && !QFile::remove(target)) return false;
    WriteFile out;
    if (!out.Create(target)) return false;
    QByteArray header = QByteArrayLiteral("ID3\x03\x00\x00") + Syncsafe(0);
    if (!out.Append(header)) return false;

    // 4. New frames.
    const auto& sel = TagSelection;
    QList<NewFrame> frames;
    QString comment, commentLanguage, commentDescription;
    bool commentKept = false;
    if (writer == Writer::Editor) {
        const auto& s = EditorTagSet;
        frames = {{"TPE1", s.Artist, true},   {"TALB", s.Album, true},     {"TRCK", s.Track, sel[3]},
                  {"TYER", s.Year, sel[4]},   {"TIT2", s.Title, true},     {"TPE2", s.Band, sel[6]},
                  {"TLEN", s.LengthMs, sel[10]}, {"TCON", s.Genre, true}, {"TFRM", s.FrameCount, sel[9]}};
        comment = s.Comment;
        commentKept = s.Comment == s.CommentText;
    } else if (writer == Writer::FileName) {
        const auto& s = FileNameTagSet;
        frames = {{"TPE1", s.Artist, true},   {"TALB", s.Album, true},     {"TIT2", s.Title, true},
                  {"TRCK", s.Track, sel[3]},  {"TYER", s.Year, sel[4]},    {"TPE2", s.Band, sel[6]},
                  {"TLEN", s.LengthMs, sel[10]}, {"TCON", s.Genre, true}, {"TFRM", s.FrameCount, sel[9]}};
        comment = s.Comment;
        commentKept = s.Comment == s.CommentText;
    } else {
        const auto& s = QuickTagSet;
        const QString band = s.VariousArtists == QLatin1String("Yes") ? QStringLiteral("Various Artists")
                                                                      : s.VariousArtists;
        frames = {{"TPE1", s.Artist, true},   {"TALB", s.Album, true},     {"TRCK", s.Track, sel[3]},
                  {"TYER", s.Year, sel[4]},   {"TIT2", s.Title, true},     {"TPE2", band, sel[6]},
                  {"TLEN", s.LengthMs, sel[10]}, {"TCON", s.Genre, true}, {"TFRM", s.FrameCount, sel[9]}};
        comment = s.Comment;
        commentKept = s.Comment == s.CommentText;
    }
    bool bandWritten = false;
    for (const NewFrame& f : frames) {
        if (!f.wanted || f.text.isEmpty()) continue;
        if (!PutTextFrame(out, f.id, f.text)) return false;
        if (QByteArrayView(f.id) == "TPE2") bandWritten = true;
    }
    // The comment written, as language and descriptor bytes: an old comment of the same
    // language and descriptor is replaced by it.
    bool commentWritten = false;
    QByteArray writtenLanguage;
    QString writtenDescription;
    if (sel[7] && !comment.isEmpty()) {
        // The quick writer writes a changed comment into EditorTagSet's language field.
        QString* language = writer == Writer::Editor     ? &EditorTagSet.CommentLanguage
                            : writer == Writer::FileName ? &FileNameTagSet.CommentLanguage
                            : commentKept                ? &QuickTagSet.CommentLanguage
                                                         : &EditorTagSet.CommentLanguage;
        const QString description = writer == Writer::Editor     ? EditorTagSet.CommentDescription
                                    : writer == Writer::FileName ? FileNameTagSet.CommentDescription
                                                                 : QuickTagSet.CommentDescription;
        if (!commentKept) *language = QStringLiteral("eng");
        writtenDescription = commentKept ? description : QString();
        if (!PutCommentFrame(out, *language, writtenDescription, comment)) return false;
        commentWritten = true;
        writtenLanguage = CommentLanguageBytes(*language);
    }
    if (writer != Writer::Quick && sel[8]) {
        QString picture;
        bool due = false;
        if (writer == Writer::Editor) {
            due = NewCoverFlag;
            picture = EditorTagSet.CoverFile;
        } else {
            due = FileNameTagSet.CoverSlot == 2 && !dropOldFrontCover;
            picture = FileNameTagSet.CoverFiles[2];
        }
        // A picture that is not there gives no picture frame rather than an empty one.
        if (due && !picture.isEmpty() && QFileInfo(picture).isFile()) {
            if (!PutPictureFrame(out, picture)) return false;
            dropOldFrontCover = true;
        }
    }

    // 5. Old frames, of a tag of any version, each in its v2.3 form.
    Id3v2Frames old;
    old.ReadFrom(in);
    const std::vector<OldFrame> oldFrames = OldFramesAsV23(old);
    // The old comment that was shown: the one the new comment takes the place of.
    qsizetype shownComment = -1;
    {
        std::vector<Id3v2Frame> comments(oldFrames.size());
        for (size_t i = 0; i < oldFrames.size(); ++i) {
            comments[i].Id = oldFrames[i].id;
            comments[i].Body = oldFrames[i].Body();
        }
        shownComment = ShownCommentIndex(comments);
    }
    for (size_t i = 0; i < oldFrames.size(); ++i) {
        const OldFrame& frame = oldFrames[i];
        const QByteArray& id = frame.id;
        bool keep = false;
        if (id == "COMM") {
            // The comment shown is replaced (or, with its switch off or an empty comment,
            // removed) when it has no descriptor; the other comments (iTunNORM, iTunSMPB, a
            // second comment) stay, but for one of the language and descriptor just written.
            Id3v2Frame f;
            f.Id = id;
            f.Body = frame.Body();
            QString language, description;
            const bool key = CommentKeyOf(f, &language, &description);
            const bool sameAsWritten = commentWritten && key && description == writtenDescription &&
                                       CommentLanguageBytes(language) == writtenLanguage;
            keep = !sameAsWritten && !(qsizetype(i) == shownComment && description.isEmpty());
        } else if (id == "TPE2") {
            // The album artist stays unless a TPE2 was written; the various-artists mark is
            // written or removed by the writer alone.
            keep = !bandWritten && TextOfV23Body(id, frame.Body()) != QLatin1String("Various Artists");
        } else if (InList(id, kReplacedFrameIds)) {
            keep = false;
        } else if (id == "SYLT") {
            keep = sel[13];
        } else if (id == "APIC") {
            // The picture type follows the single-byte MIME type, whatever the encoding.
            const QByteArrayView body = frame.Body();
            const qsizetype zero = body.indexOf('\0', 1);
            const int type = body.size() > 0 && zero >= 0 && zero + 1 < body.size() ? quint8(body[zero + 1]) : -1;
            if (type == 3) keep = !dropOldFrontCover && sel[8];
            else keep = !sel[11];
        } else if (id.startsWith('T') || id.startsWith('W')) {
            if (id != id.toUpper()) return false;
            keep = !sel[12];
        } else {
            // Listed frames and those the program does not know alike (chapters, RGAD, ...).
            keep = !sel[12];
        }
        if (keep && !frame.Write(out)) return false;
    }

    // 6. Finish the header.
    const qint64 tagSize = out.Written() - 10;
    if (tagSize > kMaxTagSize) return false;
    header = QByteArrayLiteral("ID3\x03\x00\x00") + Syncsafe(quint32(tagSize));
    if (!out.WriteAt(0, header.constData(), header.size())) return false;

    // 7. Audio.
    if (!CopyRange(in, audioStart, in.Size() + 1 - audioStart, out)) return false;
    if (!in.Ok()) return false;
    return out.Close();
}

}  // namespace

bool WriteId3v2Tag(const QString& source, const QString& target) { return WriteTag(Writer::Editor, source, target); }

bool WriteFileNameId3v2Tag(const QString& source, const QString& target) {
    return WriteTag(Writer::FileName, source, target);
}

bool WriteQuickId3v2Tag(const QString& source, const QString& target) {
    return WriteTag(Writer::Quick, source, target);
}

QString TempTagFile() { return DataFolder + QStringLiteral("Temp.mp3"); }

bool ReplaceTrackWithWrittenFile(const QString& track, const QString& written) {
    const QString temp = written.isEmpty() ? TempTagFile() : written;
    if (!QFileInfo(temp).isFile() || !QFileInfo(track).isFile()) return false;
    if (fs::SameFile(temp, track)) return false;
    const QFile::Permissions permissions = QFileInfo(track).permissions();
    // The new content is on disk before it takes the track's name, so that a crash leaves
    // either the old track or the new one whole.
    if (!fs::SyncFile(temp)) return false;
    if (!fs::MoveFileReplacing(temp, track)) return false;
    QFile::setPermissions(track, permissions);
    return true;
}

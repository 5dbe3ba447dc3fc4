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
#include "platform/fs/transaction_calls.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

// An old frame as the new v2.3 tag holds it: a frame of a v2.3 tag as stored (without the
// tag's unsynchronisation), any other in its v2.3 form.
struct OldFrame {
    QByteArray id;
    QByteArrayView body;    // the v2.3 body of a frame kept as stored
    QByteArrayView stored;  // its header and body, to copy
    QByteArray built;       // header and body built for the new tag otherwise
    bool readable = true;   // false for a v2.3 frame kept compressed or encrypted
    QString readText;       // a converted text frame: its text as read from the frame stored
    QByteArray plain;       // a converted frame built compressed: its v2.3 body inflated
    QString joinedText;     // several v2.4 frames of an ID joined into this one: their texts
                            // joined, as the list shows them (readText: the first frame's)
    bool beyondShown = false;  // a text longer than the readers show (IsBeyondShownLength) as
                               // stored: read as empty, it stays unless its field is written

    // The v2.3 body, for the decisions.
    QByteArrayView Body() const {
        if (!stored.isNull()) return body;
        return plain.isNull() ? QByteArrayView(built).sliced(10) : QByteArrayView(plain);
    }
    // As the walk gives a frame of a v2.3 tag, for the body readers; a text the readers could
    // not show as stored is none to them, whatever its v2.3 form.
    Id3v2Frame AsFrame() const {
        Id3v2Frame f;
        f.Id = id;
        f.Body = Body();
        f.Readable = readable && !beyondShown;
        return f;
    }
    // Adds the frame, header and body, to the tag being put together.
    void AppendTo(QByteArray* tag) const {
        if (stored.isNull()) *tag += built;
        else tag->append(stored.data(), stored.size());
    }
};

// Frames that only v2.4 defines: a v2.3 tag cannot hold them. (TDRC, TDOR, TIPL and TMCL
// have v2.3 forms and are converted; the sort orders TSOA, TSOP and TSOT are kept, as iTunes
// and TagLib read them in v2.3.)
const char* const kV24OnlyFrameIds[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDEN", "TDRL",
                                        "TDTG", "TMOO", "TPRO", "TSST"};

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
    bool littleEndian = true;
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

bool IsWrittenDigits(const QString& text) {
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !text.isEmpty();
}

// Appends a frame of the new tag to `out`: header (v2.3 flags from the v2.4 status flags)
// and body.
void AppendBuilt(QByteArray* out, const QByteArray& id, const QByteArray& body, quint8 statusFlags = 0,
                 quint8 formatFlags = 0) {
    *out += id + BigEndian(quint32(body.size())) + QByteArray(1, char(statusFlags)) + QByteArray(1, char(formatFlags));
    *out += body;
}

OldFrame Built(const QByteArray& id, const QByteArray& body, quint8 statusFlags = 0, quint8 formatFlags = 0) {
    OldFrame f;
    f.id = id;
    AppendBuilt(&f.built, id, body, statusFlags, formatFlags);
    return f;
}

// The length of the genre number or refinement in brackets that the text begins with ("(17)",
// "(RX)", "(CR)"); 0 when it begins with none.
qsizetype GenreReferenceLength(const QString& text) {
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    if (!text.startsWith(QLatin1Char('(')) || close < 2) return 0;
    const QString inside = text.mid(1, close - 1);
    const bool reference =
        inside == QLatin1String("RX") || inside == QLatin1String("CR") || (IsWrittenDigits(inside) && inside.size() <= 3);
    return reference ? close + 1 : 0;
}

// v2.4 genre values in the v2.3 form: the genre numbers and the refinements "RX" and "CR" in
// brackets (those a value begins with, "(17)(0)", "(4)Eurodisco", included), then the texts
// joined with "/".
QByteArray V23GenreBody(const QStringList& values) {
    QString numbers;
    QStringList texts;
    for (QString v : values) {
        if (v == QLatin1String("RX") || v == QLatin1String("CR") || (IsWrittenDigits(v) && v.size() <= 3)) {
            numbers += QLatin1Char('(') + v + QLatin1Char(')');
            continue;
        }
        for (qsizetype n = GenreReferenceLength(v); n > 0; n = GenreReferenceLength(v)) {
            numbers += v.left(n);
            v.remove(0, n);
        }
        if (v.startsWith(QLatin1String("(("))) v.remove(0, 1);  // an escaped bracket
        if (!v.isEmpty()) texts << v;
    }
    QString text = texts.join(QLatin1Char('/'));
    // A text that begins with a bracket is escaped by a second one.
    if (text.startsWith(QLatin1Char('('))) text.prepend(QLatin1Char('('));
    return TextBodyOf({numbers + text});
}

// A frame's body as the new tag stores it. A frame stored compressed whose body holds no text
// (PRIV, UFID, ...) stays compressed, in v2.3's form (the flag, then its inflated size before
// the zlib stream): its own stream when the v2.3 form of its body is what it inflated to, else
// that body compressed again, so that a stream that inflates far does not grow the file. A frame
// with a text (its layout, LayoutOf) is written inflated: FFmpeg reads no compressed v2.3 frame,
// and would lose its text. `*format` takes the second flag byte.
QByteArray StoredBodyOf(const Id3v2Frame& source, const QByteArray& body, quint8* format) {
    if (source.Compressed.isNull() || *LayoutOf(source.Id)) return body;
    *format = 0x80;
    if (body == source.Body) return BigEndian(quint32(body.size())) + source.Compressed.toByteArray();
    uLongf length = compressBound(uLong(body.size()));
    QByteArray compressed(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(body.constData()),
                  uLong(body.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        *format = 0;
        return body;
    }
    compressed.truncate(qsizetype(length));
    return BigEndian(quint32(body.size())) + compressed;
}

// The values of a v2.4 text joined as a v2.3 text holds them (readers of v2.3 take a zero as
// the text's end): the empty ones (a terminator at the end, zeros in a row) dropped, the rest
// joined with "/", as taggers write them in v2.3. A text of only empty values is empty.
QStringList JoinedValues(QStringList values) {
    values.removeIf([](const QString& v) { return v.isEmpty(); });
    return {values.join(QLatin1Char('/'))};
}

// The frames of a date (v2.4) that the year may come from.
bool IsDateId(const QByteArray& id) { return id == "TDRC" || id == "TDRL" || id == "TDOR"; }

// Converts the frames of a v2.4 or v2.2 tag (or those embedded in one of its chapters, at
// `depth`) to their v2.3 form and appends each to `out`, into `into` when given (a chapter's
// body, so that every byte is copied once however deep the chapters nest), else as a frame of
// its own. False for chapters nested deeper than kMaxChapterDepth.
bool ConvertFrames(const Id3v2Frames& tag, const std::vector<Id3v2Frame>& frames, int depth,
                   std::vector<OldFrame>* out, QByteArray* into) {
    // TIPL (a v2.2 IPL) and TMCL together form the one IPLS: the production credits' pairs, then
    // the musicians', as mutagen converts them.
    QStringList credits, musicians;
    qsizetype peopleAt = -1;
    quint8 peopleStatus = 0;
    const Id3v2Frame* source = nullptr;  // the frame being converted
    const auto put = [&](const QByteArray& id, const QByteArray& body, quint8 status) {
        quint8 format = 0;
        const QByteArray stored = source && id == source->Id ? StoredBodyOf(*source, body, &format) : body;
        if (into) {
            AppendBuilt(into, id, stored, status, format);
            return;
        }
        out->push_back(Built(id, stored, status, format));
        if (source && id == source->Id) out->back().beyondShown = IsBeyondShownLength(*source);
        // A text frame keeps the text the readers read from it as it was stored, so that a
        // text left as read keeps the frame, however its v2.3 form reads.
        if (source && id.startsWith('T') && (id == source->Id || (id == "TYER" && IsDateId(source->Id))))
            out->back().readText = ReadTextFrame(*source);
        // The inflated body of a frame kept compressed is the walk's own (no second copy of it).
        if (format)
            out->back().plain = body == source->Body ? QByteArray::fromRawData(source->Body.data(), source->Body.size()) : body;
    };
    // The one TYER: from the frame the readers read the year from (TYER or TDRC, else TDRL,
    // else TDOR); the other frames of a year give none.
    const qsizetype yearAt = into ? -1 : YearFrameIndex(frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Id3v2Frame& f = frames[i];
        source = &f;
        const bool yearSource = qsizetype(i) == yearAt;
        if (!f.Readable || f.Id.size() != 4) continue;
        if (f.Id == "TYER" && !into && !yearSource) continue;
        if ((f.Id == "TDRL" || f.Id == "TDOR") && yearSource) {
            const QString year = FirstValue(f.Body).left(4);
            if (IsWrittenDigits(year) && year.size() == 4) put("TYER", TextBodyOf({year}), 0);
        }
        if (InList(f.Id, kV24OnlyFrameIds)) continue;
        // v2.4 status flags (tag alter, file alter, read only) in their v2.3 places.
        const quint8 status = f.Version == 4 ? quint8((f.StatusFlags & 0x70) << 1) : 0;
        if (f.Id == "TDRC") {
            // yyyy-MM-ddTHH:mm:ss, as far as given: TYER, TDAT "DDMM" and TIME "HHMM". The year
            // only when the year is read from this frame (a TYER before it gives the one TYER);
            // the day and the time are this frame's alone, unless the tag holds its own.
            const QString date = FirstValue(f.Body);
            if (!IsWrittenDigits(date.left(4)) || date.size() < 4) continue;
            if (into || yearSource) put("TYER", TextBodyOf({date.left(4)}), status);
            const auto held = [&](const char* id) {
                return std::any_of(frames.begin(), frames.end(), [&](const Id3v2Frame& g) { return g.Id == id; });
            };
            if (date.size() >= 10 && date[4] == QLatin1Char('-') && date[7] == QLatin1Char('-') &&
                IsWrittenDigits(date.mid(5, 2)) && IsWrittenDigits(date.mid(8, 2)) && !held("TDAT"))
                put("TDAT", TextBodyOf({date.mid(8, 2) + date.mid(5, 2)}), status);
            if (date.size() >= 16 && date[10] == QLatin1Char('T') && date[13] == QLatin1Char(':') &&
                IsWrittenDigits(date.mid(11, 2)) && IsWrittenDigits(date.mid(14, 2)) && !held("TIME"))
                put("TIME", TextBodyOf({date.mid(11, 2) + date.mid(14, 2)}), status);
            continue;
        }
        if (f.Id == "TDOR") {
            const QString year = FirstValue(f.Body).left(4);
            if (IsWrittenDigits(year) && year.size() == 4) put("TORY", TextBodyOf({year}), status);
            continue;
        }
        if (f.Id == "TIPL" || f.Id == "TMCL" || f.Id == "IPLS") {
            // Role and name pairs: a v2.2 IPL, and v2.4's TIPL and TMCL, form the one IPLS.
            int encoding = 0;
            std::vector<Field> fields;
            if (!SplitBody(f.Body, "eS", &encoding, &fields)) continue;
            QStringList pairs = fields[0].texts;
            if (pairs.size() % 2) pairs << QString();
            (f.Id == "TMCL" ? musicians : credits) += pairs;
            if (peopleAt < 0) {
                // Its place among the frames is the first one's; its body follows at the end.
                peopleAt = into ? into->size() : qsizetype(out->size());
                peopleStatus = status;
                if (!into) out->push_back(OldFrame());
            }
            continue;
        }
        if (f.Id == "CHAP" || f.Id == "CTOC") {
            const qsizetype head = ChapterHeadSize(f);
            if (head < 0) continue;
            if (depth >= kMaxChapterDepth) return false;
            // The chapter's header now, its size once its embedded frames are in.
            QByteArray own;
            QByteArray* body = into ? into : &own;
            const qsizetype headerAt = body->size();
            body->append(f.Id + QByteArray(4, '\0') + QByteArray(1, char(status)) + QByteArray(1, '\0'));
            body->append(f.Body.first(head).toByteArray());
            if (!ConvertFrames(tag, tag.EmbeddedFrames(f, head), depth + 1, out, body)) return false;
            const QByteArray size = BigEndian(quint32(body->size() - headerAt - 10));
            body->replace(headerAt + 4, 4, size);
            if (!into) {
                OldFrame chapter;
                chapter.id = f.Id;
                chapter.built = std::move(own);
                out->push_back(std::move(chapter));
            }
            continue;
        }
        const char* layout = LayoutOf(f.Id);
        if (!*layout) {
            put(f.Id, f.Body.toByteArray(), status);
            continue;
        }
        int encoding = 0;
        std::vector<Field> fields;
        if (SplitBody(f.Body, layout, &encoding, &fields)) {
            if (f.Id == "TCON" && f.Version == 4) {
                put(f.Id, V23GenreBody(fields[0].texts), status);
                continue;
            }
            // A v2.3 text frame holds one text. A text of only empty values is an empty frame:
            // kept as stored (re-encoded it would be the encoding byte alone, which readers drop).
            if (QByteArrayView(layout) == "eS") {
                if (std::all_of(fields[0].texts.begin(), fields[0].texts.end(), [](const QString& v) { return v.isEmpty(); })) {
                    put(f.Id, f.Body.toByteArray(), status);
                    continue;
                }
                for (Field& field : fields)
                    if (field.code == 'S' && field.texts.size() > 1) field.texts = JoinedValues(field.texts);
            }
            put(f.Id, ReencodedBody(fields), status);
        }
        else if (encoding <= 1)
            put(f.Id, f.Body.toByteArray(), status);  // as it stands: v2.3 reads it
    }
    if (peopleAt >= 0) {
        const QStringList people = credits + musicians;
        if (into) {
            // In a chapter the people list goes last.
            AppendBuilt(into, "IPLS", TextBodyOf(people), peopleStatus);
        } else {
            (*out)[size_t(peopleAt)] = Built("IPLS", TextBodyOf(people), peopleStatus);
        }
    }
    return true;
}

QString TextOfOld(const OldFrame& frame);

// Several frames of one text ID (v2.3 holds one): one frame in the first one's place, holding
// their values joined with "/" as v2.3 writes several values (the empty ones and repeats left
// out; genres as a v2.4 genre of several values is written), or the first as stored when the
// others add no value. It keeps the text the readers show of the kind (the first frame's with a
// text; with `joinedShown`, of a v2.4 tag, also their texts joined as the list shows them, but
// of genres), so that a field left as shown keeps it. Frames that cannot be read stay as they are.
void MergeRepeatedTexts(std::vector<OldFrame>* frames, bool joinedShown) {
    QHash<QByteArray, std::vector<size_t>> byId;
    for (size_t i = 0; i < frames->size(); ++i) {
        const QByteArray& id = (*frames)[i].id;
        if (id != "IPLS" && QByteArrayView(LayoutOf(id)) == "eS") byId[id].push_back(i);
    }
    std::vector<bool> gone(frames->size(), false);
    bool anyGone = false;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
        const std::vector<size_t>& same = it.value();
        if (same.size() < 2) continue;
        QStringList values;
        QSet<QString> seen;
        QString shown;
        bool readable = true;
        qsizetype firstValues = 0;  // the values of the first frame
        for (size_t k = 0; k < same.size() && readable; ++k) {
            const OldFrame& f = (*frames)[same[k]];
            int encoding = 0;
            std::vector<Field> fields;
            readable = f.readable && !f.beyondShown && SplitBody(f.Body(), "eS", &encoding, &fields);
            if (!readable) break;
            for (const QString& v : fields[0].texts)
                if (!v.isEmpty() && !seen.contains(v)) {
                    seen.insert(v);
                    values << v;
                }
            if (shown.isEmpty()) shown = TextOfOld(f);
            if (k == 0) firstValues = values.size();
        }
        if (!readable) continue;
        OldFrame& first = (*frames)[same[0]];
        // The first frame as stored when the others add no value to it.
        if (values.size() > firstValues) {
            const QByteArray& id = it.key();
            const QByteArrayView header = first.stored.isNull() ? QByteArrayView(first.built) : first.stored;
            const quint8 status = header.size() >= 10 ? quint8(header[8]) : 0;
            const QByteArray body = id == "TCON" ? V23GenreBody(values) : TextBodyOf({values.join(QLatin1Char('/'))});
            OldFrame merged = Built(id, body, status);
            merged.readText = shown;
            if (joinedShown && id != "TCON") merged.joinedText = values.join(QLatin1Char('/'));
            first = std::move(merged);
        }
        // The others go.
        for (size_t k = 1; k < same.size(); ++k) gone[same[k]] = true;
        anyGone = true;
    }
    if (!anyGone) return;
    size_t kept = 0;
    for (size_t i = 0; i < frames->size(); ++i)
        if (!gone[i]) (*frames)[kept++] = std::move((*frames)[i]);
    frames->resize(kept);
}

// The old tag's frames as the new v2.3 tag holds them; false when they cannot be written.
bool OldFramesAsV23(const Id3v2Frames& tag, std::vector<OldFrame>* out) {
    if (tag.Version() != 3) {
        if (!ConvertFrames(tag, tag.Frames(), 0, out, nullptr)) return false;
        MergeRepeatedTexts(out, tag.Version() == 4);
        return true;
    }
    for (const Id3v2Frame& f : tag.Frames()) {
        // A v2.2 ID padded by a zero or a blank takes the v2.3 ID it stands for; one v2.3 has
        // no ID for cannot be kept.
        if (f.Id.size() != 4) continue;
        if (f.Stored.size() >= 10 && f.Stored.first(4) != f.Id) {
            OldFrame renamed;
            renamed.id = f.Id;
            renamed.built = f.Id + f.Stored.sliced(4).toByteArray();
            renamed.readable = f.Readable;
            renamed.beyondShown = IsBeyondShownLength(f);
            out->push_back(renamed);
            continue;
        }
        out->push_back({f.Id, f.Body, f.Stored, {}, f.Readable, {}, {}, {}, IsBeyondShownLength(f)});
    }
    MergeRepeatedTexts(out, false);
    return true;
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

// The text of an old frame as the readers read it.
QString TextOfOld(const OldFrame& frame) {
    return frame.readText.isNull() ? ReadTextFrame(frame.AsFrame()) : frame.readText;
}

// Whether a text the writer is to write is what the window showed of an old frame whose text
// reads as `read`: the text as read, without the blanks around it, or (a genre) the name the
// genre reference stands for ("(148)" shown as "Unknown", "(17)" as "Rock").
bool IsTextAsRead(const QByteArray& id, const QString& read, const QString& text) {
    if (text == read || text == read.trimmed()) return true;
    return id == "TCON" && read.startsWith(QLatin1Char('(')) && text == GenreFromTcon(read);
}

// Pass 2: the new text frames, and the old ones they replace. Of each kind the writer writes,
// every old frame is replaced; of a kind it does not write, the old frame shown (the first
// readable one with a text; several of a kind are one by now) is removed, and one that cannot
// be read stays. A text the user left as read keeps its old frame as stored, byte for byte (the
// frame that joins several as built).
bool DecideTextFrames(const NewTag& t, TagWrite* w) {
    QMap<QByteArray, qsizetype> shown;  // per kind, the old frame the readers show
    for (size_t i = 0; i < w->oldFrames.size(); ++i) {
        const OldFrame& frame = w->oldFrames[i];
        if (frame.id == "COMM" || !InList(frame.id, kReplacedFrameIds) || !frame.readable ||
            shown.contains(frame.id) || TextOfOld(frame).isEmpty())
            continue;
        shown.insert(frame.id, qsizetype(i));
        if (frame.id != "TPE2") w->keep[i] = false;
    }
    bool bandWritten = false;
    qsizetype bandKept = -1;
    for (const NewFrame& f : t.texts) {
        if (!f.wanted || f.text.isEmpty()) continue;
        const QByteArray id(f.id);
        if (id == "TPE2") bandWritten = true;
        // v2.3 holds one frame of a text ID: a field written replaces every old frame of its
        // ID, readable or not, empty or not (the one shown stays below when left as read).
        for (size_t i = 0; i < w->oldFrames.size(); ++i)
            if (w->oldFrames[i].id == id) w->keep[i] = false;
        const qsizetype old = shown.value(id, -1);
        // (Frames joined are as read where the text is the first frame's or all of them joined.)
        const auto asRead = [&](const OldFrame& frame) {
            return IsTextAsRead(id, TextOfOld(frame), f.text) ||
                   (!frame.joinedText.isEmpty() && IsTextAsRead(id, frame.joinedText, f.text));
        };
        if (old >= 0 && asRead(w->oldFrames[size_t(old)])) {
            w->keep[size_t(old)] = true;
            if (id == "TPE2") bandKept = old;
            continue;
        }
        const QByteArray body = FitsLatin1(f.text) ? QByteArray(1, '\0') + f.text.toLatin1()
                                                   : QByteArray(1, '\1') + Utf16WithBom(f.text);
        if (body.size() > std::numeric_limits<qint32>::max() - 10) return false;
        AppendBuilt(&w->frames, id, body);
    }
    for (size_t i = 0; i < w->oldFrames.size(); ++i) {
        // The album artist stays unless a TPE2 was written; the various-artists mark is
        // written or removed by the writer alone.
        const OldFrame& frame = w->oldFrames[i];
        if (frame.id == "TPE2" && qsizetype(i) != bandKept)
            w->keep[i] = !bandWritten && TextOfOld(frame) != QLatin1String("Various Artists");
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
    if (!withTag1) return true;
    const qint64 length = in.Size();
    if (length < 128 || length - 128 < tag.size()) return false;
    const QByteArray block = in.ReadAt(length - 127, 128);
    if (!in.Ok() || !block.startsWith("TAG")) return false;
    const QByteArray newBlock = QByteArrayLiteral("TAG") + Id3v1RecordBytes(block);
    if (newBlock != block) changed->push_back({length - 128, block, newBlock});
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

QString TempTagFile() { return DataFolder + QStringLiteral("Temp.mp3"); }

bool IsReadOnlyTrack(const QString& path) {
    // A track this user may write but whose owner a rewritten copy could not keep is not
    // written either: its owner would lose it.
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0) return !fs::CanKeepOwnerOf(path);
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

bool ReplaceTrackWithWrittenFile(const QString& track, const QString& written, bool atFlush) {
    const QString temp = written.isEmpty() ? TempTagFile() : written;
    // The written file is a regular file itself: a link is no written file (renamed over the
    // track, it would put a link in its place).
    struct stat copy {}, target {};
    if (::lstat(QFile::encodeName(temp).constData(), &copy) != 0 || !S_ISREG(copy.st_mode)) return false;
    if (::lstat(QFile::encodeName(track).constData(), &target) != 0) return false;
    // A link at the track's name stays a link: the file it names takes the new content (a link
    // to no file, or to anything but a regular file, is refused there).
    if (S_ISLNK(target.st_mode)) {
        const QString named = QFileInfo(track).canonicalFilePath();
        return !named.isEmpty() && ReplaceTrackWithWrittenFile(named, temp, atFlush);
    }
    if (!S_ISREG(target.st_mode) || IsReadOnlyTrack(track)) return false;
    if (copy.st_dev == target.st_dev && copy.st_ino == target.st_ino) return false;
    // Inside a batch a work file beside the track waits for the batch's flush (data, then names).
    if (atFlush) return fs::PlaceWorkFileAtFlush(temp, track);
    // A copy beside the track takes its name as every work file does: its data flushed, the
    // rename, and the folder flushed (now, or at the batch's next flush, which comes before the
    // record that describes the new content is written).
    if (QFileInfo(temp).absolutePath() == QFileInfo(track).absolutePath()) return fs::PlaceWorkFile(temp, track);
    // A copy from elsewhere takes the track's owner, group, mode and extended attributes, and
    // its content is on disk before it takes the track's name, so that a crash leaves either
    // the old track or the new one whole.
    if (!fs::KeepStatusOf(temp, track) || !fs::SyncFile(temp)) return false;
    return fs::MoveFileReplacing(temp, track);
}

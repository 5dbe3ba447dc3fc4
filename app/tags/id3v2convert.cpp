// The old frames of a tag in their v2.3 form, for the ID3v2.3 writers (id3v2convert.h).

#include "app/tags/id3v2convert.h"

#include "app/tags/id3internal.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tagio {

QByteArray BigEndian(quint32 n) {
    QByteArray b(4, '\0');
    b[0] = char(n >> 24);
    b[1] = char(n >> 16);
    b[2] = char(n >> 8);
    b[3] = char(n);
    return b;
}

// UTF-16 little-endian units behind a byte-order mark, no terminator.
QByteArray Utf16WithBom(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + 2 * text.size());
    for (const QChar c : text) bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// Appends a frame of the new tag to `out`: header (v2.3 flags from the v2.4 status flags)
// and body.
void AppendBuilt(QByteArray* out, const QByteArray& id, const QByteArray& body, quint8 statusFlags,
                 quint8 formatFlags) {
    *out += id + BigEndian(quint32(body.size())) + QByteArray(1, char(statusFlags)) + QByteArray(1, char(formatFlags));
    *out += body;
}

}  // namespace tagio

using namespace tagio;

namespace {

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
        if (IsFrameId(id, l[0])) return l[1];
    // iTunes' grouping and movement frames are text frames too.
    if (id.startsWith('T') || IsFrameId(id, "GRP1") || IsFrameId(id, "MVNM") || IsFrameId(id, "MVIN")) return "eS";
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
// its own. Run is false for chapters nested deeper than kMaxChapterDepth.
class FrameConversion {
public:
    FrameConversion(const Id3v2Frames& tag, const std::vector<Id3v2Frame>& frames, int depth,
                    std::vector<OldFrame>* out, QByteArray* into)
        : tag(tag), frames(frames), depth(depth), out(out), into(into) {}
    bool Run();

private:
    const Id3v2Frames& tag;
    const std::vector<Id3v2Frame>& frames;
    int depth;
    std::vector<OldFrame>* out;
    QByteArray* into;
    // TIPL (a v2.2 IPL) and TMCL together form the one IPLS: the production credits' pairs, then
    // the musicians', as mutagen converts them.
    QStringList credits, musicians;
    qsizetype peopleAt = -1;
    quint8 peopleStatus = 0;
    const Id3v2Frame* source = nullptr;  // the frame being converted

    void Put(const QByteArray& id, const QByteArray& body, quint8 status);
    void PutDate(const Id3v2Frame& f, bool yearSource, quint8 status);
    void AddPeople(const Id3v2Frame& f, quint8 status);
    bool PutChapter(const Id3v2Frame& f, quint8 status);
    void PutWithTexts(const Id3v2Frame& f, quint8 status);
    void PutPeople();
};

// One converted frame, from the frame being converted (`source`) or made for it (a TYER of a
// date).
void FrameConversion::Put(const QByteArray& id, const QByteArray& body, quint8 status) {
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
}

// A TDRC: yyyy-MM-ddTHH:mm:ss, as far as given: TYER, TDAT "DDMM" and TIME "HHMM". The year only
// when the year is read from this frame (a TYER before it gives the one TYER); the day and the
// time are this frame's alone, unless the tag holds its own.
void FrameConversion::PutDate(const Id3v2Frame& f, bool yearSource, quint8 status) {
    const QString date = FirstValue(f.Body);
    if (!IsWrittenDigits(date.left(4)) || date.size() < 4) return;
    if (into || yearSource) Put("TYER", TextBodyOf({date.left(4)}), status);
    const auto held = [&](const char* id) {
        return std::any_of(frames.begin(), frames.end(), [&](const Id3v2Frame& g) { return g.Id == id; });
    };
    if (date.size() >= 10 && date[4] == QLatin1Char('-') && date[7] == QLatin1Char('-') &&
        IsWrittenDigits(date.mid(5, 2)) && IsWrittenDigits(date.mid(8, 2)) && !held("TDAT"))
        Put("TDAT", TextBodyOf({date.mid(8, 2) + date.mid(5, 2)}), status);
    if (date.size() >= 16 && date[10] == QLatin1Char('T') && date[13] == QLatin1Char(':') &&
        IsWrittenDigits(date.mid(11, 2)) && IsWrittenDigits(date.mid(14, 2)) && !held("TIME"))
        Put("TIME", TextBodyOf({date.mid(11, 2) + date.mid(14, 2)}), status);
}

// Role and name pairs: a v2.2 IPL, and v2.4's TIPL and TMCL, form the one IPLS (PutPeople).
void FrameConversion::AddPeople(const Id3v2Frame& f, quint8 status) {
    int encoding = 0;
    std::vector<Field> fields;
    if (!SplitBody(f.Body, "eS", &encoding, &fields)) return;
    QStringList pairs = fields[0].texts;
    if (pairs.size() % 2) pairs << QString();
    (f.Id == "TMCL" ? musicians : credits) += pairs;
    if (peopleAt < 0) {
        // Its place among the frames is the first one's; its body follows at the end.
        peopleAt = into ? into->size() : qsizetype(out->size());
        peopleStatus = status;
        if (!into) out->push_back(OldFrame());
    }
}

// A CHAP or CTOC with its embedded frames converted; false when they nest too deep.
bool FrameConversion::PutChapter(const Id3v2Frame& f, quint8 status) {
    const qsizetype head = ChapterHeadSize(f);
    if (head < 0) return true;
    if (depth >= kMaxChapterDepth) return false;
    // The chapter's header now, its size once its embedded frames are in.
    QByteArray own;
    QByteArray* body = into ? into : &own;
    const qsizetype headerAt = body->size();
    body->append(f.Id + QByteArray(4, '\0') + QByteArray(1, char(status)) + QByteArray(1, '\0'));
    body->append(f.Body.first(head).toByteArray());
    const std::vector<Id3v2Frame> embedded = tag.EmbeddedFrames(f, head);
    if (!FrameConversion(tag, embedded, depth + 1, out, body).Run()) return false;
    const QByteArray size = BigEndian(quint32(body->size() - headerAt - 10));
    body->replace(headerAt + 4, 4, size);
    if (!into) {
        OldFrame chapter;
        chapter.id = f.Id;
        chapter.built = std::move(own);
        out->push_back(std::move(chapter));
    }
    return true;
}

// Any other frame: one without texts as it stands, one with texts in the program's encoding.
void FrameConversion::PutWithTexts(const Id3v2Frame& f, quint8 status) {
    const char* layout = LayoutOf(f.Id);
    if (!*layout) {
        Put(f.Id, f.Body.toByteArray(), status);
        return;
    }
    int encoding = 0;
    std::vector<Field> fields;
    if (!SplitBody(f.Body, layout, &encoding, &fields)) {
        if (encoding <= 1) Put(f.Id, f.Body.toByteArray(), status);  // as it stands: v2.3 reads it
        return;
    }
    if (f.Id == "TCON" && f.Version == 4) {
        Put(f.Id, V23GenreBody(fields[0].texts), status);
        return;
    }
    // A v2.3 text frame holds one text. A text of only empty values is an empty frame: kept as
    // stored (re-encoded it would be the encoding byte alone, which readers drop).
    if (QByteArrayView(layout) == "eS") {
        if (std::all_of(fields[0].texts.begin(), fields[0].texts.end(), [](const QString& v) { return v.isEmpty(); })) {
            Put(f.Id, f.Body.toByteArray(), status);
            return;
        }
        for (Field& field : fields)
            if (field.code == 'S' && field.texts.size() > 1) field.texts = JoinedValues(field.texts);
    }
    Put(f.Id, ReencodedBody(fields), status);
}

// The one IPLS of the people pairs gathered, in the first one's place (in a chapter, last).
void FrameConversion::PutPeople() {
    if (peopleAt < 0) return;
    const QStringList people = credits + musicians;
    if (into) AppendBuilt(into, "IPLS", TextBodyOf(people), peopleStatus);
    else (*out)[size_t(peopleAt)] = Built("IPLS", TextBodyOf(people), peopleStatus);
}

bool FrameConversion::Run() {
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
            if (IsWrittenDigits(year) && year.size() == 4) Put("TYER", TextBodyOf({year}), 0);
        }
        if (InList(f.Id, kV24OnlyFrameIds)) continue;
        // v2.4 status flags (tag alter, file alter, read only) in their v2.3 places.
        const quint8 status = f.Version == 4 ? quint8((f.StatusFlags & 0x70) << 1) : 0;
        if (f.Id == "TDRC") {
            PutDate(f, yearSource, status);
        } else if (f.Id == "TDOR") {
            const QString year = FirstValue(f.Body).left(4);
            if (IsWrittenDigits(year) && year.size() == 4) Put("TORY", TextBodyOf({year}), status);
        } else if (f.Id == "TIPL" || f.Id == "TMCL" || f.Id == "IPLS") {
            AddPeople(f, status);
        } else if (f.Id == "CHAP" || f.Id == "CTOC") {
            if (!PutChapter(f, status)) return false;
        } else {
            PutWithTexts(f, status);
        }
    }
    PutPeople();
    return true;
}

// Several frames of one text ID (v2.3 holds one): one frame in the first one's place, holding
// their values joined with "/" as v2.3 writes several values (the empty ones and repeats left
// out; genres as a v2.4 genre of several values is written), or the first as stored when the
// others add no value. It keeps the text the readers show of the kind (the first frame's with a
// text; with `joinedShown`, of a v2.4 tag, also their texts joined as the list shows them, but
// of genres), so that a field left as shown keeps it. Frames that cannot be read stay as they are.
void MergeRepeatedTexts(std::vector<OldFrame>* frames, bool joinedShown) {
    // Most tags hold no text ID twice, and then nothing is merged: a tag of a usual size is
    // told so by comparing its IDs pairwise, without sorting or allocating.
    constexpr size_t kPairwise = 64;
    if (frames->size() <= kPairwise) {
        bool repeated = false;
        for (size_t i = 1; i < frames->size() && !repeated; ++i) {
            const QByteArray& id = (*frames)[i].id;
            for (size_t j = 0; j < i && !repeated; ++j)
                repeated = (*frames)[j].id == id && !IsFrameId(id, "IPLS") && QByteArrayView(LayoutOf(id)) == "eS";
        }
        if (!repeated) return;
    }
    // The text frames by ID, in their order.
    std::vector<std::pair<QByteArrayView, size_t>> texts;
    for (size_t i = 0; i < frames->size(); ++i) {
        const QByteArray& id = (*frames)[i].id;
        if (!IsFrameId(id, "IPLS") && QByteArrayView(LayoutOf(id)) == "eS") texts.emplace_back(id, i);
    }
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto repeated = std::adjacent_find(texts.cbegin(), texts.cend(),
                                             [](const auto& a, const auto& b) { return a.first == b.first; });
    if (repeated == texts.cend()) return;
    QHash<QByteArray, std::vector<size_t>> byId;
    for (const auto& [id, i] : texts) byId[(*frames)[i].id].push_back(i);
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

}  // namespace

namespace tagio {

// The text of an old frame as the readers read it.
QString TextOfOld(const OldFrame& frame) {
    return frame.readText.isNull() ? ReadTextFrame(frame.AsFrame()) : frame.readText;
}

// The old tag's frames as the new v2.3 tag holds them; false when they cannot be written.
bool OldFramesAsV23(const Id3v2Frames& tag, std::vector<OldFrame>* out) {
    if (tag.Version() != 3) {
        if (!FrameConversion(tag, tag.Frames(), 0, out, nullptr).Run()) return false;
        MergeRepeatedTexts(out, tag.Version() == 4);
        return true;
    }
    out->reserve(out->size() + tag.Frames().size());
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

}  // namespace tagio

// ID3v2 reading: the version test, the frame-header and body readers and ReadId3v2Tag, which
// reads tags of versions 2.2, 2.3 and 2.4 through the frame walker.
//
// The frame walks never trust the sizes in the file further than the file goes: a frame that
// would pass the end of the tag or of the file ends the walk, and every body read is bounded
// by its frame.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"
#include "app/tags/mpeg.h"
#include "app/tags/tables.h"
#include "platform/fs/transaction_calls.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tagio {

qsizetype StringEnd(QByteArrayView b, qsizetype from, int encoding) {
    if (from < 0) return -1;
    if (encoding == 1 || encoding == 2) {
        for (qsizetype p = from; p + 1 < b.size(); p += 2)
            if (b[p] == 0 && b[p + 1] == 0) return p - from;
        return -1;
    }
    for (qsizetype p = from; p < b.size(); ++p)
        if (b[p] == 0) return p - from;
    return -1;
}

namespace {

constexpr qint64 kMaxTextBody = 32768;
constexpr qint64 kMaxCommentText = 32767;

// Decodes a run of 16-bit units (UTF-16, so characters beyond the 16-bit range arrive as their
// surrogate pairs); zero units are kept as characters.
void DecodeUnits(QByteArrayView b, bool littleEndian, QString* out) {
    const qsizetype units = b.size() / 2;
    const qsizetype had = out->size();
    out->resize(had + units);
    char16_t* into = reinterpret_cast<char16_t*>(out->data()) + had;
    const auto* bytes = reinterpret_cast<const quint8*>(b.data());
    for (qsizetype i = 0; i < units; ++i) {
        const quint8 x = bytes[2 * i], y = bytes[2 * i + 1];
        into[i] = littleEndian ? char16_t(y << 8 | x) : char16_t(x << 8 | y);
    }
}

}  // namespace

QString DecodeString(QByteArrayView b, int encoding, bool* littleEndian) {
    QString out;
    switch (encoding) {
    case 0:
        out = QString::fromLatin1(b);
        break;
    case 1: {
        // Without a byte-order mark: the order of the string before it in the frame, else
        // little-endian (as Windows taggers write it, and as mutagen and TagLib read it).
        bool le = littleEndian ? *littleEndian : true;
        if (b.size() >= 2 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xFE) {
            le = true;
            b = b.sliced(2);
        } else if (b.size() >= 2 && quint8(b[0]) == 0xFE && quint8(b[1]) == 0xFF) {
            le = false;
            b = b.sliced(2);
        }
        if (littleEndian) *littleEndian = le;
        DecodeUnits(b, le, &out);
        break;
    }
    case 2:
        DecodeUnits(b, false, &out);
        break;
    case 3:
        out = QString::fromUtf8(b);
        break;
    default:
        break;
    }
    return out;
}

namespace {

// The text without the zero characters that end it: a terminator (which many taggers write)
// is no part of the text.
void DropTrailingZeros(QString* text) {
    qsizetype n = text->size();
    while (n > 0 && text->at(n - 1).unicode() == 0) --n;
    text->truncate(n);
}

// The first of several values separated by zero characters.
void KeepFirstValue(QString* text) {
    const qsizetype zero = text->indexOf(QChar(0));
    if (zero >= 0) text->truncate(zero);
}

// A v2.4 genre value: a genre number "17" and the refinements "RX" and "CR" in the bracketed
// form that the v2.3 rules read.
QString V24Genre(const QString& value) {
    if (value == QLatin1String("RX") || value == QLatin1String("CR")) return QLatin1Char('(') + value + QLatin1Char(')');
    if (value.isEmpty() || value.size() > 3) return value;
    for (QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return value;
    return QLatin1Char('(') + value + QLatin1Char(')');
}

// The values of a text frame's text, each up to the zero (a zero unit in UTF-16) that ends
// it; a UTF-16 value without a byte-order mark of its own takes the order of the one before.
// Empty values (a terminator at the end, zeros in a row) are none.
QStringList TextValues(QByteArrayView b, int encoding) {
    QStringList values;
    const qsizetype terminator = encoding == 1 || encoding == 2 ? 2 : 1;
    bool littleEndian = true;
    for (qsizetype pos = 0; pos < b.size();) {
        const qsizetype len = StringEnd(b, pos, encoding);
        const QString value = DecodeString(len < 0 ? b.sliced(pos) : b.sliced(pos, len), encoding, &littleEndian);
        if (!value.isEmpty()) values << value;
        if (len < 0) break;
        pos += len + terminator;
    }
    return values;
}

// True when the text holds at most one value: no terminator, or only zeros after the first one
// (a terminator at the end, zeros in a row). `value` is then that value as TextValues gives it
// (empty for none), decoded without a list.
bool SingleTextValue(QByteArrayView b, int encoding, QString* value) {
    const qsizetype len = StringEnd(b, 0, encoding);
    if (len >= 0) {
        for (qsizetype p = len; p < b.size(); ++p)
            if (b[p] != 0) return false;
    }
    bool littleEndian = true;
    *value = DecodeString(len < 0 ? b : b.first(len), encoding, &littleEndian);
    return true;
}

bool IsDigits(const QString& text) {
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !text.isEmpty();
}

// A v2.3 (or v2.2) genre text of several genres, "(17)(0)" or a genre with its refinement
// "(4)Eurodisco", as the names joined with "/", as a v2.4 genre of several values reads ("((" in
// front of a text stands for one bracket). A single genre stays as stored.
QString V23Genres(const QString& text) {
    QStringList names;
    qsizetype pos = 0;
    while (pos + 1 < text.size() && text[pos] == QLatin1Char('(') && text[pos + 1] != QLatin1Char('(')) {
        const qsizetype close = text.indexOf(QLatin1Char(')'), pos);
        if (close < 0) break;
        const QString inside = text.mid(pos + 1, close - pos - 1);
        if (inside != QLatin1String("RX") && inside != QLatin1String("CR") && !(IsDigits(inside) && inside.size() <= 3))
            break;
        names << GenreFromTcon(text.mid(pos, close - pos + 1));
        pos = close + 1;
    }
    // "((" in front of a text stands for one bracket.
    if (names.isEmpty()) return text.startsWith(QLatin1String("((")) ? text.mid(1) : text;
    QString rest = text.mid(pos);
    if (rest.startsWith(QLatin1String("(("))) rest.remove(0, 1);
    if (!rest.isEmpty() && !names.contains(rest)) names << rest;
    return names.size() < 2 ? text : names.join(QLatin1Char('/'));
}

// The text as ReadTextFrame gives it.
bool TextOf(const Id3v2Frame& f, QString* text) {
    const QByteArrayView b = f.Body;
    const qint64 size = b.size();
    if (!f.Readable || size == 0 || size > kMaxTextBody) return false;
    const quint8 encoding = quint8(b[0]);
    // Encodings 0 to 3 are read in every version (taggers write UTF-8 and UTF-16BE into v2.3
    // tags too); any other encoding yields no text.
    QString out;
    if (encoding <= 3) {
        const bool tcon = f.Id == "TCON";
        // A text of one value (nearly every frame) is decoded without a list.
        QString single;
        if (!tcon && SingleTextValue(b.sliced(1), encoding, &single)) {
            *text = IsDateFrame(f.Id) ? single.left(4) : single;
            return true;
        }
        const QStringList values = TextValues(b.sliced(1), encoding);
        if (IsDateFrame(f.Id)) {
            out = values.value(0).left(4);
        } else if (tcon && f.Version == 4) {
            // One value as the v2.3 rules read it ("(17)(0)" too, as mutagen reads it); several
            // by their names, as the text of a genre that no number stands for.
            if (values.size() == 1) {
                out = V23Genres(V24Genre(values[0]));
            } else {
                QStringList names;
                for (const QString& v : values) {
                    const QString genre = V23Genres(V24Genre(v));
                    names << (genre.startsWith(QLatin1Char('(')) ? GenreFromTcon(genre) : genre);
                }
                out = names.join(QLatin1Char('/'));
            }
        } else if (tcon) {
            // A genre number without brackets ("17") is read as v2.4 reads it, as mutagen and
            // TagLib read it in any version.
            out = V23Genres(V24Genre(values.join(QLatin1Char('/'))));
        } else {
            out = values.join(QLatin1Char('/'));
        }
    }
    *text = out;
    return true;
}

}  // namespace

bool CommentPartsOf(const Id3v2Frame& f, bool dropZeros, CommentParts* parts) {
    *parts = CommentParts();
    const QByteArrayView b = f.Body;
    const qint64 size = b.size();
    if (!f.Readable || size < 4) return false;
    const bool v24 = f.Version == 4;
    const quint8 encoding = quint8(b[0]);
    parts->language = QString::fromLatin1(b.data() + 1, 3);
    if (encoding <= 3) {
        // The descriptor up to its terminator, then the text to the end. A UTF-16 string may
        // lack its byte-order mark: an empty descriptor written as the terminator alone (as
        // LAME writes it), a text after a descriptor that had one.
        const qint64 descLen = StringEnd(b, 4, encoding);
        if (descLen < 0) return false;
        const qint64 textStart = 4 + descLen + (encoding == 1 || encoding == 2 ? 2 : 1);
        if (size - textStart > kMaxCommentText) return false;  // see IsBeyondShownLength
        bool littleEndian = true;
        parts->description = DecodeString(b.sliced(4, descLen), encoding, &littleEndian);
        parts->text = DecodeString(b.sliced(std::min(textStart, size)), encoding, &littleEndian);
    }
    if (v24) KeepFirstValue(&parts->text);
    if (dropZeros) parts->text.remove(QChar(0));
    DropTrailingZeros(&parts->text);
    return true;
}

namespace {

bool CommentOf(const Id3v2Frame& f, bool dropZeros, const CommentFields& into, QString* result) {
    into.description->clear();
    CommentParts parts;
    if (!CommentPartsOf(f, dropZeros, &parts)) {
        // The language is stored as soon as the body has one.
        if (f.Readable && f.Body.size() >= 4) *into.language = parts.language;
        return false;
    }
    *into.language = parts.language;
    *into.description = parts.description;
    *into.text = parts.text;
    *result = parts.text;
    return true;
}

// The picture of a JPEG front cover, from the frame's body.
bool CoverPictureOf(const Id3v2Frame& f, QByteArrayView* picture) {
    const QByteArrayView b = f.Body;
    const qint64 size = b.size();
    if (!f.Readable || size < 1) return false;
    const quint8 encoding = quint8(b[0]);
    qint64 count = 1;
    const qint64 mimeLen = StringEnd(b, count, 0);
    if (mimeLen < 0) return false;
    const QByteArrayView mime = b.sliced(count, mimeLen);
    count += mimeLen + 1;
    if (mime != "image/jpeg" && mime != "image/jpg") return false;
    if (count >= size || quint8(b[count]) != 3) return false;
    count += 1;
    // The description to its terminator (a UTF-16 one with or without its byte-order mark).
    if (encoding <= 3) {
        const qint64 len = StringEnd(b, count, encoding);
        if (len < 0) return false;
        count += len + (encoding == 1 || encoding == 2 ? 2 : 1);
    }
    if (count > size) return false;
    *picture = b.sliced(count);
    return true;
}

}  // namespace

}  // namespace tagio

using namespace tagio;

bool IsBeyondShownLength(const Id3v2Frame& frame) {
    const QByteArrayView b = frame.Body;
    if (!frame.Readable || b.isEmpty()) return false;
    if (frame.Id == "COMM") {
        const int encoding = quint8(b[0]);
        if (encoding > 3 || b.size() < 4) return false;
        const qint64 descLen = StringEnd(b, 4, encoding);
        return descLen >= 0 && b.size() - (4 + descLen + (encoding == 1 || encoding == 2 ? 2 : 1)) > kMaxCommentText;
    }
    return frame.Id.startsWith('T') && b.size() > kMaxTextBody;
}

QString ReadTextFrame(const Id3v2Frame& frame) {
    QString text;
    return TextOf(frame, &text) ? text : QString();
}

QString ReadAlbumArtistFrame(const Id3v2Frame& frame) { return ReadTextFrame(frame); }

QString ReadCommentFrame(const Id3v2Frame& frame) {
    QString text;
    const CommentFields into{&EditorTagSet.CommentLanguage, &EditorTagSet.CommentDescription, &EditorTagSet.CommentText};
    return CommentOf(frame, false, into, &text) ? text : QString();
}

QString ReadFileNameCommentFrame(const Id3v2Frame& frame) {
    QString text;
    const CommentFields into{&FileNameTagSet.CommentLanguage, &FileNameTagSet.CommentDescription,
                             &FileNameTagSet.CommentText};
    return CommentOf(frame, true, into, &text) ? text : QString();
}

namespace {

// The quick read's cover file (QCover.jpg) when this process knows that it is not there: it
// removed it, or found none, and wrote none since. Only the tag engine writes that file (the
// editor's Cover.jpg is also a picture the user chose, copied there by the tag panel), so a
// bulk command's reads clear the fields of each track without a look at the disk for it.
QString gQuickCoverGone;

}  // namespace

bool ExtractCoverPicture(const Id3v2Frame& frame, const QString& pictureFile) {
    QByteArrayView picture;
    if (!CoverPictureOf(frame, &picture)) return false;
    if (pictureFile == gQuickCoverGone) gQuickCoverGone.clear();
    WriteFile out;
    if (!out.Create(pictureFile)) return false;
    const bool written = out.Append(picture.data(), picture.size());
    const bool closed = out.Close();
    return written && closed;
}

bool CommentKeyOf(const Id3v2Frame& frame, QString* language, QString* description) {
    CommentParts parts;
    if (!CommentPartsOf(frame, false, &parts)) return false;
    *language = parts.language;
    *description = parts.description;
    return true;
}

namespace {

// A comment text that shows nothing: empty, or blanks and zeros only.
bool IsBlankComment(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c.unicode() != 0) return false;
    return true;
}

}  // namespace

qsizetype ShownComment(const std::vector<Id3v2Frame>& frames, CommentParts* shown) {
    qsizetype first = -1, firstWithoutDescription = -1;
    CommentParts parts, firstParts, firstWithoutDescriptionParts;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].Id != "COMM" || !CommentPartsOf(frames[i], false, &parts)) continue;
        if (first < 0) {
            first = qsizetype(i);
            firstParts = parts;
        }
        if (!parts.description.isEmpty()) continue;
        if (!IsBlankComment(parts.text)) {
            if (shown) *shown = parts;
            return qsizetype(i);
        }
        if (firstWithoutDescription < 0) {
            firstWithoutDescription = qsizetype(i);
            firstWithoutDescriptionParts = parts;
        }
    }
    if (firstWithoutDescription >= 0) {
        if (shown) *shown = firstWithoutDescriptionParts;
        return firstWithoutDescription;
    }
    if (shown && first >= 0) *shown = firstParts;
    return first;
}

qsizetype ShownCommentIndex(const std::vector<Id3v2Frame>& frames) { return ShownComment(frames, nullptr); }

qsizetype YearFrameIndex(const std::vector<Id3v2Frame>& frames) {
    qsizetype release = -1, original = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Id3v2Frame& f = frames[i];
        if (!f.Readable) continue;
        const bool year = f.Id == "TYER" || f.Id == "TDRC";
        const bool later = f.Version == 4 && ((f.Id == "TDRL" && release < 0) || (f.Id == "TDOR" && original < 0));
        if ((!year && !later) || ReadTextFrame(f).isEmpty()) continue;
        if (year) return qsizetype(i);
        (f.Id == "TDRL" ? release : original) = qsizetype(i);
    }
    return release >= 0 ? release : original;
}

bool ReadShownComment(const QString& path, CommentAsRead* comment) {
    Id3v2Frames tag;
    tag.Read(path, false);
    CommentParts parts;
    if (ShownComment(tag.Frames(), &parts) < 0) return false;
    *comment = {parts.language, parts.description, parts.text};
    return true;
}

bool ExtractFrontCover(const QString& path, const QString& target) {
    Id3v2Frames tag;
    tag.Read(path);
    for (const Id3v2Frame& frame : tag.Frames())
        if (frame.Id == "APIC" && ExtractCoverPicture(frame, target)) return true;
    return false;
}

namespace {

bool IsBlanksOnly(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c != QLatin1Char(' ')) return false;
    return true;
}

// A TLEN text in milliseconds as whole seconds (halves to even); false when it is no number
// or out of range.
bool TlenSeconds(const QString& tlen, qint32* seconds) {
    qint64 ms = 0;
    if (!ParseWholeNumber(tlen, &ms) || ms < 0) return false;
    const qint64 s = RoundHalfEven(double(ms) / 1000.0);
    if (s > std::numeric_limits<qint32>::max()) return false;
    *seconds = qint32(s);
    return true;
}

bool IsFrameCount(const QString& text) {
    qint64 n = 0;
    return ParseWholeNumber(text, &n) && n >= 0 && n <= std::numeric_limits<qint32>::max();
}

// The panel's genre entry for a TCON text.
void ShowGenre(const QString& tcon) {
    if (!tcon.startsWith(QLatin1Char('('))) {
        Tag2Panel.GenreText = tcon;
        const qsizetype index = GenreNames.indexOf(tcon);
        if (index >= 0 && index <= 147) {
            Tag2Panel.GenreIndex = int(index);
            Tag2Panel.GenreTextEnabled = false;
        } else {
            Tag2Panel.GenreIndex = 149;
            Tag2Panel.GenreTextEnabled = true;
        }
        return;
    }
    const QString name = GenreFromTcon(tcon);
    if (name == QLatin1String("Remix") || name == QLatin1String("Cover")) {
        Tag2Panel.GenreText = name;
        Tag2Panel.GenreIndex = 149;
        Tag2Panel.GenreTextEnabled = true;
        return;
    }
    const qsizetype index = GenreNames.indexOf(name);
    Tag2Panel.GenreIndex = index >= 0 ? int(index) : 148;
    Tag2Panel.GenreText = GenreNames[Tag2Panel.GenreIndex];
    Tag2Panel.GenreTextEnabled = false;
}

}  // namespace

namespace {

// Where a read in `mode` extracts the cover to; empty when that mode keeps no cover.
QString CoverFileOfMode(int mode) {
    return mode == 0   ? DataFolder + QStringLiteral("Cover.jpg")
           : mode == 2 ? DataFolder + QStringLiteral("QCover.jpg")
                       : QString();
}

// The fields a read in `mode` fills, cleared (and its extracted cover removed).
void ClearFieldsOfMode(int mode, const QString& coverFile) {
    if (mode == 0) {
        Tag2Panel = Tag2PanelFields();
        Tag2Panel.GenreText = GenreNames[148];
        Tag2Panel.GenreIndex = 148;
        const QString timeText = EditorTagSet.TimeText;
        const QString language = EditorTagSet.CommentLanguage;
        const QString description = EditorTagSet.CommentDescription;
        EditorTagSet = EditorTagSetType();
        EditorTagSet.TimeText = timeText;
        EditorTagSet.CommentLanguage = language;
        EditorTagSet.CommentDescription = description;
        if (FileExists(coverFile)) fs::RemoveWorkFile(coverFile);
        Load_Tag_Cover();
    } else if (mode == 1) {
        EditorTagSet.Artist.clear();
        EditorTagSet.Album.clear();
        EditorTagSet.Track.clear();
        EditorTagSet.Year.clear();
        EditorTagSet.Title.clear();
        EditorTagSet.Genre.clear();
        EditorTagSet.Band.clear();
        EditorTagSet.TimeText.clear();
    } else if (mode == 2) {
        QuickTagSet.Artist.clear();
        QuickTagSet.Title.clear();
        QuickTagSet.Album.clear();
        QuickTagSet.Track.clear();
        QuickTagSet.Year.clear();
        QuickTagSet.Genre.clear();
        QuickTagSet.VariousArtists.clear();
        QuickTagSet.Comment.clear();
        QuickTagSet.CommentLanguage.clear();
        QuickTagSet.CommentDescription.clear();
        QuickTagSet.CommentText.clear();
        if (coverFile != gQuickCoverGone && (!FileExists(coverFile) || fs::RemoveWorkFile(coverFile)))
            gQuickCoverGone = coverFile;
        QuickTagSet.OriginalCoverFile.clear();
        QuickTagSet.CoverFile.clear();
        QuickTagSet.FrameCount.clear();
        QuickTagSet.LengthMs.clear();
        QuickTagSet.TimeText.clear();
    }
}

// The texts a walk over a tag's frames gives: of each kind the first frame's with a text (as
// TagLib shows it; a second frame of a kind is kept by the writers, not shown), the shown comment's, and
// whether a front cover was extracted.
struct TagTexts {
    QString artist, album, track, year, title, band, tlen, tcon, tfrm, comment;
    bool coverExtracted = false;
};

// The kinds of text frame a read shows, one field of TagTexts each (the year is read apart:
// YearFrameIndex).
enum TextKind { kArtist, kAlbum, kTitle, kTrack, kYear, kBand, kTlen, kTcon, kTfrm, kNoText };

TextKind TextKindOf(const QByteArray& id) {
    if (id.size() != 4 || id[0] != 'T') return kNoText;
    static constexpr struct {
        char id[5];
        TextKind kind;
    } kKinds[] = {{"TPE1", kArtist}, {"TALB", kAlbum}, {"TIT2", kTitle}, {"TRCK", kTrack},
                  {"TPE2", kBand},   {"TLEN", kTlen},  {"TCON", kTcon},  {"TFRM", kTfrm}};
    for (const auto& k : kKinds)
        if (std::memcmp(id.constData(), k.id, 4) == 0) return k.kind;
    return kNoText;
}

// The text of several frames of one text ID in a v2.4 tag as the writers leave it (v2.3 holds
// one frame of an ID): their texts joined with "/", the empty ones and repeats left out, so that
// the list shows before a write what it shows after it. False where they stay as they are: one
// frame of the ID, one the readers cannot read or show, or a v2.3 or v2.2 tag (whose first frame
// with a text is shown, as TagLib shows it). Genres are shown as the first frame has them.
bool JoinedRepeatedText(const std::vector<Id3v2Frame>& frames, const QByteArray& id, QString* text) {
    QStringList texts;
    int count = 0;
    for (const Id3v2Frame& f : frames) {
        if (f.Id != id) continue;
        if (f.Version != 4) return false;
        ++count;
        if (!f.Readable || IsBeyondShownLength(f)) return false;
        const QString value = ReadTextFrame(f);
        if (!value.isEmpty() && !texts.contains(value)) texts << value;
    }
    if (count < 2 || texts.size() < 2) return false;
    *text = texts.join(QLatin1Char('/'));
    return true;
}

// Walks the frames of `tag` for a read in `mode`; the cover goes to `coverFile` when given.
TagTexts WalkTagTexts(int mode, const QString& coverFile, const Id3v2Frames& tag) {
    TagTexts t;
    QString* const fields[] = {&t.artist, &t.album, &t.title, &t.track, &t.year, &t.band, &t.tlen, &t.tcon, &t.tfrm};
    // The shown comment's fields, read once for finding it and for keeping it.
    CommentParts comment;
    const qsizetype shownComment = ShownComment(tag.Frames(), &comment);
    const qsizetype yearAt = YearFrameIndex(tag.Frames());
    if (yearAt >= 0) t.year = ReadTextFrame(tag.Frames()[size_t(yearAt)]);
    // The kinds already read, one bit each.
    unsigned seen = 0;
    for (size_t i = 0; i < tag.Frames().size(); ++i) {
        const Id3v2Frame& frame = tag.Frames()[i];
        if (!frame.Readable) continue;
        const TextKind kind = TextKindOf(frame.Id);
        if (kind != kNoText) {
            if (seen & (1u << kind)) continue;
            // A frame without a text (an empty TDRC beside a TYER) shows nothing of its kind.
            QString value = ReadTextFrame(frame);
            if (value.isEmpty()) continue;
            if (kind != kTcon) JoinedRepeatedText(tag.Frames(), frame.Id, &value);
            seen |= 1u << kind;
            // The names are shown without the blanks around them.
            *fields[kind] = kind <= kTitle ? value.trimmed() : std::move(value);
        } else if (qsizetype(i) == shownComment) {
            // Of several comments the one shown is read (its language and descriptor with it);
            // the Quick Retag read keeps its text without the zeros in it.
            if (mode == 2) comment.text.remove(QChar(0));
            const CommentFields into =
                mode == 2 ? CommentFields{&FileNameTagSet.CommentLanguage, &FileNameTagSet.CommentDescription,
                                          &FileNameTagSet.CommentText}
                          : CommentFields{&EditorTagSet.CommentLanguage, &EditorTagSet.CommentDescription,
                                          &EditorTagSet.CommentText};
            *into.language = comment.language;
            *into.description = comment.description;
            *into.text = comment.text;
            t.comment = comment.text;
            if (mode == 2) {
                QuickTagSet.CommentLanguage = FileNameTagSet.CommentLanguage;
                QuickTagSet.CommentDescription = FileNameTagSet.CommentDescription;
                QuickTagSet.CommentText = FileNameTagSet.CommentText;
            }
        }
        else if (frame.Id == "APIC" && !coverFile.isEmpty() && ExtractCoverPicture(frame, coverFile)) t.coverExtracted = true;
    }
    return t;
}

// Mode 0: the main window's tag panel and EditorTagSet.
void StoreEditorTexts(const QString& path, const TagTexts& t) {
    if (!t.artist.isEmpty()) EditorTagSet.Artist = Tag2Panel.Artist = t.artist;
    if (!t.album.isEmpty()) EditorTagSet.Album = Tag2Panel.Album = t.album;
    if (!t.track.isEmpty()) EditorTagSet.Track = Tag2Panel.Track = t.track;
    if (!t.year.isEmpty()) EditorTagSet.Year = Tag2Panel.Year = t.year;
    if (!t.title.isEmpty()) EditorTagSet.Title = Tag2Panel.Title = t.title;
    if (!t.band.isEmpty()) {
        EditorTagSet.Band = t.band;
        if (t.band == QLatin1String("Various Artists")) Tag2Panel.VaIndex = 1;
    }
    qint32 seconds = 0;
    if (t.tlen.size() >= 4 && TlenSeconds(t.tlen, &seconds)) {
        EditorTagSet.LengthMs = t.tlen;
        Tag2Panel.TimeText = FormatDuration(seconds);
    }
    if (!t.tcon.isEmpty()) {
        EditorTagSet.Genre = t.tcon;
        ShowGenre(t.tcon);
    }
    if (t.coverExtracted) {
        Load_Tag_Cover();
        EditorTagSet.OriginalCoverFile = path;
        EditorTagSet.CoverFile = path;
    }
    if (!t.tfrm.isEmpty() && !EditorTagSet.LengthMs.isEmpty() && t.tfrm != QLatin1String("0") && IsFrameCount(t.tfrm))
        EditorTagSet.FrameCount = t.tfrm;
    if (!t.comment.isEmpty()) {
        EditorTagSet.Comment = IsBlanksOnly(t.comment) ? DefaultTagComment : t.comment;
        Tag2Panel.Comment = EditorTagSet.Comment;
    }
    Show_Tag2_Panel();
}

// Mode 1: EditorTagSet's texts for the library record.
void StoreLibraryTexts(const TagTexts& t) {
    EditorTagSet.Band = QStringLiteral("No");
    EditorTagSet.Genre = GenreNames[148];
    if (!t.artist.isEmpty()) EditorTagSet.Artist = t.artist;
    if (!t.album.isEmpty()) EditorTagSet.Album = t.album;
    if (!t.track.isEmpty()) EditorTagSet.Track = t.track;
    if (!t.year.isEmpty()) EditorTagSet.Year = t.year;
    if (!t.title.isEmpty()) EditorTagSet.Title = t.title;
    if (t.band == QLatin1String("Various Artists")) EditorTagSet.Band = QStringLiteral("Yes");
    qint32 seconds = 0;
    if (!t.tlen.isEmpty() && TlenSeconds(t.tlen, &seconds)) {
        EditorTagSet.TimeText = FormatDuration(seconds);
        if (EditorTagSet.TimeText == QLatin1String("00:00")) EditorTagSet.TimeText.clear();
    }
    if (!t.tcon.isEmpty()) EditorTagSet.Genre = GenreFromTcon(t.tcon);
}

// Mode 2: QuickTagSet.
void StoreQuickTexts(const QString& path, const TagTexts& t) {
    QuickTagSetType& q = QuickTagSet;
    if (!t.artist.isEmpty()) q.Artist = t.artist;
    if (!t.title.isEmpty()) q.Title = t.title;
    if (!t.album.isEmpty()) q.Album = t.album;
    if (!t.track.isEmpty()) q.Track = t.track;
    if (!t.year.isEmpty()) q.Year = t.year;
    if (!t.tcon.isEmpty()) q.Genre = GenreFromTcon(t.tcon);
    if (t.band == QLatin1String("Various Artists")) q.VariousArtists = QStringLiteral("Yes");
    if (!t.comment.isEmpty()) q.Comment = IsBlanksOnly(t.comment) ? DefaultTagComment : t.comment;
    if (t.coverExtracted) {
        q.OriginalCoverFile = path;
        q.CoverFile = path;
    }
    qint32 seconds = 0;
    if (t.tlen.size() >= 4 && TlenSeconds(t.tlen, &seconds)) {
        q.LengthMs = t.tlen;
        q.TimeText = FormatDuration(seconds);
        if (q.TimeText == QLatin1String("00:00")) {
            q.TimeText.clear();
            q.LengthMs.clear();
        }
    }
    if (!t.tfrm.isEmpty() && !q.LengthMs.isEmpty() && t.tfrm != QLatin1String("0") && IsFrameCount(t.tfrm))
        q.FrameCount = t.tfrm;
}

// The frames of `tag` stored in the fields of `mode`; `tag` was read from `path` (a file
// without a tag has Version 0 and leaves the fields cleared).
void StoreTagOfMode(const QString& path, int mode, const QString& coverFile, const Id3v2Frames& tag) {
    if (tag.Version() == 0) {
        if (mode == 0) Show_Tag2_Panel();
        return;
    }
    const TagTexts texts = WalkTagTexts(mode, coverFile, tag);
    if (mode == 0) StoreEditorTexts(path, texts);
    else if (mode == 1) StoreLibraryTexts(texts);
    else if (mode == 2) StoreQuickTexts(path, texts);
}

}  // namespace

void ReadId3v2Tag(const QString& path, int mode) {
    ReadFile file(path);
    ReadId3v2TagFrom(file, path, mode);
}

namespace {

// ReadId3v2TagFrom into `tag`; true when the walk read the pictures too.
bool ReadTagOfModeInto(ReadFile& file, const QString& path, int mode, Id3v2Frames& tag) {
    const QString coverFile = CoverFileOfMode(mode);
    ClearFieldsOfMode(mode, coverFile);
    // The pictures are read only to extract the cover.
    const bool pictures = !coverFile.isEmpty();
    if (file.IsOpen()) tag.ReadFrom(file, pictures);
    else Id3v2Header = Id3v2HeaderType();  // as any failed read leaves it
    StoreTagOfMode(path, mode, coverFile, tag);
    return file.IsOpen() && pictures && file.Ok();
}

KeptTrackRead* gKeptRead = nullptr;

}  // namespace

void ReadId3v2TagFrom(ReadFile& file, const QString& path, int mode) {
    Id3v2Frames tag;
    ReadTagOfModeInto(file, path, mode, tag);
}

KeptTrackRead::KeptTrackRead(const QString& path, Share share)
    : path_(path), file_(std::make_unique<ReadFile>()), share_(share), hidden_(gKeptRead) {
    gKeptRead = this;
    // The file as opened (its status from the open file): a later look at the path tells
    // whether it still names it, unchanged. The open's own look tells whether the path named
    // the file itself then.
    file_->OpenItself(path, &opened_, &itself_);
}

KeptTrackRead::~KeptTrackRead() { gKeptRead = hidden_; }

bool KeptTrackRead::IsOpen() const { return file_->IsOpen(); }

int KeptTrackRead::Handle() const { return file_->Handle(); }

void KeptTrackRead::ReadTag(int mode) { tagKept_ = ReadTagOfModeInto(*file_, path_, mode, tag_); }

namespace {

// Whether the status of a path's file now is that of the file opened, as it was then: nothing
// replaced it or wrote into it since (a write, or a time set back, changes its status change
// time).
bool SameAsOpened(const struct stat& now, const struct stat& then) {
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

}  // namespace

KeptTrackRead* KeptTrackRead::Of(const QString& path) {
    KeptTrackRead* kept = gKeptRead;
    if (!kept || kept->path_ != path || !kept->IsOpen() || !kept->file_->Ok()) return nullptr;
    if (std::exchange(kept->checkStands_, false)) return kept;
    struct stat now {};
    if (::stat(QFile::encodeName(path).constData(), &now) != 0) return nullptr;
    return SameAsOpened(now, kept->opened_) ? kept : nullptr;
}

bool KeptTrackRead::TakeLook(const struct stat& now) {
    checkStands_ = Names(now);
    return checkStands_;
}

bool KeptTrackRead::Names(const struct stat& now) const { return IsOpen() && SameAsOpened(now, opened_); }

bool KeptTrackRead::StandOnOpenLook() {
    checkStands_ = itself_ && IsOpen() && file_->Ok();
    return checkStands_;
}

bool KeptTrackRead::ShareWholeAfterLook() {
    if (!checkStands_ || !IsOpen() || !file_->Ok()) return false;
    share_ = Share::Whole;
    return true;
}

KeptTrackRead* KeptTrackRead::Opened(const QString& path) {
    return gKeptRead && gKeptRead->path_ == path ? gKeptRead : nullptr;
}

KeptTrackRead* KeptTrackRead::WholeOf(const QString& path) {
    KeptTrackRead* kept = gKeptRead;
    return kept && kept->share_ == Share::Whole && kept->path_ == path && kept->IsOpen() && kept->file_->Ok() ? kept
                                                                                                          : nullptr;
}

KeptTrackRead* KeptTrackRead::TakeTagOf(const QString& path) {
    KeptTrackRead* kept = gKeptRead && gKeptRead->tagKept_ ? Of(path) : nullptr;
    if (kept) kept->tagKept_ = false;
    return kept;
}

namespace {

// ReadId3v2Tag in mode 1 or 2, and the track's length in seconds when the tag gives no time
// (-1 otherwise), on one open of the file: the tag is stored as soon as it is read, and only a
// tag without a usable length has the audio measured.
qint32 ReadTagOfModeAndSeconds(const QString& path, int mode) {
    const QString coverFile = CoverFileOfMode(mode);
    ClearFieldsOfMode(mode, coverFile);
    const QString& timeText = mode == 1 ? EditorTagSet.TimeText : QuickTagSet.TimeText;
    Id3v2Frames tag;
    return ReadTagAndTrackSeconds(
        path, tag,
        [&](const Id3v2Frames& read) {
            StoreTagOfMode(path, mode, coverFile, read);
            return timeText.isEmpty();
        },
        !coverFile.isEmpty());
}

}  // namespace

qint32 ReadQuickTrackTag(const QString& path) { return ReadTagOfModeAndSeconds(path, 2); }

QString ReadLibraryTrackTag(const QString& path) {
    const qint32 seconds = ReadTagOfModeAndSeconds(path, 1);
    if (!EditorTagSet.TimeText.isEmpty()) return EditorTagSet.TimeText;
    return FormatDuration(std::max(seconds, 0));
}

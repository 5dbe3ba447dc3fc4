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
#include "app/tags/tables.h"

#include <QFile>

#include <cmath>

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
    out->reserve(out->size() + units);
    for (qsizetype i = 0; i < units; ++i) {
        const quint8 x = quint8(b[2 * i]), y = quint8(b[2 * i + 1]);
        out->append(QChar(littleEndian ? char16_t(y << 8 | x) : char16_t(x << 8 | y)));
    }
}

}  // namespace

QString DecodeString(QByteArrayView b, int encoding) {
    QString out;
    switch (encoding) {
    case 0:
        out.reserve(b.size());
        for (char c : b) out.append(QChar(char16_t(quint8(c))));
        break;
    case 1:
        if (b.size() >= 2 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xFE) DecodeUnits(b.sliced(2), true, &out);
        else if (b.size() >= 2 && quint8(b[0]) == 0xFE && quint8(b[1]) == 0xFF) DecodeUnits(b.sliced(2), false, &out);
        else DecodeUnits(b, false, &out);
        break;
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

// Bytes [from, from + n) of a body; bytes outside it read as zero.
QByteArray Padded(QByteArrayView b, qint64 from, qint64 n) {
    if (n <= 0) return {};
    QByteArray bytes(qsizetype(n), '\0');
    const qint64 inside = std::min<qint64>(n, b.size() - from);
    if (from >= 0 && inside > 0) memcpy(bytes.data(), b.data() + from, size_t(inside));
    return bytes;
}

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

bool TextOf(const Id3v2Frame& f, QString* text) {
    const QByteArrayView b = f.Body;
    const qint64 size = b.size();
    if (!f.Readable || size == 0 || size > kMaxTextBody) return false;
    const quint8 encoding = quint8(b[0]);
    QString out;
    if (f.Version == 4) {
        // Values end at a zero character; the first is the text.
        const QByteArrayView rest = b.sliced(1);
        const qsizetype end = StringEnd(rest, 0, encoding);
        out = DecodeString(end < 0 ? rest : rest.first(end), encoding);
        if (f.Id == "TCON") out = V24Genre(out);
    } else if (encoding == 0) {
        // Zero bytes are dropped wherever they stand (several strings run together).
        for (qint64 i = 1; i < size; ++i)
            if (b[i] != 0) out.append(QChar(char16_t(quint8(b[i]))));
    } else if (encoding == 1) {
        const bool littleEndian = size > 1 && quint8(b[1]) == 0xFF;
        const qint64 units = std::max<qint64>(0, RoundHalfEven((size - 1) / 2.0) - 1);
        DecodeUnits(Padded(b, 3, units * 2), littleEndian, &out);
        out.remove(QChar(0));
    }
    if (f.Id == "TDRC") out.truncate(4);
    *text = out.isEmpty() ? QStringLiteral("0") : out;
    return true;
}

bool CommentOf(const Id3v2Frame& f, bool dropZeros, const CommentFields& into, QString* result) {
    into.description->clear();
    const QByteArrayView b = f.Body;
    const qint64 size = b.size();
    if (!f.Readable || size < 4) return false;
    const bool v24 = f.Version == 4;
    const quint8 encoding = quint8(b[0]);
    *into.language = QString::fromLatin1(b.data() + 1, 3);
    QString description, text;
    if (encoding == 0 || (v24 && encoding == 3)) {
        const qint64 descLen = StringEnd(b, 4, 0);
        if (descLen < 0) return false;
        description = DecodeString(b.sliced(4, descLen), encoding);
        const qint64 textLen = size - (descLen + 5);
        if (textLen < 0 || textLen > kMaxCommentText) return false;
        text = DecodeString(b.sliced(5 + descLen, textLen), encoding);
    } else if (encoding == 1) {
        const bool descLittle = size > 4 && quint8(b[4]) == 0xFF;
        const qint64 descEnd = StringEnd(b, 6, 1);
        if (descEnd < 0) return false;
        const qint64 descLen = descEnd / 2;
        DecodeUnits(b.sliced(6, descEnd), descLittle, &description);
        const qint64 n = size - (2 * descLen + 8);
        if (n < 0 || n > kMaxCommentText) return false;
        const qint64 textStart = 8 + 2 * descLen;
        const bool textLittle = textStart < size && quint8(b[textStart]) == 0xFF;
        const qint64 units = std::max<qint64>(0, RoundHalfEven(n / 2.0 - 1.0));
        DecodeUnits(Padded(b, textStart + 2, units * 2), textLittle, &text);
    } else if (v24 && encoding == 2) {
        const qint64 descEnd = StringEnd(b, 4, 2);
        if (descEnd < 0) return false;
        DecodeUnits(b.sliced(4, descEnd), false, &description);
        const qint64 textStart = 4 + descEnd + 2;
        if (size - textStart > kMaxCommentText) return false;
        DecodeUnits(b.sliced(textStart), false, &text);
    }
    if (v24) KeepFirstValue(&text);
    if (dropZeros) text.remove(QChar(0));
    DropTrailingZeros(&text);
    *into.description = description;
    *into.text = text;
    *result = text;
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
    if (encoding == 0 || (f.Version == 4 && encoding == 3)) {
        const qint64 len = StringEnd(b, count, 0);
        if (len < 0) return false;
        count += len + 1;
    } else if (encoding == 1) {
        const qint64 len = StringEnd(b, count + 2, 1);
        if (len < 0) return false;
        count += 2 + len + 2;
    } else if (f.Version == 4 && encoding == 2) {
        const qint64 len = StringEnd(b, count, 2);
        if (len < 0) return false;
        count += len + 2;
    }
    if (count > size) return false;
    *picture = b.sliced(count);
    return true;
}

// A frame of a v2.3 tag read directly at a file position, its header in Id3v2FrameHeader:
// at most `limit` body bytes, only those the file holds.
struct FrameAt {
    QByteArray body;
    Id3v2Frame frame;
    FrameAt(ReadFile& file, qint64 position, qint64 limit) {
        const qint64 size = std::min<qint64>(Id3v2FrameHeader.BodySize(), limit);
        body = file.ReadAt(position + 10, std::min(size, file.Available(position + 10)));
        frame.Id = Id3v2FrameHeader.Id;
        frame.Body = body;
        frame.Version = 3;
    }
};

}  // namespace

}  // namespace tagio

using namespace tagio;

QString ReadTextFrame(const Id3v2Frame& frame) {
    QString text;
    return TextOf(frame, &text) ? text : QString();
}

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

bool ExtractCoverPicture(const Id3v2Frame& frame, const QString& pictureFile) {
    QByteArrayView picture;
    if (!CoverPictureOf(frame, &picture)) return false;
    WriteFile out;
    if (!out.Create(pictureFile)) return false;
    const bool written = out.Append(picture.data(), picture.size());
    const bool closed = out.Close();
    return written && closed;
}

bool ExtractFrontCover(const QString& path, const QString& target) {
    Id3v2Frames tag;
    tag.Read(path);
    for (const Id3v2Frame& frame : tag.Frames())
        if (frame.Id == "APIC" && ExtractCoverPicture(frame, target)) return true;
    return false;
}

bool HasId3v23Tag(const QString& path) {
    ReadFile file(path);
    if (!file.IsOpen()) {
        // The record still reflects a read: nothing was found.
        Id3v2Header = Id3v2HeaderType();
        return false;
    }
    return ReadId3v2HeaderFrom(file);
}

bool ReadId3v2FrameHeader(const QString& path, qint64 position) {
    ReadFile file(path);
    if (!file.IsOpen()) return false;
    return ReadFrameHeaderFrom(file, position);
}

QString ReadTextFrame(const QString& path, qint64 position) {
    ReadFile file(path);
    if (!file.IsOpen() || Id3v2FrameHeader.BodySize() > kMaxTextBody) return QString();
    const FrameAt at(file, position, kMaxTextBody);
    if (!file.Ok()) return QString();
    return ReadTextFrame(at.frame);
}

QString ReadCommentFrame(const QString& path, qint64 position) {
    ReadFile file(path);
    if (!file.IsOpen()) return QString();
    const FrameAt at(file, position, file.Size());
    if (!file.Ok()) return QString();
    return ReadCommentFrame(at.frame);
}

QString ReadFileNameCommentFrame(const QString& path, qint64 position) {
    ReadFile file(path);
    if (!file.IsOpen()) return QString();
    const FrameAt at(file, position, file.Size());
    if (!file.Ok()) return QString();
    return ReadFileNameCommentFrame(at.frame);
}

bool ExtractCoverPicture(const QString& path, qint64 position, const QString& pictureFile) {
    ReadFile file(path);
    if (!file.IsOpen()) return false;
    const FrameAt at(file, position, file.Size());
    if (!file.Ok()) return false;
    return ExtractCoverPicture(at.frame, pictureFile);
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

void ReadId3v2Tag(const QString& path, int mode) {
    const QString coverFile = mode == 0   ? DataFolder + QStringLiteral("Cover.jpg")
                              : mode == 2 ? DataFolder + QStringLiteral("QCover.jpg")
                                          : QString();
    // 1. Clear by mode.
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
        if (FileExists(coverFile)) QFile::remove(coverFile);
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
        if (FileExists(coverFile)) QFile::remove(coverFile);
        QuickTagSet.OriginalCoverFile.clear();
        QuickTagSet.CoverFile.clear();
        QuickTagSet.FrameCount.clear();
        QuickTagSet.LengthMs.clear();
        QuickTagSet.TimeText.clear();
    }

    // 2-3. The tag and its frames, of any version.
    // The pictures are read only to extract the cover.
    Id3v2Frames tag;
    if (!tag.Read(path, !coverFile.isEmpty())) {
        if (mode == 0) Show_Tag2_Panel();
        return;
    }

    // 4. Defaults of a tagged track in mode 1.
    if (mode == 1) {
        EditorTagSet.Band = QStringLiteral("No");
        EditorTagSet.Genre = GenreNames[148];
    }

    // 5. The frame walk; a later frame of a kind replaces the earlier value.
    QString artist, album, track, year, title, band, tlen, tcon, tfrm, comment;
    bool coverExtracted = false;
    for (const Id3v2Frame& frame : tag.Frames()) {
        if (!frame.Readable) continue;
        const QByteArray& id = frame.Id;
        auto text = [&](QString* into, bool trim) {
            const QString value = ReadTextFrame(frame);
            *into = trim ? value.trimmed() : value;
        };
        if (id == "TPE1") text(&artist, true);
        else if (id == "TALB") text(&album, true);
        else if (id == "TIT2") text(&title, true);
        else if (id == "TRCK") text(&track, false);
        else if (IsYearFrame(id)) text(&year, false);
        else if (id == "TPE2") text(&band, false);
        else if (id == "TLEN") text(&tlen, false);
        else if (id == "TCON") text(&tcon, false);
        else if (id == "TFRM") text(&tfrm, false);
        else if (id == "COMM") comment = mode == 2 ? ReadFileNameCommentFrame(frame) : ReadCommentFrame(frame);
        else if (id == "APIC" && !coverFile.isEmpty() && ExtractCoverPicture(frame, coverFile)) coverExtracted = true;
    }

    // 6. Store by mode.
    if (mode == 0) {
        if (!artist.isEmpty()) EditorTagSet.Artist = Tag2Panel.Artist = artist;
        if (!album.isEmpty()) EditorTagSet.Album = Tag2Panel.Album = album;
        if (!track.isEmpty()) EditorTagSet.Track = Tag2Panel.Track = track;
        if (!year.isEmpty()) EditorTagSet.Year = Tag2Panel.Year = year;
        if (!title.isEmpty()) EditorTagSet.Title = Tag2Panel.Title = title;
        if (!band.isEmpty()) {
            EditorTagSet.Band = band;
            if (band == QLatin1String("Various Artists")) Tag2Panel.VaIndex = 1;
        }
        qint32 seconds = 0;
        if (tlen.size() >= 4 && TlenSeconds(tlen, &seconds)) {
            EditorTagSet.LengthMs = tlen;
            Tag2Panel.TimeText = FormatDuration(seconds);
        }
        if (!tcon.isEmpty()) {
            EditorTagSet.Genre = tcon;
            ShowGenre(tcon);
        }
        if (coverExtracted) {
            Load_Tag_Cover();
            EditorTagSet.OriginalCoverFile = path;
            EditorTagSet.CoverFile = path;
        }
        if (!tfrm.isEmpty() && !EditorTagSet.LengthMs.isEmpty() && tfrm != QLatin1String("0") && IsFrameCount(tfrm))
            EditorTagSet.FrameCount = tfrm;
        if (!comment.isEmpty()) {
            EditorTagSet.Comment = IsBlanksOnly(comment) ? DefaultTagComment : comment;
            Tag2Panel.Comment = EditorTagSet.Comment;
        }
        Show_Tag2_Panel();
    } else if (mode == 1) {
        if (!artist.isEmpty()) EditorTagSet.Artist = artist;
        if (!album.isEmpty()) EditorTagSet.Album = album;
        if (!track.isEmpty()) EditorTagSet.Track = track;
        if (!year.isEmpty()) EditorTagSet.Year = year;
        if (!title.isEmpty()) EditorTagSet.Title = title;
        if (band == QLatin1String("Various Artists")) EditorTagSet.Band = QStringLiteral("Yes");
        qint32 seconds = 0;
        if (!tlen.isEmpty() && TlenSeconds(tlen, &seconds)) {
            EditorTagSet.TimeText = FormatDuration(seconds);
            if (EditorTagSet.TimeText == QLatin1String("00:00")) EditorTagSet.TimeText.clear();
        }
        if (!tcon.isEmpty()) EditorTagSet.Genre = GenreFromTcon(tcon);
    } else if (mode == 2) {
        if (!artist.isEmpty()) QuickTagSet.Artist = artist;
        if (!title.isEmpty()) QuickTagSet.Title = title;
        if (!album.isEmpty()) QuickTagSet.Album = album;
        if (!track.isEmpty()) QuickTagSet.Track = track;
        if (!year.isEmpty()) QuickTagSet.Year = year;
        if (!tcon.isEmpty()) QuickTagSet.Genre = GenreFromTcon(tcon);
        if (band == QLatin1String("Various Artists")) QuickTagSet.VariousArtists = QStringLiteral("Yes");
        if (!comment.isEmpty()) QuickTagSet.Comment = IsBlanksOnly(comment) ? DefaultTagComment : comment;
        if (coverExtracted) {
            QuickTagSet.OriginalCoverFile = path;
            QuickTagSet.CoverFile = path;
        }
        qint32 seconds = 0;
        if (tlen.size() >= 4 && TlenSeconds(tlen, &seconds)) {
            QuickTagSet.LengthMs = tlen;
            QuickTagSet.TimeText = FormatDuration(seconds);
            if (QuickTagSet.TimeText == QLatin1String("00:00")) {
                QuickTagSet.TimeText.clear();
                QuickTagSet.LengthMs.clear();
            }
        }
        if (!tfrm.isEmpty() && !QuickTagSet.LengthMs.isEmpty() && tfrm != QLatin1String("0") && IsFrameCount(tfrm))
            QuickTagSet.FrameCount = tfrm;
    }
}

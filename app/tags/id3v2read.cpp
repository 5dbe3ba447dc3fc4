// ID3v2.3 reading: the version test, the frame-header and body readers and ReadId3v2Tag.
//
// The frame walks never trust the sizes in the file further than the file goes: a frame that
// would pass the end of the tag or of the file ends the walk, and every body read is bounded
// by its frame.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/tags/id3internal.h"
#include "app/tags/tables.h"

#include <QFile>

#include <cmath>

namespace tagio {
namespace {

constexpr quint32 kMaxTextBody = 32768;
constexpr qint64 kMaxCommentText = 32767;

// Decodes a run of 16-bit units (UTF-16, so characters beyond the 16-bit range arrive as their
// surrogate pairs). `dropZeros` drops units of 0; otherwise a zero unit is kept as a character.
void DecodeUnits(const char* p, qint64 units, bool littleEndian, bool dropZeros, QString* out) {
    out->reserve(out->size() + units);
    for (qint64 i = 0; i < units; ++i) {
        const quint8 a = quint8(p[2 * i]), b = quint8(p[2 * i + 1]);
        const char16_t v = littleEndian ? char16_t(b << 8 | a) : char16_t(a << 8 | b);
        if (dropZeros && v == 0) continue;
        out->append(QChar(v));
    }
}

// The text without the zero characters that end it: a terminator (which many taggers write)
// is no part of the text.
void DropTrailingZeros(QString* text) {
    qsizetype n = text->size();
    while (n > 0 && text->at(n - 1).unicode() == 0) --n;
    text->truncate(n);
}

// Bytes [from, from + n) of a frame body that ends before `bodyEnd`; bytes outside the body
// read as zero.
QByteArray BodyBytes(ReadFile& file, qint64 from, qint64 n, qint64 bodyEnd) {
    if (n <= 0) return {};
    QByteArray bytes(int(n), '\0');
    const qint64 inside = std::min(n, bodyEnd - from);
    if (inside > 0) file.ReadAt(from, bytes.data(), inside);
    return bytes;
}

// The length of a zero-terminated single-byte string starting at `from` inside the body, or
// -1 when the body ends first.
qint64 StringLength(ReadFile& file, qint64 from, qint64 bodyEnd) {
    for (qint64 p = from; p < bodyEnd; ++p)
        if (file.ByteAt(p) == 0) return p - from;
    return -1;
}

// The number of 16-bit units before a zero unit starting at `from`, or -1.
qint64 UnitStringLength(ReadFile& file, qint64 from, qint64 bodyEnd) {
    for (qint64 p = from; p + 1 < bodyEnd; p += 2)
        if (file.ByteAt(p) == 0 && file.ByteAt(p + 1) == 0) return (p - from) / 2;
    return -1;
}

}  // namespace

bool ReadTextFrameFrom(ReadFile& file, qint64 position, QString* text) {
    const quint32 size = Id3v2FrameHeader.BodySize();
    if (size == 0 || size > kMaxTextBody) return false;
    const qint64 body = position + 10;
    const qint64 bodyEnd = body + size;
    const QByteArray bytes = BodyBytes(file, body, size, bodyEnd);
    if (!file.Ok()) return false;
    const quint8 encoding = quint8(bytes[0]);
    QString out;
    if (encoding == 0) {
        for (qint64 i = 1; i < bytes.size(); ++i)
            if (bytes[i] != 0) out.append(QChar(char16_t(quint8(bytes[i]))));
    } else if (encoding == 1) {
        const bool littleEndian = bytes.size() > 1 && quint8(bytes[1]) == 0xFF;
        const qint64 units = std::max<qint64>(0, RoundHalfEven((size - 1) / 2.0) - 1);
        const QByteArray unitBytes = BodyBytes(file, body + 3, units * 2, bodyEnd);
        DecodeUnits(unitBytes.constData(), units, littleEndian, true, &out);
    }
    *text = out.isEmpty() ? QStringLiteral("0") : out;
    return true;
}

bool ReadCommentFrameFrom(ReadFile& file, qint64 position, bool dropZeros, const CommentFields& into,
                          QString* result) {
    into.description->clear();
    const qint64 size = Id3v2FrameHeader.BodySize();
    const qint64 body = position + 10;
    const qint64 bodyEnd = body + size;
    if (size < 4) return false;
    const QByteArray head = BodyBytes(file, body, 4, bodyEnd);
    if (!file.Ok()) return false;
    const quint8 encoding = quint8(head[0]);
    *into.language = QString::fromLatin1(head.constData() + 1, 3);
    QString description, text;
    if (encoding == 0) {
        const qint64 descLen = StringLength(file, body + 4, bodyEnd);
        if (descLen < 0) return false;
        description = QString::fromLatin1(BodyBytes(file, body + 4, descLen, bodyEnd));
        const qint64 textLen = size - (descLen + 5);
        if (textLen < 0 || textLen > kMaxCommentText) return false;
        const QByteArray bytes = BodyBytes(file, body + 5 + descLen, textLen, bodyEnd);
        for (char c : bytes)
            if (!(dropZeros && c == 0)) text.append(QChar(char16_t(quint8(c))));
    } else if (encoding == 1) {
        const bool descLittle = file.ByteAt(body + 4) == 0xFF;
        const qint64 descLen = UnitStringLength(file, body + 6, bodyEnd);
        if (descLen < 0) return false;
        const QByteArray descBytes = BodyBytes(file, body + 6, descLen * 2, bodyEnd);
        DecodeUnits(descBytes.constData(), descLen, descLittle, true, &description);
        const qint64 n = size - (2 * descLen + 8);
        if (n < 0 || n > kMaxCommentText) return false;
        const qint64 textStart = body + 8 + 2 * descLen;
        const bool textLittle = file.ByteAt(textStart) == 0xFF && textStart < bodyEnd;
        const qint64 units = std::max<qint64>(0, RoundHalfEven(n / 2.0 - 1.0));
        const QByteArray unitBytes = BodyBytes(file, textStart + 2, units * 2, bodyEnd);
        DecodeUnits(unitBytes.constData(), units, textLittle, dropZeros, &text);
    }
    DropTrailingZeros(&text);
    if (!file.Ok()) return false;
    *into.description = description;
    *into.text = text;
    *result = text;
    return true;
}

bool ExtractCoverPictureFrom(ReadFile& file, qint64 position, const QString& pictureFile) {
    const qint64 size = Id3v2FrameHeader.BodySize();
    const qint64 body = position + 10;
    const qint64 bodyEnd = body + size;
    if (size < 1) return false;
    const quint8 encoding = file.ByteAt(body);
    qint64 count = 1;
    const qint64 mimeLen = StringLength(file, body + count, bodyEnd);
    if (mimeLen < 0) return false;
    const QByteArray mime = BodyBytes(file, body + count, mimeLen, bodyEnd);
    count += mimeLen + 1;
    if (mime != "image/jpeg" && mime != "image/jpg") return false;
    if (count >= size || file.ByteAt(body + count) != 3) return false;
    count += 1;
    if (encoding == 0) {
        const qint64 len = StringLength(file, body + count, bodyEnd);
        if (len < 0) return false;
        count += len + 1;
    } else if (encoding == 1) {
        const qint64 len = UnitStringLength(file, body + count + 2, bodyEnd);
        if (len < 0) return false;
        count += 2 + 2 * len + 2;
    }
    if (!file.Ok()) return false;
    qint64 length = size - count;
    if (length < 0) return false;
    // Only the bytes that exist are copied.
    length = std::min(length, file.Available(body + count));
    WriteFile out;
    if (!out.Create(pictureFile)) return false;
    const bool copied = CopyRange(file, body + count, length, out);
    const bool closed = out.Close();
    return copied && closed;
}

}  // namespace tagio

using namespace tagio;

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
    QString text;
    if (!file.IsOpen() || !ReadTextFrameFrom(file, position, &text)) return QString();
    return text;
}

QString ReadCommentFrame(const QString& path, qint64 position) {
    ReadFile file(path);
    QString text;
    if (!file.IsOpen()) return QString();
    if (!ReadCommentFrameFrom(file, position, false,
                              {&EditorTagSet.CommentLanguage, &EditorTagSet.CommentDescription,
                               &EditorTagSet.CommentText},
                              &text))
        return QString();
    return text;
}

QString ReadFileNameCommentFrame(const QString& path, qint64 position) {
    ReadFile file(path);
    QString text;
    if (!file.IsOpen()) return QString();
    if (!ReadCommentFrameFrom(file, position, true,
                              {&FileNameTagSet.CommentLanguage, &FileNameTagSet.CommentDescription,
                               &FileNameTagSet.CommentText},
                              &text))
        return QString();
    return text;
}

bool ExtractCoverPicture(const QString& path, qint64 position, const QString& pictureFile) {
    ReadFile file(path);
    if (!file.IsOpen()) return false;
    return ExtractCoverPictureFrom(file, position, pictureFile);
}

namespace {

bool IsBlanksOnly(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c != QLatin1Char(' ')) return false;
    return true;
}

// Frames the walk steps over without reading.
bool IsSteppedOver(const QByteArray& id) {
    static const char* const kIds[] = {"SYLT", "AENC", "COMR", "ENCR", "EQUA", "ETCO", "GEOB", "GRID",
                                       "IPLS", "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM",
                                       "POSS", "RBUF", "RVAD", "RVRB", "SYTC", "UFID", "USER", "USLT"};
    if (id.startsWith('T') || id.startsWith('W')) return true;
    for (const char* k : kIds)
        if (id == k) return true;
    return false;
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

    // 2-3. The tag and where its frames lie.
    ReadFile file(path);
    if (!file.IsOpen() || !ReadId3v2HeaderFrom(file)) {
        if (mode == 0) Show_Tag2_Panel();
        return;
    }
    const qint64 tagEnd = Id3v2Header.TagEnd();
    qint64 position = Id3v2Header.FirstFramePosition();

    // 4. Defaults of a tagged track in mode 1.
    if (mode == 1) {
        EditorTagSet.Band = QStringLiteral("No");
        EditorTagSet.Genre = GenreNames[148];
    }

    // 5. The frame walk.
    QString artist, album, track, year, title, band, tlen, tcon, tfrm, comment;
    bool coverExtracted = false;
    while (position < tagEnd) {
        if (!ReadFrameHeaderFrom(file, position)) break;
        const quint32 size = Id3v2FrameHeader.BodySize();
        if (!FrameFits(position, size, tagEnd, file.Size())) break;
        const QByteArray& id = Id3v2FrameHeader.Id;
        QString value;
        auto text = [&](QString* into, bool trim) {
            if (ReadTextFrameFrom(file, position, &value)) *into = trim ? value.trimmed() : value;
            else into->clear();
        };
        if (id == "TPE1") text(&artist, true);
        else if (id == "TALB") text(&album, true);
        else if (id == "TIT2") text(&title, true);
        else if (id == "TRCK") text(&track, false);
        else if (id == "TYER") text(&year, false);
        else if (id == "TPE2") text(&band, false);
        else if (id == "TLEN") text(&tlen, false);
        else if (id == "TCON") text(&tcon, false);
        else if (id == "TFRM") text(&tfrm, false);
        else if (id == "COMM") {
            QString read;
            const bool ok =
                mode == 2 ? ReadCommentFrameFrom(file, position, true,
                                                 {&FileNameTagSet.CommentLanguage,
                                                  &FileNameTagSet.CommentDescription, &FileNameTagSet.CommentText},
                                                 &read)
                          : ReadCommentFrameFrom(file, position, false,
                                                 {&EditorTagSet.CommentLanguage, &EditorTagSet.CommentDescription,
                                                  &EditorTagSet.CommentText},
                                                 &read);
            comment = ok ? read : QString();
        } else if (id == "APIC") {
            if (!coverFile.isEmpty() && ExtractCoverPictureFrom(file, position, coverFile)) coverExtracted = true;
        } else if (!IsSteppedOver(id)) {
            break;
        }
        position += qint64(size) + 10;
    }
    file.Close();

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

// The shared ID3 records, tag sets and helpers of the tag engine.

#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"
#include "app/tags/tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Id3v1RecordType Id3v1Record;
Id3v2HeaderType Id3v2Header;
Id3v2FrameHeaderType Id3v2FrameHeader;
EditorTagSetType EditorTagSet;
QuickTagSetType QuickTagSet;
FileNameTagSetType FileNameTagSet;
bool NewCoverFlag = false;
// The defaults of the stored settings: everything on except the two "Discard" switches.
std::array<bool, 14> TagSelection = {true, true, true, true, true, true, true,
                                     true, true, true, true, false, false, true};
const QString DefaultTagComment =
    QStringLiteral("Tagged with Orvo's MP3 Tunarium (https://www.orvo-software.example/tunarium)");
Tag2PanelFields Tag2Panel;
std::function<void()> Load_Tag_Cover = [] {};
std::function<void()> Show_Tag2_Panel = [] {};

QVector<QString> LyricLines(1);
QVector<qint32> LyricTimes(1);
qint16 LyricCount = 0;
qint16 LyricLongestLine = 0;

quint32 Id3v2HeaderType::TagSize() const {
    return Size.size() == 4 ? tagio::Syncsafe32(Size.constData()) : 0;
}

namespace {

// Whether the 10 bytes of a header that begins "ID3" are those of a version the walker reads:
// 2, 3 or 4, a revision below FF and a syncsafe size (no size byte with its high bit).
bool IsKnownHeaderBytes(const char* h) {
    const quint8 major = quint8(h[3]);
    return major >= 2 && major <= 4 && quint8(h[4]) != 0xFF && !((h[6] | h[7] | h[8] | h[9]) & 0x80);
}

// A v2.4 tag may end with a 10-byte footer that its size does not count.
qint64 TagBytesOf(quint8 major, quint8 flags, quint32 size) {
    const qint64 footer = major == 4 && (flags & 0x10) ? 10 : 0;
    return qint64(size) + 10 + footer;
}

}  // namespace

qint64 Id3v2HeaderType::TagEnd() const { return TagBytesOf(MajorVersion, Flags, TagSize()) + 1; }

qint64 Id3v2TagBytes(const char* head, qint64 got) {
    // A header cut short by the file's end reads as zeros, as the header reader reads it.
    char h[10] = {};
    std::memcpy(h, head, size_t(std::clamp<qint64>(got, 0, 10)));
    if (got < 4 || std::memcmp(h, "ID3", 3) != 0) return 0;
    const quint8 major = quint8(h[3]);
    if (IsKnownHeaderBytes(h)) return TagBytesOf(major, quint8(h[5]), tagio::Syncsafe32(h + 6));
    // A header of a version the walker does not read is a tag all the same: the audio follows
    // the size it declares, never found inside it (where a text's byte-order mark, FF FE, reads
    // as a frame header). A size with a high bit set was written as a plain number, as frame
    // sizes are, and is read as one.
    const bool plain = (h[6] | h[7] | h[8] | h[9]) & 0x80;
    return qint64(plain ? tagio::BigEndian32(h + 6) : tagio::Syncsafe32(h + 6)) + 10;
}

qint64 Id3v2HeaderType::FirstFramePosition() const {
    if (!(Flags & 0x40)) return 11;
    if (ExtendedFlags.size() >= 1 && (quint8(ExtendedFlags[0]) & 0x80)) return 25;
    return 21;
}

quint32 Id3v2FrameHeaderType::BodySize() const {
    return Size.size() == 4 ? tagio::BigEndian32(Size.constData()) : 0;
}

QString Latin1Only(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() <= 0xFF) {
            out.append(c);
            continue;
        }
        // One "?" for each character, also for one written as a surrogate pair.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        out.append(QLatin1Char('?'));
    }
    return out;
}

QString GenreFromTcon(const QString& tcon) {
    if (!tcon.startsWith(QLatin1Char('('))) return tcon;
    const QString unknown = GenreNames[148];
    auto number = [](const QString& inside, int* n) {
        if (inside.isEmpty()) return false;
        for (QChar c : inside)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        *n = inside.toInt();
        return true;
    };
    int n = 0;
    if (tcon.size() >= 3 && tcon[2] == QLatin1Char(')')) {
        return number(tcon.mid(1, 1), &n) ? GenreNames[n] : unknown;
    }
    if (tcon.size() >= 4 && tcon[3] == QLatin1Char(')')) {
        const QString inside = tcon.mid(1, 2);
        if (inside == QLatin1String("RX")) return QStringLiteral("Remix");
        if (inside == QLatin1String("CR")) return QStringLiteral("Cover");
        return number(inside, &n) ? GenreNames[n] : unknown;
    }
    if (tcon.size() >= 5 && tcon[4] == QLatin1Char(')')) {
        return number(tcon.mid(1, 3), &n) && n < 148 ? GenreNames[n] : unknown;
    }
    return unknown;
}

namespace tagio {

namespace {

// Sets the field to the n bytes in its own buffer: a read of many files' headers (each read
// of a track reads its header more than once) allocates nothing for them.
void SetHeaderBytes(QByteArray& field, const char* bytes, qsizetype n) {
    if (field.size() == n && std::memcmp(field.constData(), bytes, size_t(n)) == 0) return;
    field.resize(n);
    std::memcpy(field.data(), bytes, size_t(n));
}

}  // namespace

bool ReadId3v2HeaderFrom(ReadFile& file) {
    char b[24];
    const bool read = file.ReadAt(1, b, 24);
    SetHeaderBytes(Id3v2Header.Identifier, b, 3);
    Id3v2Header.MajorVersion = quint8(b[3]);
    Id3v2Header.Revision = quint8(b[4]);
    Id3v2Header.Flags = quint8(b[5]);
    SetHeaderBytes(Id3v2Header.Size, b + 6, 4);
    SetHeaderBytes(Id3v2Header.ExtendedSize, b + 10, 4);
    SetHeaderBytes(Id3v2Header.ExtendedFlags, b + 14, 2);
    SetHeaderBytes(Id3v2Header.PaddingSize, b + 16, 4);
    SetHeaderBytes(Id3v2Header.Crc, b + 20, 4);
    return read && Id3v2Header.Identifier == "ID3" && Id3v2Header.MajorVersion == 3;
}

bool IsKnownId3v2Header(const Id3v2HeaderType& h) {
    if (h.Size.size() != 4) return false;
    char bytes[10] = {'I', 'D', '3', char(h.MajorVersion), char(h.Revision), char(h.Flags)};
    std::memcpy(bytes + 6, h.Size.constData(), 4);
    return IsKnownHeaderBytes(bytes);
}

bool FitsLatin1(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

qint64 RoundHalfEven(double value) { return qint64(std::nearbyint(value)); }

bool ParseWholeNumber(const QString& text, qint64* value) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 18) return false;
    qsizetype i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) i = 1;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9')) return false;
    *value = t.toLongLong();
    return true;
}

}  // namespace tagio

// Our reader of the ASF header objects (see wmf.h).

#include "platform/wmf/wmf.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace wmf {
namespace {

// GUIDs as stored in the file (the first three fields little-endian).
constexpr uchar kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uchar kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uchar kContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uchar kExtendedContentDescription[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                   0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

constexpr qsizetype kHeaderObjectSize = 30;  // GUID, size, object count, two reserved bytes
constexpr qsizetype kObjectHeaderSize = 24;  // GUID, size

// A bounded view of bytes: every read past its end gives zeros and marks it short.
class Cursor {
public:
    Cursor(const uchar* data, qsizetype size) : data_(data), size_(size) {}
    qsizetype Left() const { return size_ - at_; }
    bool Short() const { return short_; }
    // A negative n, or one larger than what is left, is cut to what is left and marks the cursor
    // short for good. For example, with 10 bytes left, Bytes(12) returns those 10 and Short()
    // stays true for every later read.
    QByteArray Bytes(qsizetype n) {
        if (n < 0 || n > Left()) {
            short_ = true;
            n = Left();
        }
        QByteArray out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    quint16 Word() { return quint16(Number(2)); }
    quint32 Dword() { return quint32(Number(4)); }
    quint64 Qword() { return Number(8); }
    void Skip(qsizetype n) { Bytes(n); }

private:
    // Builds the value little-endian by shifting in the last byte first, so bytes 01 02 give
    // 0x0201. A short read uses only the bytes present, and the missing high bytes stay zero.
    quint64 Number(int n) {
        const QByteArray b = Bytes(n);
        quint64 v = 0;
        for (qsizetype i = b.size() - 1; i >= 0; --i) v = (v << 8) | uchar(b[i]);
        return v;
    }
    const uchar* data_;
    qsizetype size_;
    qsizetype at_ = 0;
    bool short_ = false;
};

// The low n bytes of v, little-endian. For example, Le(0x0102, 4) gives 02 01 00 00.
QByteArray Le(quint64 v, int n) {
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// Pairs the bytes into little-endian UTF-16 code units, drops an odd trailing byte and cuts the
// text at the first NUL. For example, 'A' 0 0 0 'B' 0 gives "A".
QString Utf16(const QByteArray& bytes) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(quint16(uchar(bytes[2 * i]) | uchar(bytes[2 * i + 1]) << 8));
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

// The value types of the extended content description, as attribute types.
int ExtendedType(quint16 type) {
    // Type codes other than 0, 2, 3, 4 and 5 fall back to binary.
    switch (type) {
    case 0: return kString;
    case 2: return kBool;
    case 3: return kDword;
    case 4: return kQword;
    case 5: return kWord;
    default: return kBinary;
    }
}

// Five 16-bit lengths come first, then each present field's bytes in the fixed name order. The
// values stay as raw UTF-16 bytes typed kString.
void ContentDescription(Cursor c, QList<Attribute>& out) {
    static const char* const names[5] = {"Title", "Author", "Copyright", "Description", "Rating"};
    quint16 lengths[5];
    for (quint16& l : lengths) l = c.Word();
    for (int i = 0; i < 5; ++i) {
        // A length of 0: the field is absent.
        if (lengths[i] == 0) {
            continue;
        }
        const QByteArray value = c.Bytes(lengths[i]);
        // A field cut short by the object's end keeps the bytes it has. Only when none of it is
        // left does reading stop, and every later field is dropped.
        if (c.Short() && value.isEmpty()) return;
        out.append(Attribute{QLatin1String(names[i]), kString, value});
    }
}

// Each descriptor is laid out as name length, UTF-16 name, type, value length and value.
void ExtendedContentDescription(Cursor c, QList<Attribute>& out) {
    const quint16 count = c.Word();
    // Each descriptor takes at least six bytes: the count is bounded by the object's bytes.
    for (int i = 0; i < count && c.Left() >= 6; ++i) {
        const quint16 nameLength = c.Word();
        const QByteArray name = c.Bytes(nameLength);
        const quint16 type = c.Word();
        const quint16 valueLength = c.Word();
        const QByteArray value = c.Bytes(valueLength);
        // A descriptor that runs past the object's end is dropped, along with every one after it.
        if (c.Short()) return;
        out.append(Attribute{Utf16(name), ExtendedType(type), value});
    }
}

}  // namespace

// found becomes true once the bytes begin with the header GUID and declare a size of at least 30,
// even when no attribute follows. The file-properties attributes come first in the result, then
// the description attributes in object order.
QList<Attribute> ParseAsfHeader(const QByteArray& bytes, bool* found) {
    QList<Attribute> out;
    if (found) *found = false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() < kHeaderObjectSize || std::memcmp(data, kHeaderObject, 16) != 0) return out;
    // The header object's declared size sits at offset 16, after its GUID.
    const quint64 declared = qFromLittleEndian<quint64>(data + 16);
    if (declared < quint64(kHeaderObjectSize)) return out;
    if (found) *found = true;
    // The objects lie within the header object and within the bytes present.
    const qsizetype end = qsizetype(std::min<quint64>(declared, quint64(bytes.size())));
    QList<Attribute> described;
    bool haveProperties = false;
    // Walks the objects back to back. It stops at a size under 24 or one that runs past end, so a
    // zero size cannot loop forever and a truncated object is never read.
    for (qsizetype at = kHeaderObjectSize; end - at >= kObjectHeaderSize;) {
        const uchar* object = data + at;
        const quint64 size = qFromLittleEndian<quint64>(object + 16);
        if (size < quint64(kObjectHeaderSize) || size > quint64(end - at)) break;
        Cursor c(object + kObjectHeaderSize, qsizetype(size) - kObjectHeaderSize);
        // Only the first file-properties object counts; any later one falls through and is
        // skipped.
        if (std::memcmp(object, kFileProperties, 16) == 0 && !haveProperties) {
            haveProperties = true;
            c.Skip(16 + 8 + 8 + 8);  // file id, file size, creation date, data packets
            const quint64 play = c.Qword();
            c.Skip(8);  // send duration
            const quint64 preroll = c.Qword();
            const quint32 flags = c.Dword();
            c.Skip(8);  // minimum and maximum data packet size
            const quint32 bitrate = c.Dword();
            // When any field ran past the object, none of the three attributes is added.
            if (!c.Short()) {
                // Preroll is scaled by 10000 before it is taken off the play duration. For
                // example, play 31,000,000 and preroll 3,000 give a duration of 1,000,000. A
                // preroll longer than the play gives 0.
                const quint64 prerollUnits = preroll * 10000;
                const quint64 duration = play > prerollUnits ? play - prerollUnits : 0;
                out.append(Attribute{QStringLiteral("Duration"), kQword, Le(duration, 8)});
                out.append(Attribute{QStringLiteral("Bitrate"), kDword, Le(bitrate, 4)});
                // Seekable comes from flag bit 1 (value 2) and is stored as a 4-byte 0 or 1.
                out.append(Attribute{QStringLiteral("Seekable"), kBool, Le((flags & 2) ? 1 : 0, 4)});
            }
        } else if (std::memcmp(object, kContentDescription, 16) == 0) {
            ContentDescription(c, described);
        } else if (std::memcmp(object, kExtendedContentDescription, 16) == 0) {
            ExtendedContentDescription(c, described);
        }
        at += qsizetype(size);
    }
    out.append(described);
    return out;
}

// Reads the 30-byte header object first to learn its declared size, then reads again from the
// start up to that size, capped at the file's size.
QList<Attribute> ReadAsfAttributes(const QString& path, bool* found) {
    if (found) *found = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = file.read(kHeaderObjectSize);
    if (head.size() < kHeaderObjectSize) return {};
    const quint64 declared = qFromLittleEndian<quint64>(head.constData() + 16);
    // Never more than the file holds, whatever the header says.
    const qint64 want = qint64(std::min<quint64>(declared, quint64(file.size())));
    // A declared size under 30 cannot hold the header. Parsing the 30 bytes alone lets
    // ParseAsfHeader reject it, and found stays false.
    if (want < kHeaderObjectSize) return ParseAsfHeader(head, found);
    file.seek(0);
    return ParseAsfHeader(file.read(want), found);
}

// Reads the value little-endian at its type's width (2, 4 or 8 bytes), padding a short value with
// zeros and ignoring extra bytes. Words and dwords are sign-extended, so FF FF as a word gives −1.
// Bools become 0 or 1, and every other type gives 0.
qint64 AttributeNumber(const Attribute& a) {
    QByteArray v = a.value;
    const int width = a.type == kWord ? 2 : a.type == kQword ? 8 : (a.type == kDword || a.type == kBool) ? 4 : 0;
    if (width == 0) return 0;
    v = v.left(width);
    v.append(QByteArray(width - v.size(), '\0'));
    const auto* p = reinterpret_cast<const uchar*>(v.constData());
    if (a.type == kWord) return qint16(qFromLittleEndian<quint16>(p));
    if (a.type == kQword) return qint64(qFromLittleEndian<quint64>(p));
    if (a.type == kBool) return qFromLittleEndian<quint32>(p) != 0 ? 1 : 0;
    return qint32(qFromLittleEndian<quint32>(p));
}

QString AttributeText(const Attribute& a) {
    switch (a.type) {
    case kDword:
    case kWord: return QString::number(AttributeNumber(a));
    case kString: return Utf16(a.value);
    case kBool: return AttributeNumber(a) ? QStringLiteral("True") : QStringLiteral("False");
    // Shows the value divided by 10000, with up to four decimals and trailing zeros dropped:
    // 1,234,500 gives "123.45", and 50,000 gives "5".
    case kQword: {
        const quint64 v = quint64(AttributeNumber(a));
        QString text = QString::number(v / 10000);
        const quint64 fraction = v % 10000;
        if (fraction) {
            QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
            while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
            text += QLatin1Char('.') + digits;
        }
        return text;
    }
    // The first three fields are read little-endian and the last eight bytes in order, all in
    // uppercase hex. A value shorter than 16 bytes is padded with zeros.
    case kGuid: {
        QByteArray g = a.value.left(16);
        g.append(QByteArray(16 - g.size(), '\0'));
        const auto* p = reinterpret_cast<const uchar*>(g.constData());
        auto hex = [](quint64 v, int digits) { return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper(); };
        QString rest;
        for (int i = 8; i < 16; ++i) rest += hex(p[i], 2);
        return QStringLiteral("{%1-%2-%3-%4-%5}")
            .arg(hex(qFromLittleEndian<quint32>(p), 8), hex(qFromLittleEndian<quint16>(p + 4), 4),
                 hex(qFromLittleEndian<quint16>(p + 6), 4), rest.left(4), rest.mid(4));
    }
    // Binary values and unknown types give an empty text.
    default: return {};
    }
}

}  // namespace wmf

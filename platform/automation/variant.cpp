#include "platform/automation/variant.h"

#include <QtEndian>

#include <cmath>
#include <limits>

namespace automation {

namespace {

void Set(bool* ok, bool value) {
    if (ok) *ok = value;
}

// Whole numbers from a double: halves to even, and nothing outside [lo, hi].
bool Whole(double v, double lo, double hi, qint64* out) {
    // NaN and both infinities fail before rounding.
    if (!std::isfinite(v)) return false;
    // nearbyint follows the current rounding mode, by default to nearest with halves to even: 2.5
    // gives 2, 3.5 gives 4, and -2.5 gives -2.
    const double r = std::nearbyint(v);
    // The range is checked after rounding. For Integer, 32767.4 gives 32767 and passes, while
    // 32767.5 gives 32768 and fails.
    if (r < lo || r > hi) return false;
    *out = static_cast<qint64>(r);
    return true;
}

}  // namespace

QByteArray Latin1Bytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // Each UTF-16 unit becomes one byte. "é" gives 0xE9, and a character above 0xFF gives '?', as
    // does each half of a surrogate pair.
    for (QChar c : text) out.append(c.unicode() <= 0xFF ? char(c.unicode()) : '?');
    return out;
}

QString Latin1Text(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

bool Variant::IsNumeric() const {
    // Boolean and Currency count as numeric, but a String holding digits, a Date or an Error does
    // not.
    switch (type_) {
    case VarType::Integer: case VarType::Long: case VarType::Single: case VarType::Double:
    case VarType::Currency: case VarType::Boolean: case VarType::Byte:
        return true;
    default:
        return false;
    }
}

double Variant::ToDouble(bool* ok) const {
    Set(ok, true);
    switch (type_) {
    case VarType::Empty:
        return 0;
    // Booleans are stored as -1/0, so true reads as -1.0. An Error reads as its code.
    case VarType::Integer: case VarType::Long: case VarType::Boolean: case VarType::Byte: case VarType::Error:
        return double(std::get<qint64>(value_));
    case VarType::Currency:
        // For example, a scaled value of 12345 gives 1.2345.
        return double(std::get<qint64>(value_)) / 10000.0;
    case VarType::Single: case VarType::Double:
        return std::get<double>(value_);
    case VarType::Date: {
        // Days since 30 December 1899, the automation date.
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        // For example, 31 December 1899 12:00 gives 1.5; earlier dates give negative day counts.
        return double(epoch.msecsTo(std::get<QDateTime>(value_))) / 86400000.0;
    }
    case VarType::String: {
        bool good = false;
        // Surrounding whitespace is trimmed, so " 3.5 " gives 3.5. An empty or non-numeric text
        // fails with 0.
        const double v = std::get<QString>(value_).trimmed().toDouble(&good);
        Set(ok, good);
        return good ? v : 0;
    }
    // Null, ByteArray and StringArray have no numeric value.
    default:
        Set(ok, false);
        return 0;
    }
}

qint16 Variant::ToInteger(bool* ok) const {
    bool good = false;
    const double d = ToDouble(&good);
    qint64 v = 0;
    good = good && Whole(d, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max(), &v);
    Set(ok, good);
    return good ? qint16(v) : 0;
}

qint32 Variant::ToLong(bool* ok) const {
    bool good = false;
    const double d = ToDouble(&good);
    qint64 v = 0;
    good = good && Whole(d, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), &v);
    Set(ok, good);
    return good ? qint32(v) : 0;
}

quint8 Variant::ToByte(bool* ok) const {
    bool good = false;
    const double d = ToDouble(&good);
    qint64 v = 0;
    // -0.4 rounds to 0 and passes; 255.5 rounds to 256 and fails.
    good = good && Whole(d, 0, 255, &v);
    Set(ok, good);
    return good ? quint8(v) : 0;
}

float Variant::ToSingle(bool* ok) const {
    bool good = false;
    const double d = ToDouble(&good);
    // NaN passes through unchanged, while an infinity or a magnitude such as 1e39 fails the float
    // range.
    good = good && (std::isnan(d) || std::fabs(d) <= std::numeric_limits<float>::max());
    Set(ok, good);
    return good ? float(d) : 0.0f;
}

Currency Variant::ToCurrency(bool* ok) const {
    // Copying the scaled value directly keeps full 64-bit precision, which a round trip through
    // double would lose above 2^53.
    if (type_ == VarType::Currency) {
        Set(ok, true);
        return Currency{std::get<qint64>(value_)};
    }
    bool good = false;
    const double d = ToDouble(&good);
    qint64 v = 0;
    // The value is scaled before rounding: 1.23456 becomes 12345.6, then 12346. The bounds lie
    // inside qint64's range, so the cast in Whole cannot overflow.
    good = good && Whole(d * 10000.0, -9.2e18, 9.2e18, &v);
    Set(ok, good);
    return good ? Currency{v} : Currency{};
}

QDateTime Variant::ToDate(bool* ok) const {
    if (type_ == VarType::Date) {
        Set(ok, true);
        return std::get<QDateTime>(value_);
    }
    if (type_ == VarType::String) {
        // A text is read only as an ISO date; it is never taken as a day count.
        const QDateTime d = QDateTime::fromString(std::get<QString>(value_).trimmed(), Qt::ISODate);
        Set(ok, d.isValid());
        return d;
    }
    bool good = false;
    const double days = ToDouble(&good);
    // Day counts beyond 3e6 in either direction fail, which keeps the millisecond product far
    // inside qint64.
    if (!good || !std::isfinite(days) || std::fabs(days) > 3e6) {
        Set(ok, false);
        return {};
    }
    Set(ok, true);
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // The fractional day is rounded to the nearest millisecond.
    return epoch.addMSecs(qint64(std::llround(days * 86400000.0)));
}

bool Variant::ToBoolean(bool* ok) const {
    if (type_ == VarType::String) {
        const QString t = std::get<QString>(value_).trimmed();
        // The comma operator sets `ok` and then returns the value. Other texts fall through to the
        // numeric reading, so "1" is true, "0" is false, and "yes" fails.
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return Set(ok, true), true;
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return Set(ok, true), false;
    }
    bool good = false;
    const double d = ToDouble(&good);
    Set(ok, good);
    // Any nonzero value is true (0.1 included); a failed reading gives false.
    return good && d != 0;
}

QString Variant::ToString(bool* ok) const {
    Set(ok, true);
    switch (type_) {
    case VarType::Empty:
        return QString();
    case VarType::String:
        return std::get<QString>(value_);
    case VarType::Boolean:
        // Any nonzero stored value prints as "True", not only the -1 that FromBoolean stores.
        return std::get<qint64>(value_) ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Integer: case VarType::Long: case VarType::Byte: case VarType::Error:
        return QString::number(std::get<qint64>(value_));
    case VarType::Currency:
        return QString::number(double(std::get<qint64>(value_)) / 10000.0, 'g', 19);
    case VarType::Single:
        // Single keeps 7 significant digits and Double keeps 15, so for example 1.0/3 prints as
        // "0.333333333333333".
        return QString::number(std::get<double>(value_), 'g', 7);
    case VarType::Double:
        return QString::number(std::get<double>(value_), 'g', 15);
    case VarType::Date:
        return std::get<QDateTime>(value_).toString(Qt::ISODate);
    case VarType::ByteArray:
        return Latin1Text(std::get<QByteArray>(value_));
    case VarType::StringArray:
        // Items are joined with no separator: {"a","b"} gives "ab".
        return std::get<QStringList>(value_).join(QString());
    default:
        // Null has no text form and fails.
        Set(ok, false);
        return QString();
    }
}

QByteArray Variant::ToBytes(bool* ok) const {
    switch (type_) {
    case VarType::ByteArray:
        Set(ok, true);
        return std::get<QByteArray>(value_);
    case VarType::Byte:
        Set(ok, true);
        // A Byte gives its raw value, so Byte 65 gives the single byte 'A', whereas Long 65 gives
        // the two bytes "65" through the default branch.
        return QByteArray(1, char(std::get<qint64>(value_)));
    default: {
        bool good = false;
        const QString text = ToString(&good);
        Set(ok, good);
        return Latin1Bytes(text);
    }
    }
}

QStringList Variant::ToStrings(bool* ok) const {
    if (type_ == VarType::StringArray) {
        Set(ok, true);
        return std::get<QStringList>(value_);
    }
    // Empty gives an empty list; any other value that converts to text gives a one-item list.
    if (type_ == VarType::Empty) {
        Set(ok, true);
        return {};
    }
    bool good = false;
    const QString text = ToString(&good);
    Set(ok, good);
    return good ? QStringList{text} : QStringList{};
}

namespace {

// The first `size` bytes of a little-endian image, zero-filled.
template <typename T>
T FromImage(const QByteArray& bytes) {
    unsigned char raw[sizeof(T)] = {};
    // Bytes beyond sizeof(T) are ignored, and missing high bytes stay zero. A Long from
    // {0xFF,0xFF} gives 65535, not -1.
    for (qsizetype i = 0; i < qsizetype(sizeof(T)) && i < bytes.size(); ++i) raw[i] = uchar(bytes[i]);
    return qFromLittleEndian<T>(raw);
}

template <typename T>
QByteArray Image(T value) {
    // qToLittleEndian overwrites every byte, so the uninitialized buffer is never read.
    QByteArray out(sizeof(T), Qt::Uninitialized);
    qToLittleEndian<T>(value, out.data());
    return out;
}

}  // namespace

QByteArray Variant::MemoryBytes(bool* ok) const {
    Set(ok, true);
    switch (type_) {
    case VarType::Byte: return Image<quint8>(quint8(std::get<qint64>(value_)));
    // True is stored as -1, so its image is FF FF.
    case VarType::Integer: case VarType::Boolean: return Image<qint16>(qint16(std::get<qint64>(value_)));
    case VarType::Long: return Image<qint32>(qint32(std::get<qint64>(value_)));
    case VarType::Single: return Image<float>(float(std::get<double>(value_)));
    case VarType::Double: return Image<double>(std::get<double>(value_));
    case VarType::Currency: return Image<qint64>(std::get<qint64>(value_));
    case VarType::Date: return Image<double>(ToDouble());
    // The text is written one byte per character with no terminator; FromMemoryBytes with String
    // reads it back exactly for characters up to 255.
    case VarType::String: return Latin1Bytes(std::get<QString>(value_));
    case VarType::ByteArray: return std::get<QByteArray>(value_);
    default:
        Set(ok, false);
        return QByteArray();
    }
}

Variant Variant::FromMemoryBytes(VarType type, const QByteArray& bytes, bool* ok) {
    Set(ok, true);
    switch (type) {
    case VarType::Byte: return FromByte(FromImage<quint8>(bytes));
    case VarType::Integer: return FromInteger(FromImage<qint16>(bytes));
    // Any nonzero 16-bit image is true and is stored again as -1.
    case VarType::Boolean: return FromBoolean(FromImage<qint16>(bytes) != 0);
    case VarType::Long: return FromLong(FromImage<qint32>(bytes));
    case VarType::Single: return FromSingle(FromImage<float>(bytes));
    case VarType::Double: return FromDouble(FromImage<double>(bytes));
    case VarType::Currency: return FromCurrency(Currency{FromImage<qint64>(bytes)});
    case VarType::Date: {
        bool good = false;
        // Going through ToDate applies its 3e6-day limit, so NaN or a far-out image gives Empty
        // with `ok` false.
        const QDateTime date = FromDouble(FromImage<double>(bytes)).ToDate(&good);
        Set(ok, good);
        return good ? FromDate(date) : Variant();
    }
    case VarType::String: return FromString(Latin1Text(bytes));
    case VarType::ByteArray: return FromBytes(bytes);
    default:
        Set(ok, false);
        return Variant();
    }
}

Variant Variant::ConvertTo(VarType type, bool* ok) const {
    // Empty and Null targets always succeed, whatever the source.
    bool good = true;
    Variant out;
    switch (type) {
    case VarType::Empty: out = Variant(); break;
    case VarType::Null: out = MakeNull(); break;
    case VarType::Integer: out = FromInteger(ToInteger(&good)); break;
    case VarType::Long: out = FromLong(ToLong(&good)); break;
    case VarType::Single: out = FromSingle(ToSingle(&good)); break;
    case VarType::Double: out = FromDouble(ToDouble(&good)); break;
    case VarType::Currency: out = FromCurrency(ToCurrency(&good)); break;
    case VarType::Date: out = FromDate(ToDate(&good)); break;
    case VarType::String: out = FromString(ToString(&good)); break;
    case VarType::Boolean: out = FromBoolean(ToBoolean(&good)); break;
    case VarType::Byte: out = FromByte(ToByte(&good)); break;
    case VarType::ByteArray: out = FromBytes(ToBytes(&good)); break;
    case VarType::StringArray: out = FromStrings(ToStrings(&good)); break;
    // An Error code is read through ToLong, so it must round into the qint32 range.
    case VarType::Error: out = FromError(ToLong(&good)); break;
    }
    Set(ok, good);
    // On failure the half-built value is discarded and an Empty variant is returned.
    return good ? out : Variant();
}

}  // namespace automation

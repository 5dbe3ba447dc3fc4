#pragma once
// The value that crosses the control libraries' interfaces: empty, a number of one of the
// automation kinds, a text, a truth value, a byte array or a collection of texts.
//
// Kinds carry the automation type numbers (vbInteger = 2, vbString = 8, …) so that callers can
// compare them with the numbers the controls' interfaces use. Booleans are -1/0 when read as
// numbers. Text and bytes convert as ISO-8859-1: one byte a character, lossless both ways for
// characters up to 255 (others become "?").

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <variant>

namespace automation {

enum class VarType : quint16 {
    Empty = 0,
    Null = 1,
    Integer = 2,    // signed 16 bits
    Long = 3,       // signed 32 bits
    Single = 4,
    Double = 5,
    Currency = 6,   // a fixed-point number with four decimals, held as value × 10000
    Date = 7,
    String = 8,
    Error = 10,
    Boolean = 11,
    Byte = 17,
    ByteArray = 0x2000 | 17,    // an array of bytes
    StringArray = 0x2000 | 8,   // a collection of texts (items numbered from 1 by the callers)
};

// A currency value: the amount times 10000.
struct Currency {
    qint64 scaled = 0;
    bool operator==(const Currency&) const = default;
};

class Variant {
public:
    Variant() = default;
    static Variant FromInteger(qint16 v) { return Variant(VarType::Integer, Value(qint64(v))); }
    static Variant FromLong(qint32 v) { return Variant(VarType::Long, Value(qint64(v))); }
    static Variant FromSingle(float v) { return Variant(VarType::Single, Value(double(v))); }
    static Variant FromDouble(double v) { return Variant(VarType::Double, Value(v)); }
    static Variant FromCurrency(Currency v) { return Variant(VarType::Currency, Value(v.scaled)); }
    static Variant FromDate(const QDateTime& v) { return Variant(VarType::Date, Value(v)); }
    static Variant FromString(const QString& v) { return Variant(VarType::String, Value(v)); }
    static Variant FromBoolean(bool v) { return Variant(VarType::Boolean, Value(qint64(v ? -1 : 0))); }
    static Variant FromByte(quint8 v) { return Variant(VarType::Byte, Value(qint64(v))); }
    static Variant FromBytes(const QByteArray& v) { return Variant(VarType::ByteArray, Value(v)); }
    static Variant FromStrings(const QStringList& v) { return Variant(VarType::StringArray, Value(v)); }
    static Variant FromError(qint32 code) { return Variant(VarType::Error, Value(qint64(code))); }
    static Variant MakeNull() { return Variant(VarType::Null, Value()); }

    VarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::Empty; }
    bool IsNumeric() const;

    // Conversions. `ok`, when given, says whether the value could be converted; a failed
    // conversion gives 0 / "" / empty. Numbers round halves to even when made whole, and a value
    // outside the target's range fails (automation's overflow).
    qint16 ToInteger(bool* ok = nullptr) const;
    qint32 ToLong(bool* ok = nullptr) const;
    float ToSingle(bool* ok = nullptr) const;
    double ToDouble(bool* ok = nullptr) const;
    Currency ToCurrency(bool* ok = nullptr) const;
    QDateTime ToDate(bool* ok = nullptr) const;
    bool ToBoolean(bool* ok = nullptr) const;
    quint8 ToByte(bool* ok = nullptr) const;
    // Text: numbers in the C locale, booleans "True"/"False", bytes as ISO-8859-1, a collection
    // as its items joined with nothing.
    QString ToString(bool* ok = nullptr) const;
    // Bytes: a byte array as it is, a text as ISO-8859-1, a single byte as one byte, other
    // numbers as their text.
    QByteArray ToBytes(bool* ok = nullptr) const;
    QStringList ToStrings(bool* ok = nullptr) const;

    // The value as it lies in memory: a number as its bytes, least significant first (Byte 1
    // byte; Integer and Boolean 2; Long and Single 4; Double, Currency and Date 8, a date as its
    // day count since 30 December 1899), a text as ISO-8859-1, a byte array as it is. Other
    // kinds give no bytes (and *ok false).
    QByteArray MemoryBytes(bool* ok = nullptr) const;
    // The value of kind `type` whose memory image starts with `bytes`: a number takes the bytes
    // it needs (missing ones count as 0), a text or byte array takes them all. An Empty variant
    // (and *ok false) for other kinds, and for bytes that make no valid date.
    static Variant FromMemoryBytes(VarType type, const QByteArray& bytes, bool* ok = nullptr);

    // The value converted to the kind `type`; an Empty variant (and *ok false) when it cannot be.
    Variant ConvertTo(VarType type, bool* ok = nullptr) const;

    bool operator==(const Variant& other) const { return type_ == other.type_ && value_ == other.value_; }

private:
    using Value = std::variant<std::monostate, qint64, double, QDateTime, QString, QByteArray, QStringList>;
    Variant(VarType type, Value value) : type_(type), value_(std::move(value)) {}

    VarType type_ = VarType::Empty;
    Value value_;
};

// ISO-8859-1 both ways: one byte a character.
QByteArray Latin1Bytes(const QString& text);
QString Latin1Text(const QByteArray& bytes);

}  // namespace automation

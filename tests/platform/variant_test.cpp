/*
 * Checks the automation Variant value type: conversions between its kinds with range checks and
 * half-to-even rounding, the Latin-1 link between text and bytes, lists of strings, and the
 * little-endian memory images that MemoryBytes writes and FromMemoryBytes reads back. Most tests
 * run a table of cases through one call and check both the ok flag and the resulting value.
 */
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

using automation::Variant;
using automation::VarType;

TEST(Variant, NumbersConvertWithHalvesToEvenAndOverflowFails) {
    struct Case {
        Variant value;
        VarType to;
        bool ok;
        QString text;  // the converted value as text
    };
    // Halves go to the nearest even whole number: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    // Integer holds up to 32767 and Byte stays below 256, so one more fails. Text is trimmed
    // before it is parsed, true converts to -1, and Currency {12345} reads as 1.2345, a count of
    // ten-thousandths.
    const Case cases[] = {
        {Variant::FromDouble(2.5), VarType::Integer, true, "2"},
        {Variant::FromDouble(3.5), VarType::Integer, true, "4"},
        {Variant::FromDouble(-2.5), VarType::Long, true, "-2"},
        {Variant::FromLong(32767), VarType::Integer, true, "32767"},
        {Variant::FromLong(32768), VarType::Integer, false, ""},
        {Variant::FromLong(256), VarType::Byte, false, ""},
        {Variant::FromString(" 42 "), VarType::Long, true, "42"},
        {Variant::FromString("7/12"), VarType::Long, false, ""},
        {Variant::FromBoolean(true), VarType::Integer, true, "-1"},
        {Variant::FromInteger(0), VarType::Boolean, true, "False"},
        {Variant::FromString("true"), VarType::Boolean, true, "True"},
        {Variant(), VarType::Long, true, "0"},
        {Variant::FromCurrency({12345}), VarType::Double, true, "1.2345"},
        {Variant::FromDouble(1e300), VarType::Single, false, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const Variant out = c.value.ConvertTo(c.to, &ok);
        // The message names the source value and the target type, so a failing row can be told
        // apart.
        EXPECT_EQ(ok, c.ok) << c.value.ToString().toStdString() << " -> " << int(c.to);
        if (c.ok) {
            EXPECT_EQ(out.Type(), c.to);
            EXPECT_EQ(out.ToString(), c.text);
        } else {
            // A refused conversion gives back an Empty value, not a partly converted one.
            EXPECT_TRUE(out.IsEmpty());
        }
    }
}

TEST(Variant, TextAndBytesRoundTripAsLatin1) {
    QByteArray all;
    // Every byte value from 0 to 255 appears once, so the round trip covers the whole Latin-1
    // range.
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const Variant bytes = Variant::FromBytes(all);
    const Variant text = bytes.ConvertTo(VarType::String);
    // One character per byte: 256 bytes give 256 characters.
    EXPECT_EQ(text.ToString().size(), 256);
    EXPECT_EQ(text.ToBytes(), all);
    // Characters beyond Latin-1 cannot be one byte each.
    EXPECT_EQ(Variant::FromString(QStringLiteral("a\u03a9b")).ToBytes(), QByteArray("a?b"));
    // A Byte value's bytes are just that single byte.
    EXPECT_EQ(Variant::FromByte(0x41).ToBytes(), QByteArray("A"));
}

TEST(Variant, CollectionsOfTexts) {
    const Variant list = Variant::FromStrings({"D: drive", "E: drive"});
    EXPECT_EQ(list.Type(), VarType::StringArray);
    EXPECT_EQ(list.ToStrings().size(), 2);
    // A single String reads as a one-element list, and Empty reads as an empty list.
    EXPECT_EQ(Variant::FromString("x").ToStrings(), QStringList{"x"});
    EXPECT_TRUE(Variant().ToStrings().isEmpty());
}

TEST(Variant, MemoryImagesLeastSignificantByteFirst) {
    struct Case {
        Variant value;
        QByteArray image;
    };
    const QDateTime noonOfDayOne(QDate(1899, 12, 31), QTime(12, 0));
    // Boolean true is stored as a 16-bit -1 with all bits set. Currency keeps its raw count of
    // ten-thousandths, so {10000} stores 10000. Text and byte images carry no length and no
    // terminator.
    const Case cases[] = {
        {Variant::FromByte(0xAB), QByteArray("\xAB", 1)},
        {Variant::FromInteger(-2), QByteArray("\xFE\xFF", 2)},
        {Variant::FromBoolean(true), QByteArray("\xFF\xFF", 2)},
        {Variant::FromBoolean(false), QByteArray("\x00\x00", 2)},
        {Variant::FromLong(0x01020304), QByteArray("\x04\x03\x02\x01", 4)},
        {Variant::FromSingle(1.0f), QByteArray("\x00\x00\x80\x3F", 4)},
        {Variant::FromDouble(-2.0), QByteArray("\x00\x00\x00\x00\x00\x00\x00\xC0", 8)},
        {Variant::FromCurrency({10000}), QByteArray("\x10\x27\x00\x00\x00\x00\x00\x00", 8)},
        // 1.5 days after the automation epoch.
        {Variant::FromDate(noonOfDayOne), QByteArray("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)},
        {Variant::FromString(QStringLiteral("A\u00e9")), QByteArray("A\xE9", 2)},
        {Variant::FromBytes(QByteArray("\x00\x01", 2)), QByteArray("\x00\x01", 2)},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.value.MemoryBytes(&ok), c.image) << int(c.value.Type());
        EXPECT_TRUE(ok);
        // Reading the image back with the same type must give an equal Variant, so MemoryBytes and
        // FromMemoryBytes stay inverse for every row.
        const Variant back = Variant::FromMemoryBytes(c.value.Type(), c.image, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(back, c.value) << int(c.value.Type());
    }
    // ok starts true here, so the check proves that MemoryBytes clears it for an Empty value,
    // which has no image.
    bool ok = true;
    EXPECT_TRUE(Variant().MemoryBytes(&ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(Variant, ValuesFromShortOrLongImages) {
    // Missing bytes count as 0, extra ones are not used.
    EXPECT_EQ(Variant::FromMemoryBytes(VarType::Long, QByteArray("\x01", 1)), Variant::FromLong(1));
    // Integer takes only the first two bytes, least significant first, so 01 02 03 gives 0x0201.
    EXPECT_EQ(Variant::FromMemoryBytes(VarType::Integer, QByteArray("\x01\x02\x03", 3)), Variant::FromInteger(0x0201));
    // A single 0x01 byte reads as true, even though true itself is written as FF FF.
    EXPECT_EQ(Variant::FromMemoryBytes(VarType::Boolean, QByteArray("\x01", 1)), Variant::FromBoolean(true));
    EXPECT_EQ(Variant::FromMemoryBytes(VarType::Double, QByteArray()), Variant::FromDouble(0));
    bool ok = true;
    // StringArray has no memory image, so the result is Empty and ok is false.
    EXPECT_TRUE(Variant::FromMemoryBytes(VarType::StringArray, QByteArray("x"), &ok).IsEmpty());
    EXPECT_FALSE(ok);
    // A day count far beyond any calendar is no date.
    EXPECT_TRUE(Variant::FromMemoryBytes(VarType::Date, QByteArray(8, '\x7F'), &ok).IsEmpty());
    EXPECT_FALSE(ok);
}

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
        EXPECT_EQ(ok, c.ok) << c.value.ToString().toStdString() << " -> " << int(c.to);
        if (c.ok) {
            EXPECT_EQ(out.Type(), c.to);
            EXPECT_EQ(out.ToString(), c.text);
        } else {
            EXPECT_TRUE(out.IsEmpty());
        }
    }
}

TEST(Variant, TextAndBytesRoundTripAsLatin1) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const Variant bytes = Variant::FromBytes(all);
    const Variant text = bytes.ConvertTo(VarType::String);
    EXPECT_EQ(text.ToString().size(), 256);
    EXPECT_EQ(text.ToBytes(), all);
    // Characters beyond Latin-1 cannot be one byte each.
    EXPECT_EQ(Variant::FromString(QStringLiteral("a\u03a9b")).ToBytes(), QByteArray("a?b"));
    EXPECT_EQ(Variant::FromByte(0x41).ToBytes(), QByteArray("A"));
}

TEST(Variant, CollectionsOfTexts) {
    const Variant list = Variant::FromStrings({"D: drive", "E: drive"});
    EXPECT_EQ(list.Type(), VarType::StringArray);
    EXPECT_EQ(list.ToStrings().size(), 2);
    EXPECT_EQ(Variant::FromString("x").ToStrings(), QStringList{"x"});
    EXPECT_TRUE(Variant().ToStrings().isEmpty());
}

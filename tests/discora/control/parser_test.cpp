// The xmcd entry parser and the text rules of the wire, as tables.

#include "discora/cddb.h"

#include <gtest/gtest.h>

using discora::DecodeServerText;
using discora::DiscEntry;
using discora::HelloField;
using discora::ParseDiscEntry;

namespace {

// Each case parses one reply text for a given track count and checks the artist, the album and the
// first `tracks` titles.
TEST(DiscEntryParser, Table) {
    struct Case {
        const char* name;
        const char* reply;
        int tracks;
        const char* artist;
        const char* album;
        QStringList titles;  // tracks 1 to N
    } cases[] = {
        {"plain entry", "210 rock 0a0b0c0d follows\r\nDTITLE=A / B\r\nTTITLE0=One\r\nTTITLE1=Two\r\n.\r\n", 2, "A", "B",
         {"One", "Two"}},
        {"status and comment lines change nothing",
         "210 DTITLE=X / Y\r\n# DTITLE=Z / W\r\n#TTITLE0=no\r\n.DTITLE=Q\r\nDTITLE=A / B\r\n.\r\n", 1, "A", "B", {""}},
        {"numeric start of a line is a status line", "123=Nothing\r\nDTITLE=A/B\r\n", 1, "A", "B", {""}},
        {"disc title over two lines, cut inside the artist",
         "DTITLE=The Ar\r\nDTITLE=tist / The Album\r\nTTITLE0=One\r\n", 1, "The Artist", "The Album", {"One"}},
        {"title without a slash", "DTITLE=  Only Title  \r\n", 1, "Only Title", "Only Title", {""}},
        {"first slash splits", "DTITLE=AC/DC / Back / In Black\r\n", 0, "AC", "DC / Back / In Black", {}},
        {"title beyond the track count dropped", "DTITLE=A / B\r\nTTITLE0=One\r\nTTITLE5=Five\r\nTTITLE2=Last\r\n", 2,
         "A", "B", {"One", ""}},
        {"missing titles are empty", "DTITLE=A / B\r\nTTITLE1=Two\r\n", 3, "A", "B", {"", "Two", ""}},
        {"title over two lines", "TTITLE0=Long \r\nTTITLE0=Name\r\n", 1, "", "", {"LongName"}},
        {"keys in other letter case", "dtitle=A / B\r\nTtitle0=One\r\nttitle1=Two\r\n", 2, "A", "B", {"One", "Two"}},
        {"bad track numbers skipped", "TTITLE=x\r\nTTITLEx=y\r\nTTITLE-1=z\r\nTTITLE+0=w\r\nTTITLE 0=v\r\n", 1, "", "",
         {""}},
        {"other keys ignored", "DISCID=0a0b0c0d\r\nDYEAR=1999\r\nEXTD=x\r\nEXTT0=y\r\nPLAYORDER=\r\n", 1, "", "", {""}},
        {"lines without = or only blanks", "DTITLE A / B\r\n   \r\n\r\nDTITLE=C / D\r\n", 0, "C", "D", {}},
        {"value keeps inner blanks, = in the value", "TTITLE0= a = b  c \r\n", 1, "", "", {"a = b  c"}},
        {"blank before = shifts the value", "DTITLE =A / B\r\n", 0, "=A", "B", {}},
        {"LF alone is no line break", "DTITLE=A / B\nTTITLE0=One\r\n", 1, "A", "B\nTTITLE0=One", {""}},
        {"no entry at all", "", 2, "", "", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is decoded as Latin-1, so each byte of the case's text becomes one character
        // before parsing.
        const DiscEntry e = ParseDiscEntry(QString::fromLatin1(c.reply), c.tracks);
        EXPECT_EQ(e.artist, QLatin1String(c.artist));
        EXPECT_EQ(e.album, QLatin1String(c.album));
        // The title list always has one slot more than the track count. Only the first `tracks`
        // slots are compared, so for "no entry at all" with 2 tracks there are 3 slots and 2 are
        // checked.
        ASSERT_EQ(e.titles.size(), c.tracks + 1);
        EXPECT_EQ(e.titles.mid(0, c.tracks), c.titles);
    }
}

// Bytes that form valid UTF-8 are decoded as UTF-8. Otherwise the whole text is decoded byte by
// byte as Windows-1252, and byte 0x81 comes out as U+0081.
TEST(ServerText, Utf8ElseWindows1252) {
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain", QStringLiteral("plain")},
        {"B\xc3\xb6rk \xe2\x80\x93", QString::fromUtf8("B\u00f6rk \u2013")},
        {"B\xf6rk \x96 \x80 \x93q\x94 \x81", QString::fromUtf8("B\u00f6rk \u2013 \u20ac \u201cq\u201d \u0081")},
        // A cut UTF-8 sequence makes the whole text Windows-1252.
        {"\xc3\xb6 \xc3", QString::fromUtf8("\u00c3\u00b6 \u00c3")},
    };
    // A failure prints the input bytes in hex.
    for (const Case& c : cases) EXPECT_EQ(DecodeServerText(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

// Each blank, CR, LF, tab and DEL becomes "_", and each non-ASCII character becomes one "?". An
// empty field gives empty bytes.
TEST(ServerText, HelloFields) {
    struct Case {
        QString field;
        QByteArray wire;
    } cases[] = {
        {QStringLiteral("clsCDDB"), "clsCDDB"},
        {QStringLiteral("a b"), "a_b"},
        {QStringLiteral("a\r\nb"), "a__b"},
        {QStringLiteral("a\tb\x7f"), "a_b_"},
        {QString::fromUtf8("caf\u00e9\u65e5"), "caf??"},
        {QString(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(HelloField(c.field), c.wire) << c.field.toStdString();
}

}  // namespace

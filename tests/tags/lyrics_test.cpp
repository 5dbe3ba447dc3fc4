// Synced lyrics from the first SYLT frame.

#include "app/tags/id3.h"
#include "tests/tags/tagtest.h"

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

// Each entry is the text, one NUL terminator and a 32-bit big-endian time. For example, 2000
// becomes the bytes 00 00 07 D0.
QByteArray Entry(const QByteArray& text, quint32 time) {
    QByteArray e = text + QByteArray(1, '\0');
    e.append(char(time >> 24)).append(char(time >> 16)).append(char(time >> 8)).append(char(time));
    return e;
}

// Same layout as Entry, but the text is a byte-order mark FF FE followed by little-endian UTF-16
// code units and a two-byte NUL. QString iterates code units, so a character outside the 16-bit
// range is written as its two surrogates.
QByteArray Utf16Entry(const QString& text, quint32 time) {
    QByteArray e("\xFF\xFE", 2);
    for (QChar c : text) e.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    e.append(QByteArray(2, '\0'));
    e.append(char(time >> 24)).append(char(time >> 16)).append(char(time >> 8)).append(char(time));
    return e;
}

// Builds the frame body in this order: encoding, language, time format, content type, an empty
// descriptor, then the entries. With encoding 1 the descriptor carries its own byte-order mark and
// a two-byte terminator; otherwise it is one NUL.
QByteArray Sylt(const QByteArray& entries, char encoding = 0, char format = 2, char type = 1) {
    QByteArray body(1, encoding);
    body += "eng";
    body += format;
    body += type;
    body += encoding == 1 ? QByteArray("\xFF\xFE\0\0", 4) : QByteArray(1, '\0');
    return Frame("SYLT", body + entries);
}

QString Track(const QByteArray& frames) { return Tagged(Tag(frames)); }

TEST(Lyrics, SyllablesJoinIntoLines) {
    Data();
    // An entry that starts with "\n" opens a new line timed by that entry. A leading "-" joins a
    // syllable to the one before it without a space.
    const QByteArray entries = Entry("Twin", 100) + Entry("-kle", 200) + Entry(" twin", 300) + Entry("-kle", 400) +
                               Entry(" star", 500) + Entry("\nHow I", 2000) + Entry(" won", 2100) + Entry("-der", 2200);
    // The TIT2 and APIC frames in front must be stepped over. The second SYLT must not add to or
    // replace the first.
    const QString path = Track(Frame("TIT2", TextBody("t")) + Frame("APIC", "xx") + Sylt(entries) +
                               Sylt(Entry("other", 1)));
    ASSERT_TRUE(ReadSyncedLyricsFromTag(path));
    // Lines and times are indexed from 1.
    ASSERT_EQ(LyricCount, 2);
    EXPECT_EQ(LyricLines[1], "Twinkle twinkle star");
    EXPECT_EQ(LyricTimes[1], 100);
    EXPECT_EQ(LyricLines[2], "How I wonder");
    EXPECT_EQ(LyricTimes[2], 2000);
    EXPECT_EQ(LyricLongestLine, 1);

    // UTF-16 entries with their byte-order marks read the same.
    const QByteArray u = Utf16Entry(QStringLiteral("Tw\u00EFn"), 100) + Utf16Entry(QStringLiteral("\nline"), 900);
    ASSERT_TRUE(ReadSyncedLyricsFromTag(Track(Sylt(u, 1))));
    ASSERT_EQ(LyricCount, 2);
    EXPECT_EQ(LyricLines[1], QStringLiteral("Tw\u00EFn"));
    // The "\n" that opens a line is not part of its text.
    EXPECT_EQ(LyricLines[2], "line");

    // Longest line: the first of the equal longest ones.
    ASSERT_TRUE(ReadSyncedLyricsFromTag(Track(Sylt(Entry(QByteArray(10, 'a'), 1) + Entry("\n" + QByteArray(25, 'b'), 2) +
                                                   Entry("\n" + QByteArray(25, 'c'), 3)))));
    // The lines have 10, 25 and 25 characters. The tie goes to the earlier line, index 2.
    EXPECT_EQ(LyricLongestLine, 2);
}

TEST(Lyrics, RefusedFrames) {
    Data();
    // Known lyrics are loaded first so that each refusal below can be seen to leave them in place.
    ASSERT_TRUE(ReadSyncedLyricsFromTag(Track(Sylt(Entry("keep", 5)))));
    // Format 1, content type 2, no lines, padding (which ends the walk) first, no tag: false,
    // and the last lyrics stay.
    const QByteArray bad[] = {
        Sylt(Entry("x", 1), 0, 1),
        Sylt(Entry("x", 1), 0, 2, 2),
        Sylt(QByteArray()),
        QByteArray(12, '\0') + Sylt(Entry("x", 1)),
    };
    for (const QByteArray& frames : bad) EXPECT_FALSE(ReadSyncedLyricsFromTag(Track(frames)));
    // An untagged track is refused the same way.
    EXPECT_FALSE(ReadSyncedLyricsFromTag(PlainMp3()));
    EXPECT_EQ(LyricCount, 1);
    EXPECT_EQ(LyricLines[1], "keep");
}

TEST(Lyrics, TextsBeyondLatin1AreKeptWhole) {
    Data();
    // Cyrillic, Japanese and a character beyond the 16-bit range (a surrogate pair).
    ASSERT_TRUE(ReadSyncedLyricsFromTag(Track(Sylt(Utf16Entry(QStringLiteral("\u0416\u0438"), 1) +
                                                   Utf16Entry(QStringLiteral("-\u3042\U0001F3B5"), 2) +
                                                   Utf16Entry(QStringLiteral("\n\u03A9"), 3),
                                               1))));
    ASSERT_EQ(LyricCount, 2);
    // The hyphen drops, and the surrogate pair comes out whole after the joined syllables.
    EXPECT_EQ(LyricLines[1], QStringLiteral("\u0416\u0438\u3042\U0001F3B5"));
    EXPECT_EQ(LyricLines[2], QStringLiteral("\u03A9"));
    EXPECT_EQ(LyricTimes[2], 3);
}

}  // namespace

// UTF-16 lyrics without byte-order marks are little-endian, as every other reader reads UTF-16
// (and as Windows taggers write it); UTF-8 lyrics are read in a v2.3 tag too.
TEST(Lyrics, Utf16WithoutMarksIsLittleEndianAndUtf8IsRead) {
    Data();
    const auto le = [](const QString& text, quint32 time) {
        QByteArray e;
        for (QChar c : text) e.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return e + QByteArray(2, '\0') + char(time >> 24) + char(time >> 16) + char(time >> 8) + char(time);
    };
    // The header follows Sylt's layout with encoding 1. The descriptor ends in two NULs and has no
    // byte-order mark, so the entries carry none either.
    const QByteArray noMarks = QByteArray("\1eng\2\1\0\0", 8) + le(QStringLiteral("\u0416ove"), 10) + le(QStringLiteral("\nme"), 20);
    ASSERT_TRUE(ReadSyncedLyricsFromTag(Track(Frame("SYLT", noMarks))));
    ASSERT_EQ(LyricCount, 2);
    EXPECT_EQ(LyricLines[1], QStringLiteral("\u0416ove"));
    EXPECT_EQ(LyricLines[2], QStringLiteral("me"));
    // Encoding 3 with a one-NUL descriptor. Entry's single-NUL terminator then ends the UTF-8
    // text.
    const QByteArray utf8 = QByteArray("\3eng\2\1\0", 7) + Entry(QStringLiteral("Gr\u00FC\u00DFe").toUtf8(), 5);
    ASSERT_TRUE(ReadSyncedLyricsFromTag(Track(Frame("SYLT", utf8))));
    EXPECT_EQ(LyricLines[1], QStringLiteral("Gr\u00FC\u00DFe"));
}

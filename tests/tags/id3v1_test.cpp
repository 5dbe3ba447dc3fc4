// The ID3v1.1 block: read as stored, patched in place, 128 bytes at the end.

#include "app/tags/id3.h"
#include "tests/tags/tagtest.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Each field holds a fixed width: a 31-character title keeps its first 30 characters, and a
// 2-character year is padded with blanks to its 4.
TEST(Id3v1, FixedWidthFields) {
    Id3v1RecordType r;
    r.Title = QStringLiteral("1234567890123456789012345678901");
    EXPECT_EQ(r.Title.Text(), "123456789012345678901234567890");
    r.Year = QStringLiteral("99");
    EXPECT_EQ(r.Year.Text(), "99  ");
}

TEST(Id3v1, WriteAppendsThenPatchesInPlace) {
    Data();
    const QString track = CopyTo(PlainMp3());
    const QByteArray before = ReadAll(track);
    Id3v1Record.Title = QStringLiteral("abc");
    Id3v1Record.Artist = QStringLiteral("Art\u00E9");
    Id3v1Record.Album = QStringLiteral("Alb");
    Id3v1Record.Year = QStringLiteral("2001");
    Id3v1Record.Comment = QStringLiteral("c");
    Id3v1Record.ZeroByte = 0;
    Id3v1Record.Track = 7;
    Id3v1Record.Genre = 17;
    ASSERT_TRUE(WriteId3v1Tag(track));
    QByteArray after = ReadAll(track);
    // The first write appends one 128-byte block after the audio and leaves the bytes before it
    // unchanged.
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_TRUE(after.startsWith(before));
    // The block opens with the 3-byte marker and the 30-byte title, so "abc" is followed by 27
    // blanks, 33 bytes in all.
    EXPECT_EQ(after.mid(before.size(), 33), QByteArray("TAGabc") + QByteArray(27, ' '));
    // The last byte holds the genre and the one before it the track number.
    EXPECT_EQ(quint8(after[after.size() - 1]), 17);
    EXPECT_EQ(quint8(after[after.size() - 2]), 7);
    // The artist starts at byte 33 of the block, so byte 36 is its fourth character, the "é"
    // stored as the single Latin-1 byte 0xE9.
    EXPECT_EQ(after[before.size() + 33 + 3], char(0xE9));

    // The second write overwrites the same block.
    Id3v1Record.Title = QStringLiteral("second");
    ASSERT_TRUE(WriteId3v1Tag(track));
    after = ReadAll(track);
    // The size is still the audio plus 128, so the second write has overwritten the existing block
    // rather than adding another.
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_TRUE(after.startsWith(before));

    ReadId3v1Tag(track);
    // The title reads back padded as written: "second" is 6 characters, followed by 24 blanks to
    // fill the 30.
    EXPECT_EQ(Id3v1Record.Title.Text(), QStringLiteral("second") + QString(24, QLatin1Char(' ')));
    EXPECT_EQ(Id3v1Record.Artist.Text().trimmed(), QStringLiteral("Art\u00E9"));
    EXPECT_EQ(Id3v1Record.Track, 7);
    EXPECT_EQ(Id3v1Record.Genre, 17);

    // An ID3v2.3 write keeps the block at the end.
    EditorTagSet = EditorTagSetType();
    EditorTagSet.Title = QStringLiteral("v2");
    ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
    // After the ID3v2 write and the file swap, the file still ends with the 128 bytes of the
    // second ID3v1 write.
    EXPECT_TRUE(ReadAll(track).endsWith(after.right(128)));
}

TEST(Id3v1, ReadCases) {
    Data();
    const QString dir = Scratch();
    // ID3v1.0: a 30-character comment takes the zero and track bytes; there is no track.
    QByteArray v10("TAG", 3);
    // The marker, three 30-byte fields and the 4-byte year come to 97 bytes; the 30-byte comment
    // brings the block to 127 and the genre byte to 128.
    v10 += QByteArray(30, 't') + QByteArray(30, 'a') + QByteArray(30, 'l') + "1999";
    v10 += QByteArray("0123456789012345678901234567XY", 30);
    v10 += char(5);
    WriteAll(dir + QStringLiteral("/v10.mp3"), QByteArray(200, '\0') + v10);
    ReadId3v1Tag(dir + QStringLiteral("/v10.mp3"));
    EXPECT_EQ(Id3v1Record.Comment.Text(), "0123456789012345678901234567XY");
    // The byte before the track slot is 'X', not zero, so the block counts as ID3v1.0 and the 'Y'
    // after it is not read as a track.
    EXPECT_EQ(Id3v1Record.ZeroByte, 'X');
    EXPECT_EQ(Id3v1Record.Track, 0);
    EXPECT_EQ(Id3v1Record.Genre, 5);

    // Zero padding is kept as stored.
    QByteArray padded = v10;
    padded.replace(3, 30, QByteArray("ab") + QByteArray(28, '\0'));
    WriteAll(dir + QStringLiteral("/pad.mp3"), QByteArray(10, '\0') + padded);
    ReadId3v1Tag(dir + QStringLiteral("/pad.mp3"));
    // The NUL bytes after "ab" stay in the text as NULs and are not turned into blanks.
    EXPECT_EQ(Id3v1Record.Title.Text(), QString::fromLatin1(QByteArray("ab") + QByteArray(28, '\0')));

    // A lower-case marker is no block: reading clears, writing appends.
    QByteArray lower = v10;
    lower[0] = 't';
    const QString lowerPath = dir + QStringLiteral("/lower.mp3");
    const QByteArray audio = ReadAll(PlainMp3());
    WriteAll(lowerPath, audio + lower);
    ReadId3v1Tag(lowerPath);
    // With no valid marker the record is cleared, so the title reads as 30 blanks.
    EXPECT_EQ(Id3v1Record.Title.Text(), QString(30, QLatin1Char(' ')));
    EXPECT_EQ(Id3v1Record.Track, 0);
    ASSERT_TRUE(WriteId3v1Tag(lowerPath));
    // The write adds a new block after the unmarked 128 bytes, so the file is now the audio plus
    // two blocks of 128.
    EXPECT_EQ(QFileInfo(lowerPath).size(), audio.size() + 128 + 128);

    // 127 bytes: nothing read, nothing written.
    const QString small = dir + QStringLiteral("/small.mp3");
    WriteAll(small, QByteArray(127, 'x'));
    ReadId3v1Tag(small);
    // A file shorter than a block leaves the cleared record, whose genre is 148.
    EXPECT_EQ(Id3v1Record.Genre, 148);
    EXPECT_FALSE(WriteId3v1Tag(small));
    EXPECT_EQ(QFileInfo(small).size(), 127);
    // Writing to a path that does not exist fails and does not create the file.
    EXPECT_FALSE(WriteId3v1Tag(dir + QStringLiteral("/missing.mp3")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/missing.mp3")));
    // A file that is no track (no MPEG audio) is not patched either, however long it is.
    const QString text = dir + QStringLiteral("/notes.txt");
    WriteAll(text, QByteArray(5000, 'n') + v10);
    ReadId3v1Tag(text);
    // Reading takes the last 128 bytes of any file, so the block's genre 5 is read; only the write
    // refuses a file without MPEG audio.
    EXPECT_EQ(Id3v1Record.Genre, 5);
    EXPECT_FALSE(WriteId3v1Tag(text));
    EXPECT_EQ(ReadAll(text), QByteArray(5000, 'n') + v10);
}

// The record holds Latin-1 only, as the block on disk does: a character that Latin-1 cannot
// hold becomes one "?" (also one beyond the 16-bit range), and the widths count characters.
TEST(Id3v1, CharactersBeyondLatin1BecomeQuestionMarks) {
    Data();
    struct Case {
        QString in, stored;
    } cases[] = {
        {QStringLiteral("Кино"), QStringLiteral("????")},
        {QStringLiteral("Caf\u00E9 \u03A9"), QStringLiteral("Caf\u00E9 ?")},
        {QStringLiteral("\U0001F3B5x"), QStringLiteral("?x")},
        {QStringLiteral("宇多田ヒカル"), QStringLiteral("??????")},
    };
    for (const Case& c : cases) {
        Id3v1Record.Artist = c.in;
        // Widths count stored characters, so each value is padded with blanks up to 30 of them.
        EXPECT_EQ(Id3v1Record.Artist.Text(), c.stored + QString(30 - c.stored.size(), QLatin1Char(' ')))
            << c.in.toStdString();
    }
    Id3v1Record.Title = QString(40, QChar(0x0416));
    EXPECT_EQ(Id3v1Record.Title.Text(), QString(30, QLatin1Char('?')));
    // The four astral characters fill the 4-character year field as four "?", so "1999" is cut
    // off.
    Id3v1Record.Year = QStringLiteral("\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B51999");
    EXPECT_EQ(Id3v1Record.Year.Text(), "????");

    const QString track = CopyTo(PlainMp3());
    const QByteArray before = ReadAll(track);
    Id3v1Record.Title = QStringLiteral("Звезда");
    Id3v1Record.Artist = QStringLiteral("Μίκης \u00C6");
    Id3v1Record.Album = QStringLiteral("初恋");
    Id3v1Record.Year = QStringLiteral("1990");
    Id3v1Record.Comment = QString();
    Id3v1Record.ZeroByte = 0;
    Id3v1Record.Track = 1;
    Id3v1Record.Genre = 17;
    ASSERT_TRUE(WriteId3v1Tag(track));
    const QByteArray block = ReadAll(track).mid(before.size());
    ASSERT_EQ(block.size(), 128);
    // The title sits at byte 3, the artist at 33 and the album at 63; the 6 Cyrillic letters of
    // the title become 6 "?".
    EXPECT_EQ(block.mid(3, 30), QByteArray("??????") + QByteArray(24, ' '));
    // "Æ" is in Latin-1 and is kept as byte 0xC6, while the 5 Greek letters each become "?".
    EXPECT_EQ(block.mid(33, 30), QByteArray("????? \xC6", 7) + QByteArray(23, ' '));
    EXPECT_EQ(block.mid(63, 30), QByteArray("??") + QByteArray(28, ' '));
    ReadId3v1Tag(track);
    EXPECT_EQ(Id3v1Record.Title.Text().trimmed(), "??????");
    EXPECT_EQ(Id3v1Record.Artist.Text().trimmed(), QStringLiteral("????? \u00C6"));
}

}  // namespace

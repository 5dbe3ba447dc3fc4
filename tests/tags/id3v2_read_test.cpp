// Reading ID3v2.3 tags: hand-made tags for the rules of the text model and the frame walk,
// tags written by mutagen for what other programs write.

#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "tests/tags/tagtest.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Adds nothing to TagTest; every test here runs on its fixture and helpers.
class ReadTest : public TagTest {};

// Each case is the body of a single TIT2 frame. Values separated by zero bytes come back joined
// with "/", a run of zeros gives no empty value ("a\0\0b\0" reads as "a/b"), and a trailing
// terminator is dropped. An encoding byte of 4 is outside 0 to 3 and gives an empty text.
TEST_F(ReadTest, TextFrameDecoding) {
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"latin1", TextBody("Caf\xE9"), QStringLiteral("Caf\u00E9")},
        {"several values", TextBody(QByteArray("a\0b\0c", 5)), QStringLiteral("a/b/c")},
        {"several values, zeros in a row", TextBody(QByteArray("a\0\0b\0", 5)), QStringLiteral("a/b")},
        {"utf16 le", Utf16Body(QStringLiteral("H\u00E9llo"), true), QStringLiteral("H\u00E9llo")},
        {"utf16 be", Utf16Body(QStringLiteral("H\u00E9llo"), false), QStringLiteral("H\u00E9llo")},
        {"utf16 with terminator", Utf16Body(QStringLiteral("Ab"), true) + QByteArray(2, '\0'), QStringLiteral("Ab")},
        {"char above 255", Utf16Body(QStringLiteral("A\u0416"), true), QStringLiteral("A\u0416")},
        {"chars above 0x7FFF, le", Utf16Body(QStringLiteral("\u8A9E\uAC00\U0001F3B5"), true),
         QStringLiteral("\u8A9E\uAC00\U0001F3B5")},
        {"chars above 0x7FFF, be", Utf16Body(QStringLiteral("\u8A9E\uAC00\U0001F3B5"), false),
         QStringLiteral("\u8A9E\uAC00\U0001F3B5")},
        {"utf16 values without their own mark", Utf16Body(QStringLiteral("\u03A9") + QChar(0) + QStringLiteral("b"), false),
         QStringLiteral("\u03A9/b")},
        // TagLib and mutagen write several values each with its byte-order mark.
        {"utf16 values each with its mark", Utf16Body(QStringLiteral("\u03A9"), true) + QByteArray(2, '\0') +
                                                Utf16Body(QStringLiteral("b"), false).mid(1) + QByteArray(2, '\0'),
         QStringLiteral("\u03A9/b")},
        // An empty text is no text: a writer that keeps what it read writes no "0".
        {"encoding byte only", QByteArray(1, '\0'), QString()},
        // UTF-8 and UTF-16BE, as taggers write them into v2.3 tags too.
        {"encoding 3", QByteArray("\3ab\xC3\xA9", 5), QStringLiteral("ab\u00E9")},
        {"encoding 2", QByteArray("\2\0a\x04\x16", 5), QStringLiteral("a\u0416")},
        {"encoding 4", QByteArray("\4abc", 4), QString()},
    };
    // Every case is written into its own tagged file and read back through the frame walk, so the
    // walk and the text decoder are tested together.
    for (const auto& c : cases) {
        Id3v2Frames tag;
        // ASSERT rather than EXPECT, because Frames()[0] below would be out of range if the read
        // failed or found no frame.
        ASSERT_TRUE(tag.Read(Tagged(Tag(Frame("TIT2", c.body)))));
        ASSERT_EQ(tag.Frames().size(), 1u) << c.name;
        EXPECT_EQ(ReadTextFrame(tag.Frames()[0]), c.expected) << c.name;
    }
}

// GenreFromTcon resolves only a bracketed reference at the start and ignores any text after it, so
// "(17)Rock and more" gives "Rock". A number outside the table, a negative number, non-digits or a
// lone "(" give "Unknown". A text with no bracket passes through unchanged.
TEST_F(ReadTest, GenreReferences) {
    struct Case {
        const char* tcon;
        const char* name;
    } cases[] = {
        {"(17)", "Rock"},       {"(17)Rock and more", "Rock"}, {"(RX)", "Remix"}, {"(CR)", "Cover"},
        {"(150)", "Unknown"},   {"(", "Unknown"},              {"(9)", "Metal"},  {"(147)", "Synth Pop"},
        {"(ab)", "Unknown"},    {"(-1)", "Unknown"},           {"(1234)", "Unknown"},
        {"Kraut", "Kraut"},     {"Rock", "Rock"},
    };
    for (const auto& c : cases) EXPECT_EQ(GenreFromTcon(QString::fromLatin1(c.tcon)), QString::fromLatin1(c.name)) << c.tcon;

    // Mode 1 gives the name; mode 0 keeps the text and shows the name.
    const QString path = Tagged(Tag(Frame("TCON", TextBody("(ab)"))));
    // Mode 1 stores the resolved name in EditorTagSet.
    ReadId3v2Tag(path, 1);
    EXPECT_EQ(EditorTagSet.Genre, "Unknown");
    // Mode 0 keeps the raw text. For a reference that resolves to no genre, the panel goes to
    // index 148.
    ReadId3v2Tag(path, 0);
    EXPECT_EQ(EditorTagSet.Genre, "(ab)");
    EXPECT_EQ(Tag2Panel.GenreIndex, 148);
    // A reference that resolves selects its own index, 17, and the panel text shows the name.
    const QString rock = Tagged(Tag(Frame("TCON", TextBody("(17)"))));
    ReadId3v2Tag(rock, 0);
    EXPECT_EQ(Tag2Panel.GenreIndex, 17);
    EXPECT_EQ(Tag2Panel.GenreText, "Rock");
    // A typed name with no reference selects index 149 and enables the panel's genre text field.
    const QString typed = Tagged(Tag(Frame("TCON", TextBody("Kraut"))));
    ReadId3v2Tag(typed, 0);
    EXPECT_EQ(Tag2Panel.GenreIndex, 149);
    EXPECT_TRUE(Tag2Panel.GenreTextEnabled);
}

// A single tag is read in all three modes. Mode 0 fills EditorTagSet with raw texts and sets up
// Tag2Panel. Mode 1 rewrites Band and Genre into display values. Mode 2 fills QuickTagSet, and the
// comment descriptor goes to FileNameTagSet.
TEST_F(ReadTest, ModesFillTheirSets) {
    const QByteArray frames = Frame("TPE1", TextBody("  The Band  ")) + Frame("TALB", TextBody("Album")) +
                              Frame("TRCK", TextBody(" 7")) + Frame("TYER", QByteArray(1, '\0')) +
                              Frame("TIT2", TextBody("Song")) + Frame("TPE2", TextBody("Various Artists")) +
                              Frame("TLEN", TextBody("185500")) + Frame("TCON", TextBody("(17)")) +
                              Frame("TFRM", TextBody("7100")) +
                              Frame("COMM", QByteArray("\0eng", 4) + QByteArray("desc\0note", 9)) +
                              Frame("TXXX", TextBody(QByteArray("x\0y", 3)));
    // Version 3 and no flags, with padding behind the frames, so the walk has to stop cleanly at
    // the padding.
    const QString path = Tagged(Tag(frames, 3, 0, 50));

    ReadId3v2Tag(path, 0);
    // The artist loses its outer blanks while the track keeps its leading blank. TYER holds only
    // an encoding byte and so gives an empty year.
    EXPECT_EQ(EditorTagSet.Artist, "The Band");
    EXPECT_EQ(EditorTagSet.Track, " 7");
    EXPECT_EQ(EditorTagSet.Year, "");
    EXPECT_EQ(EditorTagSet.Band, "Various Artists");
    // A TPE2 of "Various Artists" sets the panel's VaIndex to 1.
    EXPECT_EQ(Tag2Panel.VaIndex, 1);
    EXPECT_EQ(EditorTagSet.LengthMs, "185500");
    EXPECT_EQ(Tag2Panel.TimeText, "03:06");  // 185.5 s, halves to even
    EXPECT_EQ(EditorTagSet.Genre, "(17)");
    EXPECT_EQ(EditorTagSet.FrameCount, "7100");
    // The COMM body is encoding 0, then language "eng", then descriptor "desc" ended by a zero,
    // then the text "note".
    EXPECT_EQ(EditorTagSet.Comment, "note");
    EXPECT_EQ(EditorTagSet.CommentDescription, "desc");
    EXPECT_EQ(EditorTagSet.CommentLanguage, "eng");

    // In mode 1 the band text becomes "Yes" and the genre reference becomes its name.
    ReadId3v2Tag(path, 1);
    EXPECT_EQ(EditorTagSet.Band, "Yes");
    EXPECT_EQ(EditorTagSet.Genre, "Rock");
    EXPECT_EQ(EditorTagSet.TimeText, "03:06");

    // Mode 2 splits its results: the comment text goes to QuickTagSet, and the descriptor goes to
    // FileNameTagSet.
    ReadId3v2Tag(path, 2);
    EXPECT_EQ(QuickTagSet.Artist, "The Band");
    EXPECT_EQ(QuickTagSet.VariousArtists, "Yes");
    EXPECT_EQ(QuickTagSet.Genre, "Rock");
    EXPECT_EQ(QuickTagSet.FrameCount, "7100");
    EXPECT_EQ(QuickTagSet.TimeText, "03:06");
    EXPECT_EQ(QuickTagSet.Comment, "note");
    EXPECT_EQ(FileNameTagSet.CommentDescription, "desc");

    // Mode 1 of an untagged track leaves Band and Genre empty.
    ReadId3v2Tag(PlainMp3(), 1);
    // These fields held "Yes" and "Rock" from the tagged read above, so this checks that an
    // untagged read clears them.
    EXPECT_EQ(EditorTagSet.Band, "");
    EXPECT_EQ(EditorTagSet.Genre, "");
}

// Mode 0 reports a TLEN only if it is numeric and at least 1000 ms, and a TFRM only alongside such
// a TLEN and only if it is a nonzero number. Mode 1 still shows 999 ms as "00:01". 3723000 ms is
// 3723 s, which is 1 h 2 min 3 s, shown as "01:02:03".
TEST_F(ReadTest, LengthAndFrameCountRules) {
    struct Case {
        QByteArray tlen, tfrm;
        const char* lengthMs0;
        const char* time0;
        const char* frames0;
        const char* time1;
    } cases[] = {
        {"999", "38", "", "", "", "00:01"},
        {"0", "", "", "", "", ""},
        {"5000", "0", "5000", "00:05", "", "00:05"},
        {"", "200", "", "", "", ""},
        {"abcd", "200", "", "", "", ""},
        {"5000", "12x", "5000", "00:05", "", "00:05"},
        {"3723000", "9", "3723000", "01:02:03", "9", "01:02:03"},
    };
    for (const auto& c : cases) {
        QByteArray frames;
        // An empty field leaves its frame out entirely rather than writing an empty frame.
        if (!c.tlen.isEmpty()) frames += Frame("TLEN", TextBody(c.tlen));
        if (!c.tfrm.isEmpty()) frames += Frame("TFRM", TextBody(c.tfrm));
        // The TIT2 keeps the tag non-empty even when both frames are left out.
        const QString path = Tagged(Tag(frames + Frame("TIT2", TextBody("x"))));
        ReadId3v2Tag(path, 0);
        // Each failure is labelled with the TLEN text of its case.
        EXPECT_EQ(EditorTagSet.LengthMs, c.lengthMs0) << c.tlen.constData();
        EXPECT_EQ(Tag2Panel.TimeText, c.time0) << c.tlen.constData();
        EXPECT_EQ(EditorTagSet.FrameCount, c.frames0) << c.tlen.constData();
        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.TimeText, c.time1) << c.tlen.constData();
    }
}

TEST_F(ReadTest, CommentRules) {
    // Builds a track whose tag holds one COMM frame with the given body.
    auto comm = [](const QByteArray& body) { return Tagged(Tag(Frame("COMM", body))); };
    // A comment of blanks only reads as DefaultTagComment in modes 0 and 2. A comment with no text
    // at all reads as empty.
    ReadId3v2Tag(comm(QByteArray("\0eng\0   ", 8)), 0);
    EXPECT_EQ(EditorTagSet.Comment, DefaultTagComment);
    ReadId3v2Tag(comm(QByteArray("\0eng\0   ", 8)), 2);
    EXPECT_EQ(QuickTagSet.Comment, DefaultTagComment);
    ReadId3v2Tag(comm(QByteArray("\0eng\0", 5)), 0);
    EXPECT_EQ(EditorTagSet.Comment, "");

    // UTF-16 descriptor and text, each with its own byte-order mark.
    QByteArray body("\1deu", 4);
    // The descriptor is little-endian UTF-16 with its mark, "d" followed by a two-byte terminator.
    // The text starts with a big-endian mark and holds "h" and "é".
    body += QByteArray("\xFF\xFE" "d\0" "\0\0", 6);
    body += QByteArray("\xFE\xFF" "\0h\0\xE9", 6);
    Id3v2Frames tag;
    // ReadCommentFrame also fills EditorTagSet's language and descriptor; the two checks after it
    // rely on that side effect, with no ReadId3v2Tag call in between.
    ASSERT_TRUE(tag.Read(comm(body)));
    ASSERT_EQ(tag.Frames().size(), 1u);
    EXPECT_EQ(ReadCommentFrame(tag.Frames()[0]), QStringLiteral("h\u00E9"));
    EXPECT_EQ(EditorTagSet.CommentLanguage, "deu");
    EXPECT_EQ(EditorTagSet.CommentDescription, "d");
    // The file-name reader drops the zero bytes that the editor's reader keeps inside the
    // text; a zero that ends the text (a terminator) is part of neither.
    struct ZeroCase {
        QByteArray body;
        QString editor, fileName;
    } zeroCases[] = {
        {QByteArray("\0eng\0ab\0", 8), QStringLiteral("ab"), QStringLiteral("ab")},
        {QByteArray("\0eng\0a\0b\0\0", 10), QString::fromLatin1("a\0b", 3), QStringLiteral("ab")},
        {QByteArray("\0eng\0\0", 6), QString(), QString()},
        {QByteArray("\1eng\xFF\xFE\0\0\xFF\xFE" "a\0\0\0", 14), QStringLiteral("a"), QStringLiteral("a")},
        {QByteArray("\1eng\xFF\xFE\0\0\xFE\xFF" "\x04\x16\0\0\0b\0\0", 18), QString(QChar(0x416)) + QChar(0) + "b",
         QString(QChar(0x416)) + "b"},
    };
    // Every body goes through the editor's frame reader, the file-name frame reader, and the
    // whole-tag readers of modes 0 and 2. For "a\0b\0\0" the editor gets "a\0b" and the file-name
    // reader gets "ab"; the final zeros are terminators.
    for (const ZeroCase& c : zeroCases) {
        const QString path = comm(c.body);
        Id3v2Frames tag;
        ASSERT_TRUE(tag.Read(path));
        ASSERT_EQ(tag.Frames().size(), 1u);
        EXPECT_EQ(ReadCommentFrame(tag.Frames()[0]), c.editor) << c.body.toHex().constData();
        // ReadCommentFrame leaves its text in EditorTagSet.CommentText as well as returning it.
        EXPECT_EQ(EditorTagSet.CommentText, c.editor) << c.body.toHex().constData();
        EXPECT_EQ(ReadFileNameCommentFrame(tag.Frames()[0]), c.fileName) << c.body.toHex().constData();
        // The tag's readers of every mode give the same texts.
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Comment, c.editor) << c.body.toHex().constData();
        ReadId3v2Tag(path, 2);
        EXPECT_EQ(QuickTagSet.Comment, c.fileName) << c.body.toHex().constData();
    }
}

TEST_F(ReadTest, VersionsAndWalk) {
    const QByteArray title = Frame("TIT2", TextBody("Title"));
    // The tag reader reads the frames of a v2.4 tag and of a v2.2 tag in their own layouts.
    ReadId3v2Tag(Tagged(Tag(title, 4)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Title");
    // Frame22 builds a v2.2 frame with a three-letter ID, and the tag is marked version 2.
    ReadId3v2Tag(Tagged(Tag(Frame22("TT2", TextBody("Two")), 2)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Two");
    // Extended header with CRC: frames from position 25.
    QByteArray ext("\0\0\0\x0A\x80\0\0\0\0\0\0\0\0\0", 14);
    ReadId3v2Tag(Tagged(Tag(ext + title, 3, 0x40)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Title");
    // Without a CRC the size is 6, so the header spans 10 bytes.
    QByteArray extNoCrc("\0\0\0\x06\0\0\0\0\0\0", 10);
    ReadId3v2Tag(Tagged(Tag(extNoCrc + title, 3, 0x40)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Title");
    // RGAD (a frame no reader knows), TXXX and SYLT are stepped over; padding ends the walk.
    ReadId3v2Tag(Tagged(Tag(Frame("RGAD", "xxxx") + title)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Title");
    ReadId3v2Tag(Tagged(Tag(Frame("TXXX", TextBody("a")) + Frame("SYLT", "zz") + title)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Title");
    // The TALB lies behind the padding, so no read may report its album.
    ReadId3v2Tag(Tagged(Tag(title, 3, 0, 100) + Frame("TALB", TextBody("after"))), 1);
    EXPECT_EQ(EditorTagSet.Album, "");
}

TEST_F(ReadTest, CoverExtraction) {
    const QByteArray jpeg = Jpeg();
    // Builds an APIC body in this order: encoding byte, MIME type, a zero, picture type, then a
    // descriptor and the image data. The descriptor is UTF-16 with a mark when the encoding is 1,
    // otherwise Latin-1 "desc".
    auto apic = [&](const char* mime, char type, const QByteArray& data, char encoding = 0) {
        QByteArray body(1, encoding);
        body += QByteArray(mime) + QByteArray(1, '\0') + QByteArray(1, type);
        body += encoding == 1 ? QByteArray("\xFF\xFE" "d\0" "\0\0", 6) : QByteArray("desc\0", 5);
        return Frame("APIC", body + data);
    };
    // The file that mode 0 writes the front cover into.
    const QString cover = Data() + QStringLiteral("Cover.jpg");
    int loads = 0;
    // Counts calls to the cover loader; each read in the loop below expects two of them.
    Load_Tag_Cover = [&] { ++loads; };

    // A back cover before and after the front cover.
    QByteArray back(jpeg.size(), 'B');
    // Type 3 is the front cover and type 4 the back cover. The front is found whichever comes
    // first, and a MIME of "image/jpg" is accepted.
    for (const QByteArray& frames : {apic("image/jpeg", 4, back) + apic("image/jpeg", 3, jpeg, 1),
                                     apic("image/jpg", 3, jpeg) + apic("image/jpeg", 4, back)}) {
        const QString path = Tagged(Tag(frames));
        loads = 0;
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(ReadAll(cover), jpeg);
        // Both cover fields point at the track itself, not at the extracted file.
        EXPECT_EQ(EditorTagSet.CoverFile, path);
        EXPECT_EQ(EditorTagSet.OriginalCoverFile, path);
        EXPECT_EQ(loads, 2);
    }
    // A second front cover replaces the first.
    QByteArray second = jpeg;
    // Changes a single byte so that the two front covers can be told apart.
    second[10] = 'Z';
    ReadId3v2Tag(Tagged(Tag(apic("image/jpeg", 3, jpeg) + apic("image/jpeg", 3, second))), 0);
    EXPECT_EQ(ReadAll(cover), second);
    // PNG or picture type 0: nothing, and the old Cover.jpg is gone.
    for (const QByteArray& frames : {apic("image/png", 3, jpeg), apic("image/jpeg", 0, jpeg)}) {
        ReadId3v2Tag(Tagged(Tag(frames)), 0);
        EXPECT_FALSE(QFile::exists(cover));
        EXPECT_EQ(EditorTagSet.CoverFile, "");
    }
    // Mode 2 extracts into QCover.jpg.
    const QString path = Tagged(Tag(apic("image/jpeg", 3, jpeg)));
    ReadId3v2Tag(path, 2);
    EXPECT_EQ(ReadAll(Data() + QStringLiteral("QCover.jpg")), jpeg);
    EXPECT_EQ(QuickTagSet.CoverFile, path);
    // The next quick read of a track without a front cover leaves no cover of the one before,
    // however many reads found none in between.
    for (int i = 0; i < 2; ++i) {
        ReadId3v2Tag(Tagged(Tag(apic("image/png", 3, jpeg))), 2);
        EXPECT_FALSE(QFile::exists(Data() + QStringLiteral("QCover.jpg")));
        EXPECT_EQ(QuickTagSet.CoverFile, "");
        ReadId3v2Tag(path, 2);
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("QCover.jpg")), jpeg);
    }
    // The counting lambda captures the local loads by reference, so it is replaced before loads
    // goes out of scope.
    Load_Tag_Cover = [] {};
}

// Tags that mutagen writes as ID3v2.3 read with the texts, comment, cover and lyrics.
TEST_F(ReadTest, TagsWrittenByMutagen) {
    // Two copies of the plain track: mutagen tags one in Latin-1 (encoding 0) and the other in
    // UTF-16 (encoding 1).
    const QString latin = CopyTo(PlainMp3(), QStringLiteral("latin.mp3"));
    const QString utf16 = CopyTo(PlainMp3(), QStringLiteral("utf16.mp3"));
    const QString jpegFile = Scratch() + QStringLiteral("/c.jpg");
    WriteAll(jpegFile, Jpeg());
    // The script takes the target path, the text encoding and the cover path, and saves the tag as
    // ID3v2.3.
    const char* script = R"PY(
import sys
from mutagen.id3 import ID3, TPE1, TALB, TIT2, TRCK, TYER, TCON, TPE2, COMM, APIC, SYLT, TXXX
path, enc, jpeg = sys.argv[1], int(sys.argv[2]), sys.argv[3]
t = ID3()
t.add(TPE1(encoding=enc, text="Art\u00e9"))
t.add(TALB(encoding=enc, text="Album"))
t.add(TIT2(encoding=enc, text="Titl\u00e9"))
t.add(TRCK(encoding=enc, text="3/12"))
t.add(TYER(encoding=enc, text="1999"))
t.add(TCON(encoding=enc, text="(17)"))
t.add(TPE2(encoding=enc, text="Various Artists"))
t.add(TXXX(encoding=enc, desc="x", text="y"))
t.add(COMM(encoding=enc, lang="eng", desc="d", text="A comment"))
t.add(APIC(encoding=enc, mime="image/png", type=4, desc="back", data=b"\x89PNG...."))
t.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="front", data=open(jpeg, "rb").read()))
t.add(SYLT(encoding=enc, lang="eng", format=2, type=1, desc="",
           text=[("Hel", 1000), ("-lo", 1200), (" you", 1500), ("\nsecond", 4000), (" line", 4500)]))
t.save(path, v2_version=3)
)PY";
    Mutagen(QString::fromLatin1(script), {latin, QStringLiteral("0"), jpegFile});
    Mutagen(QString::fromLatin1(script), {utf16, QStringLiteral("1"), jpegFile});
    for (const QString& path : {latin, utf16}) {
        SCOPED_TRACE(path.toStdString());
        Id3v2Frames tag;
        ASSERT_TRUE(tag.Read(path));
        // Confirms mutagen kept v2.3, so the checks below test the v2.3 reader.
        ASSERT_EQ(tag.Version(), 3);
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Artist, QStringLiteral("Art\u00E9"));
        EXPECT_EQ(EditorTagSet.Album, "Album");
        EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Titl\u00E9"));
        EXPECT_EQ(EditorTagSet.Track, "3/12");
        EXPECT_EQ(EditorTagSet.Year, "1999");
        EXPECT_EQ(EditorTagSet.Genre, "(17)");
        // Mode 0 keeps the raw reference and the panel shows the resolved name.
        EXPECT_EQ(Tag2Panel.GenreText, "Rock");
        EXPECT_EQ(EditorTagSet.Band, "Various Artists");
        // mutagen ends the comment text with a terminator, which is no part of the text.
        EXPECT_EQ(EditorTagSet.Comment, "A comment");
        EXPECT_EQ(EditorTagSet.CommentDescription, "d");
        // The PNG back cover is skipped and only the JPEG front cover is extracted.
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), Jpeg());
        ReadId3v2Tag(path, 2);
        EXPECT_EQ(QuickTagSet.Comment, "A comment");
        ASSERT_TRUE(ReadSyncedLyricsFromTag(path));
        ASSERT_EQ(LyricCount, 2);
        EXPECT_EQ(LyricLines[1], "Hello you");
        EXPECT_EQ(LyricTimes[1], 1000);
        EXPECT_EQ(LyricLines[2], "second line");
        EXPECT_EQ(LyricTimes[2], 4000);
        EXPECT_EQ(LyricLongestLine, 2);
    }
}

}  // namespace

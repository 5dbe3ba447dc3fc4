// Tags of the versions collections hold: ID3v2.4 as mutagen writes it by default (UTF-8 texts,
// several values, TDRC, a large cover), ID3v2.2 as old encoders wrote it, unsynchronised v2.3
// and v2.4 tags, a v2.4 footer and extended headers. Every reader of the engine gives the texts
// whole, and the audio starts after the tag.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>


#include <gtest/gtest.h>

#include <map>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class VersionsTest : public TagTest {};

// A large JPEG-like front cover (it holds FF bytes that unsynchronisation changes).
QByteArray BigCover() {
    QByteArray j("\xFF\xD8\xFF\xE0", 4);
    QRandomGenerator rng(77);
    for (int i = 0; i < 300000; ++i) j.append(char(rng.bounded(256)));
    return j + QByteArray("\xFF\xD9", 2);
}

struct Texts {
    const char* name;
    QString artist, album, title, band, comment, description, lyric;
};

const Texts kTexts[] = {
    {"japanese", QStringLiteral("宇多田ヒカル"), QStringLiteral("初恋"), QStringLiteral("あなた"),
     QStringLiteral("様々なアーティスト"), QStringLiteral("良い曲です"), QStringLiteral("説明"), QStringLiteral("歌詞")},
    {"greek", QStringLiteral("Μίκης Θεοδωράκης"), QStringLiteral("Ζορμπάς"), QStringLiteral("Συρτάκι"),
     QStringLiteral("Διάφοροι"), QStringLiteral("Ωραίο τραγούδι"), QStringLiteral("σχόλιο"), QStringLiteral("Λόγια")},
    {"cyrillic", QStringLiteral("Кино"), QStringLiteral("Группа крови"), QStringLiteral("Звезда по имени Солнце"),
     QStringLiteral("Разные"), QStringLiteral("Хорошая песня"), QStringLiteral("описание"), QStringLiteral("Слова")},
};

// mutagen's defaults: an ID3v2.4 tag with padding; the texts in UTF-8 (encoding 3), the
// artist with a second value, the genre given as a number.
const char* kMutagenV24 = R"PY(
import sys
from mutagen.id3 import ID3, TPE1, TALB, TIT2, TRCK, TDRC, TCON, TPE2, TLEN, COMM, APIC, TXXX, SYLT
path, jpeg, artist, album, title, band, comment, desc, lyric = sys.argv[1:10]
t = ID3()
t.add(TPE1(encoding=3, text=[artist, "Second"]))
t.add(TALB(encoding=3, text=album))
t.add(TIT2(encoding=3, text=title))
t.add(TRCK(encoding=3, text="1/12"))
t.add(TDRC(encoding=3, text="2004-05-06"))
t.add(TCON(encoding=3, text="17"))
t.add(TPE2(encoding=3, text=band))
t.add(TLEN(encoding=3, text="185500"))
t.add(COMM(encoding=3, lang="jpn", desc=desc, text=comment))
t.add(TXXX(encoding=3, desc="CATALOG", text="ABC-123"))
t.add(TXXX(encoding=3, desc=desc, text=comment))
t.add(APIC(encoding=3, mime="image/png", type=4, desc="back", data=b"\x89PNG...."))
t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc=desc, data=open(jpeg, "rb").read()))
t.add(SYLT(encoding=3, lang="eng", format=2, type=1, desc=desc,
           text=[(lyric, 1000), ("-" + lyric, 1200), ("\nsecond", 4000)]))
t.save(path)
)PY";

// The file as an ID3v2.4 tag by mutagen followed by the plain track.
QString MutagenV24(const Texts& s, const QString& cover) {
    const QString path = CopyTo(PlainMp3(), QStringLiteral("v24.mp3"));
    Mutagen(QString::fromLatin1(kMutagenV24),
            {path, cover, s.artist, s.album, s.title, s.band, s.comment, s.description, s.lyric});
    return path;
}

TEST_F(VersionsTest, MutagenV24TagsReadWhole) {
    const QByteArray cover = BigCover();
    const QString coverFile = Data() + QStringLiteral("big.jpg");
    WriteAll(coverFile, cover);
    for (const Texts& s : kTexts) {
        SCOPED_TRACE(s.name);
        const QString path = MutagenV24(s, coverFile);
        ASSERT_EQ(ReadAll(path).at(3), 4);
        Id3v2Frames tag;
        ASSERT_TRUE(tag.Read(path));
        EXPECT_EQ(tag.Version(), 4);

        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Artist, s.artist + QStringLiteral("/Second"));  // both values
        EXPECT_EQ(EditorTagSet.Album, s.album);
        EXPECT_EQ(EditorTagSet.Title, s.title);
        EXPECT_EQ(EditorTagSet.Band, s.band);
        EXPECT_EQ(EditorTagSet.Track, "1/12");
        EXPECT_EQ(EditorTagSet.Year, "2004");
        EXPECT_EQ(EditorTagSet.Genre, "(17)");
        EXPECT_EQ(Tag2Panel.GenreText, "Rock");
        EXPECT_EQ(Tag2Panel.GenreIndex, 17);
        EXPECT_EQ(EditorTagSet.LengthMs, "185500");
        EXPECT_EQ(Tag2Panel.TimeText, "03:06");
        EXPECT_EQ(EditorTagSet.Comment, s.comment);
        EXPECT_EQ(EditorTagSet.CommentDescription, s.description);
        EXPECT_EQ(EditorTagSet.CommentLanguage, "jpn");
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), cover);
        EXPECT_EQ(EditorTagSet.CoverFile, path);

        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.Artist, s.artist + QStringLiteral("/Second"));
        EXPECT_EQ(EditorTagSet.Genre, "Rock");
        EXPECT_EQ(EditorTagSet.Year, "2004");
        EXPECT_EQ(EditorTagSet.TimeText, "03:06");

        ReadId3v2Tag(path, 2);
        EXPECT_EQ(QuickTagSet.Title, s.title);
        EXPECT_EQ(QuickTagSet.Track, "1/12");
        EXPECT_EQ(QuickTagSet.Comment, s.comment);
        EXPECT_EQ(FileNameTagSet.CommentDescription, s.description);
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("QCover.jpg")), cover);

        ASSERT_TRUE(ReadSyncedLyricsFromTag(path));
        ASSERT_EQ(LyricCount, 2);
        EXPECT_EQ(LyricLines[1], s.lyric + s.lyric);
        EXPECT_EQ(LyricTimes[1], 1000);
        EXPECT_EQ(LyricLines[2], "second");

        // The audio starts after the tag and its padding; the tag-free copy is the track.
        EXPECT_EQ(AudioOf(path), ReadAll(PlainMp3()));
        ASSERT_TRUE(CopyAudioWithoutId3v2(path, Data() + QStringLiteral("Play00.mp3")));
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("Play00.mp3")), ReadAll(PlainMp3()));
    }
}

// The texts of v2.4 text frames in every encoding, with one or several values; the genre as
// a number, a bracketed number or a name.
TEST_F(VersionsTest, V24TextEncodingsAndValues) {
    auto utf16 = [](const QString& t, bool bom) {
        QByteArray b = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
        for (QChar c : t) {
            if (bom) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            else b.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        }
        return b;
    };
    const QString kino = QStringLiteral("Кино");
    struct Case {
        const char* name;
        const char* id;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"latin-1", "TIT2", QByteArray("\0Caf\xE9", 5), QStringLiteral("Caf\u00E9")},
        {"utf-16 with bom", "TIT2", "\1" + utf16(kino, true), kino},
        {"utf-16be", "TIT2", "\2" + utf16(kino, false), kino},
        {"utf-8", "TIT2", "\3" + kino.toUtf8(), kino},
        {"utf-8 terminated", "TIT2", "\3" + kino.toUtf8() + QByteArray(1, '\0'), kino},
        {"two utf-8 values", "TIT2", "\3" + kino.toUtf8() + QByteArray(1, '\0') + "B", kino + "/B"},
        {"two utf-16 values", "TIT2", "\1" + utf16(kino, true) + QByteArray(2, '\0') + utf16("B", true), kino + "/B"},
        {"two utf-16be values", "TIT2", "\2" + utf16("A", false) + QByteArray(2, '\0') + utf16(kino, false), "A/" + kino},
        {"two latin-1 values", "TIT2", QByteArray("\0A\0B", 4), "A/B"},
        {"two values, terminated", "TPE1", QByteArray("\0A\0B\0", 5), "A/B"},
        {"empty", "TIT2", QByteArray("\3", 1), ""},
        {"genre number", "TCON", QByteArray("\0" "17", 3), "(17)"},
        {"genre number, second value", "TCON", QByteArray("\3" "9\0" "Pop", 6), "Metal/Pop"},
        {"genre bracketed", "TCON", QByteArray("\0(17)", 5), "(17)"},
        {"genre remix", "TCON", QByteArray("\0RX", 3), "(RX)"},
        {"genre name", "TCON", "\3" + QStringLiteral("Поп").toUtf8(), QStringLiteral("Поп")},
        {"date", "TDRC", QByteArray("\0" "2004-05-06T12:30", 17), "2004"},
    };
    for (const Case& c : cases) {
        const QString path = Tagged(Tag(Frame24(c.id, c.body), 4));
        Id3v2Frames tag;
        ASSERT_TRUE(tag.Read(path));
        ASSERT_EQ(tag.Frames().size(), 1u) << c.name;
        EXPECT_EQ(ReadTextFrame(tag.Frames()[0]), c.expected) << c.name;
    }
    // The readers take a TDRC as the year and resolve a genre number.
    ReadId3v2Tag(Tagged(Tag(Frame24("TDRC", QByteArray("\0" "1999-12", 8)) + Frame24("TCON", QByteArray("\0" "17", 3)), 4)), 1);
    EXPECT_EQ(EditorTagSet.Year, "1999");
    EXPECT_EQ(EditorTagSet.Genre, "Rock");
}

// An ID3v2.2 tag as old encoders wrote it: three-letter IDs, 6-byte frame headers, a PIC with
// its image format, texts in Latin-1 and UTF-16.
QByteArray V22Tag(const QByteArray& picture) {
    auto text = [](const QString& t) {
        QByteArray b(1, '\1');
        b.append("\xFF\xFE", 2);
        for (QChar c : t) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return b;
    };
    QByteArray pic(1, '\0');
    pic += "JPG";
    pic += '\3';
    pic += QByteArray("front\0", 6);
    pic += picture;
    QByteArray slt("\0eng\2\1\0", 7);
    for (auto [line, time] : {std::pair{"Old", 500u}, {"-er", 700u}, {"\nnext", 2000u}}) {
        slt += QByteArray(line) + QByteArray(1, '\0');
        slt.append(char(time >> 24)).append(char(time >> 16)).append(char(time >> 8)).append(char(time));
    }
    const QByteArray frames =
        Frame22("TT2", text(QStringLiteral("Звезда"))) + Frame22("TP1", QByteArray("\0Old Artist", 11)) +
        Frame22("TP2", QByteArray("\0Various Artists", 16)) + Frame22("TAL", QByteArray("\0Old Album", 10)) +
        Frame22("TRK", QByteArray("\0" "3/9", 4)) + Frame22("TYE", QByteArray("\0" "1987", 5)) +
        Frame22("TCO", QByteArray("\0(13)", 5)) + Frame22("TLE", QByteArray("\0" "61000", 6)) +
        Frame22("TXX", QByteArray("\0key\0value", 10)) + Frame22("TCP", QByteArray("\0" "1", 2)) +
        Frame22("COM", QByteArray("\0engdesc\0An old comment", 23)) + Frame22("PIC", pic) + Frame22("SLT", slt) +
        Frame22("ULT", QByteArray("\0eng\0words", 10));
    return Tag(frames, 2, 0, 64);
}

TEST_F(VersionsTest, V22TagsReadWhole) {
    const QString path = Tagged(V22Tag(Jpeg()));
    ReadId3v2Tag(path, 0);
    EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Звезда"));
    EXPECT_EQ(EditorTagSet.Artist, "Old Artist");
    EXPECT_EQ(EditorTagSet.Band, "Various Artists");
    EXPECT_EQ(EditorTagSet.Album, "Old Album");
    EXPECT_EQ(EditorTagSet.Track, "3/9");
    EXPECT_EQ(EditorTagSet.Year, "1987");
    EXPECT_EQ(EditorTagSet.Genre, "(13)");
    EXPECT_EQ(Tag2Panel.GenreText, "Pop");
    EXPECT_EQ(EditorTagSet.LengthMs, "61000");
    EXPECT_EQ(EditorTagSet.Comment, "An old comment");
    EXPECT_EQ(EditorTagSet.CommentDescription, "desc");
    EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), Jpeg());
    ReadId3v2Tag(path, 1);
    EXPECT_EQ(EditorTagSet.Genre, "Pop");
    EXPECT_EQ(EditorTagSet.Band, "Yes");
    ASSERT_TRUE(ReadSyncedLyricsFromTag(path));
    ASSERT_EQ(LyricCount, 2);
    EXPECT_EQ(LyricLines[1], "Older");
    EXPECT_EQ(LyricLines[2], "next");
    EXPECT_EQ(AudioOf(path), ReadAll(PlainMp3()));

    // The walker gives the frames with their v2.3 IDs; a picture carries a MIME type.
    Id3v2Frames tag;
    ASSERT_TRUE(tag.Read(path));
    EXPECT_EQ(tag.Version(), 2);
    QList<QByteArray> ids;
    for (const Id3v2Frame& f : tag.Frames()) ids << f.Id;
    EXPECT_EQ(ids, (QList<QByteArray>{"TIT2", "TPE1", "TPE2", "TALB", "TRCK", "TYER", "TCON", "TLEN", "TXXX", "TCMP",
                                      "COMM", "APIC", "SYLT", "USLT"}));
    EXPECT_TRUE(tag.Frames()[11].Body.startsWith(QByteArray("\0image/jpeg\0\3front\0", 19)));
}

// Unsynchronised tags (the whole v2.3 tag; the frames of a v2.4 tag, by the tag flag or their
// own), a v2.4 footer and extended headers of both layouts: the same texts and cover.
TEST_F(VersionsTest, UnsynchronisedTagsFootersAndExtendedHeaders) {
    // "ÿ" in UTF-16LE is FF 00, which unsynchronisation turns into FF 00 00.
    const QString title = QStringLiteral("Tÿ\u00FFr Кино");
    const QByteArray cover = BigCover();
    const QByteArray titleBody = Utf16Body(title, true);
    const QByteArray apic = QByteArray("\0image/jpeg\0\3\0", 14) + cover;
    const QByteArray comm = QByteArray("\0eng\0\xFF\xFF", 7);  // the comment "ÿÿ"
    const QByteArray v23Frames = Frame("TIT2", titleBody) + Frame("APIC", apic) + Frame("COMM", comm);
    QByteArray ext23("\0\0\0\x06\0\0\0\0\0\0", 10);
    QByteArray ext24 = Syncsafe(6) + QByteArray("\x01\0", 2);
    auto v24Frames = [&](quint8 format) {
        return Frame24("TIT2", titleBody, format) + Frame24("APIC", apic, format) + Frame24("COMM", comm, format);
    };
    // The tag flag alone: each frame's size counts its stored (unsynchronised) bytes.
    const QByteArray v24TagUnsync = Tag(Frame24("TIT2", Unsynchronise(titleBody)) + Frame24("APIC", Unsynchronise(apic)) +
                                            Frame24("COMM", Unsynchronise(comm)),
                                        4, 0x80);
    struct Case {
        const char* name;
        QByteArray tag;
    } cases[] = {
        {"v2.3 unsynchronised", Tag(Unsynchronise(v23Frames), 3, 0x80)},
        {"v2.3 unsynchronised, extended header", Tag(Unsynchronise(ext23 + v23Frames), 3, 0xC0)},
        {"v2.4 frames unsynchronised with data length", Tag(v24Frames(0x03), 4)},
        {"v2.4 frames unsynchronised", Tag(v24Frames(0x02), 4, 0x80)},
        {"v2.4 tag flag only", v24TagUnsync},
        {"v2.4 footer", TagWithFooter(v24Frames(0x00))},
        {"v2.4 footer, extended header, unsynchronised", TagWithFooter(ext24 + v24Frames(0x03), 0xC0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Tagged(c.tag);
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Title, title);
        EXPECT_EQ(EditorTagSet.Comment, QStringLiteral("\u00FF\u00FF"));
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), cover);
        EXPECT_EQ(AudioOf(path), ReadAll(PlainMp3()));
        EXPECT_EQ(AudioStart(path), c.tag.size() + 1);
    }
}

// Compressed and encrypted frames cannot be read: they are stepped over, and the frames
// after them are read.
TEST_F(VersionsTest, CompressedAndEncryptedFramesAreSteppedOver) {
    const QByteArray garbled("\x78\x9C\x01\x02\x03", 5);
    struct Case {
        const char* name;
        QByteArray tag;
    } cases[] = {
        {"v2.4 compressed", Tag(Frame24("TIT2", Syncsafe(20) + garbled, 0x09) + Frame24("TALB", TextBody("B")), 4)},
        {"v2.4 encrypted", Tag(Frame24("TIT2", QByteArray("\x80", 1) + garbled, 0x04) + Frame24("TALB", TextBody("B")), 4)},
        {"v2.3 compressed", Tag(Frame("TIT2", QByteArray("\0\0\0\x14", 4) + garbled, QByteArray("\0\x80", 2)) +
                                Frame("TALB", TextBody("B")))},
        {"v2.3 encrypted", Tag(Frame("TIT2", QByteArray("\x80", 1) + garbled, QByteArray("\0\x40", 2)) +
                               Frame("TALB", TextBody("B")))},
    };
    for (const Case& c : cases) {
        ReadId3v2Tag(Tagged(c.tag), 1);
        EXPECT_EQ(EditorTagSet.Title, "") << c.name;
        EXPECT_EQ(EditorTagSet.Album, "B") << c.name;
    }
    // A group byte is no part of the text.
    ReadId3v2Tag(Tagged(Tag(Frame("TIT2", QByteArray("\x05", 1) + TextBody("Grouped"), QByteArray("\0\x20", 2)))), 1);
    EXPECT_EQ(EditorTagSet.Title, "Grouped");
    ReadId3v2Tag(Tagged(Tag(Frame24("TIT2", QByteArray("\x05", 1) + TextBody("Grouped"), 0x40), 4)), 1);
    EXPECT_EQ(EditorTagSet.Title, "Grouped");
}

// A reader that wants no picture walks over the pictures without reading them: every other
// frame reads as in a whole read, after a cover of any size, in every version and layout.
TEST_F(VersionsTest, PicturesWalkedOverLeaveTheOtherFramesAsTheyAre) {
    // 327,680 bytes: a plain size with no high bit (00 05 00 00), 81,920 when read syncsafe.
    const QByteArray apic = QByteArray("\0image/jpeg\0\3\0", 14) + QByteArray(327680 - 14, '\xAB');
    const QByteArray pic = QByteArray("\0JPG\3\0", 6) + QByteArray(200000, '\xAB');
    const QByteArray texts3 = Frame("TIT2", TextBody("T")) + Frame("TPE1", TextBody("A"));
    const QByteArray texts4 = Frame24("TIT2", TextBody("T")) + Frame24("TPE1", TextBody("A"));
    const struct {
        const char* name;
        QByteArray tag;
    } cases[] = {
        {"v2.3", Tag(Frame("APIC", apic) + texts3, 3, 0, 100)},
        {"v2.3 unsynchronised", Tag(Unsynchronise(Frame("APIC", apic) + texts3), 3, 0x80)},
        {"v2.4", Tag(Frame24("APIC", apic) + texts4, 4, 0, 100)},
        {"v2.4 plain sizes", Tag(QByteArray("APIC\0\x05\0\0\0\0", 10) + apic + Frame24("TIT2", TextBody("T")) +
                                     QByteArray("TPE1\0\0\0\x02\0\0", 10) + TextBody("A"), 4)},
        {"v2.2", Tag(Frame22("PIC", pic) + Frame22("TT2", TextBody("T")) + Frame22("TP1", TextBody("A")), 2)},
        {"v2.4 picture last", Tag(texts4 + Frame24("APIC", apic), 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Tagged(c.tag);
        Id3v2Frames whole, walked;
        ASSERT_TRUE(whole.Read(path));
        ASSERT_TRUE(walked.Read(path, false));
        EXPECT_EQ(walked.TagEnd(), whole.TagEnd());
        ASSERT_EQ(walked.Frames().size(), whole.Frames().size());
        ASSERT_EQ(whole.Frames().size(), 3u);
        for (size_t i = 0; i < whole.Frames().size(); ++i) {
            const Id3v2Frame& w = whole.Frames()[i];
            const Id3v2Frame& f = walked.Frames()[i];
            EXPECT_EQ(f.Id, w.Id);
            if (w.Id == "APIC") {
                EXPECT_TRUE(w.Readable);
                EXPECT_GT(w.Body.size(), 200000);
                EXPECT_FALSE(f.Readable);
                EXPECT_TRUE(f.Body.isEmpty());
            } else {
                EXPECT_EQ(f.Readable, w.Readable);
                EXPECT_EQ(f.Body.toByteArray(), w.Body.toByteArray()) << f.Id.constData();
                EXPECT_EQ(ReadTextFrame(f), ReadTextFrame(w));
            }
        }
        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.Title, "T");
        EXPECT_EQ(EditorTagSet.Artist, "A");
    }
}

// A picture walked over with many frames behind it (tens of kilobytes, read in pieces that
// grow as the walk goes on): every frame after it is read as the whole-tag read gives it, and
// the audio behind the tag is found.
TEST_F(VersionsTest, FramesFarBehindAPictureWalkedOverAreReadWhole) {
    const QByteArray apic = QByteArray("\0image/jpeg\0\3\0", 14) + QByteArray(50000, '\xAB');
    for (const int version : {3, 4}) {
        SCOPED_TRACE(version);
        const auto frame = [&](const char* id, const QByteArray& body) {
            return version == 4 ? Frame24(id, body) : Frame(id, body);
        };
        QByteArray frames = frame("TIT2", TextBody("Before")) + frame("APIC", apic);
        // Frames of differing sizes, so that their edges fall on no round offset.
        for (int i = 0; i < 400; ++i)
            frames += frame("TXXX", TextBody(QStringLiteral("desc %1").arg(i).toUtf8() + QByteArray(1, '\0') +
                                             QByteArray(i % 97 + 10, char('a' + i % 26))));
        frames += frame("TPE1", TextBody("After"));
        const QString path = Tagged(Tag(frames, version, 0, 3000));
        Id3v2Frames whole, walked;
        ASSERT_TRUE(whole.Read(path));
        ASSERT_TRUE(walked.Read(path, false));
        ASSERT_EQ(whole.Frames().size(), 403u);
        ASSERT_EQ(walked.Frames().size(), whole.Frames().size());
        for (size_t i = 0; i < whole.Frames().size(); ++i) {
            if (whole.Frames()[i].Id == "APIC") continue;
            EXPECT_EQ(walked.Frames()[i].Body.toByteArray(), whole.Frames()[i].Body.toByteArray()) << i;
        }
        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.Title, "Before");
        EXPECT_EQ(EditorTagSet.Artist, "After");
        EXPECT_EQ(ReadLibraryTrackTag(path), ReadLibraryTrackTag(PlainMp3()));
    }
}

// The walk of every version steps over every frame whose size fits, listed or not, whatever its
// ID (a lower-case "Date" an old tagger wrote, bytes that are no characters), and ends only at
// padding and at a size that does not fit.
TEST_F(VersionsTest, WalkEndsAndSteps) {
    const QByteArray title24 = Frame24("TIT2", TextBody("T"));
    struct Case {
        const char* name;
        QByteArray tag;
        const char* title;
    } cases[] = {
        {"v2.4 frames stepped over", Tag(Frame24("RVA2", "xxxx") + Frame24("SEEK", "1234") + title24, 4), "T"},
        {"v2.4 unknown ID stepped over", Tag(Frame24("RGAD", "xxxx") + Frame24("XRV2", "x") + title24, 4), "T"},
        {"v2.4 lower-case ID stepped over", Tag(Frame24("rgad", "xxxx") + title24, 4), "T"},
        {"v2.4 ID of control bytes stepped over", Tag(Frame24("\x01\x02\x03\x04", "xxxx") + title24, 4), "T"},
        {"v2.3 frame named Date stepped over", Tag(Frame("Date", TextBody("2001")) + Frame("TIT2", TextBody("T"))), "T"},
        {"v2.3 zero bytes end", Tag(QByteArray(10, '\0') + Frame("TIT2", TextBody("T"))), ""},
        {"v2.4 size past the tag ends", Tag(QByteArray("RGAD\0\0\x10\0\0\0", 10) + title24, 4), ""},
        {"v2.4 zero bytes end", Tag(QByteArray(10, '\0') + title24, 4), ""},
        // A chapter whose own frames fit, with a long title: read syncsafe, as written.
        {"v2.4 chapter with a long title",
         Tag(Frame24("CHAP", QByteArray("ch0\0", 4) + QByteArray(16, '\0') + Frame24("TIT2", TextBody(QByteArray(200, 'L')))) +
                 title24, 4, 0, 100),
         "T"},
        {"v2.4 size not syncsafe", Tag(QByteArray("TXXX\0\0\0\x80\0\0", 10) + QByteArray(128, 'x') + title24, 4), "T"},
        // Plain sizes without a high bit (256 reads as 128 syncsafe), as some taggers write.
        {"v2.4 plain sizes", Tag(QByteArray("TXXX\0\0\x01\0\0\0", 10) + QByteArray(256, 'x') + title24, 4), "T"},
        {"v2.4 syncsafe 256", Tag(QByteArray("TXXX\0\0\x02\0\0\0", 10) + QByteArray(256, 'x') + title24, 4), "T"},
        // A podcast's tag: a long text, the title, chapter frames, padding. The walk ends at the
        // chapters; read as plain numbers the text's size would swallow the title and land in
        // the padding.
        {"v2.4 chapters after the texts",
         Tag(Frame24("TXXX", QByteArray(200, 'x')) + title24 + Frame24("CTOC", QByteArray(20, 'c')) +
                 Frame24("CHAP", QByteArray(30, 'h')) + QByteArray(300, '\0'), 4),
         "T"},
        {"v2.3 RVA2 stepped over", Tag(Frame("RVA2", "xxxx") + Frame("TIT2", TextBody("T"))), "T"},
        {"v2.3 v2.2 ID padded by a zero", Tag(Frame("XYZ\0", "xx") + Frame("TT2\0", TextBody("T"))), "T"},
        {"v2.3 v2.2 ID padded by a blank", Tag(Frame("XYZ ", "xx") + Frame("TT2 ", TextBody("T")) + Frame("TIT2", TextBody("U"))),
         "T"},
        {"v2.3 odd ID beginning with T stepped over", Tag(Frame("Tt2 ", TextBody("T")) + Frame("TIT2", TextBody("U"))), "U"},
        {"v2.3 flagged extended header", Tag(QByteArray("\0\0\0\x06\0\0\0\0\0\0", 10) + Frame("TIT2", TextBody("T")), 3, 0x40), "T"},
        {"v2.3 extended-header flag, no extended header", Tag(Frame("TIT2", TextBody("T")), 3, 0x40), "T"},
        {"v2.4 extended-header flag, no extended header", Tag(title24, 4, 0x40, 10), "T"},
        {"v2.2 unknown ID stepped over", Tag(Frame22("XYZ", "ab") + Frame22("TT2", TextBody("T")), 2), "T"},
        {"v2.2 odd ID stepped over", Tag(Frame22("x!z", "ab") + Frame22("TT2", TextBody("T")), 2), "T"},
        {"v2.2 zero bytes end", Tag(Frame22("\0\0\0", "ab") + Frame22("TT2", TextBody("T")), 2), ""},
        {"v2.2 encrypted meta stepped over", Tag(Frame22("CRM", "ab") + Frame22("TT2", TextBody("T")), 2), "T"},
        {"v2.2 compressed tag", Tag(Frame22("TT2", TextBody("T")), 2, 0x40), ""},
        {"v2.2 frame past the tag", Tag(Frame22("TT2", TextBody("T")) + QByteArray("TAL\0\0\x50", 6), 2), "T"},
        {"v2.4 extended header past the tag", Tag(Syncsafe(5000) + title24, 4, 0x40), ""},
    };
    for (const Case& c : cases) {
        ReadId3v2Tag(Tagged(c.tag), 1);
        EXPECT_EQ(EditorTagSet.Title, c.title) << c.name;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writes into files whose tag is v2.4 or v2.2: a v2.3 tag with every frame v2.3 can hold.

namespace {

// What mutagen reads of a file's ID3v2 tag, one line per frame.
const char* kVersionsMutagenDump = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print("version", t.version[1])
for f in t.values():
    if f.FrameID == "APIC":
        print("APIC", int(f.type), f.mime, f.desc, len(f.data))
    elif f.FrameID in ("COMM", "USLT"):
        print(f.FrameID, f.lang, f.desc + "|" + str(f.text if f.FrameID == "USLT" else f.text[0]))
    elif f.FrameID == "TXXX":
        print("TXXX", f.desc + "|" + "/".join(f.text))
    elif f.FrameID == "SYLT":
        print("SYLT", "/".join("%s@%d" % (t.replace("\n", "^"), ms) for t, ms in f.text))
    elif f.FrameID == "IPLS":
        print("IPLS", "/".join("%s=%s" % (a, b) for a, b in f.people))
    elif hasattr(f, "text"):
        print(f.FrameID, "/".join(str(x) for x in f.text))
    else:
        print(f.FrameID)
)PY";

QStringList MutagenLines(const QString& path) {
    return QString::fromUtf8(Mutagen(QString::fromLatin1(kVersionsMutagenDump), {path})).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TagLibText(const std::multimap<std::string, QString>& view, const char* id) {
    const auto it = view.find(id);
    return it == view.end() ? QStringLiteral("<none>") : it->second;
}

// A v2.4 tag by mutagen with the frames of every kind the writer converts or drops.
const char* kMutagenV24Full = R"PY(
import sys
from mutagen.id3 import (ID3, TPE1, TALB, TIT2, TRCK, TDRC, TDOR, TCON, TPE2, TLEN, COMM, APIC, TXXX, SYLT,
                         USLT, TCOM, TIPL, TMCL, TSOP, TMOO, TDRL, RVA2, PRIV, WOAR)
path, jpeg, artist, album, title, band, comment, desc, lyric = sys.argv[1:10]
t = ID3()
t.add(TPE1(encoding=3, text=artist))
t.add(TALB(encoding=3, text=album))
t.add(TIT2(encoding=3, text=title))
t.add(TRCK(encoding=3, text="1/12"))
t.add(TDRC(encoding=3, text="2004-05-06T12:30"))
t.add(TDOR(encoding=3, text="1990-01-02"))
t.add(TCON(encoding=3, text="17"))
t.add(TPE2(encoding=3, text=band))
t.add(TLEN(encoding=3, text="185500"))
t.add(TCOM(encoding=3, text=[artist, "Bach"]))
t.add(COMM(encoding=3, lang="jpn", desc=desc, text=comment))
t.add(TXXX(encoding=3, desc="CATALOG", text="ABC-123"))
t.add(TXXX(encoding=3, desc=desc, text=comment))
t.add(USLT(encoding=3, lang="eng", desc="", text=lyric))
t.add(TIPL(encoding=3, people=[["producer", artist], ["mixer", "Mix"]]))
t.add(TMCL(encoding=3, people=[["piano", "Keys"]]))
t.add(TSOP(encoding=3, text="Sort"))
t.add(TMOO(encoding=3, text="Calm"))
t.add(TDRL(encoding=3, text="2005"))
t.add(RVA2(desc="track", channel=1, gain=-3.5, peak=0.9))
t.add(PRIV(owner="owner@example", data=b"\x00\xff\xe0\x01"))
t.add(WOAR(url="http://artist.example/"))
t.add(APIC(encoding=3, mime="image/png", type=4, desc="back", data=b"\x89PNG...."))
t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc=desc, data=open(jpeg, "rb").read()))
t.add(SYLT(encoding=3, lang="eng", format=2, type=1, desc=desc, text=[(lyric, 1000), ("\nsecond", 4000)]))
t.save(path)
)PY";

TEST_F(VersionsTest, WriteIntoV24KeepsEveryFrameV23Holds) {
    const QByteArray cover = BigCover();
    const QString coverFile = Data() + QStringLiteral("big.jpg");
    WriteAll(coverFile, cover);
    for (const Texts& s : kTexts) {
        SCOPED_TRACE(s.name);
        const QString track = CopyTo(PlainMp3(), QStringLiteral("full.mp3"));
        Mutagen(QString::fromLatin1(kMutagenV24Full),
                {track, coverFile, s.artist, s.album, s.title, s.band, s.comment, s.description, s.lyric});
        const QByteArray audio = AudioOf(track);
        ASSERT_EQ(audio, ReadAll(PlainMp3()));

        // The tag panel's write: read, change the title, write.
        ReadId3v2Tag(track, 0);
        EditorTagSet.Title = s.title + QStringLiteral(" (live)");
        NewCoverFlag = false;
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
        ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
        EXPECT_EQ(AudioOf(track), audio);
        const QByteArray bytes = ReadAll(track);
        EXPECT_EQ(bytes.left(6), QByteArray("ID3\3\0\0", 6));  // v2.3, no unsynchronisation

        int version = 0;
        const auto tl = TagLibView(track, &version);
        EXPECT_EQ(version, 3);
        EXPECT_EQ(TagLibText(tl, "TPE1"), s.artist);
        EXPECT_EQ(TagLibText(tl, "TALB"), s.album);
        EXPECT_EQ(TagLibText(tl, "TIT2"), s.title + QStringLiteral(" (live)"));
        EXPECT_EQ(TagLibText(tl, "TPE2"), s.band);
        EXPECT_EQ(TagLibText(tl, "TRCK"), "1/12");
        EXPECT_EQ(TagLibText(tl, "TDRC"), "2004-05-06T12:30");  // TYER, TDAT and TIME together
        EXPECT_EQ(TagLibText(tl, "TLEN"), "185500");
        EXPECT_EQ(TagLibText(tl, "COMM"), s.comment);
        EXPECT_EQ(TagLibText(tl, "USLT"), s.lyric);
        EXPECT_EQ(tl.count("TXXX"), 2u);
        EXPECT_EQ(tl.count("APIC"), 2u);
        for (const char* gone : {"TMOO", "TDRL", "RVA2"}) EXPECT_EQ(tl.count(gone), 0u) << gone;
        // The sort orders are kept: iTunes and TagLib read them in v2.3.
        EXPECT_EQ(TagLibText(tl, "TSOP"), "Sort");

        const QStringList lines = MutagenLines(track);
        const auto has = [&](const QString& line) {
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
        };
        has(QStringLiteral("version 3"));
        has(QStringLiteral("TPE1 ") + s.artist);
        has(QStringLiteral("TIT2 ") + s.title + QStringLiteral(" (live)"));
        has(QStringLiteral("TRCK 1/12"));
        has(QStringLiteral("TYER 2004"));
        has(QStringLiteral("TDAT 0605"));
        has(QStringLiteral("TIME 1230"));
        has(QStringLiteral("TORY 1990"));
        has(QStringLiteral("TCON (17)"));
        has(QStringLiteral("TCOM %1/Bach").arg(s.artist));
        // The two values are one v2.3 text, as v2.3 readers (ours too) take it.
        Id3v2Frames written;
        ASSERT_TRUE(written.Read(track));
        int tcom = 0;
        for (const Id3v2Frame& f : written.Frames()) {
            if (f.Id != "TCOM") continue;
            ++tcom;
            EXPECT_EQ(ReadTextFrame(f), QStringLiteral("%1/Bach").arg(s.artist));
        }
        EXPECT_EQ(tcom, 1);
        has(QStringLiteral("COMM jpn %1|%2").arg(s.description, s.comment));
        has(QStringLiteral("TXXX CATALOG|ABC-123"));
        has(QStringLiteral("TXXX %1|%2").arg(s.description, s.comment));
        has(QStringLiteral("USLT eng |") + s.lyric);
        // TIPL and TMCL in one IPLS: the credits, then the musicians, as mutagen converts them.
        const QStringList ipls = lines.filter(QRegularExpression(QStringLiteral("^IPLS ")));
        ASSERT_EQ(ipls.size(), 1);
        EXPECT_TRUE(ipls[0].contains(QStringLiteral("producer=%1/mixer=Mix").arg(s.artist))) << ipls[0].toStdString();
        EXPECT_TRUE(ipls[0].contains(QStringLiteral("piano=Keys"))) << ipls[0].toStdString();
        has(QStringLiteral("APIC 3 image/jpeg %1 %2").arg(s.description).arg(cover.size()));
        has(QStringLiteral("APIC 4 image/png back 8"));
        has(QStringLiteral("SYLT %1@1000/^second@4000").arg(s.lyric));
        has(QStringLiteral("PRIV"));
        has(QStringLiteral("WOAR"));
        for (const QString& line : lines)
            for (const char* gone : {"TMOO", "TDRL", "RVA2", "TDRC", "TIPL", "TMCL"})
                EXPECT_FALSE(line.startsWith(QLatin1String(gone))) << line.toStdString();
        EXPECT_TRUE(bytes.contains(QByteArray("owner@example\0\x00\xff\xe0\x01", 18)));

        // Our reader gives the same texts back, and the cover.
        ReadId3v2Tag(track, 0);
        EXPECT_EQ(EditorTagSet.Artist, s.artist);
        EXPECT_EQ(EditorTagSet.Year, "2004");
        EXPECT_EQ(EditorTagSet.Track, "1/12");
        EXPECT_EQ(EditorTagSet.Comment, s.comment);
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), cover);
    }
}

// A v2.2 tag of an old encoder written as v2.3: every frame in its four-letter form, the PIC
// as an APIC with a MIME type; the texts re-encoded; frames v2.3 has no ID for dropped.
TEST_F(VersionsTest, WriteIntoV22KeepsItsFramesAsV23) {
    const QString track = CopyTo(Tagged(V22Tag(Jpeg())), QStringLiteral("v22.mp3"));
    const QByteArray audio = AudioOf(track);
    ReadId3v2Tag(track, 2);
    QuickTagSet.Album = QStringLiteral("New Album");
    ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile()));
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
    EXPECT_EQ(AudioOf(track), audio);

    int version = 0;
    const auto tl = TagLibView(track, &version);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(TagLibText(tl, "TIT2"), QStringLiteral("Звезда"));
    EXPECT_EQ(TagLibText(tl, "TALB"), "New Album");
    EXPECT_EQ(TagLibText(tl, "TRCK"), "3/9");
    EXPECT_EQ(TagLibText(tl, "TPE2"), "Various Artists");

    const QStringList lines = MutagenLines(track);
    for (const QString& line : {QStringLiteral("version 3"), QStringLiteral("TIT2 Звезда"), QStringLiteral("TPE1 Old Artist"),
                                QStringLiteral("TYER 1987"), QStringLiteral("TCON (13)"), QStringLiteral("TXXX key|value"),
                                QStringLiteral("COMM eng desc|An old comment"), QStringLiteral("TCMP 1"), QStringLiteral("USLT eng |words"),
                                QStringLiteral("SYLT Old@500/-er@700/^next@2000"),
                                QStringLiteral("APIC 3 image/jpeg front %1").arg(Jpeg().size())})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
    EXPECT_FALSE(ReadAll(track).contains("TCP"));

    // The cover is read back from the written tag.
    ReadId3v2Tag(track, 0);
    EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), Jpeg());
}

// The switches act on converted frames as on v2.3 ones, and an unsynchronised v2.4 source
// gives a plain v2.3 tag with its frames' bytes restored.
TEST_F(VersionsTest, WriteIntoUnsynchronisedV24FollowsTheSwitches) {
    const QByteArray priv = QByteArray("own\0\xFF\xE0\xFF\0", 8);
    const QByteArray front = QByteArray("\0image/jpeg\0\3\0", 14) + Jpeg();
    const QByteArray back = QByteArray("\3image/png\0\4b\0", 14) + "PNG";
    const QByteArray frames = Frame24("TIT2", TextBody("Old"), 0x03) + Frame24("PRIV", priv, 0x03) +
                              Frame24("APIC", front, 0x03) + Frame24("APIC", back, 0x02) +
                              Frame24("TSOP", TextBody("sort"), 0x02) + Frame24("TXXX", QByteArray("\3k\0v", 4), 0x02);
    const QString track = Tagged(TagWithFooter(frames, 0x80));
    const QByteArray audio = AudioOf(track);
    ASSERT_EQ(audio, ReadAll(PlainMp3()));
    EditorTagSet.Title = QStringLiteral("New");
    struct Case {
        const char* name;
        bool discardOthers, discardUnlisted;
        bool priv, front, back, txxx;
    } cases[] = {
        {"defaults", false, false, true, true, true, true},
        {"discard other pictures", true, false, true, true, false, true},
        {"discard unlisted", false, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        TagSelection[11] = c.discardOthers;
        TagSelection[12] = c.discardUnlisted;
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile())) << c.name;
        const QByteArray out = ReadAll(TempTagFile());
        EXPECT_EQ(out.left(6), QByteArray("ID3\3\0\0", 6)) << c.name;
        EXPECT_EQ(AudioOf(TempTagFile()), audio) << c.name;
        EXPECT_EQ(out.contains(Frame("PRIV", priv)), c.priv) << c.name;
        EXPECT_EQ(out.contains(Frame("APIC", front)), c.front) << c.name;
        EXPECT_EQ(out.contains(Frame("APIC", QByteArray("\0image/png\0\4b\0", 14) + "PNG")), c.back) << c.name;
        EXPECT_EQ(out.contains(Frame("TXXX", QByteArray("\0k\0v", 4))), c.txxx) << c.name;
        EXPECT_EQ(out.contains(Frame("TSOP", TextBody("sort"))), c.txxx) << c.name;
        EXPECT_FALSE(out.contains("Old")) << c.name;
        EXPECT_FALSE(out.contains("3DI")) << c.name;
    }
}

}  // namespace

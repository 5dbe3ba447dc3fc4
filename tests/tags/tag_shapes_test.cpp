// Tags in the shapes other taggers leave them, through the engine's writers, judged on the raw
// frames written (IDs counted, bytes compared) and by mutagen: a frame named "Date", UTF-8 and
// UTF-16BE texts in a v2.3 tag, v2.4 texts ending in empty values, iTunes' v2.2 frames, a
// year in TDRC beside TYER or only in TDRL or TDOR, several frames of one text ID, compressed
// frames written inflated, and the bound on what a tag's compressed frames inflate to.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "tests/support/sanitizers.h"
#include "tests/tags/tagtest.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace tagtest;
using testsupport::ReadAll;

namespace tag_shapes {

class TagShapesTest : public TagTest {};

enum class Writer { Panel, Quick };
const char* Name(Writer w) { return w == Writer::Panel ? "panel write" : "quick retag"; }

// The file the writer writes from `source`, read as the writer's command reads it, changed by
// `change` (given the tag set's fields to change), unchanged without.
struct Fields {
    QString* title;
    QString* year;
};
QString Written(Writer w, const QString& source, const std::function<void(const Fields&)>& change = {}) {
    const QString out = Scratch() + QStringLiteral("/out.mp3");
    if (w == Writer::Panel) {
        ReadId3v2Tag(source, 0);
        EditorTagSet.Band = Tag2Panel.VaIndex == 1 ? QStringLiteral("Various Artists") : QString();
        if (change) change({&EditorTagSet.Title, &EditorTagSet.Year});
        EXPECT_TRUE(WriteId3v2Tag(source, out)) << Id3v2WriteRefusal().toStdString();
    } else {
        ReadId3v2Tag(source, 2);
        if (change) change({&QuickTagSet.Title, &QuickTagSet.Year});
        EXPECT_TRUE(WriteQuickId3v2Tag(source, out)) << Id3v2WriteRefusal().toStdString();
    }
    return out;
}

QByteArray BigEndianSize(qint64 n) {
    return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n);
}

QByteArray Utf8Body(const QString& text) { return QByteArray(1, '\3') + text.toUtf8(); }
QByteArray Utf16BeBody(const QString& text) {
    QByteArray b(1, '\2');
    for (const QChar c : text) b.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return b;
}

// A frame an old tagger named "Date" (lower-case, no frame ID of the standard) in the middle of
// a v2.3 tag, and a v2.4 tag with one of control bytes: every frame after it is read, and
// every writer keeps it as stored.
TEST_F(TagShapesTest, FramesOfAnyIdAreSteppedOverAndKept) {
    const QByteArray date = Frame("Date", TextBody("2001-02-03"));
    const QByteArray artist = Frame("TPE1", TextBody("Artist"));
    const QByteArray comment = Frame("COMM", QByteArray("\0eng\0Comment", 12));
    const QString v23 = Tagged(Tag(Frame("TIT2", TextBody("Title")) + date + artist + Frame("TALB", TextBody("Album")) +
                                   comment + Frame("TCON", TextBody("Rock"))));
    const QByteArray odd = QByteArray("\x01\x02\x03\x04", 4) + Syncsafe(3) + QByteArray(2, '\0') + "abc";
    const QString v24 = Tagged(Tag(Frame24("TIT2", TextBody("Title")) + odd + Frame24("TPE1", TextBody("Artist")), 4));
    ReadId3v2Tag(v23, 0);
    EXPECT_EQ(EditorTagSet.Artist, "Artist");
    EXPECT_EQ(EditorTagSet.Comment, "Comment");
    EXPECT_EQ(EditorTagSet.Genre, "Rock");
    ReadId3v2Tag(v24, 1);
    EXPECT_EQ(EditorTagSet.Artist, "Artist");
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        const QList<RawFrame> frames = RawFrames(Written(w, v23));
        EXPECT_EQ(FrameBytes(frames, "Date"), date);
        EXPECT_EQ(FrameBytes(frames, "TPE1"), artist);
        EXPECT_EQ(CountOf(frames, "TALB"), 1);
        EXPECT_EQ(CountOf(frames, "COMM"), 1);
        EXPECT_EQ(CountOf(frames, "TCON"), 1);
        EXPECT_EQ(RawFrames(Written(w, v24)).size(), 2) << "TIT2 and TPE1; the frame of no ID is not kept";
    }
}

// UTF-8 and UTF-16BE texts (encodings 3 and 2) in a v2.3 tag, as some taggers write them: read
// as mutagen reads them; left as read they stay as stored; a changed one is written in the
// program's encodings, once.
TEST_F(TagShapesTest, EveryEncodingIsReadInEveryVersion) {
    const QString title = QStringLiteral("T\u00EFtle \u0416");
    const QString artist = QStringLiteral("\u00C4rtist");
    const QByteArray titleFrame = Frame("TIT2", Utf8Body(title));
    const QByteArray artistFrame = Frame("TPE1", Utf16BeBody(artist));
    const QByteArray commentFrame = Frame("COMM", QByteArray("\3eng\0", 5) + QStringLiteral("Comm\u00E9nt").toUtf8());
    const QString source = Tagged(Tag(titleFrame + artistFrame + commentFrame));
    const QJsonObject m = QJsonDocument::fromJson(Mutagen(QStringLiteral(R"PY(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print(json.dumps({"TIT2": str(t["TIT2"]), "TPE1": str(t["TPE1"]), "COMM": t.getall("COMM")[0].text[0]}))
)PY"), {source})).object();
    ReadId3v2Tag(source, 0);
    EXPECT_EQ(EditorTagSet.Title, title);
    EXPECT_EQ(EditorTagSet.Title, m.value("TIT2").toString());
    EXPECT_EQ(EditorTagSet.Artist, m.value("TPE1").toString());
    EXPECT_EQ(EditorTagSet.Comment, m.value("COMM").toString());
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        QList<RawFrame> frames = RawFrames(Written(w, source));
        EXPECT_EQ(FrameBytes(frames, "TIT2"), titleFrame);
        EXPECT_EQ(FrameBytes(frames, "TPE1"), artistFrame);
        EXPECT_EQ(FrameBytes(frames, "COMM"), commentFrame);
        EXPECT_EQ(CountOf(frames, "COMM"), 1);
        frames = RawFrames(Written(w, source, [](const Fields& f) { *f.title = QStringLiteral("New"); }));
        EXPECT_EQ(CountOf(frames, "TIT2"), 1);
        EXPECT_EQ(FrameBytes(frames, "TIT2"), Frame("TIT2", TextBody("New")));
        EXPECT_EQ(FrameBytes(frames, "TPE1"), artistFrame);
    }
}

// v2.4 texts whose values end empty ("Gloria" with a double terminator) are written into v2.3
// without the empty values ("Gloria"); the values between are joined with "/". A text of only
// empty values (a UTF-16 text of zeros) is an empty frame, kept as stored: the encoding byte
// alone would be a frame readers drop.
TEST_F(TagShapesTest, EmptyValuesAreNotJoined) {
    const QString source =
        Tagged(Tag(Frame24("TIT2", QByteArray("\3Gloria\0\0", 9)) + Frame24("TALB", QByteArray("\1\xFF\xFE\0\0\0\0\0\0\0\0", 11)) +
                       Frame24("TPE1", QByteArray("\3A\0\0B\0", 6)) + Frame24("TCOM", TextBody("Composer")),
                   4));
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        const QList<RawFrame> frames = RawFrames(Written(w, source));
        EXPECT_EQ(FrameBytes(frames, "TIT2"), Frame("TIT2", TextBody("Gloria")));
        EXPECT_EQ(FrameBytes(frames, "TALB"), Frame("TALB", QByteArray("\1\xFF\xFE\0\0\0\0\0\0\0\0", 11)));
        EXPECT_EQ(FrameBytes(frames, "TPE1"), Frame("TPE1", TextBody("A/B")));
        EXPECT_EQ(CountOf(frames, "TALB"), 1);
    }
}

// Every frame of mutagen's v2.2 table is read under the v2.3 ID mutagen gives it (iTunes'
// grouping and movement frames GP1, MVN and MVI among them), and a write keeps them.
TEST_F(TagShapesTest, V22FramesTakeMutagensV23Ids) {
    const QJsonObject table = QJsonDocument::fromJson(Mutagen(QStringLiteral(R"PY(
import json, mutagen.id3._frames as f
print(json.dumps({k: v.__base__.__name__ for k, v in f.Frames_2_2.items()}))
)PY"), {})).object();
    ASSERT_GT(table.size(), 60);
    QByteArray frames;
    QStringList expected;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString v23 = it.value().toString();
        if (v23 == QLatin1String("Frame")) continue;  // CRM: encrypted, no v2.3 frame
        frames += Frame22(it.key().toLatin1().constData(), TextBody("x"));
        expected << v23;
    }
    Id3v2Frames tag;
    ASSERT_TRUE(tag.Read(Tagged(Tag(frames, 2))));
    QStringList got;
    for (const Id3v2Frame& f : tag.Frames()) got << QString::fromLatin1(f.Id);
    EXPECT_EQ(got, expected);

    const QString itunes = Tagged(Tag(Frame22("TT2", TextBody("Title")) + Frame22("GP1", TextBody("Grouping")) +
                                          Frame22("MVN", TextBody("Allegro")) + Frame22("MVI", TextBody("1")),
                                      2));
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        const QList<RawFrame> written = RawFrames(Written(w, itunes));
        EXPECT_EQ(FrameBytes(written, "GRP1"), Frame("GRP1", TextBody("Grouping")));
        EXPECT_EQ(FrameBytes(written, "MVNM"), Frame("MVNM", TextBody("Allegro")));
        EXPECT_EQ(FrameBytes(written, "MVIN"), Frame("MVIN", TextBody("1")));
    }
}

// The year: TDRC (or TYER, whichever comes first), else TDRL, else TDOR, shown and written as
// the one TYER; several frames of a text ID, readable or not, empty or not, become the one
// written. With the year switch off the year shown goes with the empty frames beside it, which
// hold nothing; a frame that cannot be read stays.
TEST_F(TagShapesTest, OneFramePerTextIdAndTheYear) {
    const QByteArray title = Frame24("TIT2", TextBody("Title"));
    struct Case {
        const char* name;
        QByteArray tag;
        const char* year;     // as read
        const char* origin;   // the TORY written, when any
        int yearsLeft;        // the TYER frames left when the year is not written
    } cases[] = {
        {"TDRC with TYER", Tag(title + Frame24("TDRC", TextBody("2004-05-06")) + Frame24("TYER", TextBody("1999")), 4), "2004", "", 0},
        {"TDRL alone", Tag(title + Frame24("TDRL", TextBody("2003-01-02")), 4), "2003", "", 0},
        {"TDOR alone", Tag(title + Frame24("TDOR", TextBody("1975")), 4), "1975", "1975", 0},
        {"TDOR and TDRL", Tag(title + Frame24("TDOR", TextBody("1975")) + Frame24("TDRL", TextBody("2003")), 4), "2003", "1975", 0},
        {"two TYER, the first empty", Tag(Frame("TIT2", TextBody("Title")) + Frame("TYER", TextBody("")) +
                                          Frame("TYER", TextBody("1988"))), "1988", "", 0},
        {"an encrypted TYER", Tag(Frame("TIT2", TextBody("Title")) + Frame("TYER", QByteArray("\x01xxxx", 5), QByteArray("\0\x40", 2)) +
                                  Frame("TYER", TextBody("1988"))), "1988", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Tagged(c.tag);
        ReadId3v2Tag(source, 1);
        EXPECT_EQ(EditorTagSet.Year, c.year);
        for (const Writer w : {Writer::Panel, Writer::Quick}) {
            SCOPED_TRACE(Name(w));
            QList<RawFrame> frames = RawFrames(Written(w, source));
            EXPECT_EQ(CountOf(frames, "TYER"), 1);
            EXPECT_EQ(FrameBytes(frames, "TYER").mid(11), c.year);
            if (*c.origin) {
                EXPECT_EQ(FrameBytes(frames, "TORY"), Frame("TORY", TextBody(c.origin)));
            }
            frames = RawFrames(Written(w, source, [](const Fields& f) {
                *f.year = QStringLiteral("2010");
                *f.title = QStringLiteral("New");
            }));
            EXPECT_EQ(CountOf(frames, "TYER"), 1);
            EXPECT_EQ(FrameBytes(frames, "TYER"), Frame("TYER", TextBody("2010")));
            EXPECT_EQ(CountOf(frames, "TIT2"), 1);
            // With the year switch off the year shown goes; a frame that cannot be read stays.
            TagSelection[4] = false;
            EXPECT_EQ(CountOf(RawFrames(Written(w, source)), "TYER"), c.yearsLeft);
            TagSelection[4] = true;
        }
    }
}

// The day and the time of a v2.4 date are written as TDAT and TIME whichever frame the year
// comes from (a TYER before the TDRC gives the year); a TDAT or TIME the tag holds itself is
// the one kept.
TEST_F(TagShapesTest, TheDayAndTimeOfADateStay) {
    const QByteArray title = Frame24("TIT2", TextBody("Title"));
    struct Case {
        const char* name;
        QByteArray tag;
        const char *year, *day, *time;
    } cases[] = {
        {"TYER before TDRC", Tag(title + Frame24("TYER", TextBody("1999")) + Frame24("TDRC", TextBody("1999-04-01T10:20")), 4),
         "1999", "0104", "1020"},
        {"TDRC before TYER", Tag(title + Frame24("TDRC", TextBody("2004-05-06T07:08")) + Frame24("TYER", TextBody("1999")), 4),
         "2004", "0605", "0708"},
        {"TDRC and its own TDAT", Tag(title + Frame24("TDRC", TextBody("2004-05-06")) + Frame24("TDAT", TextBody("0101")), 4),
         "2004", "0101", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Writer w : {Writer::Panel, Writer::Quick}) {
            SCOPED_TRACE(Name(w));
            const QList<RawFrame> frames = RawFrames(Written(w, Tagged(c.tag)));
            EXPECT_EQ(CountOf(frames, "TYER"), 1);
            EXPECT_EQ(FrameBytes(frames, "TYER"), Frame("TYER", TextBody(c.year)));
            EXPECT_EQ(CountOf(frames, "TDAT"), 1);
            EXPECT_EQ(FrameBytes(frames, "TDAT"), Frame("TDAT", TextBody(c.day)));
            EXPECT_EQ(CountOf(frames, "TIME"), c.time ? 1 : 0);
            if (c.time) {
                EXPECT_EQ(FrameBytes(frames, "TIME"), Frame("TIME", TextBody(c.time)));
            }
        }
    }
}

// Compressed v2.4 frames are written inflated into the v2.3 tag (FFmpeg reads no compressed
// v2.3 frame), whatever the data length indicator says: a lying indicator takes nothing of the
// frame, and the inflated bytes are what was compressed.
TEST_F(TagShapesTest, CompressedFramesAreWrittenInflated) {
    const QByteArray composer = TextBody(QByteArray(3000, 'c'));
    const QByteArray values = QByteArray("\3A\0B", 4);
    const QString source = Tagged(Tag(Frame24("TIT2", TextBody("Title")) + Compressed24("TCOM", composer, 100000000) +
                                          Compressed24("TPE1", values, 3),
                                      4));
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        const QString out = Written(w, source);
        const QList<RawFrame> frames = RawFrames(out);
        EXPECT_EQ(FrameBytes(frames, "TCOM"), Frame("TCOM", composer));
        EXPECT_EQ(FrameBytes(frames, "TPE1"), Frame("TPE1", TextBody("A/B")));
        const QByteArray view = Mutagen(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print(t.version[1], str(t["TCOM"]) == "c" * 3000, "/".join(t["TPE1"].text))
)PY"), {out});
        EXPECT_EQ(view.trimmed(), "3 True A/B");
    }
}

// The bound on what a tag's compressed frames inflate to: 200 frames inflating to 64 MB in all
// are read and written (compressed); one byte more, at the top or inside a chapter, and the tag
// is refused: the writers leave the file as it is and say why, the readers read none of its
// frames.
TEST_F(TagShapesTest, CompressedFramesInflateToTheBoundAtMost) {
    const qint64 each = kMaxInflatedTotal / 200;
    const QByteArray frame = Compressed23("PRIV", QByteArray(each, '\0'));
    QByteArray frames;
    for (int i = 0; i < 199; ++i) frames += frame;
    frames += Compressed23("PRIV", QByteArray(kMaxInflatedTotal - 199 * each, '\0'));
    const QByteArray title = Frame("TIT2", TextBody("Title"));
    const QByteArray oneMore = Compressed23("PRIV", QByteArray(1, '\0'));
    const QByteArray chapterHead = QByteArray("ch1", 4) + QByteArray(16, '\0');
    const QByteArray atBound = Tag(title + frames);
    const QByteArray inChapterAtBound = Tag(title + Frame("CHAP", chapterHead + frames));
    const QByteArray beyond[] = {Tag(title + frames + oneMore), Tag(title + Frame("CHAP", chapterHead + frames + oneMore)),
                                 Tag(title + oneMore + Frame("CHAP", chapterHead + frames))};
    for (const QByteArray& tag : {atBound, inChapterAtBound}) {
        const QString path = Tagged(tag);
        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.Title, "Title");
        const QList<RawFrame> written = RawFrames(Written(Writer::Panel, path));
        EXPECT_EQ(written, RawFrames(path)) << "kept as stored";
    }
    for (const QByteArray& tag : beyond) {
        const QString path = Tagged(tag);
        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.Title, "");
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Title, "");
        const QString out = Scratch() + QStringLiteral("/out.mp3");
        EXPECT_FALSE(WriteId3v2Tag(path, out));
        EXPECT_TRUE(Id3v2WriteRefusal().contains(QStringLiteral("64 MB"))) << Id3v2WriteRefusal().toStdString();
        EXPECT_FALSE(WriteQuickId3v2Tag(path, out));
        EXPECT_EQ(ReadAll(path), tag + ReadAll(PlainMp3()));
    }
}

// The memory the engine takes over tags of 200 frames that each inflate to 64 MB (13 MB on
// disk), at the top, inside a chapter of a v2.3 and of a v2.4 tag: about the file and the bound,
// in a process whose address space is held to that. (The bound does not work beside
// AddressSanitizer's shadow memory, which goes without it.)
#if defined(TUNARIUM_ADDRESS_SANITIZER)
constexpr bool kAddressSpaceBound = false;
#else
constexpr bool kAddressSpaceBound = true;
#endif

TEST_F(TagShapesTest, TagsBeyondTheBoundTakeLittleMemory) {
    if (!kAddressSpaceBound) GTEST_SKIP() << "AddressSanitizer needs the address space unbounded";
    const QByteArray stream = Deflated(QByteArray(kMaxInflatedTotal, '\0'));
    QByteArray frames23, frames24;
    for (int i = 0; i < 200; ++i) {
        frames23 += Frame("PRIV", BigEndianSize(kMaxInflatedTotal) + stream, QByteArray("\0\x80", 2));
        frames24 += QByteArray("PRIV", 4) + Syncsafe(quint32(stream.size())) + QByteArray("\0\x08", 2) + stream;
    }
    const QByteArray head = QByteArray("ch1", 4) + QByteArray(16, '\0');
    const QByteArray tags[] = {Tag(Frame("TIT2", TextBody("T")) + frames23),
                               Tag(Frame("TIT2", TextBody("T")) + Frame("CHAP", head + frames23)),
                               Tag(Frame24("TIT2", TextBody("T")) + QByteArray("CHAP", 4) +
                                       Syncsafe(quint32(head.size() + frames24.size())) + QByteArray(2, '\0') + head + frames24,
                                   4)};
    for (const QByteArray& tag : tags) {
        const QString path = Tagged(tag);
        const int result = RunInBoundedChild(
            [&] {
                ReadId3v2Tag(path, 0);
                if (!ReadLibraryTrackTag(path).contains(QLatin1Char(':'))) return 1;
                const QString out = Scratch() + QStringLiteral("/out.mp3");
                if (WriteId3v2Tag(path, out) || WriteQuickId3v2Tag(path, out) || WriteFileNameId3v2Tag(path, out)) return 2;
                return Id3v2WriteRefusal().contains(QStringLiteral("64 MB")) ? 0 : 3;
            },
            120, tag.size() + 2 * kMaxInflatedTotal + (qint64(32) << 20));
        EXPECT_EQ(result, 0);
    }
}

}  // namespace tag_shapes

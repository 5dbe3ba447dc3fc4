// Tags as other programs leave them, read as mutagen and TagLib read them and written back as
// read: UTF-16 without a byte-order mark, compressed frames, texts the windows show otherwise
// than stored (a year "c1954", a genre "(148)"), v2.4 genres of several values, an empty
// recording date, ID3v1.0 blocks, and the bounds on frames and on inflated data.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "tests/support/sanitizers.h"
#include "tests/tags/tagtest.h"

#include <gtest/gtest.h>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class AsReadTest : public TagTest {};

// UTF-16 code units little-endian, without a byte-order mark or terminator.
QByteArray Utf16LeNoBom(const QString& text) {
    QByteArray b;
    for (const QChar c : text) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

// The tag a writer wrote: the bytes of the file's ID3v2 tag.
QByteArray TagOf(const QString& path) {
    Id3v2Frames tag;
    tag.Read(path, false);
    return ReadAll(path).left(qsizetype(tag.TagEnd() - 1));
}

// The frames of a file's tag with the given ID as the walk gives them (bodies as read).
QList<QByteArray> BodiesOf(const QString& path, const char* id) {
    Id3v2Frames tag;
    tag.Read(path);
    QList<QByteArray> out;
    for (const Id3v2Frame& f : tag.Frames())
        if (f.Id == id) out << f.Body.toByteArray();
    return out;
}

// The quick writer's round trip: the file read as Quick Retag reads it, written back with
// nothing changed; the written file.
QString QuickRoundTrip(const QString& path) {
    ReadId3v2Tag(path, 2);
    const QString out = Scratch() + QStringLiteral("quick.mp3");
    EXPECT_TRUE(WriteQuickId3v2Tag(path, out));
    return out;
}

// The panel's round trip: read as the tag panel reads it (mode 0) and written back unchanged.
QString PanelRoundTrip(const QString& path) {
    ReadId3v2Tag(path, 0);
    const QString out = Scratch() + QStringLiteral("panel.mp3");
    EXPECT_TRUE(WriteId3v2Tag(path, out));
    return out;
}

TEST_F(AsReadTest, Utf16WithoutByteOrderMarkIsLittleEndianAndKeptAsStored) {
    for (const QString& title : {QStringLiteral("Hello"), QStringLiteral("Ĥello wörld")}) {
        SCOPED_TRACE(title.toStdString());
        const QByteArray frame = Frame("TIT2", QByteArray(1, '\1') + Utf16LeNoBom(title));
        const QString path = Tagged(Tag(frame + Frame("TPE1", TextBody("Artist"))));
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Title, title);
        ReadId3v2Tag(path, 1);
        EXPECT_EQ(EditorTagSet.Title, title);
        // Every writer with nothing changed stores the frame as it was.
        for (const QString& out : {PanelRoundTrip(path), QuickRoundTrip(path)}) {
            EXPECT_TRUE(TagOf(out).contains(frame));
            EXPECT_EQ(AudioOf(out), AudioOf(path));
        }
    }
}

TEST_F(AsReadTest, CompressedVersion23FramesAreReadAndNotDoubled) {
    const QByteArray title = Compressed23("TIT2", TextBody("Real title"));
    const QString path = Tagged(Tag(title + Compressed23("TPE1", TextBody("Real artist")) +
                                    Frame("TALB", TextBody("Album"))));
    ReadId3v2Tag(path, 0);
    EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Real title"));
    EXPECT_EQ(EditorTagSet.Artist, QStringLiteral("Real artist"));
    // Unchanged: the compressed frame stays as stored.
    EXPECT_TRUE(TagOf(PanelRoundTrip(path)).contains(title));
    // Changed: one title, the new one.
    ReadId3v2Tag(path, 0);
    EditorTagSet.Title = QStringLiteral("V1 title");
    const QString out = Scratch() + QStringLiteral("changed.mp3");
    ASSERT_TRUE(WriteId3v2Tag(path, out));
    EXPECT_EQ(BodiesOf(out, "TIT2"), QList<QByteArray>{TextBody("V1 title")});
    EXPECT_EQ(BodiesOf(out, "TPE1"), QList<QByteArray>{TextBody("Real artist")});
}

// Texts the windows show otherwise than stored are written back as stored.
TEST_F(AsReadTest, FieldsLeftAsReadAreWrittenAsRead) {
    struct Case {
        const char* name;
        QByteArray tag;
        const char* id;         // the frame to find after the write...
        QByteArray body;        // ...with this body (as the walk gives v2.3 frames)
    };
    const QByteArray tyer = Frame("TYER", TextBody("c1954"));
    const Case cases[] = {
        {"year c1954", Tag(tyer), "TYER", TextBody("c1954")},
        {"genre (148)", Tag(Frame("TCON", TextBody("(148)"))), "TCON", TextBody("(148)")},
        {"genre (191)", Tag(Frame("TCON", TextBody("(191)"))), "TCON", TextBody("(191)")},
        {"v2.4 genres (17)(0)", Tag(Frame24("TCON", TextBody("(17)(0)")), 4), "TCON", TextBody("(17)(0)")},
        {"v2.4 genre (4)Eurodisco", Tag(Frame24("TCON", TextBody("(4)Eurodisco")), 4), "TCON",
         TextBody("(4)Eurodisco")},
        {"v2.4 empty TDRC beside TYER", Tag(Frame24("TDRC", TextBody("")) + Frame24("TYER", TextBody("1990")), 4),
         "TYER", TextBody("1990")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Tagged(c.tag);
        for (const QString& out : {PanelRoundTrip(path), QuickRoundTrip(path)})
            EXPECT_EQ(BodiesOf(out, c.id), QList<QByteArray>{c.body}) << out.toStdString();
    }
    // The year beside an empty recording date is shown.
    ReadId3v2Tag(Tagged(Tag(Frame24("TDRC", TextBody("")) + Frame24("TYER", TextBody("1990")), 4)), 0);
    EXPECT_EQ(EditorTagSet.Year, QStringLiteral("1990"));
    // A v2.4 genre "(17)(0)" reads as both genres, as mutagen reads it.
    ReadId3v2Tag(Tagged(Tag(Frame24("TCON", TextBody("(17)(0)")), 4)), 1);
    EXPECT_EQ(EditorTagSet.Genre, QStringLiteral("Rock/Blues"));
}

TEST_F(AsReadTest, Id3v10BlockHasNoTrackAndKeepsItsComment) {
    QByteArray block("TAG", 3);
    block += QByteArray("Title").leftJustified(30, ' ') + QByteArray("Artist").leftJustified(30, ' ') +
             QByteArray("Album").leftJustified(30, ' ') + "1999" +
             QByteArray("A comment of thirty letters!!").leftJustified(30, '!');
    block.append(char(17));
    ASSERT_EQ(block.size(), 128);
    const QString path = CopyTo(PlainMp3());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(block);
    }
    ReadId3v1Tag(path);
    EXPECT_EQ(Id3v1Record.Track, 0);
    EXPECT_EQ(Id3v1Record.Comment.Text(), QString::fromLatin1(block.mid(97, 30)));
    // Written back as read: the same block.
    ASSERT_TRUE(WriteId3v1Tag(path));
    EXPECT_EQ(ReadAll(path).right(128), block);
    // A v1.1 block stays v1.1.
    Id3v1Record.Comment = QStringLiteral("short");
    Id3v1Record.ZeroByte = 0;
    Id3v1Record.Track = 7;
    ASSERT_TRUE(WriteId3v1Tag(path));
    EXPECT_EQ(ReadAll(path).right(3), QByteArray("\0\x07\x11", 3));
}

// The memory a walk over a million frames in one chapter may take: the address-space bound does
// not work beside AddressSanitizer's shadow memory and quarantine, which go without it.
#if defined(TUNARIUM_ADDRESS_SANITIZER)
constexpr qint64 kChapterMemoryBound = 0;
#else
constexpr qint64 kChapterMemoryBound = qint64(96) << 20;
#endif

// A tag of 50,001 one-byte frames, at the top or in one chapter (v2.4, so that the writer walks
// the chapter's frames).
QByteArray ManyFrames(int n, bool v24) {
    const QByteArray one = v24 ? Frame24("TXXX", QByteArray(1, '\0')) : Frame("TXXX", QByteArray(1, '\0'));
    QByteArray frames;
    frames.reserve(one.size() * n);
    for (int i = 0; i < n; ++i) frames += one;
    return frames;
}

TEST_F(AsReadTest, TagsOfMoreFramesThanTheBoundAreRefused) {
    const QByteArray top = Tag(Frame("TIT2", TextBody("Title")) + ManyFrames(50001, false));
    QByteArray chapterBody = QByteArray("ch1", 4) + QByteArray(16, '\0') + ManyFrames(50001, true);
    const QByteArray chapter = Tag(Frame24("TIT2", TextBody("Title")) + Frame24("CHAP", chapterBody), 4);
    for (const QByteArray& tag : {top, chapter}) {
        const QString path = Tagged(tag);
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Title"));
        const QString out = Scratch() + QStringLiteral("out.mp3");
        EXPECT_FALSE(WriteId3v2Tag(path, out));
        EXPECT_TRUE(Id3v2WriteRefusal().contains(QStringLiteral("50,000 frames")));
        EXPECT_EQ(ReadAll(path), tag + ReadAll(PlainMp3()));
    }
    // A million one-byte frames in one chapter: read and refused in bounded memory.
    {
        const QByteArray body = QByteArray("ch1", 4) + QByteArray(16, '\0') + ManyFrames(1000000, true);
        const QString path = Tagged(Tag(Frame24("TIT2", TextBody("Title")) + Frame24("CHAP", body), 4));
        const int result = RunInBoundedChild(
            [&] {
                ReadId3v2Tag(path, 0);
                if (EditorTagSet.Title != QLatin1String("Title")) return 1;
                return WriteId3v2Tag(path, Scratch() + QStringLiteral("out.mp3")) ? 2 : 0;
            },
            60, kChapterMemoryBound);
        EXPECT_EQ(result, 0);
    }
    // Within the bound the write goes on and keeps every frame.
    const QString path = Tagged(Tag(Frame("TIT2", TextBody("Title")) + ManyFrames(49999, false)));
    ReadId3v2Tag(path, 0);
    const QString out = Scratch() + QStringLiteral("out.mp3");
    ASSERT_TRUE(WriteId3v2Tag(path, out));
    EXPECT_TRUE(Id3v2WriteRefusal().isEmpty());
    Id3v2Frames written;
    written.Read(out, false);
    EXPECT_EQ(written.Frames().size(), 50000u);
}

TEST_F(AsReadTest, CompressedVersion24FramesWhateverTheirLengthIndicator) {
    const QByteArray body = TextBody("Zipped title");
    struct Case {
        const char* name;
        qint64 indicator;
    };
    // No indicator (as mutagen keeps such a frame), one that says too much, one too little.
    for (const Case& c : {Case{"none", -1}, Case{"larger", 1000}, Case{"smaller", 3}}) {
        SCOPED_TRACE(c.name);
        const QString path = Tagged(Tag(Compressed24("TIT2", body, c.indicator) + Frame24("TALB", TextBody("A")), 4));
        ReadId3v2Tag(path, 0);
        EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Zipped title"));
        EXPECT_EQ(BodiesOf(QuickRoundTrip(path), "TIT2"), QList<QByteArray>{body});
    }
}

}  // namespace

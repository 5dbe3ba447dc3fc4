// The MP3 decoder's view of a file (frame header, Xing header, duration, position, seeking),
// the converter's ID3 module (readers against tags written by mutagen and by hand, writers
// against mutagen, genre functions, damaged tags), the export binding and the LAME layer.

#include "platform/automation/automation.h"
#include "platform/dll/dll.h"
#include "platform/lame/lame.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"
#include "tests/wavomat/mp3_fixtures.h"
#include "wavomat/decoders/stream_mp3.h"
#include "wavomat/id3.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace wavomat;
using namespace mp3test;

namespace {

// A path in the running test's own folder (fresh for every test and repetition).
QString Scratch(const QString& name) { return testsupport::TestFolder() + QLatin1Char('/') + name; }

// Each int is truncated to one char, so header bytes such as 0xFF can be written as plain numbers.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values) b += char(v);
    return b;
}

// `count` frames of MPEG 1 Layer III, 128 kbit/s, 44100 Hz, without padding: 417 bytes each.
QByteArray Frames(int count) {
    // The frame length is floor(144 × 128000 / 44100) = 417 bytes: a 4-byte header and 413 zero
    // bytes. 0x90 selects bitrate index 9 and sample-rate index 0, with no padding bit.
    QByteArray frame = Bytes({0xFF, 0xFB, 0x90, 0x00}) + QByteArray(413, '\0');
    return frame.repeated(count);
}

// ---- frame header and Xing ----

TEST(StreamMP3Test, FrameHeaderValues) {
    struct Row {
        std::initializer_list<int> header;
        int layer, rate, kbps, samples, length, channels;
    };
    const Row rows[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 3, 44100, 128, 1152, 417, 2},  // MPEG 1 Layer III
        {{0xFF, 0xFB, 0x92, 0x00}, 3, 44100, 128, 1152, 418, 2},  // with padding
        {{0xFF, 0xF3, 0x80, 0xC0}, 3, 22050, 64, 576, 208, 1},    // MPEG 2 Layer III, mono
        {{0xFF, 0xE3, 0x80, 0x00}, 3, 11025, 64, 576, 417, 2},    // MPEG 2.5
        {{0xFF, 0xFF, 0x10, 0x00}, 1, 44100, 32, 384, 32, 2},     // MPEG 1 Layer I
        {{0xFF, 0xFF, 0x12, 0x00}, 1, 44100, 32, 384, 36, 2},     // with padding
        {{0xFF, 0xFD, 0x80, 0x00}, 2, 44100, 128, 1152, 417, 2},  // MPEG 1 Layer II
        {{0xFF, 0xFB, 0x00, 0x00}, 3, 44100, 0, 1152, 0, 2},      // free format: no length
    };
    for (const Row& row : rows) {
        const QByteArray b = Bytes(row.header);
        SCOPED_TRACE(b.toHex().toStdString());
        const MpegFrameFields f = MpegFrameFields::Split(reinterpret_cast<const uchar*>(b.constData()));
        EXPECT_TRUE(f.Valid());
        EXPECT_EQ(f.Layer(), row.layer);
        EXPECT_EQ(f.SampleRate(), row.rate);
        EXPECT_EQ(f.BitrateKbps(), row.kbps);
        EXPECT_EQ(f.SamplesPerFrame(), row.samples);
        EXPECT_EQ(f.FrameLength(), row.length);
        EXPECT_EQ(f.Channels(), row.channels);
    }
    // Each bad header breaks one field. 0xEB is the reserved version, 0xF9 the reserved layer,
    // 0xF0 bitrate index 15, 0x9C sample-rate index 3, and 0xFE and 0xDB break the sync bits.
    for (auto bad : {Bytes({0xFF, 0xEB, 0x90, 0}), Bytes({0xFF, 0xF9, 0x90, 0}), Bytes({0xFF, 0xFB, 0xF0, 0}),
                     Bytes({0xFF, 0xFB, 0x9C, 0}), Bytes({0xFE, 0xFB, 0x90, 0}), Bytes({0xFF, 0xDB, 0x90, 0})}) {
        EXPECT_FALSE(MpegFrameFields::Split(reinterpret_cast<const uchar*>(bad.constData())).Valid()) << bad.toHex().toStdString();
    }
}

TEST(StreamMP3Test, XingFieldsComeOnlyFromTheFrame) {
    QByteArray frame = Frames(1);
    // Offset 36 is the 4-byte header plus 32 bytes of MPEG-1 stereo side information. Flags 3 mean
    // a frame count (1000) and a byte count follow.
    frame.replace(36, 12, Bytes({'X', 'i', 'n', 'g', 0, 0, 0, 3, 0, 0, 3, 0xE8}) );
    frame.replace(48, 4, Bytes({0, 1, 0, 0}));
    XingRecord x = XingRecord::Find(frame);
    EXPECT_TRUE(x.found);
    EXPECT_EQ(x.frames, 1000u);
    EXPECT_EQ(x.bytes, 65536u);
    // A header at the frame's end: flags say a count and a table follow, but nothing does.
    QByteArray tail = Frames(1);
    // Here the tag sits at the frame's very end rather than at offset 36, and Find still locates
    // it. Its flags promise a count and a table, but no bytes remain, so frames stays 0 instead of
    // being read past the frame.
    tail.replace(tail.size() - 8, 8, Bytes({'X', 'i', 'n', 'g', 0, 0, 0, 5}));
    x = XingRecord::Find(tail);
    EXPECT_TRUE(x.found);
    EXPECT_EQ(x.flags, 5u);
    EXPECT_EQ(x.frames, 0u);
}

// ---- what StreamMP3 derives from files ----

struct Opened {
    // The -1 is overwritten by OpenSource, so the test sees the real result.
    qint32 result = -1;
    StreamMP3 stream;
};

std::unique_ptr<Opened> Open(const QString& path) {
    auto o = std::make_unique<Opened>();
    o->result = o->stream.OpenSource(path);
    return o;
}

TEST(StreamMP3Test, PropertiesOfLameFiles) {
    struct Row {
        const char* what;
        QStringList lame;
        int rate, channels, kbps;
        bool xing;
    };
    const Row rows[] = {
        {"CBR without Xing", {QStringLiteral("-b"), QStringLiteral("128"), QStringLiteral("-t")}, 44100, 2, 128, false},
        {"VBR with Xing", {QStringLiteral("-V"), QStringLiteral("2")}, 44100, 2, -1, true},
        {"MPEG-2", {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("-t")}, 22050, 2, 64, false},
        {"mono", {QStringLiteral("-b"), QStringLiteral("96"), QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-t")}, 48000, 1, 96, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = Scratch(QStringLiteral("lame-%1.mp3").arg(QString::fromLatin1(row.what).replace(QLatin1Char(' '), QLatin1Char('_'))));
        ASSERT_TRUE(testsupport::MakeMp3(path, 3.0, row.lame, row.rate, row.channels));
        auto o = Open(path);
        ASSERT_EQ(o->result, 0);
        const StreamMP3& s = o->stream;
        EXPECT_EQ(s.samplerate(), row.rate);
        EXPECT_EQ(s.channels(), row.channels);
        EXPECT_EQ(s.bitspersample(), 16);
        EXPECT_TRUE(s.Force16Bit());
        // VBR rows use -1 and skip the bitrate check, because their frames have no single rate.
        if (row.kbps > 0) {
            EXPECT_EQ(s.Bitrate(), row.kbps * 1000);
        }
        EXPECT_EQ(s.Xing().found, row.xing);
        const double spf = s.FrameHeader().SamplesPerFrame();
        // The decoder's duration may differ from the probe's by one frame's worth of samples.
        EXPECT_NEAR(s.Duration() / 1000.0, ProbeFormatDuration(path), spf / row.rate);
        // The format record: MPEG Layer-3 with the frame's channels and rate.
        const auto* w = reinterpret_cast<const uchar*>(s.WFXPointer().constData());
        // The format record is 30 bytes, little-endian: the format tag in bytes 0–1, channels from
        // byte 2, and the sample rate from byte 4.
        ASSERT_EQ(s.WFXPointer().size(), 30);
        EXPECT_EQ(w[0], 85);
        EXPECT_EQ(w[2], row.channels);
        EXPECT_EQ(qint32(w[4] | w[5] << 8 | w[6] << 16), row.rate);
    }
}

TEST(StreamMP3Test, DurationAndPositionByTheRules) {
    // Xing with 1000 frames: 1000 × 1152 ÷ 44100 × 1000 = 26122.4.
    QByteArray xing = Frames(5);
    // Flags 1 carry only the frame count. The file holds just five real frames, yet the duration
    // comes from the count.
    xing.replace(36, 12, Bytes({'X', 'i', 'n', 'g', 0, 0, 0, 1, 0, 0, 3, 0xE8}));
    const QString xingPath = Scratch(QStringLiteral("xing.mp3"));
    ASSERT_TRUE(testsupport::WriteAll(xingPath, xing));
    auto o = Open(xingPath);
    ASSERT_EQ(o->result, 0);
    EXPECT_EQ(o->stream.Duration(), 26122);
    // No Xing: 1 000 000 stream bytes at 128 kbit/s are 62500 ms; the position starts at −2000.
    QByteArray cbr = Frames(2398);
    // 2398 frames × 417 = 999966 bytes, padded with zeros to exactly 1000000. That gives 1000000 ×
    // 8 / 128000 = 62.5 s.
    cbr += QByteArray(1000000 - cbr.size(), '\0');
    ASSERT_EQ(cbr.size(), 1000000);
    const QString cbrPath = Scratch(QStringLiteral("cbr.mp3"));
    ASSERT_TRUE(testsupport::WriteAll(cbrPath, cbr));
    o = Open(cbrPath);
    ASSERT_EQ(o->result, 0);
    EXPECT_EQ(o->stream.Duration(), 62500);
    EXPECT_EQ(o->stream.position(), -2000);
    char buffer[417 * 10];
    qint32 got = 0;
    // The buffer takes exactly ten 417-byte frames.
    EXPECT_EQ(o->stream.Read(buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, qint32(sizeof buffer));
    // Ten frames are 11520 samples / 44.1 = 261.22 ms. The position becomes 261.22 − 2000 =
    // −1738.78, rounded to −1739.
    EXPECT_EQ(o->stream.position(), qint32(std::nearbyint(10 * 1152 / 44.1 - 2000)));
    // Seeking: out of range, and mode 2 as 0 percent (the first frame).
    qint32 mode = 0;
    // Percentages outside 0–100 return 3 and leave the stream as it was.
    EXPECT_EQ(o->stream.SeekTo(101, mode), 3);
    EXPECT_EQ(o->stream.SeekTo(-1, mode), 3);
    mode = 2;
    // In mode 2 the 55 is ignored and the seek goes to the first frame, so the position is back at
    // its starting −2000.
    EXPECT_EQ(o->stream.SeekTo(55, mode), 0);
    EXPECT_EQ(o->stream.position(), -2000);
}

// A Xing frame count far beyond any real file (up to 0xFFFFFFFF) gives the largest duration and
// position the 32-bit millisecond counts hold, never a wrapped or undefined value; seeking by
// seconds and reading still work.
TEST(StreamMP3Test, HugeXingFrameCountsGiveTheLargestTimes) {
    struct Case {
        const char* what;
        QByteArray header;  // the first frame's four bytes
        int frameBytes;
        quint32 frames;
        bool toc;
        qint32 duration;
    } cases[] = {
        {"all ones, MPEG 1 at 44100 Hz", Bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 0xFFFFFFFFu, false, INT32_MAX},
        {"all ones with a table of contents", Bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 0xFFFFFFFFu, true, INT32_MAX},
        {"all ones, MPEG 2.5 at 8000 Hz", Bytes({0xFF, 0xE3, 0x18, 0xC0}), 72, 0xFFFFFFFFu, false, INT32_MAX},
        // 82208359 × 1152 ÷ 44100 × 1000 = 2147483663.7; one frame less, 2147483637.6.
        {"just past the largest", Bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 82208359, true, INT32_MAX},
        {"just below the largest", Bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 82208358, true, 2147483638},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray frame = c.header + QByteArray(c.frameBytes - 4, '\0');
        // Flags 1 give only the count, and flags 5 add the 100-byte table of contents.
        QByteArray xing = Bytes({'X', 'i', 'n', 'g', 0, 0, 0, c.toc ? 5 : 1});
        // The frame count is written big-endian, most significant byte first.
        for (int shift = 24; shift >= 0; shift -= 8) xing += char((c.frames >> shift) & 0xFF);
        if (c.toc)
            for (int i = 0; i < 100; ++i) xing += char(i * 2);
        frame.replace(4, xing.size(), xing);
        const QString path = Scratch(QStringLiteral("huge%1.mp3").arg(n++));
        // Forty plain frames follow the Xing frame so Read has audio to return.
        ASSERT_TRUE(testsupport::WriteAll(path, frame + (c.header + QByteArray(c.frameBytes - 4, '\0')).repeated(40)));
        auto o = Open(path);
        ASSERT_EQ(o->result, 0);
        ASSERT_EQ(o->stream.Xing().frames, c.frames);
        EXPECT_EQ(o->stream.Duration(), c.duration);
        char buffer[1000];
        qint32 got = 0;
        EXPECT_EQ(o->stream.Read(buffer, sizeof buffer, got), 0);
        // With a table and the all-ones count, the position after reading is held at INT32_MAX.
        // Otherwise it may not exceed the capped duration.
        if (c.toc && c.frames == 0xFFFFFFFFu) EXPECT_EQ(o->stream.position(), INT32_MAX);
        else EXPECT_LE(o->stream.position(), c.duration);
        qint32 mode = 1;
        // Mode 1 seeks by seconds. A target far past any real position must still succeed without
        // overflow.
        EXPECT_EQ(o->stream.SeekTo(100000, mode), 0);
        mode = 0;
        EXPECT_EQ(o->stream.SeekTo(0, mode), 0);
        EXPECT_FALSE(o->stream.EndOfStream());
    }
}

TEST(StreamMP3Test, SeekingToTheEndWithATableOfContents) {
    const QString path = Scratch(QStringLiteral("toc.mp3"));
    // A -V 4 encode writes a Xing header whose flags include the table of contents (bit 4).
    ASSERT_TRUE(testsupport::MakeMp3(path, 2.0, {QStringLiteral("-V"), QStringLiteral("4")}));
    auto o = Open(path);
    ASSERT_EQ(o->result, 0);
    ASSERT_TRUE(o->stream.Xing().flags & 4);
    qint32 mode = 0;
    // Seeking to 100 percent puts the stream at its end rather than failing.
    EXPECT_EQ(o->stream.SeekTo(100, mode), 0);
    EXPECT_TRUE(o->stream.EndOfStream());
    char b[16];
    qint32 got = -1;
    // Read at the end returns 5 and sets the byte count to 0.
    EXPECT_EQ(o->stream.Read(b, 16, got), 5);
    EXPECT_EQ(got, 0);
    // Seeking back to 0 percent clears the end-of-stream state.
    EXPECT_EQ(o->stream.SeekTo(0, mode), 0);
    EXPECT_FALSE(o->stream.EndOfStream());
}

TEST(StreamMP3Test, WhereTheFrameSearchStarts) {
    struct Row {
        const char* what;
        QByteArray bytes;
        qint32 result, first;
    };
    // The search for the first frame starts after a leading ID3v2 tag, so even a 200 KB tag does
    // not use up the search window.
    const QByteArray bigTag = Id3v2(3, 0, Frame(3, "TIT2", QByteArray(1, '\0') + "x") + QByteArray(200000, '\0'));
    const QByteArray appended = Id3v2(4, 0x10, Frame(4, "TIT2", QByteArray(1, '\0') + "end"));
    // The footer copies the appended tag's header with "3DI" in place of "ID3".
    QByteArray footer = appended.left(10);
    footer.replace(0, 3, "3DI");
    const Row rows[] = {
        {"after a 200 KB tag", bigTag + Frames(3), 0, qint32(bigTag.size())},
        {"beyond the window", QByteArray(StreamMP3::kSearchWindow + 1, '\0') + Frames(3), 1, 0},
        {"at the window's end", QByteArray(StreamMP3::kSearchWindow, '\0') + Frames(3), 0, StreamMP3::kSearchWindow},
        {"appended tag", Frames(3) + appended + footer, 0, 0},
        {"free format passed over", Bytes({0xFF, 0xFB, 0x00, 0x00}) + Frames(3), 0, 4},
        {"no frame", QByteArray(5000, '\x11'), 1, 0},
        {"empty", QByteArray(), 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = Scratch(QStringLiteral("search.mp3"));
        ASSERT_TRUE(testsupport::WriteAll(path, row.bytes));
        auto o = Open(path);
        EXPECT_EQ(o->result, row.result);
        if (row.result == 0) {
            EXPECT_EQ(o->stream.FirstFrameOffset(), row.first);
        }
    }
}

// ---- the ID3 module ----

QStringList Texts(const ID3TagData& t) {
    // The order matches kTexts and MutagenTexts, which keeps the list comparisons aligned.
    return {t.Artist, t.Album, t.Title, t.Year, t.Genre, t.Comment, t.TrackNr};
}

TEST(Id3ModuleTest, Id3v1Records) {
    struct Row {
        const char* what;
        QByteArray record;
        QStringList texts;
    };
    const Row rows[] = {
        {"v1.1", Id3v1("Title", "Artist", "Album", "1999", "comment", 0, 7, 17),
         {"Artist", "Album", "Title", "1999", "Rock", "comment", "7"}},
        {"v1 with a 30-byte comment", Id3v1("T", "A", "B", "2000", "1234567890123456789012345678", 0x41, 0x42, 255),
         {"A", "B", "T", "2000", "", "1234567890123456789012345678AB", ""}},
        {"blanks trimmed", Id3v1("  T  ", "A", "", "", "", 0, 0, 0), {"A", "", "T", "", "Blues", "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = Scratch(QStringLiteral("v1.mp3"));
        ASSERT_TRUE(testsupport::WriteAll(path, Frames(2) + row.record));
        ID3TagData tag;
        ASSERT_TRUE(modID3Tags::ReadID3v1(path, tag));
        EXPECT_EQ(Texts(tag), row.texts);
        // A file with only an ID3v1 record has no ID3v2 tag to read.
        EXPECT_FALSE(modID3Tags::ReadID3v2(path, tag));
    }
    // Three bytes are too short for a 128-byte record, so the "TAG" alone is not accepted.
    ASSERT_TRUE(testsupport::WriteAll(Scratch(QStringLiteral("short.mp3")), "TAG"));
    ID3TagData tag;
    EXPECT_FALSE(modID3Tags::ReadID3v1(Scratch(QStringLiteral("short.mp3")), tag));
}

TEST(Id3ModuleTest, TagsWrittenByMutagenReadByTheEncodingTable) {
    struct Row {
        int version, encoding;
        QString artist, expected;
    };
    const QString wide = QStringLiteral("Żółw");  // beyond Latin-1: UTF-16 keeps it whole
    const Row rows[] = {
        {3, 0, QStringLiteral("Café"), QStringLiteral("Café")},
        {3, 1, QStringLiteral("Café"), QStringLiteral("Café")},
        {3, 1, wide, wide},
        {4, 0, QStringLiteral("Café"), QStringLiteral("Café")},
        {4, 1, QStringLiteral("Café"), QStringLiteral("Café")},
        {4, 2, QStringLiteral("Café"), QStringLiteral("Café")},
        // UTF-8: every byte one character.
        {4, 3, QStringLiteral("Café"), QString::fromLatin1("Caf\xC3\xA9")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("2.%1, encoding %2").arg(row.version).arg(row.encoding).toStdString());
        const QString path = Scratch(QStringLiteral("mutagen.mp3"));
        ASSERT_TRUE(testsupport::WriteAll(path, Frames(3)));
        const QString script = QStringLiteral(R"(
e = %1
t = ID3()
t.add(TPE1(encoding=e, text=sys.argv[2] if len(sys.argv) > 2 else ''))
t.add(TALB(encoding=e, text='Line one\nline two'))
t.add(TIT2(encoding=e, text='Title'))
t.add(TDRC(encoding=e, text='2021-05-04') if %2 == 4 else TYER(encoding=e, text='2021'))
t.add(TCON(encoding=e, text='(17)Hard'))
t.add(COMM(encoding=e, lang='eng', desc='description', text='The comment'))
t.add(TRCK(encoding=e, text='3/12'))
t.add(WXXX(encoding=e, desc='site', url='http://example.org/'))
t.save(sys.argv[1], v2_version=%2)
)").arg(row.encoding).arg(row.version);
        // The artist goes in as a script argument, so the non-Latin-1 text never passes through
        // the script's source.
        const auto r = testsupport::Python(
            QStringLiteral("import sys\nfrom mutagen.id3 import ID3, TPE1, TALB, TIT2, TYER, TDRC, TCON, COMM, TRCK, WXXX\n") +
                script,
            {path, row.artist});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ID3TagData tag;
        ASSERT_TRUE(modID3Tags::ReadID3v2(path, tag));
        // Every encoding must give the same fields. Line feeds become CR LF, the year is taken
        // from TDRC's date, and "(17)Hard" yields Rock from its reference.
        EXPECT_EQ(Texts(tag), (QStringList{row.expected, QStringLiteral("Line one\r\nline two"), QStringLiteral("Title"),
                                            QStringLiteral("2021"), QStringLiteral("Rock"), QStringLiteral("The comment"),
                                            QStringLiteral("3/12")}));
        // The URL comes from the WXXX frame, and its description is dropped.
        EXPECT_EQ(tag.LinkTo, QStringLiteral("http://example.org/"));
        // A tag at the file's start has offset 0.
        EXPECT_EQ(tag.TagOffset, 0);
    }
}

TEST(Id3ModuleTest, HandMadeTags) {
    const QByteArray latin = QByteArray(1, '\0');
    struct Row {
        const char* what;
        QByteArray file;
        QString title, artist;
        qint32 tagSize;
    };
    // Version 2.2 with three-character ids.
    const QByteArray v22 = Id3v2(2, 0, Frame(2, "TT2", latin + "Old") + Frame(2, "TP1", latin + "Band"));
    // Version 2.3, unsynchronised: the 0xFF in the title is followed by a stuffed zero.
    QByteArray unsyncBody = Frame(3, "TIT2", latin + "A\xFF" "B") + Frame(3, "TPE1", latin + "P");
    // Every 0xFF in the frames gets a stuffed zero after it. No size byte here is 0xFF, so only
    // the title changes. The 0x80 flag tells the reader to remove the stuffing.
    unsyncBody.replace(QByteArray("\xFF"), QByteArray("\xFF\x00", 2));
    const QByteArray v23u = Id3v2(3, 0x80, unsyncBody);
    // Version 2.3 with an extended header of 6 bytes (size 6 and 6 bytes).
    const QByteArray v23x = Id3v2(3, 0x40, Bytes({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}) + Frame(3, "TIT2", latin + "Ext"));
    // Version 2.4 with a per-frame unsynchronisation and a data-length indicator.
    const QByteArray v24f = Id3v2(4, 0, Frame(4, "TIT2", Bytes({0, 0, 0, 4}) + latin + QByteArray("Z\xFF\x00" "z", 4), 0x03));
    // A 2.4 tag appended with its footer, before an ID3v1 record.
    const QByteArray appended = Id3v2(4, 0x10, Frame(4, "TIT2", latin + "Appended"));
    QByteArray footer = appended.left(10);
    footer.replace(0, 3, "3DI");
    const QByteArray v1 = Id3v1("v1 title", "v1 artist", "", "", "", 0, 0, 255);
    const Row rows[] = {
        {"2.2", v22 + Frames(2), QStringLiteral("Old"), QStringLiteral("Band"), qint32(v22.size() - 10)},
        {"2.3 unsynchronised", v23u + Frames(2), QString::fromLatin1("A\xFF" "B"), QStringLiteral("P"), qint32(v23u.size() - 10)},
        {"2.3 extended header", v23x + Frames(2), QStringLiteral("Ext"), QString(), qint32(v23x.size() - 10)},
        {"2.4 frame flags", v24f + Frames(2), QString::fromLatin1("Z\xFF" "z"), QString(), qint32(v24f.size() - 10)},
        {"2.4 appended with footer", Frames(2) + appended + footer + v1, QStringLiteral("Appended"), QString(),
         qint32(appended.size())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = Scratch(QStringLiteral("hand.mp3"));
        ASSERT_TRUE(testsupport::WriteAll(path, row.file));
        ID3TagData tag;
        ASSERT_TRUE(modID3Tags::ReadID3v2(path, tag));
        EXPECT_EQ(tag.Title, row.title);
        EXPECT_EQ(tag.Artist, row.artist);
        EXPECT_EQ(tag.TagSize, row.tagSize);
        EXPECT_EQ(tag.TagOffset, 0);
    }
}

TEST(Id3ModuleTest, GenreFunctions) {
    struct Row {
        const char* function;
        QString in, out;
    };
    const Row rows[] = {
        {"index", QStringLiteral(" rock "), QStringLiteral("17")},
        {"index", QStringLiteral("Psychedelic"), QStringLiteral("255")},
        {"index", QStringLiteral("psychadelic"), QStringLiteral("67")},
        {"index", QStringLiteral("SynthPop"), QStringLiteral("147")},
        {"name", QStringLiteral("255"), QString()},
        {"name", QStringLiteral("0"), QStringLiteral("Blues")},
        {"name", QStringLiteral("147"), QStringLiteral("SynthPop")},
        {"name", QStringLiteral("148"), QString()},
        {"with number", QStringLiteral("rock"), QStringLiteral("(17)Rock")},
        {"with number", QStringLiteral("Nonesuch"), QStringLiteral("Nonesuch")},
        {"parse", QStringLiteral("(17)"), QStringLiteral("Rock")},
        {"parse", QStringLiteral("(17)Hard"), QStringLiteral("Rock")},
        {"parse", QStringLiteral("(RX)"), QStringLiteral("Remix")},
        {"parse", QStringLiteral("(CR)"), QStringLiteral("Cover")},
        {"parse", QStringLiteral("(200)"), QString()},
        {"parse", QStringLiteral("Rock)("), QStringLiteral("Rock)(")},
        {"parse", QStringLiteral("(xx)"), QStringLiteral("(xx)")},
        {"parse", QStringLiteral("Jazz"), QStringLiteral("Jazz")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((QString::fromLatin1(row.function) + QLatin1Char(' ') + row.in).toStdString());
        const QString f = QString::fromLatin1(row.function);
        QString got;
        if (f == QLatin1String("index")) got = QString::number(modID3Tags::GenreIndex(row.in));
        else if (f == QLatin1String("name")) got = modID3Tags::GenreName(row.in.toInt());
        else if (f == QLatin1String("with number")) got = modID3Tags::GenreWithNumber(row.in);
        else got = modID3Tags::ParseGenre(row.in);
        EXPECT_EQ(got, row.out);
    }
}

TEST(Id3ModuleTest, WritersPadAndRewriteInPlace) {
    const QString path = Scratch(QStringLiteral("write.mp3"));
    const QByteArray audio = Frames(4);
    ASSERT_TRUE(testsupport::WriteAll(path, audio));
    ID3TagData tag;
    tag.Title = QStringLiteral("Hi");
    // The first write puts a 2058-byte tag in front of the audio: a 10-byte header and 2048 bytes
    // of frames plus padding.
    ASSERT_TRUE(modID3Tags::WriteID3v2(path, tag, 0, false));
    QByteArray b = testsupport::ReadAll(path);
    ASSERT_EQ(b.size(), 2058 + audio.size());
    EXPECT_EQ(b.left(10), QByteArray("ID3\x03\x00\x00\x00\x00\x10\x00", 10));
    // Frame TIT2 has size 4 and no flags: an encoding byte of 0, "Hi", then a terminating zero.
    EXPECT_EQ(b.mid(10, 14), QByteArray("TIT2\x00\x00\x00\x04\x00\x00\x00Hi\x00", 14));
    EXPECT_EQ(b.mid(2058), audio);
    // A longer title that still fits: the same 2058 bytes, rewritten in place.
    tag.Title = QStringLiteral("A longer title");
    tag.Artist = QStringLiteral("Żółw");
    // The longer title and the UTF-16 artist still fit in the padding, so the file size and the
    // audio stay the same.
    ASSERT_TRUE(modID3Tags::WriteID3v2(path, tag, 0, false));
    b = testsupport::ReadAll(path);
    ASSERT_EQ(b.size(), 2058 + audio.size());
    EXPECT_EQ(b.mid(2058), audio);
    EXPECT_EQ(MutagenTexts(path).mid(0, 4), (QStringList{QStringLiteral("2.3"), QStringLiteral("Żółw"), QString(),
                                                         QStringLiteral("A longer title")}));
    // A tag that outgrows the old one moves the audio back.
    tag.Comment = QString(3000, QLatin1Char('c'));
    ASSERT_TRUE(modID3Tags::WriteID3v2(path, tag, 0, false));
    b = testsupport::ReadAll(path);
    EXPECT_EQ(b.right(audio.size()), audio);
    ID3TagData back;
    ASSERT_TRUE(modID3Tags::ReadID3v2(path, back));
    EXPECT_EQ(back.Comment, tag.Comment);
    EXPECT_EQ(back.Artist, QStringLiteral("Żółw"));
    // The ID3v1.1 record: appended once, then overwritten.
    tag.TrackNr = QStringLiteral(" 12 ");
    tag.Genre = QStringLiteral("rock");
    tag.Comment = QStringLiteral("two\r\nlines");
    ASSERT_TRUE(modID3Tags::WriteID3v1(path, tag, false));
    // The second call overwrites the record the first one appended, so the file grows by only 128
    // bytes.
    ASSERT_TRUE(modID3Tags::WriteID3v1(path, tag, false));
    const QByteArray after = testsupport::ReadAll(path);
    EXPECT_EQ(after.size(), b.size() + 128);
    ASSERT_TRUE(modID3Tags::ReadID3v1(path, back));
    // Characters beyond Latin-1 become '?'. The track is trimmed to 12, the genre is stored by
    // number and read back as Rock, and CR LF becomes one space.
    EXPECT_EQ(Texts(back), (QStringList{QStringLiteral("?ó?w"), QString(), QStringLiteral("A longer title"), QString(),
                                        QStringLiteral("Rock"), QStringLiteral("two lines"), QStringLiteral("12")}));
    // Missing files are refused.
    EXPECT_FALSE(modID3Tags::WriteID3v1(Scratch(QStringLiteral("none.mp3")), tag, false));
    EXPECT_FALSE(modID3Tags::WriteID3v2(Scratch(QStringLiteral("none.mp3")), tag, 0, false));
    // The failed writes do not create the file.
    EXPECT_FALSE(QFileInfo::exists(Scratch(QStringLiteral("none.mp3"))));
}

TEST(Id3ModuleTest, DamagedTagsNeitherCrashNorHang) {
    const QByteArray latin = QByteArray(1, '\0');
    QByteArray chain;
    // Fifty 2.4 tags follow one another. Each has a SEEK frame and a TIT2 frame holding its index,
    // so a reader that follows every tag would reach 49.
    for (int i = 0; i < 50; ++i) chain += Id3v2(4, 0, Frame(4, "SEEK", Bytes({0, 0, 0, 0})) + Frame(4, "TIT2", latin + QByteArray::number(i)));
    struct Row {
        const char* what;
        QByteArray file;
    };
    // Each row breaks one size or length field: an oversized tag, frame or extended header, a
    // cut-off frame, a frame too short for its own header, or a footer claiming more than the file
    // holds.
    const Row rows[] = {
        {"tag size 0xFFFFFFFF", QByteArray("ID3\x03\x00\x00\xFF\xFF\xFF\xFF", 10) + Frame(3, "TIT2", latin + "x")},
        {"frame size 0xFFFFFFFF", Id3v2(3, 0, QByteArray("TIT2\xFF\xFF\xFF\xFF\x00\x00", 10) + QByteArray(20, 'x'))},
        {"2.4 frame size not sync-safe", Id3v2(4, 0, QByteArray("TIT2\x7F\xFF\xFF\xFF\x00\x00", 10) + QByteArray(20, 'x'))},
        {"extended header beyond the tag", Id3v2(3, 0x40, Bytes({0x7F, 0xFF, 0xFF, 0xFF}) + QByteArray(20, 'x'))},
        {"truncated frame", Id3v2(3, 0, Frame(3, "TIT2", latin + "truncated")).left(18)},
        {"COMM shorter than its header", Id3v2(3, 0, Frame(3, "COMM", Bytes({1, 'e'})) + Frame(3, "WXXX", Bytes({1, 0xFF})))},
        {"garbage after ID3", QByteArray("ID3") + QByteArray(300, '\xFF')},
        {"footer claiming more than the file", Frames(1) + QByteArray("3DI\x04\x00\x10\x7F\x7F\x7F\x7F", 10)},
        {"SEEK chain", chain + Frames(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = Scratch(QStringLiteral("damaged.mp3"));
        ASSERT_TRUE(testsupport::WriteAll(path, row.file));
        ID3TagData tag;
        // The result is ignored, because only the bounds matter. Whatever is read must stay inside
        // the file, with a non-negative size.
        modID3Tags::ReadID3v2(path, tag);
        EXPECT_LE(qint64(tag.TagOffset) + tag.TagSize, row.file.size());
        EXPECT_GE(tag.TagSize, 0);
        // Opening the stream runs the decoder's own tag skip and frame search over the same
        // damaged bytes.
        auto o = Open(path);
        (void)o;
    }
    // The chain is followed a few tags deep only.
    const QString path = Scratch(QStringLiteral("chain.mp3"));
    ASSERT_TRUE(testsupport::WriteAll(path, chain));
    ID3TagData tag;
    ASSERT_TRUE(modID3Tags::ReadID3v2(path, tag));
    // Titles come from the chained tags in order, so the last tag read, index kMaxChainedTags − 1,
    // supplies the title.
    EXPECT_EQ(tag.Title, QString::number(modID3Tags::kMaxChainedTags - 1));
}

// ---- libraries loaded by name, the LAME layer ----

TEST(ExportBindingTest, MissingLibrariesAndExports) {
    dll::clsDLL lib;
    EXPECT_FALSE(lib.LoadDLL(QStringLiteral("libno-such-library.so.0")));
    EXPECT_FALSE(lib.Loaded());
    EXPECT_FALSE(lib.LoadDLL(QStringLiteral("./libmp3lame.so.0")));
    try {
        // With no library loaded, Function throws CallFailure number 1 instead of returning a
        // pointer.
        lib.Function<void (*)()>("lame_init");
        ADD_FAILURE() << "no failure without a library";
    } catch (const automation::CallFailure& f) {
        EXPECT_EQ(f.number, 1);
    }
    // The library is found by its soname after the failed attempt above.
    ASSERT_TRUE(lib.LoadDLL(QStringLiteral("libmp3lame.so.0")));
    EXPECT_NE(lib.Function<void* (*)()>("lame_init"), nullptr);
    try {
        // A missing export raises the same number 1, with "Export missing!" as its description.
        lib.Function<void (*)()>("lame_no_such_export");
        ADD_FAILURE() << "no failure for a missing export";
    } catch (const automation::CallFailure& f) {
        EXPECT_EQ(f.number, 1);
        EXPECT_EQ(f.description, QStringLiteral("Export missing!"));
    }
    // Unloading clears Loaded, so later Function calls fail as before the load.
    lib.UnloadDLL();
    EXPECT_FALSE(lib.Loaded());
}

TEST(LameLayerTest, ChunkSizesAndRefusals) {
    lame::BeInterface be;
    ASSERT_TRUE(be.Loaded());
    struct Row {
        quint32 rate;
        qint32 mode;
        quint32 kbps;
        quint32 samples;
    };
    // The returned sample count is one frame's samples times the channels. For example, 2304 = 2 ×
    // 1152 at 44100 Hz, 1152 at 48000 Hz, 576 at 22050 Hz and 1152 = 2 × 576 at 16000 Hz.
    for (const Row& row : {Row{44100, 1, 128, 2304}, Row{48000, 3, 128, 1152}, Row{22050, 3, 64, 576},
                           Row{16000, 1, 64, 1152}}) {
        SCOPED_TRACE(row.rate);
        lame::BE_CONFIG c;
        c.dwConfig = lame::BE_CONFIG_LAME;
        c.dwStructSize = sizeof c;
        c.dwSampleRate = row.rate;
        c.nMode = row.mode;
        c.dwBitrate = row.kbps;
        c.nQuality = 30472;
        quint32 samples = 0, size = 0;
        lame::HBE_STREAM s = nullptr;
        ASSERT_EQ(be.beInitStream(&c, &samples, &size, &s), lame::BE_ERR_SUCCESSFUL);
        EXPECT_EQ(samples, row.samples);
        // The output buffer must hold at least 1.25 × samples + 7200 bytes, the bound LAME gives
        // for one encode call.
        EXPECT_GE(size, samples * 5 / 4 + 7200);
        EXPECT_EQ(be.beCloseStream(s), lame::BE_ERR_SUCCESSFUL);
    }
    lame::BE_CONFIG wrong;
    wrong.dwConfig = 1;
    wrong.dwStructSize = sizeof wrong;
    wrong.dwSampleRate = 44100;
    quint32 samples = 0, size = 0;
    lame::HBE_STREAM s = nullptr;
    // A configuration type other than BE_CONFIG_LAME is refused, and the stream handle stays null.
    EXPECT_NE(be.beInitStream(&wrong, &samples, &size, &s), lame::BE_ERR_SUCCESSFUL);
    EXPECT_EQ(s, nullptr);
}

}  // namespace

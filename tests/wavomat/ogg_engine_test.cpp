// The OGG decoder and the Ogg Vorbis encoder on their own: the comment list, UTF-8 and
// ISO-8859-1 values, position and seeking, damaged files, the block limit, and both without
// libvorbis.

#include "tests/support/support.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/decoders/stream_ogg.h"
#include "wavomat/encoders/encoder_ogg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace wavomat;

namespace {

class OggEngineTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::NewScratchFolder(QStringLiteral("ogg")); }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }

    // An Ogg Vorbis file made by oggenc from a tone, with raw comments ("NAME=value" lines,
    // written by vorbiscomment without any conversion of their bytes).
    QString MakeOgg(const QString& name, double seconds, int rate, int channels, const QByteArray& comments = {}) {
        const QString wav = Path(name + QStringLiteral(".wav"));
        const QString ogg = Path(name);
        if (!wavtest::MakeTone(wav, seconds, rate, channels, 16)) return {};
        if (testsupport::Run(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-o"), ogg, wav}).exitCode != 0)
            return {};
        if (!comments.isEmpty()) {
            const QString list = Path(name + QStringLiteral(".txt"));
            testsupport::WriteAll(list, comments);
            if (testsupport::Run(QStringLiteral("vorbiscomment"),
                                 {QStringLiteral("-w"), QStringLiteral("-R"), QStringLiteral("-c"), list, ogg})
                    .exitCode != 0)
                return {};
        }
        return ogg;
    }

    QString dir;
};

// Recomputes the checksum of every page after bytes were patched.
void FixPageChecksums(QByteArray& file) {
    // Walks the pages in order from offset 0. It stops at the first spot that does not start with
    // "OggS", or whose page would run past the end of the file, and leaves any later bytes as they
    // are.
    qsizetype at = 0;
    while (at + 27 <= file.size() && file.mid(at, 4) == "OggS") {
        const auto* h = reinterpret_cast<const uchar*>(file.constData() + at);
        // A page is the 27-byte header, plus a segment table whose entry count is in byte 26, plus
        // the sum of those entries. For example, segments of 255 and 10 give 27 + 2 + 265 = 294
        // bytes.
        qsizetype length = 27 + h[26];
        for (int i = 0; i < h[26]; ++i) length += h[27 + i];
        if (at + length > file.size()) return;
        // The Ogg checksum is computed over the page with its own field, bytes 22 to 25, set to
        // zero.
        for (int i = 22; i < 26; ++i) file[at + i] = 0;
        quint32 crc = 0;
        // Ogg's CRC-32 is computed most significant bit first with polynomial 0x04C11DB7, a
        // starting value of 0 and no final XOR.
        for (qsizetype i = 0; i < length; ++i) {
            crc ^= quint32(uchar(file[at + i])) << 24;
            for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        // The checksum is stored little-endian.
        for (int i = 0; i < 4; ++i) file[at + 22 + i] = char((crc >> (8 * i)) & 0xFF);
        at += length;
    }
}

// Turns the tags into "name=value" lines in the order Tags() gives them, so one list comparison
// checks names, values and order.
QStringList TagList(const StreamOGG& s) {
    QStringList out;
    for (const StreamTag& t : s.Tags()) out << t.TagName() + QLatin1Char('=') + t.TagValue();
    return out;
}

// Reads until the end; the bytes read, or stops after `limit` calls.
QByteArray ReadAll(StreamOGG& s, int limit = 1000000) {
    // The bytes returned by the call that reports the end are kept as well. The limit bounds the
    // loop, so a stream that never ends makes the test fail instead of hanging.
    QByteArray out;
    char buffer[4096];
    for (int i = 0; i < limit; ++i) {
        qint32 got = 0;
        const qint32 r = s.Read(buffer, sizeof buffer, got);
        out.append(buffer, got);
        if (r == kStreamEnded) break;
    }
    return out;
}

}  // namespace

// In the first case the expected list has lower-case names in file order. DATE and COMMENT are
// absent, the empty ALBUM is dropped, and the second "artist" is not listed beside the first.
TEST_F(OggEngineTest, OnlyTheSixKeysAreListedInAnyLetterCaseEmptyOnesLeftOut) {
    struct Case {
        QByteArray comments;
        QStringList expected;
    } cases[] = {
        {"ARTIST=A\nTitle=T\nDATE=2000\nCOMMENT=c\nALBUM=\nGenre=G\nTRACKNUMBER=4\nDescription=D\nartist=second\n",
         {QStringLiteral("artist=A"), QStringLiteral("title=T"), QStringLiteral("genre=G"),
          QStringLiteral("tracknumber=4"), QStringLiteral("description=D")}},
        {"", {}},
        {"ARTIST=Caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d\n", {QStringLiteral("artist=Café “q”")}},
    };
    // One stream object is reopened for every file, so each OpenSource must replace the tags of
    // the file before.
    StreamOGG stream;
    int n = 0;
    for (const Case& c : cases) {
        const QString ogg = MakeOgg(QStringLiteral("t%1.ogg").arg(n++), 0.5, 22050, 1, c.comments);
        ASSERT_FALSE(ogg.isEmpty());
        ASSERT_EQ(stream.OpenSource(ogg), kStreamOk);
        EXPECT_EQ(TagList(stream), c.expected) << c.comments.toStdString();
    }
    // Values that are not valid UTF-8: each byte is an ISO-8859-1 character.
    const QString ogg = MakeOgg(QStringLiteral("latin.ogg"), 0.5, 22050, 1, "ARTIST=Cafe\nALBUM=Xy\n");
    QByteArray bytes = testsupport::ReadAll(ogg);
    // After "ARTIST=Cafe", offset 10 is the final 'e' and becomes 0xE9. After "ALBUM=Xy", offsets
    // 6 and 7 become 0xC3 0x28: a lead byte followed by a byte that cannot continue it, so neither
    // value is valid UTF-8.
    const qsizetype artist = bytes.indexOf("ARTIST=Cafe");
    const qsizetype album = bytes.indexOf("ALBUM=Xy");
    ASSERT_GT(artist, 0);
    ASSERT_GT(album, 0);
    bytes[artist + 10] = char(0xE9);
    bytes[album + 6] = char(0xC3);
    bytes[album + 7] = char(0x28);
    // Without fresh checksums, the page holding the patched comments would fail its CRC.
    FixPageChecksums(bytes);
    ASSERT_TRUE(testsupport::WriteAll(ogg, bytes));
    ASSERT_EQ(stream.OpenSource(ogg), kStreamOk);
    EXPECT_EQ(TagList(stream), (QStringList{QStringLiteral("artist=Café"), QStringLiteral("album=Ã(")}));
    // The same byte-per-character fallback is expected when CommentText is called directly.
    EXPECT_EQ(StreamOGG::CommentText("\xff\xfe"), QStringLiteral("ÿþ"));
}

TEST_F(OggEngineTest, PositionSeekingAndTheEnd) {
    const QString mono = MakeOgg(QStringLiteral("mono.ogg"), 10.0, 22050, 1);
    ASSERT_FALSE(mono.isEmpty());
    StreamOGG s;
    ASSERT_EQ(s.OpenSource(mono), kStreamOk);
    EXPECT_EQ(s.samplerate(), 22050);
    EXPECT_EQ(s.channels(), 1);
    EXPECT_EQ(s.bitspersample(), 16);
    EXPECT_EQ(s.Duration(), 10000);
    EXPECT_TRUE(s.Seekable());
    EXPECT_EQ(s.WFXPointer(), MakePCMFormat(22050, 1, 16));
    // 4410 bytes of mono 22050 Hz are 100 ms, however the library splits them.
    char buffer[4410];
    // 4410 bytes are 2205 samples of 16-bit mono, which is 100 ms at 22050 Hz. The loop is needed
    // because a single Read may return fewer bytes than asked for.
    qint32 total = 0;
    while (total < 4410) {
        qint32 got = 0;
        ASSERT_EQ(s.Read(buffer, 4410 - total, got), kStreamOk);
        total += got;
    }
    // position() counts milliseconds; the tolerance of 1 allows for rounding.
    EXPECT_NEAR(s.position(), 100, 1);

    // In mode 0 the test expects the argument to be a share of the duration: 50 on a 10 s file
    // gives 5000 ms, while 101 and -1 are rejected.
    qint32 mode = 0;
    EXPECT_EQ(s.SeekTo(50, mode), kStreamOk);
    EXPECT_EQ(s.position(), 5000);
    EXPECT_EQ(s.SeekTo(101, mode), kStreamOutOfRange);
    EXPECT_EQ(s.SeekTo(-1, mode), kStreamOutOfRange);
    // In mode 1 the argument is taken as seconds: 8 gives 8000 ms, and 11 lies past the 10 s end.
    mode = 1;
    EXPECT_EQ(s.SeekTo(11, mode), kStreamOutOfRange);
    EXPECT_EQ(s.SeekTo(8, mode), kStreamOk);
    EXPECT_EQ(s.position(), 8000);
    const QByteArray rest = ReadAll(s);
    // From 8 s, the remaining 2 s are 2 * 22050 * 2 = 88200 bytes, allowed to differ by one
    // buffer.
    EXPECT_NEAR(rest.size(), 2 * 22050 * 2, 4096);
    EXPECT_TRUE(s.EndOfStream());
    // got is preset to 7 to show that Read clears it when it reports the end.
    qint32 got = 7;
    EXPECT_EQ(s.Read(buffer, 100, got), kStreamEnded);
    EXPECT_EQ(got, 0);
    // The unrecognised mode 7 is expected to rewind to 0 and clear the end flag, whatever the
    // argument.
    mode = 7;
    EXPECT_EQ(s.SeekTo(99, mode), kStreamOk);
    EXPECT_EQ(s.position(), 0);
    EXPECT_FALSE(s.EndOfStream());
    // A full read from the start must give exactly 10 * 22050 * 2 = 441000 bytes.
    EXPECT_EQ(ReadAll(s).size(), 10 * 22050 * 2);
    EXPECT_EQ(s.CloseSource(), kStreamOk);
}

TEST_F(OggEngineTest, DamagedFilesOpenOrFailButAlwaysEnd) {
    const QString good = MakeOgg(QStringLiteral("good.ogg"), 3.0, 44100, 2);
    ASSERT_FALSE(good.isEmpty());
    const QByteArray bytes = testsupport::ReadAll(good);
    QByteArray noisy = bytes;
    // Every 97th byte from offset 6000 onward is XORed with 0x5A, and the page checksums are left
    // stale.
    for (qsizetype i = 6000; i < noisy.size(); i += 97) noisy[i] = char(noisy[i] ^ 0x5A);
    QByteArray hugeSegments = bytes;
    hugeSegments.replace(4500, 4, QByteArray(4, char(0xFF)));
    // The truncations to 5000 and 40 bytes, 10000 'O' bytes and an empty file join the two patched
    // copies.
    const QList<QByteArray> damaged = {bytes.left(5000), bytes.left(40), noisy, hugeSegments, QByteArray(10000, 'O'),
                                       QByteArray()};
    StreamOGG s;
    int n = 0;
    for (const QByteArray& d : damaged) {
        const QString path = Path(QStringLiteral("bad%1.ogg").arg(n++));
        ASSERT_TRUE(testsupport::WriteAll(path, d));
        // Each input must either be refused with kStreamNoSource, or open and then reach its end.
        const qint32 r = s.OpenSource(path);
        if (r != kStreamOk) {
            EXPECT_EQ(r, kStreamNoSource);
            continue;
        }
        // The loop is capped at 100000 reads. n has already been incremented, so the failure
        // message shows the case index plus one.
        ReadAll(s, 100000);
        EXPECT_TRUE(s.EndOfStream()) << n;
    }
    EXPECT_EQ(s.OpenSource(Path(QStringLiteral("missing.ogg"))), kStreamNoSource);
}

TEST_F(OggEngineTest, EncoderTakesOneBlockAtMostAndLeavesNothingWhenItFails) {
    const QString target = Path(QStringLiteral("out.ogg"));
    ASSERT_TRUE(testsupport::WriteAll(target, "old"));
    EncoderOGG e;
    qint32 block = 0;
    // A rate the Vorbis encoder refuses: no new file stays, the destination is untouched.
    EXPECT_EQ(e.Init(target, 1000000, 2, 16, block), kEncoderUnavailable);
    // Mode 2 is refused even at 44100 Hz stereo. Back in mode 1, 8-bit input and 3-channel input
    // are refused too.
    e.SetEncoderMode(2);
    EXPECT_EQ(e.Init(target, 44100, 2, 16, block), kEncoderUnavailable);
    e.SetEncoderMode(1);
    EXPECT_EQ(e.Init(target, 44100, 2, 8, block), kEncoderUnavailable);
    EXPECT_EQ(e.Init(target, 44100, 3, 16, block), kEncoderUnavailable);
    // After four refusals, the pre-written "old" file is unchanged and the folder holds only it.
    // Hidden is included so that a leftover temporary file would also show.
    EXPECT_EQ(testsupport::ReadAll(target), QByteArray("old"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.ogg")});

    // A quality of 1.5 is expected to read back as 0.4.
    e.SetQuality(1.5f);
    EXPECT_FLOAT_EQ(e.Quality(), 0.4f);
    ASSERT_EQ(e.Init(target, 44100, 2, 16, block), kEncoderOk);
    // Init reports a block of 16384 bytes. Encode is given 20000 bytes, yet decoding yields
    // exactly 16384, so only one block's worth is taken.
    EXPECT_EQ(block, 16384);
    const QByteArray pcm(20000, '\x01');
    EXPECT_EQ(e.Encode(pcm.constData(), pcm.size()), kEncoderOk);
    EXPECT_EQ(e.DeInit(), kEncoderOk);
    StreamOGG s;
    ASSERT_EQ(s.OpenSource(target), kStreamOk);
    EXPECT_EQ(ReadAll(s).size(), 16384);
}

TEST_F(OggEngineTest, WithoutLibvorbisBothRefuseWithFour) {
    const QString ogg = MakeOgg(QStringLiteral("a.ogg"), 0.5, 22050, 1);
    // The variable is set only while the two objects are constructed and removed before they are
    // used, so the test expects the library to be chosen at construction.
    qputenv("TUNARIUM_VORBIS_SONAME", "libvorbis-absent.so.0");
    StreamOGG s;
    EncoderOGG e;
    qunsetenv("TUNARIUM_VORBIS_SONAME");
    EXPECT_EQ(s.OpenSource(ogg), kStreamUnavailable);
    qint32 block = 0;
    EXPECT_EQ(e.Init(Path(QStringLiteral("b.ogg")), 44100, 2, 16, block), kEncoderUnavailable);
    // A refused Init must not leave the target file behind.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("b.ogg"))));
}

// The Monkey's Audio parts of the converter engine: the APE tag reader on hand-built tags, the
// decoder's block arithmetic for Read and SeekTo, and the encoder's tag and its lifecycle.

#include "tests/support/support.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/decoders/ape_tag.h"
#include "wavomat/decoders/stream_ape.h"
#include "wavomat/encoders/encoder_ape.h"

#include "platform/automation/automation.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace wavomat;
using namespace wavtest;

namespace {

// Four bytes of v, lowest first, the byte order of every number in an APE tag; U32(2000) gives D0
// 07 00 00.
QByteArray U32(quint32 v) {
    char b[4];
    qToLittleEndian<quint32>(v, b);
    return QByteArray(b, 4);
}

// One tag item: the stated value length, zero flags, the key, its closing zero, then the value.
// size is passed apart from value so a case can claim more bytes than it holds; Item("Artist",
// "AB", 3) claims three and holds two.
QByteArray Item(const QByteArray& key, const QByteArray& value, quint32 size) {
    return U32(size) + U32(0) + key + '\0' + value;
}

// The 32-byte footer: the eight-byte preamble, version 2000, the tag size, the item count, zero
// flags and eight zero bytes (8 + 4 × 4 + 8 = 32). tagSize is written as given, so a case can make
// it disagree with the bytes.
QByteArray Footer(quint32 tagSize, quint32 count) {
    return QByteArray("APETAGEX") + U32(2000) + U32(tagSize) + U32(count) + U32(0) + QByteArray(8, '\0');
}

// Items plus a footer whose size counts them.
QByteArray Tag(const QByteArray& items, quint32 count) { return items + Footer(quint32(items.size() + 32), count); }

// Overwrites path with bytes, so every case of a test can share one file. The reader's result goes
// out through result, and the items come back as "name=value" in the order they were read.
QStringList ReadTagOf(const QString& path, const QByteArray& bytes, APETagRead* result) {
    EXPECT_TRUE(testsupport::WriteAll(path, bytes));
    FileRecord file = FileOpen(path, FileAccess::Read);
    StreamTags tags;
    *result = ReadAPETag(file, tags);
    FileClose(file);
    QStringList out;
    for (const StreamTag& t : tags) out << t.TagName() + QLatin1Char('=') + t.TagValue();
    return out;
}

TEST(ApeTagReader, ReadsOnlyInsideTheTagAndTrustsNoFooter) {
    const QString path = testsupport::NewScratchFolder(QStringLiteral("tag")) + QStringLiteral("/t.ape");
    // 300 bytes ahead of every tag, so a tag size larger than the tag points back into these bytes
    // rather than before the file.
    const QByteArray audio(300, 'a');
    // two is 38 bytes: the Artist item 4 + 4 + 6 + 1 + 3 = 18 and the Comment item 4 + 4 + 7 + 1 +
    // 4 = 20, each value with a zero inside it.
    const QByteArray two = Item("Artist", QByteArray("AB\0", 3), 3) + Item("Comment", QByteArray("x\0y\0", 4), 4);
    const QByteArray latin = Item("Title", QByteArray("caf\xe9", 4), 4);
    // A zero as the third byte, so read as text the value stops at "\x01\x02".
    const QByteArray binary = Item("Cover Art (Front)", QByteArray("\x01\x02\0\x03", 4), 4);
    // Read with an empty item list covers both a footer the reader does not take and a tag of zero
    // items; PastBlock means an item ran beyond the tag's bytes. In "one beyond the file", 300 +
    // 38 + 32 = 370 bytes carry a footer saying 371. In "items running into the footer", 10 item
    // bytes plus the 32-byte footer make 42, so the size fits, but after its eight header bytes
    // the item has only "Ar" of its key before the footer begins.
    const struct {
        const char* name;
        QByteArray bytes;
        APETagRead result;
        QStringList items;
    } cases[] = {
        {"two items in tag order, values cut at their first zero", audio + Tag(two, 2), APETagRead::Read,
         {QStringLiteral("Artist=AB"), QStringLiteral("Comment=x")}},
        {"ISO-8859-1 bytes, binary items read as text", audio + Tag(latin + binary, 2), APETagRead::Read,
         {QStringLiteral("Title=caf\u00e9"), QStringLiteral("Cover Art (Front)=\x01\x02")}},
        {"no tag", audio, APETagRead::Read, {}},
        {"a file shorter than a footer", QByteArray("APETAGEX"), APETagRead::Read, {}},
        {"an ID3v1 record after the tag", audio + Tag(two, 2) + "TAG" + QByteArray(125, ' '), APETagRead::Read, {}},
        {"tag size 0", audio + two + Footer(0, 2), APETagRead::Read, {}},
        {"tag size 31", audio + two + Footer(31, 2), APETagRead::Read, {}},
        {"tag size 0xFFFFFFFF", audio + two + Footer(0xFFFFFFFFu, 2), APETagRead::Read, {}},
        {"tag size one beyond the file", audio + two + Footer(quint32(audio.size() + two.size() + 33), 2),
         APETagRead::Read, {}},
        {"no items", audio + Tag({}, 0), APETagRead::Read, {}},
        {"a value length past the block", audio + Tag(Item("Artist", "AB", 0x7FFFFFF0u), 1), APETagRead::PastBlock, {}},
        {"a value length one past the block", audio + Tag(Item("Artist", "AB", 3), 1), APETagRead::PastBlock, {}},
        {"a key without its zero", audio + Tag(U32(1) + U32(0) + "Artist", 1), APETagRead::PastBlock, {}},
        {"more items than the bytes hold", audio + Tag(two, 0xFFFFFFFFu), APETagRead::PastBlock, {}},
        {"one item more than present", audio + Tag(two, 3), APETagRead::PastBlock, {}},
        {"items running into the footer", audio + two.left(10) + Footer(42, 1), APETagRead::PastBlock, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        APETagRead result{};
        const QStringList items = ReadTagOf(path, c.bytes, &result);
        EXPECT_EQ(result, c.result);
        // Items are compared only on Read; after PastBlock nothing is asked of what was collected.
        if (result == APETagRead::Read) {
            EXPECT_EQ(items, c.items);
        }
    }
}

TEST(ApeTagReader, TheEncodersTagReadsBack) {
    const QString path = testsupport::NewScratchFolder(QStringLiteral("tag")) + QStringLiteral("/t.ape");
    // Album gets an empty text to show how an empty value is written.
    const QByteArray tag = BuildAPETag({{QStringLiteral("Artist"), QStringLiteral("AB")}, {QStringLiteral("Album"), {}}});
    // The first 20 bytes: Artist's length 3 counts "AB" with its closing zero, then the flags, key
    // and value, then the first two bytes of Album's length 1, its value being a single zero.
    EXPECT_EQ(tag.left(20), U32(3) + U32(0) + QByteArray("Artist\0AB\0", 10) + U32(1).left(2));
    APETagRead result{};
    // Ten bytes ahead of the tag, so the reader has to find it by its footer at the end; the empty
    // Album comes back as "Album=".
    EXPECT_EQ(ReadTagOf(path, QByteArray(10, 'x') + tag, &result),
              (QStringList{QStringLiteral("Artist=AB"), QStringLiteral("Album=")}));
}

// Gives each test its own scratch folder; Encode drives one EncoderAPE through Init, chunked
// Encode calls and DeInit.
class ApeEngineTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::NewScratchFolder(QStringLiteral("apeengine")); }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }

    // Encodes a WAV file's samples through EncoderAPE; the result of DeInit.
    qint32 Encode(EncoderAPE& enc, const Wav& wav, const QString& dst) {
        // Init writes the chunk size it accepts into cb, and the loop below sends at most that
        // many bytes per call.
        qint32 cb = 0;
        EXPECT_EQ(enc.Init(dst, qint32(wav.rate), qint16(wav.channels), qint16(wav.bits), cb), kEncoderOk);
        EXPECT_EQ(cb, 8192);
        // Chunks of cb bytes, the last one shorter: if a tone holds 13230 stereo 16-bit frames,
        // its 52920 bytes go as six chunks of 8192 and one of 3768.
        for (qsizetype at = 0; at < wav.data.size(); at += cb)
            EXPECT_EQ(enc.Encode(wav.data.constData() + at, qint32(std::min<qsizetype>(cb, wav.data.size() - at))), 0);
        // DeInit's result is what callers check; it is the call that ends the file with its tag.
        return enc.DeInit();
    }
    QString dir;
};

TEST_F(ApeEngineTest, EncoderTagSizesAndItemBytes) {
    const QString src = Path(QStringLiteral("s.wav"));
    ASSERT_TRUE(MakeTone(src, 0.3, 44100, 2, 16));
    const Wav wav = ReadWav(src);
    EncoderAPE enc;
    // A new encoder starts at level 0.
    EXPECT_EQ(enc.CompressionLevel(), 0);
    qint32 cb = 0;
    // Level 0 is no level: the compressor refuses to start, nothing is created.
    EXPECT_EQ(enc.Init(Path(QStringLiteral("zero.ape")), 44100, 2, 16, cb), 4);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("zero.ape"))));
    // Bad arguments.
    EXPECT_EQ(enc.Init(QString(), 44100, 2, 16, cb), 4);
    EXPECT_EQ(enc.Init(Path(QStringLiteral("x.ape")), 0, 2, 16, cb), 4);
    EXPECT_EQ(enc.Init(Path(QStringLiteral("x.ape")), 44100, 0, 16, cb), 4);
    EXPECT_EQ(enc.Init(Path(QStringLiteral("x.ape")), 44100, 2, 0, cb), 4);

    // Any nonzero level lets Init succeed; the same encoder is reused for both files below.
    enc.SetCompressionLevel(2000);
    const QString empty = Path(QStringLiteral("empty.ape")), ab = Path(QStringLiteral("ab.ape"));
    // No tag texts set yet, so every item is written empty.
    ASSERT_EQ(Encode(enc, wav, empty), kEncoderOk);
    enc.SetArtist(QStringLiteral("AB"));
    ASSERT_EQ(Encode(enc, wav, ab), kEncoderOk);
    const QByteArray e = testsupport::ReadAll(empty), a = testsupport::ReadAll(ab);
    // Seven empty items take 113 bytes; the footer says 145 and 7 items; the artist adds two.
    EXPECT_EQ(e.right(32), QByteArray("APETAGEX") + U32(1000) + U32(145) + U32(7) + U32(0) + QByteArray(8, '\0'));
    // Two bytes longer and nothing else: the Artist value grows from its lone zero to "AB" plus
    // zero.
    EXPECT_EQ(a.size(), e.size() + 2);
    // The tag of ab starts 147 bytes from its end (145 + 2); its first 17 bytes are the Artist
    // item's length 3, zero flags and "Artist\0AB".
    EXPECT_EQ(a.mid(a.size() - 147, 17), U32(3) + U32(0) + QByteArray("Artist\0AB\0", 9));
    // All bytes before the tag are the same, so setting the artist changes only the tag.
    EXPECT_EQ(a.left(a.size() - 147), e.left(e.size() - 145));
    // After DeInit, a chunk one byte larger than the 8192 Init granted is refused with 3.
    EXPECT_EQ(enc.Encode(wav.data.constData(), 8193), 3);
}

// A source longer than its decoder said (an MP3 length taken from its first frame, for one) still
// fits: the seek table grows to the frames written, and the file decodes exactly; a source
// shorter than said leaves unused entries. A length not known gives the largest table.
TEST_F(ApeEngineTest, TheSeekTableFollowsTheAudioWrittenWhateverTheLengthSaid) {
    const QString src = Path(QStringLiteral("long.wav"));
    ASSERT_TRUE(MakeTone(src, 15.0, 44100, 1, 16));  // 661500 blocks: three frames
    const Wav wav = ReadWav(src);
    struct Case {
        qint32 lengthMs;
        quint32 seekEntries;
    } cases[] = {{500, 3}, {0, 3}, {15000, 3}, {40000, 6}, {-1, 3642}};
    // One encoder for every case; only the length given by SetSourceLength changes between them.
    EncoderAPE enc;
    enc.SetCompressionLevel(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengthMs);
        const QString dst = Path(QStringLiteral("long%1.ape").arg(c.lengthMs));
        enc.SetSourceLength(c.lengthMs);
        ASSERT_EQ(Encode(enc, wav, dst), kEncoderOk);
        const QByteArray file = testsupport::ReadAll(dst);
        ASSERT_GT(file.size(), 120);
        // The 32-bit field at byte 64 must read 3, the frame count the tone gives, whatever length
        // was said.
        EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 52 + 12), 3u);
        // The field at byte 16 counts the seek table's bytes, four per entry: 500 ms, 0 and 15000
        // ms give the 3 entries written, 40000 ms gives 6 with 3 unused, and -1 (length not known)
        // gives 3642.
        EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 16), 4 * c.seekEntries);
        // The samples come back identical whatever size the table took.
        EXPECT_TRUE(DecodeS16(dst) == wav.data);
        StreamAPE s;
        ASSERT_EQ(s.OpenSource(dst), kStreamOk);
        // The decoded duration follows the 661500 blocks written, not the length said.
        EXPECT_EQ(s.Duration(), 15000);
        s.CloseSource();
    }
}

TEST_F(ApeEngineTest, ASecondInitFinishesTheEarlierFileWithoutATag) {
    const QString src = Path(QStringLiteral("s.wav"));
    ASSERT_TRUE(MakeTone(src, 0.3, 22050, 1, 8));
    const Wav wav = ReadWav(src);
    EncoderAPE enc;
    enc.SetCompressionLevel(1000);
    const QString first = Path(QStringLiteral("first.ape")), second = Path(QStringLiteral("second.ape"));
    qint32 cb = 0;
    // The first file is opened and gets 4000 bytes; Encode's own Init then starts the second with
    // no DeInit between.
    ASSERT_EQ(enc.Init(first, 22050, 1, 8, cb), kEncoderOk);
    ASSERT_EQ(enc.Encode(wav.data.constData(), 4000), 0);
    ASSERT_EQ(Encode(enc, wav, second), kEncoderOk);
    const QByteArray f = testsupport::ReadAll(first);
    ASSERT_GT(f.size(), 32);
    // The first file was finished without the APETAGEX footer, while the second, ended by DeInit,
    // has one.
    EXPECT_NE(f.right(32).left(8), QByteArray("APETAGEX"));
    EXPECT_EQ(testsupport::ReadAll(second).right(32).left(8), QByteArray("APETAGEX"));
    // 4000 bytes of 8-bit mono are 4000 blocks, decoded to 16 bits as 8000 bytes, so everything
    // sent reached the first file.
    EXPECT_TRUE(DecodeS16(first).size() == 4000 * 2);
}

TEST_F(ApeEngineTest, ReadTakesWholeBlocksAndSeekToGoesToItsBlock) {
    const QString src = Path(QStringLiteral("s.wav")), ape = Path(QStringLiteral("s.ape"));
    ASSERT_TRUE(MakeTone(src, 2.0, 44100, 2, 16));
    const Wav wav = ReadWav(src);
    EncoderAPE enc;
    enc.SetCompressionLevel(3000);
    enc.SetArtist(QStringLiteral("Someone"));
    enc.SetAlbum(QStringLiteral("Something"));
    ASSERT_EQ(Encode(enc, wav, ape), kEncoderOk);

    StreamAPE stream;
    ASSERT_EQ(stream.OpenSource(ape), kStreamOk);
    EXPECT_EQ(stream.samplerate(), 44100);
    EXPECT_EQ(stream.channels(), 2);
    EXPECT_EQ(stream.bitspersample(), 16);
    // Four bytes per block: two channels of 16 bits.
    EXPECT_EQ(stream.LibraryBlockAlign(), 4);
    // 2 s × 44100 Hz.
    EXPECT_EQ(stream.TotalBlocks(), 88200);
    EXPECT_EQ(stream.Duration(), 2000);
    EXPECT_GT(stream.Bitrate(), 0);
    EXPECT_EQ(stream.WFXPointer(), MakePCMFormat(44100, 2, 16));
    // Seven items although only two texts were set; Artist sits at index 1, Album at 2,
    // TrackNumber at 6.
    ASSERT_EQ(stream.Tags().TagCount(), 7);
    EXPECT_EQ(stream.Tags().TagItem(1).TagName(), QStringLiteral("Artist"));
    EXPECT_EQ(stream.Tags().TagItem(1).TagValue(), QStringLiteral("Someone"));
    EXPECT_EQ(stream.Tags().TagItem(2).TagName(), QStringLiteral("Album"));
    EXPECT_EQ(stream.Tags().TagItem(6).TagName(), QStringLiteral("TrackNumber"));

    QByteArray buffer(16384, '\0');
    qint32 got = 0;
    // 16384 bytes are exactly 4096 blocks.
    ASSERT_EQ(stream.Read(buffer.data(), 16384, got), kStreamOk);
    EXPECT_EQ(got, 16384);
    EXPECT_TRUE(buffer.left(got) == wav.data.left(16384));
    // 16383 bytes round down to 4095 whole blocks, 16380 bytes; the last three bytes of the
    // request stay unfilled.
    ASSERT_EQ(stream.Read(buffer.data(), 16383, got), kStreamOk);
    EXPECT_EQ(got, 16380);
    EXPECT_TRUE(buffer.left(got) == wav.data.mid(16384, 16380));
    // 8191 blocks read so far; 8191 × 1000 / 44100 = 185 ms in integer arithmetic.
    EXPECT_EQ(stream.position(), (4096 + 4095) * 1000 / 44100);

    // Percent: 50 % of 88200 blocks; seconds: 1 s of 2 s, the same block.
    for (qint32 mode : {0, 1}) {
        // SeekTo takes the mode by reference, so each round passes its own copy.
        qint32 m = mode;
        ASSERT_EQ(stream.SeekTo(mode == 0 ? 50 : 1, m), kStreamOk);
        ASSERT_EQ(stream.Read(buffer.data(), 4000, got), kStreamOk);
        // Both land on block 44100, byte 44100 × 4 of the samples.
        EXPECT_TRUE(buffer.left(got) == wav.data.mid(44100 * 4, 4000)) << mode;
    }
    qint32 m = 0;
    // Percent outside 0 to 100 is refused; 100 itself is accepted further down.
    EXPECT_EQ(stream.SeekTo(101, m), kStreamOutOfRange);
    EXPECT_EQ(stream.SeekTo(-1, m), kStreamOutOfRange);
    m = 1;
    // 3 s lies past the 2 s duration.
    EXPECT_EQ(stream.SeekTo(3, m), kStreamOutOfRange);
    m = 7;  // any other mode: block 0
    ASSERT_EQ(stream.SeekTo(60, m), kStreamOk);
    ASSERT_EQ(stream.Read(buffer.data(), 400, got), kStreamOk);
    // Mode 7 restarted at block 0, whatever the 60.
    EXPECT_TRUE(buffer.left(got) == wav.data.left(400));

    // Reading to the end: whole blocks, then 5 and the end flag.
    m = 0;
    ASSERT_EQ(stream.SeekTo(100, m), kStreamOk);
    // At 100 % no block remains: zero bytes and kStreamEnded, with EndOfStream true after it.
    EXPECT_EQ(stream.Read(buffer.data(), 4000, got), kStreamEnded);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(stream.EndOfStream());
    EXPECT_EQ(stream.CloseSource(), kStreamOk);
}

TEST_F(ApeEngineTest, SourcesThatAreNoApeFilesOrHaveADamagedTag) {
    StreamAPE stream;
    // No file at that path.
    EXPECT_EQ(stream.OpenSource(Path(QStringLiteral("missing.ape"))), kStreamNoSource);
    const QString wav = Path(QStringLiteral("s.wav"));
    ASSERT_TRUE(MakeTone(wav, 0.2, 44100, 2, 16));
    // A WAV file is refused as no source at all.
    EXPECT_EQ(stream.OpenSource(wav), kStreamNoSource);
    qint32 got = 0;
    char b[8];
    // Read after a failed open reports no source too.
    EXPECT_EQ(stream.Read(b, 8, got), kStreamNoSource);

    const QString ape = Path(QStringLiteral("t.ape"));
    EncoderAPE enc;
    enc.SetCompressionLevel(1000);
    ASSERT_EQ(Encode(enc, ReadWav(wav), ape), kEncoderOk);
    QByteArray bytes = testsupport::ReadAll(ape);
    // The tag begins 145 bytes from the end (113 bytes of seven empty items plus the footer), so
    // this makes the first item's length 65536, far beyond the tag.
    qToLittleEndian<quint32>(0x10000u, bytes.data() + bytes.size() - 145);  // the first value's length
    ASSERT_TRUE(testsupport::WriteAll(ape, bytes));
    // A damaged tag does not come back as a result code: OpenSource throws
    // automation::CallFailure, whose number must be 9.
    try {
        stream.OpenSource(ape);
        ADD_FAILURE() << "the opening did not fail";
    } catch (const automation::CallFailure& failure) {
        EXPECT_EQ(failure.number, 9);
    }
}

}  // namespace

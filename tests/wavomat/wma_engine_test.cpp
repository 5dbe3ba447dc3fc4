// The WMA encoder, the WMA decoder and our ASF header reader on their own: attribute value
// texts, damaged headers, the selection, block times, and a file whose attributes cannot be
// read after one whose can.

#include "platform/wmf/wmf.h"
#include "tests/support/support.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/decoders/stream_wma.h"
#include "wavomat/encoders/encoder_wma.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace wavomat;

namespace {

// Writes the low n bytes of v little-endian, lowest byte first: Le(0x0102, 2) gives 02 01, and
// Le(quint32(-5), 4) gives FB FF FF FF, which the value-text test reads back as -5.
QByteArray Le(quint64 v, int n) {
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}
// Writes each UTF-16 unit as two little-endian bytes, then a two-byte zero terminator, so "Alb"
// becomes 8 bytes; the lengths written by Content and Descriptor count that terminator.
QByteArray Utf16z(const QString& s) {
    QByteArray out;
    for (QChar c : s) out += Le(c.unicode(), 2);
    return out + Le(0, 2);
}
// Truncates each int to one byte; the constants below serve only as the 16-byte object identifiers
// that the built headers carry and the reader matches on.
QByteArray Guid(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int b : bytes) out += char(b);
    return out;
}
const QByteArray kHeader = Guid({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const QByteArray kProps = Guid({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
const QByteArray kContent = Guid({0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const QByteArray kExtended = Guid({0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50});

// An object is its 16-byte identifier, an 8-byte size and the body; the size defaults to 24 plus
// the body length, identifier and size field included. Because 0 means "use the default", a
// literal zero size has to be patched in afterwards, as the damaged-header test does.
QByteArray Object(const QByteArray& guid, const QByteArray& body, quint64 size = 0) {
    return guid + Le(size ? size : quint64(24 + body.size()), 8) + body;
}
// The header prefix is the identifier, an 8-byte size, a 4-byte object count and two more bytes,
// 30 bytes in all, so objects start at offset 30 and the first object's size field sits at offset
// 46; the size defaults to 30 plus the objects.
QByteArray Header(const QList<QByteArray>& objects, quint64 size = 0) {
    QByteArray body;
    for (const QByteArray& o : objects) body += o;
    return kHeader + Le(size ? size : quint64(30 + body.size()), 8) + Le(objects.size(), 4) + "\x01\x02" + body;
}
// Play duration 2 000 000 000 + 3 s preroll, seekable, 128000 bit/s.
QByteArray Properties() {
    // The play duration field holds 2 000 000 000 + 30 000 000, and the expected Duration of 2 000
    // 000 000 shows the reader takes the 3000 ms preroll off it at 10 000 units per millisecond;
    // the flags value 2 is what the tests read as Seekable=True, and the last field becomes
    // Bitrate.
    return Object(kProps, QByteArray(16, 'i') + Le(1000, 8) + Le(0, 8) + Le(1, 8) + Le(2000000000ull + 30000000ull, 8) +
                              Le(0, 8) + Le(3000, 8) + Le(2, 4) + Le(3200, 4) + Le(3200, 4) + Le(128000, 4));
}
// Writes the five 2-byte lengths first, then the texts in the same order; a null string gets
// length 0 and no bytes, while an empty one still gets its 2-byte terminator, which the reader
// turns into an attribute with empty text.
QByteArray Content(const QStringList& five) {
    QByteArray lengths, texts;
    for (const QString& s : five) {
        const QByteArray t = s.isNull() ? QByteArray() : Utf16z(s);
        lengths += Le(t.size(), 2);
        texts += t;
    }
    return Object(kContent, lengths + texts);
}
// One extended description entry: the name length in bytes including the terminator, the name, a
// 2-byte type, the value length and the value.
QByteArray Descriptor(const QString& name, int type, const QByteArray& value) {
    const QByteArray n = Utf16z(name);
    return Le(n.size(), 2) + n + Le(type, 2) + Le(value.size(), 2) + value;
}

// Flattens attributes to "name=text" so that a whole list compares in one EXPECT_EQ and a failure
// prints readably.
QStringList Texts(const QList<wmf::Attribute>& list) {
    QStringList out;
    for (const wmf::Attribute& a : list) out << a.name + QLatin1Char('=') + wmf::AttributeText(a);
    return out;
}

}  // namespace

// The cases pin AttributeText for each type. DWORD and WORD read as signed, so FB FF FF FF is -5
// and FF FF is -1. A string stops at its first terminator, binary gives empty text, and a boolean
// is True for 1 and False for 0. A QWORD is divided by 10 000 with trailing zeros dropped: 12345
// gives 1.2345 and 15000 gives 1.5.
TEST(AsfHeaderTest, ValueTextsByType) {
    struct Case {
        int type;
        QByteArray value;
        QString text;
    } cases[] = {
        {wmf::kDword, Le(quint32(-5), 4), QStringLiteral("-5")},
        {wmf::kDword, Le(128000, 4), QStringLiteral("128000")},
        {wmf::kString, Utf16z(QStringLiteral("Ωmega")) + Utf16z(QStringLiteral("after")), QStringLiteral("Ωmega")},
        {wmf::kBinary, QByteArray("\x01\x02", 2), QString()},
        {wmf::kBool, Le(1, 4), QStringLiteral("True")},
        {wmf::kBool, Le(0, 4), QStringLiteral("False")},
        {wmf::kQword, Le(2000000000ull, 8), QStringLiteral("200000")},
        {wmf::kQword, Le(12345, 8), QStringLiteral("1.2345")},
        {wmf::kQword, Le(15000, 8), QStringLiteral("1.5")},
        {wmf::kWord, Le(0xFFFF, 2), QStringLiteral("-1")},
        {wmf::kGuid, kHeader, QStringLiteral("{75B22630-668E-11CF-A6D9-00AA0062CE6C}")},
        // Values shorter than their type read as zero-filled.
        {wmf::kDword, QByteArray("\x07", 1), QStringLiteral("7")},
    };
    for (const Case& c : cases) EXPECT_EQ(wmf::AttributeText(wmf::Attribute{QStringLiteral("x"), c.type, c.value}), c.text);
}

TEST(AsfHeaderTest, PropertiesFirstThenTheDescriptionsInFileOrder) {
    // Six entries, one of each type 0 to 5, behind a count of 6; the QWORD Length of 10000 reads
    // back as "1" and the binary picture as empty text.
    const QByteArray extended = Object(
        kExtended, Le(6, 2) + Descriptor(QStringLiteral("WM/AlbumTitle"), 0, Utf16z(QStringLiteral("Alb"))) +
                       Descriptor(QStringLiteral("WM/Picture"), 1, QByteArray(40, 'p')) +
                       Descriptor(QStringLiteral("IsVBR"), 2, Le(0, 4)) +
                       Descriptor(QStringLiteral("WM/TrackNumber"), 3, Le(4, 4)) +
                       Descriptor(QStringLiteral("Length"), 4, Le(10000, 8)) +
                       Descriptor(QStringLiteral("Word"), 5, Le(9, 2)));
    // Set by ParseAsfHeader and expected true for this well-formed header; the pointer may also be
    // left out, as the next test does.
    bool found = false;
    const auto list = wmf::ParseAsfHeader(
        Header({extended, Properties(),
                Content({QStringLiteral("Title"), QStringLiteral("Author"), QString(), QString(""), QString()})}),
        &found);
    EXPECT_TRUE(found);
    // The properties object sits after the extended one in the file, yet its three attributes come
    // first. In the content object the null third text yields no attribute, while the empty fourth
    // yields "Description=".
    EXPECT_EQ(Texts(list),
              (QStringList{QStringLiteral("Duration=200000"), QStringLiteral("Bitrate=128000"),
                           QStringLiteral("Seekable=True"), QStringLiteral("WM/AlbumTitle=Alb"),
                           QStringLiteral("WM/Picture="), QStringLiteral("IsVBR=False"),
                           QStringLiteral("WM/TrackNumber=4"), QStringLiteral("Length=1"), QStringLiteral("Word=9"),
                           QStringLiteral("Title=Title"), QStringLiteral("Author=Author"),
                           QStringLiteral("Description=")}));
    // Duration keeps its QWORD type and its raw value; only its text is divided by 10 000.
    EXPECT_EQ(list[0].type, wmf::kQword);
    EXPECT_EQ(wmf::AttributeNumber(list[0]), 2000000000);
}

TEST(AsfHeaderTest, DamagedHeadersTrustNoSize) {
    // Each case lists the names the reader must still produce. A header size beyond the data still
    // yields the properties. A header size below the 30-byte prefix, or an object size of zero, of
    // 0xFFFFFFFF or past truncated data, yields nothing. A descriptor count beyond the entries
    // present keeps only those that fit.
    const QByteArray props = Properties();
    const QByteArray one = Descriptor(QStringLiteral("A"), 0, Utf16z(QStringLiteral("a")));
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList names;
    } cases[] = {
        {"header size 0xFFFFFFFF", Header({props}, 0xFFFFFFFFull), {"Duration", "Bitrate", "Seekable"}},
        {"header size of all ones", Header({props}, ~0ull), {"Duration", "Bitrate", "Seekable"}},
        {"header size below its own", Header({props}, 10), {}},
        {"object size 0xFFFFFFFF", Header({Object(kProps, props.mid(24), 0xFFFFFFFFull)}), {}},
        {"object size 0", Header({Object(kProps, props.mid(24), 0)}).replace(46, 8, Le(0, 8)), {}},
        {"truncated object", Header({props}).left(60), {}},
        {"count past the data", Header({Object(kExtended, Le(0xFFFF, 2) + one)}), {"A"}},
        {"value past its object", Header({Object(kExtended, Le(2, 2) + one + Le(4, 2) + "B\0\0\0" + Le(0, 2) + Le(500, 2))}),
         {"A"}},
        {"name past its object", Header({Object(kExtended, Le(1, 2) + Le(0xFFFF, 2) + "x")}), {}},
        {"content lengths past the object", Header({Object(kContent, Le(4, 2) + Le(0xFFFF, 2) + Le(0, 6) + "T\0\0\0")}),
         {"Title"}},
        {"short properties", Header({Object(kProps, QByteArray(20, 'x'))}), {}},
        {"not ASF", QByteArray(100, 'x'), {}},
        {"empty", QByteArray(), {}},
    };
    // Only attribute names are compared, and each failure is labelled with its case text.
    for (const Case& c : cases) {
        QStringList names;
        for (const wmf::Attribute& a : wmf::ParseAsfHeader(c.bytes)) names << a.name;
        EXPECT_EQ(names, c.names) << c.what;
    }
}

// Each test gets its own scratch folder, so the folder-listing checks see only the files that test
// made.
class WmaEngineTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::NewScratchFolder(QStringLiteral("wma")); }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    QString dir;
};

TEST_F(WmaEngineTest, SelectionBlockTimesAndRefusedInputs) {
    EncoderWMA e;
    const QString target = Path(QStringLiteral("out.wma"));
    qint32 block = 0;
    // Nothing selected yet.
    EXPECT_EQ(e.Init(target, 44100, 2, 16, block), kEncoderUnavailable);
    // Codec 0 must list formats; its format 9 is the 128 kbps, 44 kHz stereo CBR one that the rest
    // of the test encodes with.
    const qint32 count = e.CodecFormatCount(0);
    ASSERT_GT(count, 0);
    EXPECT_EQ(e.CodecsCount(), wmf::Codecs().size());
    EXPECT_EQ(e.codecname(1), wmf::Codecs()[1].name);
    EXPECT_EQ(e.CodecFormatName(0, 9), QStringLiteral("128 kbps, 44 kHz, stereo CBR"));
    // Valid format indexes run from 0 to count − 1. A codec index equal to CodecsCount or a
    // negative format is refused too, and refused calls leave the earlier selection of 9 in place.
    EXPECT_FALSE(e.SelectFormat(0, count));
    EXPECT_TRUE(e.SelectFormat(0, count - 1));
    EXPECT_TRUE(e.SelectFormat(0, 9));
    EXPECT_FALSE(e.SelectFormat(e.CodecsCount(), 0));
    EXPECT_FALSE(e.SelectFormat(0, -1));
    EXPECT_EQ(e.SelectedFormat(), 9);

    // PCM the writer does not list for the format: refused, no file left.
    EXPECT_EQ(e.Init(target, 96000, 2, 16, block), kEncoderUnavailable);
    EXPECT_EQ(e.Init(target, 44100, 2, 24, block), kEncoderUnavailable);
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());

    ASSERT_EQ(e.Init(target, 44100, 2, 16, block), kEncoderOk);
    // Init reports the size in bytes it wants for each Encode: 8192 here, which is 2048 frames of
    // 16-bit stereo.
    EXPECT_EQ(block, 8192);
    // A second Init while the writer is open is refused.
    qint32 other = 0;
    EXPECT_EQ(e.Init(Path(QStringLiteral("other.wma")), 44100, 2, 16, other), kEncoderUnavailable);
    const QByteArray pcm(8192, '\0');
    QList<qint64> times;
    for (int i = 0; i < 3; ++i) {
        // Read before each Encode, so the first time is 0.
        times << e.PresentationTime();
        EXPECT_EQ(e.Encode(pcm.constData(), pcm.size()), kEncoderOk);
    }
    // Each 2048-frame block lasts 2048 / 44100 s = 46.4399 ms, which is 464 399 in units of 100
    // ns, and two blocks give 928 798; the times follow the PCM handed in.
    EXPECT_EQ(times, (QList<qint64>{0, 464399, 928798}));
    EXPECT_EQ(e.DeInit(), kEncoderOk);
    // DeInit finishes the file and resets the time to 0; afterwards only the target file remains.
    EXPECT_EQ(e.PresentationTime(), 0);
    EXPECT_TRUE(QFileInfo(target).size() > 0);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.wma")});
}

TEST_F(WmaEngineTest, AFileWithoutReadableAttributesKeepsNothingOfTheOneBefore) {
    const QString wav = Path(QStringLiteral("src.wav"));
    // Three seconds of 44.1 kHz 16-bit stereo tone, encoded by ffmpeg to wmav2 with a title so
    // that the attribute list is not empty.
    ASSERT_TRUE(wavtest::MakeTone(wav, 3.0, 44100, 2, 16));
    const QString tagged = Path(QStringLiteral("tagged.wma"));
    ASSERT_EQ(testsupport::Run(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                                QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-metadata"),
                                QStringLiteral("title=T"), tagged})
                  .exitCode,
              0);
    // The same file with a header size our reader refuses; the demuxer still reads it.
    QByteArray bytes = testsupport::ReadAll(tagged);
    // Offset 16 is the 8-byte size field after the header's 16-byte identifier; a zero there is
    // refused by ParseAsfHeader, like the "header size below its own" case.
    bytes.replace(16, 8, Le(0, 8));
    const QString bare = Path(QStringLiteral("bare.wma"));
    ASSERT_TRUE(testsupport::WriteAll(bare, bytes));

    StreamWMA s;
    // Duration, bitrate and seekability come from the header attributes here, and the title plus
    // the three properties make more than three tags.
    ASSERT_EQ(s.OpenSource(tagged), kStreamOk);
    EXPECT_NEAR(s.Duration(), 3000, 50);
    EXPECT_GT(s.Bitrate(), 0);
    EXPECT_TRUE(s.Seekable());
    EXPECT_GT(s.Tags().TagCount(), 3);
    // Every block but the last is whole.
    char buffer[5000];
    qint32 got = 0;
    // A 5000-byte read at the start comes back full.
    EXPECT_EQ(s.Read(buffer, sizeof buffer, got), kStreamOk);
    EXPECT_EQ(got, qint32(sizeof buffer));
    qint32 mode = 0;
    // In mode 0 the value 50 lands near 1500 ms of the 3000 ms file, half way, and 101 is past the
    // end; in mode 1 the value 4 is refused as well.
    EXPECT_EQ(s.SeekTo(50, mode), kStreamOk);
    EXPECT_NEAR(s.position(), 1500, 100);
    EXPECT_EQ(s.SeekTo(101, mode), kStreamOutOfRange);
    mode = 1;
    EXPECT_EQ(s.SeekTo(4, mode), kStreamOutOfRange);

    // Opening the damaged copy on the same object drops everything the tagged file gave: no tags,
    // bitrate 0 and not seekable, because those come from the unreadable attributes, while the
    // duration is taken from the stream.
    ASSERT_EQ(s.OpenSource(bare), kStreamOk);
    EXPECT_EQ(s.Tags().TagCount(), 0);
    EXPECT_EQ(s.Bitrate(), 0);
    EXPECT_FALSE(s.Seekable());
    EXPECT_NEAR(s.Duration(), 3000, 100);  // the stream's own duration
    qint64 total = 0;
    qint32 r = kStreamOk;
    // Reads until anything other than kStreamOk; the total must equal the length of ffmpeg's own
    // 16-bit decode of the intact file.
    while (r == kStreamOk) {
        r = s.Read(buffer, sizeof buffer, got);
        total += got;
    }
    EXPECT_EQ(r, kStreamEnded);
    EXPECT_TRUE(s.EndOfStream());
    EXPECT_EQ(QByteArray::number(total), QByteArray::number(wavtest::DecodeS16(tagged).size()));
    EXPECT_EQ(s.CloseSource(), kStreamOk);
    // A second close reports that there is no source.
    EXPECT_EQ(s.CloseSource(), kStreamNoSource);

    // An ID3 tag on the file: its seven pairs come first, then the attributes.
    auto field = [](const char* text, int size) { return QByteArray(text).leftJustified(size, '\0', true); };
    const QString withId3 = Path(QStringLiteral("id3.wma"));
    ASSERT_TRUE(testsupport::WriteAll(withId3, testsupport::ReadAll(tagged) + "TAG" + field("Id3 Title", 30) +
                                                   field("Id3 Artist", 30) + field("Alb", 30) + field("2000", 4) +
                                                   field("", 30) + QByteArray(1, char(12))));
    ASSERT_EQ(s.OpenSource(withId3), kStreamOk);
    QStringList names;
    for (const StreamTag& t : s.Tags()) names << t.TagName();
    // The first eight names are the ID3 pairs in this order, followed by the first attribute,
    // Duration.
    EXPECT_EQ(names.mid(0, 8), (QStringList{QStringLiteral("artist"), QStringLiteral("album"), QStringLiteral("title"),
                                            QStringLiteral("genre"), QStringLiteral("comment"), QStringLiteral("year"),
                                            QStringLiteral("tracknumber"), QStringLiteral("Duration")}));
    // TagItem(1) gives the artist, the first pair in iteration order, so TagItem's index counts
    // from one.
    EXPECT_EQ(s.Tags().TagItem(1).TagValue(), QStringLiteral("Id3 Artist"));

    // Files that are no WMA, damaged or missing.
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("text.wma")), "just text"));
    EXPECT_EQ(s.OpenSource(Path(QStringLiteral("text.wma"))), kStreamNoSource);
    EXPECT_EQ(s.OpenSource(Path(QStringLiteral("missing.wma"))), kStreamNoSource);
    // After the failed opens Duration reads 0, so nothing of the earlier file survives.
    EXPECT_EQ(s.Duration(), 0);
    // Cut copies at 40 bytes, 600 bytes and half the file; any that still open must reach end of
    // stream. The read loop is capped at 100 000 reads so that a reader that never ends fails
    // rather than hangs.
    for (qsizetype cut : {qsizetype(40), qsizetype(600), bytes.size() / 2}) {
        const QString path = Path(QStringLiteral("cut.wma"));
        ASSERT_TRUE(testsupport::WriteAll(path, testsupport::ReadAll(tagged).left(cut)));
        if (s.OpenSource(path) != kStreamOk) continue;
        for (int i = 0; i < 100000 && s.Read(buffer, sizeof buffer, got) == kStreamOk; ++i) {
        }
        EXPECT_TRUE(s.EndOfStream());
    }
}

// The file grows at the chosen format's bit rate: 30 seconds of a tone make a file within 10 % of
// rate × 30 s, header and index included, at high and low rates of both codecs; the blocks
// gathered into each payload decode back to the whole 30 seconds in ffmpeg and in our decoder.
TEST_F(WmaEngineTest, FileSizeFollowsTheFormatsBitRate) {
    const QString wav = Path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 30.0, 44100, 2, 16));
    const QByteArray pcm = wavtest::ReadWav(wav).data;
    // 30 s × 44100 frames × 4 bytes gives 5 292 000 bytes of PCM.
    ASSERT_EQ(pcm.size(), 30 * 44100 * 4);
    struct Case {
        int codec;
        int format;
    } cases[] = {
        {0, 0},   // 320 kbps, 48 kHz, stereo
        {0, 5},   // 320 kbps, 44 kHz, stereo
        {0, 9},   // 128 kbps, 44 kHz, stereo
        {0, 13},  // 48 kbps, 44 kHz, stereo
        {0, 16},  // 32 kbps, 44 kHz, mono
        {0, 21},  // 24 kbps, 32 kHz, mono
        {0, 24},  // 24 kbps, 22 kHz, mono
        {1, 0},   // the first codec's neighbour at its highest and lowest rates
        {1, 24},
    };
    for (const Case& c : cases) {
        // Format returns null for an index that does not exist; the codec name and description
        // label every failure below.
        const wmf::WmaFormat* format = wmf::Format(c.codec, c.format);
        ASSERT_NE(format, nullptr);
        const QString what = wmf::Codecs()[c.codec].name + QStringLiteral(", ") + format->Description();
        const QString target = Path(QStringLiteral("out_%1_%2.wma").arg(c.codec).arg(c.format));
        EncoderWMA e;
        ASSERT_TRUE(e.SelectFormat(c.codec, c.format)) << what.toStdString();
        qint32 block = 0;
        // The input is always 44.1 kHz 16-bit stereo, whatever the format; the decode checks below
        // measure the output at the format's own rate and channels.
        ASSERT_EQ(e.Init(target, 44100, 2, 16, block), kEncoderOk) << what.toStdString();
        // Feeds slices of the reported block size, the last one shorter: with 8192-byte blocks
        // that is 645 whole blocks and one of 8160 bytes.
        for (qsizetype at = 0; at < pcm.size(); at += block)
            ASSERT_EQ(e.Encode(pcm.constData() + at, qint32(std::min<qsizetype>(block, pcm.size() - at))), kEncoderOk);
        ASSERT_EQ(e.DeInit(), kEncoderOk);

        // bitrate / 8 bytes per second for 30 s: 128 000 bit/s gives 480 000 bytes, so sizes from
        // 432 000 to 528 000 pass.
        const double expected = format->bitrate / 8.0 * 30.0;
        const double size = double(QFileInfo(target).size());
        EXPECT_NEAR(size / expected, 1.0, 0.10) << what.toStdString() << ": " << size << " bytes";

        // Bytes of 16-bit PCM in 30 s at the format's rate and channels: 32 kHz mono gives 32000 ×
        // 1 × 2 × 30 = 1 920 000.
        const qint64 seconds30 = qint64(format->sampleRate) * format->channels * 2 * 30;
        const double decoded = double(wavtest::DecodeS16(target).size());
        EXPECT_NEAR(decoded / double(seconds30), 1.0, 0.01) << what.toStdString();
        StreamWMA s;
        ASSERT_EQ(s.OpenSource(target), kStreamOk) << what.toStdString();
        EXPECT_NEAR(s.Duration(), 30000, 150) << what.toStdString();
        std::vector<char> buffer(65536);
        qint64 read = 0;
        qint32 got = 0, r = kStreamOk;
        QList<qint32> positions;  // after each whole second read
        const qint64 second = qint64(format->sampleRate) * format->channels * 2;
        while (r == kStreamOk) {
            // Each read is capped at the bytes left until the next whole second, so read % second
            // is exactly 0 at every second: at 44.1 kHz stereo a second is 176 400 bytes, and
            // after 131 072 bytes the next read asks for 45 328.
            r = s.Read(buffer.data(), qint32(std::min<qint64>(qint64(buffer.size()), second - read % second)), got);
            read += got;
            if (got > 0 && read % second == 0) positions << s.position();
        }
        // The position follows the blocks read, also inside a payload of several blocks: it is
        // the start of the block being read (2048 samples at most, 64 ms at 32 kHz), give or take
        // the codec's delay of about one block more.
        ASSERT_GE(positions.size(), 29) << what.toStdString();
        // Only 29 seconds are checked because the decoded length may fall up to 1 % short of 30 s;
        // position i should be near (i + 1) seconds.
        for (int i = 0; i < 29; ++i) EXPECT_NEAR(positions[i], 1000 * (i + 1), 130) << what.toStdString() << " at " << i;
        EXPECT_NEAR(double(read) / double(seconds30), 1.0, 0.01) << what.toStdString();
        s.CloseSource();
    }
}

// The pieces of the converter's pipeline on their own: file routines, the RIFF walk and the WAV
// decoder, the conversion streams and the PCM preparation.

#include "platform/acm/acm.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/decoders/stream_wav.h"
#include "wavomat/encoders/encoder_wav.h"
#include "wavomat/fileio.h"
#include "wavomat/pcm_preparator.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace wavomat;
using namespace wavtest;

namespace {

// A path in the running test's own folder (fresh for every test and repetition).
QString Scratch(const QString& name) { return testsupport::TestFolder() + QLatin1Char('/') + name; }

// Test hook for the sample callback: it counts the calls, adds up the bytes it is given and keeps
// the last channel count, so a test can check that the hook saw exactly the bytes the preparation
// handed out.
class CountingHook : public IDSPCallback {
public:
    void Samples(qint16*, qint32 datalength, qint16 channels) override {
        ++calls;
        bytes += datalength;
        lastChannels = channels;
    }
    int calls = 0;
    qint64 bytes = 0;
    int lastChannels = 0;
};

// Reads everything the preparation hands out in blocks of `block` bytes.
QByteArray Drain(PCMPreparator& prep, qint32 block, int* calls = nullptr, qint32* lastCount = nullptr) {
    QByteArray all;
    QByteArray buffer(block, '\0');
    // The guard caps the loop at 100000 rounds, so a preparation that never reports its end fails
    // the test instead of hanging it.
    for (int guard = 0; guard < 100000 && !prep.EndOfStream(); ++guard) {
        qint32 got = 0;
        EXPECT_TRUE(prep.GetSamples(buffer.data(), block, got));
        // Only the `got` bytes are appended, because a call may fill the buffer only in part. The
        // last non-zero count is kept so a test can see that the final hand-out was short.
        all.append(buffer.constData(), got);
        if (calls) ++*calls;
        if (lastCount && got > 0) *lastCount = got;
    }
    return all;
}

}  // namespace

// For 44100 Hz stereo 16-bit, the block align is 2 × 16 / 8 = 4 and the rate is 44100 × 4 = 176400
// bytes per second. The record is 18 bytes long. A closed FileRecord reads and writes 0 bytes and
// leaves the buffer untouched.
TEST(WavomatFiles, FormatAndTextRoutines) {
    acm::WaveFormat f;
    ASSERT_TRUE(acm::WaveFormat::Parse(MakePCMFormat(44100, 2, 16), &f));
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.avgBytesPerSec, 176400u);
    EXPECT_EQ(MakePCMFormat(8000, 1, 8), PcmFmt(8000, 1, 8));
    EXPECT_EQ(MakePCMFormat(8000, 1, 8).size(), 18);
    EXPECT_EQ(CutAtZero(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")), QStringLiteral("abc"));
    EXPECT_EQ(CutAtZero(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(PadWithZeros(QStringLiteral("1F"), 4), QStringLiteral("001F"));
    EXPECT_EQ(PadWithZeros(QStringLiteral("12345"), 4), QStringLiteral("12345"));
    FileRecord closed;
    char byte = 'x';
    EXPECT_EQ(FileRead(closed, &byte, 1), 0);
    EXPECT_EQ(FileWrite(closed, &byte, 1), 0);
    EXPECT_EQ(byte, 'x');
}

// Block aligns that no 16-bit field holds (a negative channel count, as a WAV header's channel
// field of 0xFFFF reads, or a huge one) give 0, and so no bytes per second; the preparation then
// refuses such a source instead of converting it.
TEST(WavomatFiles, BlockAlignsOutsideSixteenBitsAreZero) {
    // The align is the whole frame's bits rounded up to bytes, not each channel rounded. For
    // example, 3 × 4 = 12 bits gives 2 and not 3, and 4095 × 128 / 8 = 65520 still fits. 32767 ×
    // 32767 bits does not fit, so it gives 0.
    struct Case {
        qint16 channels, bits;
        quint16 align;
    } cases[] = {
        {2, 16, 4}, {1, 12, 2}, {3, 4, 2}, {-1, 16, 0}, {-32768, 16, 0}, {2, -16, 0}, {32767, 32767, 0}, {4095, 128, 65520},
    };
    for (const Case& c : cases) {
        acm::WaveFormat f;
        ASSERT_TRUE(acm::WaveFormat::Parse(MakePCMFormat(44100, c.channels, c.bits), &f));
        EXPECT_EQ(f.blockAlign, c.align) << c.channels << " channels, " << c.bits << " bits";
        EXPECT_EQ(f.avgBytesPerSec, 44100u * c.align) << c.channels << " channels, " << c.bits << " bits";
    }
    // As signed 16-bit fields, these channel counts read as -1 and -32768. The WAV decoder still
    // opens such files; only the preparation turns them down.
    for (quint16 channels : {quint16(0xFFFF), quint16(0x8000)}) {
        const QString path = Scratch(QStringLiteral("channels%1.wav").arg(channels));
        ASSERT_TRUE(testsupport::WriteAll(path, BuildWav(PcmFmt(8000, channels, 16), QByteArray(64, '\0'))));
        StreamWAV wav;
        ASSERT_EQ(wav.OpenSource(path), kStreamOk) << channels;
        PCMPreparator prep;
        EXPECT_FALSE(prep.InitConversion(&wav, nullptr, false)) << channels;
        wav.CloseSource();
    }
}

// A file of exactly 2^31 bytes is refused at each of three levels: the open check, the raw open
// and the decoder's OpenSource.
TEST(WavomatFiles, FilesOfTwoGigabytesAreRefused) {
    const QString big = Scratch(QStringLiteral("huge.wav"));
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(BuildWav(PcmFmt(8000, 1, 16), QByteArray(16, '\0')));
    ASSERT_TRUE(f.resize(qint64(1) << 31));  // sparse: nothing is really written
    f.close();
    EXPECT_FALSE(FileCanOpen(big));
    EXPECT_FALSE(FileOpen(big, FileAccess::Read).IsOpen());
    StreamWAV wav;
    EXPECT_EQ(wav.OpenSource(big), kStreamNoSource);
    // The file is removed at once because of its nominal size, though the sparse file takes little
    // real space.
    QFile::remove(big);
}

TEST(WavomatWavDecoder, ChunksAnywhereInTheFormAndTheReadRules) {
    const QByteArray fmt = PcmFmt(8000, 2, 16);
    QByteArray data(4000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char(i);
    // Builds the 4-byte little-endian size field of a RIFF chunk.
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    // fmt after data, a LIST chunk of odd size between them.
    QByteArray body = "WAVE";
    body += "data" + le32(quint32(data.size())) + data;
    // A chunk with an odd size is followed by one pad byte, so the walk must skip 3 + 1 bytes to
    // find the fmt chunk behind it.
    body += "LIST" + le32(3) + "abc" + '\0';
    body += "fmt " + le32(quint32(fmt.size())) + fmt;
    const QString path = Scratch(QStringLiteral("order.wav"));
    // The RIFF size counts everything after the size field, starting with "WAVE".
    ASSERT_TRUE(testsupport::WriteAll(path, "RIFF" + le32(quint32(body.size())) + body));

    StreamWAV wav;
    qint32 got = -1;
    char buffer[8192];
    // A read before any source is open gives kStreamNoSource.
    EXPECT_EQ(wav.Read(buffer, 10, got), kStreamNoSource);
    ASSERT_EQ(wav.OpenSource(path), kStreamOk);
    EXPECT_EQ(wav.Tags().TagCount(), 0);
    EXPECT_EQ(wav.WFXPointer(), fmt);
    // 4000 bytes at 8000 × 4 = 32000 bytes per second is 0.125 s, reported as 125.
    EXPECT_EQ(wav.Duration(), 125);
    qint32 mode = 0;
    // In mode 0 the value is a share out of 100, so 50 lands on byte 2000. The range is 0 to 100,
    // so 101 and -1 are refused and leave the position where it was.
    EXPECT_EQ(wav.SeekTo(50, mode), kStreamOk);
    EXPECT_EQ(wav.position(), 62);  // 2000 bytes of 32000 per second: 62.5, halves to even
    EXPECT_EQ(wav.SeekTo(101, mode), kStreamOutOfRange);
    EXPECT_EQ(wav.SeekTo(-1, mode), kStreamOutOfRange);
    EXPECT_EQ(wav.position(), 62);
    mode = 2;
    EXPECT_EQ(wav.SeekTo(77, mode), kStreamOk);
    EXPECT_EQ(wav.position(), 0);
    // A read that ends exactly at the data end goes on (0); the next one ends (5) with nothing.
    EXPECT_EQ(wav.Read(buffer, 4000, got), kStreamOk);
    EXPECT_EQ(got, 4000);
    EXPECT_EQ(QByteArray(buffer, got), data);
    EXPECT_TRUE(wav.EndOfStream());
    EXPECT_EQ(wav.Read(buffer, 10, got), kStreamEnded);
    EXPECT_EQ(got, 0);
    mode = 0;
    wav.SeekTo(0, mode);
    // A read that runs past the data end returns kStreamEnded and still reports the 4000 bytes it
    // did deliver.
    EXPECT_EQ(wav.Read(buffer, 8192, got), kStreamEnded);
    EXPECT_EQ(got, 4000);
    EXPECT_EQ(wav.CloseSource(), kStreamOk);
    // Closing the source leaves the parsed format in place.
    EXPECT_EQ(wav.samplerate(), 8000) << "the description stays readable";
}

TEST(WavomatWavDecoder, TheWholeFormatChunkIsKeptUpToItsLimit) {
    // An ADPCM record with its coefficients (50 bytes) reaches the preparation whole; a chunk
    // longer than 64 KiB is cut, its extra size bounded by what was read.
    const QString adpcm = Scratch(QStringLiteral("adpcm.wav"));
    ASSERT_TRUE(MakeCodecTone(adpcm, QStringLiteral("adpcm_ms"), 8000, 1, 0.2));
    StreamWAV wav;
    ASSERT_EQ(wav.OpenSource(adpcm), kStreamOk);
    // The decoder hands out the fmt chunk byte for byte as it stands in the file, including the
    // codec's extra bytes beyond the 18-byte base.
    EXPECT_EQ(wav.WFXPointer(), ReadWav(adpcm).fmt);
    EXPECT_GT(wav.WFXPointer().size(), 18);

    QByteArray fmt = PcmFmt(8000, 1, 16) + QByteArray(70000, '\x5A');
    // Offset 16 is the extra-size field. Setting it to 0xFFFF claims 65535 extra bytes, more than
    // the kept chunk can hold.
    qToLittleEndian<quint16>(0xFFFF, fmt.data() + 16);
    const QString longFmt = Scratch(QStringLiteral("longfmt.wav"));
    ASSERT_TRUE(testsupport::WriteAll(longFmt, BuildWav(fmt, QByteArray(100, '\0'))));
    ASSERT_EQ(wav.OpenSource(longFmt), kStreamOk);
    EXPECT_EQ(wav.WFXPointer().size(), kLargestFormatChunk);
    acm::WaveFormat parsed;
    ASSERT_TRUE(acm::WaveFormat::Parse(wav.WFXPointer(), &parsed));
    // After the cut, the parsed extra block holds only the bytes that were kept, not the 65535
    // that were claimed.
    EXPECT_EQ(parsed.extra.size(), kLargestFormatChunk - 18);
}

TEST(WavomatConversionStreams, PairsThatCannotConvertFailTheOpen) {
    const QByteArray pcm16 = MakePCMFormat(8000, 1, 16), pcm8 = MakePCMFormat(8000, 1, 8);
    QByteArray ima = MakePCMFormat(8000, 1, 4);
    // The format tag sits at offset 0 and the block align at offset 12. These two writes turn the
    // 4-bit PCM record into an IMA ADPCM record with 256-byte blocks.
    qToLittleEndian<quint16>(acm::kFormatAdpcmIma, ima.data());
    qToLittleEndian<quint16>(256, ima.data() + 12);
    QByteArray floatFmt = MakePCMFormat(8000, 1, 32);
    // Tag 3 is the WAVE tag for IEEE float samples.
    qToLittleEndian<quint16>(3, floatFmt.data());
    struct Pair {
        const char* what;
        QByteArray from, to;
        int rc;
    };
    const Pair pairs[] = {
        {"PCM 16 to 8", pcm16, pcm8, acm::kOk},
        {"PCM to 24 bits", pcm16, MakePCMFormat(8000, 1, 24), acm::kNotPossible},
        {"IMA ADPCM to 16 bits", ima, pcm16, acm::kOk},
        {"IMA ADPCM to 8 bits", ima, pcm8, acm::kNotPossible},
        {"IMA ADPCM with a rate change", ima, MakePCMFormat(11025, 1, 16), acm::kNotPossible},
        {"float samples", floatFmt, pcm16, acm::kNotPossible},
        {"no channels", MakePCMFormat(8000, 0, 16), pcm16, acm::kNotPossible},
        {"no rate", MakePCMFormat(0, 1, 16), pcm16, acm::kNotPossible},
        {"too short a record", pcm16.left(10), pcm16, acm::kInvalidParam},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        acm::Stream* stream = nullptr;
        EXPECT_EQ(acm::StreamOpen(&stream, p.from, p.to), p.rc);
        // A stream comes back only when the open returns kOk; on any refusal the pointer stays
        // null.
        EXPECT_EQ(stream != nullptr, p.rc == acm::kOk);
        if (stream) acm::StreamClose(stream);
    }
}

// Each case makes a source file, drains it through the preparation in 3000-byte requests and
// checks three things: the output bit depth, how many frames arrive, and whether the hook is
// called.
TEST(WavomatPreparation, DepthHookAndEveryByteHandedOut) {
    struct Case {
        const char* what;
        QString path;
        std::function<bool(const QString&)> make;
        int outBits;
        bool hook;
    };
    const Case cases[] = {
        {"8-bit stays 8 bits", Scratch(QStringLiteral("p8.wav")),
         [](const QString& p) { return MakeTone(p, 1.3, 8000, 1, 8); }, 8, false},
        {"16-bit", Scratch(QStringLiteral("p16.wav")),
         [](const QString& p) { return MakeTone(p, 1.3, 11025, 2, 16); }, 16, true},
        {"24-bit becomes 16", Scratch(QStringLiteral("p24.wav")),
         [](const QString& p) { return MakeTone(p, 0.7, 8000, 2, 24); }, 16, true},
        {"4-bit ADPCM falls back to 16", Scratch(QStringLiteral("pima.wav")),
         [](const QString& p) { return MakeCodecTone(p, QStringLiteral("adpcm_ima_wav"), 8000, 1, 1.3); }, 16, true},
        {"a-law decodes to 16", Scratch(QStringLiteral("palaw.wav")),
         [](const QString& p) { return MakeCodecTone(p, QStringLiteral("pcm_alaw"), 8000, 2, 1.3); }, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make(c.path));
        StreamWAV wav;
        ASSERT_EQ(wav.OpenSource(c.path), kStreamOk);
        CountingHook hook;
        PCMPreparator prep;
        qint32 got = 0;
        char b[4];
        // Asking for samples before InitConversion fails.
        EXPECT_FALSE(prep.GetSamples(b, 4, got)) << "before InitConversion";
        ASSERT_TRUE(prep.InitConversion(&wav, &hook, false));
        EXPECT_EQ(prep.OutputBitsPerSample(), c.outBits);
        EXPECT_EQ(prep.OutputSamplerate(), wav.samplerate());
        EXPECT_EQ(prep.OutputChannels(), wav.channels());
        // 1.3 s: the source ends in the middle of the third half-second fill.
        qint32 last = 0;
        const QByteArray all = Drain(prep, 3000, nullptr, &last);
        const Wav src = ReadWav(c.path);
        // For PCM sources the expected frame count is data bytes / block align. For coded sources
        // it is the number of 16-bit frames that DecodeS16 yields, that is, bytes / (2 ×
        // channels).
        qint64 expected = src.data.size() / src.blockAlign;
        if (src.formatTag != 1) expected = DecodeS16(c.path).size() / (2 * src.channels);
        const qint64 frames = all.size() / (c.outBits / 8 * src.channels);
        // 0x11 is the IMA ADPCM tag. Here the output may come up short by up to 505 frames instead
        // of matching exactly.
        if (src.formatTag == 0x11) {
            EXPECT_LE(expected - frames, 505) << "at most the short last block";
        } else {
            EXPECT_EQ(frames, expected) << "no byte lost";
        }
        // The final non-empty hand-out is below the 3000 bytes asked for, so the source ended
        // partway through a request.
        EXPECT_LT(last, 3000);
        EXPECT_EQ(hook.calls > 0, c.hook);
        if (c.hook) {
            // When the hook is used, it sees every byte the caller gets and no others.
            EXPECT_EQ(hook.bytes, all.size());
        }
        EXPECT_TRUE(prep.CloseConverter());
    }
}

// 2.2 s of mono 16-bit audio at 8000 Hz is 35200 bytes. A single 100000-byte request must return
// all of it, unchanged and in order, and leave the preparation at its end.
TEST(WavomatPreparation, OneLargeRequestFillsSeveralTimes) {
    const QString path = Scratch(QStringLiteral("large.wav"));
    ASSERT_TRUE(MakeTone(path, 2.2, 8000, 1, 16));
    StreamWAV wav;
    ASSERT_EQ(wav.OpenSource(path), kStreamOk);
    PCMPreparator prep;
    ASSERT_TRUE(prep.InitConversion(&wav, nullptr, false));
    QByteArray buffer(100000, '\0');
    qint32 got = 0;
    ASSERT_TRUE(prep.GetSamples(buffer.data(), buffer.size(), got));
    EXPECT_EQ(buffer.left(got), ReadWav(path).data);
    EXPECT_TRUE(prep.EndOfStream());
}

namespace {

// A decoder that never delivers a byte and never says it has ended.
class StuckDecoder : public UnavailableStream {
public:
    StuckDecoder() : UnavailableStream({QStringLiteral("xyz")}, false), format_(MakePCMFormat(8000, 1, 16)) {}
    const QByteArray& WFXPointer() const override { return format_; }
    // Every read reports success with zero bytes and never signals an end.
    qint32 Read(void*, qint32, qint32& bytesRead) override {
        bytesRead = 0;
        ++reads;
        return kStreamOk;
    }
    QByteArray format_;
    int reads = 0;
};

}  // namespace

// A fill that yields nothing is taken as the source's end. GetSamples succeeds with 0 bytes, and
// the decoder is read exactly once rather than polled again.
TEST(WavomatPreparation, AFillThatMovesNothingEndsTheSource) {
    StuckDecoder stuck;
    PCMPreparator prep;
    ASSERT_TRUE(prep.InitConversion(&stuck, nullptr, false));
    char buffer[1024];
    qint32 got = -1;
    ASSERT_TRUE(prep.GetSamples(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(prep.EndOfStream());
    EXPECT_EQ(stuck.reads, 1);
}

TEST(WavomatWavEncoder, FormatsHeaderAndRefusals) {
    EncoderWAV wav;
    EXPECT_EQ(wav.Extension(), QStringLiteral("wav"));
    EXPECT_EQ(wav.OutputFormat(), PcmFmt(44100, 2, 16));
    EXPECT_EQ(wav.FormatID(), QStringLiteral("44.1 kHz 16 Bit Stereo"));
    qint32 rate = 22050;
    qint16 channels = 1, bits = 8;
    // SetFormatX changes the output record completely, but the format ID text changes only its bit
    // count.
    wav.SetFormatX(rate, channels, bits);
    EXPECT_EQ(wav.OutputFormat(), PcmFmt(22050, 1, 8));
    EXPECT_EQ(wav.FormatID(), QStringLiteral("44.1 kHz 8 Bit Stereo"));
    EXPECT_EQ(wav.FormatTag(), QStringLiteral("PCM"));
    QString id = QStringLiteral("other"), tag = QStringLiteral("other");
    // A null record leaves the output format and its ID unchanged, whatever size is passed.
    wav.SetFormat(nullptr, 18, id, tag);
    EXPECT_EQ(wav.OutputFormat(), PcmFmt(22050, 1, 8)) << "nothing to take: nothing changes";
    EXPECT_EQ(wav.FormatID(), QStringLiteral("44.1 kHz 8 Bit Stereo"));

    // No audio at all: the 46-byte header with a data size of 0.
    const QString empty = Scratch(QStringLiteral("empty-out.wav"));
    qint32 block = 0;
    // The file is written in the format set earlier (22050 Hz, mono, 8-bit), not in the input's
    // 8000 Hz, 16-bit; the header read back shows this.
    ASSERT_EQ(wav.Init(empty, 8000, 1, 16, block), kEncoderOk);
    EXPECT_EQ(block, 16384);
    // Until DeInit, the destination path does not exist.
    EXPECT_FALSE(QFile::exists(empty)) << "written beside the destination until finished";
    EXPECT_EQ(wav.DeInit(), kEncoderOk);
    EXPECT_EQ(testsupport::ReadAll(empty), BuildWav(PcmFmt(22050, 1, 8), QByteArray()));

    // A block larger than 16384 bytes is refused; an abandoned conversion leaves nothing.
    const QString refused = Scratch(QStringLiteral("refused-out.wav"));
    ASSERT_EQ(wav.Init(refused, 8000, 1, 16, block), kEncoderOk);
    const QByteArray big(16385, '\0');
    // Passing one byte over the 16384 limit makes Encode return 6.
    EXPECT_EQ(wav.Encode(big.constData(), big.size()), 6);
    // Abandon discards the unfinished output, so the destination never appears.
    wav.Abandon();
    EXPECT_FALSE(QFile::exists(refused));

    // Without the header the file holds only the converted audio.
    wav.SetWriteWAVHeader(false);
    const QString raw = Scratch(QStringLiteral("raw-out.pcm"));
    QByteArray pcm(2000, '\0');
    for (int i = 0; i < pcm.size(); i += 2) qToLittleEndian<qint16>(qint16(i * 16), pcm.data() + i);
    qint32 r = 22050;
    qint16 c = 1, b = 16;
    // The output format equals the input, so the converted bytes match the ramp exactly.
    wav.SetFormatX(r, c, b);
    ASSERT_EQ(wav.Init(raw, 22050, 1, 16, block), kEncoderOk);
    EXPECT_EQ(wav.Encode(pcm.constData(), pcm.size()), kEncoderOk);
    EXPECT_EQ(wav.DeInit(), kEncoderOk);
    EXPECT_EQ(testsupport::ReadAll(raw), pcm);

    // An input the streams cannot take: 4, and no file.
    const QString none = Scratch(QStringLiteral("none-out.wav"));
    // A 12-bit input is refused at Init, before any file is created.
    EXPECT_EQ(wav.Init(none, 8000, 1, 12, block), kEncoderUnavailable);
    EXPECT_FALSE(QFile::exists(none));
}

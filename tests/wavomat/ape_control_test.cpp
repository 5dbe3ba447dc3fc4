// Monkey's Audio through the converter control, as a host drives it: WAV to APE at the five
// levels (checked with ffmpeg, ffprobe and mutagen), APE back to WAV, the APE tag, and damaged
// APE sources. The control is created by ProgID from the real shared library.

#include "tests/support/support.h"
#include "tests/wavomat/control_fixture.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/wavomat.h"

#include "platform/ape/ape.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <utility>

using automation::Variant;
using namespace wavomat;
using namespace wavtest;

namespace {

// The seven tag texts a conversion carries, as the host sets them.
struct Texts {
    QString artist, album, title, year, track, genre, comment;
};

// A sox-made PCM WAV: `effect` is the synth (or other) part of the command.
bool MakeSignal(const QString& path, int rate, int channels, int bits, const QStringList& effect) {
    QStringList args{QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                     QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QString::number(bits),
                     QStringLiteral("-e"), bits == 8 ? QStringLiteral("unsigned-integer") : QStringLiteral("signed-integer"),
                     path};
    args << effect;
    return testsupport::Run(QStringLiteral("sox"), args).exitCode == 0 && QFile::exists(path);
}

const QList<QStringList>& Signals() {
    static const QList<QStringList> s = {
        {QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("0.4")},  // silence
        {QStringLiteral("synth"), QStringLiteral("0.4"), QStringLiteral("whitenoise")},  // full-scale noise
        {QStringLiteral("synth"), QStringLiteral("0.6"), QStringLiteral("pluck"), QStringLiteral("C3"),
         QStringLiteral("pluck"), QStringLiteral("G3"), QStringLiteral("tremolo"), QStringLiteral("5")},  // music-like
    };
    return s;
}

// Raw samples of each file decoded by ffmpeg in the depth given with it (8: unsigned, wider: signed
// LE), all in one ffmpeg run, each into a file beside its source: ffmpeg's start, which loads some
// hundred and fifty libraries, costs more than decoding a short file. Each entry is ffmpeg's error
// when the run failed.
QList<QByteArray> FfmpegSamples(const QList<std::pair<QString, int>>& files) {
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    for (const auto& file : files) args << QStringLiteral("-i") << file.first;
    QStringList outputs;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const int bits = files[i].second;
        const QString fmt = bits == 8 ? QStringLiteral("u8") : bits == 16 ? QStringLiteral("s16le") : QStringLiteral("s24le");
        outputs << files[i].first + QStringLiteral(".") + fmt;
        args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i) << QStringLiteral("-f") << fmt
             << QStringLiteral("-c:a") << QStringLiteral("pcm_") + fmt << outputs.last();
    }
    const auto r = testsupport::Run(QStringLiteral("ffmpeg"), args);
    QList<QByteArray> samples;
    for (const QString& output : std::as_const(outputs))
        samples << (r.exitCode == 0 && r.err.isEmpty() ? testsupport::ReadAll(output) : QByteArray("ffmpeg: ") + r.err);
    return samples;
}

QByteArray FfmpegSamples(const QString& path, int bits) { return FfmpegSamples({{path, bits}}).first(); }

// The APE file the compressor makes of `pcm` directly (no tag), its seek table sized for
// `maxAudioBytes` of PCM (−1: for the largest file).
QByteArray CompressDirectly(const QString& path, const Wav& wav, int level, int maxAudioBytes = -1) {
    ape::WaveFormatEx f;
    f.channels = wav.channels;
    f.samplesPerSec = wav.rate;
    f.bitsPerSample = wav.bits;
    f.blockAlign = wav.blockAlign;
    int error = 0;
    ape::Compressor* c = ape::c_APECompress_Create(&error);
    bool ok = ape::c_APECompress_Start(c, QFile::encodeName(path).constData(), &f, maxAudioBytes, level, nullptr, -1) == 0;
    for (qsizetype at = 0; ok && at < wav.data.size(); at += 8192) {
        const auto* p = reinterpret_cast<const unsigned char*>(wav.data.constData()) + at;
        ok = ape::c_APECompress_AddData(c, p, int(std::min<qsizetype>(8192, wav.data.size() - at))) == 0;
    }
    ok = ape::c_APECompress_Finish(c, nullptr, 0, 0) == 0 && ok;
    ape::c_APECompress_Destroy(c);
    return ok ? testsupport::ReadAll(path) : QByteArray();
}

// The tag bytes as the format lays them out: seven items, then a footer of version 1000.
QByteArray ExpectedTag(const Texts& t) {
    const std::pair<const char*, QString> items[] = {{"Artist", t.artist}, {"Album", t.album},
                                                    {"Title", t.title},   {"Year", t.year},
                                                    {"Genre", t.genre},   {"TrackNumber", t.track},
                                                    {"Comment", t.comment}};
    QByteArray out;
    for (const auto& [key, value] : items) {
        const QByteArray v = value.toLatin1();
        char n[4];
        qToLittleEndian<quint32>(quint32(v.size() + 1), n);
        out += QByteArray(n, 4) + QByteArray(4, '\0') + key + '\0' + v + '\0';
    }
    char footer[32] = {};
    memcpy(footer, "APETAGEX", 8);
    qToLittleEndian<quint32>(1000, footer + 8);
    qToLittleEndian<quint32>(quint32(out.size() + 32), footer + 12);
    qToLittleEndian<quint32>(7, footer + 16);
    return out + QByteArray(footer, 32);
}

class ApeControlTest : public controltest::ControlFixture<controltest::OutcomeEvents> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CreateControl());
        dir = testsupport::NewScratchFolder(QStringLiteral("ape"));
    }
    void SetTexts(const Texts& t) {
        Put(dispid::Tag_Artist, Variant::FromString(t.artist));
        Put(dispid::Tag_Album, Variant::FromString(t.album));
        Put(dispid::Tag_Title, Variant::FromString(t.title));
        Put(dispid::Tag_SongYear, Variant::FromString(t.year));
        Put(dispid::Tag_TrackNumber, Variant::FromString(t.track));
        Put(dispid::Tag_Genre, Variant::FromString(t.genre));
        Put(dispid::Tag_Comment, Variant::FromString(t.comment));
    }
    // One conversion to APE (level set unless `level` is below −100); the result of ConvertX.
    qint32 ToApe(const QString& src, const QString& dst, qint32 level, const Texts& texts = {}, bool init = true) {
        if (init) Call(dispid::Init);
        SetTexts(texts);
        Put(dispid::SourceFile, Variant::FromString(src));
        Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_APE));
        if (level > -100) Put(dispid::CompressionLevel_APE, Variant::FromLong(level));
        Put(dispid::Destination, Variant::FromString(dst));
        return Call(dispid::ConvertX).ToLong();
    }
    qint32 ToWav(const QString& src, const QString& dst, int rate, int channels, int bits) {
        Call(dispid::Init);
        Put(dispid::SourceFile, Variant::FromString(src));
        Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_WAV));
        Put(dispid::WAV_SampleRate, Variant::FromLong(rate));
        Put(dispid::WAV_Cahnnels, Variant::FromInteger(qint16(channels)));
        Put(dispid::WAV_BitsPerSample, Variant::FromInteger(qint16(bits)));
        Put(dispid::Destination, Variant::FromString(dst));
        return Call(dispid::ConvertX).ToLong();
    }
};

struct Shape {
    int level;  // CompressionLevel_APE 0 to 4
    int bits;
    int channels;
};

class ApeShapeTest : public ApeControlTest, public ::testing::WithParamInterface<Shape> {};

// The samples the pipeline hands an encoder: 8 and 16 bits as they are, 24 bits as their top two
// bytes (the PCM preparation makes 8 or 16 bits).
QByteArray Prepared(const Wav& wav) {
    if (wav.bits != 24) return wav.data;
    QByteArray top;
    for (qsizetype i = 0; i + 3 <= wav.data.size(); i += 3) top += wav.data.mid(i + 1, 2);
    return top;
}

QString ProbeText(const QString& path) {
    const auto probe = testsupport::Run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,sample_rate,channels,bits_per_raw_sample,duration"), QStringLiteral("-of"),
         QStringLiteral("default=nw=1"), path});
    return QString::fromUtf8(probe.out);
}

TEST_P(ApeShapeTest, WavToApeDecodesExactlyCarriesTheTagAndConvertsBack) {
    const Shape shape = GetParam();
    const int apeLevel = (shape.level + 1) * 1000;
    const int rates[] = {22050, 44100, 48000, 96000};
    const int preparedBits = shape.bits == 24 ? 16 : shape.bits;
    // Each signal's files are made and checked first; ffmpeg then decodes the three APE files of
    // every signal in one run, and their samples are checked at the end.
    struct Made {
        QString effect, direct, roomy, dst;
        Wav wav;
    };
    QList<Made> made;
    int n = 0;
    for (const QStringList& effect : Signals()) {
        SCOPED_TRACE(effect.join(QLatin1Char(' ')).toStdString());
        const int rate = rates[(shape.level + shape.bits / 8 + shape.channels + n++) % 4];
        const QString src = Path(QStringLiteral("src%1.wav").arg(n)), dst = Path(QStringLiteral("out%1.ape").arg(n));
        const QString direct = Path(QStringLiteral("direct%1.ape").arg(n));
        ASSERT_TRUE(MakeSignal(src, rate, shape.channels, shape.bits, effect));
        const Wav wav = ReadWav(src);
        ASSERT_TRUE(wav.ok);
        const qint64 frames = wav.data.size() / wav.blockAlign;

        // The compressor itself, at the source's own depth: ffprobe sees the shape and the
        // duration (and ffmpeg, below, the very samples).
        const QByteArray plain = CompressDirectly(direct, wav, apeLevel, int(wav.data.size()));
        ASSERT_FALSE(plain.isEmpty());
        const QString p = ProbeText(direct);
        EXPECT_TRUE(p.contains(QStringLiteral("codec_name=ape\n")));
        EXPECT_TRUE(p.contains(QStringLiteral("sample_rate=%1\n").arg(rate))) << p.toStdString();
        EXPECT_TRUE(p.contains(QStringLiteral("channels=%1\n").arg(shape.channels)));
        EXPECT_TRUE(p.contains(QStringLiteral("bits_per_raw_sample=%1\n").arg(shape.bits)));
        EXPECT_TRUE(p.contains(QStringLiteral("duration=%1\n").arg(double(frames) / rate, 0, 'f', 6))) << p.toStdString();
        // With room for the largest file as well (no length given).
        const QString roomy = direct + QStringLiteral(".roomy.ape");
        ASSERT_FALSE(CompressDirectly(roomy, wav, apeLevel).isEmpty());

        // Through the control: the prepared samples, then the tag, at the level asked for.
        const Texts texts{QStringLiteral("Art\u00e9"), QStringLiteral("Alb"), QStringLiteral("T%1").arg(n),
                          QStringLiteral("1999"), QStringLiteral("7"), QStringLiteral("Rock"), QString()};
        host.outcome.clear();
        ASSERT_EQ(ToApe(src, dst, shape.level, texts), 0);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
        const QByteArray file = testsupport::ReadAll(dst);
        const QByteArray tag = ExpectedTag(texts);
        ASSERT_GT(file.size(), tag.size() + 76);
        EXPECT_EQ(file.right(tag.size()), tag);
        EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 52), quint16(apeLevel));
        if (shape.bits != 24) {
            EXPECT_TRUE(file.left(file.size() - tag.size()) == plain);
        }

        // The compressor's file back to WAV: the same samples where the depth is kept; 24 bits
        // reach 16 through the preparation.
        const QString back = Path(QStringLiteral("back%1.wav").arg(n));
        host.outcome.clear();
        ASSERT_EQ(ToWav(direct, back, rate, shape.channels, preparedBits), 0);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
        EXPECT_TRUE(ReadWav(back).data == Prepared(wav));
        made.append({effect.join(QLatin1Char(' ')), direct, roomy, dst, wav});
    }

    // ffmpeg gives back the very samples of the compressor's files, and the prepared samples of
    // the control's.
    QList<std::pair<QString, int>> decode;
    for (const Made& m : std::as_const(made)) decode << std::pair{m.direct, shape.bits} << std::pair{m.roomy, shape.bits}
                                                     << std::pair{m.dst, preparedBits};
    const QList<QByteArray> samples = FfmpegSamples(decode);
    for (qsizetype i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].effect.toStdString());
        EXPECT_TRUE(samples[3 * i] == made[i].wav.data);
        EXPECT_TRUE(samples[3 * i + 1] == made[i].wav.data);
        EXPECT_TRUE(samples[3 * i + 2] == Prepared(made[i].wav));
    }
}

std::vector<Shape> AllShapes() {
    std::vector<Shape> out;
    for (int level = 0; level <= 4; ++level)
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2}) out.push_back({level, bits, channels});
    return out;
}

INSTANTIATE_TEST_SUITE_P(LevelsDepthsChannels, ApeShapeTest, ::testing::ValuesIn(AllShapes()),
                         [](const auto& info) {
                             return "level" + std::to_string(info.param.level) + "_" +
                                    std::to_string(info.param.bits) + "bit_" + std::to_string(info.param.channels) + "ch";
                         });

TEST_F(ApeControlTest, MutagenReadsTheSevenItemsAndTheSourceTagComesBack) {
    const QString src = Path(QStringLiteral("s.wav")), dst = Path(QStringLiteral("t.ape"));
    ASSERT_TRUE(MakeTone(src, 0.5, 44100, 2, 16));
    const Texts texts{QStringLiteral("AB"),   QStringLiteral("The Album"), QStringLiteral("A Title"), QStringLiteral("2001"),
                      QStringLiteral("3/12"), QStringLiteral("Jazz"),      QStringLiteral("cafe")};
    ASSERT_EQ(ToApe(src, dst, 0, texts), 0);
    const auto r = testsupport::Python(
        QStringLiteral("import sys\nfrom mutagen.apev2 import APEv2\n"
                       "t = APEv2(sys.argv[1])\n"
                       "print('|'.join(k + '=' + str(t[k]).rstrip('\\x00') for k in t.keys()))\n"),
        {dst});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList items = QString::fromUtf8(r.out).trimmed().split(QLatin1Char('|'));
    EXPECT_EQ(items.size(), 7);
    for (const QString& want : {QStringLiteral("Artist=AB"), QStringLiteral("Album=The Album"), QStringLiteral("Title=A Title"),
                                QStringLiteral("Year=2001"), QStringLiteral("Genre=Jazz"), QStringLiteral("TrackNumber=3/12")})
        EXPECT_TRUE(items.contains(want)) << want.toStdString() << " in " << items.join(QLatin1Char('|')).toStdString();
    // The APE source's tag reaches the control's texts (by their lower-case names); texts are
    // ISO-8859-1, one byte per character (which mutagen, expecting UTF-8, would refuse).
    ASSERT_EQ(ToApe(src, dst, 0, {QStringLiteral("AB"), QStringLiteral("The Album"), {}, {}, {}, {}, QStringLiteral("caf\u00e9")}), 0);
    Call(dispid::Init);
    Call(dispid::GetAudioInfo, {Variant::FromString(dst)});
    EXPECT_EQ(Get(dispid::Tag_Artist).ToString(), QStringLiteral("AB"));
    EXPECT_EQ(Get(dispid::Tag_Album).ToString(), QStringLiteral("The Album"));
    EXPECT_EQ(Get(dispid::Tag_Comment).ToString(), QStringLiteral("caf\u00e9"));
}

TEST_F(ApeControlTest, ApeConvertsToMp3ThroughTheSixteenBitPreparation) {
    // 16- and 24-bit stereo APE files (written by the compressor itself) to MP3 through the
    // control: each decodes with mpg123 and lasts as long as its source, within LAME's delay and
    // padding (LAME picks the output rate for the control's default bit rate).
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const QString src = Path(QStringLiteral("src%1.wav").arg(bits)), ape = Path(QStringLiteral("src%1.ape").arg(bits));
        const QString mp3 = Path(QStringLiteral("out%1.mp3").arg(bits)), decoded = Path(QStringLiteral("dec%1.wav").arg(bits));
        ASSERT_TRUE(MakeSignal(src, 44100, 2, bits,
                               {QStringLiteral("synth"), QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("440")}));
        const Wav wav = ReadWav(src);
        ASSERT_TRUE(wav.ok);
        ASSERT_FALSE(CompressDirectly(ape, wav, 2000).isEmpty());

        Call(dispid::Init);
        Put(dispid::SourceFile, Variant::FromString(ape));
        Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_MP3));
        Put(dispid::Destination, Variant::FromString(mp3));
        host.outcome.clear();
        ASSERT_EQ(Call(dispid::ConvertX).ToLong(), 0);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});

        const auto run = testsupport::Run(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), decoded, mp3});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        const Wav out = ReadWav(decoded);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.channels, 2);
        const double seconds = double(out.data.size()) / out.blockAlign / out.rate;
        EXPECT_GE(seconds, 2.0 - 0.03);
        EXPECT_LE(seconds, 2.0 + 0.15);
    }
}

TEST_F(ApeControlTest, ALevelOutsideZeroToFourKeepsThePreviousOne) {
    const QString src = Path(QStringLiteral("s.wav")), dst = Path(QStringLiteral("t.ape"));
    ASSERT_TRUE(MakeTone(src, 0.3, 44100, 1, 16));
    auto level = [&] { return qFromLittleEndian<quint16>(testsupport::ReadAll(dst).constData() + 52); };
    ASSERT_EQ(ToApe(src, dst, -1000), 0);  // after Init the level is 0: 1000
    EXPECT_EQ(level(), 1000);
    ASSERT_EQ(ToApe(src, dst, 2), 0);
    EXPECT_EQ(level(), 3000);
    for (qint32 outside : {7, -1, 5}) {
        ASSERT_EQ(ToApe(src, dst, outside, {}, false), 0);
        EXPECT_EQ(level(), 3000) << outside;
    }
}

TEST_F(ApeControlTest, FailuresLeaveAnExistingDestinationAsItWas) {
    const QString src = Path(QStringLiteral("s.wav")), dst = Path(QStringLiteral("t.ape"));
    ASSERT_TRUE(MakeTone(src, 0.5, 44100, 2, 16));
    // The size of the file without its tag: a limit there makes only the tag's write fail.
    ASSERT_EQ(ToApe(src, dst, 0), 0);
    const qint64 audio = QFileInfo(dst).size() - 145;
    ASSERT_TRUE(testsupport::WriteAll(dst, "old"));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = rlim_t(audio);
    host.outcome.clear();
    Call(dispid::Init);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const qint32 result = ToApe(src, dst, 0, {}, false);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Error 8 Can't write destination file")});
    EXPECT_EQ(testsupport::ReadAll(dst), QByteArray("old"));

    // Three channels: the compressor cannot start.
    const QString three = Path(QStringLiteral("three.wav"));
    ASSERT_TRUE(MakeSignal(three, 44100, 3, 16, {QStringLiteral("synth"), QStringLiteral("0.2"), QStringLiteral("sine"),
                                                QStringLiteral("440")}));
    host.outcome.clear();
    EXPECT_EQ(ToApe(three, dst, 0), 6);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Error 6 Can't init formats conversion")});
    EXPECT_EQ(testsupport::ReadAll(dst), QByteArray("old"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("wavomat")), QStringList());
}

TEST_F(ApeControlTest, DamagedApeSourcesNeverCrashOrHang) {
    const QString src = Path(QStringLiteral("s.wav")), good = Path(QStringLiteral("good.ape"));
    ASSERT_TRUE(MakeSignal(src, 44100, 2, 16, {QStringLiteral("synth"), QStringLiteral("8"), QStringLiteral("pluck"),
                                              QStringLiteral("C3")}));
    Texts tags;
    tags.artist = QStringLiteral("A");
    ASSERT_EQ(ToApe(src, good, 0, tags), 0);
    const QByteArray file = testsupport::ReadAll(good);
    auto withFooterSize = [&](quint32 size) {
        QByteArray b = file;
        qToLittleEndian<quint32>(size, b.data() + b.size() - 20);
        return b;
    };
    auto withFirstValueSize = [&](quint32 size) {
        QByteArray b = file;
        qToLittleEndian<quint32>(size, b.data() + b.size() - 145 - 1);  // "A" adds one byte
        return b;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        bool tagError;
    } cases[] = {
        {"truncated in the first frame", file.left(5000), false},
        {"truncated in the second frame", file.left(file.size() * 2 / 3), false},
        {"frames overwritten", file.left(3000) + QByteArray(file.size() - 3000, '\x5a'), false},
        {"footer size 0", withFooterSize(0), false},
        {"footer size 0xFFFFFFFF", withFooterSize(0xFFFFFFFFu), false},
        {"item length past the block", withFirstValueSize(0x7FFFFFF0u), true},
        {"header only", file.left(80), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = Path(QStringLiteral("bad.ape")), out = Path(QStringLiteral("out.wav"));
        ASSERT_TRUE(testsupport::WriteAll(bad, c.bytes));
        QFile::remove(out);
        host.outcome.clear();
        ToWav(bad, out, 44100, 2, 16);
        ASSERT_FALSE(host.outcome.isEmpty());
        const QString last = host.outcome.last();
        EXPECT_TRUE(last == QStringLiteral("Done") || last.startsWith(QStringLiteral("Error"))) << last.toStdString();
        if (c.tagError) {
            EXPECT_TRUE(host.outcome.filter(QStringLiteral("Error 9")).size() > 0) << last.toStdString();
        }
    }
}

}  // namespace

// The seek table has room for the frames of the source's length, not for the largest file: a
// one-sample file stays a few hundred bytes. Every file still decodes exactly in ffmpeg, ffprobe
// sees its length, and our decoder takes it back to WAV.
TEST_F(ApeControlTest, TheSeekTableHoldsTheSourcesFramesOnly) {
    struct Case {
        const char* what;
        int rate, channels, bits;
        double seconds;  // 0: one sample
        int level;
        quint32 frames;  // of the file
        qint64 largest;  // bytes the whole file may take
    } cases[] = {
        {"one sample, 8-bit mono", 44100, 1, 8, 0, 0, 1, 300},
        {"one sample, 16-bit stereo", 48000, 2, 16, 0, 2, 1, 300},
        {"half a second", 22050, 2, 16, 0.5, 1, 1, 60000},
        {"fifteen seconds, three frames", 44100, 1, 16, 15, 1, 3, 1400000},
        {"fifteen seconds at the level of long frames", 44100, 1, 16, 15, 4, 1, 1400000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString src = Path(QStringLiteral("len%1.wav").arg(n)), dst = Path(QStringLiteral("len%1.ape").arg(n));
        const QString back = Path(QStringLiteral("len%1back.wav").arg(n++));
        if (c.seconds == 0) {
            const QByteArray sample = QByteArray::fromHex(c.bits == 8 ? "9a" : "3412cdab");
            ASSERT_TRUE(testsupport::WriteAll(src, BuildWav(PcmFmt(quint32(c.rate), quint16(c.channels), quint16(c.bits)), sample)));
        } else {
            ASSERT_TRUE(MakeSignal(src, c.rate, c.channels, c.bits,
                                   {QStringLiteral("synth"), QString::number(c.seconds), QStringLiteral("pluck"),
                                    QStringLiteral("C3"), QStringLiteral("tremolo"), QStringLiteral("5")}));
        }
        const Wav wav = ReadWav(src);
        ASSERT_TRUE(wav.ok);
        host.outcome.clear();
        ASSERT_EQ(ToApe(src, dst, c.level), 0);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});

        const QByteArray file = testsupport::ReadAll(dst);
        ASSERT_GT(file.size(), 52 + 24 + 44 + 145);
        const quint32 seekBytes = qFromLittleEndian<quint32>(file.constData() + 16);
        const quint32 frameBytes = qFromLittleEndian<quint32>(file.constData() + 24);
        EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 52 + 12), c.frames);
        EXPECT_EQ(seekBytes, 4 * c.frames);
        EXPECT_EQ(file.size(), qint64(52 + 24 + seekBytes + 44 + frameBytes + 145));
        EXPECT_LE(file.size(), c.largest);
        // The checksum covers the stored WAV header, the frames, the header and the seek table.
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(file.mid(52 + 24 + seekBytes, 44));
        md5.addData(file.mid(52 + 24 + seekBytes + 44, frameBytes));
        md5.addData(file.mid(52, 24 + seekBytes));
        EXPECT_EQ(md5.result().toHex(), file.mid(36, 16).toHex());

        EXPECT_TRUE(FfmpegSamples(dst, c.bits) == wav.data);
        const qint64 blocks = wav.data.size() / wav.blockAlign;
        EXPECT_TRUE(ProbeText(dst).contains(QStringLiteral("duration=%1\n").arg(double(blocks) / c.rate, 0, 'f', 6)))
            << ProbeText(dst).toStdString();
        ASSERT_EQ(ToWav(dst, back, c.rate, c.channels, c.bits), 0);
        EXPECT_TRUE(ReadWav(back).data == wav.data);
    }
}

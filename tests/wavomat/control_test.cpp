// The converter control as the program drives it: created by ProgID from the real shared
// library, called by dispatch identifier, its events received through an event sink. Sources
// are made by sox and ffmpeg; targets are checked with ffprobe and against the source samples.

#include "tests/support/support.h"
#include "tests/wavomat/control_fixture.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/wavomat.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using automation::CallStatus;
using automation::DispId;
using automation::Variant;
using namespace wavomat;
using namespace wavtest;

namespace {

// One event as received: its identifier and a copy of its arguments.
struct Event {
    DispId id;
    QList<Variant> args;
};

// Event sink for WavomatTest. Each event is stored in arrival order before the handler runs, so a
// handler counting Progress events already counts the one being delivered; property notifications
// are kept as "hex-id name".
class Host : public automation::EventSink {
public:
    void Event(DispId id, QList<Variant>& args) override {
        events.push_back({id, args});
        if (handler) handler(id, args);
    }
    // The identifier in hexadecimal, the same form FormatSettersTellTheContainerOthersOnlyStore
    // builds its expected lines in.
    void PropertyChanged(DispId id, const QString& name) override { changed << QStringLiteral("%1 %2").arg(id, 0, 16).arg(name); }
    std::vector<::Event> events;
    QStringList changed;
    // Runs inside the control's event delivery; the cancel tests use it to call back into the
    // control in the middle of a conversion.
    std::function<void(DispId, QList<Variant>&)> handler;
};

// True while this process holds `path` open.
bool HeldOpen(const QString& path) {
    // Canonical paths on both sides, so a relative path or a link to the same file still matches
    // what a descriptor points at. Linux only: /proc/self/fd holds one link per open descriptor of
    // this process.
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget() == target) return true;
    }
    return false;
}

// A fresh control for every test, with Host advised, and a scratch folder for its files.
class WavomatTest : public controltest::ControlFixture<Host> {
protected:
    void SetUp() override {
        // CreateControl asserts inside itself; without this wrapper a failed creation would leave
        // SetUp going on with no control.
        ASSERT_NO_FATAL_FAILURE(CreateControl());
        dir = testsupport::NewScratchFolder(QStringLiteral("wavomat"));
    }

    // ConvertX runs the whole conversion before it returns, so its events are already in
    // host.events afterwards.
    qint32 ConvertX() { return Call(dispid::ConvertX).ToLong(); }

    // Init, source, WAV settings and destination as the conversion window sets them.
    void Prepare(const QString& source, const QString& target, qint32 rate = 0, qint16 channels = 0, qint16 bits = 0) {
        Call(dispid::Init);
        PutText(dispid::SourceFile, source);
        Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_WAV));
        // Zero rate, channels and bits select the defaults, 44100 Hz, two channels and 16 bits, as
        // WavomatPcmTest reckons them.
        PutLong(dispid::WAV_SampleRate, rate);
        Put(dispid::WAV_Cahnnels, Variant::FromInteger(channels));
        Put(dispid::WAV_BitsPerSample, Variant::FromInteger(bits));
        PutText(dispid::Destination, target);
    }

    // Convert and wait for the end (Done, Stoped or Error), yielding as the host does.
    void ConvertAndWait() {
        // Only events after the Convert call count, so an ending left by an earlier conversion in
        // the same test cannot end the wait.
        const size_t before = host.events.size();
        // Convert returns before the work is done; the conversion runs from the event loop, hence
        // the wait below.
        Call(dispid::Convert);
        // One minute at most before the test fails.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            for (size_t i = before; i < host.events.size(); ++i) {
                const DispId id = host.events[i].id;
                if (id == eventid::Done || id == eventid::Stoped || id == eventid::Error) return;
            }
            // Lets the control's queued work and timers run, up to 10 ms at a time, between
            // checks.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // FAIL in a void helper only returns from the helper; callers go on to check the outcome.
        FAIL() << "the conversion did not end";
    }

    // The events other than Progress, as "Done", "Stoped" or "Error n text".
    QStringList Outcome() const {
        // In arrival order, across every conversion since the events were last cleared.
        QStringList out;
        for (const auto& e : host.events) {
            if (e.id == eventid::Done) out << QStringLiteral("Done");
            else if (e.id == eventid::Stoped) out << QStringLiteral("Stoped");
            else if (e.id == eventid::Error)
                out << QStringLiteral("Error %1 %2").arg(e.args[0].ToLong()).arg(e.args[1].ToString());
        }
        return out;
    }
    // Counted afresh on each call, so inside the handler it includes the Progress being delivered.
    int ProgressCount() const {
        return int(std::count_if(host.events.begin(), host.events.end(),
                                 [](const auto& e) { return e.id == eventid::Progress; }));
    }
};

// The header of a finished target: canonical RIFF, an 18-byte PCM record, sizes L − 8 and L − 46.
void ExpectCanonicalHeader(const QString& path, quint32 rate, quint16 channels, quint16 bits) {
    // Layout checked: "RIFF" and L − 8 at 4, "WAVEfmt " at 8, record size 18 at 16, the record at
    // 20 to 37, "data" at 38 and L − 46 at 42; a file of 1046 bytes must say 1038 and 1000.
    const QByteArray b = testsupport::ReadAll(path);
    // 46 bytes are the whole header, and the reads below go up to byte 45.
    ASSERT_GE(b.size(), 46);
    const auto* p = reinterpret_cast<const uchar*>(b.constData());
    EXPECT_EQ(b.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 4), quint32(b.size() - 8));
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 16), 18u);
    EXPECT_EQ(b.mid(20, 18), PcmFmt(rate, channels, bits));
    EXPECT_EQ(b.mid(38, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 42), quint32(b.size() - 46));
}

// The source's samples in the target's depth by the PCM rule: 8-bit unsigned, wider signed; a
// wider sample keeps its top bytes; 8 to 16 bits moves the byte up.
QByteArray PcmRule(const Wav& src, int bits) {
    // The output width follows bits: 16 gives two bytes per sample, any other value one.
    QByteArray out;
    const int width = src.bits / 8;
    const auto* p = reinterpret_cast<const uchar*>(src.data.constData());
    // Steps sample by sample, not frame by frame, so the channel count plays no part; a trailing
    // partial sample is dropped.
    for (qsizetype i = 0; i + width <= src.data.size(); i += width) {
        const uchar* s = p + i;
        // Everything goes through a signed 16-bit value: the 8-bit byte 0xFF becomes (255 − 128) ×
        // 256 = 32512, and a wider sample keeps its top two bytes, bytes 1 and 2 of a 24-bit one
        // or 2 and 3 of a 32-bit one.
        int v16 = src.bits == 8 ? (int(s[0]) - 128) * 256 : int(qint16(quint16(s[width - 2]) | quint16(s[width - 1]) << 8));
        if (bits == 16) {
            // Low byte first.
            out.append(char(v16 & 0xFF));
            out.append(char((v16 >> 8) & 0xFF));
        } else {
            // The top byte made unsigned: 32512 gives 127 + 128 = 255, and −32768 gives 0.
            out.append(char((v16 >> 8) + 128));
        }
    }
    return out;
}

}  // namespace

// --- The automation layer ----------------------------------------------------------------------

TEST(WavomatClasses, UnknownClassesAndMissingLibrariesMakeNoObject) {
    // The folder in which CreateObject looks for the library file a ProgID maps to.
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    QString error;
    // An unknown ProgID makes no object and leaves an error text.
    EXPECT_FALSE(automation::CreateObject(QStringLiteral("Nothing.cNothing"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(automation::LibraryFileFor(QStringLiteral("wavomat_activex.CWAVOMAT")), QStringLiteral("libWavomat.so"));
    // A folder without the library: the error must name the file it looked for.
    automation::SetLibraryFolder(testsupport::NewScratchFolder(QStringLiteral("nolib")));
    error.clear();
    EXPECT_FALSE(automation::CreateObject(QLatin1String(kProgId), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("libWavomat.so")));
    // The real folder back, so later creations find the library.
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    // The ProgID matches in any letter case.
    EXPECT_TRUE(automation::CreateObject(QStringLiteral("wavomat_activex.cwavomat")));
}

TEST_F(WavomatTest, CallsThatDoNotFitTheInterfaceFailWithoutEvents) {
    QList<Variant> none;
    // An identifier the interface lacks is refused before any member runs.
    EXPECT_EQ(control->Invoke(0x12345, automation::CallKind::Method, none, nullptr).code, CallStatus::UnknownMember);
    // SourceFile is write-only.
    EXPECT_EQ(Get(dispid::SourceFile).Type(), automation::VarType::Empty);
    CallStatus s;
    // The status gives the reason: reading a write-only property is the wrong kind of call.
    Get(dispid::SourceFile, &s);
    EXPECT_EQ(s.code, CallStatus::WrongKind);
    // OpenFile needs its path argument.
    Call(dispid::OpenFile, {}, &s);
    EXPECT_EQ(s.code, CallStatus::BadArgumentCount);
    // Text that is no number, put into a numeric property, fails with number 13.
    s = automation::PutProperty(*control, dispid::WAV_SampleRate, Variant::FromString(QStringLiteral("fast")));
    EXPECT_EQ(s.code, CallStatus::TypeMismatch);
    EXPECT_EQ(s.number, 13);
    // 70000 lies outside the qint16 range the fixture's Convert passes for ConvertTo, and the put
    // fails with number 6.
    s = automation::PutProperty(*control, dispid::ConvertTo, Variant::FromLong(70000));
    EXPECT_EQ(s.number, 6);
    // None of these failed calls raised an event.
    EXPECT_TRUE(host.events.empty());
}

TEST_F(WavomatTest, TagTextsReadBackAndSurviveASecondInit) {
    // Init takes an argument and ignores it.
    Call(dispid::Init, {Variant::FromString(QStringLiteral("ignored"))});
    const std::pair<DispId, QString> tags[] = {
        {dispid::Tag_Title, QStringLiteral("Title ÿ")}, {dispid::Tag_Album, QStringLiteral("Album")},
        {dispid::Tag_Artist, QStringLiteral("Artist")}, {dispid::Tag_SongYear, QStringLiteral("1999")},
        {dispid::Tag_Genre, QStringLiteral("Rock")},    {dispid::Tag_Comment, QString()},
        {dispid::Tag_TrackNumber, QStringLiteral("7")},
    };
    for (const auto& [id, text] : tags) PutText(id, text);
    // A WAV conversion set up before the second Init keeps its settings after it.
    const QString src = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(MakeTone(src, 0.5, 8000, 1, 16));
    PutText(dispid::SourceFile, src);
    PutText(dispid::Destination, Path(QStringLiteral("out.wav")));
    Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_WAV));
    PutLong(dispid::WAV_SampleRate, 11025);
    Put(dispid::WAV_Cahnnels, Variant::FromInteger(1));
    Put(dispid::WAV_BitsPerSample, Variant::FromInteger(8));
    // The second Init; everything set above must survive it.
    Call(dispid::Init);
    // Every tag text, the empty comment included, reads back as it was put.
    for (const auto& [id, text] : tags) EXPECT_EQ(Get(id).ToString(), text);
    EXPECT_EQ(ConvertX(), 0);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
    // The WAV settings from before Init still apply: 8-bit mono at 11025 Hz, which ffprobe names
    // pcm_u8.
    EXPECT_EQ(Probe(Path(QStringLiteral("out.wav"))),
              (QStringList{QStringLiteral("pcm_u8"), QStringLiteral("11025"), QStringLiteral("1"), QStringLiteral("8")}));
}

TEST_F(WavomatTest, FormatSettersTellTheContainerOthersOnlyStore) {
    // Each of these setters must tell the container with PropertyChanged, by identifier and name,
    // the name spelled as listed here letter for letter.
    const std::pair<DispId, const char*> settings[] = {
        {dispid::MP3_VBR, "MP3_VBR"}, {dispid::MP3_Bitrate, "MP3_Bitrate"}, {dispid::MP3_MaxVBR, "MP3_MaxVBR"},
        {dispid::MP3_VBRQuality, "MP3_VBRQuality"}, {dispid::CompressionLevel_APE, "CompressionLevel_APE"},
        {dispid::WMA_Codec, "WMA_Codec"}, {dispid::WMA_Format, "WMA_Format"}, {dispid::WAV_SampleRate, "WAV_SampleRate"},
        {dispid::WAV_BitsPerSample, "WAV_BitsPerSample"}, {dispid::WAV_Cahnnels, "WAV_Cahnnels"},
        {dispid::OGG_Mode, "OGG_Mode"}, {dispid::OGG_BitrateNominal, "OGG_BitrateNominal"},
        {dispid::OGG_Quality, "OGG_Quality"},
    };
    QStringList expected;
    for (const auto& [id, name] : settings) {
        // Each is set to 1 in list order, and the expected line is built in the same form Host
        // records.
        Put(id, Variant::FromInteger(1));
        expected << QStringLiteral("%1 %2").arg(id, 0, 16).arg(QLatin1String(name));
    }
    // These setters and Init only store: they add nothing to host.changed.
    Put(dispid::CopySourceTags, Variant::FromBoolean(true));
    Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_WAV));
    PutText(dispid::Tag_Title, QStringLiteral("t"));
    PutText(dispid::SourceFile, QStringLiteral("s.wav"));
    Call(dispid::Init);
    // Exactly the thirteen notifications, in the order they were set.
    EXPECT_EQ(host.changed, expected);
    EXPECT_TRUE(host.events.empty());
}

// --- WAV into WAV --------------------------------------------------------------------------

struct PcmCase {
    int rate, channels, bits;     // source
    int toRate, toChannels, toBits;  // target settings (0: the defaults)
};

// Parameterised over PcmCase; each case converts a one-second tone.
class WavomatPcmTest : public WavomatTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(WavomatPcmTest, ConvertsAndKeepsTheSignal) {
    const PcmCase c = GetParam();
    const QString src = Path(QStringLiteral("src.wav")), dst = Path(QStringLiteral("dst.wav"));
    ASSERT_TRUE(MakeTone(src, 1.0, c.rate, c.channels, c.bits));
    Prepare(src, dst, c.toRate, qint16(c.toChannels), qint16(c.toBits));
    EXPECT_EQ(ConvertX(), 0);
    ASSERT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
    // The format the control should write: the given values, or 44100 Hz, two channels and 16 bits
    // where a setting is 0.
    const int rate = c.toRate ? c.toRate : 44100, channels = c.toChannels ? c.toChannels : 2,
              bits = c.toBits ? c.toBits : 16;
    ExpectCanonicalHeader(dst, quint32(rate), quint16(channels), quint16(bits));
    // ffprobe names 8-bit output pcm_u8 and 16-bit output pcm_s16le.
    EXPECT_EQ(Probe(dst), (QStringList{bits == 8 ? QStringLiteral("pcm_u8") : QStringLiteral("pcm_s16le"),
                                       QString::number(rate), QString::number(channels), QString::number(bits)}));
    const Wav in = ReadWav(src), out = ReadWav(dst);
    ASSERT_TRUE(in.ok && out.ok);
    // With rate and channels unchanged only the depth differs, so the samples must match PcmRule
    // exactly; otherwise only length and pitch are checked.
    if (rate == c.rate && channels == c.channels) {
        EXPECT_TRUE(out.data == PcmRule(in, bits)) << "samples differ";
    } else {
        // Source frames scaled by the rate ratio; 48000 frames going from 48000 Hz to 22050 Hz
        // expect 22050 frames.
        const double expected = double(in.data.size() / in.blockAlign) * rate / c.rate;
        const double frames = double(out.data.size() / out.blockAlign);
        // Within one 16384-byte block of frames: 16384 frames for 8-bit mono, 4096 for 16-bit
        // stereo.
        EXPECT_LE(std::fabs(frames - expected), 16384.0 / out.blockAlign);
        // The 440 Hz tone may move by at most 1 %.
        EXPECT_NEAR(ToneFrequency(out), 440.0, 440.0 * 0.01);
    }
}

// The first group includes 24- and 32-bit sources going to 8 and 16 bits; the second changes rate
// and channel count both ways, and its zeros take the defaults.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavomatPcmTest,
    ::testing::Values(
        // Same rate and channels: exact by the PCM rule.
        PcmCase{8000, 1, 8, 8000, 1, 8}, PcmCase{8000, 1, 8, 8000, 1, 16}, PcmCase{22050, 2, 16, 22050, 2, 8},
        PcmCase{44100, 2, 16, 0, 0, 0}, PcmCase{48000, 1, 24, 48000, 1, 16}, PcmCase{32000, 2, 24, 32000, 2, 8},
        PcmCase{11025, 2, 32, 11025, 2, 16}, PcmCase{16000, 1, 32, 16000, 1, 8},
        // Rate and channel changes.
        PcmCase{48000, 2, 16, 22050, 1, 8}, PcmCase{8000, 1, 8, 0, 0, 0}, PcmCase{44100, 1, 24, 8000, 2, 16},
        PcmCase{22050, 2, 32, 48000, 1, 16}, PcmCase{12000, 2, 8, 44100, 2, 8}),
    [](const auto& info) {
        // Names spell out both formats, as from_8000_1ch_8bit_to_0_0ch_0bit.
        const PcmCase& c = info.param;
        return QStringLiteral("from_%1_%2ch_%3bit_to_%4_%5ch_%6bit")
            .arg(c.rate).arg(c.channels).arg(c.bits).arg(c.toRate).arg(c.toChannels).arg(c.toBits)
            .toStdString();
    });

// A codec name for MakeCodecTone with the source's rate and channel count.
struct CodecCase {
    const char* codec;
    int rate, channels;
};

class WavomatCodecTest : public WavomatTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(WavomatCodecTest, CompressedSourcesDecodeExactlyAndResample) {
    const CodecCase c = GetParam();
    const QString src = Path(QStringLiteral("src.wav")), same = Path(QStringLiteral("same.wav")),
                  defaults = Path(QStringLiteral("defaults.wav"));
    ASSERT_TRUE(MakeCodecTone(src, QLatin1String(c.codec), c.rate, c.channels));
    // First pass: same rate and channels at 16 bits, so the result can be compared with ffmpeg's
    // decoding sample for sample.
    Prepare(src, same, c.rate, qint16(c.channels), 16);
    EXPECT_EQ(ConvertX(), 0);
    ExpectCanonicalHeader(same, quint32(c.rate), quint16(c.channels), 16);
    // ffmpeg's 16-bit decoding of the source, the reference.
    const QByteArray reference = DecodeS16(src);
    ASSERT_FALSE(reference.isEmpty());
    const Wav out = ReadWav(same);
    // Whole blocks are decoded; ffmpeg also decodes a short last block.
    ASSERT_LE(out.data.size(), reference.size());
    // Short of the reference by less than 4096 bytes.
    EXPECT_GT(out.data.size(), reference.size() - 4096);
    // Byte for byte equal to the reference as far as the output goes.
    EXPECT_TRUE(out.data == reference.left(out.data.size())) << "samples differ";
    // Into the defaults (44.1 kHz stereo 16 bits).
    Prepare(src, defaults);
    EXPECT_EQ(ConvertX(), 0);
    // Events are not cleared between the passes, so both Dones show.
    EXPECT_EQ(Outcome(), (QStringList{QStringLiteral("Done"), QStringLiteral("Done")}));
    ExpectCanonicalHeader(defaults, 44100, 2, 16);
    const Wav resampled = ReadWav(defaults);
    // Frames of the first pass scaled to 44100 Hz; n frames from an 8000 Hz source expect 5.5125
    // n.
    const double expected = double(out.data.size() / out.blockAlign) * 44100 / c.rate;
    EXPECT_LE(std::fabs(resampled.data.size() / resampled.blockAlign - expected), 16384.0 / resampled.blockAlign);
    // 4.4 Hz is 1 % of 440.
    EXPECT_NEAR(ToneFrequency(resampled), 440.0, 4.4);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WavomatCodecTest,
                         ::testing::Values(CodecCase{"pcm_alaw", 8000, 1}, CodecCase{"pcm_mulaw", 16000, 2},
                                           CodecCase{"adpcm_ms", 22050, 2}, CodecCase{"adpcm_ima_wav", 11025, 1},
                                           CodecCase{"adpcm_ima_wav", 44100, 2}),
                         [](const auto& info) {
                             return QStringLiteral("%1_%2_%3ch")
                                 .arg(QLatin1String(info.param.codec))
                                 .arg(info.param.rate)
                                 .arg(info.param.channels)
                                 .toStdString();
                         });

// --- Failure table ---------------------------------------------------------------------------

TEST_F(WavomatTest, FailuresOfOpenFileAndConvertX) {
    // Init first; BeforeInitThereIsNoDecoder shows that ConvertX finds no decoder without it.
    Call(dispid::Init);
    const QString wav = Path(QStringLiteral("a.wav")), mp3 = Path(QStringLiteral("a.mp3")),
                  flac = Path(QStringLiteral("a.flac")), target = Path(QStringLiteral("t.wav"));
    ASSERT_TRUE(MakeTone(wav, 0.2, 8000, 1, 16));
    // A .mp3 file without MPEG frames, so a decoder is found and refuses it.
    ASSERT_TRUE(testsupport::WriteAll(mp3, "no MPEG frames here"));
    // A .flac file, an extension no decoder serves.
    ASSERT_TRUE(testsupport::WriteAll(flac, "fLaC"));
    // One destination for all rows; no row may create it.
    PutText(dispid::Destination, target);

    struct Row {
        const char* what;
        std::function<void()> setUp;
        qint32 result;
        QStringList events;
    };
    // Rows run in order, and each setUp builds on what the rows before it set: from "no target
    // format" on the source stays the good WAV file, and the last two rows put back the
    // destination and the depth that earlier rows changed. Result 1 is an empty source, 2 a source
    // that could not be opened, 3 to 6 a conversion that failed with its source already open.
    const Row rows[] = {
        {"empty source", [&] { PutText(dispid::SourceFile, QString()); }, 1, {QStringLiteral("Error 1 Empty source file")}},
        {"missing source", [&] { PutText(dispid::SourceFile, Path(QStringLiteral("none.wav"))); }, 2,
         {QStringLiteral("Error 1 File doen't exist"), QStringLiteral("Error 1 Can't open source file")}},
        {"no decoder", [&] { PutText(dispid::SourceFile, flac); }, 2,
         {QStringLiteral("Error 1 Format not supported"), QStringLiteral("Error 1 Can't open source file")}},
        {"decoder refuses", [&] { PutText(dispid::SourceFile, mp3); }, 2,
         {QStringLiteral("Error 1 Could not open file"), QStringLiteral("Error 1 Can't open source file")}},
        {"no target format", [&] {
             PutText(dispid::SourceFile, wav);
             // 0 names no target format.
             Put(dispid::ConvertTo, Variant::FromInteger(0));
         }, 4, {QStringLiteral("Error 4 Doesn't support file format")}},
        {"WMA format not selectable", [&] {
             Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_WMA));
             // 9999 is no format index of the WMA codec.
             Put(dispid::WMA_Format, Variant::FromLong(9999));
         }, 3,
         {QStringLiteral("Error 3 Can't select WMA format")}},
        {"OGG encoder refuses", [&] {
             // A bit rate the Vorbis encoder does not set up for 8 kHz mono.
             Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_OGG));
             Put(dispid::OGG_Mode, Variant::FromLong(eOGG_MODE::Bitrate));
             // Bitrate mode at 100000 bit/s nominal for the 8 kHz mono source.
             Put(dispid::OGG_BitrateNominal, Variant::FromLong(100000));
         }, 6,
         {QStringLiteral("Error 6 Can't init formats conversion")}},
        {"APE encoder refuses (its target folder is missing)", [&] {
             Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_APE));
             // A folder that does not exist keeps the APE encoder from starting.
             PutText(dispid::Destination, Path(QStringLiteral("no/such/t.ape")));
         }, 6, {QStringLiteral("Error 6 Can't init formats conversion")}},
        {"WAV output depth not convertible", [&] {
             PutText(dispid::Destination, target);
             Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_WAV));
             // 24-bit WAV output cannot be set up.
             Put(dispid::WAV_BitsPerSample, Variant::FromInteger(24));
         }, 6, {QStringLiteral("Error 6 Can't init formats conversion")}},
        {"target folder missing", [&] {
             Put(dispid::WAV_BitsPerSample, Variant::FromInteger(16));
             // Depth back to 16, so only the missing folder fails.
             PutText(dispid::Destination, Path(QStringLiteral("no/such/t.wav")));
         }, 6, {QStringLiteral("Error 6 Can't init formats conversion")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared per row, so Outcome shows this row's events alone.
        host.events.clear();
        row.setUp();
        EXPECT_EQ(ConvertX(), row.result);
        EXPECT_EQ(Outcome(), row.events);
        // No row leaves the destination behind.
        EXPECT_FALSE(QFileInfo::exists(target));
        // After failures 3 to 6 the source stays open.
        EXPECT_EQ(HeldOpen(wav), row.result >= 3) << "source open";
    }
    // After all the failures no file, hidden or not, with "wavomat" in its name is left in the
    // scratch folder.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("wavomat")).isEmpty());
    // CloseFile closes it; the decoder stays current.
    Call(dispid::CloseFile);
    // CloseFile releases the source.
    EXPECT_FALSE(HeldOpen(wav));
    // The decoder keeps its information after CloseFile: the source's 8000 Hz.
    EXPECT_EQ(Get(dispid::Info_Samplerate).ToLong(), 8000);
}

TEST_F(WavomatTest, OpenFileResultsAndWhatStaysOpen) {
    Call(dispid::Init);
    const QString wav = Path(QStringLiteral("a.wav")), bad = Path(QStringLiteral("bad.wav"));
    ASSERT_TRUE(MakeTone(wav, 0.2, 8000, 1, 16));
    // A RIFF form of type "AVI ", which the WAV decoder refuses.
    ASSERT_TRUE(testsupport::WriteAll(bad, "RIFF\x04\0\0\0AVI "));
    // Success raises no event and keeps the file open.
    EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(wav)}).ToLong(), 0);
    EXPECT_TRUE(HeldOpen(wav));
    // 1: no such file; the decoder already open stays as it was.
    EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(Path(QStringLiteral("none.wav")))}).ToLong(), 1);
    EXPECT_TRUE(HeldOpen(wav)) << "a missing file changes nothing";
    // 3: the file opens but its decoder refuses it, and the earlier source gets closed.
    EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(bad)}).ToLong(), 3);
    EXPECT_FALSE(HeldOpen(wav)) << "the previous source is closed";
    // 1 while x.flac is not there; once it exists, 2: no decoder for its extension.
    EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(Path(QStringLiteral("x.flac")))}).ToLong(), 1);
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("x.flac")), "x"));
    EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(Path(QStringLiteral("x.flac")))}).ToLong(), 2);
    // One event per failure, in order; the success added none.
    EXPECT_EQ(Outcome(), (QStringList{QStringLiteral("Error 1 File doen't exist"), QStringLiteral("Error 1 Could not open file"),
                                      QStringLiteral("Error 1 File doen't exist"), QStringLiteral("Error 1 Format not supported")}));
    // No current decoder now: CloseFile and the Info_ getters fail as calls, without an event.
    host.events.clear();
    CallStatus s;
    Call(dispid::CloseFile, {}, &s);
    // With no current decoder, CloseFile fails as an exception numbered 91.
    EXPECT_EQ(s.code, CallStatus::Exception);
    EXPECT_EQ(s.number, 91);
    // The Info_ getters fail the same way.
    Get(dispid::Info_Duration, &s);
    EXPECT_EQ(s.number, 91);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(WavomatTest, DecoderIsChosenByTheLastThreeCharacters) {
    Call(dispid::Init);
    const QString plain = Path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(MakeTone(plain, 0.2, 8000, 1, 16));
    // The extension is read from the last three characters in any letter case, dot or not, so
    // "nodotwav" opens as WAV.
    for (const QString& name : {QStringLiteral("nodotwav"), QStringLiteral("UPPER.WAV"), QStringLiteral("mixed.Wav")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QFile::copy(plain, Path(name)));
        EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(Path(name))}).ToLong(), 0);
    }
    // "mp3" is served by both the MP3 and the WMA decoder; the MP3 decoder comes first and
    // refuses (3), the WMA decoder is never tried.
    ASSERT_TRUE(QFile::copy(plain, Path(QStringLiteral("tone.MP3"))));
    // 3 from the MP3 decoder, which refuses the WAV contents.
    EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(Path(QStringLiteral("tone.MP3")))}).ToLong(), 3);
}

TEST_F(WavomatTest, GetAudioInfoDescribesTheSource) {
    Call(dispid::Init);
    const QString wav = Path(QStringLiteral("info.wav"));
    ASSERT_TRUE(MakeTone(wav, 1.5, 22050, 2, 16));
    // Set beforehand to see whether GetAudioInfo touches the tags.
    PutText(dispid::Tag_Artist, QStringLiteral("kept"));
    EXPECT_EQ(Call(dispid::GetAudioInfo, {Variant::FromString(wav)}).ToLong(), 0);
    EXPECT_EQ(Get(dispid::Info_Samplerate).ToLong(), 22050);
    EXPECT_EQ(Get(dispid::Info_Channels).ToInteger(), 2);
    EXPECT_EQ(Get(dispid::Info_BitsPerSample).ToLong(), 16);
    // The byte rate in bits: 22050 × 4 × 8 = 705600.
    EXPECT_EQ(Get(dispid::Info_Bitrate).ToLong(), 22050 * 4 * 8);
    // 1.5 s as 1500 ms.
    EXPECT_EQ(Get(dispid::Info_Duration).ToLong(), 1500);
    EXPECT_EQ(Get(dispid::Tag_Artist).ToString(), QStringLiteral("kept")) << "a WAV source has no tags";
    // GetAudioInfo leaves the source open.
    EXPECT_TRUE(HeldOpen(wav));
    // A file that is not there: result 0 all the same, with the event.
    EXPECT_EQ(Call(dispid::GetAudioInfo, {Variant::FromString(Path(QStringLiteral("none.wav")))}).ToLong(), 0);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Error 1 File doen't exist")});
}

TEST_F(WavomatTest, ProgressAndAnExactMultipleOfTheBlockEndWithoutAnEmptyBlock) {
    // 16-bit stereo at 8 kHz: 5 blocks of 16384 bytes exactly.
    const QString src = Path(QStringLiteral("exact.wav")), dst = Path(QStringLiteral("exact-out.wav"));
    // 5 × 16384 = 81920 bytes, 20480 stereo frames, 2.56 s at 8 kHz.
    QByteArray data(5 * 16384, '\0');
    // i × 7 cut to a byte, a pattern in which any lost, doubled or moved byte shows.
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    ASSERT_TRUE(testsupport::WriteAll(src, BuildWav(PcmFmt(8000, 2, 16), data)));
    Prepare(src, dst, 8000, 2, 16);
    EXPECT_EQ(ConvertX(), 0);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
    // No Progress after the last block: four of them, rising, the last below 100.
    QList<qint32> percents;
    for (const auto& e : host.events)
        if (e.id == eventid::Progress) percents << e.args[0].ToLong();
    // The file position runs ahead of the blocks by what the preparation has read (half a second
    // at a time).
    EXPECT_EQ(percents, (QList<qint32>{39, 59, 78, 98}));
    // The same 81920 bytes come out: no empty or repeated block.
    EXPECT_EQ(ReadWav(dst).data, data);
    EXPECT_FALSE(HeldOpen(src)) << "the conversion closes its source";
}

TEST_F(WavomatTest, CancelGivesStopedWithAFinishedTarget) {
    const QString src = Path(QStringLiteral("long.wav")), dst = Path(QStringLiteral("part.wav"));
    ASSERT_TRUE(MakeTone(src, 5.0, 44100, 2, 16));
    Prepare(src, dst, 22050, 1, 16);
    // Cancels from inside the third Progress event.
    host.handler = [this](DispId id, QList<Variant>&) {
        if (id == eventid::Progress && ProgressCount() == 3) Call(dispid::Cancel);
    };
    ConvertAndWait();
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Stoped")});
    // No Progress after the cancel.
    EXPECT_EQ(ProgressCount(), 3);
    ExpectCanonicalHeader(dst, 22050, 1, 16);
    EXPECT_EQ(Probe(dst).value(0), QStringLiteral("pcm_s16le"));
    const Wav out = ReadWav(dst);
    EXPECT_GT(out.data.size(), 0);
    // Below half of the full 220500 bytes (5 s of 22050 Hz mono 16-bit), so the cancel cut the
    // target short.
    EXPECT_LT(out.data.size(), 5 * 22050 * 2 / 2);
    // Header and data a decoder accepts.
    EXPECT_FALSE(DecodeS16(dst).isEmpty()) << "playable";
}

TEST_F(WavomatTest, CancelOverAnExistingDestinationLeavesItWholeAndNoWorkFile) {
    const QString src = Path(QStringLiteral("long.wav")), dst = Path(QStringLiteral("old.wav"));
    ASSERT_TRUE(MakeTone(src, 5.0, 44100, 2, 16));
    {
        // The destination already exists, with 13 bytes of other content.
        QFile f(dst);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an older file");
    }
    Prepare(src, dst, 22050, 1, 16);
    host.handler = [this](DispId id, QList<Variant>&) {
        if (id == eventid::Progress && ProgressCount() == 3) Call(dispid::Cancel);
    };
    ConvertAndWait();
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Stoped")});
    QFile f(dst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The cancelled conversion left the older file as it was.
    EXPECT_EQ(f.readAll(), QByteArray("an older file"));
    // Only the source and the older file remain: no work file beside them.
    EXPECT_EQ(QDir(QFileInfo(dst).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("long.wav"), QStringLiteral("old.wav")}));
}

TEST_F(WavomatTest, CancelBeforeTheTimerFiresDoesNothing) {
    const QString src = Path(QStringLiteral("s.wav")), dst = Path(QStringLiteral("d.wav"));
    ASSERT_TRUE(MakeTone(src, 1.0, 8000, 1, 16));
    Prepare(src, dst, 8000, 1, 16);
    // Convert has not started anything yet, so this Cancel has nothing to stop, and the conversion
    // that follows is not stopped by it.
    Call(dispid::Cancel);
    ConvertAndWait();
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
    // Same format in and out, so the samples are equal.
    EXPECT_EQ(ReadWav(dst).data, ReadWav(src).data);
}

TEST_F(WavomatTest, ConvertXAfterDeInitReportsAnErrorAndLeavesNoTarget) {
    const QString src = Path(QStringLiteral("s.wav")), dst = Path(QStringLiteral("d.wav"));
    ASSERT_TRUE(MakeTone(src, 0.3, 8000, 1, 16));
    Prepare(src, dst, 8000, 1, 16);
    // DeInit returns 0 and leaves the control without its decoders and encoders.
    EXPECT_EQ(Call(dispid::DeInit).ToLong(), 0);
    // ConvertX still returns 0; the failure comes only as event 91.
    EXPECT_EQ(ConvertX(), 0);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Error 91 Object variable or With block variable not set")});
    EXPECT_FALSE(QFileInfo::exists(dst));
    // WMACodecs needs the encoders too; after Init it lists the shared codec table.
    CallStatus s;
    // Without encoders, WMACodecs fails with 91 as well.
    Call(dispid::WMACodecs, {}, &s);
    EXPECT_EQ(s.number, 91);
    Call(dispid::Init);
    // After Init, the two codecs.
    EXPECT_EQ(Call(dispid::WMACodecs).ToStrings(),
              (QStringList{QStringLiteral("Windows Media Audio V2"), QStringLiteral("Windows Media Audio V1")}));
    // The first format of codec 0.
    EXPECT_EQ(Call(dispid::WMACodecFormats, {Variant::FromLong(0)}).ToStrings().value(0),
              QStringLiteral("320 kbps, 48 kHz, stereo CBR"));
    // Index 2 has no codec: an empty list, not a failure.
    EXPECT_EQ(Call(dispid::WMACodecFormats, {Variant::FromLong(2)}).ToStrings(), QStringList());
    host.events.clear();
    // The conversion prepared before DeInit now succeeds.
    EXPECT_EQ(ConvertX(), 0);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
}

TEST_F(WavomatTest, SourceWithoutDurationEndsWithAnErrorAfterItsFirstBlock) {
    // Bytes per second far beyond the data: the duration rounds to 0 ms.
    QByteArray fmt = PcmFmt(8000, 1, 16);
    // 40000 bytes at 2147483647 bytes per second last about 0.019 ms, which rounds to 0.
    qToLittleEndian<quint32>(0x7FFFFFFF, fmt.data() + 8);
    const QString src = Path(QStringLiteral("nodur.wav")), dst = Path(QStringLiteral("nodur-out.wav"));
    ASSERT_TRUE(testsupport::WriteAll(src, BuildWav(fmt, QByteArray(40000, '\x10'))));
    // An older destination that must survive the failure.
    ASSERT_TRUE(testsupport::WriteAll(dst, "keep me"));
    Prepare(src, dst, 8000, 1, 16);
    EXPECT_EQ(ConvertX(), 0);
    // The zero duration ends the conversion with error 11, while the result is still 0.
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Error 11 Division by zero")});
    // The error comes before any Progress.
    EXPECT_EQ(ProgressCount(), 0);
    EXPECT_EQ(testsupport::ReadAll(dst), QByteArray("keep me"));
}

// --- Mended faults -------------------------------------------------------------------------

TEST_F(WavomatTest, AnExistingDestinationSurvivesAFailingConversion) {
    const QString src = Path(QStringLiteral("s.wav")), dst = Path(QStringLiteral("keep.wav"));
    ASSERT_TRUE(MakeTone(src, 0.5, 8000, 1, 16));
    // An existing 8-bit destination whose bytes must survive both failures below.
    ASSERT_TRUE(MakeTone(dst, 0.1, 8000, 1, 8));
    const QByteArray before = testsupport::ReadAll(dst);
    // An encoder that cannot start (24-bit output), then one that refuses (MP3 without its
    // library).
    Prepare(src, dst, 8000, 1, 24);
    EXPECT_EQ(ConvertX(), 6);
    // The variable names a LAME library that does not exist; it is set only around Init, so Init
    // is where the library name is taken.
    qputenv("TUNARIUM_LAME_SONAME", "libmp3lame-absent.so.0");
    Call(dispid::Init);
    qunsetenv("TUNARIUM_LAME_SONAME");
    Put(dispid::ConvertTo, Variant::FromInteger(CONVERT_TO_MP3));
    // The MP3 encoder refuses: 6 again.
    EXPECT_EQ(ConvertX(), 6);
    // Neither failure touched the destination's bytes.
    EXPECT_EQ(testsupport::ReadAll(dst), before);
    // A finished conversion replaces it.
    Prepare(src, dst, 8000, 1, 16);
    EXPECT_EQ(ConvertX(), 0);
    // Only a finished conversion replaces it.
    EXPECT_EQ(ReadWav(dst).data, ReadWav(src).data);
    EXPECT_EQ(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("wavomat")), QStringList());
}

TEST_F(WavomatTest, BeforeInitThereIsNoDecoder) {
    const QString src = Path(QStringLiteral("s.wav"));
    ASSERT_TRUE(MakeTone(src, 0.2, 8000, 1, 16));
    // No Init: only SourceFile is set.
    PutText(dispid::SourceFile, src);
    // 2: no decoder exists yet.
    EXPECT_EQ(ConvertX(), 2);
    EXPECT_EQ(Outcome(), (QStringList{QStringLiteral("Error 1 Format not supported"),
                                      QStringLiteral("Error 1 Can't open source file")}));
}

TEST_F(WavomatTest, AFileConvertsOntoItself) {
    // The source is read to its end before the new file takes its place.
    const QString src = Path(QStringLiteral("self.wav"));
    ASSERT_TRUE(MakeTone(src, 1.0, 16000, 2, 16));
    const Wav before = ReadWav(src);
    // Source and destination are the same path, going from 16 to 8 bits.
    Prepare(src, src, 16000, 2, 8);
    EXPECT_EQ(ConvertX(), 0);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
    // The file now holds the 8-bit form of its own earlier samples.
    EXPECT_EQ(ReadWav(src).data, PcmRule(before, 8));
}

TEST_F(WavomatTest, AWriteCutShortBySizeLimitIsAnError) {
    const QString src = Path(QStringLiteral("big.wav")), dst = Path(QStringLiteral("limited.wav"));
    // 3 s of 44100 Hz stereo 16-bit are 529200 bytes, beyond the limit set below.
    ASSERT_TRUE(MakeTone(src, 3.0, 44100, 2, 16));
    ASSERT_TRUE(testsupport::WriteAll(dst, "old"));
    Prepare(src, dst, 44100, 2, 16);
    // Kept so the limit can be put back.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    // Only the soft limit is lowered, to 100000 bytes, so it can be raised again.
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const qint32 result = ConvertX();
    // Restored straight after the call, before any check, so later writes in the test run are not
    // limited.
    setrlimit(RLIMIT_FSIZE, &old);
    // 8: a write of the destination failed.
    EXPECT_EQ(result, 8);
    EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Error 8 Can't write destination file")});
    // The destination is left unchanged.
    EXPECT_EQ(testsupport::ReadAll(dst), QByteArray("old"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("wavomat")), QStringList());
}

// --- Damaged sources -----------------------------------------------------------------------

TEST_F(WavomatTest, DamagedWavsNeverCrashOrHang) {
    const QByteArray fmt = PcmFmt(8000, 1, 16);
    // 8000 bytes are 4000 mono 16-bit samples, half a second at 8 kHz.
    const QByteArray data(8000, '\x22');
    const QByteArray good = BuildWav(fmt, data);
    // Writes a 32-bit little-endian value into a copy of b at byte at.
    auto le32 = [](QByteArray b, int at, quint32 v) {
        qToLittleEndian<quint32>(v, b.data() + at);
        return b;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        qint32 openResult;
        qsizetype dataBytes;  // what a conversion delivers (−1: not converted)
    };
    // Offsets in good: the RIFF size at 4, the fmt size at 16, the data size at 42 (4 + 4 + 4 + 8
    // + 18 + 4). An open result is 0 (opened) or 3 (refused); "truncated data" delivers 8000 −
    // 1000 = 7000 bytes, and a data or RIFF size past the end still delivers only the 8000
    // present.
    const Case cases[] = {
        {"zero length", QByteArray(), 3, -1},
        {"truncated header", good.left(20), 3, -1},
        {"fmt size 0xFFFFFFFF", le32(good, 16, 0xFFFFFFFF), 3, -1},
        {"fmt shorter than 16", BuildWav(fmt.left(14), data), 3, -1},
        {"16-byte fmt", BuildWav(PcmFmt(8000, 1, 16, false), data), 0, data.size()},
        {"data past the end", le32(good, 4 + 4 + 4 + 8 + 18 + 4, 0x7FFFFFF0), 0, data.size()},
        {"truncated data", good.left(good.size() - 1000), 0, data.size() - 1000},
        {"RIFF size past the end", le32(good, 4, 0xFFFFFFFF), 0, data.size()},
        {"data outside the form", le32(good, 4, 30), 3, -1},
        {"chunk size passing the end", le32(good, 16, 0x7FFFFFF0), 3, -1},
        {"empty data", BuildWav(fmt, QByteArray()), 0, 0},
        {"not a wave form", QByteArray("RIFF\x10\0\0\0AVI LIST\x04\0\0\0abcd", 24), 3, -1},
    };
    // Init once for the opens; Prepare calls it again for each conversion.
    Call(dispid::Init);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString src = Path(QStringLiteral("damaged.wav")), dst = Path(QStringLiteral("damaged-out.wav"));
        // Removed so each size check reads this case's output.
        QFile::remove(dst);
        ASSERT_TRUE(testsupport::WriteAll(src, c.bytes));
        host.events.clear();
        EXPECT_EQ(Call(dispid::OpenFile, {Variant::FromString(src)}).ToLong(), c.openResult);
        // A case refused at open is not converted.
        if (c.dataBytes < 0) continue;
        Prepare(src, dst, 8000, 1, 16);
        host.events.clear();
        EXPECT_EQ(ConvertX(), 0);
        EXPECT_EQ(Outcome(), QStringList{QStringLiteral("Done")});
        // What was delivered: cut short at the end of the file, never beyond it.
        EXPECT_EQ(ReadWav(dst).data.size(), c.dataBytes);
    }
}

// --- Face and about box --------------------------------------------------------------------

TEST_F(WavomatTest, FaceAndAboutBox) {
    // The control's visible face.
    QWidget* face = control->Widget();
    ASSERT_NE(face, nullptr);
    face->resize(300, 200);
    // It stays 34 × 34 whatever size it is given.
    EXPECT_EQ(face->size(), QSize(34, 34));
    QString title, buttons;
    // Fires 50 ms later, while the ShowAboutBox call is still running, as the checks after that
    // call require: finds the visible frmAbout, keeps its title and clicks its cmdOK to close it.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("frmAbout") && w->isVisible()) {
                title = w->windowTitle();
                if (auto* ok = w->findChild<QWidget*>(QStringLiteral("cmdOK"))) {
                    buttons = QStringLiteral("OK");
                    QMetaObject::invokeMethod(ok, "click");
                }
            }
        }
    });
    Call(dispid::ShowAboutBox);
    EXPECT_EQ(title, QStringLiteral("Wavomat ActiveX"));
    EXPECT_EQ(buttons, QStringLiteral("OK"));
}

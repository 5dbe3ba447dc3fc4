// MP3 through the converter control as the program drives it (created by ProgID, called by
// dispatch identifier): WAV to MP3 in every shape LAME writes, MP3 to WAV against mpg123's own
// decoding, MP3 to MP3 with the source's tags, large covers, and the control without LAME.

#include "tests/support/support.h"
#include "tests/wavomat/control_fixture.h"
#include "tests/wavomat/mp3_fixtures.h"
#include "tests/wavomat/wav_fixtures.h"
#include "wavomat/wavomat.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>

using automation::DispId;
using automation::Variant;
using namespace wavomat;
using namespace mp3test;

namespace {

class Mp3ControlTest : public controltest::OutcomeControlTest {
protected:
    // Each test starts in its own fresh scratch folder, so files from earlier tests never show up.
    // The leftover-file check in AFailedTagWriteFailsTheConversion depends on this.
    void SetUp() override { dir = testsupport::NewScratchFolder(QStringLiteral("mp3")); }
};

// The seven texts are in the order SetTags, MutagenTexts and TagLibTexts use: artist, album,
// title, year, genre, comment, track. The accented artist checks that text beyond ASCII survives.
// "Rock" is genre 17 in the ID3v1 record.
const QStringList kTexts{QStringLiteral("Ärtist Ñame"), QStringLiteral("The Album"), QStringLiteral("A Title"),
                         QStringLiteral("2024"), QStringLiteral("Rock"), QStringLiteral("Said twice"),
                         QStringLiteral("7")};

// The tags are set once here and stay in force for every row. Only the VBR and bitrate properties
// change between conversions.
TEST_F(Mp3ControlTest, WavToMp3InEveryShape) {
    Create();
    SetTags(kTexts);
    struct Row {
        int rate, channels;
        bool vbr;
        qint32 bitrate;
    };
    // The rates 32000 and 48000 give MPEG-1 frames, and 16000, 22050 and 24000 give MPEG-2 frames.
    // Each of mono, stereo, CBR and VBR appears more than once.
    const Row rows[] = {
        {32000, 2, false, 128}, {44100, 1, true, 32}, {48000, 2, true, 32},
        {16000, 1, false, 64},  {22050, 2, true, 32}, {24000, 1, false, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 Hz, %2 channels, VBR %3").arg(row.rate).arg(row.channels).arg(row.vbr).toStdString());
        const QString wav = Path(QStringLiteral("s%1.wav").arg(row.rate));
        const QString mp3 = Path(QStringLiteral("t%1.mp3").arg(row.rate));
        ASSERT_TRUE(wavtest::MakeTone(wav, 1.0, row.rate, row.channels, 16));
        Put(dispid::MP3_VBR, Variant::FromBoolean(row.vbr));
        Put(dispid::MP3_Bitrate, Variant::FromLong(row.bitrate));
        // A return of 0 means the conversion succeeded. The host records one "Done" outcome for
        // each call.
        ASSERT_EQ(Convert(wav, mp3, CONVERT_TO_MP3), 0);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
        // The checks below read the probe's second entry as the sample rate and its third as the
        // channel count.
        const QStringList shape = wavtest::Probe(mp3);
        EXPECT_EQ(shape.value(1), QString::number(row.rate));
        EXPECT_EQ(shape.value(2), QString::number(row.channels));
        EXPECT_FALSE(Mpg123Pcm(mp3).isEmpty());
        // This is one frame's length in seconds: 1152 samples at MPEG-1 rates (32 kHz and up) and
        // 576 below. For example, 576 / 22050 ≈ 0.026 s. The encoder pads to whole frames, so the
        // probed length may be off by up to this much.
        const double frame = (row.rate >= 32000 ? 1152.0 : 576.0) / row.rate;
        EXPECT_NEAR(ProbeDuration(mp3), 1.0, frame);
        // ID3v2.3 tag, then the LAME header frame counting the audio frames after it, then ID3v1.1.
        const QByteArray b = testsupport::ReadAll(mp3);
        // The tag header is "ID3", version 3, revision 0, with no flags set.
        EXPECT_EQ(b.left(6), QByteArray("ID3\x03\x00\x00", 6));
        // The size field is sync-safe, seven bits per byte, so 0x10 << 7 = 2048.
        EXPECT_EQ(b.mid(6, 4), QByteArray("\x00\x00\x10\x00", 4));  // 2048: the frames and their padding
        const LameHeader lame = ReadLameHeader(mp3);
        // 2058 is the 10-byte tag header plus the 2048 bytes the size field declares.
        EXPECT_EQ(lame.offset, 2058);
        // LAME marks VBR streams with "Xing" and CBR streams with "Info".
        EXPECT_EQ(lame.kind, row.vbr ? QByteArray("Xing") : QByteArray("Info"));
        EXPECT_EQ(lame.frames, lame.framesAfter);
        // The ID3v1.1 record is the last 128 bytes. Byte 126 holds the track number (7) and the
        // last byte holds the genre number (17, Rock).
        EXPECT_EQ(b.mid(b.size() - 128, 3), "TAG");
        EXPECT_EQ(b.at(b.size() - 128 + 126), 7);
        EXPECT_EQ(quint8(b.at(b.size() - 1)), 17);
        // MutagenTexts puts the tag version ahead of the seven texts.
        EXPECT_EQ(MutagenTexts(mp3), QStringList{QStringLiteral("2.3")} + kTexts);
        EXPECT_EQ(TagLibTexts(mp3), kTexts);
    }
}

TEST_F(Mp3ControlTest, EmptyTextsLeaveTheirFramesOut) {
    Create();
    const QString wav = Path(QStringLiteral("s.wav")), mp3 = Path(QStringLiteral("t.mp3"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 0.5, 44100, 2, 16));
    // Artist and album are null, and year is only blanks. Entries the list does not reach (genre,
    // comment, track) count as empty too.
    SetTags({QString(), QString(), QStringLiteral("Only"), QStringLiteral("   ")});
    ASSERT_EQ(Convert(wav, mp3, CONVERT_TO_MP3), 0);
    // Only the title gets a frame. The whitespace-only year is treated like an empty one.
    EXPECT_EQ(MutagenTexts(mp3), (QStringList{QStringLiteral("2.3"), QString(), QString(), QStringLiteral("Only"),
                                              QString(), QString(), QString(), QString()}));
    // With no text at all: a tag of header and zeros only, and a zero record with genre 255.
    SetTags({});
    ASSERT_EQ(Convert(wav, mp3, CONVERT_TO_MP3), 0);
    const QByteArray b = testsupport::ReadAll(mp3);
    // Even with no frames, the header still declares 2048 bytes, so the tag keeps its fixed size.
    EXPECT_EQ(b.left(10), QByteArray("ID3\x03\x00\x00\x00\x00\x10\x00", 10));
    EXPECT_EQ(b.mid(10, 2048), QByteArray(2048, '\0'));
    // With nothing to write, every ID3v1 field is zero and the genre byte is 255. GenreName gives
    // an empty name for 255.
    EXPECT_EQ(b.right(128), QByteArray("TAG") + QByteArray(124, '\0') + QByteArray(1, '\xFF'));
}

TEST_F(Mp3ControlTest, AFailedTagWriteFailsTheConversion) {
    Create();
    SetTags(kTexts);
    const QString wav = Path(QStringLiteral("s.wav")), probe = Path(QStringLiteral("probe.mp3")),
                  dst = Path(QStringLiteral("keep.mp3"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 0.5, 44100, 2, 16));
    // This conversion runs without a limit, only to learn the finished file's size.
    ASSERT_EQ(Convert(wav, probe, CONVERT_TO_MP3), 0);
    const qint64 finished = QFileInfo(probe).size();
    ASSERT_TRUE(testsupport::WriteAll(dst, "earlier file"));
    // The audio and the ID3v1 record fit under the file size limit; the ID3v2 tag does not.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // The cap is 1000 bytes below the finished size. It sits above audio plus ID3v1 but below the
    // whole file with its 2058-byte ID3v2 tag.
    limited.rlim_cur = rlim_t(finished - 1000);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const qint32 rc = Convert(wav, dst, CONVERT_TO_MP3);
    // The old limit is restored right after the call, so later writes in this process are not
    // capped.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(rc, 8);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Error 8 Can't write destination file")});
    // A failed conversion leaves an existing destination untouched.
    EXPECT_EQ(testsupport::ReadAll(dst), QByteArray("earlier file"));
    // No file with "wavomat" in its name, hidden or not, is left in the folder after the failure.
    EXPECT_EQ(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("wavomat")), QStringList());
}

TEST_F(Mp3ControlTest, AnEightBitSourceConvertsToMp3) {
    Create();
    const QString wav = Path(QStringLiteral("s8.wav")), mp3 = Path(QStringLiteral("t.mp3"));
    // This is a one-second mono tone with 8 bits per sample.
    ASSERT_TRUE(wavtest::MakeTone(wav, 1.0, 22050, 1, 8));
    Put(dispid::MP3_Bitrate, Variant::FromLong(64));
    ASSERT_EQ(Convert(wav, mp3, CONVERT_TO_MP3), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
    // 22050 Hz gives MPEG-2 frames, so the tolerance is one 576-sample frame.
    EXPECT_NEAR(ProbeDuration(mp3), 1.0, 576.0 / 22050);
}

TEST_F(Mp3ControlTest, Mp3ToWavGivesMpg123sSamples) {
    Create();
    struct Row {
        const char* what;
        QStringList lame;
        int rate, channels;
        // This is true only for the VBR row. The CBR rows carry no Xing table.
        bool table;  // a Xing header with a table of contents
    };
    const Row rows[] = {
        {"CBR stereo", {QStringLiteral("-b"), QStringLiteral("128")}, 44100, 2, false},
        {"VBR mono", {QStringLiteral("-V"), QStringLiteral("4"), QStringLiteral("-m"), QStringLiteral("m")}, 48000, 1, true},
        {"MPEG-2", {QStringLiteral("-b"), QStringLiteral("64")}, 22050, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString mp3 = Path(QStringLiteral("s.mp3")), wav = Path(QStringLiteral("t.wav"));
        ASSERT_TRUE(testsupport::MakeMp3(mp3, 2.0, row.lame, row.rate, row.channels));
        // An ID3v1 record after the last frame is passed over.
        ASSERT_TRUE(Mutagen(QStringLiteral("t = ID3()\nt.add(TIT2(encoding=0, text='x'))\nt.save(sys.argv[1], v1=2)"), mp3));
        // The output format matches the source's rate and channels at 16 bits. The WAV data can
        // then be compared byte for byte with mpg123's PCM.
        Put(dispid::WAV_SampleRate, Variant::FromLong(row.rate));
        Put(dispid::WAV_Cahnnels, Variant::FromInteger(qint16(row.channels)));
        Put(dispid::WAV_BitsPerSample, Variant::FromInteger(16));
        ASSERT_EQ(Convert(mp3, wav, CONVERT_TO_WAV), 0);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
        const wavtest::Wav out = wavtest::ReadWav(wav);
        const QByteArray expected = Mpg123Pcm(mp3);
        ASSERT_FALSE(expected.isEmpty());
        // Sizes are compared first so a length mismatch gives a readable failure before the full
        // comparison.
        EXPECT_EQ(out.data.size(), expected.size());
        EXPECT_TRUE(out.data == expected);
        // Without a table of contents the position runs two seconds behind the frames read: the
        // first values are negative.
        ASSERT_FALSE(host.progress.isEmpty());
        // A negative first progress value should appear exactly when the source has no table of
        // contents.
        EXPECT_EQ(host.progress.first() < 0, !row.table);
    }
}

TEST_F(Mp3ControlTest, Mp3ToMp3CarriesTheSourceTexts) {
    Create();
    const QString src = Path(QStringLiteral("s.mp3")), dst = Path(QStringLiteral("t.mp3"));
    ASSERT_TRUE(testsupport::MakeMp3(src, 1.0, {QStringLiteral("-b"), QStringLiteral("96")}));
    // The source tag mixes Latin-1 (encoding 0) and UTF-16 (encoding 1) frames. Its genre is the
    // bare reference "(17)".
    ASSERT_TRUE(Mutagen(QStringLiteral(R"(
t = ID3()
t.add(TPE1(encoding=1, text='Ärtist Ñame'))
t.add(TALB(encoding=0, text='The Album'))
t.add(TIT2(encoding=1, text='A Title'))
t.add(TYER(encoding=0, text='2024'))
t.add(TCON(encoding=0, text='(17)'))
t.add(COMM(encoding=1, lang='eng', desc='', text='Said twice'))
t.add(TRCK(encoding=0, text='7'))
t.save(sys.argv[1], v2_version=3)
)"),
                        src));
    // This text must not appear in the output. With CopySourceTags set, the source's tag replaces
    // the texts set here.
    SetTags({QStringLiteral("gone")});
    Put(dispid::CopySourceTags, Variant::FromBoolean(true));
    ASSERT_EQ(Convert(src, dst, CONVERT_TO_MP3), 0);
    // "(17)" comes out as "Rock", so the copied tag matches kTexts exactly.
    EXPECT_EQ(MutagenTexts(dst), QStringList{QStringLiteral("2.3")} + kTexts);
    EXPECT_EQ(Get(dispid::Tag_Genre).ToString(), QStringLiteral("Rock"));
}

TEST_F(Mp3ControlTest, AnMp3WithALargeCoverOpens) {
    Create();
    const QString mp3 = Path(QStringLiteral("cover.mp3"));
    ASSERT_TRUE(testsupport::MakeMp3(mp3, 1.0, {QStringLiteral("-b"), QStringLiteral("128")}));
    ASSERT_TRUE(Mutagen(QStringLiteral(R"(
t = ID3()
t.add(TIT2(encoding=0, text='Covered'))
t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=bytes(range(256)) * 1200))
t.save(sys.argv[1], v2_version=3)
)"),
                        mp3));
    ASSERT_GT(QFileInfo(mp3).size(), 300000);
    // GetAudioInfo returns 0 and records no outcome. Only a failure would add an error message.
    EXPECT_EQ(Call(dispid::GetAudioInfo, {Variant::FromString(mp3)}).ToLong(), 0);
    EXPECT_EQ(host.outcome, QStringList());
    EXPECT_EQ(Get(dispid::Tag_Title).ToString(), QStringLiteral("Covered"));
    EXPECT_EQ(Get(dispid::Info_Samplerate).ToLong(), 44100);
    // 128000 is in bits per second, 1000 times the header's 128 kbit/s.
    EXPECT_EQ(Get(dispid::Info_Bitrate).ToLong(), 128000);
    // Without Xing the duration counts every byte after the tag (the Info frame, padding) at 128 kbit/s.
    EXPECT_NEAR(Get(dispid::Info_Duration).ToLong(), 1000, 100);
}

TEST_F(Mp3ControlTest, WithoutLameMp3TargetsFailAndOtherFormatsConvert) {
    // The LAME library name is read when the control is created, so the variable is set just for
    // Create and removed right after. The missing library persists for the control's life.
    qputenv("TUNARIUM_LAME_SONAME", "libmp3lame-absent.so.0");
    Create();
    qunsetenv("TUNARIUM_LAME_SONAME");
    const QString wav = Path(QStringLiteral("s.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 0.3, 22050, 1, 16));
    // Error 6 comes from the MP3 target alone, and no destination file is created.
    EXPECT_EQ(Convert(wav, Path(QStringLiteral("t.mp3")), CONVERT_TO_MP3), 6);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Error 6 Can't init formats conversion")});
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("t.mp3"))));
    // The same control still converts to WAV, so a missing LAME blocks only MP3 output.
    EXPECT_EQ(Convert(wav, Path(QStringLiteral("t.wav")), CONVERT_TO_WAV), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
}

}  // namespace

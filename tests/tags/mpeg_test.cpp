// MPEG frame parsing, durations against ffprobe, the information texts and the tag-free
// audio copy.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "app/tags/fileio.h"
#include "tests/tags/tagtest.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// `count` frames of the given header bytes, each padded with zeros to `length`; the first may
// carry a Xing/Info block at `xingOffset`.
QByteArray Frames(const QByteArray& header, int length, int count, int xingOffset = 0, quint32 xingFlags = 0,
                  quint32 xingFrames = 0, const char* marker = "Xing") {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        QByteArray f = header + QByteArray(length - 4, '\0');
        if (i == 0 && xingOffset) {
            QByteArray x(marker, 4);
            for (quint32 v : {xingFlags, xingFrames}) x.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
            f.replace(xingOffset, x.size(), x);
        }
        out += f;
    }
    return out;
}

QString File(const QByteArray& bytes) {
    const QString path = Scratch() + QStringLiteral("/f.mp3");
    WriteAll(path, bytes);
    return path;
}

// ffprobe's duration of the stream: the container's, or from the counted packets.
double Ffprobe(const QString& path, bool countPackets) {
    if (!countPackets) {
        const auto r = testsupport::Run(QStringLiteral("ffprobe"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                         QStringLiteral("format=duration"), QStringLiteral("-of"),
                                         QStringLiteral("csv=p=0"), path});
        return r.out.trimmed().toDouble();
    }
    const auto r = testsupport::Run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"), QStringLiteral("-select_streams"),
         QStringLiteral("a"), QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets,sample_rate"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    const QList<QByteArray> parts = r.out.trimmed().split(',');
    if (parts.size() != 2) return -1;
    const double rate = parts[0].toDouble();
    const double packets = parts[1].toDouble();
    return packets * (rate >= 32000 ? 1152 : 576) / rate;
}

// The audio frames mpg123 decodes (a Xing/Info frame is not audio to it): the samples of the
// WAV it writes without gapless trimming over the samples per frame; -1 when it fails.
qint64 Mpg123Frames(const QString& path, int samplesPerFrame) {
    const QString wav = Scratch() + QStringLiteral("/decoded.wav");
    const auto r = testsupport::Run(QStringLiteral("mpg123"),
                                    {QStringLiteral("-q"), QStringLiteral("--no-gapless"), QStringLiteral("-w"), wav, path});
    if (r.exitCode != 0) return -1;
    const QByteArray bytes = ReadAll(wav);
    const qsizetype fmt = bytes.indexOf("fmt "), data = bytes.indexOf("data");
    if (fmt < 0 || data < 0 || data + 8 > bytes.size()) return -1;
    const auto le = [&](qsizetype at, int n) {
        qint64 v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | quint8(bytes[at + i]);
        return v;
    };
    const qint64 blockAlign = le(fmt + 20, 2);  // bytes per sample of all channels
    const qint64 samples = (bytes.size() - (data + 8)) / blockAlign;
    return samples % samplesPerFrame == 0 ? samples / samplesPerFrame : -1;
}

class MpegTest : public TagTest {};

TEST_F(MpegTest, FrameHeaders) {
    struct Case {
        QByteArray header;
        int version, layer, bitrate, rate, spf, length;
    } cases[] = {
        {QByteArray("\xFF\xFB\x90\x00", 4), 1, 3, 128000, 44100, 1152, 417},
        {QByteArray("\xFF\xFB\x92\x00", 4), 1, 3, 128000, 44100, 1152, 418},
        {QByteArray("\xFF\xFB\x94\x00", 4), 1, 3, 128000, 48000, 1152, 384},
        {QByteArray("\xFF\xF3\x80\x00", 4), 2, 3, 64000, 22050, 576, 208},
        {QByteArray("\xFF\xFF\xC4\x00", 4), 1, 1, 384000, 48000, 384, 384},
        {QByteArray("\xFF\xFF\xC6\x00", 4), 1, 1, 384000, 48000, 384, 388},
        {QByteArray("\xFF\xE3\x10\x00", 4), 3, 3, 8000, 11025, 576, 52},
    };
    for (const auto& c : cases) {
        MpegFrameHeader h;
        ParseMpegFrameHeader(File(c.header + QByteArray(1000, '\0')), h, 1);
        ASSERT_TRUE(h.Valid);
        EXPECT_EQ(h.Version, c.version);
        EXPECT_EQ(h.Layer, c.layer);
        EXPECT_EQ(h.Bitrate, c.bitrate);
        EXPECT_EQ(h.SampleRate, c.rate);
        EXPECT_EQ(h.SamplesPerFrame, c.spf);
        EXPECT_EQ(h.FrameLength, c.length) << c.header.toHex().constData();
    }
}

TEST_F(MpegTest, SearchRejectsReservedValues) {
    // Layer bits 00, free format and bit-rate index 15 are passed over.
    const QByteArray junk = QByteArray("\xFF\xF1\x90\x00" "\xFF\xFB\x00\x00" "\xFF\xFB\xF0\x00" "\xFF\xFB\x9C\x00", 16);
    const QByteArray frames = Frames(QByteArray("\xFF\xFB\x90\x00", 4), 417, 5);
    MpegInfo info;
    EXPECT_EQ(ReadMpegInfo(File(junk + frames), info, 1), 17);
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.VersionText, "MPEG 1.0");
    EXPECT_EQ(info.LayerText, "Layer 3");
    EXPECT_EQ(info.BitrateText, "128 Kbit");
    EXPECT_EQ(info.FrequencyText, "44100 Hz");
    EXPECT_EQ(info.ChannelModeText, " Stereo");
    EXPECT_EQ(info.CrcText, "No");
    EXPECT_EQ(CountMpegFrames(File(junk + frames)), 5);
    EXPECT_FALSE(IsMpegAudioFile(File(junk)));
    EXPECT_EQ(GetFrameDuration(File(junk)), 0.0f);
    // A file shorter than 24 bytes is still searched.
    EXPECT_TRUE(IsMpegAudioFile(File(QByteArray("\0\xFF\xFB\x90\x00", 5))));
    // A tag of version 4 (or 2) is skipped like one of version 3: a sync pattern inside it is
    // not taken for audio.
    const QByteArray v4 = Tag(Frame("TIT2", QByteArray("\0\xFF\xF3\x80\x00", 5)), 4);
    const QString path = File(v4 + frames);
    MpegInfo in4;
    EXPECT_EQ(ReadMpegInfo(path, in4, AudioStart(path)), v4.size() + 1);
    EXPECT_TRUE(IsMpeg1Layer3(path));
    const QByteArray v2 = Tag(Frame22("TT2", QByteArray("\0\xFF\xF3\x80\x00", 5)), 2);
    const QString v2Path = File(v2 + frames);
    EXPECT_EQ(ReadMpegInfo(v2Path, in4, AudioStart(v2Path)), v2.size() + 1);
}

TEST_F(MpegTest, XingHeaders) {
    // Mono MPEG-1: the Xing block lies 21 bytes after the frame start; stereo MPEG-2 also 21.
    const QString mono = File(Frames(QByteArray("\xFF\xFB\x90\xC0", 4), 417, 3, 21, 1, 999));
    MpegInfo info;
    ReadMpegInfo(mono, info, 1);
    EXPECT_TRUE(info.HasXing);
    EXPECT_TRUE(info.IsVbr);
    EXPECT_EQ(info.XingFrames, 999);
    EXPECT_EQ(info.BitrateText, "128 Kbit (VBR)");
    // "Info" marks a constant bit rate; its frame count serves all the same.
    const QString mpeg2 = File(Frames(QByteArray("\xFF\xF3\x80\x00", 4), 208, 3, 21, 1, 50, "Info"));
    ReadMpegInfo(mpeg2, info, 1);
    EXPECT_TRUE(info.HasXing);
    EXPECT_FALSE(info.IsVbr);
    EXPECT_EQ(info.BitrateText, "64 Kbit");
    EXPECT_EQ(info.XingFrames, 50);
    EXPECT_EQ(GetTrackSeconds(mpeg2), 1);  // 51 x 576 / 22050 = 1.33
}

TEST_F(MpegTest, InformationTexts) {
    const QByteArray stereo("\xFF\xFB\x90\x00", 4);
    // VBR with the frame-count flag: 1000 frames, 26.12 s.
    const QString vbr = File(Frames(stereo, 417, 4, 36, 1, 999));
    BuildMpegInfoText(vbr);
    EXPECT_EQ(MpegInfoPanel.labLength, "Time: 00:26");
    EXPECT_EQ(MpegInfoPanel.LabFramesCount, "Frames Count: 1000");
    EXPECT_EQ(MpegInfoPanel.labBitRate, "Bitrate: Variable");
    EXPECT_EQ(MpegInfoPanel.LabFrameSize, "Frame Size: Variable");
    EXPECT_EQ(MpegInfoPanel.labLayer, "Mpeg: MPEG 1.0 Layer 3");
    EXPECT_EQ(MpegInfoPanel.labFreqChan, "Freq: 44100 Hz");
    EXPECT_EQ(MpegInfoPanel.labChannels, "Channels:  Stereo");
    EXPECT_EQ(MpegInfoPanel.LabTagSize, "Tag2 Size: 0 bytes");
    EXPECT_EQ(MpegInfoPanel.labSize, QStringLiteral("Size: %1 bytes").arg(417 * 4));
    EXPECT_EQ(EditorTagSet.LengthMs, "26122");
    EXPECT_EQ(GetTrackSeconds(vbr), 26);

    // Flag clear: the frames are counted and stored.
    EditorTagSet = EditorTagSetType();
    BuildMpegInfoText(File(Tag(Frame("TIT2", TextBody("x"))) + Frames(stereo, 417, 4, 36, 0, 999)));
    EXPECT_EQ(MpegInfoPanel.LabFramesCount, "Frames Count: 4");
    EXPECT_EQ(EditorTagSet.FrameCount, "4");
    EXPECT_EQ(MpegInfoPanel.LabTagSize, QStringLiteral("Tag2 Size: %1 bytes").arg(10 + 12));

    // CBR with a shown time and no stored count: an estimate, nothing counted.
    const QString cbr = File(Frames(stereo, 417, 20));
    for (const auto& [shown, estimate] : {std::pair{"00:10", ">383"}, std::pair{"01:02:03", ">142521"}}) {
        EditorTagSet = EditorTagSetType();
        Tag2Panel.TimeText = QString::fromLatin1(shown);
        BuildMpegInfoText(cbr);
        EXPECT_EQ(MpegInfoPanel.LabFramesCount, QStringLiteral("Frames Count: ") + QString::fromLatin1(estimate));
        EXPECT_EQ(MpegInfoPanel.labLength, QStringLiteral("Time: ") + QString::fromLatin1(shown));
        EXPECT_EQ(MpegInfoPanel.LabFrameSize, "Frame Size: 417 bytes");
        EXPECT_EQ(EditorTagSet.FrameCount, "");
    }
    // A stored count that is not a number is counted again instead of failing.
    EditorTagSet = EditorTagSetType();
    EditorTagSet.FrameCount = QStringLiteral("lots");
    Tag2Panel.TimeText.clear();
    BuildMpegInfoText(cbr);
    EXPECT_EQ(MpegInfoPanel.LabFramesCount, "Frames Count: 20");
    EXPECT_EQ(EditorTagSet.FrameCount, "20");

    // The file-name set is completed the same way.
    GetTrackTimeText(vbr);
    EXPECT_EQ(FileNameTagSet.LengthMs, "26122");

    // No frames: bare captions and 0 seconds; CheckTime.mp3 is not made.
    BuildMpegInfoText(File(QByteArray(3000, 'a')));
    EXPECT_EQ(MpegInfoPanel.labLength, "Time:");
    EXPECT_EQ(GetTrackSeconds(File(QByteArray(3000, 'a'))), 0);
    EXPECT_FALSE(QFile::exists(Data() + QStringLiteral("CheckTime.mp3")));
}

// LAME marks a constant-bit-rate file with an "Info" header and a variable one with "Xing":
// the panel shows the CBR file's bit rate and frame size, and both lengths come from the
// header's frame count (nothing is counted).
TEST_F(MpegTest, LameInfoHeaderShowsTheConstantBitRate) {
    struct Case {
        QStringList lame;
        const char* bitrate;
        bool vbr;
    } cases[] = {
        {{"-b", "128"}, "Bitrate: 128 Kbit", false},
        {{"-b", "64", "-m", "m"}, "Bitrate: 64 Kbit", false},
        {{"-V", "2"}, "Bitrate: Variable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lame.join(' ').toStdString());
        const QString mp3 = Mp3(c.lame, 4.0);
        ASSERT_FALSE(mp3.isEmpty());
        MpegInfo info;
        const qint64 first = ReadMpegInfo(mp3, info, AudioStart(mp3));
        ASSERT_TRUE(info.Valid);
        ASSERT_TRUE(info.HasXing);
        ASSERT_TRUE(info.XingFlags & 1);
        EXPECT_EQ(info.IsVbr, c.vbr);
        EXPECT_EQ(info.BitrateText.endsWith(QLatin1String(" (VBR)")), c.vbr);
        MpegFrameHeader header;
        ParseMpegFrameHeader(mp3, header, first);
        ASSERT_TRUE(header.Valid);

        EditorTagSet = EditorTagSetType();
        Tag2Panel = Tag2PanelFields();
        BuildMpegInfoText(mp3);
        EXPECT_EQ(MpegInfoPanel.labBitRate, QString::fromLatin1(c.bitrate));
        EXPECT_EQ(MpegInfoPanel.LabFrameSize, c.vbr ? QStringLiteral("Frame Size: Variable")
                                                    : QStringLiteral("Frame Size: %1 bytes").arg(header.FrameLength));
        EXPECT_EQ(MpegInfoPanel.LabFramesCount, QStringLiteral("Frames Count: %1").arg(qint64(info.XingFrames) + 1));
        EXPECT_EQ(EditorTagSet.FrameCount, "");  // taken from the header, not counted
        EXPECT_EQ(qint64(info.XingFrames) + 1, CountMpegFrames(mp3));
        EXPECT_EQ(MpegInfoPanel.labLength, QStringLiteral("Time: 00:04"));
    }
    // The CBR file's frame size is that of its first frame: 417 bytes at 128 kbit/s, 44.1 kHz.
    BuildMpegInfoText(PlainMp3());
    EXPECT_EQ(MpegInfoPanel.LabFrameSize, "Frame Size: 417 bytes");
}

TEST_F(MpegTest, LongTracksDoNotOverflow) {
    // 40000 s of MPEG-2.5 frames claimed by a Xing count: more than 16 bits of seconds.
    const quint32 frames = 765000;  // x 576 / 11025 Hz = 39967 s
    const QString path = File(Frames(QByteArray("\xFF\xE3\x10\x00", 4), 52, 3, 21, 1, frames));
    EXPECT_NEAR(GetTrackSeconds(path), 39967, 1);
}

TEST_F(MpegTest, DurationsAgreeWithFfprobe) {
    struct Case {
        QStringList lame;
        int rate, channels;
        bool countPackets;
    } cases[] = {
        {{"-b", "128"}, 44100, 2, false},
        {{"-V", "2"}, 44100, 2, false},
        {{"-b", "96", "-m", "m"}, 44100, 1, false},
        {{"-V", "4", "-m", "m"}, 48000, 1, false},
        {{"-b", "64"}, 22050, 2, false},
        {{"-V", "5"}, 24000, 2, false},
        {{"-b", "32", "-m", "m"}, 22050, 1, false},
        {{"-V", "2", "-t"}, 44100, 2, true},
    };
    for (const auto& c : cases) {
        const QString mp3 = Mp3(c.lame, 5.6, c.rate, c.channels);
        ASSERT_FALSE(mp3.isEmpty());
        const double reference = Ffprobe(mp3, c.countPackets);
        const qint32 seconds = GetTrackSeconds(mp3);
        // Our length is rounded down from the frames; ffprobe's is exact to the sample.
        EXPECT_LE(std::abs(double(seconds) - reference), 1.0) << c.lame.join(' ').toStdString();
        EXPECT_EQ(seconds, qint32(std::floor(reference + 0.06))) << c.lame.join(' ').toStdString() << " " << reference;
        EXPECT_TRUE(IsMpegAudioFile(mp3));
        EXPECT_EQ(IsMpeg1Layer3(mp3), c.rate >= 32000);
        // A tag in front changes nothing.
        EditorTagSet = EditorTagSetType();
        EditorTagSet.Title = QStringLiteral("x");
        ASSERT_TRUE(WriteId3v2Tag(mp3, TempTagFile()));
        EXPECT_EQ(GetTrackSeconds(TempTagFile()), seconds);
    }
}

// The three kinds of file that taggers leave (VBR with a Xing header, CBR with LAME's Info
// header, CBR with neither), long enough that the frame walk crosses several read pieces: the
// frames counted are those mpg123 decodes (plus the header's frame), with or without a tag in
// front, and the lengths follow from them.
TEST_F(MpegTest, FrameCountsAgreeWithMpg123) {
    struct Case {
        QStringList lame;
        int rate, channels, spf;
        bool header;
    } cases[] = {
        {{"-V", "4"}, 44100, 2, 1152, true},
        {{"-b", "128"}, 44100, 2, 1152, true},
        {{"-b", "128", "-t"}, 44100, 2, 1152, false},
        {{"-V", "6", "-t"}, 44100, 2, 1152, false},
        {{"-b", "64", "-t"}, 22050, 1, 576, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lame.join(' ').toStdString());
        const QString mp3 = Mp3(c.lame, 40.0, c.rate, c.channels);
        ASSERT_FALSE(mp3.isEmpty());
        const qint64 decoded = Mpg123Frames(mp3, c.spf);
        ASSERT_GT(decoded, 0);
        const qint64 frames = decoded + (c.header ? 1 : 0);
        const qint32 seconds = qint32(std::floor(double(frames) * c.spf / c.rate));
        EXPECT_EQ(seconds, 40);
        const QString tagged = Tagged(Tag(Frame("TIT2", TextBody("t")), 3, 0, 777), mp3);
        for (const QString& path : {mp3, tagged}) {
            EXPECT_EQ(CountMpegFrames(path), frames);
            EXPECT_EQ(GetTrackSeconds(path), seconds);
            EditorTagSet = EditorTagSetType();
            Tag2Panel = Tag2PanelFields();
            BuildMpegInfoText(path);
            EXPECT_EQ(MpegInfoPanel.LabFramesCount, QStringLiteral("Frames Count: %1").arg(frames));
            EXPECT_EQ(MpegInfoPanel.labLength, "Time: 00:40");
        }
    }
}

// Free-format files (bit-rate index 0) as lame writes them, with its Info header and without,
// stereo and mono, MPEG-1 and MPEG-2: found as MPEG audio from their first byte, the frames
// counted as mpg123 decodes them (plus the Info frame), and a tag write keeps every byte of
// the audio.
TEST_F(MpegTest, FreeFormatFiles) {
    struct Case {
        QStringList lame;
        int rate, channels, spf;
        const char* bitrate;
        bool header;
    } cases[] = {
        {{"--freeformat", "-b", "400"}, 44100, 2, 1152, "400 Kbit", true},
        {{"--freeformat", "-b", "400", "-t"}, 44100, 2, 1152, "400 Kbit", false},
        {{"--freeformat", "-b", "320"}, 44100, 2, 1152, "320 Kbit", true},
        {{"--freeformat", "-b", "200", "-m", "m", "-t"}, 48000, 1, 1152, "200 Kbit", false},
        {{"--freeformat", "-b", "100", "-t"}, 22050, 2, 576, "100 Kbit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lame.join(' ').toStdString());
        const QString mp3 = Mp3(c.lame, 5.6, c.rate, c.channels);
        ASSERT_FALSE(mp3.isEmpty());
        const QByteArray audio = ReadAll(mp3);
        ASSERT_EQ(quint8(audio[2]) >> 4, 0) << "not a free-format file";

        MpegInfo info;
        EXPECT_EQ(ReadMpegInfo(mp3, info, AudioStart(mp3)), 1);
        ASSERT_TRUE(info.Valid);
        EXPECT_EQ(info.HasXing, c.header);
        EXPECT_EQ(info.BitrateText, QString::fromLatin1(c.bitrate));
        EXPECT_TRUE(IsMpegAudioFile(mp3));
        EXPECT_EQ(IsMpeg1Layer3(mp3), c.rate >= 32000);
        MpegFrameHeader header;
        ParseMpegFrameHeader(mp3, header, 1);
        ASSERT_TRUE(header.Valid);
        EXPECT_EQ(header.BitrateIndex, 0);
        EXPECT_EQ(header.SamplesPerFrame, c.spf);
        EXPECT_GT(header.FrameLength, 100);

        const qint64 decoded = Mpg123Frames(mp3, c.spf);
        ASSERT_GT(decoded, 0);
        const qint64 frames = decoded + (c.header ? 1 : 0);
        EXPECT_EQ(CountMpegFrames(mp3), frames);
        if (c.header) {
            EXPECT_EQ(qint64(info.XingFrames) + 1, frames);
        }
        const qint32 seconds = qint32(std::floor(double(frames) * c.spf / c.rate));
        EXPECT_EQ(GetTrackSeconds(mp3), seconds);
        EXPECT_EQ(seconds, 5);
        EditorTagSet = EditorTagSetType();
        Tag2Panel = Tag2PanelFields();
        BuildMpegInfoText(mp3);
        EXPECT_EQ(MpegInfoPanel.labLength, "Time: 00:05");
        EXPECT_EQ(MpegInfoPanel.labBitRate, QStringLiteral("Bitrate: ") + QString::fromLatin1(c.bitrate));

        // A tag written in front, and written again over that one: the audio stays whole.
        EditorTagSet = EditorTagSetType();
        EditorTagSet.Title = QStringLiteral("Free");
        ASSERT_TRUE(WriteId3v2Tag(mp3, TempTagFile()));
        const QString tagged = CopyTo(TempTagFile());
        EXPECT_EQ(ReadAll(tagged).mid(AudioStart(tagged) - 1), audio);
        EXPECT_EQ(GetTrackSeconds(tagged), seconds);
        EditorTagSet.Title = QStringLiteral("Free again");
        ASSERT_TRUE(WriteId3v2Tag(tagged, TempTagFile()));
        EXPECT_EQ(ReadAll(TempTagFile()).mid(AudioStart(TempTagFile()) - 1), audio);
        const QString copy = Scratch() + QStringLiteral("/audio.mp3");
        ASSERT_TRUE(CopyAudioWithoutId3v2(tagged, copy));
        EXPECT_EQ(ReadAll(copy), audio);
    }
}

// A free-format header counts only when the stream goes on: one that no header of the same
// stream follows at a frame's distance is passed over.
TEST_F(MpegTest, FreeFormatNeedsAFollowingFrame) {
    const QByteArray lone = QByteArray("\x00\xFF\xFB\x00\x00", 5) + QByteArray(3000, '\x11');
    EXPECT_FALSE(IsMpegAudioFile(File(lone)));
    // Free-format frames of 600 bytes (padding on every third) after junk holding a lone free
    // header: the search takes the stream, the walk counts all of it.
    QByteArray stream;
    for (int i = 0; i < 40; ++i) {
        const bool pad = i % 3 == 2;
        stream += QByteArray("\xFF\xFB", 2) + char(pad ? 0x02 : 0x00) + char(0x00) + QByteArray(pad ? 597 : 596, '\0');
    }
    const QString path = File(lone.left(200) + stream);
    MpegInfo info;
    EXPECT_EQ(ReadMpegInfo(path, info, 1), 201);
    EXPECT_EQ(info.BitrateText, "184 Kbit");
    EXPECT_EQ(CountMpegFrames(path), 40);
    MpegFrameHeader header;
    ParseMpegFrameHeader(path, header, 201);
    EXPECT_EQ(header.FrameLength, 600);
    EXPECT_EQ(header.Bitrate, 183750);  // 600 bytes x 8 x 44100 / 1152
}

// The first frame's search looks first in what the read window already holds (a file longer
// than 64 KB is read in pieces, the first 8 KB long, when its tag header is read) and reads on
// where that ends: the first header is found wherever it lies, its three bytes inside that
// first piece, across its end or beyond it, or beyond the first search block, whichever read
// (the check first, the tag first) came before. An MPEG-2 header there, with MPEG-1 frames
// behind it, is the first frame all the same.
TEST_F(MpegTest, FirstFrameFoundWhereverTheFirstReadEnds) {
    const QByteArray tag = Tag(Frame("TIT2", QByteArray("\0Title", 6)));
    const int frames = 200;  // 83 KB of audio
    const QByteArray mpeg1 = Frames(QByteArray("\xFF\xFB\x90\x00", 4), 417, frames);
    // MPEG-2 Layer 3 at 64 kbit/s, 22,050 Hz: one frame of 208 bytes, zeros after it.
    const QByteArray mpeg2 = QByteArray("\xFF\xF3\x80\x00", 4) + QByteArray(596, '\0');
    const qint32 mpeg1Seconds = qint32(frames * 1152 / 44100);
    const qint64 tagEnd = tag.size();
    for (const qint64 first : {tagEnd, qint64(8189), qint64(8190), qint64(8191), qint64(8192), qint64(12000)}) {
        for (const bool decoy : {false, true}) {
            SCOPED_TRACE("first header at byte " + std::to_string(first) + (decoy ? ", MPEG-2" : ", MPEG-1"));
            const QString path =
                File(tag + QByteArray(int(first - tagEnd), '\0') + (decoy ? mpeg2 : QByteArray()) + mpeg1);
            EXPECT_EQ(IsMpeg1Layer3(path), !decoy);
            EXPECT_EQ(CountMpegFrames(path), decoy ? 1 : frames);
            MpegInfo info;
            EXPECT_EQ(ReadMpegInfo(path, info, AudioStart(path)), first + 1);
            Id3v2Frames read;
            qint32 seconds = -1;
            const auto wantSeconds = [](const Id3v2Frames&) { return true; };
            EXPECT_EQ(ReadMpeg1Layer3TagAndSeconds(path, read, wantSeconds, &seconds), !decoy);
            EXPECT_EQ(seconds, decoy ? -1 : mpeg1Seconds);
            EXPECT_EQ(ReadTagAndTrackSeconds(path, read, wantSeconds), decoy ? 0 : mpeg1Seconds);
            EXPECT_EQ(read.Frames().size(), 1u);
        }
    }
}

// The frame walk reads the file in pieces; frames whose headers straddle the pieces' edges are
// counted all the same, in a long file of mixed frame lengths behind a tag of odd size.
TEST_F(MpegTest, FrameCountAcrossReadPieces) {
    QByteArray frames;
    qint32 expected = 0;
    for (int i = 0; frames.size() < 3 * 1024 * 1024; ++i, ++expected) {
        // 128 kbit/s with and without padding, and 320 kbit/s (1044 bytes, 1045 padded).
        const int kind = (i * 7 + i / 13) % 4;
        const char b3 = kind == 0 ? char(0x90) : kind == 1 ? char(0x92) : kind == 2 ? char(0xE0) : char(0xE2);
        const int length = kind == 0 ? 417 : kind == 1 ? 418 : kind == 2 ? 1044 : 1045;
        QByteArray f(length, char(i & 0x7F));
        f[0] = char(0xFF);
        f[1] = char(0xFB);
        f[2] = b3;
        f[3] = char(0x44);
        frames += f;
    }
    for (const int tagPadding : {0, 1, 4093, 8187}) {
        SCOPED_TRACE(tagPadding);
        const QString path = File(Tag(Frame("TIT2", TextBody("t")), 3, 0, tagPadding) + frames + "TAG");
        EXPECT_EQ(CountMpegFrames(path), expected);
        // A damaged header in the middle ends the count there.
        QByteArray damaged = ReadAll(path);
        const qsizetype middle = damaged.indexOf(QByteArray("\xFF\xFB", 2), damaged.size() / 2);
        damaged[middle + 1] = char(0x00);
        const QString cut = File(damaged);
        qint32 before = 0;
        for (qsizetype at = AudioStart(cut) - 1; at < middle; ++before) {
            const quint8 b3 = quint8(damaged[at + 2]);
            at += b3 == 0x90 ? 417 : b3 == 0x92 ? 418 : b3 == 0xE0 ? 1044 : 1045;
        }
        EXPECT_EQ(CountMpegFrames(cut), before);
    }
}

// The count at the file's end: a tag after the audio (ID3v1, APE) ends it; a last frame the
// file cuts short counts (its header is whole), a header cut after two bytes does not, but in a
// free-format stream (whose headers' third and fourth bytes are zeros here) those two bytes
// with the zeros read past the end, or written after them, make a header of the stream. For
// fixed-rate and free-format streams, the end inside and beyond the first read.
TEST_F(MpegTest, FrameCountAtTheFilesEnd) {
    QByteArray v1("TAG", 3);
    v1 += QByteArray(125, 'x');
    const QByteArray ape = QByteArray("APETAGEX", 8) + QByteArray(24, '\0');
    QByteArray free;
    for (int i = 0; i < 40; ++i) free += QByteArray("\xFF\xFB\x00\x00", 4) + QByteArray(596, '\0');
    const struct Stream {
        const char* name;
        QByteArray frames;
        int count, length;
        bool free;
    } streams[] = {
        {"128 kbit/s, in the first read", Frames(QByteArray("\xFF\xFB\x90\x44", 4), 417, 10), 10, 417, false},
        {"128 kbit/s, past the first reads", Frames(QByteArray("\xFF\xFB\x90\x44", 4), 417, 1000), 1000, 417, false},
        {"free format", free, 40, 600, true},
    };
    const struct End {
        const char* name;
        int cut;          // bytes taken off the stream's end
        QByteArray tail;  // bytes after it
        int lessFrames, lessFreeFrames;  // frames that no longer count
    } ends[] = {
        {"whole frames", 0, {}, 0, 0},
        {"an ID3v1 block", 0, v1, 0, 0},
        {"an APE tag", 0, ape, 0, 0},
        {"a last frame cut short", 100, {}, 0, 0},
        {"a last frame cut short, then an ID3v1 block", 100, v1, 0, 0},
        {"two bytes of the last header", -2, {}, 1, 0},
        {"two bytes of the last header, then zeros", -2, QByteArray(300, '\0'), 1, 0},
    };
    for (const Stream& s : streams) {
        for (const End& e : ends) {
            SCOPED_TRACE(std::string(s.name) + ", " + e.name);
            // A negative cut keeps that many bytes of the last frame.
            const qsizetype keep = e.cut >= 0 ? s.frames.size() - e.cut : s.frames.size() - s.length - e.cut;
            const QString path = File(Tag(Frame("TIT2", TextBody("t"))) + s.frames.left(keep) + e.tail);
            EXPECT_EQ(CountMpegFrames(path), s.count - (s.free ? e.lessFreeFrames : e.lessFrames));
            EXPECT_TRUE(IsMpegAudioFile(path));
        }
    }
}

TEST_F(MpegTest, AudioCopyWithoutTag) {
    QByteArray v1("TAG", 3);
    v1 += QByteArray(125, 'v');
    const QByteArray audio = ReadAll(PlainMp3()) + v1;
    const QString target = Data() + QStringLiteral("Play00.mp3");
    WriteAll(target, QByteArray(100000, 'o'));  // a leftover is replaced, not appended to
    for (const QByteArray& front : {Tag(Frame("TIT2", TextBody("t")), 3, 0, 64) + QByteArray(33, '\x12'),
                                    Tag(Frame("TIT2", TextBody("t")), 4), QByteArray()}) {
        const QString source = File(front + audio);
        ASSERT_TRUE(CopyAudioWithoutId3v2(source, target));
        EXPECT_EQ(ReadAll(target), audio);
    }
    QFile::remove(target);
    EXPECT_FALSE(CopyAudioWithoutId3v2(File(QByteArray(500, 'z')), target));
    EXPECT_FALSE(QFile::exists(target));
}

}  // namespace

// Readers of several files at once, each file read whole in one piece or through a window that
// moves: every read gives its own file's bytes, also after a reader closes and its window
// serves the next file opened.
TEST_F(MpegTest, ReadersOfSeveralFilesAtOnceKeepTheirOwnBytes) {
    QByteArray big(200000, '\0'), small = "tiny";
    for (int i = 0; i < big.size(); ++i) big[i] = char((i * 7 + i / 251) & 0xFF);
    const QString bigPath = Scratch() + QStringLiteral("/big.bin"), smallPath = Scratch() + QStringLiteral("/small.bin");
    ASSERT_TRUE(WriteAll(bigPath, big));
    ASSERT_TRUE(WriteAll(smallPath, small));
    for (int round = 0; round < 2; ++round) {
        tagio::ReadFile a(bigPath), b(smallPath);
        ASSERT_TRUE(a.IsOpen());
        ASSERT_TRUE(b.IsOpen());
        for (const qint64 pos : {1, 8190, 70000, 65537, 199990, 3}) {
            SCOPED_TRACE(pos);
            EXPECT_EQ(a.ReadAt(pos, 16), big.mid(pos - 1, 16).leftJustified(16, '\0', true));
            EXPECT_EQ(b.ReadAt(2, 8), QByteArray("iny").leftJustified(8, '\0'));
            const QByteArrayView span = a.Span(pos, 4);
            ASSERT_GE(span.size(), std::min<qint64>(4, big.size() - pos + 1));
            EXPECT_EQ(span.first(std::min<qsizetype>(span.size(), 4)).toByteArray(), big.mid(pos - 1, 4));
        }
        EXPECT_TRUE(a.Span(big.size() + 1, 4).isEmpty());
        b.Close();
        tagio::ReadFile c(bigPath);
        EXPECT_EQ(c.ReadAt(100000, 8), big.mid(99999, 8));
        EXPECT_EQ(a.ReadAt(100000, 8), big.mid(99999, 8));
    }
}


// A copied range is the source's bytes, whether the kernel copies it (the same filesystem) or it
// goes through blocks (a target on another filesystem: /dev/shm, where there is one), of any
// length, behind what the target holds already; a source that ends early is refused.
TEST_F(MpegTest, CopiedRangesAreTheSourceBytes) {
    QByteArray source(3 * 1024 * 1024 + 123, '\0');
    for (int i = 0; i < source.size(); ++i) source[i] = char((i * 13 + i / 4093) & 0xFF);
    const QString sourcePath = Scratch() + QStringLiteral("/source.bin");
    ASSERT_TRUE(WriteAll(sourcePath, source));
    QStringList folders{Scratch()};
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir() && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        folders << QStringLiteral("/dev/shm");
    for (const QString& folder : folders) {
        const QString target = folder + QStringLiteral("/tunarium-copy-%1.bin").arg(::getpid());
        for (const auto& [pos, n] : std::vector<std::pair<qint64, qint64>>{{1, 0}, {1, 1}, {5, 4097}, {1000, source.size() - 999}}) {
            SCOPED_TRACE((folder + QStringLiteral(" %1 %2").arg(pos).arg(n)).toStdString());
            tagio::ReadFile in(sourcePath);
            tagio::WriteFile out;
            ASSERT_TRUE(out.Create(target));
            ASSERT_TRUE(out.Append(QByteArray("head")));
            EXPECT_TRUE(tagio::CopyRange(in, pos, n, out));
            EXPECT_EQ(out.Written(), 4 + n);
            ASSERT_TRUE(out.Close());
            EXPECT_EQ(ReadAll(target), "head" + source.mid(pos - 1, n));
        }
        tagio::ReadFile in(sourcePath);
        tagio::WriteFile out;
        ASSERT_TRUE(out.Create(target));
        EXPECT_FALSE(tagio::CopyRange(in, 10, source.size(), out));
        out.Close();
        QFile::remove(target);
    }
}

// Ogg Vorbis through the converter control: WAV to OGG in quality and bit-rate mode with the
// eight comments, checked with oggdec, ffmpeg, vorbiscomment and mutagen; OGG to WAV against
// oggdec's own decoding; the source's comments copied; the control without libvorbis.

#include "tests/wavomat/ogg_wma_fixture.h"
#include "tests/wavomat/wav_fixtures.h"

#include <QFile>
#include <QFileInfo>

using namespace codectest;


namespace {

// The 16-bit PCM that oggdec decodes from the file.
QByteArray OggdecPcm(const QString& ogg, const QString& wav) {
    // -b 16 asks for 16-bit samples. The data chunk is read back through the WAV reader so it
    // compares byte for byte with other PCM. A failed run returns an empty array.
    const auto r = testsupport::Run(QStringLiteral("oggdec"), {QStringLiteral("-Q"), QStringLiteral("-b"), QStringLiteral("16"),
                                                  QStringLiteral("-o"), wav, ogg});
    if (r.exitCode != 0) return {};
    return wavtest::ReadWav(wav).data;
}

// vorbiscomment's listing, one "NAME=value" a line.
QStringList VorbisComments(const QString& ogg) {
    // The exit code isn't checked. A failed run yields whatever it printed, usually an empty list.
    const auto r = testsupport::Run(QStringLiteral("vorbiscomment"), {QStringLiteral("-l"), ogg});
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Pages of an Ogg stream: granule position and whether the page continues a packet.
struct Page {
    // Read as a 64-bit little-endian value from page bytes 6–13.
    qint64 granule;
    // Bit 0 of the header-type byte. It is set when the page's first packet began on an earlier
    // page.
    bool continued;
};
// Walks pages back to back from offset 0. Each page is 27 header bytes, a segment table of h[26]
// entries, then a body as long as those entries added up. The walk stops where "OggS" is absent or
// the segment table would pass the end, so a truncated file yields the pages before the break.
QList<Page> Pages(const QByteArray& file) {
    QList<Page> pages;
    qsizetype at = 0;
    while (at + 27 <= file.size() && file.mid(at, 4) == "OggS") {
        const auto* h = reinterpret_cast<const uchar*>(file.constData() + at);
        qint64 granule = 0;
        // i runs down so h[6] is shifted in last and ends up least significant. Example: bytes 00
        // 10 00… give 0x1000 = 4096.
        for (int i = 7; i >= 0; --i) granule = (granule << 8) | h[6 + i];
        const int segments = h[26];
        // Only the segment table is bounds-checked. A body running past the end makes the next
        // "OggS" check fail and ends the loop.
        if (at + 27 + segments > file.size()) break;
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i) body += h[27 + i];
        pages.append({granule, (h[5] & 1) != 0});
        at += 27 + segments + body;
    }
    return pages;
}

// Seven texts in the order artist, album, title, year, genre, comment, track, matching the indices
// used in the expected lists below. The non-ASCII letters and typographic quotes test UTF-8
// handling.
const QStringList kTags = {QStringLiteral("Åsa Ünder"), QStringLiteral("Kör & Orgel"), QStringLiteral("Ωmega “Title”"),
                           QStringLiteral("1999"), QStringLiteral("Folk"), QStringLiteral("Ein Kommentar ß"),
                           QStringLiteral("7")};

}  // namespace

class OggControlTest : public ControlTest {};

TEST_F(OggControlTest, WavToOggInBothModesDecodesToTheSourceLengthWithEightComments) {
    struct Case {
        int channels;
        bool bitrateMode;
    } cases[] = {{2, false}, {1, false}, {2, true}, {1, true}};
    // One control serves every case, so settings carry over. The mode is set back to quality at
    // the end of each pass.
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, bit-rate mode " << c.bitrateMode);
        const QString wav = Path(QStringLiteral("src%1.wav").arg(c.channels));
        ASSERT_TRUE(wavtest::MakeTone(wav, 2.0, 44100, c.channels, 16));
        const QString ogg = Path(QStringLiteral("out%1%2.ogg").arg(c.channels).arg(c.bitrateMode));
        // The defaults are quality mode at 4.
        if (c.bitrateMode) {
            PutLong(dispid::OGG_Mode, eOGG_MODE::Bitrate);
            PutLong(dispid::OGG_BitrateNominal, 96);
        }
        QStringList tags = kTags;
        // The album is cleared, yet "album=" is still expected among the comments.
        tags[1] = QString();  // an empty album still becomes a comment
        SetTags(tags);
        ASSERT_EQ(Convert(wav, ogg, CONVERT_TO_OGG), 0) << host.outcome.join(QLatin1Char(';')).toStdString();
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});

        const QByteArray source = wavtest::ReadWav(wav).data;
        // oggdec must give exactly the source length, for example 2 s × 44100 × 2 bytes × 2
        // channels = 352800 bytes for stereo.
        EXPECT_EQ(OggdecPcm(ogg, Path(QStringLiteral("dec.wav"))).size(), source.size());
        // ffmpeg's Vorbis decoder drops up to one short block (128 frames) at the start of mono
        // streams, oggenc's files included.
        EXPECT_NEAR(double(wavtest::DecodeS16(ogg).size()), double(source.size()), 128.0 * 2 * c.channels);
        // Index 0 of the probe is the codec name and index 2 is the channel count.
        const QStringList probe = wavtest::Probe(ogg);
        EXPECT_EQ(probe.value(0), QStringLiteral("vorbis"));
        EXPECT_EQ(probe.value(2).toInt(), c.channels);

        // Eight comments come from seven texts: the comment text is written twice, as description
        // and as comment. The keys are lower case and the order is fixed.
        const QStringList expected = {
            QStringLiteral("artist=") + tags[0],  QStringLiteral("album="),
            QStringLiteral("title=") + tags[2],   QStringLiteral("year=") + tags[3],
            QStringLiteral("tracknumber=") + tags[6], QStringLiteral("genre=") + tags[4],
            QStringLiteral("description=") + tags[5], QStringLiteral("comment=") + tags[5]};
        EXPECT_EQ(VorbisComments(ogg), expected);
        const auto m = testsupport::Python(QStringLiteral(R"(
import sys
from mutagen.oggvorbis import OggVorbis
f = OggVorbis(sys.argv[1])
print('\n'.join(k + '=' + v for k, v in f.tags))
print('bitrate=%d' % f.info.bitrate)
)"),
                                           {ogg});
        ASSERT_EQ(m.exitCode, 0) << m.err.toStdString();
        QStringList lines = QString::fromUtf8(m.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The script prints the bitrate line last, so it is taken off before the comment lines are
        // compared with vorbiscomment's list.
        const QString bitrate = lines.takeLast();
        EXPECT_EQ(lines, expected);
        if (c.bitrateMode) {
            // Only in bit-rate mode is the value known: the nominal 96 set above reads back as
            // 96000 bits per second.
            EXPECT_EQ(bitrate, QStringLiteral("bitrate=96000"));
        }

        // The three headers end their pages; the first audio page starts a fresh packet.
        const QList<Page> pages = Pages(testsupport::ReadAll(ogg));
        // Vorbis has three header packets. The first two pages must carry granule 0, and the third
        // must already hold audio with a fresh packet start.
        ASSERT_GE(pages.size(), 3);
        EXPECT_EQ(pages[0].granule, 0);
        EXPECT_EQ(pages[1].granule, 0);
        EXPECT_NE(pages[2].granule, 0);
        EXPECT_FALSE(pages[2].continued);
        // Without this reset, the next quality-mode case would run in bit-rate mode.
        PutLong(dispid::OGG_Mode, eOGG_MODE::Quality);
    }
}

TEST_F(OggControlTest, QualityOutOfRangeKeepsTheQualityAndEightBitSourcesConvert) {
    Create();
    const QString wav = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 1.5, 22050, 2, 16));
    SetTags(kTags);
    ASSERT_EQ(Convert(wav, Path(QStringLiteral("q4.ogg")), CONVERT_TO_OGG), 0);
    // 15 is out of range. The q15 file being the same size as q4 shows the earlier quality of 4
    // was kept.
    PutLong(dispid::OGG_Quality, 15);
    ASSERT_EQ(Convert(wav, Path(QStringLiteral("q15.ogg")), CONVERT_TO_OGG), 0);
    // 9 is in range and gives a larger file than 4.
    PutLong(dispid::OGG_Quality, 9);
    ASSERT_EQ(Convert(wav, Path(QStringLiteral("q9.ogg")), CONVERT_TO_OGG), 0);
    const qint64 q4 = QFileInfo(Path(QStringLiteral("q4.ogg"))).size();
    // The same settings give the same stream, only the serial number differs.
    EXPECT_EQ(QFileInfo(Path(QStringLiteral("q15.ogg"))).size(), q4);
    EXPECT_GT(QFileInfo(Path(QStringLiteral("q9.ogg"))).size(), q4);

    // An 8-bit source reaches the encoder as 16 bits.
    const QString wav8 = Path(QStringLiteral("src8.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav8, 1.0, 11025, 1, 8));
    const QString ogg8 = Path(QStringLiteral("eight.ogg"));
    ASSERT_EQ(Convert(wav8, ogg8, CONVERT_TO_OGG), 0) << host.outcome.join(QLatin1Char(';')).toStdString();
    // 1 s × 11025 frames × 2 bytes for mono = 22050 bytes, so the 8-bit samples came out as 16-bit
    // ones of the same length.
    EXPECT_EQ(OggdecPcm(ogg8, Path(QStringLiteral("dec8.wav"))).size(), 11025 * 2);
}

TEST_F(OggControlTest, OggToWavGivesOggdecsSamplesAndCopiesTheComments) {
    Create();
    const QString wav = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 2.0, 44100, 2, 16));
    const QString ogg = Path(QStringLiteral("src.ogg"));
    // The source carries both DATE and YEAR, both DESCRIPTION and COMMENT, and mixed-case keys, so
    // the check below shows which ones the converter reads.
    auto r = testsupport::Run(QStringLiteral("oggenc"),
                 {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("3"), QStringLiteral("-c"),
                  QStringLiteral("ARTIST=Ärtist"), QStringLiteral("-c"), QStringLiteral("Album=Alb"),
                  QStringLiteral("-c"), QStringLiteral("TITLE=Tïtle"), QStringLiteral("-c"), QStringLiteral("DATE=2001"),
                  QStringLiteral("-c"), QStringLiteral("YEAR=1987"), QStringLiteral("-c"), QStringLiteral("GENRE=Jazz"),
                  QStringLiteral("-c"), QStringLiteral("TRACKNUMBER=3"), QStringLiteral("-c"),
                  QStringLiteral("DESCRIPTION=Desc"), QStringLiteral("-c"), QStringLiteral("COMMENT=Not this"),
                  QStringLiteral("-o"), ogg, wav});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // A title is set first. The expected texts show that, with CopySourceTags on, the source's
    // "Tïtle" replaces it.
    PutText(dispid::Tag_Title, QStringLiteral("kept"));
    Put(dispid::CopySourceTags, Variant::FromBoolean(true));
    const QString out = Path(QStringLiteral("out.wav"));
    ASSERT_EQ(Convert(ogg, out, CONVERT_TO_WAV), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
    PutLong(dispid::WAV_SampleRate, 44100);
    const wavtest::Wav got = wavtest::ReadWav(out);
    EXPECT_EQ(got.rate, 44100u);
    EXPECT_EQ(got.channels, 2);
    // The decoded samples must match oggdec's exactly, not just in length.
    EXPECT_EQ(got.data, OggdecPcm(ogg, Path(QStringLiteral("ref.wav"))));
    // The OGG key table: year is never among the listed comments, the comment is the description.
    EXPECT_EQ(TagTexts(), (QStringList{QStringLiteral("Ärtist"), QStringLiteral("Alb"), QStringLiteral("Tïtle"),
                                       QString(), QStringLiteral("Jazz"), QStringLiteral("Desc"), QStringLiteral("3")}));

    // The source's properties.
    Put(dispid::CopySourceTags, Variant::FromBoolean(false));
    // OpenFile returns 0 on success, after which the Info properties describe that source.
    ASSERT_EQ(Call(dispid::OpenFile, {Variant::FromString(ogg)}).ToLong(), 0);
    EXPECT_EQ(Get(dispid::Info_Samplerate).ToLong(), 44100);
    EXPECT_EQ(Get(dispid::Info_Channels).ToLong(), 2);
    EXPECT_EQ(Get(dispid::Info_BitsPerSample).ToLong(), 16);
    // Duration is in milliseconds: the 2 s tone gives 2000.
    EXPECT_EQ(Get(dispid::Info_Duration).ToLong(), 2000);
    EXPECT_GT(Get(dispid::Info_Bitrate).ToLong(), 64000);
}

TEST_F(OggControlTest, WithoutLibvorbisOggIsRefusedAndOtherFormatsConvert) {
    const QString wav = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 1.0, 44100, 2, 16));
    const QString ogg = Path(QStringLiteral("src.ogg"));
    ASSERT_EQ(testsupport::Run(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-o"), ogg, wav}).exitCode, 0);
    // Set before Create so the control is built with a library name that doesn't exist. No ASSERT
    // follows this line, so the unset at the end always runs.
    qputenv("TUNARIUM_VORBIS_SONAME", "libvorbis-absent.so.0");
    Create();
    const QString target = Path(QStringLiteral("out.ogg"));
    Convert(wav, target, CONVERT_TO_OGG);
    // Encoding to OGG fails with a single error line and leaves no output file.
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Error 6 Can't init formats conversion")});
    EXPECT_FALSE(QFileInfo::exists(target));
    Convert(ogg, Path(QStringLiteral("out.wav")), CONVERT_TO_WAV);
    // Decoding the OGG source fails too, and reports two error lines.
    EXPECT_EQ(host.outcome, (QStringList{QStringLiteral("Error 1 Could not open file"),
                                           QStringLiteral("Error 1 Can't open source file")}));
    // WAV, MP3 and WMA conversions, both to and from WMA, must still succeed on the same control.
    EXPECT_EQ(Convert(wav, Path(QStringLiteral("copy.wav")), CONVERT_TO_WAV), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
    EXPECT_EQ(Convert(wav, Path(QStringLiteral("copy.mp3")), CONVERT_TO_MP3), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
    PutLong(dispid::WMA_Codec, 0);
    PutLong(dispid::WMA_Format, 9);
    EXPECT_EQ(Convert(wav, Path(QStringLiteral("copy.wma")), CONVERT_TO_WMA), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
    EXPECT_EQ(Convert(Path(QStringLiteral("copy.wma")), Path(QStringLiteral("back.wav")), CONVERT_TO_WAV), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
    qunsetenv("TUNARIUM_VORBIS_SONAME");
}

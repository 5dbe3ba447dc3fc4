// WMA in and out through the converter control: WAV to WMA over the shared codec and format
// table checked with ffprobe and our header reader, WMA to WAV against ffmpeg's decoding with
// the file's attributes, the source's attributes copied, the codec lists.

#include "platform/wmf/wmf.h"
#include "tests/wavomat/ogg_wma_fixture.h"
#include "tests/wavomat/wav_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace codectest;

namespace {

struct Probed {
    QString codec;
    int rate = 0;
    int channels = 0;
    double duration = -1;
    QJsonObject tags;
};

Probed ProbeWma(const QString& path) {
    const auto r = testsupport::Run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                     QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path});
    // If ffprobe fails, its output is not JSON and the object is empty. Then codec is empty and
    // the numbers are 0, so the checks fail rather than crash.
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    Probed p;
    const QJsonObject s = root.value(QStringLiteral("streams")).toArray().at(0).toObject();
    p.codec = s.value(QStringLiteral("codec_name")).toString();
    // ffprobe's JSON gives sample_rate as a string and channels as a number, hence the different
    // conversions.
    p.rate = s.value(QStringLiteral("sample_rate")).toString().toInt();
    p.channels = s.value(QStringLiteral("channels")).toInt();
    const QJsonObject f = root.value(QStringLiteral("format")).toObject();
    p.duration = f.value(QStringLiteral("duration")).toString().toDouble();
    p.tags = f.value(QStringLiteral("tags")).toObject();
    return p;
}

// Our reader's attributes as "name=text".
QStringList Attributes(const QString& path) {
    QStringList out;
    // Keeps the order the reader returns, which the tests check by index.
    for (const wmf::Attribute& a : wmf::ReadAsfAttributes(path)) out << a.name + QLatin1Char('=') + wmf::AttributeText(a);
    return out;
}

// The order matches TagTexts: artist, album, title, year, genre, comment, track number. The
// non-ASCII letters check that text survives the round trip.
const QStringList kTags = {QStringLiteral("Åsa Ünder"), QStringLiteral("Kör & Orgel"), QStringLiteral("Ωmega"),
                           QStringLiteral("1999"), QStringLiteral("Folk"), QStringLiteral("Ein Kommentar"),
                           QStringLiteral("7")};

}  // namespace

class WmaControlTest : public ControlTest {};

TEST_F(WmaControlTest, CodecListsAreTheSharedTableAndSelectionIsChecked) {
    Create();
    const QStringList codecs = Call(dispid::WMACodecs).ToStrings();
    EXPECT_EQ(codecs, wmf::CodecNames());
    // Each codec's format list must equal the shared table's descriptions.
    for (int c = 0; c < codecs.size(); ++c)
        EXPECT_EQ(Call(dispid::WMACodecFormats, {Variant::FromLong(c)}).ToStrings(), wmf::FormatDescriptions(c));
    // A codec index one past the end gives an empty list.
    EXPECT_TRUE(Call(dispid::WMACodecFormats, {Variant::FromLong(codecs.size())}).ToStrings().isEmpty());

    const QString wav = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 0.5, 44100, 2, 16));
    const int count = wmf::FormatDescriptions(0).size();
    // Three invalid picks: the format one past the end, format -1, and the codec one past the end.
    // Each must return 3 with the error text.
    for (const auto& [codec, format] : {std::pair{0, count}, std::pair{0, -1}, std::pair{int(codecs.size()), 0}}) {
        PutLong(dispid::WMA_Codec, codec);
        PutLong(dispid::WMA_Format, format);
        EXPECT_EQ(Convert(wav, Path(QStringLiteral("out.wma")), CONVERT_TO_WMA), 3);
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Error 3 Can't select WMA format")});
    }
    // None of the refused conversions may leave an output file.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.wma"))));
    PutLong(dispid::WMA_Format, count - 1);
    PutLong(dispid::WMA_Codec, 0);
    // The last format (22.05 kHz mono) takes a 44.1 kHz stereo source through the resampler.
    EXPECT_EQ(Convert(wav, Path(QStringLiteral("out.wma")), CONVERT_TO_WMA), 0);
    EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});
}

TEST_F(WmaControlTest, WavToWmaOverTheTableWithTheSevenAttributes) {
    struct Case {
        int codec, format, srcRate, srcChannels, srcBits;
    } cases[] = {
        {0, 0, 48000, 2, 16},  {0, 9, 44100, 2, 16},  {0, 14, 44100, 1, 16}, {0, 17, 32000, 2, 16},
        {0, 23, 22050, 1, 16}, {0, 9, 22050, 2, 16},  {1, 9, 44100, 2, 16},  {1, 15, 44100, 1, 8},
        {1, 22, 22050, 2, 16}, {1, 4, 48000, 1, 16},
    };
    // The cases mix both codecs, several formats, source rates and channel counts, and one 8-bit
    // source.
    Create();
    SetTags(kTags);
    for (const Case& c : cases) {
        const wmf::WmaFormat* f = wmf::Format(c.codec, c.format);
        ASSERT_TRUE(f);
        SCOPED_TRACE(testing::Message() << c.codec << "/" << f->Description().toStdString() << " from " << c.srcRate);
        // The source name comes from its shape, so cases with the same shape rewrite the same
        // file.
        const QString wav = Path(QStringLiteral("src_%1_%2_%3.wav").arg(c.srcRate).arg(c.srcChannels).arg(c.srcBits));
        ASSERT_TRUE(wavtest::MakeTone(wav, 2.0, c.srcRate, c.srcChannels, c.srcBits));
        PutLong(dispid::WMA_Codec, c.codec);
        PutLong(dispid::WMA_Format, c.format);
        const QString wma = Path(QStringLiteral("out_%1_%2.wma").arg(c.codec).arg(c.format));
        ASSERT_EQ(Convert(wav, wma, CONVERT_TO_WMA), 0) << host.outcome.join(QLatin1Char(';')).toStdString();
        EXPECT_EQ(host.outcome, QStringList{QStringLiteral("Done")});

        const Probed p = ProbeWma(wma);
        // The codec name ffprobe reports must equal the table's encoder name for the codec.
        EXPECT_EQ(p.codec, wmf::Codecs()[c.codec].encoder);
        EXPECT_EQ(p.rate, f->sampleRate);
        EXPECT_EQ(p.channels, f->channels);
        // Whole frames, the last one padded: within one frame of the source.
        EXPECT_NEAR(p.duration, 2.0, 2048.0 / f->sampleRate + 0.002);
        // These are ffprobe's names for the written attributes. No "encoder" tag may appear.
        EXPECT_EQ(p.tags.value(QStringLiteral("Title")).toString(), kTags[2]);
        EXPECT_FALSE(p.tags.contains(QStringLiteral("encoder")));
        EXPECT_EQ(p.tags.value(QStringLiteral("artist")).toString(), kTags[0]);
        EXPECT_EQ(p.tags.value(QStringLiteral("album")).toString(), kTags[1]);
        EXPECT_EQ(p.tags.value(QStringLiteral("WM/Year")).toString(), kTags[3]);
        EXPECT_EQ(p.tags.value(QStringLiteral("genre")).toString(), kTags[4]);
        EXPECT_EQ(p.tags.value(QStringLiteral("comment")).toString(), kTags[5]);
        EXPECT_EQ(p.tags.value(QStringLiteral("track")).toString(), kTags[6]);

        // The first three attributes are fixed as Duration, Bitrate and Seekable=True. The tag
        // attributes are checked only for presence, in any order.
        QStringList attributes = Attributes(wma);
        ASSERT_GE(attributes.size(), 3);
        EXPECT_TRUE(attributes[0].startsWith(QStringLiteral("Duration=")));
        EXPECT_TRUE(attributes[1].startsWith(QStringLiteral("Bitrate=")));
        EXPECT_EQ(attributes[2], QStringLiteral("Seekable=True"));
        for (const QString& expected :
             {QStringLiteral("Author=") + kTags[0], QStringLiteral("WM/AlbumTitle=") + kTags[1],
              QStringLiteral("Title=") + kTags[2], QStringLiteral("WM/Year=") + kTags[3],
              QStringLiteral("WM/TrackNumber=") + kTags[6], QStringLiteral("WM/Genre=") + kTags[4],
              QStringLiteral("Description=") + kTags[5]})
            EXPECT_TRUE(attributes.contains(expected)) << expected.toStdString() << " in "
                                                       << attributes.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(WmaControlTest, WmaToWavGivesFfmpegsSamplesAndTheAttributes) {
    Create();
    const QString wav = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 2.0, 44100, 2, 16));
    const QString byFfmpeg = Path(QStringLiteral("ffmpeg.wma"));
    // The reference file is encoded by ffmpeg with bitexact flags, so its decoding can be
    // repeated.
    const auto r = testsupport::Run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav, QStringLiteral("-c:a"),
         QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-metadata"),
         QStringLiteral("title=Tïtle"), QStringLiteral("-metadata"), QStringLiteral("artist=Ärtist"),
         QStringLiteral("-metadata"), QStringLiteral("album=Alb"), QStringLiteral("-fflags"),
         QStringLiteral("+bitexact"), byFfmpeg});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    PutLong(dispid::WMA_Codec, 0);
    PutLong(dispid::WMA_Format, 9);
    SetTags(kTags);
    const QString byControl = Path(QStringLiteral("control.wma"));
    ASSERT_EQ(Convert(wav, byControl, CONVERT_TO_WMA), 0);

    // Both files, the one from ffmpeg and the one from the control, must decode through the
    // control to exactly ffmpeg's s16le bytes. out.wav is overwritten on each pass.
    for (const QString& wma : {byFfmpeg, byControl}) {
        SCOPED_TRACE(wma.toStdString());
        const QString out = Path(QStringLiteral("out.wav"));
        ASSERT_EQ(Convert(wma, out, CONVERT_TO_WAV), 0) << host.outcome.join(QLatin1Char(';')).toStdString();
        const wavtest::Wav got = wavtest::ReadWav(out);
        EXPECT_EQ(got.rate, 44100u);
        EXPECT_EQ(got.channels, 2);
        EXPECT_EQ(got.data, wavtest::DecodeS16(wma));

        // After OpenFile, duration is in milliseconds within 50 of 2000, and the bitrate must
        // exceed 100000.
        ASSERT_EQ(Call(dispid::OpenFile, {Variant::FromString(wma)}).ToLong(), 0);
        EXPECT_NEAR(Get(dispid::Info_Duration).ToLong(), 2000, 50);
        EXPECT_EQ(Get(dispid::Info_Samplerate).ToLong(), 44100);
        EXPECT_EQ(Get(dispid::Info_Channels).ToLong(), 2);
        EXPECT_GT(Get(dispid::Info_Bitrate).ToLong(), 100000);
    }
    // In ffmpeg's file, index 2 is Seekable and indexes 3 and 4 are title and author;
    // WM/AlbumTitle comes later.
    const QStringList attributes = Attributes(byFfmpeg);
    ASSERT_GE(attributes.size(), 6);
    EXPECT_EQ(attributes.mid(2, 1), QStringList{QStringLiteral("Seekable=True")});
    // The content description first, as the file holds it, then the extended one.
    EXPECT_EQ(attributes.mid(3, 2), (QStringList{QStringLiteral("Title=Tïtle"), QStringLiteral("Author=Ärtist")}));
    EXPECT_TRUE(attributes.mid(5).contains(QStringLiteral("WM/AlbumTitle=Alb")));
}

TEST_F(WmaControlTest, CopySourceTagsTakesTheWmaKeysAndId3PairsComeFirst) {
    Create();
    const QString wav = Path(QStringLiteral("src.wav"));
    ASSERT_TRUE(wavtest::MakeTone(wav, 1.0, 44100, 2, 16));
    PutLong(dispid::WMA_Codec, 0);
    PutLong(dispid::WMA_Format, 9);
    SetTags(kTags);
    const QString wma = Path(QStringLiteral("tagged.wma"));
    ASSERT_EQ(Convert(wav, wma, CONVERT_TO_WMA), 0);

    // Distinct placeholders show which fields reading the file replaced.
    SetTags({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"),
             QStringLiteral("f"), QStringLiteral("g")});
    ASSERT_EQ(Call(dispid::GetAudioInfo, {Variant::FromString(wma)}).ToLong(), 0);
    // "Title" is not among the WMA keys ("WM/Title" is): the title stays.
    EXPECT_EQ(TagTexts(), (QStringList{kTags[0], kTags[1], QStringLiteral("c"), kTags[3], kTags[4], kTags[5], kTags[6]}));

    // An ID3 tag on the file: its pairs come first, and the attributes after them win.
    auto field = [](const char* text, int size) { return QByteArray(text).leftJustified(size, '\0', true); };
    QFile file(wma);
    // Opening in Append mode puts the tag at the end of the file.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("TAG" + field("Id3 Title", 30) + field("Id3 Artist", 30) + field("Id3 Album", 30) + field("2000", 4) +
               field("", 30) + QByteArray(1, char(12)));
    file.close();
    // The tags are cleared first. Then the artist is expected from the attributes rather than the
    // ID3 artist, and the title is expected empty.
    SetTags({});
    ASSERT_EQ(Call(dispid::GetAudioInfo, {Variant::FromString(wma)}).ToLong(), 0);
    const QStringList texts = TagTexts();
    EXPECT_EQ(texts[0], kTags[0]);
    EXPECT_EQ(texts[2], QString());
    const QString out = Path(QStringLiteral("out.wav"));
    // The appended tag must not stop a WMA to WAV conversion.
    EXPECT_EQ(Convert(wma, out, CONVERT_TO_WAV), 0);
}

// The ripping control on image drives: drives and tables of contents, WAV rips (sample-exact
// at the disc's format, converted otherwise), MP3 rips (CBR and VBR) and the failures (a disc
// cut short, a stalled read, a data track, a bad target), which leave no new file behind.

#include "tests/ripper/ripper_fixture.h"

#include "tests/doubles/wma_writer_double.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <QJsonObject>

using namespace riptest;
using testdoubles::AudioDiscImage;

namespace {

class RipperControl : public ::testing::Test {
protected:
    // SetUp gives each test a fresh scratch folder. The folder holds four disc images, each built
    // into its own subfolder, plus an empty out folder that every rip writes into. The subfolders
    // are created first because the disc builders write their files into them.
    void SetUp() override {
        folder = testsupport::NewScratchFolder(QStringLiteral("rip"));
        QDir(folder).mkpath(QStringLiteral("good"));
        QDir(folder).mkpath(QStringLiteral("datafirst"));
        QDir(folder).mkpath(QStringLiteral("dataonly"));
        QDir(folder).mkpath(QStringLiteral("short"));
        QDir(folder).mkpath(QStringLiteral("out"));
        good = testdoubles::GoodDisc(folder + QStringLiteral("/good"));
        dataFirst = testdoubles::DataFirstDisc(folder + QStringLiteral("/datafirst"));
        dataOnly = testdoubles::DataOnlyDisc(folder + QStringLiteral("/dataonly"));
        shortDisc = testdoubles::ShortDisc(folder + QStringLiteral("/short"));
        // An empty cue path means the builder made no image; the test then stops here instead of
        // failing later on a drive that does not exist.
        ASSERT_FALSE(good.cue.isEmpty());
        ASSERT_FALSE(dataFirst.cue.isEmpty());
        // This registers the four cue files as image drives, so DriveList and SelectDrive see
        // them. The list's order is not relied on, because Drive looks each image up by path.
        cdrom::SetImageDrives({good.cue, dataFirst.cue, dataOnly.cue, shortDisc.cue});
        // The trailing slash lets targets be formed by plain concatenation, and OutFiles lists
        // exactly this folder.
        out = folder + QStringLiteral("/out/");
    }
    // Clearing the image drives means the next test does not start with drives whose files were in
    // an earlier scratch folder.
    void TearDown() override { cdrom::SetImageDrives({}); }

    // The drive index is found from the cue's absolute path. DrivesAndTablesOfContents asserts
    // that this index is non-negative for the good disc.
    int Drive(const AudioDiscImage& image) { return ImageDriveIndex(QFileInfo(image.cue).absoluteFilePath()); }

    // Ripping settings for one track of a disc into `target`.
    void Prepare(ripper::cTrackmill& c, const AudioDiscImage& image, int track, int format, const QString& target) {
        // Each test calls RunRip after this and sets format-specific options (WAV, MP3 or WMA)
        // after Prepare. The same settings object can be ripped again, as the WMA test does.
        c.InitRipper(QStringLiteral("Tunarium"));
        c.SetRipDrive(Drive(image));
        c.SetRipTrack(track);
        c.SetRipFormat(format);
        c.SetRipTarget(target);
    }

    // Runs ffprobe with JSON output and returns the first stream's object, with the container's
    // duration added as format_duration. If ffprobe prints nothing usable, Qt yields an empty
    // object and the callers' value checks fail.
    static QJsonObject Probe(const QString& path) {
        const auto r = testsupport::Run(QStringLiteral("ffprobe"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"), QStringLiteral("json"),
                                         QStringLiteral("-show_streams"), QStringLiteral("-show_format"), path});
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QJsonObject s = o.value(QStringLiteral("streams")).toArray().at(0).toObject();
        s.insert(QStringLiteral("format_duration"), o.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")));
        return s;
    }

    // The files of the output folder, hidden ones included.
    QStringList OutFiles() const {
        // Hidden files are listed so a leftover work file with a leading dot would still show.
        // Sorting by name makes the comparison with a QStringList stable.
        return QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QString folder, out;
    AudioDiscImage good, dataFirst, dataOnly, shortDisc;
};

TEST_F(RipperControl, DrivesAndTablesOfContents) {
    ripper::cTrackmill c;
    c.InitRipper(QStringLiteral("Tunarium"));
    const QStringList drives = c.DriveList();
    // At least four, because SetUp registered four images; other drives may come first.
    ASSERT_GE(drives.size(), 4);
    const int g = Drive(good);
    ASSERT_GE(g, 0);
    // The item's first character is the drive letter of the shared table.
    EXPECT_EQ(drives.at(g).at(0), cdrom::Drives().at(g).letter);

    EXPECT_TRUE(c.SelectDrive(g));
    EXPECT_TRUE(c.ReadTOC());
    EXPECT_EQ(c.TrackCount(), 3);
    // Lengths are given as minutes and seconds, so a three-second track reads "00:03".
    EXPECT_EQ(c.TrackLength(1), QStringLiteral("00:03"));

    EXPECT_TRUE(c.SelectDrive(Drive(dataOnly)));
    // With no audio track, ReadTOC fails and the track type reads 0.
    EXPECT_FALSE(c.ReadTOC());
    EXPECT_EQ(c.TrackType(1), 0);

    // The data-first disc: types and lengths per disc track.
    EXPECT_TRUE(c.SelectDrive(Drive(dataFirst)));
    EXPECT_TRUE(c.ReadTOC());
    ASSERT_EQ(c.TrackCount(), 3);
    EXPECT_EQ(QVector<int>({c.TrackType(1), c.TrackType(2), c.TrackType(3)}), QVector<int>({0, 1, 1}));
    EXPECT_EQ(c.TrackLength(2), QStringLiteral("00:03"));
    EXPECT_EQ(c.TrackLength(3), QStringLiteral("01:02"));
    EXPECT_EQ(c.TrackType(4), 0);

    // No disc: the image is gone, or no drive at that index.
    QFile::remove(good.cue);
    EXPECT_FALSE(c.SelectDrive(g));
    EXPECT_FALSE(c.ReadTOC());
    EXPECT_EQ(c.TrackCount(), 0);
    EXPECT_FALSE(c.SelectDrive(drives.size()));
    EXPECT_FALSE(c.SelectDrive(-1));
}

TEST_F(RipperControl, WavAtTheDiscFormatIsSampleExact) {
    ripper::cTrackmill c;
    const QString target = out + QStringLiteral("track.wav");
    // Disc track 2 is pcm.at(1), because the image's PCM list is zero-based while tracks count
    // from 1.
    Prepare(c, good, 2, 1, target);
    c.SetRipWavSampleRate(44100);
    c.SetRipWavBitsPerSample(16);
    c.SetRipWavChannels(2);
    c.SetRipWavFlag(true);
    const RipResult r = RunRip(c);
    ASSERT_TRUE(r.done) << r.errorText.toStdString();
    const QByteArray wav = testsupport::ReadAll(target);
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    // "data" at offset 36 means a 44-byte header with no extra chunk. That is why the samples are
    // compared from byte 44 on.
    EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
    EXPECT_TRUE(wav.mid(44) == good.pcm.at(1)) << "the rip differs from the image's track";
    // Progress rose to 100 and never fell.
    ASSERT_FALSE(r.progress.isEmpty());
    EXPECT_EQ(r.progress.last(), 100);
    // is_sorted accepts repeated values, so equal successive reports pass but any drop fails.
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
    EXPECT_FALSE(r.offThread);
    // Only the target is there, so no work file was left next to it.
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("track.wav")});
}

TEST_F(RipperControl, WavAtOtherSettingsAsFfprobeReports) {
    struct Case {
        int rate, bits, channels;
        const char* codec;
    };
    // In WAV, 8-bit samples are unsigned and 16- and 24-bit samples are signed little-endian. This
    // is why the expected codec names differ. Every case rips track 1, which is about 3 s long.
    const Case cases[] = {{22050, 8, 1, "pcm_u8"}, {11025, 16, 1, "pcm_s16le"}, {8000, 16, 2, "pcm_s16le"},
                          {44100, 8, 2, "pcm_u8"}, {48000, 24, 2, "pcm_s24le"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(QStringLiteral("%1 Hz %2 bits %3 ch").arg(k.rate).arg(k.bits).arg(k.channels).toStdString());
        ripper::cTrackmill c;
        const QString target = out + QStringLiteral("t%1_%2_%3.wav").arg(k.rate).arg(k.bits).arg(k.channels);
        Prepare(c, good, 1, 1, target);
        c.SetRipWavSampleRate(k.rate);
        c.SetRipWavBitsPerSample(qint16(k.bits));
        c.SetRipWavChannels(qint16(k.channels));
        const RipResult r = RunRip(c);
        ASSERT_TRUE(r.done) << r.errorText.toStdString();
        const QJsonObject s = Probe(target);
        EXPECT_EQ(s.value(QStringLiteral("codec_name")).toString(), QString::fromLatin1(k.codec));
        EXPECT_EQ(s.value(QStringLiteral("sample_rate")).toString().toInt(), k.rate);
        EXPECT_EQ(s.value(QStringLiteral("channels")).toInt(), k.channels);
        EXPECT_NEAR(s.value(QStringLiteral("duration")).toString().toDouble(), 3.0, 0.02);
    }
}

TEST_F(RipperControl, Mp3CbrAndVbrDecodeToTheTrackLength) {
    struct Case {
        bool vbr;
        int bitrate, quality, maxVbr;
    };
    const Case cases[] = {{false, 128, 0, 0}, {false, 320, 0, 0}, {true, 32, 2, 256}, {true, 64, 6, 320}};
    // 16-bit stereo takes 4 bytes per frame, so for example 529200 bytes give 132300 frames.
    const qint64 trackFrames = good.pcm.at(0).size() / 4;
    for (const Case& k : cases) {
        SCOPED_TRACE(QStringLiteral("vbr %1 bitrate %2 q %3").arg(k.vbr).arg(k.bitrate).arg(k.quality).toStdString());
        ripper::cTrackmill c;
        const QString target = out + QStringLiteral("t%1_%2_%3.mp3").arg(k.vbr).arg(k.bitrate).arg(k.quality);
        Prepare(c, good, 1, 2, target);
        c.SetRipMp3Bitrate(k.bitrate);
        bool vbr = k.vbr;
        c.SetRipMp3Vbr(vbr);
        c.SetRipMp3VbrQuality(k.quality);
        c.SetRipMp3MaxVbr(k.maxVbr);
        const RipResult r = RunRip(c);
        ASSERT_TRUE(r.done) << r.errorText.toStdString();
        // mpg123 -s writes the decoded 16-bit samples to standard output. Their count is compared
        // with the track's frames, within 1152 samples, the size of one MPEG-1 Layer III frame.
        const auto dec = testsupport::Run(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-s"), target});
        ASSERT_EQ(dec.exitCode, 0);
        EXPECT_NEAR(double(dec.out.size() / 4), double(trackFrames), 1152.0);
        const QJsonObject s = Probe(target);
        EXPECT_EQ(s.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mp3"));
        // Only CBR has a fixed rate to compare. ffprobe reports bits per second, so 128 is
        // expected as 128000.
        if (!k.vbr) { EXPECT_EQ(s.value(QStringLiteral("bit_rate")).toString().toInt(), k.bitrate * 1000); }
    }
}

TEST_F(RipperControl, DiscCutShortGivesRipErrorAndKeepsTheOldTarget) {
    const QString target = out + QStringLiteral("old.wav");
    const QByteArray old("an older rip that must stay as it is");
    ASSERT_TRUE(testsupport::WriteAll(target, old));
    // Both format 1 and format 2 rips of the short disc must fail with a read error. The older
    // file must stay byte for byte, with no work file beside it.
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        ripper::cTrackmill c;
        Prepare(c, shortDisc, 1, format, target);
        const RipResult r = RunRip(c);
        EXPECT_FALSE(r.done);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.errorNumber, ripper::RipErrorRead);
        EXPECT_FALSE(r.offThread);
        EXPECT_EQ(testsupport::ReadAll(target), old);
        EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("old.wav")});
    }
}

TEST_F(RipperControl, StalledReadGivesRipErrorAndNoFile) {
    ripper::cTrackmill c;
    // A drive that takes 200 ms per sector, and a limit of 40 ms without progress.
    ripper::SetSectorDelayForTest(200);
    c.SetStallLimit(40);
    const QString target = out + QStringLiteral("long.wav");
    Prepare(c, dataFirst, 3, 1, target);
    const RipResult r = RunRip(c);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.errorNumber, ripper::RipErrorStalled);
    // The worker stops at its next sector; the partial file goes with it.
    QElapsedTimer t;
    t.start();
    while (c.Ripping() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ripper::SetSectorDelayForTest(0);
    EXPECT_FALSE(c.Ripping());
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(QLatin1Char(' ')).toStdString();
}

TEST_F(RipperControl, RefusedRipsLeaveNothing) {
    struct Case {
        const char* what;
        int track, format;
        QString target;
        qint32 error;
    };
    // Each refusal reports RipErrorSettings. The cases are: track 1 of the data-first disc is its
    // data track, track 9 is beyond its three tracks, format 7 is not one the rips above use, and
    // the target's folder does not exist.
    const Case cases[] = {
        {"data track", 1, 1, out + QStringLiteral("d.wav"), ripper::RipErrorSettings},
        {"no such track", 9, 1, out + QStringLiteral("n.wav"), ripper::RipErrorSettings},
        {"unknown format", 2, 7, out + QStringLiteral("u.xyz"), ripper::RipErrorSettings},
        {"missing folder", 2, 1, out + QStringLiteral("missing/x.wav"), ripper::RipErrorSettings},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ripper::cTrackmill c;
        Prepare(c, dataFirst, k.track, k.format, k.target);
        const RipResult r = RunRip(c);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.errorNumber, k.error) << r.errorText.toStdString();
        EXPECT_TRUE(OutFiles().isEmpty());
    }
}

}  // namespace

namespace {

// The control's side of a WMA rip, over a writer that stores the PCM as it comes: the writer
// gets the codec and format indexes and the disc's PCM, and the file is put in place whole; a
// writer that refuses the format ends the rip with RipError and no file.
TEST_F(RipperControl, WmaRipThroughTheRegisteredWriter) {
    // The raw writer double records the codec, format, sample rate, channels, path and close into
    // log. The factory is cleared at the end so later tests get the default writer.
    testdoubles::WmaWriterLog log;
    testdoubles::UseRawWmaWriter(log);
    ripper::cTrackmill c;
    const QString target = out + QStringLiteral("track.wma");
    Prepare(c, good, 3, 3, target);
    c.SetRipWmaCodec(1);
    c.SetRipWmaFormat(2);
    RipResult r = RunRip(c);
    ASSERT_TRUE(r.done) << r.errorText.toStdString();
    EXPECT_EQ(log.codec, 1);
    EXPECT_EQ(log.format, 2);
    EXPECT_EQ(log.sampleRate, 44100);
    EXPECT_EQ(log.channels, 2);
    EXPECT_TRUE(log.closed);
    // The writer got a different path than the target, so the file was written elsewhere and then
    // moved to the target.
    EXPECT_NE(log.path, target);  // written beside the target, then put in place
    // The raw writer stores PCM unchanged, so the target must equal disc track 3's PCM, at index
    // 2.
    EXPECT_TRUE(testsupport::ReadAll(target) == good.pcm.at(2));
    EXPECT_EQ(r.progress.last(), 100);

    // The log is reset in place, not replaced, before refuseOpen is set for the second rip with
    // the same settings.
    log = testdoubles::WmaWriterLog();
    log.refuseOpen = true;
    // The first rip's file is removed so the final empty-folder check covers only the refused rip.
    QFile::remove(target);
    r = RunRip(c);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.errorNumber, ripper::RipErrorEncoder);
    EXPECT_EQ(r.errorText, QStringLiteral("format refused"));
    EXPECT_TRUE(OutFiles().isEmpty());
    ripper::SetWmaWriterFactory({});
}

}  // namespace

namespace {

// A WMA rip through the converter's writer (the control's default): codec 0 (WMA V2), format 9
// (128 kbps, 44 kHz, stereo) of the shared table; ffprobe reads the file, its length is the
// track's within a frame, and the file was put in place whole.
TEST_F(RipperControl, WmaRipThroughTheConvertersWriterIsReadByFfprobe) {
    ripper::cTrackmill c;
    const QString target = out + QStringLiteral("track.wma");
    Prepare(c, good, 3, 3, target);
    // No writer is registered here, so the control's default writer encodes the file.
    c.SetRipWmaCodec(0);
    c.SetRipWmaFormat(9);
    const RipResult r = RunRip(c);
    ASSERT_TRUE(r.done) << r.errorText.toStdString();
    const auto probe = testsupport::Run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,sample_rate,channels:format=duration"),
                                    QStringLiteral("-of"), QStringLiteral("default=nw=1"), target});
    const QString text = QString::fromUtf8(probe.out);
    EXPECT_TRUE(text.contains(QStringLiteral("codec_name=wmav2"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("sample_rate=44100")));
    EXPECT_TRUE(text.contains(QStringLiteral("channels=2")));
    // The expected length is PCM bytes divided by 4 and by 44100; for example, 352800 bytes give
    // 2.0 s.
    const double seconds = good.pcm.at(2).size() / 4.0 / 44100.0;
    const qsizetype at = text.indexOf(QStringLiteral("duration="));
    ASSERT_GE(at, 0);
    // The 9 skips "duration=", and the value runs up to the end of its line.
    const double duration = text.mid(at + 9).section(QLatin1Char('\n'), 0, 0).toDouble();
    EXPECT_NEAR(duration, seconds, 0.1);
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("track.wma")});
}

}  // namespace

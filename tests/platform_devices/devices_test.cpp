/*
 * Exercises the shared CD drive list with cue-sheet image drives, the WMA codec and format table
 * against the libavcodec encoders, and the Trackmill ripper control that reports both. Image
 * drives set through SetImageDrives are global state appended after the physical drives, so each
 * test that sets them clears them again before it ends. The last test replaces the factory behind
 * CreateTrackmill and then restores the default one.
 */
#include "platform/cdrom/cdrom.h"
#include "platform/ripper/ripper.h"
#include "platform/wmf/wmf.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

TEST(CdDrives, ImageDriveGetsTheNextLetter) {
    const QString dir = testsupport::NewScratchFolder();
    const QString cue = dir + "/disc.cue";
    ASSERT_TRUE(testsupport::WriteAll(dir + "/disc.bin", QByteArray(2352 * 75, '\0')));
    ASSERT_TRUE(testsupport::WriteAll(cue, "FILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"));

    // Clearing first makes the count that of the physical drives alone, whatever an earlier test
    // left behind.
    cdrom::SetImageDrives({});
    const int physical = cdrom::Drives().size();
    cdrom::SetImageDrives({cue, dir + "/missing.cue"});
    const auto& drives = cdrom::Drives();
    ASSERT_EQ(drives.size(), physical + 1) << "a missing image is no drive";
    const cdrom::Drive& image = drives.last();
    EXPECT_TRUE(image.image);
    // An image drive takes the letter after the physical ones, counting from D: with two physical
    // drives it would be F.
    EXPECT_EQ(image.letter, QChar::fromLatin1(char('D' + physical)));
    EXPECT_EQ(image.device, cue);

    const QString root = QString(image.letter) + QStringLiteral(":");
    // GetDriveType takes a letter and a colon in either case; a letter with no drive and an empty
    // string both give DriveNoRootDir.
    EXPECT_EQ(cdrom::GetDriveType(root), cdrom::DriveCdRom);
    EXPECT_EQ(cdrom::GetDriveType(root.toLower()), cdrom::DriveCdRom);
    EXPECT_EQ(cdrom::GetDriveType(QStringLiteral("C:")), cdrom::DriveNoRootDir);
    EXPECT_EQ(cdrom::GetDriveType(QString()), cdrom::DriveNoRootDir);
    // Clearing removes the image drive and leaves the physical ones.
    cdrom::SetImageDrives({});
    EXPECT_EQ(cdrom::Drives().size(), physical);
}

TEST(WmaTable, EveryListedFormatOpensItsEncoder) {
    ASSERT_TRUE(wmf::EncodersAvailable());
    // Names and codecs are parallel lists, with one name per codec.
    ASSERT_EQ(wmf::CodecNames().size(), wmf::Codecs().size());
    // An index below zero or past the last codec gives an empty format list.
    EXPECT_TRUE(wmf::FormatDescriptions(-1).isEmpty());
    EXPECT_TRUE(wmf::FormatDescriptions(wmf::Codecs().size()).isEmpty());
    EXPECT_EQ(wmf::Format(0, 0)->Description(), QStringLiteral("320 kbps, 48 kHz, stereo CBR"));
    for (int c = 0; c < wmf::Codecs().size(); ++c) {
        const auto& codec = wmf::Codecs()[c];
        // Each codec names its libavcodec encoder, looked up by its Latin-1 name, and none may be
        // missing.
        const AVCodec* enc = avcodec_find_encoder_by_name(codec.encoder.toLatin1().constData());
        ASSERT_NE(enc, nullptr);
        for (const wmf::WmaFormat& f : codec.formats) {
            AVCodecContext* ctx = avcodec_alloc_context3(enc);
            ctx->sample_rate = f.sampleRate;
            ctx->bit_rate = f.bitrate;
            // Every listed sample rate, bitrate and channel count must be accepted by the encoder
            // with planar float samples and the default layout for that channel count;
            // avcodec_open2 returns 0 on success.
            ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
            av_channel_layout_default(&ctx->ch_layout, f.channels);
            EXPECT_EQ(avcodec_open2(ctx, enc, nullptr), 0) << codec.encoder.toStdString() << " "
                                                             << f.Description().toStdString();
            avcodec_free_context(&ctx);
        }
    }
}

TEST(Trackmill, ListsTheSharedDrivesAndWmaTable) {
    const QString dir = testsupport::NewScratchFolder();
    const QString cue = dir + "/disc.cue";
    ASSERT_TRUE(testsupport::WriteAll(dir + "/disc.bin", QByteArray(2352 * 75, '\0')));
    ASSERT_TRUE(testsupport::WriteAll(cue, "FILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"));
    // One image drive makes sure the list is not empty and that its last entry is known.
    cdrom::SetImageDrives({cue});

    auto control = ripper::CreateTrackmill();
    control->InitRipper(QStringLiteral("Tunarium"));
    const QStringList drives = control->DriveList();
    ASSERT_EQ(drives.size(), cdrom::Drives().size());
    // Each drive entry starts with its drive letter.
    EXPECT_EQ(drives.last().at(0), cdrom::Drives().last().letter);
    EXPECT_EQ(control->WmaCodecList(), wmf::CodecNames());
    // The control's WMA lists come straight from the shared table, and an out-of-range codec index
    // still gives an empty list.
    EXPECT_EQ(control->WmaFormatList(1), wmf::FormatDescriptions(1));
    EXPECT_TRUE(control->WmaFormatList(-1).isEmpty());
    control->DeInitRipper();
    cdrom::SetImageDrives({});
}

namespace {
// Differs from the default control only in that asking for WMA codecs throws, so a test can tell
// which factory made it.
class NoCodecs : public ripper::cTrackmill {
public:
    QStringList WmaCodecList() override { throw std::runtime_error("no codecs"); }
};
}  // namespace

TEST(Trackmill, FactoryCanBeReplacedAndRestored) {
    ripper::SetTrackmillFactory([] { return std::make_unique<NoCodecs>(); });
    EXPECT_THROW(ripper::CreateTrackmill()->WmaCodecList(), std::runtime_error);
    // An empty function restores the default factory, whose control lists codecs without throwing.
    ripper::SetTrackmillFactory({});
    EXPECT_NO_THROW(ripper::CreateTrackmill()->WmaCodecList());
}

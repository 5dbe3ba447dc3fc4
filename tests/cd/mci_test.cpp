// The command-string interpreter on the disc-image drive: a disc of sox tones and a data-only
// disc, played into a sink that runs in real time without a sound device.

#include "platform/cdrom/cdrom.h"
#include "platform/mci/mci.h"
#include "platform/media/media.h"
#include "tests/doubles/cd_audio_image.h"
#include "tests/doubles/scsi_doubles.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

namespace {

// Answers go into a 128-character buffer. The return code is written only when rc is given.
QString Ask(const QString& command, int* rc = nullptr) {
    QString answer;
    const int r = mci::SendString(command, &answer, 128);
    if (rc) *rc = r;
    return answer;
}

int Do(const QString& command) { return mci::SendString(command); }

// Seconds of a "tt:mm:ss:ff" answer within its track.
double TrackSeconds(const QString& position) {
    // Frames are 1/75 second, and the track field is ignored. For example, "02:01:05:30" gives 60
    // + 5 + 0.4 = 65.4. A malformed answer gives -1, which fails every positive threshold.
    const QStringList f = position.split(QLatin1Char(':'));
    if (f.size() != 4) return -1;
    return f[1].toInt() * 60 + f[2].toInt() + f[3].toInt() / 75.0;
}

// The disc holds tones of 3, 2 and 2 seconds. The sink keeps real time, and every test starts with
// alias cd open in tmsf format.
class ImageDrive : public ::testing::Test {
protected:
    void SetUp() override {
        // sox writes the tones, so without it no disc can be made.
        ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("sox")));
        folder = testsupport::NewScratchFolder(QStringLiteral("disc"));
        cue = testdoubles::WriteAudioImage(folder, {3.0, 2.0, 2.0});
        ASSERT_FALSE(cue.isEmpty());
        cdrom::SetImageDrives({cue});
        ASSERT_FALSE(cdrom::Drives().isEmpty());
        // The image drive is taken as the last listed drive.
        letter = cdrom::Drives().last().letter;
        media::SetAudioSink(QStringLiteral("fakesink sync=true"));
        ASSERT_EQ(Do(QStringLiteral("open %1 type CDAudio alias cd wait shareable").arg(letter)), mci::kOk);
        ASSERT_EQ(Do(QStringLiteral("set cd time format tmsf wait")), mci::kOk);
    }
    void TearDown() override {
        // Reset frees alias cd for the next test, and the empty list removes the image drive.
        mci::Reset();
        cdrom::SetImageDrives({});
    }

    QString folder, cue;
    QChar letter;
};

TEST_F(ImageDrive, AnswersTheQueriesInTheirForms) {
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"status cd media present", "true"},
        {"STATUS  cd   Media Present ", "true"},
        {"status cd mode", "stopped"},
        {"status cd number of tracks wait", "3"},
        {"status cd length track 2", "00:02:00"},
        {"status cd length wait", "00:07:00"},
        {"status cd Position", "01:00:00:00"},
        {"status cd time format", "tmsf"},
    };
    // Keywords match in any case and with extra spaces. A trailing "wait" does not change the
    // answer. The disc length 00:07:00 is 3 + 2 + 2 seconds.
    for (const Case& c : cases) {
        int rc = -1;
        EXPECT_EQ(Ask(QString::fromLatin1(c.command), &rc), QString::fromLatin1(c.answer)) << c.command;
        EXPECT_EQ(rc, mci::kOk) << c.command;
    }
    // Milliseconds count from the start of the lead-in, as positions in msf do.
    ASSERT_EQ(Do(QStringLiteral("set cd time format milliseconds")), mci::kOk);
    // 2000 ms is the 2-second lead-in before track 1.
    EXPECT_EQ(Ask(QStringLiteral("status cd position wait")), QStringLiteral("2000"));
    EXPECT_EQ(Do(QStringLiteral("seek cd to 5000")), mci::kOk);
    // 5000 ms is 3 seconds past the lead-in, which is the end of the 3-second track 1, so tmsf
    // reads 02:00:00:00.
    EXPECT_EQ(Ask(QStringLiteral("status cd position")), QStringLiteral("5000"));
    ASSERT_EQ(Do(QStringLiteral("set cd time format tmsf")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd position")), QStringLiteral("02:00:00:00"));

    // Errors: unknown words, unknown devices, positions off the disc, an answer too long.
    int rc = 0;
    EXPECT_EQ(Ask(QStringLiteral("status cd colour"), &rc), QString());
    EXPECT_EQ(rc, mci::kErrUnrecognizedCommand);
    EXPECT_EQ(Do(QStringLiteral("play dvd")), mci::kErrInvalidDeviceName);
    // 4 ms lies inside the lead-in, before any track.
    EXPECT_EQ(Do(QStringLiteral("seek cd to 4")), mci::kErrOutOfRange);
    // No drive Q exists.
    EXPECT_EQ(Do(QStringLiteral("open Q type CDAudio alias other")), mci::kErrInvalidDeviceName);
    // Alias cd is already taken by the open in SetUp.
    EXPECT_EQ(Do(QStringLiteral("open %1 type CDAudio alias cd").arg(letter)), mci::kErrDuplicateAlias);
    EXPECT_EQ(Do(QStringLiteral("fly cd")), mci::kErrUnrecognizedCommand);
    QString small;
    // "stopped" has 7 characters and does not fit a 7-character buffer. The call fails and leaves
    // the answer empty.
    EXPECT_EQ(mci::SendString(QStringLiteral("status cd mode"), &small, 7), mci::kErrParamOverflow);
    EXPECT_TRUE(small.isEmpty());
}

TEST_F(ImageDrive, PlayingMovesThePositionPauseHoldsItStopAndSeekPlaceIt) {
    QElapsedTimer sincePlay;
    sincePlay.start();
    ASSERT_EQ(Do(QStringLiteral("play cd")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
    // The position moves, and (the sink keeps time) never ahead of the clock.
    QString played;
    // The position is polled until it has moved at least 0.6 s into the track.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        played = Ask(QStringLiteral("status cd position"));
        return TrackSeconds(played) >= 0.6;
    })) << played.toStdString();
    EXPECT_TRUE(played.startsWith(QStringLiteral("01:")));
    // The position may run at most 0.3 s ahead of the time since play began, which shows the
    // real-time sink sets the pace.
    EXPECT_LE(TrackSeconds(played), sincePlay.elapsed() / 1000.0 + 0.3) << played.toStdString();

    ASSERT_EQ(Do(QStringLiteral("pause cd")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("paused"));
    const QString held = Ask(QStringLiteral("status cd position"));
    // After 400 ms of pause the answer must be unchanged.
    QThread::msleep(400);
    EXPECT_EQ(Ask(QStringLiteral("status cd position")), held);

    // Play goes on from the paused position.
    ASSERT_EQ(Do(QStringLiteral("play cd")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
    // Playing resumes from the held position and goes past it.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return TrackSeconds(Ask(QStringLiteral("status cd position"))) > TrackSeconds(held); }));

    // Stop keeps the position; a seek puts it at a track's start without playing.
    ASSERT_EQ(Do(QStringLiteral("stop cd wait")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    EXPECT_GT(TrackSeconds(Ask(QStringLiteral("status cd position"))), 0.5);
    // The double space is tolerated. Seeking to track 2 leaves the mode stopped.
    ASSERT_EQ(Do(QStringLiteral("seek cd to  2")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd position")), QStringLiteral("02:00:00:00"));
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));

    // Play from the last track runs to the end of the disc and stops there.
    ASSERT_EQ(Do(QStringLiteral("play cd from 3")), mci::kOk);
    // 300 ms in, the position is still within the first second of track 3.
    QThread::msleep(300);
    EXPECT_TRUE(Ask(QStringLiteral("status cd position")).startsWith(QStringLiteral("03:00:00")));
    QElapsedTimer clock;
    clock.start();
    while (Ask(QStringLiteral("status cd mode")) == QLatin1String("playing") && clock.elapsed() < 60000) QThread::msleep(50);
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    // 03:00:02:00 is the end of the 2-second last track.
    EXPECT_EQ(Ask(QStringLiteral("status cd position")), QStringLiteral("03:00:02:00"));
}

TEST_F(ImageDrive, TheDoorIsAFlagOfTheLayerAndCloseAllClosesTheDevice) {
    ASSERT_EQ(Do(QStringLiteral("play cd")), mci::kOk);
    // Opening the door while playing sets the image drive's flag and removes the media.
    ASSERT_EQ(Do(QStringLiteral("set cd door open")), mci::kOk);
    EXPECT_TRUE(mci::ImageDoorOpen(letter));
    EXPECT_EQ(Ask(QStringLiteral("status cd media present")), QStringLiteral("false"));
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("open"));
    int rc = 0;
    // A query needing the disc fails as not ready and returns an empty answer.
    EXPECT_EQ(Ask(QStringLiteral("status cd number of tracks"), &rc), QString());
    EXPECT_EQ(rc, mci::kErrDeviceNotReady);
    EXPECT_EQ(Do(QStringLiteral("play cd")), mci::kErrDeviceNotReady);
    // The door stays open for a device opened anew, until it is closed.
    ASSERT_EQ(Do(QStringLiteral("close all")), mci::kOk);
    ASSERT_EQ(Do(QStringLiteral("open %1 type cdaudio alias cd").arg(letter)), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd media present")), QStringLiteral("false"));
    ASSERT_EQ(Do(QStringLiteral("set cd door closed")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd media present")), QStringLiteral("true"));
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));

    ASSERT_EQ(Do(QStringLiteral("close all")), mci::kOk);
    // After close all the alias no longer names a device.
    EXPECT_EQ(Ask(QStringLiteral("status cd mode"), &rc), QString());
    EXPECT_EQ(rc, mci::kErrInvalidDeviceName);
}

// The data-only disc counts as present media, yet play fails and the mode stays stopped. With no
// fixture here, cleanup is done by hand.
TEST(DataImage, HasMediaThatDoesNotPlay) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("data"));
    const QString cue = testdoubles::WriteDiscImage(folder, {{0, true}}, 3000);
    ASSERT_FALSE(cue.isEmpty());
    cdrom::SetImageDrives({cue});
    const QChar letter = cdrom::Drives().last().letter;
    ASSERT_EQ(Do(QStringLiteral("open %1 type CDAudio alias cd wait shareable").arg(letter)), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd media present")), QStringLiteral("true"));
    EXPECT_NE(Do(QStringLiteral("play cd ")), mci::kOk);
    EXPECT_EQ(Ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    mci::Reset();
    cdrom::SetImageDrives({});
}

}  // namespace

// The CD player class: the command strings of each operation in order, the answers read as
// numbers, Booleans and mode words, and the class on the real image drive.

#include "app/cd/cd.h"
#include "platform/cdrom/cdrom.h"
#include "platform/mci/mci.h"
#include "platform/media/media.h"
#include "tests/doubles/cd_audio_image.h"
#include "tests/doubles/mci_responder.h"
#include "tests/doubles/scsi_doubles.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <functional>

namespace {

using testdoubles::MciResponder;

// Each case clears the recorded strings, runs one call and compares the whole list, so exact
// spacing matters: "play cd " keeps its trailing space, and "to" is followed by two spaces before
// a one-digit track.
TEST(CDPlayerStrings, EachOperationSendsItsStringsInOrder) {
    MciResponder device;
    device.Answer(QStringLiteral("status cd Position"), QStringLiteral("03:02:41:10"));
    device.Answer(QStringLiteral("status cd mode"), QStringLiteral("stopped"));
    device.Answer(QStringLiteral("status cd media present"), QStringLiteral("true"));
    // This is the millisecond position: FastForward(1500) seeks to 5000 + 1500 = 6500 and
    // ReWind(9000) to 5000 - 9000 = -4000, with no clamping at zero.
    device.Answer(QStringLiteral("status cd position wait"), QStringLiteral("5000"));
    CDPlayer p;
    struct Case {
        const char* name;
        std::function<void()> run;
        QStringList strings;
    };
    // With the mode answered "stopped", CanPlay asks the mode and the position, starts play, then
    // asks the mode again.
    const QStringList canPlayStopped = {"status cd mode", "status cd Position", "play cd ", "status cd mode"};
    const Case cases[] = {
        {"EjectCD", [&] { p.EjectCD(); }, {"set cd door open"}},
        {"SetTrack", [&] { p.SetTrack(5); }, {"seek cd to  5"}},
        {"SetTrack negative", [&] { p.SetTrack(-2); }, {"seek cd to -2"}},
        {"LoadCD", [&] { p.LoadCD(); }, {"set cd door closed"}},
        {"StartPlay", [&] { p.StartPlay(); }, {"play cd"}},
        {"CanPlay", [&] { p.CanPlay(); }, canPlayStopped},
        {"StopPlay", [&] { p.StopPlay(); }, {"stop cd wait"}},
        {"PausePlay", [&] { p.PausePlay(); }, {"pause cd"}},
        {"UnloadAll", [&] { p.UnloadAll(); }, {"close all"}},
        {"SetCDPlayerReady", [&] { p.SetCDPlayerReady(QStringLiteral("D")); }, {"open D type CDAudio alias cd wait shareable"}},
        {"SetFormat_tmsf", [&] { p.SetFormat_tmsf(); }, {"set cd time format tmsf wait"}},
        {"SetFormat_milliseconds", [&] { p.SetFormat_milliseconds(); }, {"set cd time format milliseconds"}},
        {"CheckCD", [&] { p.CheckCD(); }, QStringList{"status cd media present"} + canPlayStopped},
        {"GetNumTracks", [&] { p.GetNumTracks(); }, {"status cd number of tracks wait"}},
        {"GetCDLength", [&] { p.GetCDLength(); }, {"status cd length wait"}},
        {"GetTrackLength", [&] { p.GetTrackLength(7); }, {"status cd length track 7"}},
        {"GetCDPosition", [&] { qint16 a, b, c; p.GetCDPosition(a, b, c); }, {"status cd Position"}},
        {"GetCDMinutes", [&] { p.GetCDMinutes(); }, {"status cd Position"}},
        {"GetCDSeconds", [&] { p.GetCDSeconds(); }, {"status cd Position"}},
        {"GetCurTrack", [&] { p.GetCurTrack(); }, {"status cd Position"}},
        {"CheckIfPlaying", [&] { p.CheckIfPlaying(); }, {"status cd mode"}},
        {"SeekCDtoX", [&] { p.SeekCDtoX(4); }, {"stop cd wait", "seek cd to  4", "play cd"}},
        {"ReadyDevice", [&] { p.ReadyDevice(QStringLiteral("E")); },
         {"close all", "open E type CDAudio alias cd wait shareable", "set cd time format tmsf wait"}},
        {"FastForward", [&] { p.FastForward(1500); },
         {"set cd time format milliseconds", "status cd position wait", "status cd mode", "status cd mode",
          "seek cd to 6500", "set cd time format tmsf wait"}},
        {"ReWind", [&] { p.ReWind(9000); },
         {"set cd time format milliseconds", "status cd position wait", "status cd mode", "status cd mode",
          "seek cd to -4000", "set cd time format tmsf wait"}},
    };
    // All cases share one player and one set of answers; a mismatch is reported with its case
    // name.
    for (const Case& c : cases) {
        device.commands.clear();
        c.run();
        EXPECT_EQ(device.commands, c.strings) << c.name;
    }
    // The not-stopped branches: CanPlay on a playing disc asks only the mode; skipping while
    // playing plays from the new position.
    device.Answer(QStringLiteral("status cd mode"), QStringLiteral("playing"));
    device.commands.clear();
    EXPECT_TRUE(p.CanPlay());
    EXPECT_EQ(device.commands, QStringList{"status cd mode"});
    device.commands.clear();
    p.FastForward(1000);
    // In the stopped case the fifth string is the seek; with the mode "playing" it becomes a play
    // from 5000 + 1000 = 6000.
    EXPECT_EQ(device.commands.value(4), QStringLiteral("play cd from 6000"));
}

TEST(CDPlayerStrings, ReadsTheAnswers) {
    MciResponder device;
    CDPlayer p;
    const struct {
        const char* answer;
        qint16 tracks;
    } counts[] = {{"9", 9}, {"12", 12}, {"99", 99}, {"", 0}, {"x", 0}, {"123", 12}};
    // The expected counts show that at most two digits are read ("123" gives 12) and that an empty
    // or non-numeric answer gives 0.
    for (const auto& c : counts) {
        device.Answer(QStringLiteral("status cd number of tracks wait"), QString::fromLatin1(c.answer));
        EXPECT_EQ(p.GetNumTracks(), c.tracks) << c.answer;
    }
    // The position answer is track, minutes, seconds, frames, so "03:02:41:10" gives track 3,
    // minute 2 and second 41; the frames are not returned.
    device.Answer(QStringLiteral("status cd Position"), QStringLiteral("03:02:41:10"));
    EXPECT_EQ(p.GetCurTrack(), 3);
    EXPECT_EQ(p.GetCDMinutes(), 2);
    EXPECT_EQ(p.GetCDSeconds(), 41);
    qint16 t = -1, m = -1, s = -1;
    p.GetCDPosition(t, m, s);
    EXPECT_EQ(QVector<qint16>({t, m, s}), QVector<qint16>({3, 2, 41}));

    const struct {
        const char* mode;
        qint16 playing;
    } modes[] = {{"playing", 1}, {"paused", 0}, {"stopped", 0}, {"seeking", 0}, {"open", 0}, {"not ready", 0}, {"", 0}};
    // Only the word "playing" counts as playing; every other mode, the empty answer included,
    // gives 0.
    for (const auto& c : modes) {
        device.Answer(QStringLiteral("status cd mode"), QString::fromLatin1(c.mode));
        EXPECT_EQ(p.CheckIfPlaying(), c.playing) << c.mode;
    }
    device.Answer(QStringLiteral("status cd length wait"), QStringLiteral("42:10:05"));
    // The length comes back as the answer's 8 characters followed by 22 NUL characters, 30 in all.
    EXPECT_EQ(p.GetCDLength(), QStringLiteral("42:10:05") + QString(22, QChar(0)));

    // Failed queries: no number and no Boolean read as 0 and False; nothing is thrown.
    device.Fail(QStringLiteral("status cd media present"));
    device.Fail(QStringLiteral("status cd Position"));
    device.Fail(QStringLiteral("status cd position wait"));
    device.Fail(QStringLiteral("status cd mode"));
    EXPECT_FALSE(p.CheckCD());
    p.GetCDPosition(t, m, s);
    EXPECT_EQ(QVector<qint16>({t, m, s}), QVector<qint16>({0, 0, 0}));
    EXPECT_EQ(p.GetCurTrack(), 0);
    device.commands.clear();
    // With the position query failing, the position reads as 0, so rewinding 500 seeks to 0 - 500
    // = -500; since the mode fails too, the stopped branch's seek is at index 4.
    p.ReWind(500);
    EXPECT_EQ(device.commands.value(4), QStringLiteral("seek cd to -500"));
    // An answer that is neither true nor false also reads as False.
    device.Answer(QStringLiteral("status cd media present"), QStringLiteral("garbage"));
    EXPECT_FALSE(p.CheckCD());
}

// The class on the image drive, through the interpreter (the responder passes every string on).
class PlayerOnImage : public ::testing::Test {
protected:
    // Needs sox; the audio image holds two 2-second tracks and the data image a single entry, and
    // both are registered as image drives.
    void SetUp() override {
        ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("sox")));
        folder = testsupport::NewScratchFolder(QStringLiteral("disc"));
        const QString audio = testdoubles::WriteAudioImage(folder, {2.0, 2.0});
        ASSERT_FALSE(audio.isEmpty());
        const QString dataFolder = testsupport::NewScratchFolder(QStringLiteral("data"));
        const QString data = testdoubles::WriteDiscImage(dataFolder, {{0, true}}, 3000);
        cdrom::SetImageDrives({audio, data});
        ASSERT_GE(cdrom::Drives().size(), 2);
        // The two images take the last two drive letters in the order they were passed, the audio
        // image first.
        audioLetter = cdrom::Drives()[cdrom::Drives().size() - 2].letter;
        dataLetter = cdrom::Drives().last().letter;
        // A fakesink with sync=true consumes audio at clock rate, so the play position advances as
        // in real playback without an output device.
        media::SetAudioSink(QStringLiteral("fakesink sync=true"));
    }
    void TearDown() override {
        // Clearing the device state and the image drives keeps later tests from seeing this
        // fixture's drives.
        mci::Reset();
        cdrom::SetImageDrives({});
    }
    QString folder;
    QChar audioLetter, dataLetter;
};

TEST_F(PlayerOnImage, CanPlayCheckCdAndRealPlay) {
    // With true, the strings are still recorded, but the answers come from the image drive.
    MciResponder device(true);
    CDPlayer p;
    p.ReadyDevice(QString(audioLetter));
    EXPECT_EQ(p.GetNumTracks(), 2);
    EXPECT_EQ(p.GetCurTrack(), 1);
    // Track length reads as minutes, seconds, frames, so the 2-second track gives "00:02:00"; only
    // those first 8 characters are compared.
    EXPECT_EQ(p.GetTrackLength(2).left(8), QStringLiteral("00:02:00"));

    // A stopped disc: CheckCD starts it, stops it and leaves it at the start of its track.
    p.SetTrack(2);
    device.commands.clear();
    EXPECT_TRUE(p.CheckCD());
    // The last two strings are the stopped branch: after its trial play, CheckCD stops and seeks
    // back to the track set before.
    EXPECT_EQ(device.commands, (QStringList{"status cd media present", "status cd mode", "status cd Position", "play cd ",
                                            "status cd mode", "stop cd wait", "seek cd to  2"}));
    EXPECT_EQ(p.CheckIfPlaying(), 0);
    EXPECT_EQ(p.GetCurTrack(), 2);

    // A playing disc: only the mode is asked; the position moves.
    p.SetTrack(1);
    p.StartPlay();
    device.commands.clear();
    EXPECT_TRUE(p.CanPlay());
    EXPECT_EQ(device.commands, QStringList{"status cd mode"});
    // Waits for the position to reach one second, which relies on the sink's real-time pacing.
    EXPECT_TRUE(testsupport::WaitUntil([&p] { return p.GetCDSeconds() >= 1; })) << "the position never moves";
    p.PausePlay();
    const qint16 held = p.GetCDSeconds();
    // 300 ms of pause must leave the seconds unchanged.
    QThread::msleep(300);
    EXPECT_EQ(p.GetCDSeconds(), held);
    // Seeking while paused stops, seeks and plays, so the disc is playing again, on track 2.
    p.SeekCDtoX(2);
    EXPECT_EQ(p.CheckIfPlaying(), 1);
    EXPECT_EQ(p.GetCurTrack(), 2);
    p.StopPlay();
    EXPECT_EQ(p.CheckIfPlaying(), 0);

    // The door open: no media, so no playable disc.
    p.EjectCD();
    EXPECT_FALSE(p.CheckCD());
    p.LoadCD();
    EXPECT_TRUE(p.CheckCD());

    // "close all" closes the device: queries then fail and read as 0.
    p.UnloadAll();
    EXPECT_EQ(p.GetNumTracks(), 0);
    EXPECT_FALSE(p.CheckCD());

    // A data-only disc is present but does not play.
    p.ReadyDevice(QString(dataLetter));
    // ReadyDevice closes all and reopens under the same alias, so the data drive is queried
    // through the same commands.
    EXPECT_FALSE(p.CheckCD());
}

}  // namespace

// The media-graph layer: durations measured by GStreamer without a sound device.

#include "platform/media/media.h"
#include "tests/tags/tagtest.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

// Asks ffprobe for the container duration alone, with no header or key. A run that prints nothing
// parses as 0.
double FfprobeDuration(const QString& path) {
    const auto r = testsupport::Run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                     QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                     path});
    return r.out.trimmed().toDouble();
}

TEST(Media, DurationsOfFiles) {
    ASSERT_TRUE(media::Init());
    ASSERT_TRUE(media::Init());  // once is enough; again is harmless
    // A fakesink that does not sync consumes buffers as fast as they come, so nothing needs a
    // sound device or real time.
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    // One constant-bitrate encode and one variable-bitrate encode, both checked against ffprobe
    // within 0.1 s.
    for (const QStringList& lame : {QStringList{"-b", "128"}, QStringList{"-V", "2"}}) {
        const QString mp3 = Mp3(lame, 4.2);
        const double reference = FfprobeDuration(mp3);
        EXPECT_NEAR(media::FileDuration(mp3), reference, 0.1);
        media::Graph graph;
        ASSERT_TRUE(graph.RenderFile(mp3));
        EXPECT_TRUE(graph.IsRendered());
        EXPECT_NEAR(graph.Duration(), reference, 0.1);
    }
}

TEST(Media, FilesThatCannotBeMeasured) {
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    const QString junk = Scratch() + QStringLiteral("/junk.mp3");
    testsupport::WriteAll(junk, QByteArray(3000, 'j'));
    // A negative duration is the failure signal, both for 3000 undecodable bytes and for a path
    // with nothing there.
    EXPECT_LT(media::FileDuration(junk), 0);
    EXPECT_LT(media::FileDuration(Scratch() + QStringLiteral("/missing.mp3")), 0);
    media::Graph graph;
    EXPECT_FALSE(graph.RenderFile(junk));
    EXPECT_LT(graph.Duration(), 0);
}

TEST(Media, GraphRunsPausesStopsSeeksAndReadsBackVolumeAndBalance) {
    // Real time, so that the position moves as a listener hears it.
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));
    const QString mp3 = Mp3({"-b", "128"}, 5.0);
    media::Graph graph;
    // The State results seen here are -1 with no file, 0 when rendered or stopped, 1 when paused
    // and 2 when running.
    EXPECT_EQ(graph.State(20), -1);  // no file yet
    EXPECT_FALSE(graph.Run());
    ASSERT_TRUE(graph.RenderFile(mp3));
    EXPECT_EQ(graph.State(20), 0);  // rendered, not started
    ASSERT_TRUE(graph.Run());
    EXPECT_EQ(graph.State(20), 2);
    QTest::qWait(400);
    ASSERT_TRUE(graph.Pause());
    EXPECT_EQ(graph.State(20), 1);
    const double paused = graph.Position();
    // After about 400 ms of real-time play, the paused position must fall between 0.2 and 2.0 s.
    EXPECT_GT(paused, 0.2);
    EXPECT_LT(paused, 2.0);
    QTest::qWait(200);
    // A paused graph must not advance during the 200 ms wait.
    EXPECT_NEAR(graph.Position(), paused, 0.05);
    ASSERT_TRUE(graph.SetPosition(3.0));
    // Called with a larger argument after the seek, before the position is read back.
    graph.State(1000);
    EXPECT_NEAR(graph.Position(), 3.0, 0.1);
    ASSERT_TRUE(graph.Stop());
    EXPECT_EQ(graph.State(20), 0);
    EXPECT_NEAR(graph.Position(), 3.0, 0.1);  // a stopped graph keeps its place

    struct Volume {
        int set, read;
    } volumes[] = {{0, 0}, {-1400, -1400}, {-7000, -7000}, {-10000, -10000}, {500, 0}};
    for (const Volume& v : volumes) {
        ASSERT_TRUE(graph.SetVolume(v.set));
        EXPECT_EQ(graph.Volume(), v.read) << v.set;
    }
    for (int balance : {-10000, -2400, 0, 10000}) {
        ASSERT_TRUE(graph.SetBalance(balance));
        EXPECT_EQ(graph.Balance(), balance);
    }

    // Played out faster than real time: the graph stays running at its duration.
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    media::Graph fast;
    ASSERT_TRUE(fast.RenderFile(mp3));
    ASSERT_TRUE(fast.Run());
    QElapsedTimer clock;
    clock.start();
    while (fast.Position() < fast.Duration() - 0.5 && clock.elapsed() < 5000) QTest::qWait(10);
    EXPECT_NEAR(fast.Position(), fast.Duration(), 0.5);
    // Reaching the end of the stream does not leave the running state.
    EXPECT_EQ(fast.State(20), 2);
}

}  // namespace

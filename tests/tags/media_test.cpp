// The media-graph layer: durations measured by GStreamer without a sound device.

#include "platform/media/media.h"
#include "tests/tags/tagtest.h"

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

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
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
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
    EXPECT_LT(media::FileDuration(junk), 0);
    EXPECT_LT(media::FileDuration(Scratch() + QStringLiteral("/missing.mp3")), 0);
    media::Graph graph;
    EXPECT_FALSE(graph.RenderFile(junk));
    EXPECT_LT(graph.Duration(), 0);
}

}  // namespace

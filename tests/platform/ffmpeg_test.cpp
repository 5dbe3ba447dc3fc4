// FFmpeg's libraries are loaded at their first use, not when the program starts.

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/wmf/wmf.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether a library whose file name starts with `name` is mapped into this process.
bool Mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = maps.readAll();
    return text.contains(QByteArray("/") + name);
}

// What a process that has not used FFmpeg yet sees before and after its first use: the first
// check that does not hold, or nothing.
std::string FirstUseFailure() {
    if (Mapped("libavcodec.so")) return "libavcodec is linked into the program instead of loaded when used";
    if (Mapped("libavformat.so") || Mapped("libswresample.so")) return "libavformat or libswresample mapped before use";
    if (ffmpeg::Loaded()) return "loaded before use";
    // A first call through a layer that uses them (the WMA encoders are FFmpeg's).
    if (!wmf::EncodersAvailable()) return "no WMA encoders";
    if (!ffmpeg::Loaded()) return "not loaded by the first use";
    if (!Mapped("libavcodec.so") || !Mapped("libavformat.so")) return "the libraries are not mapped after the first use";
    QString reason = QStringLiteral("untouched");
    if (!ffmpeg::Load(&reason) || reason != QStringLiteral("untouched")) return "a second load did not find them loaded";
    return {};
}

// The libraries stay loaded once they are: the checks run in a fresh process of this program
// (GoogleTest runs it again for this test alone), whatever this process has loaded already.
TEST(FFmpeg, TheLibrariesAreLoadedByTheirFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = FirstUseFailure();
            std::fprintf(stderr, "%s\n", failure.empty() ? "fresh process: ok" : failure.c_str());
            std::fflush(stderr);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "fresh process: ok");
}

}  // namespace

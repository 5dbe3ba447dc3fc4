// FFmpeg's libraries are loaded at their first use, not when the program starts.

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/wmf/wmf.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

namespace {

// Whether a library whose file name starts with `name` is mapped into this process.
bool Mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = maps.readAll();
    return text.contains(QByteArray("/") + name);
}

// One test: the order matters, as the libraries stay loaded once they are.
TEST(FFmpeg, TheLibrariesAreLoadedByTheirFirstUse) {
    ASSERT_FALSE(Mapped("libavcodec.so")) << "linked into the program instead of loaded when used";
    EXPECT_FALSE(Mapped("libavformat.so"));
    EXPECT_FALSE(Mapped("libswresample.so"));
    EXPECT_FALSE(ffmpeg::Loaded());

    // A first call through a layer that uses them (the WMA encoders are FFmpeg's).
    EXPECT_TRUE(wmf::EncodersAvailable());
    EXPECT_TRUE(ffmpeg::Loaded());
    EXPECT_TRUE(Mapped("libavcodec.so"));
    EXPECT_TRUE(Mapped("libavformat.so"));

    QString reason = QStringLiteral("untouched");
    EXPECT_TRUE(ffmpeg::Load(&reason));
    EXPECT_EQ(reason, QStringLiteral("untouched"));
}

}  // namespace

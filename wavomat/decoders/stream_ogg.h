#pragma once
// The Ogg Vorbis source decoder: vorbisfile over libvorbis and libogg, loaded by soname when the
// decoder is made (platform/vorbis). It delivers 16-bit signed little-endian PCM, reports the
// stream's rate, channels, nominal bit rate and length, and lists six Vorbis comments as tags
// (UTF-8 by their format; a value that is not valid UTF-8 is read as ISO-8859-1).
//
// A stream on which the library keeps reporting damage ends after kMaxReadFailures failed
// reads in a row, so that a conversion of it always finishes.

#include "wavomat/decoders/sound_stream.h"

#include <memory>

namespace vorbis {
class Libraries;
}

namespace wavomat {

class StreamOGG : public ISoundStream, public ISoundInfo {
public:
    static constexpr int kMaxReadFailures = 100;

    StreamOGG();
    ~StreamOGG() override;

    ISoundInfo& Info() override { return *this; }
    QStringList Extensions() const override { return {QStringLiteral("ogg")}; }
    bool EndOfStream() const override { return ended_; }
    bool Seekable() const override { return true; }
    const QByteArray& WFXPointer() const override { return format_; }
    qint32 OpenSource(const QString& source) override;
    qint32 CloseSource() override;
    qint32 Read(void* buffer, qint32 bytes, qint32& bytesRead) override;
    qint32 SeekTo(qint32 value, qint32& mode) override;

    const StreamTags& Tags() const override { return tags_; }
    bool Force16Bit() const override { return true; }
    qint32 samplerate() const override { return rate_; }
    qint16 channels() const override { return channels_; }
    qint16 bitspersample() const override { return 16; }
    qint32 Bitrate() const override { return bitrate_; }
    qint32 position() const override { return position_; }
    qint32 Duration() const override { return duration_; }

    // A Vorbis comment value as text: UTF-8, or ISO-8859-1 when the bytes are not valid UTF-8.
    static QString CommentText(const char* value);

private:
    QString LookUp(const char* key);

    std::unique_ptr<vorbis::Libraries> libs_;
    struct State;
    std::unique_ptr<State> state_;  // the library's file record while a file is open
    qint32 rate_ = 0;
    qint16 channels_ = 0;
    qint32 bitrate_ = 0;
    qint32 duration_ = 0;
    qint32 position_ = 0;
    int failures_ = 0;
    bool ended_ = false;
    QByteArray format_;
    StreamTags tags_;
};

}  // namespace wavomat

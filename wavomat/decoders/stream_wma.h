#pragma once
// The Windows Media Audio source decoder: the platform's reader (platform/wmf) decodes the file
// to 16-bit PCM, which Read hands out as a byte stream; the file's header attributes, read by
// our own reader of the ASF header objects, are listed as tags after any ID3 pairs. It names
// the extensions "wma" and "mp3"; since the control asks the MP3 decoder first, it serves WMA
// files only.
//
// Every opening clears the duration, bit rate, seekable flag and tags first; a file without a
// "Duration" attribute takes the duration of its audio stream.

#include "wavomat/decoders/sound_stream.h"

#include "platform/wmf/wmf.h"

namespace wavomat {

class StreamWMA : public ISoundStream, public ISoundInfo {
public:
    StreamWMA() = default;
    ~StreamWMA() override { CloseSource(); }

    ISoundInfo& Info() override { return *this; }
    QStringList Extensions() const override { return {QStringLiteral("wma"), QStringLiteral("mp3")}; }
    bool EndOfStream() const override { return ended_; }
    bool Seekable() const override { return seekable_; }
    const QByteArray& WFXPointer() const override { return format_; }
    qint32 OpenSource(const QString& source) override;
    qint32 CloseSource() override;
    qint32 Read(void* buffer, qint32 bytes, qint32& bytesRead) override;
    qint32 SeekTo(qint32 value, qint32& mode) override;

    const StreamTags& Tags() const override { return tags_; }
    bool Force16Bit() const override { return true; }
    qint32 samplerate() const override { return reader_.SampleRate(); }
    qint16 channels() const override { return qint16(reader_.Channels()); }
    qint16 bitspersample() const override { return 16; }
    qint32 Bitrate() const override { return bitrate_; }
    qint32 position() const override;
    qint32 Duration() const override;

private:
    bool ReadNextSample();

    wmf::WmaReader reader_;
    QByteArray sample_;
    qsizetype offset_ = 0;
    qint64 position_ = 0;  // 100-ns units
    qint64 duration_ = 0;  // 100-ns units
    qint32 bitrate_ = 0;
    bool seekable_ = false;
    bool ended_ = false;
    QByteArray format_;
    StreamTags tags_;
};

}  // namespace wavomat

#pragma once
// The Monkey's Audio source decoder: PCM at the file's own rate, channels and depth through the
// Monkey's Audio layer, and the file's APE tag read into the tag list.

#include "wavomat/decoders/sound_stream.h"

#include "platform/ape/ape.h"

namespace wavomat {

class StreamAPE : public ISoundStream, public ISoundInfo {
public:
    StreamAPE() = default;
    ~StreamAPE() override { CloseSource(); }

    ISoundInfo& Info() override { return *this; }
    QStringList Extensions() const override { return {QStringLiteral("ape")}; }
    bool EndOfStream() const override { return ended_; }
    bool Seekable() const override { return true; }
    const QByteArray& WFXPointer() const override { return format_; }
    qint32 OpenSource(const QString& source) override;
    qint32 CloseSource() override;
    qint32 Read(void* buffer, qint32 bytes, qint32& bytesRead) override;
    qint32 SeekTo(qint32 value, qint32& mode) override;

    const StreamTags& Tags() const override { return tags_; }
    bool Force16Bit() const override { return false; }
    qint32 samplerate() const override { return sampleRate_; }
    qint16 channels() const override { return channels_; }
    qint16 bitspersample() const override { return bits_; }
    qint32 Bitrate() const override { return qint32(qint64(averageBitrate_) * 1000); }
    qint32 position() const override;
    qint32 Duration() const override { return duration_; }

    // Bytes per block as the layer states it (kept; reading goes by the format record).
    qint32 LibraryBlockAlign() const { return blockAlign_; }
    qint32 TotalBlocks() const { return totalBlocks_; }

private:
    ape::Decompressor* decompressor_ = nullptr;
    qint32 sampleRate_ = 0;
    qint16 channels_ = 0;
    qint16 bits_ = 0;
    qint32 averageBitrate_ = 0;
    qint32 duration_ = 0;
    qint32 totalBlocks_ = 0;
    qint32 blockAlign_ = 0;
    QByteArray format_;
    bool ended_ = false;
    StreamTags tags_;
};

}  // namespace wavomat

#pragma once
// The MP3 encoder: writes MPEG audio Layer III through the LAME encoder's stream interface
// (platform/lame, libmp3lame loaded by name when the encoder is made), lets LAME complete its
// VBR header in the first frame, then adds an ID3v1.1 record and an ID3v2.3 tag with the seven
// tag texts. All of it happens in the new file beside the destination, which replaces the
// destination only when every step succeeded.

#include "wavomat/encoders/encoder.h"

#include "platform/lame/lame.h"

#include <vector>

namespace wavomat {

class EncoderMP3 : public IEncoder {
public:
    EncoderMP3();
    ~EncoderMP3() override;

    QString Extension() const override { return QStringLiteral("mp3"); }
    qint32 DeInit() override;
    qint32 Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                qint32& cbPCMData) override;
    qint32 Encode(const void* ptr, qint32 bytes) override;
    void Abandon() override;

    bool VBR() const { return config_.bEnableVBR != 0; }
    void SetVBR(bool on) { config_.bEnableVBR = on ? 1 : 0; }
    qint32 Bitrate() const { return qint32(config_.dwBitrate); }
    void SetBitrate(qint32 v) { config_.dwBitrate = quint32(v); }
    qint32 VBRMaxBitrate() const { return qint32(config_.dwMaxBitrate); }
    void SetVBRMaxBitrate(qint32 v) { config_.dwMaxBitrate = quint32(v); }
    qint32 VBRQuality() const { return config_.nVBRQuality; }
    void SetVBRQuality(qint32 v) { config_.nVBRQuality = v; }

    // The record as the last Init gave it to LAME.
    const lame::BE_CONFIG& Config() const { return config_; }

private:
    bool WriteTags(const QString& path) const;
    void Release();

    lame::BeInterface lame_;
    lame::BE_CONFIG config_;
    lame::HBE_STREAM stream_ = nullptr;
    std::vector<quint8> output_;
    TargetFile file_;
};

}  // namespace wavomat

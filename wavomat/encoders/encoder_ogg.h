#pragma once
// The Ogg Vorbis encoder: libvorbis analysis with the libvorbisenc set-up (quality or bit-rate
// mode), libogg pages, loaded by soname when the encoder is made (platform/vorbis). The three
// header packets, the comment header holding the tag texts as UTF-8, go on pages of their own
// before any audio. All of it is written into the new file beside the destination, which
// replaces the destination only when the stream is finished.

#include "wavomat/encoders/encoder.h"

#include <memory>

namespace vorbis {
class Libraries;
}

namespace wavomat {

class EncoderOGG : public IEncoder {
public:
    // The largest block Encode takes.
    static constexpr qint32 kBlockBytes = 16384;

    EncoderOGG();
    ~EncoderOGG() override;

    QString Extension() const override { return QStringLiteral("ogg"); }
    qint32 DeInit() override;
    qint32 Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                qint32& cbPCMData) override;
    qint32 Encode(const void* ptr, qint32 bytes) override;
    void Abandon() override;

    // 1 quality mode, 0 bit-rate mode; any other value makes Init fail.
    qint32 EncoderMode() const { return mode_; }
    void SetEncoderMode(qint32 v) { mode_ = v; }
    // 0 to 1; other values are ignored.
    float Quality() const { return quality_; }
    void SetQuality(float v) {
        if (v >= 0.0f && v <= 1.0f) quality_ = v;
    }
    qint32 BitrateNominal() const { return nominal_; }
    void SetBitrateNominal(qint32 v) { nominal_ = v; }
    qint32 BitrateMinimal() const { return minimal_; }
    void SetBitrateMinimal(qint32 v) { minimal_ = v; }
    qint32 BitrateMaximal() const { return maximal_; }
    void SetBitrateMaximal(qint32 v) { maximal_ = v; }

private:
    struct State;
    bool EncodeBlocks();
    bool WritePages(bool flush);
    void Release();

    std::unique_ptr<vorbis::Libraries> libs_;
    std::unique_ptr<State> state_;
    qint32 mode_ = 1;
    float quality_ = 0.4f;
    qint32 nominal_ = 128000;
    qint32 minimal_ = -1;
    qint32 maximal_ = -1;
    qint16 channels_ = 0;
    bool writeFailed_ = false;
    TargetFile file_;
};

}  // namespace wavomat

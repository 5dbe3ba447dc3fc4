#pragma once
// The MP3 encoder. Its engine is not part of this build yet: Init refuses with 4. Its settings
// are kept as the control gives them.

#include "wavomat/encoders/encoder.h"

namespace wavomat {

class EncoderMP3 : public UnavailableEncoder {
public:
    EncoderMP3() : UnavailableEncoder(QStringLiteral("mp3")) {}
    bool VBR() const { return vbr_; }
    void SetVBR(bool on) { vbr_ = on; }
    qint32 Bitrate() const { return bitrate_; }
    void SetBitrate(qint32 v) { bitrate_ = v; }
    qint32 VBRMaxBitrate() const { return maxBitrate_; }
    void SetVBRMaxBitrate(qint32 v) { maxBitrate_ = v; }
    qint32 VBRQuality() const { return quality_; }
    void SetVBRQuality(qint32 v) { quality_ = v; }

private:
    bool vbr_ = false;
    qint32 bitrate_ = 0;
    qint32 maxBitrate_ = 0;
    qint32 quality_ = 0;
};

}  // namespace wavomat

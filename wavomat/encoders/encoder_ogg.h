#pragma once
// The Ogg Vorbis encoder. Its engine is not part of this build yet: Init refuses with 4. Its
// settings are kept as the control gives them.

#include "wavomat/encoders/encoder.h"

namespace wavomat {

class EncoderOGG : public UnavailableEncoder {
public:
    EncoderOGG() : UnavailableEncoder(QStringLiteral("ogg")) {}
    // 1 quality mode, 0 bit-rate mode.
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
    qint32 mode_ = 1;
    float quality_ = 0.4f;
    qint32 nominal_ = 128000;
    qint32 minimal_ = -1;
    qint32 maximal_ = -1;
};

}  // namespace wavomat

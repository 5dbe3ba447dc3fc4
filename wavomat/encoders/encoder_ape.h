#pragma once
// The Monkey's Audio encoder. Its engine is not part of this build yet: Init refuses with 4.

#include "wavomat/encoders/encoder.h"

namespace wavomat {

class EncoderAPE : public UnavailableEncoder {
public:
    EncoderAPE() : UnavailableEncoder(QStringLiteral("ape")) {}
    qint32 CompressionLevel() const { return level_; }
    void SetCompressionLevel(qint32 v) { level_ = v; }

private:
    qint32 level_ = 0;
};

}  // namespace wavomat

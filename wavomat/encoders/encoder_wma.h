#pragma once
// The WMA encoder. Its engine is not part of this build yet: it lists no codecs, so no format
// can be selected, and Init refuses with 4.

#include "wavomat/encoders/encoder.h"

namespace wavomat {

class EncoderWMA : public UnavailableEncoder {
public:
    EncoderWMA() : UnavailableEncoder(QStringLiteral("wma")) {}
    qint32 CodecsCount() const { return 0; }
    QString codecname(qint32) const { return {}; }
    qint32 CodecFormatCount(qint32) const { return 0; }
    QString CodecFormatName(qint32, qint32) const { return {}; }
    // True and the pair kept when both indexes name a listed codec format.
    bool SelectFormat(qint32 codec, qint32 format) {
        if (codec < 0 || codec >= CodecsCount() || format < 0 || format >= CodecFormatCount(codec)) return false;
        codec_ = codec;
        format_ = format;
        return true;
    }

private:
    qint32 codec_ = -1;
    qint32 format_ = -1;
};

}  // namespace wavomat

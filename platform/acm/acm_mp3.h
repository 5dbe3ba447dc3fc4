#pragma once
// Inside the conversion streams: MPEG Layer-3 to 16-bit PCM over libmpg123 in feed mode.
//
// The output is fixed to the source record's rate and channels, gapless trimming is off (every
// decoded sample is given out, as the frames hold them), and bytes that are no frame (an ID3v1
// record after the last frame, junk) are passed over by the decoder's resynchronisation.
//
// The decoder takes source bytes only while it needs them to fill the destination, so what it
// holds back is never more than a frame; the size query asks for so few source bytes that
// whatever they and that frame decode to fits into the destination of the same call, also at
// the end of the stream.

#include "platform/acm/acm.h"

#include <memory>

struct mpg123_handle_struct;

namespace acm {

class Mp3Decoder {
public:
    static std::unique_ptr<Mp3Decoder> Open(const WaveFormat& source, const WaveFormat& destination);
    ~Mp3Decoder();
    int Size(quint32 input, quint32* output, quint32 direction) const;
    int Convert(StreamHeader* header);

private:
    Mp3Decoder() = default;
    mpg123_handle_struct* handle_ = nullptr;
    quint32 blockAlign_ = 0;
    quint32 channels_ = 0;
};

}  // namespace acm

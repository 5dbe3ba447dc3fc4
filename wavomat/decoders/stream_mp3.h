#pragma once
// The MPEG Layer-3 source decoder. Its engine is not part of this build yet: it serves its
// extensions and refuses every file with 4.

#include "wavomat/decoders/sound_stream.h"

namespace wavomat {

class StreamMP3 : public UnavailableStream {
public:
    StreamMP3() : UnavailableStream({QStringLiteral("mp3")}, true) {}
};

}  // namespace wavomat

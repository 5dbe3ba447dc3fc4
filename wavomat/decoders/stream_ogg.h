#pragma once
// The Ogg Vorbis source decoder. Its engine is not part of this build yet: it serves its
// extensions and refuses every file with 4.

#include "wavomat/decoders/sound_stream.h"

namespace wavomat {

class StreamOGG : public UnavailableStream {
public:
    StreamOGG() : UnavailableStream({QStringLiteral("ogg")}, true) {}
};

}  // namespace wavomat

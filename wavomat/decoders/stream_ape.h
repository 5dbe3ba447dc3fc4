#pragma once
// The Monkey's Audio source decoder. Its engine is not part of this build yet: it serves its
// extensions and refuses every file with 4.

#include "wavomat/decoders/sound_stream.h"

namespace wavomat {

class StreamAPE : public UnavailableStream {
public:
    StreamAPE() : UnavailableStream({QStringLiteral("ape")}, false) {}
};

}  // namespace wavomat

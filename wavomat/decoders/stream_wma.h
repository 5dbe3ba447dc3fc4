#pragma once
// The Windows Media Audio source decoder. Its engine is not part of this build yet: it serves its
// extensions and refuses every file with 4.

#include "wavomat/decoders/sound_stream.h"

namespace wavomat {

class StreamWMA : public UnavailableStream {
public:
    StreamWMA() : UnavailableStream({QStringLiteral("wma"), QStringLiteral("mp3")}, true) {}
};

}  // namespace wavomat

// Feeds the RIFF walk, the WAV decoder (open, read to the end, seek, the description) and the
// PCM preparation over what the decoder delivers.

#include "wavomat/decoders/stream_wav.h"
#include "wavomat/pcm_preparator.h"

#include "platform/automation/automation.h"

#include "fuzz/wavomat/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzinput::Write("input.wav", data, size);
    for (const char* name : {"fmt ", "data", "LIST"}) {
        const wavomat::RiffChunk chunk = wavomat::FindRiffChunk(path, name);
        if (chunk.offset != 0 && (chunk.offset < 0 || qint64(chunk.offset) + chunk.size > qint64(size))) std::abort();
    }
    wavomat::StreamWAV wav;
    if (wav.OpenSource(path) != wavomat::kStreamOk) return 0;
    try {
        wav.Duration();
        wav.position();
    } catch (const automation::CallFailure&) {
    }
    // Through the preparation, as a conversion reads it.
    {
        wavomat::PCMPreparator prep;
        if (prep.InitConversion(&wav, nullptr, size & 1)) {
            char buffer[16384];
            for (int blocks = 0; blocks < 4096 && !prep.EndOfStream(); ++blocks) {
                qint32 got = 0;
                prep.GetSamples(buffer, sizeof buffer, got);
            }
            prep.CloseConverter();
        }
    }
    qint32 mode = 0;
    wav.SeekTo(50, mode);
    char buffer[4096];
    qint32 got = 0;
    for (int reads = 0; reads < 100000 && wav.Read(buffer, sizeof buffer, got) == wavomat::kStreamOk; ++reads) {
    }
    wav.CloseSource();
    return 0;
}

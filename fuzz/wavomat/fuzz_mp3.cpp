// Feeds the converter's ID3 module (ID3v1 record, ID3v2 tags at the start and appended) and the
// MP3 decoder (frame search, Xing header, duration, position, seeking, reading) with the MPEG
// Layer-3 conversion stream behind the PCM preparation, as a conversion reads a file.

#include "wavomat/decoders/stream_mp3.h"
#include "wavomat/id3.h"
#include "wavomat/pcm_preparator.h"

#include "fuzz/wavomat/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzinput::Write("input.mp3", data, size);
    wavomat::ID3TagData tag;
    wavomat::modID3Tags::ReadID3v1(path, tag);
    wavomat::modID3Tags::ReadID3v2(path, tag);
    // Sizes are bounded by the file.
    if (tag.TagSize < 0 || qint64(tag.TagOffset) + tag.TagSize > qint64(size)) std::abort();
    wavomat::StreamMP3 mp3;
    if (mp3.OpenSource(path) != wavomat::kStreamOk) return 0;
    if (mp3.FirstFrameOffset() < 0 || qint64(mp3.FirstFrameOffset()) >= qint64(size)) std::abort();
    mp3.Duration();
    mp3.position();
    mp3.Bitrate();
    {
        wavomat::PCMPreparator prep;
        if (prep.InitConversion(&mp3, nullptr, true)) {
            char buffer[16384];
            for (int blocks = 0; blocks < 4096 && !prep.EndOfStream(); ++blocks) {
                qint32 got = 0;
                prep.GetSamples(buffer, sizeof buffer, got);
                mp3.position();
            }
            prep.CloseConverter();
        }
    }
    for (qint32 percent : {0, 37, 99, 100}) {
        qint32 mode = 0;
        mp3.SeekTo(percent, mode);
        mp3.position();
    }
    qint32 mode = 1;
    mp3.SeekTo(1, mode);
    char buffer[4096];
    qint32 got = 0;
    for (int reads = 0; reads < 100000 && mp3.Read(buffer, sizeof buffer, got) == wavomat::kStreamOk; ++reads) {
    }
    mp3.CloseSource();
    return 0;
}

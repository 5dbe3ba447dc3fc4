// Feeds the MPEG frame search, header parser, frame count, durations and the tag-free copy.

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "fuzz/tags/fuzz_common.h"

#include <cstddef>
#include <cstdint>

// AudioStart's offset for the same file is where the MPEG info search begins, and the offset that
// search returns is the one the header parser is given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzztags::WriteInput(data, size);
    MpegInfo info;
    const qint64 first = ReadMpegInfo(path, info, AudioStart(path));
    MpegFrameHeader header;
    // The header parse runs only when the info read has marked itself valid.
    if (info.Valid) ParseMpegFrameHeader(path, header, first);
    CountMpegFrames(path);
    GetFrameDuration(path);
    IsMpeg1Layer3(path);
    EditorTagSet = EditorTagSetType();
    // Odd input sizes set the panel time text and even sizes leave it empty, so the text builders
    // below run with both states.
    Tag2Panel.TimeText = (size & 1) ? QStringLiteral("01:02:03") : QString();
    BuildMpegInfoText(path);
    GetTrackTimeText(path);
    GetTrackSeconds(path);
    CopyAudioWithoutId3v2(path, DataFolder + QStringLiteral("Play00.mp3"));
    return 0;
}

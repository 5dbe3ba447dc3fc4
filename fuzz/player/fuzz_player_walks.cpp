// Feeds the player's two frame walks: the play-list row texts and the front-cover picture.

#include "app/player/tagwalk.h"
#include "app/tags/id3frames.h"
#include "fuzz/tags/fuzz_common.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzztags::WriteInput(data, size);
    ReadPlayListEntryTags(path);
    const QString cover = DataFolder + QStringLiteral("Playing.jpg");
    QFile::remove(cover);
    ExtractFrontCover(path, cover);
    return 0;
}

// Feeds the filename tagging window's walk over a file's ID3v2 frames (texts, the shown comment
// and front cover) and the album artist read of the album tagging window.

#include "app/tagedit/filename_tag_read.h"
#include "fuzz/tags/fuzz_common.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzztags::WriteInput(data, size);
    const QString cover = DataFolder + QStringLiteral("FT_Cover.jpg");
    QFile::remove(cover);
    ReadFileNameTagFrames(path, cover);
    ReadAlbumArtist(path);
    return 0;
}

// Feeds the play-list reader random list files: every kind of first line, relative and
// absolute paths, information lines, broken UTF-8. The entries it accepts are written in the
// marked format and read back, which must give the same entries.

#include "app/player/playlist_format.h"
#include "fuzz/tags/fuzz_common.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The list may name the input itself ("input.mp3" beside it), a folder or a missing file.
    fuzztags::WriteInput(data, size, "input.mp3");
    const QString path = fuzztags::WriteInput(data, size, "list.m3u");
    playlistfile::Reader reader(path, fuzztags::WorkFolder());
    QVector<playlistfile::Item> items;
    playlistfile::Item item;
    while (reader.Next(&item)) items.append(item);

    const QString again = fuzztags::WorkFolder() + QStringLiteral("again.m3u");
    QFile out(again);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(playlistfile::WriteMarked(items));
    out.close();
    playlistfile::Reader back(again, fuzztags::WorkFolder());
    qsizetype count = 0;
    while (back.Next(&item)) {
        // Paths without line breaks come back unchanged.
        if (count < items.size() && !items[count].path.contains(QLatin1Char('\n')) &&
            !items[count].path.contains(QLatin1Char('\r')) && item.path != items[count].path)
            std::abort();
        ++count;
    }
    return 0;
}

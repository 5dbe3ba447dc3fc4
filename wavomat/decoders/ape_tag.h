#pragma once
// The APE tag at the end of a Monkey's Audio file: reading its items as texts, and building the
// tag that the APE encoder appends. Texts are ISO-8859-1, one byte per character.

#include "wavomat/decoders/sound_stream.h"
#include "wavomat/fileio.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace wavomat {

inline constexpr qint32 kAPETagFooterBytes = 32;
inline constexpr quint32 kAPETagVersion = 1000;

enum class APETagRead {
    Read,       // the items are in the list (none when the file has no tag at its very end)
    PastBlock,  // an item runs past the tag's bytes
};

// Reads the tag whose footer is the file's last 32 bytes into `tags` (cleared first). A footer
// whose tag size is below 32 or beyond the file is no tag; an item count that the tag's bytes
// cannot hold, and items that run past those bytes, give PastBlock. Nothing outside the tag's
// bytes is read.
APETagRead ReadAPETag(const FileRecord& file, StreamTags& tags);

// The items (key, value) followed by a footer: no header, version 1000, flags 0.
QByteArray BuildAPETag(const QList<QPair<QString, QString>>& items);

}  // namespace wavomat

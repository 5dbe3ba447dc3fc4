/*
 * Reads and writes the APE tag that sits at the very end of a file. ReadAPETag checks the last 32
 * bytes for the "APETAGEX" footer and takes the tag size and item count from it. It then loads the
 * item bytes just before the footer and walks them; each item is a value size, flags, a zero-ended
 * key and the value. BuildAPETag writes that same layout and ends it with a matching footer, so
 * what it builds reads back through ReadAPETag.
 */
#include "wavomat/decoders/ape_tag.h"

#include <QtEndian>

#include <cstring>

namespace wavomat {

namespace {

// The smallest item: value size, flags and the key's closing zero byte.
constexpr qint64 kSmallestItem = 4 + 4 + 1;

}  // namespace

APETagRead ReadAPETag(const FileRecord& file, StreamTags& tags) {
    tags.Clear();
    const qint64 length = FileLength(file);
    if (length < kAPETagFooterBytes) return APETagRead::Read;
    uchar footer[kAPETagFooterBytes];
    if (FileSeek(file, qint32(length - kAPETagFooterBytes), FileSeekFrom::Begin) < 0 ||
        FileRead(file, footer, kAPETagFooterBytes) != kAPETagFooterBytes || std::memcmp(footer, "APETAGEX", 8) != 0)
        return APETagRead::Read;
    const quint32 size = qFromLittleEndian<quint32>(footer + 12);
    const quint32 count = qFromLittleEndian<quint32>(footer + 16);
    // The size counts the footer too, so a size of 32 means a tag with no items.
    if (size < quint32(kAPETagFooterBytes) || qint64(size) > length) return APETagRead::Read;
    // The items lie before the footer, within the tag's size.
    const qint64 itemBytes = qint64(size) - kAPETagFooterBytes;
    // Checked before allocating: 3 items need at least 27 bytes, so a count that large cannot fit
    // in, say, 20 item bytes.
    if (qint64(count) * kSmallestItem > itemBytes) return APETagRead::PastBlock;
    QByteArray block(qsizetype(itemBytes), '\0');
    // The tag begins size bytes before the end, and its first size-32 bytes are the items.
    if (FileSeek(file, qint32(length - size), FileSeekFrom::Begin) < 0 ||
        FileRead(file, block.data(), qint32(itemBytes)) != qint32(itemBytes))
        return APETagRead::PastBlock;
    const auto* p = reinterpret_cast<const uchar*>(block.constData());
    qint64 at = 0;
    for (quint32 i = 0; i < count; ++i) {
        // Each item starts with an 8-byte value size and flags.
        if (itemBytes - at < 8) return APETagRead::PastBlock;
        const quint32 valueSize = qFromLittleEndian<quint32>(p + at);
        at += 8;
        // The search for the key's closing zero stays inside the block, so a key with no closing
        // zero gives PastBlock.
        const void* zero = std::memchr(p + at, 0, size_t(itemBytes - at));
        if (!zero) return APETagRead::PastBlock;
        const qint64 keyLength = static_cast<const uchar*>(zero) - (p + at);
        const QString key = QString::fromLatin1(block.constData() + at, qsizetype(keyLength));
        at += keyLength + 1;
        // The value must fit in the bytes left in the block.
        if (qint64(valueSize) > itemBytes - at) return APETagRead::PastBlock;
        const QString value = CutAtZero(QString::fromLatin1(block.constData() + at, qsizetype(valueSize)));
        at += valueSize;
        tags.Add(key, value);
    }
    return APETagRead::Read;
}

QByteArray BuildAPETag(const QList<QPair<QString, QString>>& items) {
    QByteArray tag;
    for (const auto& [key, text] : items) {
        const QByteArray value = text.toLatin1();
        uchar head[8];
        // The size counts the closing zero appended below, so "Rock" is stored as 5.
        qToLittleEndian<quint32>(quint32(value.size() + 1), head);
        qToLittleEndian<quint32>(0, head + 4);
        tag.append(reinterpret_cast<const char*>(head), 8);
        tag.append(key.toLatin1());
        tag.append('\0');
        tag.append(value);
        tag.append('\0');
    }
    // Zero-filled, so the flags and the footer's last bytes stay 0.
    uchar footer[kAPETagFooterBytes] = {};
    std::memcpy(footer, "APETAGEX", 8);
    qToLittleEndian<quint32>(kAPETagVersion, footer + 8);
    // Items plus footer, the same size that ReadAPETag subtracts 32 from.
    qToLittleEndian<quint32>(quint32(tag.size() + kAPETagFooterBytes), footer + 12);
    qToLittleEndian<quint32>(quint32(items.size()), footer + 16);
    tag.append(reinterpret_cast<const char*>(footer), kAPETagFooterBytes);
    return tag;
}

}  // namespace wavomat

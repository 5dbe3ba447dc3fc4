/*
 * Builds ID3v2.3 tags byte by byte for the player tests. Frame lays out the ten-byte frame header
 * in front of a body, and TextFrame, PictureFrame and LyricsFrame build bodies of encoding 0 and
 * pass them through Frame. Tag wraps the joined frames in a tag header whose syncsafe size counts
 * an optional extended header, the frames and the padding. Jpeg and JpegOf produce picture bytes
 * for PictureFrame, and WriteTaggedTone puts a finished tag in front of an MP3 tone made beside
 * the target file.
 */
#include "tests/player/tagbuild.h"

#include "tests/support/support.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>

namespace tagbuild {

namespace {

QByteArray BigEndian(quint32 v) {
    QByteArray b(4, '\0');
    // Most significant byte first, so 0x12345678 gives 12 34 56 78; ID3v2.3 frame sizes are plain
    // 32-bit values, unlike the syncsafe tag size.
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
}

}  // namespace

QByteArray Frame(const char* id, const QByteArray& body, qint64 size) {
    // A negative size writes the body's real length; any other value lets a damaged-tag test claim
    // a size the body does not have, such as 0xFFFFFFFF over a 2-byte body.
    return QByteArray(id, 4) + BigEndian(size < 0 ? quint32(body.size()) : quint32(size)) + QByteArray(2, '\0') + body;
}

QByteArray TextFrame(const char* id, const QString& text) { return Frame(id, QByteArray(1, '\0') + text.toLatin1()); }

QByteArray PictureFrame(const QByteArray& mime, quint8 pictureType, const QByteArray& data) {
    QByteArray body(1, '\0');
    body += mime + QByteArray(1, '\0');
    body += char(pictureType);
    body += QByteArray(1, '\0');  // empty description
    body += data;
    return Frame("APIC", body);
}

QByteArray LyricsFrame(const QList<QPair<QString, quint32>>& lines) {
    QByteArray body(1, '\0');
    body += "eng";
    body += char(2);  // milliseconds
    body += char(1);  // lyrics
    body += QByteArray(1, '\0');  // empty descriptor
    for (const auto& line : lines) body += line.first.toLatin1() + QByteArray(1, '\0') + BigEndian(line.second);
    return Frame("SYLT", body);
}

QByteArray Tag(const QByteArray& frames, int padding, bool extendedWithCrc) {
    QByteArray extended;
    if (extendedWithCrc) {
        // Extended header of 4+2+4+4 = 14 bytes: its size field (10, which leaves out the size
        // field itself), flags with the CRC bit 0x80 set, a padding size of 0 and a constant CRC
        // value.
        extended = BigEndian(10) + QByteArray("\x80\x00", 2) + BigEndian(0) + BigEndian(0x12345678);
    }
    const QByteArray content = extended + frames + QByteArray(padding, '\0');
    // Version 3.0, with header flag 0x40 announcing the extended header; the syncsafe size leaves
    // out these 10 header bytes.
    return QByteArray("ID3\x03\x00", 5) + char(extendedWithCrc ? 0x40 : 0) + testsupport::Id3Syncsafe(quint32(content.size())) +
           content;
}

QByteArray Jpeg(const QColor& color, int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    return JpegOf(image);
}

QByteArray JpegOf(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

bool WriteTaggedTone(const QString& path, const QByteArray& tag, double seconds, int kbps) {
    const QString tone = QFileInfo(path).absolutePath() + QStringLiteral("/tone.mp3");
    if (!testsupport::MakeMp3(tone, seconds, {QStringLiteral("-b"), QString::number(kbps)})) return false;
    return testsupport::WriteAll(path, tag + testsupport::ReadAll(tone));
}

}  // namespace tagbuild

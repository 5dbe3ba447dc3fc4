#pragma once
// Hand-built ID3v2.3 tags for the player tests: frames, pictures, synced lyrics, and tracks
// made of such a tag followed by real MPEG audio (a tone made by lame).

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

namespace tagbuild {

// A frame: identifier, big-endian size (or `size` when given), two zero flag bytes, body.
QByteArray Frame(const char* id, const QByteArray& body, qint64 size = -1);
// A text frame of encoding 0.
QByteArray TextFrame(const char* id, const QString& text);
// An APIC frame of encoding 0 with an empty description.
QByteArray PictureFrame(const QByteArray& mime, quint8 pictureType, const QByteArray& data);
// A SYLT frame (encoding 0, milliseconds) with the lines and their times.
QByteArray LyricsFrame(const QList<QPair<QString, quint32>>& lines);
// The tag: header (version 3, `flags`), an extended header when `crc` is set (flags 0x40),
// the frames and `padding` zero bytes; the size counts everything after the header.
QByteArray Tag(const QByteArray& frames, int padding = 0, bool extendedWithCrc = false);
// A small JPEG picture of one colour.
QByteArray Jpeg(const QColor& color, int size = 32);
// `image` as JPEG bytes (`quality` 0 to 100, or −1 for the writer's default).
QByteArray JpegOf(const QImage& image, int quality = -1);
// Writes `tag` followed by the audio of a `seconds`-long tone made by lame at `kbps` kbit/s to
// `path` (the tone is made beside it as "tone.mp3"); false when the tone or the file failed.
bool WriteTaggedTone(const QString& path, const QByteArray& tag, double seconds, int kbps);

}  // namespace tagbuild

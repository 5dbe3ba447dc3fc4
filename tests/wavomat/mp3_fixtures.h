#pragma once
// MP3 fixtures and reference readings shared by the MP3 tests of the converter: mpg123's own
// decoding, ffprobe's duration, mutagen's and TagLib's view of the tags, the LAME header of the
// first frame, and hand-made ID3 tags for the cases no tool writes.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mp3test {

// ffprobe's duration of the audio stream less its start time (the encoder delay that the LAME
// header announces), in seconds, or −1.
double ProbeDuration(const QString& path);
// ffprobe's duration of the file as its container reports it (all frames counted), or −1.
double ProbeFormatDuration(const QString& path);
// The 16-bit PCM that mpg123 decodes from the file with gapless trimming off.
QByteArray Mpg123Pcm(const QString& path);
// The seven texts as mutagen reads them (artist, album, title, year, genre, comment, track;
// empty for a missing frame), and the ID3 version, as "2.3" or "2.4", first.
QStringList MutagenTexts(const QString& path);
// The same seven texts as TagLib reads them from the ID3v2 tag.
QStringList TagLibTexts(const QString& path);
// Runs a mutagen script with `path` as sys.argv[1]; true on success.
bool Mutagen(const QString& script, const QString& path);

// The first frame after a leading ID3v2 tag: its offset, whether it holds "Xing" or "Info", its
// frame count, and the number of frames that follow it up to the ID3v1 record.
struct LameHeader {
    qint64 offset = -1;
    QByteArray kind;
    qint64 frames = -1;
    qint64 framesAfter = 0;
};
LameHeader ReadLameHeader(const QString& path);

// Hand-made ID3 tags: a header of `version` with `flags` and a sync-safe size, then the body.
QByteArray Id3v2(int version, int flags, const QByteArray& body);
// One frame: version 2 (3-byte id and size), 3 (plain size) or 4 (sync-safe size).
QByteArray Frame(int version, const QByteArray& id, const QByteArray& data, int formatFlags = 0);
// An ID3v1 record from its fields; `byte125` and `byte126` as given.
QByteArray Id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album, const QByteArray& year,
                 const QByteArray& comment30, int byte125, int byte126, int genre);

}  // namespace mp3test

#pragma once
// Helpers of the tag engine tests: a data folder per test program, MP3 files made once by
// lame and reused, and builders for hand-made ID3v2.3 tags.

#include "app/core/folders.h"
#include "tests/support/support.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace tagtest {

// A test that starts from fresh engine state: the data folder set, empty tag sets and panel,
// the default tag-selection switches and no new cover.
class TagTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// The scratch data folder (with a trailing "/"); DataFolder points at it.
QString Data();
// A fresh scratch folder for one test.
QString Scratch();

// MP3 files made once per test program (cached): pass lame args, seconds, rate, channels.
QString Mp3(const QStringList& lameArgs, double seconds = 3.0, int sampleRate = 44100, int channels = 2);
// The default track: 3 s CBR 128 kbit/s stereo 44.1 kHz, no tag.
QString PlainMp3();
// A track in a fresh scratch folder: the tag bytes followed by the audio of `audio` (default
// the plain MP3).
QString Tagged(const QByteArray& tag, const QString& audio = QString());
// Copies a file into a scratch folder under a new name.
QString CopyTo(const QString& source, const QString& name = QStringLiteral("track.mp3"));

// ID3v2 frame and tag builders.
QByteArray Frame(const char* id, const QByteArray& body, const QByteArray& flags = QByteArray(2, '\0'));
QByteArray TextBody(const QByteArray& latin1);           // encoding 0
QByteArray Utf16Body(const QString& text, bool littleEndian);  // encoding 1 with BOM
QByteArray Syncsafe(quint32 n);
QByteArray Tag(const QByteArray& frames, int version = 3, quint8 flags = 0, int padding = 0);
QByteArray Jpeg();  // a small JPEG-like picture (bytes only)

// ID3v2.4 and ID3v2.2 frames and the unsynchronisation scheme.
// The bytes unsynchronised: a zero after every FF that a byte of E0 or more, a zero or the end
// follows.
QByteArray Unsynchronise(const QByteArray& bytes);
// A v2.4 frame: syncsafe size; format flag 0x01 puts a data length indicator before the body,
// 0x02 unsynchronises it (the size counts the stored bytes).
QByteArray Frame24(const char* id, const QByteArray& body, quint8 formatFlags = 0);
// A v2.2 frame: three-letter ID, 24-bit size.
QByteArray Frame22(const char* id, const QByteArray& body);
// A v2.4 tag with a footer (flag 0x10 added).
QByteArray TagWithFooter(const QByteArray& frames, quint8 flags = 0);

// zlib's stream of the bytes.
QByteArray Deflated(const QByteArray& data);
// A v2.3 frame compressed with zlib: format flag 0x80, the 4-byte inflated size, the stream.
QByteArray Compressed23(const char* id, const QByteArray& body);
// A v2.4 frame compressed with zlib (format flag 0x08); with `lengthIndicator` >= 0 a data
// length indicator (flag 0x01) of that value leads the stream.
QByteArray Compressed24(const char* id, const QByteArray& body, qint64 lengthIndicator);

// The frames of a file's ID3v2.3 tag as stored, read byte by byte without the engine: each
// frame's ID and its whole bytes (header and body), in their order; empty without a v2.3 tag.
struct RawFrame {
    QByteArray id;
    QByteArray bytes;
    QByteArray Body() const { return bytes.mid(10); }
    bool operator==(const RawFrame&) const = default;
};
QList<RawFrame> RawFrames(const QString& path);
// How many of the frames have the ID.
int CountOf(const QList<RawFrame>& frames, const char* id);
// The bytes of the first frame with the ID; empty when there is none.
QByteArray FrameBytes(const QList<RawFrame>& frames, const char* id);

// The audio of a file: its bytes from the first MPEG frame (after any ID3v2 tag) on.
QByteArray AudioOf(const QString& path);

// Frame ID -> texts (all frames of the ID) as TagLib reads the file's ID3v2 tag; the tag's
// major version in `version` (0 without a tag).
std::multimap<std::string, QString> TagLibView(const QString& path, int* version);

// Runs Python with mutagen; fails the test when it fails.
QByteArray Mutagen(const QString& script, const QStringList& args);

// Runs `body` in a child process that an alarm ends after `seconds` (and whose address space
// is held to `extraBytes` above the test program's, when not 0), so that a hang, a crash or a
// huge allocation fails the test instead of the test program. The child's exit code is what
// `body` returns; the result is that code, or -1 when the child did not end by itself.
int RunInBoundedChild(const std::function<int()>& body, unsigned seconds, qint64 extraBytes = 0);

}  // namespace tagtest

#pragma once
// Windows Media Audio: the one fixed codec and format table that the converter and the
// ripping control share. Encoding is done with libavformat's "asf" muxer and libavcodec's
// "wmav1"/"wmav2" encoders; every format listed here is one those encoders accept.

#include <QString>
#include <QStringList>
#include <QVector>

namespace wmf {

struct WmaFormat {
    int bitrate = 0;     // bit/s
    int sampleRate = 0;  // Hz
    int channels = 0;    // 1 or 2
    QString Description() const;  // "128 kbps, 44 kHz, stereo CBR"
};

struct WmaCodec {
    QString name;       // shown in the codec lists
    QString encoder;    // libavcodec encoder name
    QVector<WmaFormat> formats;
};

// The codecs, in codec-index order (index 0 first).
const QVector<WmaCodec>& Codecs();

// The codec names, in codec-index order.
QStringList CodecNames();

// The format descriptions of one codec (0-based); empty for an index out of range.
QStringList FormatDescriptions(int codec);

// One format, or null when either index is out of range.
const WmaFormat* Format(int codec, int format);

// True when the encoders are present in this build of libavcodec.
bool EncodersAvailable();

}  // namespace wmf

// ---------------------------------------------------------------------------------------------
// Writing: one WMA file with a single audio stream of a table entry, from PCM.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <memory>

namespace wmf {

struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    bool operator==(const PcmFormat&) const = default;
};

// The PCM input formats the writer takes for a codec format: 8 and 16 bits, 1 or 2 channels,
// the common rates from 8 to 48 kHz (converted to the format's own rate and channels). Empty for
// indexes out of range.
QList<PcmFormat> InputFormats(int codec, int format);

// Header attributes written into the file: (name, text) in order, each a string attribute.
using Attributes = QList<QPair<QString, QString>>;

class WmaWriter {
public:
    WmaWriter();
    ~WmaWriter();
    WmaWriter(const WmaWriter&) = delete;
    WmaWriter& operator=(const WmaWriter&) = delete;

    // Sets up the encoder of the table entry, writes the file header with the attributes under
    // exactly their names. False when anything is refused (nothing stays open).
    bool Open(const QString& path, int codec, int format, const PcmFormat& input, const Attributes& attributes);
    bool IsOpen() const;
    // Converts and encodes interleaved PCM of the input format; whole frames are written.
    bool Write(const void* pcm, int bytes);
    // Encodes what is left (the last frame padded with silence), writes the trailer, closes.
    bool Finish();
    // Closes without finishing.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// ---------------------------------------------------------------------------------------------
// Reading: the audio of a WMA (or any ASF) file decoded to interleaved 16-bit PCM.

class WmaReader {
public:
    WmaReader();
    ~WmaReader();
    WmaReader(const WmaReader&) = delete;
    WmaReader& operator=(const WmaReader&) = delete;

    enum class OpenResult { Ok, NoFile, NoPcm };
    // NoFile: not a file the demuxer reads, or no audio stream; NoPcm: no decoder for the stream.
    OpenResult Open(const QString& path);
    bool IsOpen() const;
    int SampleRate() const;
    int Channels() const;
    // The audio stream's duration in 100-ns units (0 when unknown).
    qint64 StreamDuration() const;
    // The next decoded block and its presentation time in 100-ns units; false at the end.
    bool NextSample(QByteArray& pcm, qint64& time);
    // Positions at `time` (100-ns units); false when refused.
    bool Seek(qint64 time);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// ---------------------------------------------------------------------------------------------
// Our reader of the ASF header objects: the file's attributes with their raw names and value
// types. Trusts no size: objects must lie within the header object and the bytes present,
// counts are bounded by those bytes, names and values by their object.

// Value types of an attribute.
enum AttributeType : int { kDword = 0, kString = 1, kBinary = 2, kBool = 3, kQword = 4, kWord = 5, kGuid = 6 };

struct Attribute {
    QString name;
    int type = kBinary;
    QByteArray value;  // little-endian raw bytes (UTF-16LE for strings)
};

// "Duration" (play duration less preroll, 100-ns units, QWORD), "Bitrate" (DWORD) and "Seekable"
// (BOOL) from the file properties object, then the content description and the extended
// content description in file order. `found` is false when the bytes hold no ASF header.
QList<Attribute> ParseAsfHeader(const QByteArray& bytes, bool* found = nullptr);
// The same for a file: reads its header object, never more than the file holds.
QList<Attribute> ReadAsfAttributes(const QString& path, bool* found = nullptr);
// A value as text: DWORD and WORD signed decimal, STRING up to its first zero, BINARY empty,
// BOOL "True"/"False", QWORD ÷ 10000 with up to four decimals, GUID in registry form.
QString AttributeText(const Attribute& attribute);
// The whole-number value of a DWORD, QWORD, WORD or BOOL attribute (0 for other types).
qint64 AttributeNumber(const Attribute& attribute);

}  // namespace wmf

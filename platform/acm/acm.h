#pragma once
// Audio conversion streams in the manner of an audio compression manager: a stream converts
// bytes of one wave format into another, block by block, reporting how many source bytes it
// used and how many destination bytes it produced.
//
// What converts:
// - PCM of 8, 16, 24 or 32 bits (format tag 1, or the extensible tag with the PCM sub-format)
//   into PCM of 8 or 16 bits, with any change of sample rate and channel count (libswresample);
//   8-bit samples are unsigned, wider ones signed, as in WAVE files.
// - a-law, µ-law, MS ADPCM and IMA ADPCM (4 bits) into 16-bit PCM of the same rate and channels
//   (libavcodec), as the usual codecs of that kind do.
// - MPEG Layer-3 (format tag 85) into 16-bit PCM of the record's rate and channels (libmpg123,
//   acm_mp3.cpp); bytes after the last frame are passed over.
// Any other pair fails StreamOpen with kNotPossible.

#include <QByteArray>
#include <QtGlobal>

namespace acm {

// Format tags.
inline constexpr quint16 kFormatPcm = 0x0001;
inline constexpr quint16 kFormatAdpcmMs = 0x0002;
inline constexpr quint16 kFormatAlaw = 0x0006;
inline constexpr quint16 kFormatMulaw = 0x0007;
inline constexpr quint16 kFormatAdpcmIma = 0x0011;
inline constexpr quint16 kFormatMpegLayer3 = 0x0055;
inline constexpr quint16 kFormatExtensible = 0xFFFE;

// A wave format record (WAVEFORMATEX): 18 bytes, then `extra` (as many bytes as its size field
// says, within the bytes given).
struct WaveFormat {
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 samplesPerSec = 0;
    quint32 avgBytesPerSec = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    QByteArray extra;

    // Reads a record of at least 16 bytes; a record of 16 bytes has no extra bytes, and the
    // extra size is cut down to the bytes present. False for fewer than 16 bytes.
    static bool Parse(const QByteArray& bytes, WaveFormat* out);
    // The record as bytes: 18 bytes and the extra bytes.
    QByteArray Bytes() const;
};

// Result codes.
inline constexpr int kOk = 0;
inline constexpr int kInvalidHandle = 5;
inline constexpr int kInvalidParam = 11;
inline constexpr int kNotPossible = 512;

// Conversion flags.
inline constexpr quint32 kConvertBlockAlign = 0x04;  // use whole source blocks only
inline constexpr quint32 kConvertStart = 0x10;       // first conversion of the stream
inline constexpr quint32 kConvertEnd = 0x20;         // last conversion: give out what is held back

// Size query directions.
inline constexpr quint32 kSizeSource = 0;       // source bytes given: largest output they can make
inline constexpr quint32 kSizeDestination = 1;  // output bytes given: source bytes that fill them

struct StreamHeader {
    const quint8* source = nullptr;
    quint32 sourceLength = 0;
    quint32 sourceLengthUsed = 0;
    quint8* destination = nullptr;
    quint32 destinationLength = 0;
    quint32 destinationLengthUsed = 0;
};

class Stream;

int StreamOpen(Stream** stream, const QByteArray& sourceFormat, const QByteArray& destinationFormat);
int StreamSize(Stream* stream, quint32 input, quint32* output, quint32 direction);
// Converts what fits: whole source blocks whose output fits into the destination. Source bytes
// not used (sourceLength − sourceLengthUsed) are for the caller to give again.
int StreamConvert(Stream* stream, StreamHeader* header, quint32 flags);
int StreamClose(Stream* stream);

}  // namespace acm

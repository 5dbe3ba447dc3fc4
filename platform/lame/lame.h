#pragma once
// The LAME encoder's stream interface (beInitStream, beEncodeChunk, beDeinitStream,
// beCloseStream, beWriteVBRHeader) with its configuration record, built over the lame_* API of
// libmp3lame, which is loaded by its soname when a BeInterface is made (platform/dll).
//
// The record is the LAME kind (dwConfig 256): sample rate, mode (3 mono, 1 joint stereo, 0
// stereo, 2 dual channel), bit rate, VBR switch with method, minimum and maximum bit rates and
// VBR quality, the reservoir switch, the frame flags and the quality word. A quality word whose
// high byte is not the complement of its low byte is no quality word, and LAME's default quality
// applies. dwReSampleRate 0 leaves the output rate to LAME.
//
// Samples per chunk are one frame's samples of all channels: 1152 × channels, or 576 × channels
// when the output rate is an MPEG-2 rate.

#include <QString>
#include <QtGlobal>

#include <memory>

namespace lame {

using BE_ERR = quint32;
inline constexpr BE_ERR BE_ERR_SUCCESSFUL = 0;
inline constexpr BE_ERR BE_ERR_INVALID_FORMAT = 1;
inline constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 2;
inline constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 3;
inline constexpr BE_ERR BE_ERR_INVALID_HANDLE = 4;
inline constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 5;

inline constexpr quint32 BE_CONFIG_LAME = 256;
inline constexpr qint32 VBR_METHOD_NEW = 2;

#pragma pack(push, 1)
struct BE_CONFIG {
    quint32 dwConfig = 0;
    quint32 dwStructVersion = 0;
    quint32 dwStructSize = 0;
    quint32 dwSampleRate = 0;
    quint32 dwReSampleRate = 0;
    qint32 nMode = 0;
    quint32 dwBitrate = 0;
    quint32 dwMaxBitrate = 0;
    qint32 nPreset = 0;
    quint32 dwMpegVersion = 0;
    quint32 dwPsyModel = 0;
    quint32 dwEmphasis = 0;
    qint32 bPrivate = 0;
    qint32 bCRC = 0;
    qint32 bCopyright = 0;
    qint32 bOriginal = 0;
    qint32 bWriteVBRHeader = 0;
    qint32 bEnableVBR = 0;
    qint32 nVBRQuality = 0;
    quint32 dwVbrAbr_bps = 0;
    qint32 nVbrMethod = 0;
    qint32 bNoRes = 0;
    qint32 bStrictIso = 0;
    quint16 nQuality = 0;
    quint8 btReserved[237] = {};
};
#pragma pack(pop)
static_assert(sizeof(BE_CONFIG) == 331, "the LAME configuration record is 331 bytes");

struct Stream;
using HBE_STREAM = Stream*;

// The soname loaded: "libmp3lame.so.0", or for tests the soname that the environment variable
// TUNARIUM_LAME_SONAME names (a name with "/" is never loaded).
QString LibraryName();

class BeInterface {
public:
    BeInterface();
    ~BeInterface();
    BeInterface(const BeInterface&) = delete;
    BeInterface& operator=(const BeInterface&) = delete;

    bool Loaded() const;

    // The functions below throw automation::CallFailure{1, "Export missing!"} when the library
    // lacks an export they need.
    BE_ERR beInitStream(const BE_CONFIG* config, quint32* samples, quint32* bufferSize, HBE_STREAM* stream);
    // `nSamples` counts the samples of all channels (interleaved 16-bit).
    BE_ERR beEncodeChunk(HBE_STREAM stream, quint32 nSamples, const qint16* samples, quint8* output,
                         quint32* outputBytes);
    BE_ERR beDeinitStream(HBE_STREAM stream, quint8* output, quint32* outputBytes);
    // Frees the stream; the VBR header of its file is kept for beWriteVBRHeader.
    BE_ERR beCloseStream(HBE_STREAM stream);
    // Writes the VBR header of the stream closed last over the first frame of the file (after a
    // leading ID3v2 tag, when there is one). 0 when written, or when LAME made no header for
    // that stream (its frames too small to hold one).
    BE_ERR beWriteVBRHeader(const QString& path);

private:
    struct Binding;
    std::unique_ptr<Binding> lib_;
};

}  // namespace lame

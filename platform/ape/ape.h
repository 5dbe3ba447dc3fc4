#pragma once
// Monkey's Audio in the manner of its library's C interface.
//
// Decompression runs over libavformat's `ape` demuxer and libavcodec's `ape` decoder: the
// information fields, PCM in whole blocks of the file's own depth (8-bit unsigned, 16 and
// 24-bit signed little-endian, interleaved) and seeking to a block.
//
// Compression is our own: it writes files of version 3.99 (descriptor, header, seek table, the
// stored WAV header, frames of the standard block count with their checksums) with the
// prediction stage, the adaptive filters of the compression level and the range coder, for
// 8, 16 and 24-bit PCM, mono and stereo. Every file it writes decodes back to the samples it was
// given.
//
// A handle is an opaque pointer; the calls accept a null handle and then fail.

#include <QtGlobal>

namespace ape {

// Information fields of c_APEDecompress_GetInfo.
inline constexpr int kInfoSampleRate = 1003;
inline constexpr int kInfoBitsPerSample = 1004;
inline constexpr int kInfoChannels = 1006;
inline constexpr int kInfoBlockAlign = 1007;
inline constexpr int kInfoTotalBlocks = 1016;
inline constexpr int kInfoLengthMs = 1017;
inline constexpr int kInfoAverageBitrate = 1018;
inline constexpr int kInfoDecompressCurrentMs = 2001;

// Compression levels.
inline constexpr int kLevelFast = 1000;
inline constexpr int kLevelNormal = 2000;
inline constexpr int kLevelHigh = 3000;
inline constexpr int kLevelExtraHigh = 4000;
inline constexpr int kLevelInsane = 5000;

// Error codes.
inline constexpr int kSuccess = 0;
inline constexpr int kErrorIo = 1000;
inline constexpr int kErrorBadParameter = 5000;
inline constexpr int kErrorUnsupportedLevel = 1009;
inline constexpr int kErrorUnsupportedFormat = 1007;
inline constexpr int kErrorTooMuchData = 1004;

// True when this build can compress at `level` (the levels whose filters it has).
bool CompressionLevelSupported(int level);

struct Decompressor;
struct Compressor;

// Opens `path` (bytes of a local path); null when the file is not a Monkey's Audio file that can
// be decoded. `error` may be null.
Decompressor* c_APEDecompress_Create(const char* path, int* error);
qint64 c_APEDecompress_GetInfo(Decompressor* handle, int field, qint64 parameter1, qint64 parameter2);
// Up to `blocks` blocks into `buffer`; `retrieved` gets how many came (0 at the end or on a
// damaged frame, which ends the stream).
int c_APEDecompress_GetData(Decompressor* handle, char* buffer, int blocks, int* retrieved);
// Positions decoding at `block` (0 ≤ block ≤ total blocks).
int c_APEDecompress_Seek(Decompressor* handle, int block);
void c_APEDecompress_Destroy(Decompressor* handle);

// The wave format the compressor takes (the first 16 bytes of a PCM WAVEFORMATEX).
struct WaveFormatEx {
    quint16 formatTag = 1;
    quint16 channels = 0;
    quint32 samplesPerSec = 0;
    quint32 avgBytesPerSec = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
};

Compressor* c_APECompress_Create(int* error);
// Creates `path` (bytes of a local path) and starts a file for PCM of `format` at `level`.
// `maxAudioBytes`: the PCM bytes expected, for which the seek table's room is reserved (more are
// still taken, at the cost of moving the frames once when the file is finished); −1: no size
// given in advance, room for the largest file. `headerBytes` −1 (or no header data): the WAV
// header stored in the file is made here.
int c_APECompress_Start(Compressor* handle, const char* path, const WaveFormatEx* format, int maxAudioBytes, int level,
                        const void* headerData, int headerBytes);
// Takes PCM bytes (any count; whole blocks are compressed as they complete).
int c_APECompress_AddData(Compressor* handle, const unsigned char* data, int bytes);
// Compresses what is left, completes the header and seek table and closes the file.
int c_APECompress_Finish(Compressor* handle, const unsigned char* terminatingData, int terminatingBytes,
                         int wavTerminatingBytes);
// Releases the handle (closing a file that was not finished).
int c_APECompress_Destroy(Compressor* handle);

}  // namespace ape

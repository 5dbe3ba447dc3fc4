/*
 * Puts the LAME MP3 encoder, loaded at run time, behind the be* calls of BeInterface. A caller
 * calls beInitStream, which turns a BE_CONFIG record into a new LAME handle and reports how many
 * samples each chunk takes and how large the output buffer must be. It then calls beEncodeChunk
 * for each chunk and beDeinitStream to flush the frames LAME still holds. beCloseStream frees the
 * handle and keeps that stream's VBR header frame in the Binding. beWriteVBRHeader then writes the
 * header over the first frame of the finished file, so only the stream closed last can have its
 * header written.
 */
#include "platform/lame/lame.h"

#include "platform/dll/dll.h"

#include <QFile>

#include <lame/lame.h>

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace lame {

// The environment can name the library file; an unset or empty variable gives the usual soname.
QString LibraryName() {
    const QByteArray name = qgetenv("TUNARIUM_LAME_SONAME");
    return name.isEmpty() ? QStringLiteral("libmp3lame.so.0") : QString::fromLocal8Bit(name);
}

// `bufferSize` is the output room promised at init: encode and flush pass it to LAME as the
// buffer's size, and it bounds `nSamples`.
struct Stream {
    lame_global_flags* gfp = nullptr;
    int channels = 2;
    quint32 bufferSize = 0;
};

struct BeInterface::Binding {
    dll::clsDLL dll;
    std::vector<quint8> lastTag;  // the VBR header frame of the stream closed last
};

namespace {

// The library's own messages would go to the host's standard error.
void Silent(const char*, va_list) {}

// The LAME-kind record asks for a valid quality word: low byte = quality, high byte = its
// complement.
bool QualityWord(quint16 word, int* quality) {
    // For example, quality 2 comes as word 0xFD02: low 0x02, high 0xFD, which is ~0x02 & 0xFF. A
    // word of 0x0002 fails the check and leaves LAME's default quality.
    const int low = word & 0xFF, high = (word >> 8) & 0xFF;
    if (high != (~low & 0xFF)) return false;
    *quality = low;
    return true;
}

// Loops over short writes and retries on EINTR; a write of zero bytes counts as a failure, so the
// loop cannot spin.
bool WriteAllAt(int fd, const quint8* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

// Looks up the symbol by its own name in the loaded library, typed as the LAME header declares it;
// it needs `lib_`, so it works only inside members.
#define LAME_FN(name) lib_->dll.Function<decltype(&name)>(#name)

BeInterface::BeInterface() : lib_(std::make_unique<Binding>()) {
    lib_->dll.LoadDLL(LibraryName());
    lib_->dll.SetIsCDECL(true);
}

BeInterface::~BeInterface() = default;

bool BeInterface::Loaded() const { return lib_->dll.Loaded(); }

BE_ERR BeInterface::beInitStream(const BE_CONFIG* config, quint32* samples, quint32* bufferSize, HBE_STREAM* stream) {
    if (!config || !samples || !bufferSize || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *stream = nullptr;
    if (config->dwConfig != BE_CONFIG_LAME || config->dwStructSize < sizeof(BE_CONFIG)) return BE_ERR_INVALID_FORMAT;
    // `nMode` indexes the four-entry `modes` table below: 0 stereo, 1 joint stereo, 2 dual
    // channel, 3 mono.
    if (config->nMode < 0 || config->nMode > 3 || config->dwSampleRate == 0) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    lame_global_flags* gfp = LAME_FN(lame_init)();
    if (!gfp) return BE_ERR_NO_MORE_HANDLES;
    auto s = std::make_unique<Stream>();
    s->gfp = gfp;
    s->channels = config->nMode == 3 ? 1 : 2;
    LAME_FN(lame_set_msgf)(gfp, Silent);
    LAME_FN(lame_set_debugf)(gfp, Silent);
    LAME_FN(lame_set_errorf)(gfp, Silent);
    LAME_FN(lame_set_in_samplerate)(gfp, int(config->dwSampleRate));
    LAME_FN(lame_set_num_channels)(gfp, s->channels);
    if (config->dwReSampleRate) LAME_FN(lame_set_out_samplerate)(gfp, int(config->dwReSampleRate));
    static const MPEG_mode modes[] = {STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO};
    LAME_FN(lame_set_mode)(gfp, modes[config->nMode]);
    if (config->bEnableVBR) {
        // Every VBR method of the record gets LAME's newest VBR routine (mtrh).
        LAME_FN(lame_set_VBR)(gfp, vbr_mtrh);
        LAME_FN(lame_set_VBR_q)(gfp, config->nVBRQuality);
        if (config->dwBitrate) LAME_FN(lame_set_VBR_min_bitrate_kbps)(gfp, int(config->dwBitrate));
        if (config->dwMaxBitrate) LAME_FN(lame_set_VBR_max_bitrate_kbps)(gfp, int(config->dwMaxBitrate));
    } else {
        LAME_FN(lame_set_VBR)(gfp, vbr_off);
        LAME_FN(lame_set_brate)(gfp, int(config->dwBitrate));
    }
    int quality = 0;
    if (QualityWord(config->nQuality, &quality)) LAME_FN(lame_set_quality)(gfp, quality);
    LAME_FN(lame_set_disable_reservoir)(gfp, config->bNoRes ? 1 : 0);
    LAME_FN(lame_set_bWriteVbrTag)(gfp, config->bWriteVBRHeader ? 1 : 0);
    LAME_FN(lame_set_error_protection)(gfp, config->bCRC ? 1 : 0);
    LAME_FN(lame_set_copyright)(gfp, config->bCopyright ? 1 : 0);
    LAME_FN(lame_set_original)(gfp, config->bOriginal ? 1 : 0);
    LAME_FN(lame_set_extension)(gfp, config->bPrivate ? 1 : 0);
    LAME_FN(lame_set_strict_ISO)(gfp, config->bStrictIso ? 1 : 0);
    LAME_FN(lame_set_emphasis)(gfp, int(config->dwEmphasis));
    // The Stream owns no cleanup of its own, so a handle that LAME rejects is closed here before
    // `s` frees the record.
    if (LAME_FN(lame_init_params)(gfp) < 0) {
        LAME_FN(lame_close)(gfp);
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    // For example, a frame of 1152 in stereo gives 2304 samples per chunk and a buffer of
    // 2304*5/4+7200 = 10080 bytes.
    const quint32 frame = quint32(LAME_FN(lame_get_framesize)(gfp));
    *samples = frame * quint32(s->channels);
    // LAME's worst case for one chunk, and room for what the flush gives out.
    s->bufferSize = *samples * 5 / 4 + 7200;
    *bufferSize = s->bufferSize;
    *stream = s.release();
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BeInterface::beEncodeChunk(HBE_STREAM stream, quint32 nSamples, const qint16* samples, quint8* output,
                                  quint32* outputBytes) {
    if (!stream || !stream->gfp || !outputBytes || (!samples && nSamples)) return BE_ERR_INVALID_HANDLE;
    *outputBytes = 0;
    // A stereo chunk with an odd sample count loses the last sample. A chunk of fewer samples than
    // channels writes nothing and succeeds.
    const int frames = int(nSamples / quint32(stream->channels));
    if (frames == 0) return BE_ERR_SUCCESSFUL;
    if (nSamples > stream->bufferSize) return BE_ERR_BUFFER_TOO_SMALL;
    int n;
    // Stereo input is interleaved; mono input passes the same buffer as both left and right.
    if (stream->channels == 2)
        n = LAME_FN(lame_encode_buffer_interleaved)(stream->gfp, const_cast<short*>(samples), frames, output,
                                                   int(stream->bufferSize));
    else
        n = LAME_FN(lame_encode_buffer)(stream->gfp, samples, samples, frames, output, int(stream->bufferSize));
    // LAME returns -1 when the output buffer is too small; any other negative result is reported
    // as bad parameters.
    if (n < 0) return n == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    *outputBytes = quint32(n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BeInterface::beDeinitStream(HBE_STREAM stream, quint8* output, quint32* outputBytes) {
    if (!stream || !stream->gfp || !outputBytes) return BE_ERR_INVALID_HANDLE;
    *outputBytes = 0;
    const int n = LAME_FN(lame_encode_flush)(stream->gfp, output, int(stream->bufferSize));
    if (n < 0) return BE_ERR_BUFFER_TOO_SMALL;
    *outputBytes = quint32(n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BeInterface::beCloseStream(HBE_STREAM stream) {
    if (!stream) return BE_ERR_INVALID_HANDLE;
    // Taking ownership frees the record on every return. Clearing `lastTag` first keeps an earlier
    // stream's header from being written into this stream's file.
    std::unique_ptr<Stream> owned(stream);
    lib_->lastTag.clear();
    if (!owned->gfp) return BE_ERR_INVALID_HANDLE;
    // A reported size larger than the buffer means LAME wrote no frame, so no header is kept.
    std::vector<quint8> tag(8192);
    const size_t size = LAME_FN(lame_get_lametag_frame)(owned->gfp, tag.data(), tag.size());
    if (size > 0 && size <= tag.size()) {
        tag.resize(size);
        lib_->lastTag = std::move(tag);
    }
    LAME_FN(lame_close)(owned->gfp);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BeInterface::beWriteVBRHeader(const QString& path) {
    // The header is moved out and cleared, so each header is written at most once.
    const std::vector<quint8> tag = std::move(lib_->lastTag);
    lib_->lastTag.clear();
    // LAME leaves the header out of streams whose frames are too small to hold it (constant
    // bit rates of 32 kbit/s and below): then there is nothing to complete.
    if (tag.empty()) return BE_ERR_SUCCESSFUL;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return BE_ERR_INVALID_HANDLE;
    // The first frame follows a leading ID3v2 tag: 10 header bytes, its sync-safe size and a
    // footer of 10 bytes when the tag announces one.
    off_t first = 0;
    quint8 h[10] = {};
    if (::pread(fd, h, 10, 0) == 10 && h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
        // The size is sync-safe, 7 bits per byte. For example, bytes 00 00 02 01 give 2*0x80+1 =
        // 257, so the first frame starts at 267. In version 4, flag 0x10 announces the footer.
        first = 10 + off_t(h[6] & 0x7F) * 0x200000 + off_t(h[7] & 0x7F) * 0x4000 + off_t(h[8] & 0x7F) * 0x80 +
                off_t(h[9] & 0x7F);
        if (h[3] == 4 && (h[5] & 0x10)) first += 10;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // The header is written only when the file reaches past the header's end, and a failed close
    // also fails the call.
    const bool ok = end >= first + off_t(tag.size()) && WriteAllAt(fd, tag.data(), tag.size(), first);
    const bool closed = ::close(fd) == 0;
    return ok && closed ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT;
}

#undef LAME_FN

}  // namespace lame

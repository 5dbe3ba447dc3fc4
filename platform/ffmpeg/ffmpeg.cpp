/*
 * Loads FFmpeg's four libraries by exact soname on first demand and defines C functions under
 * FFmpeg's own names that forward each call to the loaded library's function. Load runs LoadOnce
 * once under a once_flag; LoadOnce either keeps all four libraries or frees all of them and
 * records why. Each forwarder, on its first call, asks Symbol for its address, and Symbol triggers
 * the load. The address, or null, is kept for all later calls. With null, the forwarder returns
 * its fallback value instead of calling.
 */
#include "platform/ffmpeg/ffmpeg.h"

#include "platform/automation/automation.h"
#include "platform/dll/dll.h"

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace ffmpeg {
namespace {

// The libraries by exact soname, with the major versions of the headers this program was built
// against (a library of another major version has another interface).
enum Lib { kAvutil, kSwresample, kAvcodec, kAvformat, kLibCount };
// Stringifying the header macro builds the soname from the compiled-in major version: a major of N
// gives "libavutil.so.N". The entries follow the Lib enum order, which is also the order LoadOnce
// loads them in.
const char* const kSonames[kLibCount] = {
    "libavutil.so." QT_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." QT_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." QT_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." QT_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// `loaded` is written only by LoadOnce, and libs holds one handle per Lib, indexed by the enum.
struct State {
    std::once_flag once;
    std::atomic<bool> loaded{false};
    QString reason;  // why they could not be loaded; written once, under `once`
    dll::clsDLL libs[kLibCount];
};

// Never destroyed: a forwarder keeps the address of the library's function, and an object that
// frees FFmpeg's memory while the program ends must still find the library loaded.
State& Libraries() {
    // Initialisation of a function-local static runs once even when first calls race. The heap
    // object is never deleted, so the handles in libs are never closed.
    static State* const state = new State;
    return *state;
}

void LoadOnce(State& s) {
    for (int i = 0; i < kLibCount; ++i) {
        // Libraries are loaded in enum order; the first failure ends the loop, so the later ones
        // are never tried.
        if (s.libs[i].LoadDLL(QString::fromLatin1(kSonames[i]))) continue;
        // dlerror reports the failure of the dlopen just made inside LoadDLL. It can return null,
        // hence the fallback text.
        const char* why = ::dlerror();
        s.reason = QStringLiteral("%1 could not be loaded: %2")
                       .arg(QString::fromLatin1(kSonames[i]), why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown reason"));
        qWarning("%s", qPrintable(s.reason));
        // Frees the libraries loaded so far so that the set is all or none. `loaded` stays false,
        // and since this runs only once, no later call retries.
        for (int j = 0; j < i; ++j) s.libs[j].UnloadDLL();
        return;
    }
    // The release store pairs with the acquire loads in Load and Loaded, so a thread that sees
    // true also sees the handles in libs.
    s.loaded.store(true, std::memory_order_release);
}

// The library's own function `name`, loading the libraries on the first call; null when they
// could not be loaded or the library lacks it (which is written to the log).
void* Symbol(Lib lib, const char* name) {
    // Called without a reason argument; a load failure has already been logged once by LoadOnce.
    if (!Load()) return nullptr;
    try {
        // dlsym on a library handle searches that library and the ones it depends on, so it finds
        // FFmpeg's function rather than the forwarder of the same name defined below. Find throws
        // when the name is absent, and the throw is turned into null here.
        return Libraries().libs[lib].Function<void*>(name);
    } catch (const automation::CallFailure&) {
        qWarning("%s has no function %s", kSonames[lib], name);
        return nullptr;
    }
}

}  // namespace

bool Load(QString* reason) {
    State& s = Libraries();
    // call_once makes concurrent callers wait until the first has finished LoadOnce, and makes its
    // writes to reason and libs visible to them.
    std::call_once(s.once, LoadOnce, std::ref(s));
    const bool ok = s.loaded.load(std::memory_order_acquire);
    // `*reason` is written only on failure and is left as it was on success.
    if (!ok && reason) *reason = s.reason;
    return ok;
}

// Does not start loading: it is false before the first Load or Symbol call as well as after a
// failed load.
bool Loaded() { return Libraries().loaded.load(std::memory_order_acquire); }

}  // namespace ffmpeg

// The forwarders: each has the signature its header declares (the compiler holds them to it)
// and finds the library's function once. `failed` is what it returns when the libraries are not
// there: a null object, or FFmpeg's error code for a function that is not implemented.
#define TUNARIUM_FFMPEG_FORWARD(lib, ret, name, params, args, failed)                                 \
    extern "C" ret name params {                                                                      \
        static const auto real = reinterpret_cast<decltype(&::name)>(ffmpeg::Symbol(ffmpeg::lib, #name)); \
        if (!real) return failed;                                                                     \
        return real args;                                                                             \
    }
// AVERROR(ENOSYS) is a negative FFmpeg error code, so callers that treat negative results as
// failure handle missing libraries the same way as any other error. The void forwarders fall back
// to doing nothing, the pointer ones to null, and av_audio_fifo_size, av_rescale and av_rescale_q
// to 0.
#define TUNARIUM_FFMPEG_FAILED AVERROR(ENOSYS)

// libavutil
TUNARIUM_FFMPEG_FORWARD(kAvutil, AVAudioFifo*, av_audio_fifo_alloc, (enum AVSampleFormat f, int channels, int samples), (f, channels, samples), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_audio_fifo_free, (AVAudioFifo * af), (af), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_audio_fifo_read, (AVAudioFifo * af, void** data, int samples), (af, data, samples), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_audio_fifo_size, (AVAudioFifo * af), (af), 0)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_audio_fifo_write, (AVAudioFifo * af, void** data, int samples), (af, data, samples), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags), (pm, key, value, flags), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, AVFrame*, av_frame_alloc, (void), (), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_frame_free, (AVFrame * *frame), (frame), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_frame_unref, (AVFrame * frame), (frame), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_freep, (void* ptr), (ptr), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, void, av_log_set_level, (int level), (level), )
TUNARIUM_FFMPEG_FORWARD(kAvutil, void*, av_mallocz, (size_t size), (size), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int flags), (obj, name, val, flags), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c), 0)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq), 0)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_samples_alloc_array_and_samples,
                        (uint8_t * **data, int* linesize, int channels, int samples, enum AVSampleFormat f, int align),
                        (data, linesize, channels, samples, f, align), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvutil, int, av_samples_set_silence, (uint8_t * *data, int offset, int samples, int channels, enum AVSampleFormat f),
                        (data, offset, samples, channels, f), TUNARIUM_FFMPEG_FAILED)

// libswresample
TUNARIUM_FFMPEG_FORWARD(kSwresample, int, swr_alloc_set_opts2,
                        (struct SwrContext * *ps, AVChannelLayout* outLayout, enum AVSampleFormat outFormat, int outRate,
                         AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset, void* logContext),
                        (ps, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kSwresample, int, swr_convert, (struct SwrContext * s, uint8_t** out, int outCount, const uint8_t** in, int inCount),
                        (s, out, outCount, in, inCount), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kSwresample, void, swr_free, (struct SwrContext * *s), (s), )
TUNARIUM_FFMPEG_FORWARD(kSwresample, int, swr_get_out_samples, (struct SwrContext * s, int inSamples), (s, inSamples), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kSwresample, int, swr_init, (struct SwrContext * s), (s), TUNARIUM_FFMPEG_FAILED)

// libavcodec
TUNARIUM_FFMPEG_FORWARD(kAvcodec, AVPacket*, av_packet_alloc, (void), (), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, void, av_packet_free, (AVPacket * *packet), (packet), )
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, av_grow_packet, (AVPacket * packet, int growBy), (packet, growBy), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, av_packet_make_writable, (AVPacket * packet), (packet), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, av_packet_ref, (AVPacket * dst, const AVPacket* src), (dst, src), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to), (packet, from, to), )
TUNARIUM_FFMPEG_FORWARD(kAvcodec, void, av_packet_unref, (AVPacket * packet), (packet), )
TUNARIUM_FFMPEG_FORWARD(kAvcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context), )
TUNARIUM_FFMPEG_FORWARD(kAvcodec, void, avcodec_free_context, (AVCodecContext * *context), (context), )
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                        (context, codec, options), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* context),
                        (par, context), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_parameters_to_context, (AVCodecContext * context, const AVCodecParameters* par),
                        (context, par), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet), (context, packet), TUNARIUM_FFMPEG_FAILED)

// libavformat
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, av_find_best_stream,
                        (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
                        (ic, type, wanted, related, decoder, flags), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, const AVInputFormat*, av_find_input_format, (const char* name), (name), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* packet), (s, packet), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, av_read_frame, (AVFormatContext * s, AVPacket* packet), (s, packet), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, av_seek_frame, (AVFormatContext * s, int stream, int64_t timestamp, int flags),
                        (s, stream, timestamp, flags), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, av_write_trailer, (AVFormatContext * s), (s), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, avformat_alloc_output_context2,
                        (AVFormatContext * *context, const AVOutputFormat* format, const char* formatName, const char* fileName),
                        (context, format, formatName, fileName), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, void, avformat_close_input, (AVFormatContext * *s), (s), )
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, void, avformat_free_context, (AVFormatContext * s), (s), )
TUNARIUM_FFMPEG_FORWARD(kAvformat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* codec), (s, codec), nullptr)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, avformat_open_input, (AVFormatContext * *ps, const char* url, const AVInputFormat* format, AVDictionary** options),
                        (ps, url, format, options), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, avio_closep, (AVIOContext * *s), (s), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags), TUNARIUM_FFMPEG_FAILED)
TUNARIUM_FFMPEG_FORWARD(kAvformat, int64_t, avio_size, (AVIOContext * s), (s), TUNARIUM_FFMPEG_FAILED)

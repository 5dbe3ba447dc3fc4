/*
 * Builds and drives GStreamer playback graphs, and measures file durations with GstDiscoverer.
 * Init runs gst_init_check once per process, and every other entry point calls it first, so a
 * failed initialisation makes each of them fail. A Graph keeps its pipeline in Impl. RenderFile
 * builds a playbin with the configured audio sink, a discarding video sink and an audiopanorama
 * balance filter, then waits for it to preroll. Run, Pause, Stop and the volume, balance and seek
 * calls act only after that has succeeded. For free-format MPEG audio, a signal hook steers each
 * decodebin to the one decoder that takes it.
 */
#include "platform/media/media.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace media {
namespace {

// Guards the one-time initialisation. If it fails, gInitOk stays false and initialisation is never
// tried again in this process.
std::once_flag gInitOnce;
bool gInitOk = false;
// Read by each RenderFile when it builds its sink, so a change affects only graphs rendered
// afterwards.
QString gAudioSink = QStringLiteral("autoaudiosink");
// Counts every RenderFile call, including ones that fail on a missing file or a broken pipeline,
// because the increment comes before any check.
int gRenderCount = 0;

// Relative paths are made absolute first, because a file URI needs an absolute path; the result is
// percent-encoded UTF-8.
QByteArray FileUri(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

// The decoder that takes free-format MPEG audio (libmpg123's); the framework ranks it below
// libav's, which refuses such streams.
constexpr const char* kFreeFormatDecoder = "mpg123audiodec";

// decodebin's answers to "autoplug-select" (GstAutoplugSelectResult).
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugSkip = 2;

// decodebin asks which element factory to try for a stream: for free-format MPEG audio every
// audio decoder but the one that takes free format is passed over.
int SelectFreeFormatDecoder(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    // Factories that are not audio decoders (demuxers, parsers, sinks) are always tried, so only
    // the choice of decoder is narrowed.
    if (!gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER |
                                                       GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO))
        return kAutoplugTry;
    return g_strcmp0(GST_OBJECT_NAME(factory), kFreeFormatDecoder) == 0 ? kAutoplugTry : kAutoplugSkip;
}

// Every decodebin that playbin makes for a free-format file chooses its decoder as above.
void WatchDecodeBins(GstBin*, GstBin*, GstElement* element, gpointer) {
    // deep-element-added fires for elements nested at any depth in playbin, so decodebins created
    // inside other bins are caught too.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "decodebin") == 0)
        g_signal_connect(element, "autoplug-select", G_CALLBACK(SelectFreeFormatDecoder), nullptr);
}

}  // namespace

bool Init() {
    std::call_once(gInitOnce, [] {
        GError* error = nullptr;
        // Null argc and argv, so no command-line options reach GStreamer; the error text is only
        // freed and never reported.
        gInitOk = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
    });
    return gInitOk;
}

void SetAudioSink(const QString& description) { gAudioSink = description; }
QString AudioSink() { return gAudioSink; }

double FileDuration(const QString& path, int timeoutMilliseconds) {
    // -1 when GStreamer cannot start or the path is not a regular file; a directory or a missing
    // file both give -1 without any probing.
    if (!Init() || !QFileInfo(path).isFile()) return -1;
    GError* error = nullptr;
    // The timeout is converted from milliseconds to nanoseconds: the default 10000 ms becomes 10 s
    // of discovery time.
    GstDiscoverer* discoverer = gst_discoverer_new(GstClockTime(timeoutMilliseconds) * GST_MSECOND, &error);
    if (!discoverer) {
        if (error) g_error_free(error);
        return -1;
    }
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, FileUri(path).constData(), &error);
    double seconds = -1;
    // A file that is discovered but has no valid duration (a live or unbounded stream) also gives
    // -1.
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        // Nanoseconds to seconds: a duration of 2,500,000,000 ns gives 2.5.
        if (GST_CLOCK_TIME_IS_VALID(duration)) seconds = double(duration) / double(GST_SECOND);
    }
    if (info) g_object_unref(info);
    if (error) g_error_free(error);
    g_object_unref(discoverer);
    return seconds;
}

struct Graph::Impl {
    GstElement* pipeline = nullptr;
    GstElement* panorama = nullptr;  // the balance filter (owned by the pipeline)
    bool rendered = false;
    bool freeFormat = false;  // the next file rendered is free-format MPEG audio
    double knownDuration = -1;  // reported while the pipeline knows no duration
    int asked = 0;  // the state asked for last: 0 stopped, 1 paused, 2 running

    // Sets the pipeline to NULL before dropping the last reference, so its elements stop and free
    // their resources. freeFormat is not cleared here, so it carries over to later renders until
    // SetFreeFormat changes it.
    void Release() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        pipeline = nullptr;
        panorama = nullptr;
        rendered = false;
        knownDuration = -1;
        asked = 0;
    }

    // Messages are not listened to; dropping them keeps the bus from growing while a long
    // file plays.
    void DropMessages() const {
        // Popping with no wait empties only the messages already queued; later ones are removed by
        // the next call.
        if (!pipeline) return;
        GstBus* bus = gst_element_get_bus(pipeline);
        if (!bus) return;
        while (GstMessage* message = gst_bus_pop(bus)) gst_message_unref(message);
        gst_object_unref(bus);
    }

    // `as` is remembered as the state asked for, because Stop and Pause both set GStreamer's
    // PAUSED state and only this value tells them apart afterwards.
    bool SetState(GstState state, int as) {
        if (!rendered) return false;
        DropMessages();
        if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE) return false;
        // Recorded only when the change is accepted, including an asynchronous one, so a refused
        // change leaves the previous request in place.
        asked = as;
        return true;
    }
};

Graph::Graph() : impl_(std::make_unique<Impl>()) {}

// Release sets the pipeline to NULL before it is dropped, so a destroyed graph stops playing.
Graph::~Graph() { impl_->Release(); }

bool Graph::IsRendered() const { return impl_->rendered; }

int Graph::RenderCount() { return gRenderCount; }

void Graph::SetFreeFormat(bool freeFormat) { impl_->freeFormat = freeFormat; }

// Looks the factory up by name in the registry; the lookup returns a reference that must be
// dropped.
bool Graph::FreeFormatDecoderInstalled() {
    if (!Init()) return false;
    GstElementFactory* factory = gst_element_factory_find(kFreeFormatDecoder);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

bool Graph::RenderFile(const QString& path, int timeoutMilliseconds) {
    // Any earlier pipeline is torn down first, so a failed render leaves the graph unrendered
    // rather than holding the old file.
    impl_->Release();
    ++gRenderCount;
    if (!Init() || !QFileInfo(path).isFile()) return false;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return false;
    GError* error = nullptr;
    // The description may name several elements; TRUE makes ghost pads for the bin's unlinked
    // pads, so a chain such as "fakesink sync=false" works as one sink.
    GstElement* sink = gst_parse_bin_from_description(gAudioSink.toUtf8().constData(), TRUE, &error);
    if (error) g_error_free(error);
    if (!sink) {
        gst_object_unref(playbin);
        return false;
    }
    // Video streams go to a sink that discards them, so no video window is opened.
    GstElement* videoSink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(playbin, "uri", FileUri(path).constData(), "audio-sink", sink, nullptr);
    if (videoSink) g_object_set(playbin, "video-sink", videoSink, nullptr);
    // The balance filter; a graph without it still plays (centred).
    if (GstElement* panorama = gst_element_factory_make("audiopanorama", nullptr)) {
        // "simple" is the method named in the header, with balance from -1 (left) to 1 (right).
        gst_util_set_object_arg(G_OBJECT(panorama), "method", "simple");
        g_object_set(playbin, "audio-filter", panorama, nullptr);
        impl_->panorama = panorama;
    }
    // Without a decoder that takes free format the framework's own choice stays (and refuses).
    if (impl_->freeFormat && FreeFormatDecoderInstalled())
        g_signal_connect(playbin, "deep-element-added", G_CALLBACK(WatchDecodeBins), nullptr);
    // Stored before the state change, so the Release calls on failure below also stop and
    // unreference the new playbin.
    impl_->pipeline = playbin;
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        impl_->Release();
        return false;
    }
    GstState state = GST_STATE_NULL;
    const GstStateChangeReturn r =
        gst_element_get_state(playbin, &state, nullptr, GstClockTime(timeoutMilliseconds) * GST_MSECOND);
    // The wait is bounded by the timeout. If prerolling is still under way when it ends, the state
    // is not PAUSED yet and the render counts as failed.
    if (r == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PAUSED) {
        impl_->Release();
        return false;
    }
    impl_->rendered = true;
    return true;
}

// The framework's duration is preferred whenever it answers; the value from SetKnownDuration is
// only a fallback.
double Graph::Duration() const {
    if (!impl_->rendered) return -1;
    gint64 duration = -1;
    if (!gst_element_query_duration(impl_->pipeline, GST_FORMAT_TIME, &duration) || duration < 0)
        return impl_->knownDuration;
    return double(duration) / double(GST_SECOND);
}

// Any negative input, such as -0.5, becomes -1 (none). NaN also becomes -1, because it fails the
// comparison.
void Graph::SetKnownDuration(double seconds) { impl_->knownDuration = seconds >= 0 ? seconds : -1; }

bool Graph::Run() { return impl_->SetState(GST_STATE_PLAYING, 2); }

bool Graph::Pause() { return impl_->SetState(GST_STATE_PAUSED, 1); }

// A stopped graph stays prerolled (paused) so that its duration and position stay readable.
bool Graph::Stop() { return impl_->SetState(GST_STATE_PAUSED, 0); }

// Messages are dropped here as well, because this is the call that is polled while a file plays.
int Graph::State(int timeoutMilliseconds) const {
    if (!impl_->rendered) return -1;
    impl_->DropMessages();
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn r = gst_element_get_state(impl_->pipeline, &current, &pending,
                                                         GstClockTime(std::max(timeoutMilliseconds, 0)) * GST_MSECOND);
    if (r == GST_STATE_CHANGE_FAILURE) return -1;
    // While a change is still under way, the request is reported: Run followed at once by State
    // gives 2 before the pipeline reaches PLAYING.
    if (r == GST_STATE_CHANGE_ASYNC) return impl_->asked;
    if (current == GST_STATE_PLAYING) return 2;
    // PAUSED maps to 1 after Pause and to 0 after Stop, because both use the same GStreamer state.
    if (current == GST_STATE_PAUSED) return impl_->asked;
    // READY or NULL count as stopped.
    return 0;
}

double Graph::Position() const {
    if (!impl_->rendered) return -1;
    gint64 position = -1;
    if (!gst_element_query_position(impl_->pipeline, GST_FORMAT_TIME, &position) || position < 0) return -1;
    return double(position) / double(GST_SECOND);
}

bool Graph::SetPosition(double seconds) {
    // The negated comparison also rejects NaN. A flushing, accurate seek lands on the exact time
    // rather than the nearest keyframe.
    if (!impl_->rendered || !(seconds >= 0)) return false;
    // Seconds to nanoseconds: 1.5 becomes 1,500,000,000.
    const gint64 at = gint64(seconds * double(GST_SECOND));
    return gst_element_seek_simple(impl_->pipeline, GST_FORMAT_TIME,
                                   GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at);
}

bool Graph::SetVolume(int hundredthsOfDecibel) {
    if (!impl_->rendered) return false;
    // Positive values are capped at 0, so the gain never exceeds 1. Example: -2000 gives 10^(-1) =
    // 0.1, and -10000 gives 10^(-5).
    const double linear = std::pow(10.0, double(std::min(hundredthsOfDecibel, 0)) / 2000.0);
    g_object_set(impl_->pipeline, "volume", linear, nullptr);
    return true;
}

int Graph::Volume() const {
    if (!impl_->rendered) return 0;
    gdouble linear = 1.0;
    g_object_get(impl_->pipeline, "volume", &linear, nullptr);
    if (linear <= 0) return -10000;
    // The inverse of SetVolume: a linear 0.1 reads back as -2000. A zero volume, whose logarithm
    // is undefined, reads as -10000.
    return int(std::lround(2000.0 * std::log10(linear)));
}

bool Graph::SetBalance(int balance) {
    if (!impl_->rendered || !impl_->panorama) return false;
    // Values outside ±10000 are clamped first. Example: 5000 gives 0.5, and 20000 gives 1.0 (right
    // only).
    const gfloat position = gfloat(std::clamp(balance, -10000, 10000)) / 10000.0f;
    g_object_set(impl_->panorama, "panorama", position, nullptr);
    return true;
}

int Graph::Balance() const {
    if (!impl_->rendered || !impl_->panorama) return 0;
    gfloat position = 0;
    g_object_get(impl_->panorama, "panorama", &position, nullptr);
    // Rounded back to an integer: 0.5 reads as 5000.
    return int(std::lround(double(position) * 10000.0));
}

}  // namespace media

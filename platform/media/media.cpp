#include "platform/media/media.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <mutex>

namespace media {
namespace {

std::once_flag gInitOnce;
bool gInitOk = false;
QString gAudioSink = QStringLiteral("autoaudiosink");

QByteArray FileUri(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

}  // namespace

bool Init() {
    std::call_once(gInitOnce, [] {
        GError* error = nullptr;
        gInitOk = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
    });
    return gInitOk;
}

void SetAudioSink(const QString& description) { gAudioSink = description; }
QString AudioSink() { return gAudioSink; }

double FileDuration(const QString& path, int timeoutMilliseconds) {
    if (!Init() || !QFileInfo(path).isFile()) return -1;
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(GstClockTime(timeoutMilliseconds) * GST_MSECOND, &error);
    if (!discoverer) {
        if (error) g_error_free(error);
        return -1;
    }
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, FileUri(path).constData(), &error);
    double seconds = -1;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        if (GST_CLOCK_TIME_IS_VALID(duration)) seconds = double(duration) / double(GST_SECOND);
    }
    if (info) g_object_unref(info);
    if (error) g_error_free(error);
    g_object_unref(discoverer);
    return seconds;
}

struct Graph::Impl {
    GstElement* pipeline = nullptr;
    bool rendered = false;

    void Release() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        pipeline = nullptr;
        rendered = false;
    }
};

Graph::Graph() : impl_(std::make_unique<Impl>()) {}

Graph::~Graph() { impl_->Release(); }

bool Graph::IsRendered() const { return impl_->rendered; }

bool Graph::RenderFile(const QString& path, int timeoutMilliseconds) {
    impl_->Release();
    if (!Init() || !QFileInfo(path).isFile()) return false;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return false;
    GError* error = nullptr;
    GstElement* sink = gst_parse_bin_from_description(gAudioSink.toUtf8().constData(), TRUE, &error);
    if (error) g_error_free(error);
    if (!sink) {
        gst_object_unref(playbin);
        return false;
    }
    GstElement* videoSink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(playbin, "uri", FileUri(path).constData(), "audio-sink", sink, nullptr);
    if (videoSink) g_object_set(playbin, "video-sink", videoSink, nullptr);
    impl_->pipeline = playbin;
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        impl_->Release();
        return false;
    }
    GstState state = GST_STATE_NULL;
    const GstStateChangeReturn r =
        gst_element_get_state(playbin, &state, nullptr, GstClockTime(timeoutMilliseconds) * GST_MSECOND);
    if (r == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PAUSED) {
        impl_->Release();
        return false;
    }
    impl_->rendered = true;
    return true;
}

double Graph::Duration() const {
    if (!impl_->rendered) return -1;
    gint64 duration = -1;
    if (!gst_element_query_duration(impl_->pipeline, GST_FORMAT_TIME, &duration) || duration < 0) return -1;
    return double(duration) / double(GST_SECOND);
}

}  // namespace media

#pragma once
// The media-graph layer over GStreamer: what the program asks of a playback graph (build it
// for a file, its duration; later run, pause, stop, position, volume and balance for the
// player) and a file's duration measured without playing it.
//
// GStreamer is initialised once, on first use, from whichever thread gets there first.
// No sound device is needed to measure a file: the audio sink is a setting, and tests set it
// to "fakesink sync=false".

#include <QString>

#include <memory>

namespace media {

// Initialises GStreamer once; false when it cannot be initialised (then every graph fails).
bool Init();

// The audio sink of the playback graphs, as a GStreamer bin description
// ("autoaudiosink" by default; "fakesink sync=false" in tests).
void SetAudioSink(const QString& description);
QString AudioSink();

// A file's duration in seconds, measured by the media framework without playing it
// (GstDiscoverer); a negative number when the file cannot be measured.
double FileDuration(const QString& path, int timeoutMilliseconds = 10000);

// One playback graph for one file, built paused (prerolled) and never run until asked.
class Graph {
public:
    Graph();
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Builds the graph for the file and brings it to the paused state; false when the file
    // cannot be rendered.
    bool RenderFile(const QString& path, int timeoutMilliseconds = 10000);
    // Duration of the rendered file in seconds; a negative number when it is not known.
    double Duration() const;
    bool IsRendered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace media

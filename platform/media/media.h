#pragma once
// The media-graph layer over GStreamer: what the program asks of a playback graph (build it
// for a file, run, pause, stop, the state, duration and position, volume and balance) and a
// file's duration measured without playing it.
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
// The graph never reports the end of its stream: at the end the position stays at the
// duration and the state stays running.
class Graph {
public:
    Graph();
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Builds the graph for the file and brings it to the paused state; false when the file
    // cannot be rendered.
    bool RenderFile(const QString& path, int timeoutMilliseconds = 10000);
    // Says that the next file rendered is free-format MPEG audio (no bit rate in its frame
    // headers, as `lame --freeformat` writes it). The framework's first choice of MP3 decoder
    // refuses such a stream ("no valid frames found"): the graph then takes a decoder that
    // decodes it, when one is installed (see FreeFormatDecoderInstalled).
    void SetFreeFormat(bool freeFormat);
    // True when a decoder that takes free-format MPEG audio is installed.
    static bool FreeFormatDecoderInstalled();
    // Duration of the rendered file in seconds; while the framework knows none, the length
    // given by SetKnownDuration; a negative number when neither is known.
    double Duration() const;
    // The length to report while the framework gives no duration (it learns the duration of
    // some constant bit rate MP3 files only after a while of playing). Negative: none.
    void SetKnownDuration(double seconds);
    bool IsRendered() const;

    // Starts, pauses and stops the rendered graph; false when the graph refuses. A stopped
    // graph keeps its position.
    bool Run();
    bool Pause();
    bool Stop();
    // The state, waiting at most `timeoutMilliseconds` for a change under way: 0 stopped,
    // 1 paused, 2 running; a change still under way counts as the state asked for. -1 when
    // the graph has no file or the state cannot be read.
    int State(int timeoutMilliseconds) const;

    // The position in seconds from the start (a negative number when it is not known) and a
    // seek to a position in seconds.
    double Position() const;
    bool SetPosition(double seconds);

    // The volume in hundredths of a decibel (0 = full, -10000 = silence as far as the ear
    // goes): playbin's linear volume is 10^(volume / 2000). Read back from the pipeline.
    bool SetVolume(int hundredthsOfDecibel);
    int Volume() const;
    // The balance from -10000 (left only) to 10000 (right only), through the audio filter
    // `audiopanorama method=simple`. Read back from the filter.
    bool SetBalance(int balance);
    int Balance() const;

    // How many graphs have been asked to render a file in this process (a measure of the
    // playback work done, read by tests and benchmarks).
    static int RenderCount();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace media

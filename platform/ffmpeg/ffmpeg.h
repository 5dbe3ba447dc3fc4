#pragma once

// FFmpeg's libraries (libavutil, libswresample, libavcodec, libavformat), loaded when a
// conversion first needs them rather than when the program starts.
//
// Loading the four libraries and the codec libraries they depend on costs about 30 ms at every
// start, for every process (the program, a command-line run), while only the WMA, APE and WAVE
// conversions and the CD ripper use them. The layers that use them call FFmpeg's functions as
// they are declared in FFmpeg's own headers; this layer defines each of those functions as a
// small forwarder that loads the libraries on its first call and then calls the library's own
// function. Should the libraries not load, every forwarder fails as the library call fails when
// it has nothing to work with (a null object, an error code), so each caller's own error path
// reports it; the reason is written to the log once.

#include <QString>

namespace ffmpeg {

// Loads the libraries if they are not loaded yet. True when all of them are; else false, and
// `reason` (when given) says which one could not be loaded and why. Safe on any thread.
bool Load(QString* reason = nullptr);

// True when the libraries have been loaded into this process (by Load or by a forwarder).
bool Loaded();

}  // namespace ffmpeg

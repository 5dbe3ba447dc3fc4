#pragma once
// WAV fixtures and checks shared by the converter tests: files made by sox and ffmpeg, a small
// reader of RIFF WAVE files for comparing samples, and the tone frequency of a PCM signal.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace wavtest {

struct Wav {
    bool ok = false;
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 blockAlign = 0;
    quint16 bits = 0;
    QByteArray fmt;   // the whole format chunk
    QByteArray data;  // the data chunk's bytes
};

// Reads the first "fmt " and "data" chunks of a RIFF WAVE file (test-side reader).
Wav ReadWav(const QString& path);

// Builds a RIFF WAVE file from a format chunk and data.
QByteArray BuildWav(const QByteArray& fmt, const QByteArray& data);
// A PCM format chunk of 16 or 18 bytes.
QByteArray PcmFmt(quint32 rate, quint16 channels, quint16 bits, bool withExtraSize = true);

// A 440 Hz tone made by sox (-D, repeatable) in PCM of the given shape.
bool MakeTone(const QString& path, double seconds, int rate, int channels, int bits);
// A 440 Hz tone encoded by ffmpeg with `codec` (pcm_alaw, pcm_mulaw, adpcm_ms, adpcm_ima_wav).
bool MakeCodecTone(const QString& path, const QString& codec, int rate, int channels, double seconds = 1.0);
// Decodes a file to signed 16-bit PCM with ffmpeg (same rate and channels).
QByteArray DecodeS16(const QString& path);

// ffprobe's view of the first audio stream: codec_name, sample_rate, channels, bits_per_sample.
QStringList Probe(const QString& path);

// Samples of channel 0 as doubles in [-1, 1) (8-bit unsigned or 16-bit signed PCM).
QList<double> Channel0(const Wav& wav);
// The frequency of a steady tone from its rising zero crossings.
double ToneFrequency(const Wav& wav);

}  // namespace wavtest

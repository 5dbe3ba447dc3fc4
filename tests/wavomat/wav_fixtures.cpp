/*
 * Test-side WAV helpers. ReadWav walks RIFF chunks to pull the first format and data chunks into a
 * Wav, while PcmFmt and BuildWav assemble such files the other way. MakeTone, MakeCodecTone,
 * DecodeS16 and Probe run external programs and return false or empty on a non-zero exit. Channel0
 * turns a parsed Wav into channel-0 samples, and ToneFrequency counts their rising crossings to
 * estimate the pitch of a steady tone.
 */
#include "tests/wavomat/wav_fixtures.h"

#include "tests/support/support.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace wavtest {

Wav ReadWav(const QString& path) {
    Wav w;
    const QByteArray b = testsupport::ReadAll(path);
    // Anything shorter than 12 bytes, or not RIFF/WAVE, returns the default Wav with ok false.
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") return w;
    qsizetype at = 12;
    bool haveFmt = false, haveData = false;
    // Each chunk is an 8-byte header followed by its body, and the step is padded to an even size.
    // For example, a 17-byte chunk advances 8 + 17 + 1 = 26 bytes. mid() cuts a body that claims
    // more bytes than remain.
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(b.constData() + at + 4);
        const QByteArray body = b.mid(at + 8, qsizetype(size));
        // Only the first data chunk is kept. A format chunk shorter than 16 bytes leaves haveFmt
        // false, so a later one may replace it.
        if (id == "fmt " && !haveFmt) {
            w.fmt = body;
            haveFmt = body.size() >= 16;
        } else if (id == "data" && !haveData) {
            w.data = body;
            haveData = true;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    // Both chunks are required. Otherwise ok stays false, even though fmt or data may already be
    // filled.
    if (!haveFmt || !haveData) return w;
    // These are the WAVEFORMAT offsets: tag at 0, channels at 2, rate at 4, byte rate at 8 (not
    // read), block align at 12, bits at 14.
    const auto* p = reinterpret_cast<const uchar*>(w.fmt.constData());
    w.formatTag = qFromLittleEndian<quint16>(p);
    w.channels = qFromLittleEndian<quint16>(p + 2);
    w.rate = qFromLittleEndian<quint32>(p + 4);
    w.blockAlign = qFromLittleEndian<quint16>(p + 12);
    w.bits = qFromLittleEndian<quint16>(p + 14);
    w.ok = true;
    return w;
}

QByteArray PcmFmt(quint32 rate, quint16 channels, quint16 bits, bool withExtraSize) {
    // The 18-byte form adds a zero extra-size field after the 16 PCM bytes.
    QByteArray f(withExtraSize ? 18 : 16, '\0');
    auto* p = reinterpret_cast<uchar*>(f.data());
    // Format tag 1 is PCM. For example, 44100 Hz stereo 16-bit gives align 4 and byte rate 176400.
    const quint16 align = quint16(channels * bits / 8);
    qToLittleEndian<quint16>(1, p);
    qToLittleEndian<quint16>(channels, p + 2);
    qToLittleEndian<quint32>(rate, p + 4);
    qToLittleEndian<quint32>(rate * align, p + 8);
    qToLittleEndian<quint16>(align, p + 12);
    qToLittleEndian<quint16>(bits, p + 14);
    return f;
}

namespace {
QByteArray Le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}
}  // namespace

// The RIFF size counts "WAVE" and every chunk including pad bytes, while each chunk's own size
// field leaves its pad byte out.
QByteArray BuildWav(const QByteArray& fmt, const QByteArray& data) {
    QByteArray body = "WAVE";
    body += "fmt " + Le32(quint32(fmt.size())) + fmt;
    if (fmt.size() & 1) body += '\0';
    body += "data" + Le32(quint32(data.size())) + data;
    if (data.size() & 1) body += '\0';
    return "RIFF" + Le32(quint32(body.size())) + body;
}

bool MakeTone(const QString& path, double seconds, int rate, int channels, int bits) {
    return testsupport::MakeWav(path, seconds, rate, channels, bits);
}

bool MakeCodecTone(const QString& path, const QString& codec, int rate, int channels, double seconds) {
    // The input is a 440 Hz sine from lavfi, written with -bitexact. Success needs both exit code
    // 0 and an existing file.
    const auto r = testsupport::Run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
         QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-c:a"), codec, QStringLiteral("-bitexact"),
         path});
    return r.exitCode == 0 && QFile::exists(path);
}

QByteArray DecodeS16(const QString& path) {
    // This writes raw signed 16-bit little-endian PCM to stdout; on failure it returns empty, so
    // byte comparisons fail.
    const auto r = testsupport::Run(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                     QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    return r.exitCode == 0 ? r.out : QByteArray();
}

QStringList Probe(const QString& path) {
    const auto r = testsupport::Run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,sample_rate,channels,bits_per_sample"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (r.exitCode != 0) return {};
    // With csv=p=0, ffprobe prints the bare values on one line, which are split at commas. A
    // failure gives an empty list.
    return QString::fromUtf8(r.out).trimmed().split(QLatin1Char(','));
}

QList<double> Channel0(const Wav& wav) {
    QList<double> out;
    // A Wav that failed to parse, or has a zero block align, gives no samples instead of dividing
    // by zero.
    if (!wav.ok || wav.blockAlign == 0) return out;
    const qsizetype frames = wav.data.size() / wav.blockAlign;
    out.reserve(frames);
    const auto* p = reinterpret_cast<const uchar*>(wav.data.constData());
    for (qsizetype i = 0; i < frames; ++i) {
        const uchar* s = p + i * wav.blockAlign;
        // 8-bit samples are unsigned and centred on 128, so 0 becomes -1.0 and 255 becomes 0.992.
        // Every other depth is read as 16-bit signed little-endian.
        out.append(wav.bits == 8 ? (int(s[0]) - 128) / 128.0 : qFromLittleEndian<qint16>(s) / 32768.0);
    }
    return out;
}

double ToneFrequency(const Wav& wav) {
    const QList<double> s = Channel0(wav);
    if (s.size() < 2 || wav.rate == 0) return 0;
    // Rising crossings with hysteresis, so that coding noise around zero adds none.
    double peak = 0;
    for (double v : s) peak = std::max(peak, std::fabs(v));
    // The threshold is a quarter of the peak, so the hysteresis scales with the signal level.
    const double threshold = peak / 4;
    int first = -1, last = -1, count = 0;
    bool low = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A crossing counts only after the signal has gone below -threshold and then risen above
        // +threshold.
        if (s[i] < -threshold) low = true;
        if (low && s[i] > threshold) {
            low = false;
            if (first < 0) first = int(i);
            last = int(i);
            ++count;
        }
    }
    if (count < 2) return 0;
    // The result is count - 1 periods over the span from the first to the last crossing. For
    // example, 11 crossings 1000 samples apart at 44100 Hz give 10 / (1000 / 44100) = 441 Hz.
    return (count - 1) / (double(last - first) / wav.rate);
}

}  // namespace wavtest

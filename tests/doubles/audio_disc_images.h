#pragma once
// Audio CD images (.cue/.bin) made at test time from sox tones, for the image drives of the
// shared drive table: a good disc, one whose first track is data, a data-only disc and one
// whose .bin is cut short inside its first track. Each track's PCM (44.1 kHz, 16-bit,
// stereo, little-endian) is kept so that rips can be compared with it.

#include "tests/support/support.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

namespace testdoubles {

struct DiscTrack {
    double seconds = 0;  // rounded up to whole sectors
    bool data = false;   // a MODE1/2352 data track
    int frequency = 440;
};

struct AudioDiscImage {
    QString cue;
    QVector<QByteArray> pcm;  // per track: the raw sectors as stored (audio or data)
};

constexpr int kSectorBytes = 2352;

// A tone of `seconds` as raw CD audio, padded with silence to whole sectors.
inline QByteArray ToneSectors(double seconds, int frequency) {
    const QString raw = testsupport::NewScratchFolder(QStringLiteral("tone")) + QStringLiteral("/tone.raw");
    const auto r = testsupport::Run(
        QStringLiteral("sox"),
        {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
         QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed"),
         QStringLiteral("-L"), QStringLiteral("-t"), QStringLiteral("raw"), raw, QStringLiteral("synth"),
         QString::number(seconds), QStringLiteral("sine"), QString::number(frequency), QStringLiteral("sine"),
         QString::number(frequency * 3 / 2), QStringLiteral("vol"), QStringLiteral("0.5")});
    if (r.exitCode != 0) return {};
    QByteArray pcm = testsupport::ReadAll(raw);
    if (pcm.size() % kSectorBytes) pcm.append(QByteArray(kSectorBytes - pcm.size() % kSectorBytes, '\0'));
    return pcm;
}

// Writes `folder`/disc.cue and `folder`/disc.bin. `keepBytes` >= 0 cuts the .bin to that many
// bytes (a disc cut short); the cue sheet still names every track.
inline AudioDiscImage WriteAudioDisc(const QString& folder, const QVector<DiscTrack>& tracks, qint64 keepBytes = -1) {
    AudioDiscImage image;
    QByteArray bin;
    QByteArray cue = "FILE \"disc.bin\" BINARY\r\n";
    for (int i = 0; i < tracks.size(); ++i) {
        QByteArray sectors;
        if (tracks[i].data) {
            const qint64 n = qint64(tracks[i].seconds * 75 + 0.999);
            sectors = QByteArray(n * kSectorBytes, '\x5a');
        } else {
            sectors = ToneSectors(tracks[i].seconds, tracks[i].frequency);
            if (sectors.isEmpty()) return {};
        }
        const qint64 s = bin.size() / kSectorBytes;
        cue += QStringLiteral("  TRACK %1 %2\r\n    INDEX 01 %3:%4:%5\r\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(tracks[i].data ? QStringLiteral("MODE1/2352") : QStringLiteral("AUDIO"))
                   .arg(s / 4500, 2, 10, QLatin1Char('0'))
                   .arg((s / 75) % 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 75, 2, 10, QLatin1Char('0'))
                   .toLatin1();
        image.pcm << sectors;
        bin += sectors;
    }
    if (keepBytes >= 0) bin.truncate(keepBytes);
    if (!testsupport::WriteAll(folder + QStringLiteral("/disc.bin"), bin)) return {};
    image.cue = folder + QStringLiteral("/disc.cue");
    if (!testsupport::WriteAll(image.cue, cue)) return {};
    return image;
}

// The four discs of the ripper tests.
inline AudioDiscImage GoodDisc(const QString& folder) {
    return WriteAudioDisc(folder, {{3.0, false, 440}, {2.0, false, 550}, {2.5, false, 660}});
}
inline AudioDiscImage DataFirstDisc(const QString& folder) {
    return WriteAudioDisc(folder, {{2.0, true}, {3.0, false, 440}, {62.0, false, 330}});
}
inline AudioDiscImage DataOnlyDisc(const QString& folder) { return WriteAudioDisc(folder, {{3.0, true}}); }
// Two tracks of 4 s, the .bin ending one second into the first.
inline AudioDiscImage ShortDisc(const QString& folder) {
    return WriteAudioDisc(folder, {{4.0, false, 440}, {4.0, false, 550}}, 75 * kSectorBytes);
}

}  // namespace testdoubles

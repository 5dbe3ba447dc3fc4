#pragma once
// Audio disc images for the disc-image drive, made at test time: one sox sine tone per track
// (each a different pitch), written as raw 16-bit little-endian stereo sectors into disc.bin
// with a disc.cue beside it.

#include "tests/support/support.h"

#include <QFile>
#include <QString>
#include <QVector>

namespace testdoubles {

// Writes `folder`/disc.cue and disc.bin with one audio track of each length in seconds; "" on
// failure (sox missing). Each track is padded to whole sectors of 2352 bytes.
inline QString WriteAudioImage(const QString& folder, const QVector<double>& seconds) {
    QByteArray bin;
    QByteArray cue = "FILE \"disc.bin\" BINARY\r\n";
    for (int i = 0; i < seconds.size(); ++i) {
        const QString raw = folder + QStringLiteral("/track%1.raw").arg(i + 1);
        const testsupport::ProcessResult r = testsupport::Run(
            QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                    QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-L"),
                                    QStringLiteral("-t"), QStringLiteral("raw"), raw, QStringLiteral("synth"),
                                    QString::number(seconds[i]), QStringLiteral("sine"), QString::number(330 + 110 * i),
                                    QStringLiteral("vol"), QStringLiteral("0.5")});
        if (r.exitCode != 0) return QString();
        QByteArray samples = testsupport::ReadAll(raw);
        QFile::remove(raw);
        if (samples.size() % 2352) samples.append(QByteArray(2352 - samples.size() % 2352, '\0'));
        const qint64 s = bin.size() / 2352;
        cue += QStringLiteral("  TRACK %1 AUDIO\r\n    INDEX 01 %2:%3:%4\r\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(s / 4500, 2, 10, QLatin1Char('0'))
                   .arg((s / 75) % 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 75, 2, 10, QLatin1Char('0'))
                   .toLatin1();
        bin += samples;
    }
    const QString cuePath = folder + QStringLiteral("/disc.cue");
    if (!testsupport::WriteAll(folder + QStringLiteral("/disc.bin"), bin) || !testsupport::WriteAll(cuePath, cue))
        return QString();
    return cuePath;
}

}  // namespace testdoubles

#pragma once
// TagLib's pass over a set of MP3 files, the reference the benchmarks set the engine's reads
// beside: each file opened by TagLib, its ID3v2 tag's texts and numbers read and its audio
// properties (the length and bit rate, from the Xing/Info header or the frames) got.

#include <QStringList>

namespace benchsupport {

// Reads every file of `paths` as above; returns a sum of what was read, so that no part of the
// work can be left out by the compiler.
qint64 TagLibPass(const QStringList& paths);

// The seconds TagLibPass takes over `paths`.
double TagLibSeconds(const QStringList& paths);

}  // namespace benchsupport

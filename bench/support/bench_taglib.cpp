/*
 * TagLib's reference pass: each MP3 is opened, and its ID3v2 texts and numbers plus its audio
 * length and bit rate are summed. The sum is kept live, so the timing covers real work.
 */
#include "bench/support/bench_taglib.h"

#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace benchsupport {

qint64 TagLibPass(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& path : paths) {
        // The `true` asks TagLib to read the audio properties, at its Average accuracy.
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
        if (TagLib::ID3v2::Tag* tag = f.ID3v2Tag())
            total += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size() +
                     tag->year() + tag->track();
        if (const TagLib::AudioProperties* props = f.audioProperties())
            total += props->lengthInMilliseconds() + props->bitrate();
    }
    return total;
}

double TagLibSeconds(const QStringList& paths) {
    QElapsedTimer t;
    t.start();
    // The timer covers only TagLibPass itself.
    benchmark::DoNotOptimize(TagLibPass(paths));
    return t.nsecsElapsed() / 1e9;
}

}  // namespace benchsupport

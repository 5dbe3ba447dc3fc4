#pragma once
// Windows Media Audio: the one fixed codec and format table that the converter and the
// ripping control share. Encoding is done with libavformat's "asf" muxer and libavcodec's
// "wmav1"/"wmav2" encoders; every format listed here is one those encoders accept.

#include <QString>
#include <QStringList>
#include <QVector>

namespace wmf {

struct WmaFormat {
    int bitrate = 0;     // bit/s
    int sampleRate = 0;  // Hz
    int channels = 0;    // 1 or 2
    QString Description() const;  // "128 kbps, 44 kHz, stereo CBR"
};

struct WmaCodec {
    QString name;       // shown in the codec lists
    QString encoder;    // libavcodec encoder name
    QVector<WmaFormat> formats;
};

// The codecs, in codec-index order (index 0 first).
const QVector<WmaCodec>& Codecs();

// The codec names, in codec-index order.
QStringList CodecNames();

// The format descriptions of one codec (0-based); empty for an index out of range.
QStringList FormatDescriptions(int codec);

// One format, or null when either index is out of range.
const WmaFormat* Format(int codec, int format);

// True when the encoders are present in this build of libavcodec.
bool EncodersAvailable();

}  // namespace wmf

/*
 * Builds the fixed WMA codec table and answers index lookups into it. Codecs() fills a
 * function-local static once, on its first call. Both codecs get the same 25-entry format list,
 * and every other function reads through that static, so codec index 0 is V2 and 1 is V1.
 * Out-of-range indexes give an empty list or null instead of failing.
 */
#include "platform/wmf/wmf.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace wmf {
namespace {

QVector<WmaFormat> StandardFormats() {
    // Highest quality first, as format lists are usually offered.
    const struct { int kbps, rate, ch; } table[] = {
        {320, 48000, 2}, {256, 48000, 2}, {192, 48000, 2}, {160, 48000, 2}, {128, 48000, 2},
        {320, 44100, 2}, {256, 44100, 2}, {192, 44100, 2}, {160, 44100, 2}, {128, 44100, 2},
        {96, 44100, 2},  {80, 44100, 2},  {64, 44100, 2},  {48, 44100, 2},
        {64, 44100, 1},  {48, 44100, 1},  {32, 44100, 1},
        {64, 32000, 2},  {48, 32000, 2},  {40, 32000, 2},
        {32, 32000, 1},  {24, 32000, 1},
        {32, 22050, 2},  {32, 22050, 1},  {24, 22050, 1},
    };
    QVector<WmaFormat> out;
    // Bit rates in the table are kbit/s and are stored as bit/s, so 128 becomes 128000.
    for (const auto& t : table) out.push_back(WmaFormat{t.kbps * 1000, t.rate, t.ch});
    return out;
}

}  // namespace

QString WmaFormat::Description() const {
    // Integer division truncates, so 128000 bit/s at 44100 Hz reads "128 kbps, 44 kHz" and 22050
    // Hz reads 22 kHz; any channel count other than 1 reads as stereo.
    return QStringLiteral("%1 kbps, %2 kHz, %3 CBR")
        .arg(bitrate / 1000)
        .arg(sampleRate / 1000)
        .arg(channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
}

const QVector<WmaCodec>& Codecs() {
    static const QVector<WmaCodec> codecs = {
        WmaCodec{QStringLiteral("Windows Media Audio V2"), QStringLiteral("wmav2"), StandardFormats()},
        WmaCodec{QStringLiteral("Windows Media Audio V1"), QStringLiteral("wmav1"), StandardFormats()},
    };
    return codecs;
}

QStringList CodecNames() {
    QStringList out;
    for (const WmaCodec& c : Codecs()) out << c.name;
    return out;
}

QStringList FormatDescriptions(int codec) {
    QStringList out;
    if (codec < 0 || codec >= Codecs().size()) return out;
    for (const WmaFormat& f : Codecs()[codec].formats) out << f.Description();
    return out;
}

const WmaFormat* Format(int codec, int format) {
    if (codec < 0 || codec >= Codecs().size()) return nullptr;
    const auto& formats = Codecs()[codec].formats;
    if (format < 0 || format >= formats.size()) return nullptr;
    // The pointer points into the const static table, so it stays valid for the rest of the
    // program.
    return &formats[format];
}

bool EncodersAvailable() {
    for (const WmaCodec& c : Codecs()) {
        // One missing encoder is enough for false; each name is passed as a Latin-1 C string.
        if (!avcodec_find_encoder_by_name(c.encoder.toLatin1().constData())) return false;
    }
    return true;
}

}  // namespace wmf

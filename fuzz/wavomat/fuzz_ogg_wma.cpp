// Feeds our ASF header reader (the header object's walk, the file properties, the content and
// extended content descriptions, the value texts) and the OGG decoder (opening, the comment
// list, reading to the end, seeking) with the same input.

#include "platform/wmf/wmf.h"
#include "wavomat/decoders/stream_ogg.h"

#include "fuzz/wavomat/fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = fuzzinput::Write("input.bin", data, size);
    for (const QList<wmf::Attribute>& list : {wmf::ParseAsfHeader(bytes), wmf::ReadAsfAttributes(path)}) {
        // Names and values lie within the input.
        if (qsizetype(list.size()) * 6 > qsizetype(size) + 18) std::abort();
        for (const wmf::Attribute& a : list) {
            if (a.value.size() > qsizetype(size) || a.name.size() > qsizetype(size)) std::abort();
            wmf::AttributeText(a);
            wmf::AttributeNumber(a);
        }
    }

    wavomat::StreamOGG ogg;
    if (ogg.OpenSource(path) != wavomat::kStreamOk) return 0;
    ogg.Duration();
    ogg.Bitrate();
    char buffer[8192];
    qint32 got = 0;
    for (int reads = 0; reads < 100000 && ogg.Read(buffer, sizeof buffer, got) == wavomat::kStreamOk; ++reads) {
    }
    if (!ogg.EndOfStream()) std::abort();
    for (qint32 percent : {0, 50, 100}) {
        qint32 mode = 0;
        ogg.SeekTo(percent, mode);
        ogg.Read(buffer, sizeof buffer, got);
    }
    ogg.CloseSource();
    return 0;
}

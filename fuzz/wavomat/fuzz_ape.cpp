// Feeds the APE tag reader and the Monkey's Audio decoder layer (open, the description, read to
// the end, seek) with arbitrary files.

#include "wavomat/decoders/ape_tag.h"
#include "wavomat/decoders/stream_ape.h"

#include "platform/automation/automation.h"

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The folder is made once per process by mkdtemp under TMPDIR, or /tmp when it is unset or empty,
// and a failing mkdtemp aborts the run.
const QString& InputPath() {
    static const QString path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wavomat-ape-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return QString::fromStdString(pattern) + QStringLiteral("/input.ape");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = InputPath();
    {
        // The QFile closes when this scope ends, so the bytes are on disk before the tag reader
        // opens the path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    {
        wavomat::FileRecord file = wavomat::FileOpen(path, wavomat::FileAccess::Read);
        wavomat::StreamTags tags;
        wavomat::ReadAPETag(file, tags);
        wavomat::FileClose(file);
        // Every text comes from the file's own bytes.
        qint64 chars = 0;
        for (const wavomat::StreamTag& t : tags) chars += t.TagName().size() + t.TagValue().size();
        // For example, a 100-byte input whose tags give 60 name and 50 value characters aborts
        // here.
        if (chars > qint64(size)) std::abort();
    }
    wavomat::StreamAPE ape;
    // A thrown CallFailure while opening is treated like a non-ok status and ends this input.
    try {
        if (ape.OpenSource(path) != wavomat::kStreamOk) return 0;
    } catch (const automation::CallFailure&) {
        return 0;
    }
    ape.Duration();
    ape.Bitrate();
    ape.position();
    char buffer[16384];
    qint32 got = 0;
    // At most 2000 reads; each ok read must report from 1 to 16384 bytes, or the run aborts.
    for (int reads = 0; reads < 2000 && ape.Read(buffer, sizeof buffer, got) == wavomat::kStreamOk; ++reads) {
        if (got <= 0 || got > qint32(sizeof buffer)) std::abort();
    }
    for (qint32 mode : {0, 1}) {
        qint32 m = mode;
        try {
            // Mode 0 seeks with 50 and mode 1 with 1; a CallFailure is swallowed so the read after
            // it still runs.
            ape.SeekTo(mode == 0 ? 50 : 1, m);
        } catch (const automation::CallFailure&) {
        }
        ape.Read(buffer, 4096, got);
    }
    ape.CloseSource();
    return 0;
}

#pragma once
// The file a fuzz target's readers open: one per process in a fresh folder under $TMPDIR (or
// /tmp), rewritten with each input.

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzinput {

// Writes the input into the process's input file named `name` and returns its path.
inline QString Write(const char* name, const uint8_t* data, size_t size) {
    static const QString folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wavomat-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return QString::fromStdString(pattern);
    }();
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

}  // namespace fuzzinput

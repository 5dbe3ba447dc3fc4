#pragma once
// The fuzz targets write each input to a file in a private work folder (which is also the
// data folder of the engine) and hand the path to the engine.

#include "app/core/folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzztags {

inline const QString& WorkFolder() {
    static const QString folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tunarium-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        QString f = QString::fromStdString(pattern) + QLatin1Char('/');
        DataFolder = f;
        return f;
    }();
    return folder;
}

inline QString WriteInput(const uint8_t* data, size_t size, const char* name = "input.mp3") {
    const QString path = WorkFolder() + QString::fromLatin1(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    return path;
}

}  // namespace fuzztags

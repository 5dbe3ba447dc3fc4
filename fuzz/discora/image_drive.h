#pragma once
// The disc-image drive the CD information library's fuzz targets read: two audio tracks in a
// private work folder, made once per process; its drive letter.

#include "platform/cdrom/cdrom.h"
#include "platform/scsi/scsi.h"

#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzdrive {

inline QString ImageDrive() {
    static const QString letter = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tunarium-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        const QString folder = QString::fromStdString(pattern);
        QFile bin(folder + QStringLiteral("/disc.bin"));
        if (!bin.open(QIODevice::WriteOnly) || !bin.resize(2352 * 150)) std::abort();
        bin.close();
        QFile f(folder + QStringLiteral("/disc.cue"));
        if (!f.open(QIODevice::WriteOnly)) std::abort();
        f.write("FILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                "  TRACK 02 AUDIO\r\n    INDEX 01 00:01:00\r\n");
        f.close();
        cdrom::SetImageDrives({f.fileName()});
        scsi::SetSleepHook([](int) {});
        return QString(cdrom::Drives().last().letter);
    }();
    return letter;
}

}  // namespace fuzzdrive

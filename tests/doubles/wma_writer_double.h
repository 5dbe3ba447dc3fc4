#pragma once
// A WMA writer for the ripping control that stores the PCM it is given as it comes (no
// encoding), records how it was opened and can refuse to open; it stands in for the platform's
// WMA writer where a test only follows the ripping control's side of a WMA rip.

#include "platform/ripper/ripper.h"

#include <QFile>
#include <QString>

#include <memory>

namespace testdoubles {

struct WmaWriterLog {
    QString path;
    int codec = -1, format = -1, sampleRate = 0, channels = 0;
    bool refuseOpen = false;
    bool closed = false;
};

class RawWmaWriter : public ripper::WmaWriter {
public:
    explicit RawWmaWriter(WmaWriterLog& log) : log_(log) {}
    bool Open(const QString& path, int codec, int format, int sampleRate, int channels, QString* error) override {
        log_.path = path;
        log_.codec = codec;
        log_.format = format;
        log_.sampleRate = sampleRate;
        log_.channels = channels;
        if (log_.refuseOpen) {
            *error = QStringLiteral("format refused");
            return false;
        }
        file_.setFileName(path);
        return file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    bool Write(const qint16* samples, int frames, QString*) override {
        const qint64 n = qint64(frames) * channels();
        return file_.write(reinterpret_cast<const char*>(samples), n * 2) == n * 2;
    }
    bool Close(QString*) override {
        log_.closed = true;
        file_.close();
        return true;
    }

private:
    int channels() const { return log_.channels; }
    WmaWriterLog& log_;
    QFile file_;
};

// WMA rips from now on use a RawWmaWriter writing into `log`.
inline void UseRawWmaWriter(WmaWriterLog& log) {
    ripper::SetWmaWriterFactory([&log] { return std::make_unique<RawWmaWriter>(log); });
}

}  // namespace testdoubles

#include "platform/ripper/ripper.h"

#include "platform/cdrom/cdrom.h"
#include "platform/wmf/wmf.h"

#include <stdexcept>

namespace ripper {

cTrackmill::cTrackmill(QObject* parent) : QObject(parent) {}
cTrackmill::~cTrackmill() = default;

void cTrackmill::InitRipper(const QString&) { initialised_ = true; }

void cTrackmill::DeInitRipper() { initialised_ = false; }

QStringList cTrackmill::DriveList() {
    QStringList out;
    for (const cdrom::Drive& d : cdrom::Drives()) {
        out << QStringLiteral("%1: %2").arg(d.letter).arg(d.device);
    }
    return out;
}

QStringList cTrackmill::WmaCodecList() {
    if (!wmf::EncodersAvailable()) throw std::runtime_error("WMA encoders are not available");
    return wmf::CodecNames();
}

QStringList cTrackmill::WmaFormatList(int codec) { return wmf::FormatDescriptions(codec); }

namespace {
Factory& CurrentFactory() {
    static Factory factory;
    return factory;
}
}  // namespace

std::unique_ptr<cTrackmill> CreateTrackmill() {
    if (CurrentFactory()) return CurrentFactory()();
    return std::make_unique<cTrackmill>();
}

void SetTrackmillFactory(Factory factory) { CurrentFactory() = std::move(factory); }

}  // namespace ripper

#include "platform/vorbis/vorbis.h"

namespace vorbis {

QString VorbisName() {
    const QByteArray name = qgetenv("TUNARIUM_VORBIS_SONAME");
    return name.isEmpty() ? QStringLiteral("libvorbis.so.0") : QString::fromLocal8Bit(name);
}

DecoderLibraries::DecoderLibraries() {
    loaded_ = ogg_.LoadDLL(QStringLiteral("libogg.so.0")) && vorbis_.LoadDLL(VorbisName()) &&
              vorbisfile_.LoadDLL(QStringLiteral("libvorbisfile.so.3"));
    if (loaded_) {
        ogg_.SetIsCDECL(true);
        vorbis_.SetIsCDECL(true);
        vorbisfile_.SetIsCDECL(true);
    }
}

EncoderLibraries::EncoderLibraries() {
    loaded_ = ogg_.LoadDLL(QStringLiteral("libogg.so.0")) && vorbis_.LoadDLL(VorbisName()) &&
              vorbisenc_.LoadDLL(QStringLiteral("libvorbisenc.so.2"));
    if (loaded_) {
        ogg_.SetIsCDECL(true);
        vorbis_.SetIsCDECL(true);
        vorbisenc_.SetIsCDECL(true);
    } else {
        ogg_.UnloadDLL();
        vorbis_.UnloadDLL();
        vorbisenc_.UnloadDLL();
    }
}

}  // namespace vorbis

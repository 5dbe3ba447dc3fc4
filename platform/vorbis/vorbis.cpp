/*
 * Reads the libvorbis soname from the environment and loads one library set, keeping the three
 * loaded only when all three loads succeed.
 */
#include "platform/vorbis/vorbis.h"

namespace vorbis {

QString VorbisName() {
    const QByteArray name = qgetenv("TUNARIUM_VORBIS_SONAME");
    return name.isEmpty() ? QStringLiteral("libvorbis.so.0") : QString::fromLocal8Bit(name);
}

Libraries::Libraries(const char* third) {
    // && stops at the first failed load, so the later libraries are never tried.
    loaded_ = ogg_.LoadDLL(QStringLiteral("libogg.so.0")) && vorbis_.LoadDLL(VorbisName()) &&
              third_.LoadDLL(QString::fromLatin1(third));
    for (dll::clsDLL* lib : {&ogg_, &vorbis_, &third_}) {
        if (loaded_) lib->SetIsCDECL(true);
        else lib->UnloadDLL();
    }
}

}  // namespace vorbis

#pragma once
// The Ogg Vorbis libraries, loaded by their sonames when a set is made, so that the converter
// still loads, and the other formats still work, when they are missing. The libraries' own C
// headers give the types of the state records and of every export, which are called through
// pointers of those types (platform/dll).
//
// For tests the environment variable TUNARIUM_VORBIS_SONAME names the soname loaded in place
// of "libvorbis.so.0", which both sets need (a name with "/" is never loaded).

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "platform/dll/dll.h"

#include <QString>

namespace vorbis {

// The soname loaded for libvorbis.
QString VorbisName();

// libogg, libvorbis and a third library: libvorbisfile for decoding (kVorbisFile), libvorbisenc
// for encoding (kVorbisEnc, which holds vorbis_encode_init and vorbis_encode_init_vbr), loaded
// in this order. Loading stops at the first that fails, and then none stays loaded.
inline constexpr char kVorbisFile[] = "libvorbisfile.so.3";
inline constexpr char kVorbisEnc[] = "libvorbisenc.so.2";

class Libraries {
public:
    explicit Libraries(const char* third);
    bool Loaded() const { return loaded_; }
    const dll::clsDLL& Ogg() const { return ogg_; }
    const dll::clsDLL& Vorbis() const { return vorbis_; }
    // The third library (vorbisfile or vorbisenc, as made).
    const dll::clsDLL& Third() const { return third_; }

private:
    dll::clsDLL ogg_, vorbis_, third_;
    bool loaded_ = false;
};

// Calls the export `name` of `lib` with the type of the library's own declaration of it;
// throws automation::CallFailure{1, "Export missing!"} when it is missing.
#define VORBIS_CALL(lib, name) ((lib).Function<decltype(&::name)>(#name))

}  // namespace vorbis

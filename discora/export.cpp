// The library's one export: the factory that makes a cDiscora for the automation layer.

#include "discora/control.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) automation::DispatchObject* AutomationCreateObject(
    const char* progId) noexcept {
    try {
        if (progId && std::strcmp(progId, discora::kProgId) == 0) return new discora::cDiscora;
    } catch (...) {
    }
    return nullptr;
}

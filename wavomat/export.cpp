// The library's one export: the factory that makes a cWavomat for the automation layer.

#include "wavomat/control.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) automation::DispatchObject* AutomationCreateObject(
    const char* progId) noexcept {
    try {
        if (progId && std::strcmp(progId, wavomat::kProgId) == 0) return new wavomat::cWavomat;
    } catch (...) {
    }
    return nullptr;
}

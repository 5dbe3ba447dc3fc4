/*
 * Owns at most one dlopen handle: LoadDLL replaces any earlier library, Function resolves exports
 * through Find, and the destructor closes the handle.
 */
#include "platform/dll/dll.h"

#include "platform/automation/automation.h"

#include <QFile>

#include <dlfcn.h>

namespace dll {

bool clsDLL::LoadDLL(const QString& strDLL) {
    UnloadDLL();
    cdecl_ = false;
    if (strDLL.isEmpty() || strDLL.contains(QLatin1Char('/'))) return false;
    // RTLD_NOW resolves every symbol at load time, so unmet dependencies fail here and not at a
    // later call.
    handle_ = ::dlopen(QFile::encodeName(strDLL).constData(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void* clsDLL::Find(const char* fnc) const {
    void* address = handle_ ? ::dlsym(handle_, fnc) : nullptr;
    // This also throws when no library is loaded.
    if (!address) throw automation::CallFailure{1, QStringLiteral("Export missing!")};
    return address;
}

void clsDLL::UnloadDLL() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace dll

// The binder behind the stubs that lazy_stubs.S (made from symbols.txt at configure time) defines.

#include "platform/lazylib/lazylib.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <dlfcn.h>

// Made with the stubs: for stub `i`, its function's name and the index of its library's soname.
extern "C" {
extern const char* const tun_lazy_names[];
extern const unsigned char tun_lazy_libraries[];
extern const char* const tun_lazy_sonames[];
extern const std::size_t tun_lazy_soname_count;
// The stubs' slots (in the stubs' data): a binder's address until the function is bound.
extern void* tun_lazy_slots[];
}

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::vector<void*>& Handles() {
    static std::vector<void*> handles(tun_lazy_soname_count, nullptr);
    return handles;
}

[[noreturn]] void Fail(const char* what, const char* name, const char* reason) {
    std::fprintf(stderr, "tunarium: %s %s cannot be loaded: %s\n", what, name, reason ? reason : "not found");
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// Called by a stub's binder, which saved the argument registers around the call.
void* tun_lazy_bind(std::size_t index) {
    std::lock_guard<std::mutex> guard(Lock());
    void* bound = __atomic_load_n(&tun_lazy_slots[index], __ATOMIC_ACQUIRE);
    const int library = tun_lazy_libraries[index];
    void*& handle = Handles()[library];
    if (!handle) {
        // As the dynamic loader would have: every symbol bound now and visible to the libraries
        // loaded after it (GStreamer's plugins).
        handle = ::dlopen(tun_lazy_sonames[library], RTLD_NOW | RTLD_GLOBAL);
        if (!handle) Fail("library", tun_lazy_sonames[library], ::dlerror());
    }
    // Another thread may have bound it meanwhile; the slot then holds the function already.
    void* function = ::dlsym(handle, tun_lazy_names[index]);
    if (!function) Fail("function", tun_lazy_names[index], ::dlerror());
    if (bound != function) __atomic_store_n(&tun_lazy_slots[index], function, __ATOMIC_RELEASE);
    return function;
}

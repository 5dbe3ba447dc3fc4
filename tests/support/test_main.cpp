// Entry of every test program: points HOME and the XDG folders at a fresh temporary folder,
// runs headless, then runs the tests. Nothing depends on the machine's own home.

#include <QApplication>
#include <QDir>

#include "platform/ui/ui.h"
#include "tests/support/isolation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#if defined(TUNARIUM_LSAN_SUPPRESSIONS)
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
// The allocator's queries of the sanitizer runtime (GCC installs no header for them).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

std::string MakeTempHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tunarium-test-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace

#if defined(TUNARIUM_LSAN_SUPPRESSIONS)
// The sanitizer build: the libraries' own leaks (fontconfig, GLib, GStreamer, D-Bus) are listed
// in the suppression file; anything else left allocated at exit fails the program. Also in
// effect when ctest lists the tests.
extern "C" const char* __lsan_default_options() { return "suppressions=" TUNARIUM_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// Allocation stacks are unwound by frame pointers, as the sanitizer's default: unwinding every
// allocation in full took the sanitized programs 1.4 to 3.4 times as long. Our code is built
// with frame pointers, so a stack that passes through it names its frames; a library built
// without them ends its stack at its first frames, which the suppressions name (lsan.supp).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=1"; }

namespace {

// GLib keeps the names of its quarks in one array, which it grows by copying into a larger one;
// the old array is never freed, as a reader on another thread may still hold it. Once a process
// has made 2048 quarks (GStreamer and the GLib event loop make more), the first array, allocated
// by GLib's own start-up before main, is unreachable and the leak check reports it. GLib's
// library carries no symbols for that start-up code, so no suppression can name it: find the
// array while GLib still points at it (its first entry is empty, its second the name of quark 1)
// and exempt that one block.
void ExemptGlibFirstQuarkArray() {
    using QuarkToString = const char* (*)(unsigned);
    const auto quarkToString = reinterpret_cast<QuarkToString>(dlsym(RTLD_DEFAULT, "g_quark_to_string"));
    if (!quarkToString) return;  // a program without GLib
    struct Search {
        const char* firstName;
        const void* array = nullptr;
    } search{quarkToString(1)};
    if (!search.firstName) return;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libglib-2.0.so")) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
                const uintptr_t begin = (info->dlpi_addr + segment.p_vaddr + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
                const uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
                for (uintptr_t at = begin; at + sizeof(void*) <= end; at += sizeof(void*)) {
                    const void* block = *reinterpret_cast<const void* const*>(at);
                    if (!block || !__sanitizer_get_ownership(block) ||
                        __sanitizer_get_allocated_size(block) < 2 * sizeof(char*))
                        continue;
                    const auto* names = static_cast<const char* const*>(block);
                    if (names[0] == nullptr && names[1] == s->firstName) {
                        s->array = block;
                        return 1;
                    }
                }
            }
            return 0;
        },
        &search);
    if (search.array) __lsan_ignore_object(search.array);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(TUNARIUM_LSAN_SUPPRESSIONS)
    ExemptGlibFirstQuarkArray();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest lists each program's tests before it runs them) starts no
    // application and makes no home.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    const std::string home = MakeTempHome();
    SetEnv("TUNARIUM_TEST_HOME", home);
    testsupport::PointHomeAt(QString::fromStdString(home));
    // Music and pictures folders come from user-dirs.dirs under XDG_CONFIG_HOME; none exists,
    // so they fall back to folders below HOME.
    unsetenv("XDG_MUSIC_DIR");
    unsetenv("XDG_PICTURES_DIR");
    if (!std::getenv("QT_QPA_PLATFORM")) SetEnv("QT_QPA_PLATFORM", "offscreen");

    testsupport::CountTestStarts();
    // The windows are painted as the program paints them.
    ui::PaintOnPaintingThread();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("TUNARIUM_KEEP_TEST_HOME")) QDir(QString::fromStdString(home)).removeRecursively();
    return rc;
}

// Entry of every test program: points HOME and the XDG folders at a fresh temporary folder,
// runs headless, then runs the tests. Nothing depends on the machine's own home.

#include <QApplication>
#include <QDir>

#include "tests/support/isolation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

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
// Allocation stacks are unwound in full: the libraries are built without frame pointers, and a
// stack cut at their first frame could match no suppression, or hide which code allocated.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main(int argc, char** argv) {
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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("TUNARIUM_KEEP_TEST_HOME")) QDir(QString::fromStdString(home)).removeRecursively();
    return rc;
}

// Entry of every test program: points HOME and the XDG folders at a fresh temporary folder,
// runs headless, then runs the tests. Nothing depends on the machine's own home.

#include <QApplication>
#include <QDir>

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

int main(int argc, char** argv) {
    const std::string home = MakeTempHome();
    SetEnv("TUNARIUM_TEST_HOME", home);
    SetEnv("HOME", home + "/home");
    SetEnv("XDG_CONFIG_HOME", home + "/home/.config");
    SetEnv("XDG_DATA_HOME", home + "/home/.local/share");
    SetEnv("XDG_CACHE_HOME", home + "/home/.cache");
    SetEnv("XDG_STATE_HOME", home + "/home/.local/state");
    SetEnv("XDG_RUNTIME_DIR", home + "/runtime");
    SetEnv("XDG_CONFIG_DIRS", home + "/etc-xdg");
    // Music and pictures folders come from user-dirs.dirs under XDG_CONFIG_HOME; none exists,
    // so they fall back to folders below HOME.
    unsetenv("XDG_MUSIC_DIR");
    unsetenv("XDG_PICTURES_DIR");
    if (!std::getenv("QT_QPA_PLATFORM")) SetEnv("QT_QPA_PLATFORM", "offscreen");
    for (const char* sub : {"/home", "/home/.config", "/home/.local/share", "/home/.cache",
                            "/home/.local/state", "/runtime", "/etc-xdg"}) {
        QDir().mkpath(QString::fromStdString(home + sub));
    }
    QDir().mkpath(QString::fromStdString(home + "/runtime"));
    QFile::setPermissions(QString::fromStdString(home + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("TUNARIUM_KEEP_TEST_HOME")) QDir(QString::fromStdString(home)).removeRecursively();
    return rc;
}

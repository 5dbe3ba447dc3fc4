#include "bench/support/bench_support.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace benchsupport {

void UseTemporaryHome(const QString& root) {
    for (const char* sub : {"/home", "/home/.config", "/home/.local/share", "/runtime"})
        QDir().mkpath(root + QString::fromLatin1(sub));
    setenv("HOME", QFile::encodeName(root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share").constData(), 1);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime").constData(), 1);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace benchsupport

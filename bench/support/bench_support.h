#pragma once
// The run's own HOME and XDG folders for a benchmark program, so that the user's own settings
// and data are never touched.

#include <QString>

namespace benchsupport {

// Makes `root`/home (with .config and .local/share) and `root`/runtime, points HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at them and, unless a platform is already
// chosen, picks Qt's offscreen platform. Call before the application object is made.
void UseTemporaryHome(const QString& root);

}  // namespace benchsupport

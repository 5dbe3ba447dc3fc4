#pragma once
// What the album tagging window's files share.

#include <QString>

namespace supertagging {

// Removes the program's work file at `path` when there is one.
void RemoveIfExists(const QString& path);

}  // namespace supertagging

#pragma once
// The library's tracks as the library refresh hands them to the folder scan.

#include "app/window/base.h"

#include <QHash>
#include <QString>

#include <functional>

struct Base::ScanKnownFiles {
    // Each library track's path (its file exists), with its place among the refresh's kept
    // tracks: the scan takes the time and size of these files only.
    QHash<QString, int> byPath;
    // How the scan yields to the message loop in the refresh (its own paint clock).
    std::function<bool()> yield;
};

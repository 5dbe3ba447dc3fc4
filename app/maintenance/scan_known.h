#pragma once
// The library's tracks as the library refresh hands them to the folder scan: each track's
// path with its Last Changed and Filelength texts.

#include "app/window/base.h"

#include <QHash>
#include <QString>

struct Base::ScanKnownFiles {
    struct Stamp {
        QString lastChanged, length;
    };
    QHash<QString, Stamp> byPath;

    // True when `path` is a library track whose file still has the time and size the library
    // holds for it.
    bool Unchanged(const QString& path, const QString& lastChanged, const QString& length) const {
        const auto found = byPath.constFind(path);
        return found != byPath.constEnd() && found->lastChanged == lastChanged && found->length == length;
    }
};

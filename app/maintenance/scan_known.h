#pragma once
// The library's tracks as the library refresh hands them to the folder scan: each track's
// path with its Last Changed and Filelength texts.

#include "app/window/base.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

struct Base::ScanKnownFiles {
    struct Stamp {
        QString lastChanged, length;
    };
    QHash<QString, Stamp> byPath;
    // The files the scan read as MPEG audio: they opened and their first bytes could be read,
    // so the refresh need not try them again before it reads their tags.
    QSet<QString> readAsAudio;
    // How the scan yields to the message loop in the refresh (its own paint clock).
    std::function<bool()> yield;

    // True when `path` is a library track whose file still has the time and size the library
    // holds for it.
    bool Unchanged(const QString& path, const QString& lastChanged, const QString& length) const {
        const auto found = byPath.constFind(path);
        return found != byPath.constEnd() && found->lastChanged == lastChanged && found->length == length;
    }
};

#include "app/maintenance/tracks_hooks.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

std::function<void(const QString&, const QString&)> UpdatePlayListEntryPath = [](const QString&, const QString&) {};

QString TrackFileDateText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return QString();
    const QDateTime changed = info.lastModified();
    return QLocale::system().toString(changed.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           changed.time().toString(QStringLiteral("HH:mm:ss"));
}

QString TrackFileLengthText(const QString& path) {
    const QFileInfo info(path);
    return QString::number(info.exists() ? info.size() : 0);
}

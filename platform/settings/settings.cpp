/*
 * Places each application's settings in settings.ini under the user's config location, reading and
 * writing single keys through the ini module; saving creates a missing folder first.
 */
#include "platform/settings/settings.h"

#include "platform/ini/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace settings {

QString StoreFile(const QString& appName) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QLatin1Char('/') + appName + QStringLiteral("/settings.ini");
}

QString GetSetting(const QString& appName, const QString& section, const QString& key, const QString& def) {
    return ini::ReadExact(StoreFile(appName), section, key, def);
}

bool SaveSetting(const QString& appName, const QString& section, const QString& key, const QString& value) {
    const QString file = StoreFile(appName);
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir(folder).exists()) {
        // The settings folder is private to the user.
        if (!QDir().mkpath(folder)) return false;
        // Only a newly created folder is restricted to its owner, an existing one is left as it
        // is, and the result of the permission change is not checked.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return ini::Write(file, section, key, value);
}

}  // namespace settings

#pragma once
// The per-user settings store: sections and keys of text under the application name,
// kept in $XDG_CONFIG_HOME/OrvoTunarium/settings.ini and written through at once.

#include <QString>

namespace settings {

// The value of `key` in `section`, or `def` when it is missing.
QString GetSetting(const QString& appName, const QString& section, const QString& key,
                   const QString& def = QString());

// Stores `value` at once. Nothing is ever deleted from the store.
void SaveSetting(const QString& appName, const QString& section, const QString& key, const QString& value);

}  // namespace settings

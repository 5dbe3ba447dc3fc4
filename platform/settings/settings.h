#pragma once
// The per-user settings store: sections and keys of text under the application name,
// kept in $XDG_CONFIG_HOME/OrvoTunarium/settings.ini and written through at once.

#include <QString>

namespace settings {

// The value of `key` in `section`, or `def` when it is missing. Values come back exactly as
// they were saved (line breaks excepted: a value is stored on one line, CR and LF as blanks).
QString GetSetting(const QString& appName, const QString& section, const QString& key,
                   const QString& def = QString());

// Stores `value` at once (inside a durability batch, at its next flush). Nothing is ever
// deleted from the store. False when the store cannot be written: it keeps its old content.
bool SaveSetting(const QString& appName, const QString& section, const QString& key, const QString& value);

// The file that holds the settings of `appName`:
// $XDG_CONFIG_HOME/<appName>/settings.ini (~/.config when XDG_CONFIG_HOME is not set).
QString StoreFile(const QString& appName);

}  // namespace settings

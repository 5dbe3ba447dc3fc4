#pragma once
// The library file type and its association with the ".otl" extension, kept in the
// program's file-type record and published to the desktop (platform/shell).

#include <QString>

// Writes one named text value of a key of the file-type record ("" names the key's default
// value), creating the key when missing. Reports nothing.
void RegWriteString(const QString& keyPath, const QString& valueName, const QString& value);
// The named text value, or `def` when the key or the value is missing.
QString RegReadString(const QString& keyPath, const QString& valueName, const QString& def = QString());

// Registers file type `type`: its description, the command of `verb` (the program followed by
// " %1") and its icon (`icon`, or the program itself when empty); the desktop's entry that
// opens such files with the program is kept in step.
void RegisterFileType(const QString& type, const QString& description, const QString& verb, const QString& icon);
// 1 when `extension`'s default value is exactly `type`, else 0.
qint16 IsExtensionAssociated(const QString& extension, const QString& type);
// Associates `extension` with `type` unless it already is: the previous default value is kept
// under "OldAss", the desktop's MIME type gets the extension's pattern, and the desktop is told.
void AssociateExtension(const QString& extension, const QString& type);

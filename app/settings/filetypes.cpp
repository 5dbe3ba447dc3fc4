/*
 * Reads and writes the program's file-type record through the platform shell layer, and uses those
 * two calls to register a file type and associate an extension with it. RegisterFileType writes
 * all of the type's keys first and only then publishes the type. AssociateExtension checks the
 * current association first; when it differs, it saves the old value, writes the new one,
 * publishes the type and notifies the desktop.
 */
#include "app/settings/filetypes.h"

#include "app/core/services.h"
#include "platform/shell/shell.h"

#include <QCoreApplication>

void RegWriteString(const QString& keyPath, const QString& valueName, const QString& value) {
    shell::ClassesWrite(keyPath, valueName, value);
}

QString RegReadString(const QString& keyPath, const QString& valueName, const QString& def) {
    return shell::ClassesRead(keyPath, valueName, def);
}

void RegisterFileType(const QString& type, const QString& description, const QString& verb, const QString& icon) {
    // The short form of the program's path is preferred; an empty result falls back to the full
    // path, and the same text serves as both command and default icon.
    QString program = GetShortPath(QCoreApplication::applicationFilePath());
    if (program.isEmpty()) program = QCoreApplication::applicationFilePath();
    RegWriteString(type, QString(), description);
    RegWriteString(type + QStringLiteral("\\shell"), QString(), QString());
    // With verb "open" the command ends up under "<type>\shell\open\command"; the parent keys get
    // empty defaults so that each level exists.
    RegWriteString(type + QStringLiteral("\\shell\\") + verb, QString(), QString());
    RegWriteString(type + QStringLiteral("\\shell\\") + verb + QStringLiteral("\\command"), QString(),
                   program + QStringLiteral(" %1"));
    RegWriteString(type + QStringLiteral("\\DefaultIcon"), QString(), icon.isEmpty() ? program : icon);
    shell::PublishFileType(type);
}

qint16 IsExtensionAssociated(const QString& extension, const QString& type) {
    return RegReadString(extension, QString()) == type ? 1 : 0;
}

void AssociateExtension(const QString& extension, const QString& type) {
    if (IsExtensionAssociated(extension, type) == 1) return;
    const QString previous = RegReadString(extension, QString());
    // Written even when the extension had no default value, in which case "OldAss" holds an empty
    // text.
    RegWriteString(extension, QStringLiteral("OldAss"), previous);
    RegWriteString(extension, QString(), type);
    shell::PublishFileType(type);
    shell::NotifyAssociationChanged();
}

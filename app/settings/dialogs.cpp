/*
 * Passes the program's file and folder dialogs straight to the platform UI layer, with no changes;
 * the folder picker is shown with no owner window.
 */
#include "app/settings/dialogs.h"

#include "platform/ui/ui.h"

QString ShowFileDialog(QWidget* owner, qint16 mode, const QString& title, const QString& initialName,
                       const QString& filter, const QString& initialFolder, const QString& defaultExtension,
                       bool multiSelect) {
    return ui::FileDialog(owner, mode, title, initialName, filter, initialFolder, defaultExtension, multiSelect);
}

QString BrowseForFolder() { return ui::FolderDialog(nullptr); }

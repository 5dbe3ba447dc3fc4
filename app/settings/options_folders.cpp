// The options window's "Main Info" page: the library, play list and picture folders and the
// library opened at the start.

#include "app/settings/options.h"
#include "app/settings/options_internal.h"

#include "app/library/global.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/fs/fs.h"
#include "platform/ripper/ripper.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>

using namespace optionswindow;

// =============================================================================================
// "Main Info"

void Options::CommandFolder_Click(int Index) {
    // Buttons 0 (backup) and 1 (album art) fill LabMainFolder 1 and 2, hence the shift by one.
    if (Index < 0 || Index > 1) return;
    const QString path = BrowseForFolder();
    // A cancelled browse gives an empty path and leaves the folder unchanged.
    if (path.isEmpty()) return;
    OptionsValues.LabMainFolder[Index + 1] = AddTrailingBackslash(path);
    OptionsValuesChanged();
}

void Options::optMainImport_Click(int Index) {
    for (int i = 0; i < 2; ++i) OptionsValues.optMainImport[i] = i == Index;
}

void Options::optStartupLib_Click(int Index) {
    OptionsData& o = OptionsValues;
    for (int i = 0; i < 3; ++i) o.optStartupLib[i] = i == Index;
    // During a refill ShowStartupSettings sets the enabled states itself, so only the option flags
    // are recorded.
    if (OptionsFilling) return;
    const bool specific = Index == 2;
    o.Label5.enabled = o.Label6.enabled = o.cmdBrowseStartupEnabled = specific;
    OptionsValuesChanged();
}

void Options::cmdBrowseStartup_Click() {
    if (LibraryDataFolder.isEmpty()) {
        QString folder = AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() : AppFolder;
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
        LibraryDataFolder = folder;
    }
    const QString filter = QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) +
                           QStringLiteral("*.otl") + QChar(0);
    const QString path = ShowFileDialog(this, 1, QStringLiteral("Select Library"), QString(), filter,
                                        LibraryDataFolder, QStringLiteral("otl"), false);
    // Only an existing file ending in lower-case ".otl" is taken; anything else leaves the choice
    // unchanged.
    if (path.isEmpty() || !FileExists(path) || !path.endsWith(QLatin1String(".otl"), Qt::CaseSensitive)) return;
    // This becomes SpecificLibrary only when OK runs AcceptStartupOptions; Cancel's refill resets
    // it.
    SpecificLibraryChoice = path;
    OptionsValues.Label5.caption = GetFileNamePart(path);
    OptionsValuesChanged();
}

void Options::AcceptFolderOptions() {
    const OptionsData& o = OptionsValues;
    BackupFolder = o.LabMainFolder[1];
    ArtFolder = o.LabMainFolder[2];
    ImportMode = o.optMainImport[0] ? 0 : 1;
}

void Options::AcceptStartupOptions() {
    // The first ticked option wins; with none ticked StartupOption keeps its old value.
    for (int i = 0; i < 3; ++i) {
        if (OptionsValues.optStartupLib[i]) {
            StartupOption = static_cast<qint16>(i);
            break;
        }
    }
    SpecificLibrary = SpecificLibraryChoice;
}

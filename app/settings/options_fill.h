#pragma once
// The procedures that move each settings group between its globals and the options dialog's
// values (the store itself is in store.h).

// Folder and import group: shows the folders and import mode; the save stores the dialog's
// backup and art folders and the import mode.
void ShowFolderSettings();
void SaveFolderSettings();
// Start-up group.
void ShowStartupSettings();
// Rip group (the WMA lists come through the ripping control of the options window).
void ShowRipSettings();
// Tag-selection group.
void ShowTagSelection();

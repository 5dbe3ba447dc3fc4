#pragma once
// The file and folder dialogs of the program (they show windows).

#include <QString>

class QWidget;

// The open (mode 1) or save (any other mode) file dialog. `filter` holds pairs of a
// description and a pattern, each followed by a NUL character; the first pair is preselected.
// Returns "" when cancelled; one full path; or, for several files of a multi-select dialog,
// the folder (no trailing "/") followed by the file names, all joined with "|".
QString ShowFileDialog(QWidget* owner, qint16 mode, const QString& title, const QString& initialName,
                       const QString& filter, const QString& initialFolder, const QString& defaultExtension,
                       bool multiSelect);

// The folder picker: the chosen folder without a trailing "/" (the root stays "/"), "" when
// cancelled.
QString BrowseForFolder();

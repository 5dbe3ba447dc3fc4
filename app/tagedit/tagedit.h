#pragma once
// State of the tag editing windows that the rest of the program reads.

#include <QString>

#include <functional>

// True while the filename tagging window is in use; a click on a library row then loads
// that row into it.
extern bool FilenameTaggingOpen;

// The filename tagging window's InitFilenameTag(track, folder, file name, library mode,
// library row): loads a track into the window. The window sets it when it is created.
extern std::function<void(const QString& track, const QString& folder, const QString& file, bool libFile,
                          int libraryIndex)>
    InitFilenameTag;

// The full path of the picture file chosen last in a picture dialog of the tag windows.
extern QString ChosenPicturePath;

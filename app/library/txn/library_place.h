#pragma once
// The open library as its notes (platform/fs) take it: its record file and its main folder.

#include "app/library/global.h"
#include "platform/fs/library_place.h"

namespace txn {

inline fs::LibraryPlace OpenLibraryPlace() { return fs::LibraryPlace{TrackRecordFile, LibraryFolder}; }

}  // namespace txn

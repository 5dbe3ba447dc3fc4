#pragma once
// The program's own folders, set at start-up. One user-interface thread uses them; no locking.

#include <QString>

extern QString AppFolder;           // folder of the program file, with a trailing "/"
extern QString LocalAppDataFolder;  // the user's local application-data folder, trailing "/"
extern QString DataFolder;          // LocalAppDataFolder + "OrvoTunarium/": all work files live here

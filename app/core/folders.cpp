/*
 * Defines the three folder strings declared in folders.h; each starts empty until it is set.
 */
#include "app/core/folders.h"

QString AppFolder;
QString LocalAppDataFolder;
QString DataFolder;

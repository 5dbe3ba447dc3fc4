#pragma once
// Report lines that several maintenance commands share.

#include <QString>

// "<n> tracks could not be removed (their records could not be freed)."
QString UnfreedRecordsText(int n);
// "<n> files with unreadable names were passed over"
QString UnreadableNamesText(int n);

/*
 * Defines the shared command flags and serial that LibraryCommandGuard sets; each starts cleared
 * or zero.
 */
#include "app/library/tracks_guard.h"

bool LibraryCommandBusy = false;
bool LibraryCommandStopRequested = false;
unsigned LibraryCommandSerial = 0;

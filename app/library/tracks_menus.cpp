/*
 * Defines Base::ConnectTracksMenus with an empty body, so calling it connects nothing.
 */
#include "app/library/base.h"

void Base::ConnectTracksMenus() {}

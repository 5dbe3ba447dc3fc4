#include "app/cd/cd.h"

#include "app/window/base.h"

bool RipperMenuLock = false;

int CDPlayer::UnloadAllCount = 0;

void CDPlayer::UnloadAll() { ++UnloadAllCount; }

int cDiscora::DeInit() {
    ++deinitCount_;
    return -1;
}

void Base::UpdateCDPlayerStatus() {
    // The panel has no drive open until the CD player is started.
    if (!CdPanelActive || CdDriveNumber == 0) return;
}

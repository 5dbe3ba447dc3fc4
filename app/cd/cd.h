#pragma once
// The CD player's device object, the CD information control as the main window hosts it,
// and the CD state shared with the rest of the program.

#include <QString>

// True while the CD ripper has disabled the Extra menu's CD Player and CD Ripper items.
extern bool RipperMenuLock;

// The CD audio player: the media devices the program opened for the CD drives.
class CDPlayer {
public:
    // Closes every media device the program opened.
    void UnloadAll();
    // How often UnloadAll ran in this process.
    static int UnloadAllCount;
};

// The CD information control as hosted on the main window (`cDiscora1`).
class cDiscora {
public:
    // Closes the control's cached drive handles; failures become the control's Error event.
    int DeInit();
    int DeInitCount() const { return deinitCount_; }

private:
    int deinitCount_ = 0;
};

#pragma once
// Keeps library-changing commands from running inside one another.
//
// Relocating, renaming, importing, removing, refreshing and the tag commands yield to the
// message loop inside their loops while the menus stay reachable. A command started during
// such a yield would change the rows that the running command has already collected (a
// Remove shifts every later index). Each of these commands therefore holds a
// `LibraryCommandGuard` while it runs; a menu handler that changes the library and finds the
// guard taken returns at once:
//
//   void Base::mnu_Library_Remove_Click() {
//       LibraryCommandGuard guard;
//       if (!guard) return;
//       ...
//   }
//
// Procedures that such commands call for one track (Add_MP3, Relocate_Track_File, ...) do
// not take the guard themselves, so that the commands can call them.

// True while a library-changing command runs.
extern bool LibraryCommandBusy;
// Set (for example by Library > Exit) to ask the running command to end its loop at the next
// row. Cleared whenever a command takes or gives back the guard.
extern bool LibraryCommandStopRequested;
// Counts the commands that took the guard: what paces a command's work (the yields of the
// record appends) starts anew when it changes.
extern unsigned LibraryCommandSerial;

class LibraryCommandGuard {
public:
    LibraryCommandGuard() : acquired_(!LibraryCommandBusy) {
        if (acquired_) {
            LibraryCommandBusy = true;
            LibraryCommandStopRequested = false;
            ++LibraryCommandSerial;
        }
    }
    ~LibraryCommandGuard() {
        if (acquired_) {
            LibraryCommandBusy = false;
            LibraryCommandStopRequested = false;
        }
    }
    LibraryCommandGuard(const LibraryCommandGuard&) = delete;
    LibraryCommandGuard& operator=(const LibraryCommandGuard&) = delete;

    // False when another command was running: the caller must return at once.
    explicit operator bool() const { return acquired_; }

private:
    bool acquired_;
};

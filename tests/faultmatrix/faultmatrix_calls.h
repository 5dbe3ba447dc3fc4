#pragma once
// The file calls of this program as the fault matrix sees them. The program defines the calls
// that change a file or folder (creating opens, writes to files, renames, links, removals, new
// folders, truncation, mode and time changes, in-kernel copies) and the flushes (fsync,
// fdatasync, syncfs, sync) of its own; the program's code and Qt call these, and each passes the
// call on to the kernel. While armed they count, and by the fault chosen they:
//   - kill the process at the entry of the n-th file call (what SIGKILL at that moment leaves);
//   - fail every flush from the n-th on (or each one a test picks) with EIO after the call was
//     made (a failing disk);
//   - call a hook after every flush (the power-cut model takes its picture there), and one
//     after every name that an unlink or a rename took away.
// Whatever the fault, they note every call the kernel failed with ENOSPC or EIO, so that a
// test knows a fault reached the program.

#include <functional>

struct stat;

namespace faultcalls {

struct State {
    bool armed = false;
    int killAt = 0;         // kill at the entry of this file call (0: never)
    int failFlushesFrom = 0;  // fail this flush and every later one with EIO (0: none)
    std::function<bool(int fd)> failFlush;  // also fails each flush of `fd` it says, with EIO
    std::function<void(int fd, bool wholeFilesystem)> beforeFlushReturns;  // after each flush call
    // After an unlink, or a rename over an existing name, that the kernel made: the status the
    // name had before the call (a call the kernel refused, such as a rename across filesystems
    // that fails with EXDEV, changed no name and calls nothing).
    std::function<void(const struct stat& was)> nameWent;
    // Counted while armed.
    int fileCalls = 0;
    int flushes = 0;
    long long bytesWritten = 0;
    int failedFlushes = 0;   // flushes this layer failed
    int diskErrors = 0;      // calls the kernel failed with ENOSPC, EDQUOT, EFBIG or EIO
};

// The one state of this process.
State& Calls();

// Arms the counting (and the fault set in the state) from zero.
void Arm();
void Disarm();

// Runs `f` with the layer quiet (a check's own file calls are not the command's).
void Quietly(const std::function<void()>& f);

}  // namespace faultcalls

#pragma once
// A failing disk for one test program. The program's own fsync, fdatasync and syncfs stand in
// for the system's (the executable's are the ones the file code calls): each call is made, and
// while a FailingDisk lives it then fails with EIO, as a failing disk makes it, unless the
// disk's `passes` lets that flush through. Include this header in one source file of a
// program only: it defines the three calls.

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace failingflush {

inline bool gFail = false;
inline int gFailed = 0;  // flushes failed since the disk began failing
inline bool (*gPasses)(long call, int fd) = nullptr;

inline int Flush(long call, int fd) {
    const int result = static_cast<int>(::syscall(call, fd));
    if (!gFail || result != 0 || (gPasses && gPasses(call, fd))) return result;
    ++gFailed;
    errno = EIO;
    return -1;
}

// Every flush (but those `passes` lets through) fails while it lives.
struct FailingDisk {
    explicit FailingDisk(bool (*passes)(long call, int fd) = nullptr) {
        gFail = true;
        gFailed = 0;
        gPasses = passes;
    }
    ~FailingDisk() {
        gFail = false;
        gPasses = nullptr;
    }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;
};

}  // namespace failingflush

extern "C" int fsync(int fd) { return failingflush::Flush(SYS_fsync, fd); }
extern "C" int fdatasync(int fd) { return failingflush::Flush(SYS_fdatasync, fd); }
extern "C" int syncfs(int fd) { return failingflush::Flush(SYS_syncfs, fd); }

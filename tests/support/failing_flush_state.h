#pragma once
// The failing disk's state and its scope (see failing_flush.h, which one source file of the
// program includes to stand in for the system's flush calls).

#include <cerrno>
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


#include "tests/faultmatrix/flush_kill.h"

#include <cstdio>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace flushkill {

namespace {
bool gArmed = false;
int gKillAt = 0;
int gFlushes = 0;
std::vector<std::string> gFlushed;

using SyscallFunction = long (*)(long, ...);

SyscallFunction CLibrarySyscall() {
    static const auto real = reinterpret_cast<SyscallFunction>(::dlsym(RTLD_NEXT, "syscall"));
    return real;
}

bool IsFlush(long number) { return number == SYS_fsync || number == SYS_fdatasync || number == SYS_syncfs || number == SYS_sync; }

// The path of the open file `fd`.
std::string PathOf(long fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%ld", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A flush is about to be made: counted, and the process ends here when it is the chosen one.
void FlushCall(long number, long fd) {
    if (!gArmed) return;
    gFlushed.push_back(number == SYS_sync ? std::string() : PathOf(fd));
    if (++gFlushes == gKillAt) ::kill(::getpid(), SIGKILL);
}
}  // namespace

void Arm(int killAt) {
    gFlushes = 0;
    gFlushed.clear();
    gKillAt = killAt;
    gArmed = true;
}

void Disarm() {
    gArmed = false;
    gKillAt = 0;
}

int Flushes() { return gFlushes; }

const std::vector<std::string>& Flushed() { return gFlushed; }

}  // namespace flushkill

// Every call takes at most six arguments, and all six are passed on, as the C library's own
// syscall reads them: a caller that passes five leaves the sixth read from the stack slot past its
// arguments, a word of its own frame that the kernel then ignores. AddressSanitizer would take
// that read for one past the caller's arguments (a stack underflow): the forwarder is left out of
// its checks, as the C library's own (uninstrumented) syscall is.
extern "C" __attribute__((no_sanitize("address"))) long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& x : a) x = va_arg(args, long);
    va_end(args);
    if (flushkill::IsFlush(number)) flushkill::FlushCall(number, a[0]);
    return flushkill::CLibrarySyscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

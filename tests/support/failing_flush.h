#pragma once
// A failing disk for one test program. The program's own fsync, fdatasync and syncfs stand in
// for the system's (the executable's are the ones the file code calls): each call is made, and
// while a FailingDisk lives it then fails with EIO, as a failing disk makes it, unless the
// disk's `passes` lets that flush through. Include this header in one source file of a
// program only: it defines the three calls (the program's other sources include
// failing_flush_state.h for the FailingDisk).

#include "tests/support/failing_flush_state.h"

#include <sys/syscall.h>

extern "C" int fsync(int fd) { return failingflush::Flush(SYS_fsync, fd); }
extern "C" int fdatasync(int fd) { return failingflush::Flush(SYS_fdatasync, fd); }
extern "C" int syncfs(int fd) { return failingflush::Flush(SYS_syncfs, fd); }

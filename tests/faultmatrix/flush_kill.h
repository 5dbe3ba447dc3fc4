#pragma once
// A kill just before a flush: the process ends at the entry of its n-th flush (fsync, fdatasync,
// syncfs, sync), before the kernel sees it, so that what the flush would have put on the disk is
// still only in the page cache. The fault layer (faultmatrix_calls.cpp) passes every flush on to
// the kernel through syscall(2); a program that links flush_kill.cpp beside it defines syscall of
// its own, which counts those flushes, ends the process at the chosen one and passes every call
// on to the C library's.

#include <string>
#include <vector>

namespace flushkill {

// Counts the flushes from zero; the process ends at the entry of flush `killAt` (0: never).
void Arm(int killAt);
void Disarm();
// The flushes counted since Arm.
int Flushes();
// What each of them flushed, in order: the path of the file or folder (of any file of the
// filesystem for syncfs), "" for sync.
const std::vector<std::string>& Flushed();

}  // namespace flushkill

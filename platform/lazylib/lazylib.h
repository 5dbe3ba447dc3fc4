#pragma once
// Libraries loaded at the first call of one of their functions, not when the program starts.
//
// GStreamer and libcdio serve the player, the CD windows and the ripper, none of which the main
// window needs to show; linked as usual, the dynamic loader maps them and their dependencies
// (a dozen libraries) before main. Instead, the layers that call them link `platform_lazylib`:
// for each function named in symbols.txt it defines a stub of the same name that jumps through a
// slot. The slot first holds a binder that loads the function's library by its soname (as the
// loader would have), looks the function up, stores its address in the slot and jumps to it with
// the caller's arguments untouched (variadic calls included); later calls jump straight through.
//
// Where a library or a function cannot be found at its first call, the program ends with a line
// on the standard error that names it: linked as usual, it would not have started at all.
//
// On processors for which no stub is written (anything but x86-64) the layers link the libraries
// as usual.

#include <cstddef>

// The binder the stubs call with a stub's index: loads the stub's library once, stores the
// function's address in the stub's slot and returns it.
extern "C" __attribute__((visibility("hidden"))) void* tun_lazy_bind(std::size_t index);

#pragma once
// Defines TUNARIUM_ADDRESS_SANITIZER where the program is built with AddressSanitizer: GCC says
// so by __SANITIZE_ADDRESS__, clang by __has_feature(address_sanitizer). A test whose bound on a
// process's memory cannot hold beside the sanitizer's shadow memory asks this.
#if defined(__SANITIZE_ADDRESS__)
#define TUNARIUM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TUNARIUM_ADDRESS_SANITIZER 1
#endif
#endif

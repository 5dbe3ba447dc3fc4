# The sanitizer build (TUNARIUM_SANITIZE=ON): everything compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer (the first error ends the program) and the standard library's own
# checks. The test programs named in TUNARIUM_SANITIZE_TESTS ("all" by default: every one) are
# built by default, make up the target tunarium_sanitized_tests and are run by ctest; the others
# stay buildable by name. The program and its libraries are built as usual.
#
# The test programs read their leak suppressions (the libraries' own leaks, never ours) from
# tests/sanitizer/lsan.supp; see tests/support/test_main.cpp.

set(TUNARIUM_SANITIZE_TESTS all
    CACHE STRING "Test programs built and run in the sanitizer build (a list, or all)")

if(TUNARIUM_SANITIZE)
  set(TUNARIUM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TUNARIUM_SANITIZER_FLAGS})
  # -O1, as the sanitizers' own documentation advises: fast enough to run the tests, and some 30 %
  # less compile time than -O2 for this second build of the libraries.
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  # The sanitizers' extra code makes GCC's flow analysis report uninitialized values that are not
  # (in Qt's own containers): that warning stays in the ordinary build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()

# True (in `out`) when the test program `name` is built with `all` and run by ctest in this build:
# in the sanitizer build, when TUNARIUM_SANITIZE_TESTS names it; in the ordinary build, when the
# environment's TUNARIUM_TESTS_BUILT, a list, names it or is not set at the configure (scripts/test
# builds there only the tests it runs outside the sanitizers). Either way the others stay
# buildable by name.
function(tunarium_test_built name out)
  if(TUNARIUM_SANITIZE)
    set(wanted "${TUNARIUM_SANITIZE_TESTS}")
  elseif(DEFINED ENV{TUNARIUM_TESTS_BUILT})
    set(wanted "$ENV{TUNARIUM_TESTS_BUILT}")
  else()
    set(wanted all)
  endif()
  if(wanted STREQUAL "all" OR name IN_LIST wanted)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

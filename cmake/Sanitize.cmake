# The sanitizer build (TUNARIUM_SANITIZE=ON): everything compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer (the first error ends the program) and the standard library's own
# checks. Of the test programs only those named in TUNARIUM_SANITIZE_TESTS are built by default,
# make up the target tunarium_sanitized_tests and are run by ctest ("all" names every one); the
# others stay buildable by name. The program and its libraries are built as usual.
#
# The test programs read their leak suppressions (the libraries' own leaks, never ours) from
# tests/sanitizer/lsan.supp; see tests/support/test_main.cpp.

set(TUNARIUM_SANITIZE_TESTS
    # the main window, its menus and its exit
    test_mainwindow
    # the player: play list, cover window, lyrics, the media graph
    test_player test_player_windows
    # the tag writers, alone and through the tag editor
    test_tags test_tagedit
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

# True (in `out`) when the test program `name` is built and run in this build.
function(tunarium_sanitized_test name out)
  if(NOT TUNARIUM_SANITIZE OR TUNARIUM_SANITIZE_TESTS STREQUAL "all" OR name IN_LIST TUNARIUM_SANITIZE_TESTS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

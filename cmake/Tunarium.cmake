# Helpers shared by every folder's CMakeLists.txt.
#
# Each folder under app/ and platform/ is one static library whose sources are the
# folder's .cpp files; the folder's own CMakeLists.txt names what it links.

# tunarium_folder_library(<target> [EXCLUDE <file>...])
function(tunarium_folder_library target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# tunarium_test_fixture(<file> LIBS <lib>...)
# A fixture source that several test programs list in their SOURCES (a path below tests/):
# compiled once, as an object library that links `LIBS` for its headers; each program that
# lists the file takes that object instead of compiling the file again.
function(tunarium_test_fixture file)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(path ${file} ABSOLUTE)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" target "fixture_${relative}")
  # Built for the programs that take it (not by itself, where none of them is built).
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${path})
  target_link_libraries(${target} PUBLIC tunarium_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
  tunarium_test_definitions(${target})
  set_property(GLOBAL PROPERTY TUNARIUM_FIXTURE_${relative} ${target})
endfunction()

# The definitions every test source is compiled with.
function(tunarium_test_definitions target)
  target_compile_definitions(${target} PRIVATE
    TUNARIUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TUNARIUM_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# tunarium_add_test(<name> LIBS <lib>... [SOURCES <file>...] [COST <seconds>] [PARTS <filter>...])
# A GoogleTest program from the listed sources (default: every .cpp in the folder),
# run headless with its own temporary HOME and XDG folders (tests/support). A source made a
# shared fixture (tunarium_test_fixture) is taken as its compiled object.
#
# ctest runs each program once, all of its tests in one process: a test program's start (the
# loader binding Qt, GStreamer, FFmpeg and their codec libraries, then Qt's own start) costs more
# than most tests, and one process per test took over half the test run's CPU time. A failing
# program's output names the failing tests; `<program> --gtest_filter=<test>` runs one alone.
# COST, the run time in seconds on a quiet core (of each part) where it is long, makes ctest start it
# among the first, so that it does not run alone at the end of a parallel run. A long program can
# be run in PARTS, each a GoogleTest filter run as a ctest test of its own (<name>.1, <name>.2, ...),
# and a last part with every test that no listed filter takes: each test still runs once.
function(tunarium_add_test name)
  cmake_parse_arguments(ARG "" "COST" "LIBS;SOURCES;PARTS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(sources "")
  set(fixtures "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    get_property(fixture GLOBAL PROPERTY TUNARIUM_FIXTURE_${relative})
    if(fixture)
      list(APPEND fixtures ${fixture})
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE tunarium_test_main ${fixtures} tunarium_test_support ${ARG_LIBS} GTest::gtest
                        GTest::gmock)
  tunarium_test_definitions(${name})
  tunarium_test_built(${name} wanted)
  if(NOT wanted)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TUNARIUM_BUILT_TESTS ${name})
  # Each run starts in the program's build folder (add_test's own default).
  set(runs "")
  if(ARG_PARTS)
    list(JOIN ARG_PARTS ":" taken)
    set(index 0)
    foreach(filter IN LISTS ARG_PARTS ITEMS "-${taken}")
      math(EXPR index "${index} + 1")
      add_test(NAME ${name}.${index} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND runs ${name}.${index})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(runs ${name})
  endif()
  # The sanitizers' checks make a program some three times slower: its bound grows with it.
  set(timeout 900)
  if(TUNARIUM_SANITIZE)
    set(timeout 2700)
  endif()
  set_tests_properties(${runs} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
  if(ARG_COST)
    set_tests_properties(${runs} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# tunarium_add_subfolders(): add_subdirectory for every sub-folder of the current folder that
# has a CMakeLists.txt, so a new folder joins the build without editing its parent.
function(tunarium_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# tunarium_add_fuzzer(<name> SOURCES <file>... LIBS <lib>... [COVERAGE <lib>...] [CORPUS <folder>])
# A libFuzzer target of the sanitizer build (clang; the address and undefined-behaviour
# sanitizers are the build's own) linking the engine libraries `LIBS`, and its ctest run (label
# `fuzz`): 30 seconds from the seed corpus (default: the folder's corpus/), in a work folder of
# its own. The libraries of `COVERAGE`, the code the inputs reach, are compiled with coverage for
# the fuzzer to follow (-fsanitize=fuzzer-no-link): in this build, where the test programs link
# the same libraries, instead of in a build of their own. Their calls of the coverage hooks cost
# the test programs some 5 % of their processor time, a build of their own cost some 600
# processor-seconds (docs/testing.md).
function(tunarium_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;COVERAGE" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  foreach(library IN LISTS ARG_COVERAGE)
    get_target_property(options ${library} COMPILE_OPTIONS)
    if(NOT "-fsanitize=fuzzer-no-link" IN_LIST options)
      target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(tunarium_fuzzers ${name})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${ARG_CORPUS}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}-run -DSECONDS=30
            -P ${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# tunarium_automoc_where_needed(): moc runs only for the targets that declare a Qt meta-object
# (Q_OBJECT, Q_GADGET or Q_NAMESPACE in a source, or in the header beside a source, or a source
# that includes its moc output). Every other target (most libraries, every test, benchmark and fuzz
# program) skips the moc step: CMake's automatic moc runs the compiler once per target for its
# predefined macros and compiles a moc file even when it has nothing to do.
function(tunarium_automoc_where_needed)
  tunarium_automoc_folder(${PROJECT_SOURCE_DIR})
endfunction()

function(tunarium_automoc_folder folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      tunarium_automoc_target(${target})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tunarium_automoc_folder(${subfolder})
  endforeach()
endfunction()

function(tunarium_automoc_target target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    get_filename_component(folder ${path} DIRECTORY)
    get_filename_component(base ${path} NAME_WE)
    foreach(file ${path} ${folder}/${base}.h)
      if(EXISTS ${file})
        file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"|moc_")
        if(hits)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

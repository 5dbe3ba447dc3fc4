# The linker: mold where it is installed (scripts/install-deps installs it), else lld, else the
# compiler's default. The test build links some hundred programs against the same static
# libraries; mold links each in a fraction of the time and memory of the default linker.
# TUNARIUM_LINKER: auto (that choice), mold, lld or default.

set(TUNARIUM_LINKER "auto" CACHE STRING "Linker: auto, mold, lld or default")
set_property(CACHE TUNARIUM_LINKER PROPERTY STRINGS auto mold lld default)

include(CheckLinkerFlag)
set(tunarium_linker_choice "")
if(TUNARIUM_LINKER STREQUAL "auto")
  foreach(candidate mold lld)
    check_linker_flag(CXX "-fuse-ld=${candidate}" TUNARIUM_LINKER_${candidate}_WORKS)
    if(TUNARIUM_LINKER_${candidate}_WORKS)
      set(tunarium_linker_choice ${candidate})
      break()
    endif()
  endforeach()
elseif(NOT TUNARIUM_LINKER STREQUAL "default")
  set(tunarium_linker_choice ${TUNARIUM_LINKER})
endif()
if(tunarium_linker_choice)
  add_link_options(-fuse-ld=${tunarium_linker_choice})
  message(STATUS "Linking with ${tunarium_linker_choice}")
endif()

# The given programs start without the libraries matched by LIBRARIES (a regular expression over
# the library's name): those are loaded when they are first needed. Fails when any of the files
# depends on one of them at load time (ldd: directly or through another library).
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ldd ${file} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed")
  endif()
  if(deps MATCHES "(${LIBRARIES})\\.so")
    message(FATAL_ERROR "${file} loads ${CMAKE_MATCH_1} when it starts")
  endif()
endforeach()

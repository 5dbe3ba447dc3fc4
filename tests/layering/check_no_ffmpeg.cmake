# The program and the control libraries start without FFmpeg's libraries: they are loaded when a
# conversion first needs them. Fails when any of the given files depends on libavcodec,
# libavformat, libavutil or libswresample at load time.
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ldd ${file} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed")
  endif()
  if(deps MATCHES "(libavcodec|libavformat|libavutil|libswresample)\\.so")
    message(FATAL_ERROR "${file} loads ${CMAKE_MATCH_1} when it starts")
  endif()
endforeach()

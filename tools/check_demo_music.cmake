# Regenerates the demo music loops into a temporary folder and compares them
# with the checked-in files byte for byte (the generator is deterministic).
#   cmake -DTOOL=<musicgen> -DDIR=<data/_WORK/DATA/MUSIC> -DOUT=<temp dir> -P check_demo_music.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${TOOL}" "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "musicgen failed: ${result}")
endif()
file(GLOB generated RELATIVE "${OUT}" "${OUT}/*.WAV")
list(LENGTH generated count)
if(count EQUAL 0)
  message(FATAL_ERROR "musicgen wrote nothing")
endif()
foreach(name ${generated})
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}" "${DIR}/${name}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} differs from the checked-in demo music (or is missing there)")
  endif()
endforeach()

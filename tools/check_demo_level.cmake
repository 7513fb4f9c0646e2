# Regenerates the demo level's source data (directory script, textures,
# meshes, the record of counts) into a temporary root and compares every file
# with the checked-in one below data/ byte for byte (the generator is
# deterministic).
#   cmake -DTOOL=<demogen> -DDIR=<data> -DOUT=<temp dir> -P check_demo_level.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${TOOL}" "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "demogen failed: ${result}")
endif()
file(GLOB_RECURSE generated RELATIVE "${OUT}" "${OUT}/*")
list(LENGTH generated count)
if(count EQUAL 0)
  message(FATAL_ERROR "demogen wrote nothing")
endif()
list(SORT generated)
set(differing "")
foreach(name ${generated})
  if(NOT EXISTS "${DIR}/${name}")
    list(APPEND differing "${name} (missing in the checked-in data)")
    continue()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}" "${DIR}/${name}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND differing "${name}")
  endif()
endforeach()
if(differing)
  list(JOIN differing "\n  " text)
  message(FATAL_ERROR "the demo level's source data differs from what demogen writes:\n  ${text}\n"
                      "(regenerate with: demogen data)")
endif()
message(STATUS "${count} files of the demo level's source data are as generated")

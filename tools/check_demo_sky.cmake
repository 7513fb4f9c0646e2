# Regenerates the demo sky into a temporary folder and compares every file
# with the checked-in one byte for byte (the generator is deterministic).
#   cmake -DTOOL=<skygen> -DMESHES=<data/_WORK/DATA/MESHES> -DTEXTURES=<data/_WORK/DATA/TEXTURES/SKY>
#         -DOUT=<temp dir> -P check_demo_sky.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/meshes" "${OUT}/textures")
execute_process(COMMAND "${TOOL}" "${OUT}/meshes" "${OUT}/textures" RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "skygen failed: ${result}")
endif()
foreach(kind meshes textures)
  if(kind STREQUAL "meshes")
    set(dir "${MESHES}")
  else()
    set(dir "${TEXTURES}")
  endif()
  file(GLOB written RELATIVE "${OUT}/${kind}" "${OUT}/${kind}/*")
  if(NOT written)
    message(FATAL_ERROR "skygen wrote no ${kind}")
  endif()
  foreach(name ${written})
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${kind}/${name}" "${dir}/${name}"
                    RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
      message(FATAL_ERROR "${name} differs from the checked-in demo sky (or is missing there)")
    endif()
  endforeach()
endforeach()

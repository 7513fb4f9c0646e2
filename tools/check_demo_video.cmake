# Regenerates the demo video into a temporary folder and compares it with the
# checked-in file byte for byte (the generator is deterministic).
#   cmake -DTOOL=<videogen> -DDIR=<data/_WORK/DATA/VIDEO> -DOUT=<temp dir> -P check_demo_video.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${TOOL}" "${OUT}" RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "videogen failed: ${result}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/INTRO.BIK" "${DIR}/INTRO.BIK"
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "INTRO.BIK differs from the checked-in demo video (or is missing there)")
endif()

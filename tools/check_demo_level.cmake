# Checks demogen's exit codes, then regenerates the demo level's source data
# (directory script, textures, meshes, the record of counts) into a temporary
# root and compares every file with the checked-in one below data/.
#   cmake -DTOOL=<demogen> -DDIR=<data> -DOUT=<temp dir> -P check_demo_level.cmake
file(MAKE_DIRECTORY "${OUT}")
# The tool's exit codes: 0 for --help, 1 for wrong usage, 2 when it cannot write.
execute_process(COMMAND "${TOOL}" --help RESULT_VARIABLE result OUTPUT_VARIABLE help)
if(NOT result EQUAL 0 OR NOT help MATCHES "usage: demogen OUTROOT")
  message(FATAL_ERROR "demogen --help: exit ${result}")
endif()
execute_process(COMMAND "${TOOL}" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT errors MATCHES "usage")
  message(FATAL_ERROR "demogen without a root: exit ${result}, expected 1 and the usage on stderr")
endif()
file(WRITE "${OUT}.blocker" "")
execute_process(COMMAND "${TOOL}" "${OUT}.blocker/root" RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE "${OUT}.blocker")
if(NOT result EQUAL 2 OR NOT errors MATCHES "demogen: cannot")
  message(FATAL_ERROR "demogen on an unwritable root: exit ${result}, expected 2 and a message")
endif()
# The files themselves.
set(NAME "demo level's source data")
set(PAIRS "root=${DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/check_generated.cmake")

# Runs one command-line tool the ways a user gets wrong and checks what it
# says, where it says it and how it ends (0 done, 1 failure, 2 usage):
#   --help                   usage on standard output, nothing on standard error, 0
#   no arguments             usage line on standard error, 2
#   an unknown option        "<name>: unknown option ..." on standard error, 2, and
#                            no file made in the working folder (the option is no file name)
#   a bad value (BAD)        "<name>: ..." and the usage line on standard error, 2
#   an unwritable output     "<name>: cannot ..." on standard error (or FAIL), 1
#   cmake -DTOOL=<program> -DNAME=<name> -DOUT=<temp dir> -DARGS="a|%OUT%/b"
#         [-DBAD="--rate|x|%OUT%/a.wav"] [-DFAIL=<regex>] -P check_tool.cmake
# In ARGS and BAD, %OUT% stands for a folder that cannot be made (it lies
# below a regular file).
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/cwd")
file(WRITE "${OUT}/blocker" "")
set(problems "")

function(run_tool)
  execute_process(COMMAND "${TOOL}" ${ARGN} WORKING_DIRECTORY "${OUT}/cwd"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(code "${code}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The last run ended with want and its outputs match the patterns ("" for
# an output that must be empty).
function(expect what want out_pattern err_pattern)
  set(ok TRUE)
  if(NOT code EQUAL want)
    set(ok FALSE)
  endif()
  foreach(stream out err)
    set(pattern "${${stream}_pattern}")
    if(pattern STREQUAL "" AND NOT "${${stream}}" STREQUAL "")
      set(ok FALSE)
    elseif(NOT pattern STREQUAL "" AND NOT "${${stream}}" MATCHES "${pattern}")
      set(ok FALSE)
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND problems "${what}: exit ${code} (want ${want})\n  stdout: ${out}\n  stderr: ${err}")
    set(problems "${problems}" PARENT_SCOPE)
  endif()
endfunction()

function(arguments text out)
  string(REPLACE "%OUT%" "${OUT}/blocker/out" text "${text}")
  string(REPLACE "|" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_tool(--help)
expect("--help" 0 "^usage: ${NAME} " "")

run_tool()
expect("no arguments" 2 "" "usage: ${NAME} ")

arguments("${ARGS}" args)
run_tool(--no-such-option ${args})
expect("an unknown option" 2 "" "^${NAME}: unknown option --no-such-option\nusage: ${NAME} ")
run_tool(--no-such-option)
expect("an unknown option alone" 2 "" "^${NAME}: unknown option --no-such-option\n")
file(GLOB made "${OUT}/cwd/*" "${OUT}/cwd/.*")
if(made)
  list(APPEND problems "an option was taken for a file name: ${made}")
endif()

if(BAD)
  arguments("${BAD}" args)
  run_tool(${args})
  expect("a bad value" 2 "" "^${NAME}: [^\n]+\nusage: ${NAME} ")
endif()

if(NOT FAIL)
  set(FAIL "^${NAME}: cannot (write|create folder) ${OUT}/blocker/out")
endif()
arguments("${ARGS}" args)
run_tool(${args})
expect("an unwritable output" 1 "" "${FAIL}")

file(REMOVE_RECURSE "${OUT}")
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${NAME}:\n${text}")
endif()
message(STATUS "${NAME}: help, usage errors and an unwritable output handled")

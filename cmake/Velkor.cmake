# Build helpers shared by the whole tree.
#
# Every subsystem is one static library with an explicit source list:
#
#   velkor_library(world SOURCES zVob.cpp zWorld.cpp USES foundation frame script)
#   velkor_test(world SOURCES tests/zVob_test.cpp USES world)
#   velkor_fuzz(archive USES foundation)          # fuzz/archive_fuzz.cpp
#   velkor_bench(archive USES foundation)         # bench/archive_bench.cpp
#   velkor_executable(tarvos SOURCES main.cpp USES bindings WHOLE)
#
# USES names subsystems (engine/world -> world, platform/fs -> platform_fs).
# Layering rule: a subsystem may include the headers of, and call, itself and
# every subsystem reachable through its USES lists (transitively). A USES
# entry must name a subsystem defined earlier - the top-level CMakeLists adds
# the directories lowest first - so every edge points down. The only
# exception is a group declared with velkor_mutual(), whose members may use
# each other. scripts/check-includes reads the same lists and refuses any
# #include that leaves the allowed set.

# velkor_mutual(<name>...): subsystems that may use each other.
function(velkor_mutual)
  foreach(name ${ARGN})
    set(others ${ARGN})
    list(REMOVE_ITEM others ${name})
    set_property(GLOBAL APPEND PROPERTY VELKOR_MUTUAL_${name} ${others})
  endforeach()
endfunction()

# The subsystems <name> may use, itself excluded, transitively.
function(_velkor_closure name out)
  get_property(closure GLOBAL PROPERTY VELKOR_CLOSURE_${name})
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

function(_velkor_check_uses who)
  get_property(defined GLOBAL PROPERTY VELKOR_SUBSYSTEMS)
  get_property(mutual GLOBAL PROPERTY VELKOR_MUTUAL_${who})
  foreach(u ${ARGN})
    if(u IN_LIST mutual)
      continue()
    endif()
    if(NOT u IN_LIST defined)
      message(FATAL_ERROR
        "${who} USES ${u}, which is not a subsystem below it (a subsystem may "
        "use only subsystems added before it, or its velkor_mutual group)")
    endif()
  endforeach()
endfunction()

# Flags every target of the tree gets; the thread library is PUBLIC, so it
# reaches whoever links a library.
function(_velkor_common target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

# velkor_library(<name> SOURCES <files...> [USES <subsystems...>])
# -> static library velkor_<name>.
# velkor_library(<name> PARTS [USES ...]) declares a library whose sources
# come from several folders, each adding its own explicit list with
# velkor_sources(<name> SOURCES ...) (the game: one library, a folder per
# subsystem).
function(velkor_library name)
  cmake_parse_arguments(A "PARTS" "" "SOURCES;USES" ${ARGN})
  if(NOT A_SOURCES AND NOT A_PARTS)
    message(FATAL_ERROR "velkor_library(${name}) needs SOURCES")
  endif()
  _velkor_check_uses(${name} ${A_USES})
  set(target velkor_${name})
  add_library(${target} STATIC ${A_SOURCES})
  _velkor_common(${target})
  # Whoever links a library compiles its headers as C++20 and links the
  # thread library (see _velkor_common), also outside this tree.
  target_compile_features(${target} PUBLIC cxx_std_20)
  set(closure "")
  foreach(u ${A_USES})
    target_link_libraries(${target} PUBLIC velkor_${u})
    _velkor_closure(${u} sub)
    list(APPEND closure ${u} ${sub})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  list(REMOVE_ITEM closure ${name})
  set_property(GLOBAL PROPERTY VELKOR_CLOSURE_${name} ${closure})
  set_property(GLOBAL APPEND PROPERTY VELKOR_SUBSYSTEMS ${name})
  if(VELKOR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# velkor_library_pch(<name> HEADERS <headers...>): a precompiled header for
# the library <name>, made of the headers most of its sources include, so
# that a source's compile does not parse them again (in the game they are
# two thirds of a compile). Headers are given from the project's root.
function(velkor_library_pch name)
  cmake_parse_arguments(A "" "" "HEADERS" ${ARGN})
  if(NOT VELKOR_PCH)
    return()
  endif()
  set(headers "")
  foreach(h ${A_HEADERS})
    if(h MATCHES "^<")
      list(APPEND headers ${h})
    else()
      list(APPEND headers ${PROJECT_SOURCE_DIR}/${h})
    endif()
  endforeach()
  target_precompile_headers(velkor_${name} PRIVATE ${headers})
endfunction()

# velkor_sources(<name> SOURCES <files...>): adds the current folder's
# sources to the library <name> declared with PARTS.
function(velkor_sources name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  if(NOT TARGET velkor_${name})
    message(FATAL_ERROR "velkor_sources(${name}): no library ${name} declared before")
  endif()
  set(files "")
  foreach(f ${A_SOURCES})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${abs})
  endforeach()
  target_sources(velkor_${name} PRIVATE ${files})
endfunction()

# Links the subsystems <uses> into an executable. WHOLE links every archive
# they reach whole, for programs that create classes by name and so need
# every class's registration (the linker drops unreferenced objects
# otherwise); the others get only the objects they reference.
function(_velkor_link_uses target whole)
  set(closure "")
  foreach(u ${ARGN})
    _velkor_closure(${u} sub)
    list(APPEND closure ${u} ${sub})
  endforeach()
  # The whole archives come first on the command line, so that the plain
  # entries after them pull nothing twice.
  if(whole)
    list(REMOVE_DUPLICATES closure)
    set(archives "")
    foreach(u ${closure})
      list(APPEND archives "$<TARGET_FILE:velkor_${u}>")
      add_dependencies(${target} velkor_${u})
    endforeach()
    target_link_libraries(${target} PRIVATE "-Wl,--whole-archive" ${archives} "-Wl,--no-whole-archive")
  endif()
  foreach(u ${ARGN})
    target_link_libraries(${target} PRIVATE velkor_${u})
  endforeach()
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()

# velkor_executable(<name> SOURCES <files...> USES <subsystems...> [WHOLE])
function(velkor_executable name)
  cmake_parse_arguments(A "WHOLE" "" "SOURCES;USES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _velkor_common(${name})
  _velkor_link_uses(${name} "${A_WHOLE}" ${A_USES})
  # Exported symbols let the crash report name the functions of its call stack.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# The test programs' precompiled header: GoogleTest and the central
# foundation headers, compiled once by a target of its own.
# Test code is compiled without optimisation: it is mostly GoogleTest's
# macro expansions, which the optimiser takes three times as long over as the
# compiler front end, and the work the tests time runs in the libraries,
# which keep the build type's flags. The precompiled header gets the same
# level, or the compiler would refuse it.
set(VELKOR_TEST_OPT -O0)

# A test precompiled header target <name> made of GoogleTest and <headers>
# (given from the project's root).
function(_velkor_test_pch_target name)
  if(TARGET ${name} OR NOT VELKOR_TESTS OR NOT VELKOR_PCH)
    return()
  endif()
  set(stub ${PROJECT_BINARY_DIR}/${name}.cpp)
  file(WRITE ${stub} "// a precompiled header of the test programs\n")
  add_library(${name} STATIC ${stub})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest)
  target_compile_options(${name} PRIVATE ${VELKOR_TEST_OPT})
  set(headers <gtest/gtest.h> <string> <vector>)
  foreach(h ${ARGN})
    list(APPEND headers ${PROJECT_SOURCE_DIR}/${h})
  endforeach()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

set(VELKOR_TEST_PCH_HEADERS
  engine/foundation/zString.h engine/foundation/zObject.h engine/foundation/zError.h)
_velkor_test_pch_target(velkor_test_pch ${VELKOR_TEST_PCH_HEADERS})

# velkor_test(<name> SOURCES <files...> USES <subsystems...> [WHOLE]
#             [UNTRUSTED | UNTRUSTED_SOURCES <files...>]
#             [THREADED_SOURCES <files...>] [LONG])
# -> GoogleTest executable test_<name>, registered with CTest. Fixtures are
# found through VELKOR_TEST_DATA (the folder's tests/data). UNTRUSTED marks
# a program that tests loaders of outside input (archives, scripts, volumes,
# worlds, meshes, textures, sounds, savegames, packets) throughout;
# UNTRUSTED_SOURCES names the sources (with the support files they need)
# that do in a program that tests more. Untrusted tests carry the CTest
# label "untrusted" and belong to the target velkor_untrusted, which the
# CI's sanitizer pass builds and runs (with every fuzz target) instead of
# building everything a second time; with VELKOR_UNTRUSTED_ONLY (that pass's
# tree) a program with UNTRUSTED_SOURCES is made of those alone.
# THREADED_SOURCES names the sources whose tests run under ThreadSanitizer:
# in that tree (VELKOR_TSAN) the program is made of those alone. LONG marks
# a program whose tests run the game for many seconds each: CTest starts
# them first, so that a parallel run does not end on them alone.
function(velkor_test name)
  if(NOT VELKOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "WHOLE;UNTRUSTED;LONG" "" "SOURCES;USES;UNTRUSTED_SOURCES;THREADED_SOURCES" ${ARGN})
  if(A_THREADED_SOURCES AND VELKOR_TSAN)
    set(A_SOURCES ${A_THREADED_SOURCES})
  endif()
  if(A_UNTRUSTED_SOURCES AND VELKOR_UNTRUSTED_ONLY)
    set(A_SOURCES ${A_UNTRUSTED_SOURCES})
    set(A_UNTRUSTED TRUE)
  endif()
  set(t test_${name})
  add_executable(${t} ${A_SOURCES})
  _velkor_common(${t})
  _velkor_link_uses(${t} "${A_WHOLE}" ${A_USES})
  # The shared test support sits on the log; platform tests go without it.
  set(closure ${A_USES})
  foreach(u ${A_USES})
    _velkor_closure(${u} sub)
    list(APPEND closure ${sub})
  endforeach()
  if("foundation" IN_LIST closure)
    target_link_libraries(${t} PRIVATE velkor_testsupport)
  endif()
  target_link_libraries(${t} PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(${t} PRIVATE VELKOR_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  target_compile_options(${t} PRIVATE ${VELKOR_TEST_OPT})
  # One precompiled header, made once, serves every test program above the
  # platform layers; the game's test programs have one of their own that
  # holds the game's central headers too (they are half of such a test's
  # compile).
  if(VELKOR_PCH AND "game" IN_LIST closure)
    _velkor_test_pch_target(velkor_game_test_pch ${VELKOR_TEST_PCH_HEADERS}
      engine/world/zEventManager.h engine/foundation/zTimer.h
      game/npc/oNPC.h game/npc/oNpcMessages.h game/session/oWorld.h game/session/oGame.h
      game/items/oItem.h game/ai/oAIHuman.h)
    target_precompile_headers(${t} REUSE_FROM velkor_game_test_pch)
  elseif(VELKOR_PCH AND "foundation" IN_LIST closure)
    target_precompile_headers(${t} REUSE_FROM velkor_test_pch)
  endif()
  # Exported symbols let crash reports name the functions of a call stack.
  set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
  # One value per property: the discovery joins the list again, so a value
  # holding a ";" would be split. No audio device is opened by any test.
  set(properties ENVIRONMENT "SDL_VIDEODRIVER=offscreen")
  if(A_LONG)
    list(APPEND properties COST 1000)
  endif()
  if(A_UNTRUSTED)
    list(APPEND properties LABELS untrusted)
    _velkor_untrusted_target()
    add_dependencies(velkor_untrusted ${t})
  endif()
  gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()

function(_velkor_untrusted_target)
  if(NOT TARGET velkor_untrusted)
    add_custom_target(velkor_untrusted)
  endif()
endfunction()

# velkor_fuzz(<name> USES <subsystems...>): fuzz/<name>_fuzz.cpp -> <name>_fuzz
# (seeds in fuzz/corpus/<name>/). Built with clang and VELKOR_FUZZ=ON only.
function(velkor_fuzz name)
  cmake_parse_arguments(A "WHOLE" "" "USES" ${ARGN})
  set(t ${name}_fuzz)
  add_executable(${t} ${PROJECT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  _velkor_common(${t})
  _velkor_link_uses(${t} "${A_WHOLE}" ${A_USES})
  target_link_options(${t} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  _velkor_untrusted_target()
  add_dependencies(velkor_untrusted ${t})
endfunction()

# velkor_bench(<name> USES <subsystems...>): bench/<name>_bench.cpp -> <name>_bench.
function(velkor_bench name)
  cmake_parse_arguments(A "WHOLE" "" "USES" ${ARGN})
  set(t ${name}_bench)
  add_executable(${t} ${PROJECT_SOURCE_DIR}/bench/${name}_bench.cpp)
  _velkor_common(${t})
  _velkor_link_uses(${t} "${A_WHOLE}" ${A_USES})
  target_link_libraries(${t} PRIVATE benchmark::benchmark_main)
endfunction()

# Build helpers shared by the whole tree.

# velkor_layer(<target> <folder> [deps...])
# A static library of all .cpp files below <folder>, without tests/, tools/.
function(velkor_layer target folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/tests/|/tools/|/fuzz/")
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/empty_${target}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// this layer has no sources yet\n")
    endif()
    set(srcs ${stub})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  # The layer order is kept by velkor_link_layers (a layer names no other
  # layer here, so each can be linked whole exactly once).
  if(ARGN)
    add_dependencies(${target} ${ARGN})
  endif()
endfunction()

# Classes register themselves through static descriptors; an executable
# links the layers whole so that no registration is dropped by the linker.
function(velkor_link_layers target)
  find_package(Threads REQUIRED)
  foreach(lib ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  # Exported symbols let the crash report name the functions of its call stack.
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# One GoogleTest executable per subsystem folder that has a tests/ folder:
# engine/foundation/tests -> test_foundation, game/npc/tests -> test_npc.
function(velkor_subsystem_tests)
  file(GLOB test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/platform/*/tests
       ${CMAKE_SOURCE_DIR}/engine/*/tests
       ${CMAKE_SOURCE_DIR}/game/*/tests)
  foreach(dir ${test_dirs})
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    get_filename_component(sub ${dir} DIRECTORY)
    get_filename_component(name ${sub} NAME)
    get_filename_component(layerdir ${sub} DIRECTORY)
    get_filename_component(layer ${layerdir} NAME)
    if(layer STREQUAL "platform")
      set(name "platform_${name}")
      set(libs velkor_platform)
    elseif(layer STREQUAL "engine")
      set(libs velkor_engine velkor_platform)
    else()
      set(libs tarvos_game velkor_engine velkor_platform)
    endif()
    set(t test_${name})
    add_executable(${t} ${srcs})
    velkor_link_layers(${t} ${libs})
    target_link_libraries(${t} PRIVATE GTest::gtest GTest::gtest_main)
    target_compile_definitions(${t} PRIVATE VELKOR_TEST_DATA="${dir}/data")
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;LP_NUM_THREADS=1")
    # A tests/ folder may add helper programs that its tests start.
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${t}_helpers)
    endif()
  endforeach()
endfunction()

# The level designer's objects: triggers, movers and their messages. Movers
# play their sounds through the sound system, so these sit above the audio
# subsystem rather than in the world library itself.
velkor_library(world_vobs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zVobMisc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zMover.cpp
  USES world mesh audio)
velkor_test(world_vobs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/zWorldTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zVobMisc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zMover_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zTriggerRelay_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zZone_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zVobMoverLink_test.cpp
  USES world_vobs)

# The frame's network layer: sessions, hosts, messages, player records and the
# network event manager. It works on world objects (the event manager is a
# world event manager, players have a vob), so it sits above the world, not
# with the rest of the frame; zNet.cpp (the network calls themselves) stays in
# the frame, which the window pumps.
velkor_library(frame_net
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zNetEventManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zNetHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zNetManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zNetMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zNetSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zPlayerInfo.cpp
  USES frame world)
velkor_test(frame_net
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/zNet_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zNetEventManager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/zPlayerInfo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/net_testsupport.h
  USES frame_net
  UNTRUSTED)

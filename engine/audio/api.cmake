# The sound system's interface (the abstract system, the sound-effect resource,
# the silent system and the global) sits below the world, so the world, the
# level drawing and the models can start sounds; the real system over the
# platform's sound output stays in the audio library.
velkor_library(sound_api
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zSound.cpp
  USES foundation platform_system)

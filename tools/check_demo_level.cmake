# Regenerates the demo level's source data (directory script, textures, meshes, the record of
# counts) into a temporary root, builds the level's world files from it and
# compares every file with the checked-in one below data/.
#   cmake -DTOOL=<demogen> -DWORLDTOOL=<demoworldgen> -DDIR=<data> -DOUT=<temp dir> -P check_demo_level.cmake
file(MAKE_DIRECTORY "${OUT}")
# The files themselves.
set(THEN "${WORLDTOOL}")
set(NAME "demo level's source data")
set(PAIRS "root=${DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/check_generated.cmake")

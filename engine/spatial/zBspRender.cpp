// Level drawing, object drawing and the visibility walk of the BSP tree.
#include "engine/spatial/zBspTree.h"

void zBspReleaseAlphaVobPool() {}

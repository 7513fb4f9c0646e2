// The world's object drawing, plugged into the level drawing by the world.
#include "engine/render/zCamera.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspRender.h"

#include <algorithm>
#include <cfloat>

zTBspDrawVobFunc zBspDrawVobHook = nullptr;

int zBspDrawVobSeam(zCVob* vob, int clipFlags) { return zBspDrawVobHook ? zBspDrawVobHook(vob, clipFlags) : 0; }

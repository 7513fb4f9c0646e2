// The level drawing's object drawing: every object of the visible leafs goes
// through the object's own drawing (tests install recording hooks instead).
#include "engine/render/zCamera.h"
#include "engine/spatial/zBspRender.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

namespace {

int DrawVobThroughItself(zCVob* vob, int clipFlags) {
    if (!vob) return 0;
    zTRenderContext context;
    context.clipFlags = clipFlags;
    context.vob = vob;
    context.world = vob->GetHomeWorld();
    context.cam = zCViewCamera::activeCam;
    return vob->Render(context);
}

}  // namespace

zTBspDrawVobFunc zBspDrawVobHook = &DrawVobThroughItself;

int zBspDrawVobSeam(zCVob* vob, int clipFlags) { return zBspDrawVobHook ? zBspDrawVobHook(vob, clipFlags) : 0; }

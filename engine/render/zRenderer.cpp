#include "engine/render/zRenderer.h"

#include "engine/foundation/zVideoHooks.h"

zCRenderer* zrenderer = nullptr;

// The lower subsystems reach the renderer through the video hooks.
namespace {
const bool videoHooksInstalled = [] {
    zTVideoHooks& hooks = zvideoHooks();
    hooks.present = [] { return zrenderer != nullptr; };
    hooks.selectScreenMode = [](int mode) { zrenderer->Vid_SelectScreenMode(mode); };
    hooks.getScreenMode = [] { return zrenderer->Vid_GetScreenMode(); };
    hooks.setSurfaceLost = [](int lost) { zrenderer->SetSurfaceLost(lost); };
    hooks.textureMemoryTotal = [] { return zrenderer->GetTextureMemoryTotal(); };
    return true;
}();
}  // namespace

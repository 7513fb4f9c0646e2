// The window the drawing benchmarks draw into: SDL's offscreen driver and
// one rasteriser thread, unless the environment already chose otherwise.
#pragma once

#include "platform/window/window.h"

#include <cstdlib>

namespace benchwin {

inline bool OpenOffscreenWindow(int width, int height, const char* title = nullptr) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 0);
    plat::WindowParams params;
    if (title) params.title = title;
    params.clientWidth = width;
    params.clientHeight = height;
    return plat::CreateMainWindow(params);
}

}  // namespace benchwin

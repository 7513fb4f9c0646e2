// What the log, the system information and the window need of the renderer,
// which starts later: the renderer installs these at start-up. Null members
// mean "no renderer".
#pragma once

#include <cstdint>

struct zTVideoHooks {
    // True while a renderer exists; the others are called only then.
    bool (*present)() = nullptr;
    // 0 full screen, 1 windowed (2 is taken like 1).
    void (*selectScreenMode)(int mode) = nullptr;
    // 0 full screen, 1 windowed.
    int (*getScreenMode)() = nullptr;
    // Marks the surfaces lost so that they are restored before the next frame.
    void (*setSurfaceLost)(int lost) = nullptr;
    // Video memory available for textures, in bytes.
    uint32_t (*textureMemoryTotal)() = nullptr;
};
zTVideoHooks& zvideoHooks();

// True while the renderer is there to be asked.
inline bool zVideoPresent() { return zvideoHooks().present && zvideoHooks().present(); }

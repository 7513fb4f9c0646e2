// The abstract renderer: one global instance through which all drawing goes.
#pragma once

class zCRenderer {
public:
    virtual ~zCRenderer() = default;

    // 0 full screen, 1 windowed (2 is taken like 1).
    virtual void Vid_SelectScreenMode(int mode) = 0;
    // 0 full screen, 1 windowed.
    virtual int Vid_GetScreenMode() { return 1; }
    // Marks the surfaces lost so that they are restored before the next frame.
    virtual void SetSurfaceLost(int lost) { (void)lost; }
};

// Null before the engine start-up creates the renderer and after shutdown.
extern zCRenderer* zrenderer;

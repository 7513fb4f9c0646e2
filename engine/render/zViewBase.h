// zCViewBase: the interface shared by the two 2-D view systems. Virtual
// coordinates span 8192 units per side of the owner; pixels are screen pixels.
#pragma once

#include "engine/foundation/zColor.h"

class zCViewBase {
public:
    virtual ~zCViewBase() = default;

    // The screen view, the root of the 2-D view system: set by that system
    // while its screen view exists, null otherwise.
    static zCViewBase* screen;

    virtual int ToVirtualX(int pixels) const { (void)pixels; return 0; }
    virtual int ToVirtualY(int pixels) const { (void)pixels; return 0; }
    virtual int ToPixelX(int units) const { (void)units; return 0; }
    virtual int ToPixelY(int units) const { (void)units; return 0; }
    // Clips a pixel segment in place against the view's pixel rectangle;
    // 0 when nothing of it is inside.
    virtual int ClipSegment(int& x0, int& y0, int& x1, int& y1) const {
        (void)x0; (void)y0; (void)x1; (void)y1;
        return 0;
    }
    // End points in the screen view's virtual units: converted to pixels,
    // clipped by this view and drawn as a 2-D line by the renderer.
    virtual void DrawSegment(int x0, int y0, int x1, int y1, const zRGBA& color);
    virtual void GetPixelRect(int& x, int& y, int& width, int& height) const {
        (void)x; (void)y; (void)width; (void)height;
    }
    // Resets the depth buffer under the view to the far value; the colour
    // stays as it is.
    virtual void FillDepthArea() const {}
    // Outcode of a pixel in the view's own pixel space: 8 below, 4 above,
    // 2 right of, 1 left of the rectangle.
    virtual int GetClipCode(int x, int y) const { (void)x; (void)y; return 0; }
};

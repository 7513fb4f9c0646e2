#include "engine/render/zViewBase.h"

#include "engine/render/zRenderer.h"

zCViewBase* zCViewBase::screen = nullptr;

void zCViewBase::DrawSegment(int x0, int y0, int x1, int y1, const zRGBA& color) {
    const zCViewBase* screenView = screen;
    if (!screenView || !zrenderer) return;
    x0 = screenView->ToPixelX(x0);
    y0 = screenView->ToPixelY(y0);
    x1 = screenView->ToPixelX(x1);
    y1 = screenView->ToPixelY(y1);
    if (!ClipSegment(x0, y0, x1, y1)) return;
    // Ends on one pixel: a line of no length, which the device draws as
    // nothing; the pixel is plotted instead, so that the segment still shows.
    if (x0 == x1 && y0 == y1) {
        zrenderer->PlotPixel(static_cast<float>(x0), static_cast<float>(y0), color);
        return;
    }
    zrenderer->DrawScreenLine(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                              static_cast<float>(y1), color);
}

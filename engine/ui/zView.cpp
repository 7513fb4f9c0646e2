#include "engine/ui/zView.h"

#include "engine/render/zRenderer.h"

#include <cstdint>

zCView* zCView::screenView = nullptr;

namespace {

// Half away from zero, then toward zero: the views' rounding. Products are
// formed wide and results held inside int, so that far off-screen points
// (projected debug lines) convert without overflow.
int RoundAway(double v) {
    v = v > 0.0 ? v + 0.5 : v - 0.5;
    if (!(v > -2147483647.0)) return -2147483647;
    if (v > 2147483647.0) return 2147483647;
    return static_cast<int>(v);
}

}  // namespace

zCView::zCView() { Init(); }

zCView::zCView(int x1, int y1, int x2, int y2, zTViewKind k) {
    Init();
    InitRect(x1, y1, x2, y2, k);
}

zCView::~zCView() {
    if (screenView == this) screenView = nullptr;
    if (zCViewBase::screen == this) zCViewBase::screen = nullptr;
}

void zCView::Init() {
    kind = VIEW_WINDOW;
    owner = nullptr;
    virtualX = virtualY = virtualWidth = virtualHeight = 0;
    pixelX = pixelY = 0;
    pixelWidth = pixelHeight = 1;
}

void zCView::InitRect(int x1, int y1, int x2, int y2, zTViewKind k) {
    kind = k;
    virtualWidth = x2 - x1 + 1;
    virtualHeight = y2 - y1 + 1;
    if (kind == VIEW_SCREEN) {
        virtualX = virtualY = 0;
        pixelX = pixelY = 0;
        pixelWidth = zrenderer ? zrenderer->screenWidth : 0;
        pixelHeight = zrenderer ? zrenderer->screenHeight : 0;
    } else {
        if (virtualWidth < 1) virtualWidth = 1;
        if (virtualHeight < 1) virtualHeight = 1;
        virtualX = x1;
        virtualY = y1;
        // Without an owner the screen view stands in for the conversion.
        const zCView* ref = owner ? owner : screenView;
        pixelX = ref ? ref->pixelX + ref->ToPixelX(x1) : 0;
        pixelY = ref ? ref->pixelY + ref->ToPixelY(y1) : 0;
        pixelWidth = ref ? ref->ToPixelX(virtualWidth) : 0;
        pixelHeight = ref ? ref->ToPixelY(virtualHeight) : 0;
    }
    if (pixelWidth < 1) pixelWidth = 1;
    if (pixelHeight < 1) pixelHeight = 1;
}

void zCView::InitScreenView(int width, int height, int, void*) {
    if (!screenView) screenView = new zCView(0, 0, 8191, 8191, VIEW_SCREEN);
    zCViewBase::screen = screenView;
    screenView->pixelWidth = width < 1 ? 1 : width;
    screenView->pixelHeight = height < 1 ? 1 : height;
}

void zCView::ReleaseScreenView() {
    delete screenView;
    screenView = nullptr;
    zCViewBase::screen = nullptr;
}

int zCView::ToVirtualX(int pixels) const {
    return RoundAway(static_cast<double>(static_cast<int64_t>(pixels) * 8192) / pixelWidth);
}

int zCView::ToVirtualY(int pixels) const {
    return RoundAway(static_cast<double>(static_cast<int64_t>(pixels) * 8192) / pixelHeight);
}

int zCView::ToPixelX(int units) const {
    return RoundAway(static_cast<double>(static_cast<int64_t>(units) * pixelWidth) / 8192.0);
}

int zCView::ToPixelY(int units) const {
    return RoundAway(static_cast<double>(static_cast<int64_t>(units) * pixelHeight) / 8192.0);
}

int zCView::GetClipCode(int x, int y) const {
    int code = 0;
    if (y > pixelHeight - 1) code |= 8;
    else if (y < 0) code |= 4;
    if (x > pixelWidth - 1) code |= 2;
    else if (x < 0) code |= 1;
    return code;
}

namespace {

int ClampToInt(__int128 v) {
    if (v > 2147483647) return 2147483647;
    if (v < -2147483647) return -2147483647;
    return static_cast<int>(v);
}

}  // namespace

int zCView::ClipSegment(int& x0, int& y0, int& x1, int& y1) const {
    // Wide intermediates: projected debug lines can lie far off screen.
    using wide = __int128;
    const wide w1 = pixelWidth - 1, h1 = pixelHeight - 1;
    int c0 = GetClipCode(x0, y0), c1 = GetClipCode(x1, y1);
    for (int guard = 0; (c0 | c1) && guard < 16; ++guard) {
        if (c0 & c1) return 0;
        const bool first = c0 != 0;
        const int code = first ? c0 : c1;
        const wide ax = x0, ay = y0, bx = x1, by = y1;
        wide x, y;
        if (code & 8) {
            x = ax + (bx - ax) * (h1 - ay) / (by - ay);
            y = h1;
        } else if (code & 4) {
            x = ax - (bx - ax) * ay / (by - ay);
            y = 0;
        } else if (code & 2) {
            y = ay + (by - ay) * (w1 - ax) / (bx - ax);
            x = w1;
        } else {
            y = ay - (by - ay) * ax / (bx - ax);
            x = 0;
        }
        if (first) {
            x0 = ClampToInt(x);
            y0 = ClampToInt(y);
            c0 = GetClipCode(x0, y0);
        } else {
            x1 = ClampToInt(x);
            y1 = ClampToInt(y);
            c1 = GetClipCode(x1, y1);
        }
    }
    return (c0 | c1) ? 0 : 1;
}

void zCView::GetPixelRect(int& x, int& y, int& width, int& height) const {
    x = pixelX;
    y = pixelY;
    width = pixelWidth;
    height = pixelHeight;
}

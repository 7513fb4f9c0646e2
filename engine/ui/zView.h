// zCView: the classic 2-D view, a rectangle in the virtual units of its
// owner. The global screen view is the root; its virtual rectangle is
// 0..8191 both ways and its pixel size the screen's.
//
// This holds the placement and coordinate side of the view (what cameras and
// debug drawing use); the tree, texts, drawing and effects belong to the
// interface layer as it grows.
#pragma once

#include "engine/render/zViewBase.h"

#include <cstdint>

enum zTViewKind : int {
    VIEW_SCREEN = 0,
    VIEW_IMMEDIATE = 1,
    VIEW_WINDOW = 2,
};

class zCView : public zCViewBase {
public:
    zCView();
    zCView(int x1, int y1, int x2, int y2, zTViewKind kind = VIEW_WINDOW);
    ~zCView() override;

    void Init();
    void InitRect(int x1, int y1, int x2, int y2, zTViewKind kind);

    // Creates the screen view of the given pixel size, or resizes it.
    static void InitScreenView(int width, int height, int bpp, void* window);
    static void ReleaseScreenView();

    int ToVirtualX(int pixels) const override;
    int ToVirtualY(int pixels) const override;
    int ToPixelX(int units) const override;
    int ToPixelY(int units) const override;
    int ClipSegment(int& x0, int& y0, int& x1, int& y1) const override;
    void GetPixelRect(int& x, int& y, int& width, int& height) const override;
    int GetClipCode(int x, int y) const override;

    zTViewKind GetKind() const { return kind; }

    static zCView* screenView;

private:
    zTViewKind kind = VIEW_WINDOW;
    zCView* owner = nullptr;
    int32_t virtualX = 0, virtualY = 0, virtualWidth = 0, virtualHeight = 0;
    int32_t pixelX = 0, pixelY = 0, pixelWidth = 1, pixelHeight = 1;
};

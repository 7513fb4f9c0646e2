// The newer 2-D view system: reference-counted views (zCObject) in a tree
// under one root view (virtual 8192 x 8192, pixel size = the screen's) that
// the frame draws with zCViewDraw::DrawTree. zCViewObject holds placement
// and the children, zCViewDraw a textured quad, zCViewFX open and close
// effects (zoom and fade). Coordinates truncate (the classic views round).
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"
#include "engine/render/zViewBase.h"

#include <vector>

class zCTexture;

class zCViewObject : public zCObject, public zCViewBase {
    zCLASS_DECLARATION(zCViewObject) public : zCViewObject() = default;
    ~zCViewObject() override;

    int ToVirtualX(int pixels) const override;
    int ToVirtualY(int pixels) const override;
    int ToPixelX(int units) const override;
    int ToPixelY(int units) const override;
    int ClipSegment(int& x0, int& y0, int& x1, int& y1) const override;
    void GetPixelRect(int& x, int& y, int& width, int& height) const override;
    int GetClipCode(int x, int y) const override;

    // The owner holds one reference on each child; children keep the order
    // in which they were added.
    void AddChild(zCViewObject* child);
    void RemoveChild(zCViewObject* child);
    void RemoveAllChildren();
    // The last added child with that id; null if none.
    zCViewObject* FindChildById(int id) const;
    const std::vector<zCViewObject*>& GetChildren() const { return children; }
    zCViewObject* GetOwner() const { return owner; }
    void SetId(int i) { id = i; }
    int GetId() const { return id; }

    void SetVirtualOrigin(const int& x, const int& y);
    void SetPixelOrigin(const int& x, const int& y);
    void SetVirtualExtent(const int& w, const int& h);
    void SetPixelExtent(const int& w, const int& h);
    // Resets the depth buffer under the view to the far value.
    void FillDepthArea() const override;
    void GetVirtualOrigin(int& x, int& y) const { x = virtualX, y = virtualY; }
    void GetVirtualExtent(int& w, int& h) const { w = virtualWidth, h = virtualHeight; }

protected:
    void AddOwnerOffsets(int& x, int& y) const;
    void UpdateDescendantPositions();
    void UpdateDescendantSizes();

    int virtualX = 0, virtualY = 0, virtualWidth = 0, virtualHeight = 0;
    int pixelX = 0, pixelY = 0, pixelWidth = 0, pixelHeight = 0;
    int id = 0;
    zCViewObject* owner = nullptr;
    std::vector<zCViewObject*> children;
};

class zCViewDraw : public zCViewObject {
    zCLASS_DECLARATION(zCViewDraw) public : zCViewDraw() = default;
    ~zCViewDraw() override;

    void SetTexture(const zSTRING& name);
    // Keeps the given texture (for textures made elsewhere).
    void SetTextureObject(zCTexture* texture);
    zCTexture* GetTexture() const { return texture; }
    void CacheInTexture(float priority);
    void SetBlendFunction(const int& func) { blendFunc = func; }
    int GetBlendFunction() const { return blendFunc; }
    void SetAlpha(int a) { alpha = a; }
    int GetAlpha() const { return alpha; }
    void SetColor(const zRGBA& c) { color = c; }

    virtual void UpdatePixelRect();
    virtual void Blit();
    virtual void Draw();
    void DrawTree();

    // The root of the tree; made on first use once a renderer exists.
    static zCViewDraw* GetRootView();
    static void ReleaseRootView();

protected:
    int blendFunc = 1;
    zCTexture* texture = nullptr;
    zRGBA color{255, 255, 255, 255};
    int alpha = 255;
    float rect[4] = {};  // left, top, right, bottom in pixels
};

enum zTViewFX : int {
    VIEW_FX_NONE = 0,
    VIEW_FX_ZOOM = 1,
    VIEW_FX_FADE = 2,
};

class zCViewFX : public zCViewDraw {
    zCLASS_DECLARATION(zCViewFX) public : zCViewFX() = default;

    void Setup(zCViewObject* owner, int startOpen, int openFX, int closeFX, float openDuration, float closeDuration,
               const zSTRING& textureName);
    void Open();
    // Opens; a closing view opens again from where its closing stands.
    void Show();
    void Close();
    // Closes; an opening view disappears at once.
    void Hide();
    void UpdatePixelRect() override;
    void Draw() override;

    // New open and close effects and durations; the open state stays.
    void SetEffects(int openEffects, int closeEffects, float openTime, float closeTime) {
        openFX = openEffects, closeFX = closeEffects, openDuration = openTime, closeDuration = closeTime;
    }
    int GetOpenEffect() const { return openFX; }
    float GetOpenDuration() const { return openDuration; }
    int IsOpen() const { return isOpen; }
    int IsClosed() const { return isClosed; }
    int IsOpening() const { return openTimer != 0; }
    int IsClosing() const { return closeTimer != 0; }
    float GetOpenTimer() const { return openTimer; }
    float GetCloseTimer() const { return closeTimer; }

protected:
    int isOpen = 1, isClosed = 0;
    float openTimer = 0, closeTimer = 0;
    float openDuration = 500, closeDuration = 500;
    int openFX = VIEW_FX_FADE, closeFX = VIEW_FX_FADE;
    float offset[4] = {};
};

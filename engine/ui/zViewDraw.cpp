/*
 * Places views by scaling virtual units to the pixel size of their owner, so a view is added to
 * its owner first and given its origin and extent afterwards. Changes of placement are passed down
 * to the descendants. DrawTree walks from a view through its children: Draw sets the renderer
 * state and Blit sends the quad, asking the virtual UpdatePixelRect for its edges so that the
 * effect view can shift them. The opening and closing effects run on two timers that advance
 * inside Draw, so they stand still while the view is not drawn.
 */
#include "engine/ui/zViewDraw.h"

#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zUITexture.h"
#include "engine/ui/zView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

zCLASS_DEFINITION(zCViewObject, zCObject, 0, 0) zCLASS_DEFINITION(zCViewDraw, zCViewObject, 0, 0)
    zCLASS_DEFINITION(zCViewFX, zCViewDraw, 0, 0)

        namespace {
    zCViewDraw* rootView = nullptr;

    // Multiplies in 64 bits, so large coordinates do not overflow before the division. The result
    // truncates toward zero: 100 units of a 1366 pixel owner give 136600 / 8192 = 16.
    int Scale(int64_t a, int64_t b) { return static_cast<int>(a * b / 8192); }

}  // namespace

// ---------------------------------------------------------------------------
// zCViewObject

zCViewObject::~zCViewObject() {
    // Each child leaves the list and loses its owner pointer before the release, since it may live
    // on through another reference and must not point at a destroyed view.
    while (!children.empty()) {
        zCViewObject* c = children.back();
        children.pop_back();
        c->owner = nullptr;
        c->Release();
    }
}

int zCViewObject::ToPixelX(int v) const { return Scale(v, pixelWidth); }
int zCViewObject::ToPixelY(int v) const { return Scale(v, pixelHeight); }
int zCViewObject::ToVirtualX(int p) const { return pixelWidth ? static_cast<int>(int64_t(p) * 8192 / pixelWidth) : 0; }
int zCViewObject::ToVirtualY(int p) const {
    return pixelHeight ? static_cast<int>(int64_t(p) * 8192 / pixelHeight) : 0;
}

// One bit per side that the point lies beyond: 8 below, 4 above, 2 right, 1 left. In a view of 100
// x 50 the point (120, -5) gives 4 | 2 = 6.
int zCViewObject::GetClipCode(int x, int y) const {
    int code = 0;
    if (y > pixelHeight - 1) code |= 8;
    else if (y < 0) code |= 4;
    if (x > pixelWidth - 1) code |= 2;
    else if (x < 0) code |= 1;
    return code;
}

// Clips in pixels relative to the view by moving one outside end at a time onto the edge it
// crosses. Returns 1 if a part is visible and 0 if not; the ends may have been changed even then.
// With a left edge at 0, the segment (-50, 10) to (50, 30) gets the new start (0, 20).
int zCViewObject::ClipSegment(int& x0, int& y0, int& x1, int& y1) const {
    const int64_t w1 = pixelWidth - 1, h1 = pixelHeight - 1;
    int c0 = GetClipCode(x0, y0), c1 = GetClipCode(x1, y1);
    for (int guard = 0; (c0 | c1) && guard < 16; ++guard) {
        // Both ends beyond the same side means nothing is visible. Past this test the ends differ
        // across the edge being clipped, so the divisions below cannot divide by zero.
        if (c0 & c1) return 0;
        const bool first = c0 != 0;
        const int code = first ? c0 : c1;
        const int64_t ax = x0, ay = y0, bx = x1, by = y1;
        int64_t x, y;
        if (code & 8) x = ax + (bx - ax) * (h1 - ay) / (by - ay), y = h1;
        else if (code & 4) x = ax - (bx - ax) * ay / (by - ay), y = 0;
        else if (code & 2) y = ay + (by - ay) * (w1 - ax) / (bx - ax), x = w1;
        else y = ay - (by - ay) * ax / (bx - ax), x = 0;
        const int cx = static_cast<int>(std::clamp<int64_t>(x, -2147483647, 2147483647));
        const int cy = static_cast<int>(std::clamp<int64_t>(y, -2147483647, 2147483647));
        if (first) x0 = cx, y0 = cy, c0 = GetClipCode(x0, y0);
        else x1 = cx, y1 = cy, c1 = GetClipCode(x1, y1);
    }
    return (c0 | c1) ? 0 : 1;
}

void zCViewObject::GetPixelRect(int& x, int& y, int& width, int& height) const {
    x = pixelX, y = pixelY, width = pixelWidth, height = pixelHeight;
}

void zCViewObject::FillDepthArea() const { zUIFillDepthArea(*this); }

// Null and the view itself are ignored. A child that is moved goes to the end of the list, and its
// pixel rectangle stays as it was until the next placement call.
void zCViewObject::AddChild(zCViewObject* child) {
    if (!child || child == this) return;
    if (child->owner) child->owner->RemoveChild(child);  // one owner at a time
    children.push_back(child);
    child->owner = this;
    child->AddReference();
}

void zCViewObject::RemoveChild(zCViewObject* child) {
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end()) return;
    children.erase(it);
    // Cleared before the release, which may destroy the child.
    child->owner = nullptr;
    child->Release();
}

void zCViewObject::RemoveAllChildren() {
    while (!children.empty()) RemoveChild(children.back());
}

zCViewObject* zCViewObject::FindChildById(int wanted) const {
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->id == wanted) return *it;
    return nullptr;
}

// Adds the offsets of the ancestors only; the caller supplies the view's own offset. The topmost
// view adds nothing. Under an 800 pixel wide root, a 400 pixel wide panel at virtual x 2048 lies
// at 200; its child at 4096 has 200 of its own and gets 200 from the panel, so 400.
void zCViewObject::AddOwnerOffsets(int& x, int& y) const {
    for (const zCViewObject* v = owner; v && v->owner; v = v->owner) {
        x += Scale(v->owner->pixelWidth, v->virtualX);
        y += Scale(v->owner->pixelHeight, v->virtualY);
    }
}

void zCViewObject::UpdateDescendantPositions() {
    for (zCViewObject* c : children) {
        c->pixelX = Scale(pixelWidth, c->virtualX);
        c->pixelY = Scale(pixelHeight, c->virtualY);
        c->AddOwnerOffsets(c->pixelX, c->pixelY);
        c->UpdateDescendantPositions();
    }
}

void zCViewObject::UpdateDescendantSizes() {
    for (zCViewObject* c : children) {
        // At least one pixel, so that a tiny virtual size does not collapse to nothing.
        c->pixelWidth = std::max(1, Scale(pixelWidth, c->virtualWidth));
        c->pixelHeight = std::max(1, Scale(pixelHeight, c->virtualHeight));
        c->UpdateDescendantSizes();
    }
}

void zCViewObject::SetVirtualOrigin(const int& x, const int& y) {
    virtualX = x;
    virtualY = y;
    if (owner) {
        pixelX = Scale(owner->pixelWidth, x);
        pixelY = Scale(owner->pixelHeight, y);
        AddOwnerOffsets(pixelX, pixelY);
    } else {
        pixelX = pixelY = 0;
    }
    UpdateDescendantPositions();
}

// The virtual origin is not changed, so the next position update coming from the owner puts the
// view back at its virtual place.
void zCViewObject::SetPixelOrigin(const int& x, const int& y) {
    pixelX = x;
    pixelY = y;
    UpdateDescendantPositions();
}

void zCViewObject::SetVirtualExtent(const int& w, const int& h) {
    virtualWidth = std::max(1, w);
    virtualHeight = std::max(1, h);
    // A view without an owner is measured against the screen, or against 0 while there is no
    // renderer.
    const int ow = owner ? owner->pixelWidth : (zrenderer ? zrenderer->screenWidth : 0);
    const int oh = owner ? owner->pixelHeight : (zrenderer ? zrenderer->screenHeight : 0);
    pixelWidth = std::max(1, Scale(ow, virtualWidth));
    pixelHeight = std::max(1, Scale(oh, virtualHeight));
    UpdateDescendantPositions();
    UpdateDescendantSizes();
}

void zCViewObject::SetPixelExtent(const int& w, const int& h) {
    pixelWidth = w;
    pixelHeight = h;
    const int ow = owner ? owner->pixelWidth : (zrenderer ? zrenderer->screenWidth : 0);
    const int oh = owner ? owner->pixelHeight : (zrenderer ? zrenderer->screenHeight : 0);
    // Converts back to virtual units, so that a later resize of the owner scales the view in
    // proportion. An owner or screen of size 0 gives 0 instead of a division by zero.
    virtualWidth = ow ? static_cast<int>(int64_t(w) * 8192 / ow) : 0;
    virtualHeight = oh ? static_cast<int>(int64_t(h) * 8192 / oh) : 0;
    UpdateDescendantPositions();
    UpdateDescendantSizes();
}

// ---------------------------------------------------------------------------
// zCViewDraw

zCViewDraw::~zCViewDraw() {
    if (texture) texture->Release();
    // Keeps GetRootView from handing out a destroyed view.
    if (rootView == this) rootView = nullptr;
}

// An empty name keeps the current texture; a load that returns null removes it. The reference from
// loading is given back once SetTextureObject has taken its own.
void zCViewDraw::SetTexture(const zSTRING& name) {
    if (name.IsEmpty()) return;
    zCTexture* loaded = zCTexture::LoadByName(name, 1);
    SetTextureObject(loaded);
    if (loaded) loaded->Release();
}

void zCViewDraw::SetTextureObject(zCTexture* t) {
    // The new reference comes first: if the same texture is set again, releasing it first could
    // destroy it.
    if (t) t->AddReference();
    if (texture) texture->Release();
    texture = t;
}

void zCViewDraw::CacheInTexture(float priority) {
    if (texture) texture->TouchForDrawing(priority);
}

void zCViewDraw::UpdatePixelRect() {
    rect[0] = static_cast<float>(pixelX);
    rect[1] = static_cast<float>(pixelY);
    rect[2] = static_cast<float>(pixelX + pixelWidth);
    rect[3] = static_cast<float>(pixelY + pixelHeight);
}

void zCViewDraw::Blit() {
    UpdatePixelRect();
    // The view's alpha replaces the one in the colour, so an alpha passed to SetColor has no
    // effect on the quad.
    color.alpha = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
    const zCViewCamera* cam = zCViewCamera::activeCam;
    // One unit behind the near clip plane, so that the quad is not clipped away.
    const float z = cam ? cam->GetNearClipDistance() + 1.0f : 1.0f;
    zUIDrawScreenQuad(texture, rect[0], rect[1], rect[2], rect[3], z, 0, 0, 1, 1, color);
}

void zCViewDraw::Draw() {
    if (!zrenderer) return;
    zrenderer->SetBlendFunc(blendFunc);
    // No depth test and no depth writing: the order of drawing alone decides which view is on top.
    zrenderer->SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
    zrenderer->EnableDepthWrite(0);
    zrenderer->EnableBilinearFilter(1);
    if (texture) Blit();
}

void zCViewDraw::DrawTree() {
    if (zrenderer) {
        zCRenderer& r = *zrenderer;
        const int filter = r.IsBilinearFilterEnabled(), depthWrite = r.IsDepthWriteEnabled();
        const int compare = r.GetDepthCompare(), blend = r.GetBlendFunc();
        // The fade in zCViewFX::Draw scales alpha in place. Without the restore below, the scaling
        // would add up from frame to frame: at half fade 255 becomes 128, then 64.
        const int savedAlpha = alpha;
        Draw();
        r.SetBlendFunc(blend);
        r.SetDepthCompare(compare);
        r.EnableDepthWrite(depthWrite);
        r.EnableBilinearFilter(filter);
        alpha = savedAlpha;
    }
    // Earlier children are drawn later: the first added ends on top. A copy:
    // drawing may change the list.
    const std::vector<zCViewObject*> list = children;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (auto* d = zDYNAMIC_CAST<zCViewDraw>(*it)) d->DrawTree();
}

// Returns null while there is no renderer. The pixel size is taken from the screen at creation and
// stays until the extent is set again.
zCViewDraw* zCViewDraw::GetRootView() {
    if (!rootView && zrenderer) {
        rootView = new zCViewDraw();
        rootView->SetVirtualExtent(8192, 8192);
    }
    return rootView;
}

void zCViewDraw::ReleaseRootView() {
    if (rootView) rootView->Release();
    rootView = nullptr;
}

// ---------------------------------------------------------------------------
// zCViewFX

namespace {

// The opening and closing timers run while not 0: a start in a frame of no
// elapsed time must still count as running.
float StartTime() { return std::max(zCView::ElapsedRealTime(), 0.001f); }

}  // namespace

// Puts the view straight into the open or closed state without running an effect. The durations
// use the unit of zCView::ElapsedRealTime.
void zCViewFX::Setup(zCViewObject* newOwner, int startOpen, int openEffects, int closeEffects, float openTime,
                     float closeTime, const zSTRING& textureName) {
    if (newOwner) newOwner->AddChild(this);
    openTimer = closeTimer = 0;
    isOpen = startOpen ? 1 : 0;
    isClosed = startOpen ? 0 : 1;
    openFX = openEffects;
    closeFX = closeEffects;
    openDuration = openTime;
    closeDuration = closeTime;
    if (!textureName.IsEmpty()) SetTexture(textureName);
}

// Starts from the closed state even if the view is already open. While opening, isClosed stays 1
// and isOpen 0; both change when the timer ends in Draw.
void zCViewFX::Open() {
    isOpen = 0;
    isClosed = 1;
    closeTimer = 0;
    openTimer = StartTime();
}

void zCViewFX::Show() {
    if (closeTimer != 0) {
        // Open again from the share of the closing that has run.
        const float closed = closeDuration > 0 ? std::clamp(closeTimer / closeDuration, 0.0f, 1.0f) : 1.0f;
        // Picks the matching point of the opening so that the effect does not jump. With both
        // durations 500 and a closing timer of 100, a share of 0.2 is closed and the opening
        // starts at 400.
        openTimer = std::max((1.0f - closed) * openDuration, 0.001f);
        closeTimer = 0;
        isOpen = 0;
        isClosed = 1;
        return;
    }
    if (isOpen || openTimer != 0) return;
    Open();
}

void zCViewFX::Close() {
    // An opening view still counts as closed, so this leaves it alone; Hide is the call that stops
    // an opening.
    if (isClosed || closeTimer != 0) return;
    isOpen = 1;
    isClosed = 0;
    openTimer = 0;
    closeTimer = StartTime();
}

void zCViewFX::Hide() {
    if (openTimer != 0) {
        isOpen = 0;
        openTimer = 0;
        isClosed = 1;
        closeTimer = 0;
        return;
    }
    Close();
}

void zCViewFX::UpdatePixelRect() {
    zCViewDraw::UpdatePixelRect();
    for (int i = 0; i < 4; ++i) rect[i] += offset[i];
}

void zCViewFX::Draw() {
    std::fill(offset, offset + 4, 0.0f);
    const float w = static_cast<float>(pixelWidth), h = static_cast<float>(pixelHeight);
    // Moves opposite edges inward by the same amount, so the quad stays centred. A share of 0.25
    // on a width of 200 moves each side by 25 and leaves 150.
    const auto shrink = [&](float share) {
        offset[0] = share * w / 2;
        offset[2] = -share * w / 2;
        offset[1] = share * h / 2;
        offset[3] = -share * h / 2;
    };
    if (openTimer != 0) {
        // Tested before the division below, so a duration of 0 ends the opening at once and never
        // divides by zero.
        if (openTimer >= openDuration) {
            openTimer = 0;
            isOpen = 1;
            isClosed = 0;
        } else {
            const float t = openTimer / openDuration;
            if (openFX & VIEW_FX_FADE) {
                blendFunc = 2;
                alpha = static_cast<int>(std::nearbyint(static_cast<float>(alpha) * t));
            }
            if (openFX & VIEW_FX_ZOOM) shrink(1.0f - t);
            openTimer += zCView::ElapsedRealTime();
        }
    } else if (closeTimer != 0) {
        if (closeTimer >= closeDuration) {
            closeTimer = 0;
            isClosed = 1;
            isOpen = 0;
        } else {
            const float t = closeTimer / closeDuration;
            if (closeFX & VIEW_FX_FADE) {
                blendFunc = 2;
                alpha = static_cast<int>(std::nearbyint(static_cast<float>(alpha) * (1.0f - t)));
            }
            if (closeFX & VIEW_FX_ZOOM) shrink(t);
            closeTimer += zCView::ElapsedRealTime();
        }
    }
    // Tested after the timers have been handled, so a view whose closing has just ended is not
    // drawn once more at full size.
    if (isOpen || openTimer != 0 || closeTimer != 0) zCViewDraw::Draw();
}

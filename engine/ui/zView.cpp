/*
 * Places and draws a tree of rectangular views, each measured in units of 1/8192 of its owner and
 * converted to screen pixels. Positions and sizes in pixels are derived from the owners, so they
 * are worked out again whenever a view is attached or the screen changes size. Pixel sizes are
 * held at 1 or more, because the conversions back to virtual units divide by them. RenderTree
 * draws a view and then its children in list order, later ones over earlier ones. Drawing also
 * moves the open and close effects on, and a window that has finished closing leaves the screen
 * view in the middle of it.
 */
#include "engine/ui/zView.h"

#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zUITexture.h"

#include <algorithm>
#include <cstdint>

zCView* zCView::screenView = nullptr;
zCView* zCView::focusedEditView = nullptr;
zCView* zCView::messageView = nullptr;
int zCView::messageOutputOn = 0;
float zCView::timePerCharacter = 100.0f;
const zSTRING zCView::defaultFontName = "font_default.tga";

namespace {

// Half away from zero, then toward zero: the views' rounding. Products are
// formed wide and results held inside int, so that far off-screen points
// (projected debug lines) convert without overflow.
int RoundAway(double v) {
    // 2.5 becomes 3 and -2.5 becomes -3. The test below is written with a negation so that NaN,
    // which fails each comparison, also ends at the lower limit and never reaches the cast.
    v = v > 0.0 ? v + 0.5 : v - 0.5;
    if (!(v > -2147483647.0)) return -2147483647;
    if (v > 2147483647.0) return 2147483647;
    return static_cast<int>(v);
}

int ScreenWidth() { return zrenderer ? zrenderer->screenWidth : 0; }
int ScreenHeight() { return zrenderer ? zrenderer->screenHeight : 0; }

}  // namespace

// Undoes the motion factor, so effects run at the same speed in slow motion: 10 ms at a factor of
// 0.5 count as 20. A factor of zero or less is taken as 1 to avoid the division.
float zCView::ElapsedRealTime() {
    const float factor = ztimer.motionFactor > 0.0f ? ztimer.motionFactor : 1.0f;
    return static_cast<float>(ztimer.frameMillisInt) / factor;
}

zCView::zCView() { Init(); }

zCView::zCView(int x1, int y1, int x2, int y2, zTViewKind k) {
    Init();
    InitRect(x1, y1, x2, y2, k);
}

// Children are detached but not deleted, so whoever created them still has to delete them. Each
// RemoveChild takes one entry off the list, which ends the loop. The static pointers to this view
// are cleared as well, so none of them outlives it.
zCView::~zCView() {
    // Children are detached, never left pointing at a deleted owner.
    while (!children.empty()) RemoveChild(children.back());
    if (owner) {
        if (IsChildOf(owner)) owner->RemoveChild(this);
        owner = nullptr;
    }
    if (focusedEditView == this) focusedEditView = nullptr;
    if (messageView == this) messageView = nullptr;
    font = nullptr;
    if (backTex) backTex->Release();
    backTex = nullptr;
    DeleteTextLines();
    if (screenView == this) screenView = nullptr;
    if (zCViewBase::screen == this) zCViewBase::screen = nullptr;
}

int zCView::IsChildOf(const zCView* view) const {
    return view && std::find(view->children.begin(), view->children.end(), this) != view->children.end();
}

void zCView::Init() {
    drawInBackground = 0;
    kind = VIEW_WINDOW;
    flags = 0;
    textAreaStarted = 0;
    attached = 0;
    blendFunc = 1;
    color = zRGBA(255, 255, 255, 255);
    alpha = 255;
    owner = nullptr;
    virtualX = virtualY = virtualWidth = virtualHeight = 0;
    pixelX = pixelY = 0;
    pixelWidth = pixelHeight = 1;
    font = zfontman ? zfontman->GetFont(0) : nullptr;
    fontColor = zRGBA(255, 255, 255, 255);
    areaLeft = areaTop = areaRight = areaBottom = 0;
    cursorX = cursorY = 0;
    autoScrollInterval = autoScrollTimer = 0;
    openMode = closeMode = 1;
    timeUntilClose = 0;
    openProgress = closeProgress = 0;
    openSpeed = closeSpeed = 0.003f;
    isOpen = 1;
    isClosed = opening = closing = 0;
    sizeToTextWindow = 0;
    longestTextLength = 0;
    longestText.Clear();
}

// Climbs the owners and adds up each offset, scaled by the pixel size of the view it lies in. On a
// screen 800 pixels wide, an owner 400 pixels wide at 2048 and a child in it at 4096 give 200 +
// 200 = 400. The owners' pixel sizes must therefore be right before this is called.
void zCView::UpdatePixelPosition() {
    int x = 0, y = 0;
    // The screen view stands in as owner of a view without one.
    const zCView* child = this;
    const zCView* up = owner ? owner : (this != screenView ? screenView : nullptr);
    while (up) {
        x += up->ToPixelX(child->virtualX);
        y += up->ToPixelY(child->virtualY);
        child = up;
        up = up->owner;
    }
    pixelX = x;
    pixelY = y;
}

void zCView::InitRect(int x1, int y1, int x2, int y2, zTViewKind k) {
    kind = k;
    areaLeft = 0, areaTop = 0, areaRight = 8191, areaBottom = 8191;
    // The corners are inclusive, so 0 to 8191 is the full width of 8192.
    virtualWidth = x2 - x1 + 1;
    virtualHeight = y2 - y1 + 1;
    if (kind == VIEW_SCREEN) {
        virtualX = virtualY = 0;
        pixelX = pixelY = 0;
        pixelWidth = ScreenWidth();
        pixelHeight = ScreenHeight();
    } else {
        if (virtualWidth < 1) virtualWidth = 1;
        if (virtualHeight < 1) virtualHeight = 1;
        virtualX = x1;
        virtualY = y1;
        UpdatePixelPosition();
        UpdateChildPixelPositions();
        // Without an owner the size is taken relative to the screen view. If that does not exist
        // yet either, the size falls to 0 and is raised to 1 below, until AddChild works it out
        // again.
        const zCView* ref = owner ? owner : screenView;
        pixelWidth = ref ? ref->ToPixelX(virtualWidth) : 0;
        pixelHeight = ref ? ref->ToPixelY(virtualHeight) : 0;
    }
    if (pixelWidth < 1) pixelWidth = 1;
    if (pixelHeight < 1) pixelHeight = 1;
    font = zfontman ? zfontman->GetFont(0) : nullptr;
    flags |= FLAG_CENTER_LINES;
}

// Gives the view a position but no size. With FLAG_SIZE_TO_TEXT set, AddChild measures the stored
// text later, when the owner's pixel size is known.
void zCView::InitTextView(int x, int y, const zSTRING& text, zTViewKind k) {
    Init();
    kind = k;
    flags = FLAG_SIZE_TO_TEXT;
    virtualX = x;
    virtualY = y;
    UpdatePixelPosition();
    StoreText(x, y, text);
}

// Can be called again for a new resolution: the screen view is created once, and later calls only
// give it the new pixel size.
void zCView::InitScreenView(int width, int height, int bpp, void* window) {
    if (zrenderer) zrenderer->SetNearestVideoMode(width, height, bpp, window);
    if (!screenView) {
        screenView = new zCView(0, 0, 8191, 8191, VIEW_SCREEN);
        if (zfontman) screenView->SelectFont(zfontman->GetFont(zfontman->FindOrLoad(defaultFontName)));
        screenView->attached = 1;
    }
    zCViewBase::screen = screenView;
    screenView->pixelWidth = width < 1 ? 1 : width;
    screenView->pixelHeight = height < 1 ? 1 : height;
    // Sizes before positions, because a child's position is scaled by the pixel size of its owner.
    screenView->UpdateChildPixelSizes();
    screenView->UpdateChildPixelPositions();
}

void zCView::ReleaseScreenView() {
    delete screenView;
    screenView = nullptr;
    zCViewBase::screen = nullptr;
}

// ---------------------------------------------------------------------------
// Coordinates

int zCView::ToVirtualX(int pixels) const {
    // On a view 800 pixels wide, 16 pixels are 163.84, rounded to 164 units, and ToPixelX turns
    // these back into 16. The product is formed in 64 bits, as an int times 8192 can overflow.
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

// One bit for each edge that the point lies beyond: 8 below, 4 above, 2 right, 1 left. 0 means
// inside, and a corner region sets two bits, such as 9 for below and left.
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

// Moves each outside end onto an edge it lies beyond until both are inside. In a 100 by 100 view,
// (-50, 0) to (50, 100) first becomes (0, 50) to (50, 100), then (0, 50) to (49, 99). A result of
// 0 means that nothing is to be drawn; the ends may have been moved by then.
int zCView::ClipSegment(int& x0, int& y0, int& x1, int& y1) const {
    // Wide intermediates: projected debug lines can lie far off screen.
    using wide = __int128;
    const wide w1 = pixelWidth - 1, h1 = pixelHeight - 1;
    int c0 = GetClipCode(x0, y0), c1 = GetClipCode(x1, y1);
    for (int guard = 0; (c0 | c1) && guard < 16; ++guard) {
        // Both ends lie beyond the same edge, so no part can be visible. This test also keeps the
        // divisions below valid: the other end is not beyond the edge in hand, so the two
        // coordinates differ.
        if (c0 & c1) return 0;
        const bool first = c0 != 0;
        const int code = first ? c0 : c1;
        const wide ax = x0, ay = y0, bx = x1, by = y1;
        wide x, y;
        if (code & 8) {
            // Two differences of 32-bit values can multiply to more than 64 bits hold, hence the
            // 128-bit type.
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

// ---------------------------------------------------------------------------
// Tree

void zCView::AddChild(zCView* child, int stayInFront) {
    // A view has one owner at a time: one that is attached must be removed before it can be added
    // elsewhere.
    if (!child || child->attached || child == this) return;
    if (child->flags & FLAG_EDIT_FOCUS) stayInFront = 1;
    child->attached = 1;
    child->owner = this;
    child->UpdatePixelPosition();
    child->UpdateChildPixelPositions();
    if (child->virtualWidth < 1) child->virtualWidth = 1;
    if (child->virtualHeight < 1) child->virtualHeight = 1;
    // The child's size in pixels depends on this view, so whatever was worked out before attaching
    // is replaced.
    child->pixelWidth = std::max(1, ToPixelX(child->virtualWidth));
    child->pixelHeight = std::max(1, ToPixelY(child->virtualHeight));
    if (stayInFront) child->flags |= FLAG_STAY_IN_FRONT;
    if (child->flags & FLAG_SIZE_TO_TEXT) {
        // The text is measured in the child's font, while the conversion to virtual units uses
        // this view's pixel size. This view's own font is put back afterwards.
        zCTextFont* const ownFont = font;
        zCTextFont* const childFont = child->font ? child->font : (zfontman ? zfontman->GetFont(0) : nullptr);
        font = childFont;
        const zSTRING text = child->GetFirstStoredText();
        const int w = font ? ToVirtualX(font->GetTextWidth(text)) : 0;
        const int h = font ? ToVirtualY(font->GetHeight() - 1) : 0;
        child->InitRect(child->virtualX, child->virtualY, child->virtualX + w, child->virtualY + h, child->kind);
        child->flags |= flags;
        // InitRect has reset the font to font 0, so the child's font is set again.
        child->font = childFont;
        font = ownFont ? ownFont : (zfontman ? zfontman->GetFont(0) : nullptr);
    }
    if (child->flags & FLAG_EDIT_FOCUS) focusedEditView = child;
    if (std::find(children.begin(), children.end(), child) != children.end()) return;
    // RenderSubtree compares this counter to notice that the list has changed while it draws.
    ++childEdits;
    if ((child->flags & FLAG_STAY_IN_FRONT) || children.empty()) {
        children.push_back(child);
        return;
    }
    // After the last child that does not stay in front.
    auto at = children.end();
    // Views that stay in front are kept at the end of the list, where they are drawn last. With A,
    // B and a front view F, a new view goes between B and F.
    for (auto it = children.begin(); it != children.end(); ++it)
        if (!((*it)->flags & FLAG_STAY_IN_FRONT)) at = it;
    if (at == children.end()) children.push_back(child);
    else children.insert(at + 1, child);
}

void zCView::RemoveChild(zCView* child) {
    if (!child) return;
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end()) {
        // The view names this one as its owner without being in the list, so only that link is
        // cut.
        if (child->owner == this) child->owner = nullptr;
        return;
    }
    children.erase(it);
    ++childEdits;
    // The child is let go but not deleted. Clearing attached is what allows it to be added again,
    // and its input handler is switched off so that it gets no more keys.
    child->owner = nullptr;
    child->attached = 0;
    child->EnableInputHandler(0);
    if ((child->flags & FLAG_EDIT_FOCUS) || focusedEditView == child) focusedEditView = nullptr;
}

void zCView::MoveTo(int x, int y) {
    virtualX = x;
    virtualY = y;
    if (owner) UpdatePixelPosition();
    else pixelX = pixelY = 0;
    UpdateChildPixelPositions();
}

void zCView::Resize(int w, int h) {
    virtualWidth = std::max(1, w);
    virtualHeight = std::max(1, h);
    int pw = 0, ph = 0;
    // Without an owner the two values stay 0, and the pixel size becomes 1.
    GetPixelSizeInOwner(pw, ph);
    pixelWidth = std::max(1, pw);
    pixelHeight = std::max(1, ph);
}

void zCView::GetPixelSizeInOwner(int& w, int& h) const {
    if (!owner) return;
    w = owner->ToPixelX(virtualWidth);
    h = owner->ToPixelY(virtualHeight);
}

// Gives inclusive corners, the reverse of InitRect: a view at 0 with a width of 8192 ends at 8191.
void zCView::GetVirtualRect(int& x1, int& y1, int& x2, int& y2) const {
    x1 = virtualX;
    y1 = virtualY;
    x2 = virtualX + virtualWidth - 1;
    y2 = virtualY + virtualHeight - 1;
}

void zCView::GetScreenVirtualRect(int& x1, int& y1, int& x2, int& y2) const {
    // Without a screen view the four results are left untouched, so callers should set them
    // beforehand.
    if (!screenView) return;
    x1 = screenView->ToVirtualX(pixelX);
    y1 = screenView->ToVirtualY(pixelY);
    x2 = x1 + screenView->ToVirtualX(pixelWidth - 1);
    y2 = y1 + screenView->ToVirtualY(pixelHeight - 1);
}

void zCView::UpdateChildPixelSizes() {
    for (zCView* c : children) {
        c->virtualWidth = std::max(1, c->virtualWidth);
        c->virtualHeight = std::max(1, c->virtualHeight);
        c->pixelWidth = std::max(1, ToPixelX(c->virtualWidth));
        c->pixelHeight = std::max(1, ToPixelY(c->virtualHeight));
        // Goes down only after the child's own size is set, since the next level is scaled by it.
        c->UpdateChildPixelSizes();
    }
}

void zCView::UpdateChildPixelPositions() {
    for (zCView* c : children) {
        c->UpdatePixelPosition();
        c->UpdateChildPixelPositions();
    }
}

// ---------------------------------------------------------------------------
// Appearance

void zCView::SetOpacity(int a) { alpha = std::clamp(a, 0, 255); }

void zCView::SetBackgroundTexture(const zSTRING& fileName) {
    // The new texture is fetched before the old one is released, so setting the same picture again
    // does not drop its last reference in between. The reference from LoadByName is kept as it is;
    // SetBackgroundTextureObject gets a texture owned by someone else and adds its own.
    zCTexture* texture = zCTexture::LoadByName(fileName, 1);
    if (backTex) backTex->Release();
    backTex = texture;
}

void zCView::SetBackgroundTextureObject(zCTexture* texture) {
    if (texture) texture->AddReference();
    if (backTex) backTex->Release();
    backTex = texture;
}

// ---------------------------------------------------------------------------
// Open and close

void zCView::Open() {
    longestText.Clear();
    longestTextLength = 0;
    // An effect that is already under way is not started over.
    if (openProgress > 0 || closeProgress > 0) return;
    areaLeft = 50, areaTop = 50, areaRight = 8142, areaBottom = 8142;
    cursorX = 50, cursorY = 50;
    openProgress = closeProgress = 0;
    isOpen = isClosed = 0;
    opening = 1;
    closing = 0;
    DeleteTextLines();
    cursorX = areaLeft, cursorY = areaTop;
    // Closing took the window out of the screen view; this puts it back. A window that is still
    // attached is left where it is.
    if (screenView) screenView->AddChild(this);
}

void zCView::StartClosing() {
    if (closeProgress > 0) return;
    // Turns round at the size reached: a window opened to 0.3 starts closing at 0.7, and
    // ApplyEffect zooms by 1 - 0.7 = 0.3 again. A window that is not opening starts from its full
    // size.
    closeProgress = opening ? 1.0f - openProgress : 0.0f;
    openProgress = 0;
    isOpen = isClosed = opening = 0;
    closing = 1;
}

void zCView::Close() {
    longestText.Clear();
    longestTextLength = 0;
    StartClosing();
}

void zCView::ConfigureWindow(const zSTRING& texture, int openM, int closeM, float autoScroll, int sizeToText) {
    openMode = openM;
    closeMode = closeM;
    sizeToTextWindow = sizeToText;
    if (!texture.IsEmpty()) SetBackgroundTexture(texture);
    // -2 means that the auto scroll setting is left as it is.
    if (autoScroll != -2.0f) SetAutoScroll(autoScroll);
    Close();
    blendFunc = 2;
}

namespace {

// Stops exactly at 1 instead of running past it. At a speed of 0.003 and 16 ms a frame, the step
// is 0.048, so 0.96 is followed by 1 and not by 1.008. ApplyEffect ends the effect on its next
// call.
float Advance(float p, float step) {
    const float next = p + step;
    if ((p < 1.0f && next > 1.0f) || p == 1.0f) return 1.0f;
    return next;
}

// Scales the rectangle about its centre: p = 0 gives a point, p = 1 the whole. (0, 0, 100, 50) at
// 0.5 becomes (25, 12.5, 75, 37.5).
void Zoom(const float in[4], float out[4], float p) {
    const float cx = (in[0] + in[2]) / 2, cy = (in[1] + in[3]) / 2;
    out[0] = cx - (cx - in[0]) * p;
    out[1] = cy - (cy - in[1]) * p;
    out[2] = cx + (cx - in[0]) * p;
    out[3] = cy + (cy - in[1]) * p;
}

}  // namespace

void zCView::ApplyEffect(float rect[4]) {
    const float elapsed = ElapsedRealTime();
    // When the time runs out, closing starts at once, and the code below already handles its first
    // step in the same call.
    if (timeUntilClose > 0) {
        timeUntilClose -= elapsed;
        if (timeUntilClose <= 0) {
            timeUntilClose = 0;
            longestText.Clear();
            longestTextLength = 0;
            StartClosing();
        }
    }
    if (!opening && !closing) return;
    std::copy(rect, rect + 4, effectIn);
    bool useOut = false;
    if (opening) {
        if (openProgress >= 1) {
            openProgress = 0;
            opening = 0;
            isOpen = 1;
            isClosed = 0;
            // The last zoomed rectangle is used once more in the frame that ends the effect.
            useOut = openMode == 1;
        } else if (openMode == 1) {
            Zoom(effectIn, effectOut, openProgress);
            openProgress = Advance(openProgress, elapsed * openSpeed);
            useOut = true;
        } else {
            // Modes other than 1 have no zoom; a progress of 2 makes the next call end the effect.
            openProgress = 2;
        }
    } else if (closing) {
        if (closeProgress >= 1) {
            closeProgress = 0;
            closing = 0;
            isOpen = 0;
            isClosed = 1;
            // This changes the screen view's list while RenderSubtree may be going through it,
            // which is why that method works on a copy.
            if (screenView && owner == screenView) screenView->RemoveChild(this);
            useOut = closeMode == 1;
        } else if (closeMode == 1) {
            Zoom(effectIn, effectOut, 1.0f - closeProgress);
            closeProgress = Advance(closeProgress, elapsed * closeSpeed);
            useOut = true;
        } else {
            closeProgress = 2;
        }
    }
    if (useOut) std::copy(effectOut, effectOut + 4, rect);
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// One unit inside the clip planes of the active camera, so that the quad is not cut away; fixed
// depths stand in when there is no camera.
float QuadDepth(bool far) {
    const zCViewCamera* cam = zCViewCamera::activeCam;
    if (far) return cam ? cam->GetFarClipDistance() - 1.0f : 65534.0f;
    return cam ? cam->GetNearClipDistance() + 1.0f : 1.0f;
}

}  // namespace

void zCView::Render() {
    if (this == screenView || kind == VIEW_SCREEN || kind == VIEW_IMMEDIATE || !zrenderer) return;
    // A view without picture and texts (most windows that only hold other
    // views) draws nothing: its viewport and states would be set for nothing.
    const bool hasTexts = !textLines.empty() || (flags & FLAG_AUTO_SCROLL);
    const bool effect = !(timeUntilClose <= 0) || opening || closing;
    // The alpha comparison lets a view with a new opacity go on to where color.alpha is brought up
    // to date.
    if (!backTex && !hasTexts && !effect && color.alpha == static_cast<uint8_t>(alpha)) return;
    zCRenderer& r = *zrenderer;
    float x0 = static_cast<float>(pixelX), y0 = static_cast<float>(pixelY);
    float x1 = static_cast<float>(pixelX + pixelWidth - 1), y1 = static_cast<float>(pixelY + pixelHeight - 1);
    // Only a running close timer or open or close effect changes anything.
    if (effect) {
        float rect[4] = {x0, y0, x1, y1};
        // Runs before the tests against the screen, so that timers and effects also go on for a
        // view that lies off screen.
        ApplyEffect(rect);
        x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    }
    const float W = static_cast<float>(r.screenWidth), H = static_cast<float>(r.screenHeight);
    float left = x0, top = y0, right = x1, bottom = y1;
    if (left < 0) left = 0;
    if (left > W - 1 || top > H - 1 || right < 0 || bottom < 0) return;
    if (top < 0) top = 0;
    if (right > W - 1) right = W - 1;
    if (bottom > H - 1) bottom = H - 1;
    const float w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return;
    color.alpha = static_cast<uint8_t>(alpha);
    if (!backTex && !hasTexts) return;
    // The viewport covers the last column and row as well.
    r.SetViewport(static_cast<int>(left), static_cast<int>(top), static_cast<int>(w) + 1, static_cast<int>(h) + 1);

    if (!backTex) {
        // Only texts: their own states are all that is set.
        RenderTextsWithBlend(&blendFunc);
        return;
    }
    SuspendTextBatch();
    const int savedDepthWrite = r.IsDepthWriteEnabled();
    r.EnableDepthWrite(drawInBackground ? 1 : 0);
    const int savedCompare = r.GetDepthCompare();
    r.SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
    const int savedBlend = r.GetBlendFunc();
    r.SetBlendFunc(blendFunc);
    const int savedFilter = r.IsBilinearFilterEnabled();
    r.EnableBilinearFilter(1);
    // Takes the unclipped corners: zUIDrawScreenQuad cuts the texture coordinates along with the
    // rectangle, whereas the clipped ones would squeeze the whole picture into the visible part.
    zUIDrawScreenQuad(backTex, x0, y0, x1, y1, QuadDepth(drawInBackground != 0), 0, 0, 1, 1, color);
    r.EnableBilinearFilter(savedFilter);
    r.SetBlendFunc(blendFunc);
    if (hasTexts) RenderTexts();
    r.SetBlendFunc(savedBlend);
    r.EnableDepthWrite(savedDepthWrite);
    r.SetDepthCompare(savedCompare);
}

void zCView::FillDepthArea() const { zUIFillDepthArea(*this); }

void zCView::RenderTree() {
    const bool batch = StartTextBatch();
    RenderSubtree();
    // Only the call that started the batch ends it.
    if (batch) EndTextBatch();
    if (zrenderer) zrenderer->SetViewport(0, 0, zrenderer->screenWidth, zrenderer->screenHeight);
}

void zCView::RenderSubtree() {
    Render();
    // A child may leave the list while drawing (its close effect ended): the
    // children of the start are drawn as long as they are still children.
    // While the list is unchanged, that needs no search. Every view that
    // draws sets its own viewport first, so the screen's viewport is needed
    // only once the whole tree is drawn.
    const size_t count = children.size();
    if (count == 0) return;
    constexpr size_t kOnStack = 32;
    zCView* onStack[kOnStack];
    std::vector<zCView*> onHeap;
    zCView** list = onStack;
    // Up to 32 children are copied to the stack, which saves an allocation for each view in each
    // frame.
    if (count > kOnStack) {
        onHeap = children;
        list = onHeap.data();
    } else {
        std::copy(children.begin(), children.end(), onStack);
    }
    const uint32_t edits = childEdits;
    for (size_t i = 0; i < count; ++i) {
        zCView* c = list[i];
        // A child that has left is only compared by address and not touched, so it may even have
        // been deleted by then. The counter belongs to this view alone; changes further down the
        // tree do not cause a search here.
        if (childEdits == edits || std::find(children.begin(), children.end(), c) != children.end()) c->RenderSubtree();
    }
}

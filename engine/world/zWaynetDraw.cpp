// Debug drawing of the way net: every way as a red line through the camera
// the world renders for, with the names of the near ends.
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"

zCWay::LabelWriter zCWay::s_labelWriter = nullptr;

void zCWorld::NotifyWayNet(zCViewCamera* camera) {
    if (showWaynet && waynet && camera) waynet->Draw(camera);
}

void zCWayNet::Draw(zCViewCamera* camera) {
    if (!camera) return;
    camera->MakeActive();
    for (zCWay* way : wayList)
        if (way) way->Draw(camera);
}

zSTRING zCWay::GetDrawLabel() const {
    zSTRING label;
    if (GetChasmDepth() != 0.0f) label += "C";
    if (IsJumpable()) label += "J";
    if (label.empty()) return label;
    return zSTRING("  [") + label + "]";
}

void zCWay::Draw(zCViewCamera* camera) {
    if (!camera || !left || !right) return;
    const zMATRIX4& view = camera->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA);
    zVECTOR3 a = view * left->GetPositionWorld();
    zVECTOR3 b = view * right->GetPositionWorld();
    // Depths of the ends themselves: an end behind the camera gets no name.
    const float depth[2] = {a.z, b.z};
    ClipLineAtCameraPlane(a, b);
    // Both ends must lie in front of the camera (a segment wholly behind it
    // stays behind after the cut).
    if (!(a.z > 0.0f) || !(b.z > 0.0f)) return;
    float fx0, fy0, fx1, fy1;
    camera->ProjectToScreen(a, fx0, fy0);
    camera->ProjectToScreen(b, fx1, fy1);
    // Far off-screen points are held inside the range the clipping handles.
    constexpr float kLimit = 1.0e6f;
    const auto clampPixel = [](float v) { return static_cast<int>(v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v)); };
    int x0 = clampPixel(fx0), y0 = clampPixel(fy0), x1 = clampPixel(fx1), y1 = clampPixel(fy1);
    const int labelX[2] = {x0, x1}, labelY[2] = {y0, y1};
    if (!zCViewBase::screen || !zCViewBase::screen->ClipSegment(x0, y0, x1, y1)) return;
    if (zrenderer)
        zrenderer->DrawScreenLineZ(static_cast<float>(x0), static_cast<float>(y0), 1.0f / a.z, static_cast<float>(x1),
                                   static_cast<float>(y1), 1.0f / b.z, zRGBA(255, 0, 0, 255));
    if (!s_labelWriter) return;
    // Near ends carry their name and the way's label.
    const zSTRING label = GetDrawLabel();
    zCWaypoint* const ends[2] = {left, right};
    for (int i = 0; i < 2; ++i) {
        if (!(depth[i] > 0.0f && depth[i] < 1000.0f)) continue;
        const zCViewBase* screen = zCViewBase::screen;
        s_labelWriter(screen->ToVirtualX(labelX[i]), screen->ToVirtualY(labelY[i]), ends[i]->FetchName() + label);
    }
}

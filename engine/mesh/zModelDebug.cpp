// Model debug output: the skeleton labels, the table of active animations
// and the list of the animations started last. Text goes to the installed
// printer (the user interface's screen view) in virtual coordinates.
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"

#include <cmath>
#include <cstdio>

// Gathers debug text as lists of position and string, and passes each entry to the printer as well
// when one is installed. The skeleton part projects node positions through the active camera; the
// two animation parts only lay out rows from a given start. Callers get the list even without a
// printer, while bone lines and label printing also depend on s_drawSkeleton.
zCModel::DebugPrinter zCModel::s_debugPrinter = nullptr;
int zCModel::s_debugLineHeight = 200;
bool zCModel::s_drawSkeleton = false;

namespace {

// "%.9g" with one significant digit.
zSTRING OneDigit(float v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1g", static_cast<double>(v));
    return zSTRING(text);
}

// The entry is stored whether or not a printer is installed, so the returned list matches what was
// printed.
void Emit(std::vector<zCModel::zTDebugText>& out, int x, int y, const zSTRING& text) {
    out.push_back({x, y, text});
    if (zCModel::s_debugPrinter) zCModel::s_debugPrinter(x, y, text);
}

}  // namespace

// Takes a point in camera space and leaves x and y untouched on false. With centerX 400 and scaleX
// 500, a point at x 2, z 10 lands at 400 + 500 * 2 / 10 = 500. The y term is subtracted because
// screen rows count downwards.
bool zCModel::ProjectToScreen(const zVECTOR3& p, int& x, int& y) {
    const zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam || p.z <= 0.0f) return false;
    x = static_cast<int>(cam->centerX + std::lrint(cam->scaleX * p.x / p.z));
    y = static_cast<int>(cam->centerY - std::lrint(cam->scaleY * p.y / p.z));
    return true;
}

std::vector<zCModel::zTDebugText> zCModel::SkeletonLabels() const {
    std::vector<zTDebugText> out;
    const zCViewCamera* cam = zCViewCamera::activeCam;
    for (const zCModelNodeState* node : nodes) {
        const zVECTOR3 p = node->trafoObjToWorld.GetPosition();
        if (s_drawSkeleton && node->parent)
            zCDebugLineCache::DrawLineNow(node->parent->trafoObjToWorld.GetPosition(), p, zRGBA(255, 255, 0, 255));
        // The bone to the parent is drawn before this test, so it also appears when only this end
        // lies behind the camera.
        if (p.z <= 0.0f) continue;
        if (s_drawSkeleton) {
            const zMATRIX4& m = node->trafoObjToWorld;
            zCDebugLineCache::DrawLineNow(p, p + m.GetAxisX() * 10.0f, zRGBA(255, 255, 255, 255));
            zCDebugLineCache::DrawLineNow(p, p + m.GetAxisY() * 10.0f, zRGBA(255, 255, 0, 255));
            zCDebugLineCache::DrawLineNow(p, p + m.GetAxisZ() * 10.0f, zRGBA(255, 128, 0, 255));
        }
        // Only nodes closer than 40 units to the camera get a label. The negated form also drops a
        // position that is not a number.
        if (!(p.Length() < 40.0f)) continue;
        int x = 0, y = 0;
        if (!ProjectToScreen(p, x, y)) continue;
        const int w = cam && cam->viewportWidth > 0 ? cam->viewportWidth : 1;
        const int h = cam && cam->viewportHeight > 0 ? cam->viewportHeight : 1;
        const zSTRING label = node->parent ? node->GetName() : zSTRING("root: >") + node->GetName() + "<";
        // Pixels become virtual coordinates, 8192 across the viewport: pixel 400 of 800 gives
        // 4096. The fallback size of 1 above keeps the division defined.
        out.push_back({x * 8192 / w, y * 8192 / h, label});
        if (s_drawSkeleton && s_debugPrinter) s_debugPrinter(out.back().x, out.back().y, label);
    }
    return out;
}

std::vector<zCModel::zTDebugText> zCModel::DrawAniDebugInfo(int x, int y) {
    std::vector<zTDebugText> out;
    Emit(out, x, y, "AniName");
    Emit(out, x + 1800, y, "AscName");
    Emit(out, x + 3300, y, "Layer");
    Emit(out, x + 3900, y, "Frame");
    Emit(out, x + 4500, y, "dir");
    Emit(out, x + 4800, y, "fps");
    const zCModelPrototype* proto = GetModelProto();
    Emit(out, x + 5100, y, zSTRING("(#anis: ") + zSTRING(proto ? proto->GetNumAni() : 0) + ")");
    for (int i = 0; i < activeAniCount; ++i) {
        const zCModelAniInst* inst = activeAnis[i];
        const zCModelAni* ani = inst ? inst->ani : nullptr;
        if (!ani) continue;
        y += 250;
        Emit(out, x, y, ani->GetAniName());
        zSTRING asc = ani->ascName;
        const size_t dot = asc.find('.');
        if (dot != std::string::npos) asc = asc.substr(0, dot);
        Emit(out, x + 1800, y, asc);
        Emit(out, x + 3600, y, zSTRING(ani->layer));
        Emit(out, x + 3900, y, OneDigit(inst->actFrame));
        Emit(out, x + 4200, y, zSTRING(", ") + zSTRING(ani->numFrames));
        Emit(out, x + 4500, y, zSTRING(inst->dir));
        Emit(out, x + 4800, y, zSTRING(static_cast<int>(ani->fps)));
        Emit(out, x + 5100, y, OneDigit(inst->rootWeight));
    }
    return out;
}

std::vector<zCModel::zTDebugText> zCModel::DrawAniHistory(int x) {
    std::vector<zTDebugText> out;
    if (!aniHistory) return out;
    bool any = false;
    for (int i = 0; i < 16; ++i) any |= aniHistory[i] != nullptr;
    if (!any) return out;
    // Leaves 17 line heights above the bottom edge: at height 200 the list starts at 8191 - 3400 =
    // 4791. Empty slots take no line, so a partly filled history stays packed at the top.
    int y = 8191 - 17 * s_debugLineHeight;
    for (int i = 0; i < 16; ++i) {
        if (!aniHistory[i]) continue;
        Emit(out, x, y, aniHistory[i]->GetAniName());
        y += s_debugLineHeight;
    }
    return out;
}

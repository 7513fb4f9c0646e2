/*
 * Holds the global renderer pointer, connects the lower subsystems to it, and implements the
 * renderer's shared operations on top of its virtual calls. Picking a video mode walks the
 * implementation's mode list, and the blend name lookup needs no renderer at all. Drawing a screen
 * rectangle turns it into one quad, or one quad per covered tile, clips each in pixel and texture
 * space together, and passes the survivors to RenderScreenPoly. Screen size is read from the
 * members that the video-mode side keeps, so it must be set before anything is drawn.
 */
#include "engine/render/zRenderer.h"

#include "engine/foundation/zVideoHooks.h"

#include <algorithm>
#include <cmath>

zCRenderer* zrenderer = nullptr;

// The lower subsystems reach the renderer through the video hooks.
namespace {
// Exists only so that its initializer fills the hook table during static initialization. The hooks
// read zrenderer when called, so they may be installed while it is still null. All but present
// dereference it unchecked, so callers must ask present first.
const bool videoHooksInstalled = [] {
    zTVideoHooks& hooks = zvideoHooks();
    hooks.present = [] { return zrenderer != nullptr; };
    hooks.selectScreenMode = [](int mode) { zrenderer->Vid_SelectScreenMode(mode); };
    hooks.getScreenMode = [] { return zrenderer->Vid_GetScreenMode(); };
    hooks.setSurfaceLost = [](int lost) { zrenderer->SetSurfaceLost(lost); };
    hooks.textureMemoryTotal = [] { return zrenderer->GetTextureMemoryTotal(); };
    return true;
}();
}  // namespace

// ---- base operations -------------------------------------------------------------------------

int zCRenderer::ParseBlendFuncName(const zSTRING& text) {
    // The order matters because the search accepts substrings: "MUL2" also contains "MUL", so the
    // longer name has to be tested first. With several names in the text, the earlier row wins,
    // not the earlier position.
    static const struct {
        const char* name;
        int func;
    } kNames[] = {
        {"MAT_DEFAULT", zRND_ALPHA_FUNC_MAT_DEFAULT},
        {"NONE", zRND_ALPHA_FUNC_NONE},
        {"BLEND", zRND_ALPHA_FUNC_BLEND},
        {"ADD", zRND_ALPHA_FUNC_ADD},
        {"SUB", zRND_ALPHA_FUNC_SUB},
        {"MUL2", zRND_ALPHA_FUNC_MUL2},
        {"MUL", zRND_ALPHA_FUNC_MUL},
    };
    for (const auto& n : kNames)
        if (text.find(n.name) != std::string::npos) return n.func;
    return zRND_ALPHA_FUNC_NONE;
}

int zCRenderer::SetNearestVideoMode(int width, int height, int bpp, void* window) {
    if (Vid_CountModes() <= 0) return 0;
    int64_t best = 99999999;
    int bestIndex = -1;
    for (int i = 0; i < Vid_CountModes(); ++i) {
        zTRndVideoMode mode;
        if (!Vid_GetModeInfo(mode, i)) continue;
        if (mode.bpp != bpp) continue;
        // Squared distance is enough for comparing. For 800 x 600, a 640 x 480 mode scores 160² +
        // 120² = 40000 and a 1024 x 768 mode 78400, so the smaller one wins.
        const int64_t dx = mode.width - width, dy = mode.height - height;
        const int64_t d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    if (bestIndex < 0) return 0;
    Vid_SetMode(bestIndex, window);
    return 1;
}

zTTexPixelFormatDesc zCRenderer::GetPixelFormatDesc(int format) { return zGetTexPixelFormatDesc(format); }

namespace {

struct QuadCorner {
    float x, y, u, v;
};

// Rejects and clips a rectangle from corner A to corner C to the screen;
// false when nothing of it is on the screen.
bool ClipQuad(QuadCorner& a, QuadCorner& c, float screenW, float screenH) {
    // Expects a to be the left top corner and c the right bottom one. Written as a negated
    // conjunction, the test also rejects NaN coordinates.
    if (!(a.x < screenW && a.y < screenH && c.x >= 0.0f && c.y >= 0.0f)) return false;
    const auto clipAxis = [](float& a0, float& au, float& c0, float& cu, float limit) {
        // The texture coordinate moves in proportion to the pixels cut off: from -10 to 30 with u
        // from 0 to 1, the start becomes pixel 0 with u 0.25. Unequal ends are required to avoid
        // dividing by zero.
        if (a0 < 0.0f && c0 != a0) {
            au = au + (-a0) / (c0 - a0) * (cu - au);
            a0 = 0.0f;
        }
        // Uses the start as already clipped above; pixel and texture coordinate moved together, so
        // the slope is unchanged.
        if (c0 > limit && c0 != a0) {
            cu = au + (limit - a0) / (c0 - a0) * (cu - au);
            c0 = limit;
        }
    };
    clipAxis(a.x, a.u, c.x, c.u, screenW - 1.0f);
    clipAxis(a.y, a.v, c.y, c.v, screenH - 1.0f);
    return true;
}

}  // namespace

void zCRenderer::DrawScreenQuad(zCTexture* texture, const zVECTOR2& topLeft, const zVECTOR2& bottomRight, float z,
                                const zVECTOR2& uvTopLeft, const zVECTOR2& uvBottomRight, const zRGBA& color) {
    // Shared by all calls, so drawing is not reentrant. Depth and colour are filled in once, and
    // emit rewrites only positions and texture coordinates for each tile.
    static zTRndScreenVertex corners[4];
    int columns = 0, rows = 0;
    if (texture) {
        texture->TouchForDrawing(-1.0f);
        columns = texture->GetFrameCount(0);
        rows = texture->GetFrameCount(1);
    }
    for (zTRndScreenVertex& v : corners) {
        v.z = z;
        v.color = color;
    }
    const float screenW = static_cast<float>(screenWidth), screenH = static_cast<float>(screenHeight);
    const auto emit = [this, texture](const QuadCorner& a, const QuadCorner& c, zCTexture* drawn) {
        (void)texture;
        corners[0].x = a.x, corners[0].y = a.y, corners[0].u = a.u, corners[0].v = a.v;
        corners[1].x = a.x, corners[1].y = c.y, corners[1].u = a.u, corners[1].v = c.v;
        corners[2].x = c.x, corners[2].y = c.y, corners[2].u = c.u, corners[2].v = c.v;
        corners[3].x = c.x, corners[3].y = a.y, corners[3].u = c.u, corners[3].v = a.v;
        RenderScreenPoly(drawn, corners, 4);
    };
    if (!texture || !texture->IsTiled() || (columns == 0 && rows == 0)) {
        QuadCorner a{topLeft.x, topLeft.y, uvTopLeft.x, uvTopLeft.y};
        QuadCorner c{bottomRight.x, bottomRight.y, uvBottomRight.x, uvBottomRight.y};
        if (ClipQuad(a, c, screenW, screenH)) emit(a, c, texture);
        return;
    }
    // Here at most one count is zero; that axis is treated as a single tile.
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    // Converts to tile units: with 4 columns, u from 0 to 1 becomes 0 to 4. The floor of 4 would
    // name a fifth column, hence the clamp to columns - 1 below.
    const float U0 = uvTopLeft.x * columns, V0 = uvTopLeft.y * rows;
    const float U1 = uvBottomRight.x * columns, V1 = uvBottomRight.y * rows;
    const int firstCol = std::min(columns - 1, static_cast<int>(std::floor(U0)));
    const int lastCol = std::min(columns - 1, static_cast<int>(std::floor(U1)));
    const int firstRow = std::min(rows - 1, static_cast<int>(std::floor(V0)));
    const int lastRow = std::min(rows - 1, static_cast<int>(std::floor(V1)));
    // Guards the divisions below, and leaves before the wrap state is changed.
    if (U1 == U0 || V1 == V0) return;
    const float stepX = (bottomRight.x - topLeft.x) / (U1 - U0);
    const float stepY = (bottomRight.y - topLeft.y) / (V1 - V0);
    // Without wrapping, filtering at a tile's border does not blend in its opposite edge. The old
    // state is put back after the loops, so no path between may return.
    const int wrap = IsTextureWrapEnabled();
    EnableTextureWrap(0);
    // One axis of the tile k (0-based among the covered ones): pixel start
    // and end and tile coordinates.
    struct Span {
        float p0, p1, t0, t1;
    };
    // Tile k (0-based among the covered ones) along one axis: pixels and
    // tile coordinates from start to end (in tile units) over the pixels.
    const auto span = [](int k, int count, float start, float end, float pixStart, float pixEnd, float step) {
        // For 0.5 to 2.5 over pixels 0 to 200, step is 100 and the first tile boundary lies at
        // pixel 50. The three tiles cover 0 to 50, 50 to 150 and 150 to 200, with tile coordinates
        // 0.5 to 1, 0 to 1 and 0 to 0.5.
        Span s{};
        const float whole = std::floor(start);
        const float next = start == whole ? start + 1.0f : std::ceil(start);
        float t = end != start ? (next - start) / (end - start) : 1.0f;
        if (t == 0.0f) t = 1.0f;
        const float firstEnd = pixStart + t * (pixEnd - pixStart);
        if (k == 0) {
            s.p0 = pixStart;
            s.t0 = start - whole;
            s.p1 = firstEnd;
        } else {
            s.p0 = firstEnd + static_cast<float>(k - 1) * step;
            s.t0 = 0.0f;
            s.p1 = s.p0 + step;
        }
        s.t1 = 1.0f;
        if (k == count - 1) {
            s.p1 = pixEnd;
            // Subtracting only while above 1 keeps a whole end at 1: an end of 4 gives 1, the full
            // last tile, where a plain fraction would give 0.
            float e = end;
            while (e > 1.0f) e -= 1.0f;
            s.t1 = e;
        }
        return s;
    };
    const int numCols = lastCol - firstCol + 1, numRows = lastRow - firstRow + 1;
    for (int r = 0; r < numRows; ++r) {
        const Span sy = span(r, numRows, V0, V1, topLeft.y, bottomRight.y, stepY);
        for (int c = 0; c < numCols; ++c) {
            const Span sx = span(c, numCols, U0, U1, topLeft.x, bottomRight.x, stepX);
            QuadCorner a{sx.p0, sy.p0, sx.t0, sy.t0};
            QuadCorner e{sx.p1, sy.p1, sx.t1, sy.t1};
            if (!ClipQuad(a, e, screenW, screenH)) continue;
            // Axis 0 selects the column and axis 1 the row, matching the frame counts read above;
            // both must be set before the tile's texture is fetched.
            texture->SetActAniFrame(0, firstCol + c);
            texture->SetActAniFrame(1, firstRow + r);
            emit(a, e, texture->GetAniTexture());
        }
    }
    EnableTextureWrap(wrap);
}

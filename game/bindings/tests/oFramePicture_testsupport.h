// The picture of a frame the session draws, read back from the renderer's
// front buffer (llvmpipe in the tests), with searches over its pixels.
#pragma once

#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "game/session/oGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace demopicture {

// The picture of the frame the session draws next, as RGB rows.
struct FramePicture {
    struct Rgb {
        int r, g, b;
    };
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    // The box of the pixels in the rectangle that pass the test.
    struct Box {
        int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1, count = 0;
    };
    template <class Test>
    Box Find(Test test, int x0, int y0, int x1, int y1) const {
        Box box;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                if (test(At(x, y))) {
                    box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                    box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
                    ++box.count;
                }
        return box;
    }
    // The separate runs of rows in the rectangle that hold a passing pixel.
    template <class Test>
    int CountRowRuns(Test test, int x0, int y0, int x1, int y1) const {
        int runs = 0;
        bool inRun = false;
        for (int y = y0; y < y1; ++y) {
            const bool hit = Find(test, x0, y, x1, y + 1).count > 0;
            if (hit && !inRun) ++runs;
            inRun = hit;
        }
        return runs;
    }
};

// The picture on the screen now (the last frame presented).
inline FramePicture ReadTheScreen() {
    FramePicture shot;
    zCTexConGeneric picture;
    if (zrenderer->Vid_GetFrontBufferCopy(picture) != 1) return shot;
    const zTTexInfo info = picture.GetTextureInfo();
    void* buffer = nullptr;
    int pitch = 0;
    picture.Lock(zTEX_LOCK_READ);
    if (picture.GetTextureBuffer(0, buffer, pitch)) {
        shot.width = info.width, shot.height = info.height;
        for (int y = 0; y < info.height; ++y)
            for (int x = 0; x < info.width; ++x) {
                const uint8_t* p = static_cast<uint8_t*>(buffer) + y * pitch + x * 4;  // BGRA
                shot.pixels.push_back({p[2], p[1], p[0]});
            }
    }
    picture.Unlock();
    return shot;
}

// Lets the session draw into the screen as the program's session does: its
// view with the camera bound to it, and the frames of the quiet phase after
// the load (nothing is drawn there) played.
inline void ShowTheSession(oCGame& game) {
    if (!game.QueryView()) game.CreateView();
    if (zCViewCamera* camera = game.QueryCamera()) camera->BindView(game.QueryView());
    for (int i = 0; i < 70; ++i) {
        game.SetForcedFrameTime(0.04f);
        game.DrawFrame();
    }
}

// The picture of the session's next frame. A silent frame after a load
// draws nothing, and the screen would still show the loading picture: that
// is no picture of the session, so the test fails and gets an empty one.
inline FramePicture DrawAndRead(oCGame* game) {
    const int drawn = game->GetNumDrawnFrames();
    game->DrawFrame();
    if (game->GetNumDrawnFrames() == drawn) {
        ADD_FAILURE() << "the session drew no picture (a silent frame after a load): let it draw first";
        return FramePicture();
    }
    zrenderer->Vid_Present(1, nullptr, nullptr);
    return ReadTheScreen();
}

}  // namespace demopicture

// The full-screen video player: decodes each frame through the platform's
// video decoder, copies it into the renderer's locked back buffer in the
// buffer's pixel format, centred (and, with [GAME] scaleVideos, scaled as far
// as the aspect allows) and presents it; a background picture can show
// behind the video.
#pragma once

#include "engine/audio/zVideoPlayer.h"
#include "engine/render/zRenderer.h"

#include <cstdint>
#include <memory>

namespace plat::video {
class Decoder;
}
class zCView;

// The source a player decodes its frames from. Users of the player hold one
// without seeing the platform's decoder.
struct zTVideoSourceDelete {
    void operator()(plat::video::Decoder* decoder) const;
};
using zTVideoSource = std::unique_ptr<plat::video::Decoder, zTVideoSourceDelete>;

class zCBinkPlayer : public zCVideoPlayer {
public:
    // Without a source the player decodes video files.
    explicit zCBinkPlayer(zTVideoSource source = nullptr);
    ~zCBinkPlayer() override;

    // The decoder of video files (also the default source).
    static zTVideoSource CreateFileSource();
    // Adopts one of the platform's decoders.
    static zTVideoSource AdoptSource(std::unique_ptr<plat::video::Decoder> decoder);

    bool OpenFile(const zSTRING& fileName) override;
    bool CloseFile() override;
    bool BeginPlayback(int firstFrame) override;
    bool ShowFrame() override;
    bool EndPlayback() override;
    bool Suspend() override;
    bool Continue() override;
    bool IsRunning() override;
    bool SwitchSound() override;
    float SetVolume(float v) override;
    bool StepFrame() override;
    bool WaitFrameTime() override;

    // The frame the next ShowFrame shows (1 .. GetFrameCount()); one more
    // than the count once the last frame was shown; 0 without an open video.
    int GetCurrentFrame() const;
    int GetFrameCount() const;
    // Continues at the frame (clamped to the video).
    void GotoFrame(int frame);

    // Input during playback; the game's player handles its keys here.
    virtual bool HandleEvents() { return false; }
    void SetBackground(bool on, const zSTRING& picture);

    // The decoder's surface type for a back buffer's format; -1 for none.
    static int PixelFormatToBink(const zTRndBufferDesc& desc);
    // Placement of a video of vw x vh in a screen of sw x sh: the factor,
    // the top-left corner, and false when it does not fit.
    static bool ComputePlacement(int sw, int sh, int vw, int vh, bool scale, float& factor, int& x, int& y);

    int GetSurfaceType() const { return surfaceType; }
    int GetX() const { return xOffset; }
    int GetY() const { return yOffset; }
    const zTRndRect& GetSourceRect() const { return sourceRect; }
    const zTRndRect& GetTargetRect() const { return targetRect; }
    zCView* GetBackgroundView() const { return backgroundView; }

protected:
    zTVideoSource decoder;
    bool opened = false;
    int surfaceType = -1;
    int16_t xOffset = -1, yOffset = -1;
    bool backgroundOn = true;
    zSTRING backgroundPicture;
    zCView* backgroundView = nullptr;
    zTRndRect sourceRect{0, 0, 0, 0};
    zTRndRect targetRect{0, 0, 0, 0};
};

/*
 * Drives a video decoder frame by frame and puts its pictures on the screen through the renderer.
 * OpenFile resolves the name and opens the decoder, BeginPlayback works out the surface type,
 * offsets and rectangles, and ShowFrame reuses these for each picture, so the calls must come in
 * that order. The opened flag tells whether the decoder holds a video, while running, shared with
 * the base class, tells whether playback goes on; event handling may clear it in the middle of a
 * frame.
 */
#include "engine/audio/zBinkPlayer.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/ui/zView.h"
#include "platform/error/error.h"
#include "platform/video/video.h"

#include <algorithm>
#include <cmath>

// Defined here because deleting needs the complete Decoder type, which the header only declares.
void zTVideoSourceDelete::operator()(plat::video::Decoder* decoder) const { delete decoder; }

// The two pointer types differ in their deleter, so ownership is moved by hand with release.
zTVideoSource zCBinkPlayer::AdoptSource(std::unique_ptr<plat::video::Decoder> d) { return zTVideoSource(d.release()); }

zTVideoSource zCBinkPlayer::CreateFileSource() { return AdoptSource(plat::video::CreateFfmpegDecoder()); }

zCBinkPlayer::zCBinkPlayer(zTVideoSource d) : decoder(std::move(d)) {
    // The methods below test opened and not the pointer, so a decoder has to be in place from the
    // start.
    if (!decoder) decoder = CreateFileSource();
}

int zCBinkPlayer::GetCurrentFrame() const { return opened ? decoder->CurrentFrame() : 0; }

int zCBinkPlayer::GetFrameCount() const { return opened ? decoder->FrameCount() : 0; }

void zCBinkPlayer::GotoFrame(int frame) {
    if (opened) decoder->Goto(frame);
}

zCBinkPlayer::~zCBinkPlayer() {
    delete backgroundView;
    if (opened) {
        decoder->Close();
        opened = false;
        // Cleared before the base class closes, since that refuses to close a video that is still
        // playing.
        running = false;
        zCVideoPlayer::CloseFile();
    }
}

int zCBinkPlayer::PixelFormatToBink(const zTRndBufferDesc& desc) {
    switch (desc.bitsPerPixel) {
    // Bit 10 belongs to green only in the 565 layout: its mask 0x07E0 contains 0x400, the 555 mask
    // 0x03E0 does not.
    case 16: return (desc.greenMask & 0x400) ? plat::video::kSurface565 : plat::video::kSurface555;
    case 24:
        // The lowest bit shows which colour lies in the lowest byte: a red mask of 0xFF selects
        // the red-first layout, a blue mask of 0xFF the blue-first one.
        if (desc.redMask & 1) return plat::video::kSurface24R;
        if (desc.blueMask & 1) return plat::video::kSurface24;
        return -1;
    case 32:
        if (desc.redMask & 1) return plat::video::kSurface32R;
        if (desc.blueMask & 1) return plat::video::kSurface32;
        return -1;
    default: return -1;
    }
}

bool zCBinkPlayer::ComputePlacement(int sw, int sh, int vw, int vh, bool scale, float& factor, int& x, int& y) {
    if (vw <= 0 || vh <= 0) return false;
    // The smaller ratio wins, so that both sides fit. A 640 x 272 video on 800 x 600 gets
    // min(1.25, 2.2) = 1.25, which makes it 800 x 340 and places it at (0, 130); unscaled it lies
    // at (80, 164).
    factor = scale ? std::min(static_cast<float>(sw) / static_cast<float>(vw),
                              static_cast<float>(sh) / static_cast<float>(vh))
                   : 1.0f;
    x = static_cast<int>(std::trunc((static_cast<float>(sw) - factor * static_cast<float>(vw)) / 2.0f));
    y = static_cast<int>(std::trunc((static_cast<float>(sh) - factor * static_cast<float>(vh)) / 2.0f));
    // A negative corner means the picture is larger than the screen: 640 unscaled on 320 gives x =
    // -160.
    return x >= 0 && y >= 0;
}

bool zCBinkPlayer::OpenFile(const zSTRING& name) {
    zFILE_FILE file(name);
    // Only a name without an extension is completed, so INTRO becomes INTRO.BIK and a given
    // extension is kept.
    if (file.GetExtensionPart().IsEmpty()) file.SetExtensionPart("BIK");
    if (!file.IsPresent()) return false;
    // Videos come from the data folders: the host path is resolved below
    // the game's root, never outside it.
    std::string host;
    const zSTRING path = file.GetAbsolutePath();
    if (!zFILE_FILE::ResolveHost(path, "open video", name, host)) return false;
    // The previous video is closed only after the new path was found and resolved; a missing file
    // leaves it open.
    if (opened) {
        decoder->Close();
        opened = false;
    }
    if (!decoder->Open(host)) {
        zERR_FAULT("B: VP: The video \"" + name + "\" cannot be played: " + zSTRING(plat::LastError().c_str()));
        return false;
    }
    opened = true;
    zCVideoPlayer::OpenFile(path);
    return true;
}

bool zCBinkPlayer::CloseFile() {
    if (!opened) return false;
    decoder->Close();
    opened = false;
    return zCVideoPlayer::CloseFile();
}

bool zCBinkPlayer::BeginPlayback(int firstFrame) {
    if (!opened) return false;
    zCVideoPlayer::BeginPlayback(firstFrame);
    // Frames count from 1, so 0 is no frame number and leaves the decoder where it stands.
    if (firstFrame > 0) decoder->Goto(firstFrame);
    surfaceType = -1;
    xOffset = yOffset = -1;

    bool started = false;
    zTRndBufferDesc desc;
    // This lock only serves to read the buffer's format and size, and is released at once so that
    // the background can be drawn and presented below.
    if (!zrenderer || !zrenderer->Vid_Lock(desc)) {
        zERR_FAULT("B: VP: Renderer is locked.");
    } else {
        zrenderer->Vid_Unlock();
        surfaceType = PixelFormatToBink(desc);
        const int vw = decoder->Width(), vh = decoder->Height();
        float factor = 1.0f;
        int x = 0, y = 0;
        // Without an options object, or without the entry, videos are scaled.
        const bool scale = zoptions ? zoptions->GetBool("GAME", "scaleVideos", true) : true;
        if (surfaceType == -1) {
            zERR_FAULT("B: VP: Unknown pixelformat.");
        } else if (desc.width >= vw && desc.height >= vh &&
                   ComputePlacement(desc.width, desc.height, vw, vh, scale, factor, x, y)) {
            xOffset = static_cast<int16_t>(x);
            yOffset = static_cast<int16_t>(y);
            sourceRect = zTRndRect{0, 0, vw + 2 * x, vh + 2 * y};
            targetRect = zTRndRect{0, 0, desc.width, desc.height};
            started = true;
        }
    }
    if (started && backgroundOn) {
        const zSTRING picture = backgroundPicture.IsEmpty() ? zSTRING("default.tga") : backgroundPicture;
        delete backgroundView;
        backgroundView = new zCView(0, 0, 8192, 8192, VIEW_WINDOW);
        backgroundView->SetColor(zRGBA(0, 0, 0, 255));
        backgroundView->SetBackgroundTexture(picture);
        if (zCView::screenView) {
            zCView::screenView->AddChild(backgroundView);
            for (int i = 0; i < 2; ++i) {
                zCView::screenView->RenderTree();
                zrenderer->Vid_Present(1, &sourceRect, &targetRect);
            }
        }
    }
    if (!started) {
        // Must be cleared before CloseFile, because the base class keeps a playing video open.
        // After a failed start the decoder is closed too, so the caller has to open the file
        // again.
        running = false;
        CloseFile();
    }
    return started;
}

bool zCBinkPlayer::ShowFrame() {
    if (!IsRunning()) return false;
    // Input may stop the player. The frame is then skipped but still reported as a success, since
    // being stopped is no error.
    if (HandleEvents() && !running) return true;
    if (!running) return true;
    decoder->DoFrame();
    // Stepping past the last frame, say from 12 to 13 of 12, makes the next IsRunning return
    // false.
    StepFrame();
    // The wait comes before the lock, so the renderer's buffer is not held while time passes.
    WaitFrameTime();
    zTRndBufferDesc desc;
    // If the buffer cannot be locked, this one picture is dropped and playback goes on, as the
    // decoder has already moved to the next frame.
    if (!zrenderer || !zrenderer->Vid_Lock(desc)) return true;
    if (surfaceType != -1 && desc.buffer)
        decoder->CopyToBuffer(desc.buffer, desc.pitch, desc.height, xOffset, yOffset, surfaceType);
    zrenderer->Vid_Unlock();
    zrenderer->Vid_Present(0, &sourceRect, &targetRect);
    return true;
}

bool zCBinkPlayer::EndPlayback() {
    const bool result = zCVideoPlayer::EndPlayback();
    delete backgroundView;
    // Reset because BeginPlayback and the destructor delete the view as well.
    backgroundView = nullptr;
    return result;
}

bool zCBinkPlayer::Suspend() {
    if (opened) decoder->Pause(true);
    return zCVideoPlayer::Suspend();
}

bool zCBinkPlayer::Continue() {
    if (opened) decoder->Pause(false);
    return zCVideoPlayer::Continue();
}

// Running until the last frame was shown and stepped past.
bool zCBinkPlayer::IsRunning() { return opened && running && decoder->CurrentFrame() <= decoder->FrameCount(); }

bool zCBinkPlayer::SwitchSound() {
    soundOn = !soundOn;
    // Muting sends 0 to the decoder but keeps the volume field, so switching back restores the
    // level: 0.5 gives 32500 again.
    if (opened) decoder->SetVolume(soundOn ? static_cast<int>(volume * 65000.0f) : 0);
    return soundOn;
}

float zCBinkPlayer::SetVolume(float v) {
    volume = v;
    if (opened) decoder->SetVolume(static_cast<int>(std::trunc(v * 65000.0f)));
    return volume;
}

bool zCBinkPlayer::StepFrame() {
    decoder->NextFrame();
    return true;
}

// Events are handled while waiting, so input stays responsive, and a stop clears running and ends
// the wait early.
bool zCBinkPlayer::WaitFrameTime() {
    while (running && decoder->Wait()) HandleEvents();
    return true;
}

void zCBinkPlayer::SetBackground(bool on, const zSTRING& picture) {
    // Only stored here; BeginPlayback reads both values and replaces an empty picture name with
    // its default.
    backgroundOn = on;
    backgroundPicture = picture;
}

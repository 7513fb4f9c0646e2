#include "game/session/oBinkPlayer.h"

#include "engine/foundation/zOption.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zInput.h"

#include <algorithm>

namespace {
const char* const kResolutions[] = {"1024x768", "800x600", "640x480"};
}

oCBinkPlayer::oCBinkPlayer(zTVideoSource source) : zCBinkPlayer(std::move(source)) {}

bool oCBinkPlayer::OpenFile(const zSTRING& name) {
    zSTRING stem = name.Upper();
    const size_t bik = stem.find(".BIK");
    if (bik != zSTRING::npos) stem.erase(bik, 4);
    bool opened = zCBinkPlayer::OpenFile(stem + ".BIK");
    if (!opened && zrenderer) {
        zTRndVideoMode mode;
        const int current = zrenderer->Vid_GetActiveModeNr();
        if (zrenderer->Vid_GetModeInfo(mode, current)) {
            for (const char* suffix : kResolutions) {
                const zSTRING text(suffix);
                const size_t x = text.find('x');
                const int w = std::atoi(text.substr(0, x).c_str());
                const int h = std::atoi(text.substr(x + 1).c_str());
                if (w == 0 || h == 0 || w > mode.width || h > mode.height) continue;
                if (zCBinkPlayer::OpenFile(stem + text + ".BIK")) {
                    opened = true;
                    break;
                }
            }
        }
    }
    extendedKeys = zoptions ? zoptions->GetBool("GAME", "extendedVideoKeys", false) : false;
    return opened;
}

bool oCBinkPlayer::BeginPlayback(int firstFrame) {
    inputDisallowed = zoptions ? zoptions->GetBool("GAME", "disallowVideoInput", false) : false;
    const bool started = zCBinkPlayer::BeginPlayback(firstFrame);
    // Keys pressed before the video do not act on it.
    if (zinput) {
        zinput->FlushKeyBuffer();
        zinput->RestartKeyRepeat(1);
    }
    return started;
}

bool oCBinkPlayer::HandleKey(int key) {
    if (extendedKeys) {
        switch (key) {
        case kKeyQ: SwitchSound(); return true;
        case kKeyHome: GotoFrame(1); return false;
        case kKeyUp: SetVolume(std::min(GetVolume() + 0.05f, 1.0f)); return true;
        case kKeyDown: SetVolume(std::max(GetVolume() - 0.05f, 0.0f)); return true;
        case kKeyRight:
            if (GetCurrentFrame() + 30 < GetFrameCount()) GotoFrame(GetCurrentFrame() + 30);
            return false;
        default: break;
        }
    }
    if (key == kKeyEscape) {
        StopPlayback();
        return true;
    }
    if (key == kKeySpace) {
        if (IsPaused()) Continue();
        else Suspend();
        return true;
    }
    return false;
}

bool oCBinkPlayer::HandleEvents() {
    if (inputDisallowed || !opened || !zinput) return false;
    // The video runs its own loop outside the game's frame: the window's
    // events and the devices' keys are taken here, or the video could not
    // be stopped and the window would not answer until its last frame.
    PumpSystemEvents();
    zinput->ProcessInputEvents();
    const int key = zinput->GetNextKey(0, 0);
    // Every key state goes with the key taken: a second Escape pressed to
    // skip the video does not open the game's menu after it.
    zinput->FlushKeyBuffer();
    return HandleKey(key);
}

oCBinkPlayer* NewGameVideoPlayer() { return new oCBinkPlayer(); }

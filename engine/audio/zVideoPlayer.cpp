/*
 * Keeps the playback state that concrete players build on; nothing here decodes or draws. A file
 * can be opened or closed only while nothing runs, so playback has to end before CloseFile. Play
 * drives the virtual methods and blocks until the running state ends.
 */
#include "engine/audio/zVideoPlayer.h"

#include "engine/foundation/zError.h"

bool zCVideoPlayer::OpenFile(const zSTRING& name) {
    if (IsRunning()) {
        zERR_FAULT("B: VP: Can't open a video: Another video is still playing!");
        return false;
    }
    fileName = name;
    running = paused = false;
    return true;
}

bool zCVideoPlayer::CloseFile() {
    if (IsRunning()) {
        zERR_FAULT("B: VP: Can't close video: It's still playing!");
        return false;
    }
    running = paused = false;
    return true;
}

bool zCVideoPlayer::BeginPlayback(int) {
    running = true;
    paused = false;
    return true;
}

bool zCVideoPlayer::EndPlayback() {
    running = paused = false;
    return true;
}

bool zCVideoPlayer::Suspend() {
    // Suspending twice fails, whereas Continue also succeeds on a running video that was not
    // paused.
    if (!running || paused) return false;
    paused = true;
    return true;
}

bool zCVideoPlayer::Continue() {
    if (!running) return false;
    paused = false;
    return true;
}

bool zCVideoPlayer::StopPlayback() {
    if (!running) return false;
    running = false;
    return true;
}

bool zCVideoPlayer::SwitchSound() {
    soundOn = !soundOn;
    return soundOn;
}

float zCVideoPlayer::SetVolume(float v) {
    volume = v;
    return volume;
}

bool zCVideoPlayer::Play(int firstFrame) {
    zerr.EmitDivider("");
    // The result of ShowFrame is not looked at: the loop ends only when IsRunning answers false,
    // so a concrete player has to end the running state itself, for instance through StopPlayback.
    BeginPlayback(firstFrame);
    while (IsRunning()) ShowFrame();
    EndPlayback();
    zerr.EmitDivider("");
    return true;
}

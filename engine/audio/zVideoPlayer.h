// zCVideoPlayer: the full-screen video player every concrete player builds
// on: the file name, the running, paused and sound switches, the volume, and
// the blocking play loop. A video plays synchronously: open, Play (returns
// when the video ended or was stopped), close.
#pragma once

#include "engine/foundation/zString.h"

class zCVideoPlayer {
public:
    zCVideoPlayer() = default;
    virtual ~zCVideoPlayer() = default;
    zCVideoPlayer(const zCVideoPlayer&) = delete;
    zCVideoPlayer& operator=(const zCVideoPlayer&) = delete;

    virtual bool OpenFile(const zSTRING& fileName);
    virtual bool CloseFile();
    virtual bool BeginPlayback(int firstFrame);
    virtual bool ShowFrame() { return false; }
    virtual bool EndPlayback();
    virtual bool Suspend();
    virtual bool Continue();
    virtual bool StopPlayback();
    virtual bool IsRunning() { return running; }
    virtual bool SwitchSound();
    virtual float SetVolume(float v);
    virtual bool StepFrame() { return true; }
    virtual bool WaitFrameTime() { return true; }

    // The play loop: begin, show frames while running, end. Always true.
    bool Play(int firstFrame = 0);

    const zSTRING& GetFileName() const { return fileName; }
    bool IsPaused() const { return paused; }
    bool IsSoundOn() const { return soundOn; }
    float GetVolume() const { return volume; }

protected:
    zSTRING fileName;
    bool paused = false;
    bool running = false;
    bool soundOn = true;
    float volume = 1.0f;
};

// Keyframed cameras from arbitrary bytes. The bytes are read twice: as a
// dialogue shot file (the shots are raised and one is placed around two
// speakers and played), and as a world archive whose keyframed cameras are
// each started and played for a few frames. Whatever was accepted must
// never give the game camera a pose that is not finite.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/world/zWorld.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void IgnoreFatal() {}

// Both passes share one buffer, so it is rewound before each opening; on a null result the caller
// skips that pass.
zCArchiver* Open(zCBuffer& buffer) {
    buffer.Rewind();
    return zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
}

// Aborting turns a NaN or an infinity in any matrix element into a crash that the fuzzer reports
// with its input.
void CheckFinite(const zMATRIX4& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) std::abort();
}

// A few frames of a camera's run.
void Frames(zCCSCamera* camera, zCVob* gameCameraVob) {
    for (int i = 0; i < 6; ++i) {
        // A motionFactor of 0.5 passes 125; one that is zero, negative or NaN counts as 1 and
        // passes 250.
        ztimer.SetFrameTime(250.0f * (ztimer.motionFactor > 0.0f ? ztimer.motionFactor : 1.0f));
        camera->OnFrame();
        CheckFinite(gameCameraVob->trafoOSToWS);
        // The field of view is held by the active view and not by the vob's matrix, so it needs a
        // check of its own. activeCam must be set before this runs.
        if (!std::isfinite(zCViewCamera::activeCam->GetFieldOfViewX())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initializer runs on the first input only, so the handler is installed once per
    // process.
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    if (size > (1u << 18)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));

    ztimer.Restart();
    auto* world = new zCWorld();
    auto* gameCameraVob = new zCVob();
    zCViewCamera view;
    view.SetCameraVob(gameCameraVob);
    view.SetFieldOfViewX(90);
    // This global points at a local object, so it has to be cleared before the function returns.
    zCViewCamera::activeCam = &view;

    // As a dialogue shot file.
    if (zCArchiver* arc = Open(buffer)) {
        zCAICamera::ReadDialogPresetArchive(*arc);
        arc->Close();
        arc->Release();
        // The keys are raised once the presets are read and before any shot is placed from them.
        zCAICamera::RaiseDialogPresetKeys();
        zCAICamera* ai = zCAICamera::Create();
        world->InsertVob(gameCameraVob);
        ai->SetCameraVob(gameCameraVob);
        std::vector<zCVob*> speakers;
        for (float z : {0.0f, 300.0f}) {
            auto* speaker = new zCVob();
            world->InsertVob(speaker);
            zMATRIX4 m = zMATRIX4::Identity;
            m.SetPosition(zVECTOR3(0, 0, z));
            speaker->trafoOSToWS = m;
            speakers.push_back(speaker);
        }
        ai->SetTarget(speakers[0]);
        ai->SetDialogShotTime(2000.0f);
        ai->SetTargetList(speakers);
        ai->PlaceDialogShot(true);
        if (zCCSCamera* shot = ai->GetDialogCam()) Frames(shot, gameCameraVob);
        // The second round swaps the speakers and passes the other flag, so both orders and both
        // values are run on the same presets.
        ai->SetTargetList({speakers[1], speakers[0]});
        ai->PlaceDialogShot(false);
        if (zCCSCamera* shot = ai->GetDialogCam()) Frames(shot, gameCameraVob);
        // The cleanup comes while the speakers and the camera vob still exist and are in the
        // world.
        zCAICamera::GlobalCleanup();
        for (zCVob* speaker : speakers) {
            world->DetachVob(speaker);
            speaker->Release();
        }
        // Only the world lets go of the vob here; the second pass still plays its cameras on it
        // through the view.
        world->DetachVob(gameCameraVob);
    }

    // As the keyframed cameras of a world archive.
    if (zCArchiver* arc = Open(buffer)) {
        std::vector<zCCSCamera*> cameras;
        // At most 16 objects are read, and a null one ends the loop. Cameras keep the reference
        // from reading until the last loop; other objects give it up at once.
        for (int i = 0; i < 16 && !arc->EndOfArchive(); ++i) {
            zCObject* object = arc->ReadObject(nullptr);
            if (!object) break;
            if (auto* camera = zDYNAMIC_CAST<zCCSCamera>(object)) cameras.push_back(camera);
            else object->Release();
        }
        arc->Close();
        arc->Release();
        for (zCCSCamera* camera : cameras) {
            // Only a camera that has no world yet is inserted.
            if (!camera->GetHomeWorld()) world->InsertVob(camera);
            auto* play = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_PLAY);
            play->time = camera->totalTime;
            camera->HandleEventMessage(play, nullptr);
            play->Release();
            Frames(camera, gameCameraVob);
            // The trigger comes after the play message and before the stop, so its frames start
            // from whatever state playing left.
            camera->OnTrigger(camera, camera);
            Frames(camera, gameCameraVob);
            auto* stop = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_STOP);
            camera->HandleEventMessage(stop, nullptr);
            stop->Release();
        }
        for (zCCSCamera* camera : cameras) {
            if (camera->GetHomeWorld()) world->DetachVob(camera);
            camera->Release();
        }
    }
    zCViewCamera::activeCam = nullptr;
    // The saved camera state is static, so it is reset to keep one input from affecting the next.
    zCCSCamera::s_savedCamState = zCCSCamera::zTSavedCamState();
    gameCameraVob->Release();
    world->Release();
    return 0;
}

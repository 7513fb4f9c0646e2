// zCAICamera: the AI object of the session's camera vob. There is one camera
// AI in the program, made on first use (Create) and released by the engine
// shutdown (GlobalCleanup). It holds the vob it moves and the vob it follows.
#pragma once

#include "engine/world/zAIBase.h"

class zCVob;

class zCAICamera : public zCAIBase {
    zCLASS_DECLARATION(zCAICamera)
public:
    zCAICamera() = default;
    ~zCAICamera() override;

    // The active camera AI, created on the first call.
    static zCAICamera* Create();
    // The active camera AI or null.
    static zCAICamera* ActiveInstance() { return active; }
    // Releases the active camera AI (engine shutdown).
    static void GlobalCleanup();

    // The vob this AI moves; must not be null (a Fault, and nothing changes).
    void SetCameraVob(zCVob* vob);
    zCVob* GetCameraVob() const { return cameraVob; }
    // The vob the camera follows (null: none).
    void SetTarget(zCVob* vob);
    zCVob* GetTarget() const { return target; }

    void UpdateAI(zCVob* host, int& removeHost) override;

private:
    static zCAICamera* active;  // one reference
    zCVob* cameraVob = nullptr;  // one reference
    zCVob* target = nullptr;  // one reference
};

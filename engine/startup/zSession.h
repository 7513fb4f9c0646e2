// zCSession: the engine's frame-driven session. It holds the world that is
// played, the camera that looks at it with the camera's AI and carrier vob,
// the 2D view the camera renders into and the cutscene manager. The game's
// session derives from it; the object factory makes a plain one through the
// maker this module installs. A session is no zCObject: its owner deletes it.
// A session with a camera counts as one with a loaded world.
#pragma once

#include "engine/ui/zInput.h"

class zCAICamera;
class zCCSManager;
class zCScriptParser;
class zCView;
class zCViewCamera;
class zCVob;
class zCWorld;

class zCSession : public zCInputCallback {
public:
    zCSession() = default;
    // The base EndSession, then out of the input-handler list.
    ~zCSession() override;

    int HandleInput(int key) override;

    virtual void StartSession();
    // Releases everything the session holds; harmless when nothing is held.
    virtual void EndSession();
    virtual void DrawFrame();
    virtual void PresentFrame();
    // Takes over the reference of `vob` handed in and the camera.
    virtual void AttachCamera(zCVob* vob, zCViewCamera* camera);
    virtual void CreateDefaultCamera();
    virtual void AssignCamera(zCViewCamera* camera) { this->camera = camera; }
    virtual zCViewCamera* QueryCamera() const { return camera; }
    virtual zCAICamera* QueryCameraAI() const { return cameraAI; }
    virtual zCVob* QueryCameraVob() const { return cameraVob; }
    virtual zCView* QueryView() const { return view; }
    virtual zCWorld* QueryWorld() const { return world; }
    virtual void StoreWorld(const char* fileName, int saveMode, int binary, int value);
    virtual bool RestoreWorld(const char* fileName, int loadMode);
    virtual zCCSManager* QueryCutsceneManager() const { return cutsceneManager; }
    virtual void SetWorldTime(int day, int hour, int minute);
    virtual void GetWorldTime(int& day, int& hour, int& minute);
    // Takes over the reference of `world` handed in.
    virtual void AssignWorld(zCWorld* world);
    virtual void CreateView();
    virtual void SetUpCutsceneSystem();

    // The game script parser the session hands to the console (null: none).
    zCScriptParser* GetScriptParser() const { return scriptParser; }

protected:
    zCCSManager* cutsceneManager = nullptr;  // one reference
    zCWorld* world = nullptr;  // one reference
    zCViewCamera* camera = nullptr;  // owned
    zCAICamera* cameraAI = nullptr;  // one reference
    zCVob* cameraVob = nullptr;  // one reference
    zCView* view = nullptr;  // owned
    zCScriptParser* scriptParser = nullptr;  // set by the game's session

private:
    // Collision off, awake, no physics, carried camera, sound listener.
    void ConfigureCameraVob();
};

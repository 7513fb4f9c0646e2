// Test doubles for the world tests: visual classes that load by extension
// without files, a vob and an AI that report their hooks, and a ground of
// polygons for the spatial tree.
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wtest {

// Counts of the hooks a visual received.
struct VisualHooks {
    int attach = 0;
    int enter = 0;
    int leave = 0;
};

// Shared behaviour of the test visual classes: a fixed box and name.
class TestVisualBase : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return true; }
    bool HasLocalBBox() const override { return localBox; }
    zTAlignedBox3D GetBounds() override { return bounds; }
    zSTRING GetVisualName() override { return visualName; }
    void OnAttachToVob(zCVob*) override { ++hooks.attach; }
    void OnVobEnterWorld(zCVob*, zCWorld*) override { ++hooks.enter; }
    void OnVobLeaveWorld(zCVob*, zCWorld*) override { ++hooks.leave; }

    zTAlignedBox3D bounds{zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)};
    bool localBox = true;
    zSTRING visualName;
    VisualHooks hooks;
};

// ".TGA": sorts first among the test classes.
class zTestVisDecal : public TestVisualBase {
    zCLASS_DECLARATION(zTestVisDecal)
public:
    const zSTRING* ExtensionAt(int index) const override;
    zCVisual* CreateFromFile(const zSTRING& fileName) override;
};

// ".FAIL": every load fails (and is counted).
class zTestVisFail : public TestVisualBase {
    zCLASS_DECLARATION(zTestVisFail)
public:
    const zSTRING* ExtensionAt(int index) const override;
    zCVisual* CreateFromFile(const zSTRING& fileName) override;
    static int loads;
};

// ".3DS" and ".TVM": loads the names listed in `available` (upper case);
// every load is counted.
class zTestVisMesh : public TestVisualBase {
    zCLASS_DECLARATION(zTestVisMesh)
public:
    const zSTRING* ExtensionAt(int index) const override;
    zCVisual* CreateFromFile(const zSTRING& fileName) override;
    static std::set<std::string> available;
    static std::vector<std::string> loaded;
    // Whether compiled meshes were in use at each load.
    static std::vector<bool> compiledMeshesAtLoad;
};

// No extension: not in the list of visual classes.
class zTestVisNone : public TestVisualBase {
    zCLASS_DECLARATION(zTestVisNone)
};

// A visual that reports itself as the engine's static mesh class (whose
// bounds volume selects the collision kind).
zCVisual* NewMeshLikeVisual(const zTAlignedBox3D& bounds);

// A vob that reports its hooks through callbacks.
class TestVob : public zCVob {
public:
    void OnFrame() override {
        ++frames;
        if (onFrame) onFrame(this);
    }
    void OnTimer() override {
        ++timers;
        if (onTimer) onTimer(this);
    }
    void OnUntouch(zCVob* other) override { untouched.push_back(other); }
    int CharacterKind() override {
        if (onCharacterKind) onCharacterKind(this);
        return characterKind;
    }
    void FinishMovementPhase() override {
        if (IsInMovementPhase()) ++phaseCloses;
        zCVob::FinishMovementPhase();
    }
    std::vector<zCVob*>& Touching() { return touchVobList; }

    int frames = 0;
    int timers = 0;
    int phaseCloses = 0;
    int characterKind = 0;
    std::vector<zCVob*> untouched;
    std::function<void(TestVob*)> onFrame;
    std::function<void(TestVob*)> onTimer;
    std::function<void(TestVob*)> onCharacterKind;
};

class TestAI : public zCAIBase {
public:
    void UpdateAI(zCVob* host, int& removeHost) override {
        ++updates;
        lastHost = host;
        if (removeOnUpdate) removeHost = 1;
    }
    void HostVobAddedToWorld(zCVob*, zCWorld*) override { ++added; }
    void HostVobRemovedFromWorld(zCVob*, zCWorld*) override { ++removed; }
    int updates = 0;
    int added = 0;
    int removed = 0;
    bool removeOnUpdate = false;
    zCVob* lastHost = nullptr;
};

// A named vob (one reference for the caller).
inline TestVob* NewVob(const char* name = "") {
    auto* vob = new TestVob();
    vob->AssignName(name);
    return vob;
}

// Polygons of a test level; they must outlive the world's tree.
class Ground {
public:
    // A square of half size h at height y, facing up (or down).
    zCPolygon* AddSquare(float y, float h, bool facingUp = true, zCMaterial* material = nullptr,
                         const zVECTOR3& center = zVECTOR3(0, 0, 0));
    std::vector<zCPolygon*> Polys() const;

private:
    std::vector<std::unique_ptr<zCPolygon>> polys;
};

}  // namespace wtest

// Fixtures of the collision tests: level polygons owned by a test, a visual
// with a chosen box and tree, vobs in a world, a character whose model
// values are chosen by the test, and the game-side character kind (its own
// kind number, the engine's character tests, a pushing object with a step
// budget).
#pragma once

#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <memory>
#include <vector>

namespace ctest {

// A visual with a fixed box (local or world) and an optional box tree.
class BoxVisual : public zCVisual {
public:
    explicit BoxVisual(const zTAlignedBox3D& box) : bounds(box) {}
    bool Render(zTRenderContext&) override { return true; }
    bool HasLocalBBox() const override { return localBox; }
    zTAlignedBox3D GetBounds() override { return bounds; }
    zTOrientedBox3D* GetOrientedBox() override { return tree.get(); }
    zSTRING GetVisualName() override { return "BOX"; }

    zTAlignedBox3D bounds;
    bool localBox = true;
    std::unique_ptr<zTOrientedBox3D> tree;
};

// Level polygons, kept alive by the test.
class Level {
public:
    Level() {
        water = new zCMaterial("WATER");
        water->SetMatGroup(zMAT_GROUP_WATER);
    }
    ~Level() {
        polys.clear();
        water->Release();
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    // Corners counter-clockwise seen from the front.
    zCPolygon* Add(const std::vector<zVECTOR3>& corners, zCMaterial* material = nullptr) {
        auto poly = std::make_unique<zCPolygon>();
        poly->SetVertices(corners);
        if (material) poly->SetMaterial(material);
        polys.push_back(std::move(poly));
        return polys.back().get();
    }
    // A horizontal square at height y from (x0, z0) to (x1, z1), facing up
    // or down.
    zCPolygon* Horizontal(float y, float x0, float z0, float x1, float z1, bool up = true,
                          zCMaterial* material = nullptr) {
        if (up) return Add({{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}}, material);
        return Add({{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}}, material);
    }
    // A wall in the plane x = x0 facing -x (or +x).
    zCPolygon* WallX(float x0, float y0, float y1, float z0, float z1, bool facingMinusX = true) {
        if (facingMinusX) return Add({{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}});
        return Add({{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}});
    }
    std::vector<zCPolygon*> Polys() const {
        std::vector<zCPolygon*> out;
        for (const auto& poly : polys) out.push_back(poly.get());
        return out;
    }

    zCMaterial* water = nullptr;
    std::vector<std::unique_ptr<zCPolygon>> polys;
};

// A character with model values of the test's choice.
class TestCharacter : public zCCollObjectCharacter {
public:
    TestCharacter() { SetModel(zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30))); }
    // Every box of the model is this one; the origin stands at its bottom.
    void SetModel(const zTAlignedBox3D& box) {
        model.localBox = model.restBox = model.collisionBox = box;
        model.rootPosition = zVECTOR3(0, -box.mins.y, 0);
    }
    bool GetModelInfo(zTCharacterModelInfo& info) const override {
        if (!hasModel) return false;
        info = model;
        return true;
    }
    zTCharacterModelInfo model;
    bool hasModel = true;
};

// The game's character kind: a kind number of its own, answering Kind with
// the engine's character kind; a pushing object with a step budget.
class TestNpcCollObject : public TestCharacter {
public:
    static zTCollObjectKind kind;
    static zCCollisionObject* Create() { return new TestNpcCollObject(); }
    const zTCollObjectKind* Kind() const override { return &zCCollObjectCharacter::kind; }

    zCConvexPrimitiveEllipsoid* GetEllipsoid() override { return zCCollObjectCharacter::GetEllipsoid(); }
    bool IsOwnerLifeless() override { return lifeless; }
    bool ConsumeStepBudget(zCVob* vob) override {
        if (!vob || vob != pushingObject) return false;
        return stepBudget-- > 0;
    }
    float MaxTurnRadians() override { return turnSpeedDegrees * 0.017453292f; }
    void OnPushVelocity(const zVECTOR3&) override {}

    // What the animation control does when it shifts a character away from
    // another object.
    void RecordPusher(zCVob* pusher) {
        pushingObject = pusher;
        stepBudget = 10;
    }
    // The game's three pairs, with the engine's character tests.
    static void RegisterCollisionTests(zCCollisionDetector& detector) {
        detector.RegisterCharacterKindPairTests(kind.kindNumber);
    }

    zCVob* pushingObject = nullptr;
    int stepBudget = -1;
    bool lifeless = false;
    float turnSpeedDegrees = 180.0f;
};

// A world with the installed engine detector (made after every kind has
// registered) and vobs released with it.
class WorldFixture {
public:
    WorldFixture() {
        if (!theObjectFactory) zInstallObjectFactory(new zCObjectFactory());
        detector = new zCCollisionDetector();
        detector->RegisterEnginePairTests();
        TestNpcCollObject::RegisterCollisionTests(*detector);
        zCCollisionDetector::SetGlobal(detector);
        world = new zCWorld();
        ztimer.SetFrameTime(10.0f);
    }
    ~WorldFixture() {
        for (zCVob* vob : vobs) {
            if (vob->GetHomeWorld()) world->DetachVob(vob);
            vob->Release();
        }
        world->Release();
        zCCollisionDetector::SetGlobal(nullptr);
    }
    WorldFixture(const WorldFixture&) = delete;
    WorldFixture& operator=(const WorldFixture&) = delete;

    void Build(const Level& level) { zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), level.Polys()); }
    // A vob at the position with a visual of the box (object space).
    zCVob* AddVob(const zVECTOR3& position, const zTAlignedBox3D& box, bool inWorld = true) {
        auto* vob = new zCVob();
        auto* visual = new BoxVisual(box);
        vob->SetVisual(visual);
        visual->Release();
        vob->SetWorldPos(position);
        if (inWorld) world->InsertVob(vob);
        vobs.push_back(vob);
        return vob;
    }

    zCCollisionDetector* detector = nullptr;
    zCWorld* world = nullptr;
    std::vector<zCVob*> vobs;
};

// A collision object over the vob, at its place, moving to `to`.
template <class T>
std::unique_ptr<T> MakeMover(zCVob* vob, const zVECTOR3& to) {
    auto object = std::make_unique<T>();
    object->SetClientVob(vob);
    object->trafoOld = object->trafoNew = vob ? vob->trafoOSToWS : zMATRIX4::Identity;
    object->trafoNew.SetPosition(to);
    object->positionChanged = 1;
    return object;
}

}  // namespace ctest

// A small level built in code and a character standing in it: a skeletal
// model 100 wide, 120 high and 100 deep (size factor 1) with the nodes and
// animations the movement base uses, a character collision object and the
// movement AI bound to it.
#pragma once

#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zWorld.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace aitest {

// Level polygons (kept alive by the level) and a world over them.
class Level {
public:
    Level() {
        water = new zCMaterial("WATER");
        water->SetMatGroup(zMAT_GROUP_WATER);
        world = new zCWorld();
    }
    ~Level() {
        world->Release();
        polys.clear();
        water->Release();
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    // Four corners; the winding is chosen so that the polygon faces along
    // `facing`.
    zCPolygon* Quad(zVECTOR3 a, zVECTOR3 b, zVECTOR3 c, zVECTOR3 d, const zVECTOR3& facing,
                    zCMaterial* material = nullptr) {
        if (CrossProduct(b - a, c - a) * facing < 0.0f) std::swap(b, d);
        auto poly = std::make_unique<zCPolygon>();
        poly->SetVertices({a, b, c, d});
        if (material) poly->SetMaterial(material);
        polys.push_back(std::move(poly));
        return polys.back().get();
    }
    // Horizontal, facing up (down with `up` false).
    zCPolygon* Floor(float y, float x0, float z0, float x1, float z1, bool up = true, zCMaterial* material = nullptr) {
        return Quad({x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}, zVECTOR3(0, up ? 1.0f : -1.0f, 0), material);
    }
    // A water surface, seen from above and from below.
    void Water(float y, float x0, float z0, float x1, float z1) {
        Floor(y, x0, z0, x1, z1, true, water);
        Floor(y, x0, z0, x1, z1, false, water);
    }
    // A wall in the plane z = z0 facing -z.
    zCPolygon* WallZ(float z0, float x0, float x1, float y0, float y1) {
        return Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, zVECTOR3(0, 0, -1));
    }
    // A floor from x0 to x1 (all z in [z0, z1]) whose height is y0 at x0 and
    // rises by tan(degrees) per unit of x.
    zCPolygon* SlopeX(float degrees, float x0, float x1, float y0, float z0, float z1) {
        const float t = std::tan(degrees * 3.14159265f / 180.0f);
        const float y1 = y0 + (x1 - x0) * t;
        return Quad({x0, y0, z0}, {x0, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, zVECTOR3(0, 1, 0));
    }
    // The same along z.
    zCPolygon* SlopeZ(float degrees, float z0, float z1, float y0, float x0, float x1) {
        const float t = std::tan(degrees * 3.14159265f / 180.0f);
        const float y1 = y0 + (z1 - z0) * t;
        return Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z1}, {x0, y1, z1}, zVECTOR3(0, 1, 0));
    }
    void Build() {
        std::vector<zCPolygon*> list;
        for (const auto& poly : polys) list.push_back(poly.get());
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), list);
    }

    zCWorld* world = nullptr;
    zCMaterial* water = nullptr;
    std::vector<std::unique_ptr<zCPolygon>> polys;
};

// The animations of the character model, in id order.
inline const char* const kAniNames[] = {"S_RUN", "S_FALLDN", "S_SLIDE", "S_SLIDEB", "T_LAND"};

inline zCModelPrototype* MakeHumanProto() {
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("HUMANS");
    zMATRIX4 m;
    m.SetToIdentity();
    zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, m);
    m.SetPosition(zVECTOR3(0, 100, 0));
    proto->AddNode("BIP01 HEAD", root, m);
    m.SetPosition(zVECTOR3(30, 60, 10));
    proto->AddNode("BIP01 R HAND", root, m);
    m.SetPosition(zVECTOR3(-30, 60, 10));
    proto->AddNode("BIP01 L HAND", root, m);
    proto->nodeListChecksum = proto->CalcNodeListChecksum();
    proto->bbox3D = zTAlignedBox3D(zVECTOR3(-50, 0, -50), zVECTOR3(50, 120, 50));
    proto->bbox3DCollDet = zTAlignedBox3D(zVECTOR3(-25, 0, -25), zVECTOR3(25, 110, 25));
    for (const char* name : kAniNames) {
        zCModelAni* ani = modeltest::MakeAni(*proto, name, 2, [](int, int n) {
            zMATRIX4 t;
            t.SetToIdentity();
            if (n == 1) t.SetPosition(zVECTOR3(0, 100, 0));
            return t;
        });
        ani->layer = 1;
        proto->AddAni(ani);
    }
    proto->PrepareAnis();
    return proto;
}

// A character in the level: model, character collision object, AI.
class Character {
public:
    Character(Level& level, const zVECTOR3& feet) : world(level.world) {
        if (!theObjectFactory) zInstallObjectFactory(new zCObjectFactory());
        zCModel::s_smoothRootNode = false;
        // The test keeps a reference of its own to the prototype and drops
        // it after the model: a model must not free its prototype's nodes
        // before its own.
        proto = MakeHumanProto();
        proto->AddReference();
        model = new zCModel(proto);
        vob = wtest::NewVob("HERO");
        vob->SetVisual(model);
        vob->SelectCollObjectKind(&zCCollObjectCharacter::kind);
        vob->SetWorldPos(feet);
        world->InsertVob(vob);
        if (!vob->GetCollObject()) vob->ReplaceCollObject(new zCCollObjectCharacter());
        ai = new zCAIPlayer();
        vob->AttachAI(ai);
        ai->BindVob(vob);
    }
    ~Character() {
        ai->ReleaseEffects();
        ai->Release();
        if (vob->GetHomeWorld()) world->DetachVob(vob);
        vob->Release();
        model->Release();
        proto->DropReference();
    }
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    zCCollObjectCharacter* Coll() const { return static_cast<zCCollObjectCharacter*>(vob->GetCollObject()); }
    // One frame of the game's character step: the floor below is probed
    // again, then the movement base runs.
    void Frame() {
        Coll()->InvalidateSpatialState(false);
        ai->PrepareFrame(vob);
    }
    // Names of the running animations.
    std::vector<std::string> Anis() const {
        std::vector<std::string> names;
        for (int i = 0; i < model->GetNumActiveAnis(); ++i)
            if (model->GetActiveAni(i) && model->GetActiveAni(i)->ani)
                names.push_back(model->GetActiveAni(i)->ani->aniName.ToChar());
        return names;
    }
    bool Playing(const char* name) const {
        for (const std::string& n : Anis())
            if (n == name) return true;
        return false;
    }
    // The name of the animation with the id.
    std::string AniName(int id) const {
        const zCModelAni* ani = model->LookupAni(id);
        return ani ? ani->aniName.ToChar() : "";
    }
    zCPhysicsBody* Body() const { return vob->GetPhysicsBody(); }

    zCWorld* world = nullptr;
    zCModelPrototype* proto = nullptr;
    zCModel* model = nullptr;
    wtest::TestVob* vob = nullptr;
    zCAIPlayer* ai = nullptr;
};

}  // namespace aitest

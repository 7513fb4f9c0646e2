// What the controller's tests share: small fixture models with chosen
// animations, NPCs showing them, and level polygons (floors, walls, water)
// kept by the fixture and put into the world's tree at once.
#pragma once

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModelAni.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "game/ai/tests/oHumanAI_testsupport.h"

#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace aitest {

class LevelPolys {
public:
    explicit LevelPolys(std::vector<std::unique_ptr<zCPolygon>>& kept) : polys(kept) {}
    ~LevelPolys() {
        if (water) water->Release();
    }
    LevelPolys(const LevelPolys&) = delete;
    LevelPolys& operator=(const LevelPolys&) = delete;
    // Four corners; the winding makes the polygon face along `facing`.
    void Quad(zVECTOR3 a, zVECTOR3 b, zVECTOR3 c, zVECTOR3 d, const zVECTOR3& facing, zCMaterial* material = nullptr) {
        if (CrossProduct(b - a, c - a) * facing < 0.0f) std::swap(b, d);
        auto poly = std::make_unique<zCPolygon>();
        poly->SetVertices({a, b, c, d});
        if (material) poly->SetMaterial(material);
        polys.push_back(std::move(poly));
    }
    void Floor(float y, float x0, float z0, float x1, float z1, bool up = true, zCMaterial* material = nullptr) {
        Quad({x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}, zVECTOR3(0, up ? 1.0f : -1.0f, 0), material);
    }
    // A water surface, seen from above and from below.
    void Water(float y, float x0, float z0, float x1, float z1) {
        if (!water) {
            water = new zCMaterial("WATER");
            water->SetMatGroup(zMAT_GROUP_WATER);
        }
        Floor(y, x0, z0, x1, z1, true, water);
        Floor(y, x0, z0, x1, z1, false, water);
    }
    // A wall in the plane x = x0 facing along +x (or -x).
    void WallX(float x0, float z0, float z1, float y0, float y1, float facing) {
        Quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, zVECTOR3(facing, 0, 0));
    }
    void WallZ(float z0, float x0, float x1, float y0, float y1, float facing) {
        Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, zVECTOR3(0, 0, facing));
    }
    void BuildInto(zCWorld* world) {
        std::vector<zCPolygon*> list;
        for (const auto& poly : polys) list.push_back(poly.get());
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), list);
    }
    std::vector<std::unique_ptr<zCPolygon>>& polys;
    zCMaterial* water = nullptr;
};

// A game session whose tests build controller models and NPCs.
class AniCtrlFixture : public HumanGameTest {
protected:
    // A human model of that name with the animations listed (10 frames each,
    // on layer 1 unless the name asks for the turn layer); "!" before a name
    // declares it disabled, "@" gives it root rotation, "^" makes it a fly
    // animation.
    zCModelPrototype* MakeModel(const char* name, const std::vector<std::string>& anis) {
        auto* proto = new zCModelPrototype();
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, Identity());
        proto->AddNode("BIP01 HEAD", root, Identity());
        for (std::string ani : anis) {
            bool disabled = false, rotating = false, flying = false;
            if (ani[0] == '!') disabled = true, ani.erase(0, 1);
            if (ani[0] == '@') rotating = true, ani.erase(0, 1);
            if (ani[0] == '^') flying = true, ani.erase(0, 1);
            zCModelAni* a = modeltest::MakeAni(*proto, ani.c_str(), 10, modeltest::LinearWalk(0.0f));
            a->layer = ani.find("TURN") != std::string::npos ? oCAniCtrl_Human::kTurnLayer : ani == "T_LOOK" ? 30 : 1;
            if (disabled) a->aniType = zMDL_ANI_TYPE_DISABLED;
            if (rotating) a->aniFlags |= zMDL_ANIFLAG_ROTATE;
            if (flying) a->aniFlags |= zMDL_ANIFLAG_FLY;
            proto->AddAni(a);
        }
        proto->PrepareAnis();
        proto->SetModelProtoName(name);
        protos.push_back(proto);
        return proto;
    }

    // An NPC in the world showing the model, with its human AI.
    oCNpc* Npc(const char* model) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->SetVisual(zSTRING(model) + ".MDS");
        world->InsertVob(npc);
        npc->EnsureHumanAI();
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 10);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 10);
        npcs.push_back(npc);
        return npc;
    }

    static int Id(oCNpc* npc, const char* ani) { return ModelOf(npc)->ResolveAniName(ani); }
    // Plays the animation alone on the base layer at a played fraction.
    static void PlayAt(oCNpc* npc, const char* ani, float fraction) {
        zCModel* model = ModelOf(npc);
        model->StopAnisInLayers(1, 1000);
        model->PlayAniByName(ani);
        zCModelAniInst* inst = model->FindActiveAniInst(Id(npc, ani));
        ASSERT_NE(inst, nullptr) << ani;
        inst->actFrame = fraction * static_cast<float>(inst->GetNumFrames());
    }

    // Level polygons outlive the world that holds them.
    std::vector<std::unique_ptr<zCPolygon>> levelPolys;
};

}  // namespace aitest

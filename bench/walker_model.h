// What the walking benchmarks share: the small runner model their NPCs show
// and the two rays one robust-trace step casts, for the floor rows.
#pragma once

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace benchwalk {

// A two-node human model of that name with its stand and run animations on
// the base layer of human animations, as in the game's models (no root
// motion). One reference for the caller.
inline zCModelPrototype* MakeRunnerModel(const char* name) {
    auto* proto = new zCModelPrototype();
    zMATRIX4 m;
    m.SetToIdentity();
    zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, m);
    proto->AddNode("BIP01 HEAD", root, m);
    for (const char* ani : {"S_RUN", "S_RUNL", "S_WALK", "S_WALKL"}) {
        zCModelAni* made = modeltest::MakeAni(*proto, ani, 10, modeltest::LinearWalk(0.0f));
        made->layer = 1;
        proto->AddAni(made);
    }
    proto->PrepareAnis();
    proto->SetModelProtoName(name);
    return proto;
}

// The rays of one trace step, as far as the trace looks (half the model's
// depth plus 100): the object probe at the feet and the obstacle ray ahead.
inline void CastTraceStepRays(zCWorld& world, oCNpc& npc) {
    zCModel* model = npc.FetchModel();
    const float reach = (model ? model->GetBounds().GetExtent().z : 0.0f) * 0.5f + 100.0f;
    const zVECTOR3 ahead = npc.GetForwardDir() * reach;
    zVECTOR3 feet = npc.GetWorldPos();
    feet.y = npc.QueryAniCtrl()->GetFeetY() + 10.0f;
    benchmark::DoNotOptimize(world.RayCastNearestIgnoring(feet, ahead, &npc, 0x8A1));
    std::vector<zCVob*> ignore{&npc};
    benchmark::DoNotOptimize(world.RayCastNearest(npc.GetWorldPos(), ahead, &ignore, 0xA5));
}

}  // namespace benchwalk

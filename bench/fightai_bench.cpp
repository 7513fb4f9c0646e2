// The fight AI's step. BM_FightFrame runs one frame of N fighting pairs
// (N = 5 and 50): every NPC takes one fight-AI step (choice and move, its
// queued attacks taken off again) and its human AI's frame. The cost per
// pair should stay flat: 50 pairs at most 10x the frame of 5 pairs, both
// measured in the same run. BM_FightFrameFloor is the same frame without the
// fight AI's step, the floor the ratio is read against.
#include "bench/bench_floor.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oNpcClass_testsupport.h"
#include "game/combat/oFightAI.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Every melee situation has moves: attacks in reach, turns and waits around it.
const char* const kFightScript =
    "CLASS C_FIGHTAI { VAR INT MOVE[6]; };\n"
    "CONST INT MAX_FIGHTAI = 1;\n"
    "INSTANCE FA_ENEMY_PREHIT_0(C_FIGHTAI) { MOVE[0] = 17; MOVE[1] = 5; };\n"
    "INSTANCE FA_MY_W_COMBO_0(C_FIGHTAI) { MOVE[0] = 7; };\n"
    "INSTANCE FA_MY_W_FOCUS_0(C_FIGHTAI) { MOVE[0] = 6; MOVE[1] = 9; MOVE[2] = 19; };\n"
    "INSTANCE FA_MY_W_NOFOCUS_0(C_FIGHTAI) { MOVE[0] = 4; };\n"
    "INSTANCE FA_MY_G_FOCUS_0(C_FIGHTAI) { MOVE[0] = 1; MOVE[1] = 23; };\n"
    "INSTANCE FA_MY_G_FK_NOFOCUS_0(C_FIGHTAI) { MOVE[0] = 4; };\n"
    "INSTANCE FA_MY_FK_FOCUS_0(C_FIGHTAI) { MOVE[0] = 1; };\n";

struct Arena {
    explicit Arena(int pairs) {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("BENCH.D", aitest::kNpcClass);
        game->GetGameParser().LinkCode();
        zCScriptParser fight;
        fight.CompileSourceText("FIGHT.D", kFightScript);
        fight.LinkCode();
        game->GetFightAI().LoadFromParser(fight);
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        // A compiled floor: rays and box queries go through the world's tree.
        benchfloor::CompileFloor(*world, -1000, -1000, 7000, 4000, -1);
        proto = new zCModelPrototype();
        zMATRIX4 m;
        m.SetToIdentity();
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, m);
        proto->AddNode("ZS_RIGHTHAND", root, m);
        for (const char* name :
             {"S_RUN", "S_1HRUN", "S_1HRUNL", "T_1HRUN_2_1HRUNL", "T_1HRUNL_2_1HRUN", "T_1HRUNTURNL", "T_1HRUNTURNR",
              "T_1HRUNSTRAFEL", "T_1HRUNSTRAFER", "S_1HRUNBL", "T_1HRUN_2_1HRUNBL", "T_1HRUNBL_2_1HRUN", "T_1HPARADE_0",
              "S_1HATTACK", "T_1HATTACKL", "T_1HATTACKR", "T_1HATTACKMOVE"})
            proto->AddAni(modeltest::MakeAni(*proto, name, 10, modeltest::LinearWalk(0.0f)));
        proto->PrepareAnis();
        const zTAlignedBox3D body(zVECTOR3(-25, 0, -25), zVECTOR3(25, 180, 25));
        proto->bbox3D = body;
        for (zCModelAni* ani : proto->protoAnis) ani->aniBox = body;
        proto->SetModelProtoName("FIGHTERS");
        for (int i = 0; i < pairs; ++i) {
            const float x = static_cast<float>(i % 10) * 600.0f, z = static_cast<float>(i / 10) * 600.0f;
            oCNpc* a = Fighter(zVECTOR3(x, 0, z));
            oCNpc* b = Fighter(zVECTOR3(x, 0, z + 140.0f));
            a->AssignEnemy(b);
            b->AssignEnemy(a);
            b->FaceVob(a);
        }
        ztimer.frameMillisInt = 10;
        ztimer.frameMillis = 10.0f;
        ztimer.motionFactor = 1.0f;
        zSRand(1);
    }
    oCNpc* Fighter(const zVECTOR3& at) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->SetVisual(zSTRING("FIGHTERS.MDS"));
        npc->SetWorldPos(at);
        world->InsertVob(npc);
        npc->EnsureHumanAI();
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
        npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
        npc->QueryAniCtrl()->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
        npc->AssignFightRangeBase(100);
        npc->AssignFightRangeFist(50);
        npc->AssignFightRangeG(100);
        npcs.push_back(npc);
        return npc;
    }
    ~Arena() {
        for (oCNpc* npc : npcs) {
            npc->AssignEnemy(nullptr);
            npc->Release();
        }
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        proto->DropReference();
        zCVisual::CleanupVisualClasses();
    }
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    zCModelPrototype* proto = nullptr;
    std::vector<oCNpc*> npcs;
};

void BM_FightFrame(benchmark::State& state) {
    Arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (oCNpc* npc : arena.npcs) {
            npc->RunFightAIStep();
            if (zCEventManager* events = npc->GetEventManager(0))
                while (events->CountMessages() > 0) {
                    zCEventMessage* msg = events->MessageAt(0);
                    events->Unqueue(msg);
                    msg->Release();
                }
            int remove = 0;
            npc->QueryAniCtrl()->UpdateAI(npc, remove);
        }
    state.counters["pairs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FightFrame)->Arg(5)->Arg(50);

// The floor: the same pairs' frame without the fight AI, only the human AI's
// frame of every NPC. Its own 50-to-5 ratio is what the world and the
// controllers cost as the number of fighters grows; the fight AI's step adds
// to it.
void BM_FightFrameFloor(benchmark::State& state) {
    Arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (oCNpc* npc : arena.npcs) {
            int remove = 0;
            npc->QueryAniCtrl()->UpdateAI(npc, remove);
        }
    state.counters["pairs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FightFrameFloor)->Arg(5)->Arg(50);

}  // namespace

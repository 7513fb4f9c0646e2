// What the interactive-object tests share: a game session whose script
// holds the item fixture plus the interactive objects' constants and
// functions, human and object models built in code with spot nodes and
// state animations, a scripted input and a frame step.
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobMisc.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_Human_testaccess.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobInter.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/items/tests/oMob_fixture.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mobtest {

// Keys held (and pressed once) as a key script sets them.
class ScriptedInput : public zCInput {
public:
    // A key counts as held for as long as its id stays in the set, so a test inserts it once and
    // erases it to let go. Held keys read as exactly 1, the others as 0.
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    // Erasing and asking are one step: erase returns how many ids it removed, so the first query
    // after a press gives 1 and the next gives 0 until the test inserts the id again.
    int IsLogicalKeyPressed(int id) override { return pressed.erase(id) ? 1 : 0; }
    void GetMouseMove(float& x, float& y, float& wheel) override { x = y = wheel = 0.0f; }
    void ProcessInputEvents() override {}
    // Works like a press but draws on its own set, so taking a toggle leaves a pending press of
    // the same number in place.
    int TakeKeyToggle(int code) override { return toggled.erase(code) ? 1 : 0; }
    std::set<int> held, pressed, toggled;
};

// An unscoped enum, so that its values go into the int sets of ScriptedInput without a cast.
enum : int {
    kKeyUp = 3,
    kKeyDown = 4,
    kKeyAction = 5,
    kKeyWeapon = 8
};

// Translation only, with no rotation; MakeProto uses it for the place of each model node.
inline zMATRIX4 At(const zVECTOR3& p) {
    zMATRIX4 m;
    m.SetToIdentity();
    m.SetPosition(p);
    return m;
}

// One animation for MakeProto. An empty next means that a name starting with "S_" loops on itself,
// while for other names no follow-up is set.
struct AniDef {
    std::string name;
    std::string next;
    int type = 0;
};

// Builds a complete game around each test and puts the globals back afterwards. Npc and Mob place
// objects in the world and record them in owned; Frame then steps the objects recorded there.
class MobTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new oCGame();
        ogame = game;
        // Values cached from a script belong to the parser that compiled it. Each test compiles
        // anew, so the caches are emptied before the compile here and again in TearDown.
        oCNpc::ResetScriptInfo();
        oCItem::ResetScriptInfo();
        oCItemContainer::ResetCaches();
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        // Both scripts are compiled as one source, the item fixture first, so a single link covers
        // them.
        const std::string script = std::string(itemfixture::kScript) + kMobScript;
        ASSERT_EQ(game->GetGameParser().CompileSourceText("MOB.D", script.c_str()), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        // The global points into this fixture while the test runs, so TearDown must put the old
        // pointer back before the fixture is destroyed.
        savedInput = zinput;
        zinput = &input;
        // The timer is global too. Only the integer frame time and the factor are saved; TearDown
        // derives the float frame time from the integer.
        savedMillis = ztimer.frameMillisInt;
        savedFactor = ztimer.motionFactor;
        SetFrame(100);
        // Reads humanExtras, so a derived fixture has to fill that list before this SetUp runs.
        MakeHumanModel();
    }
    void TearDown() override {
        zinput = savedInput;
        // Gives back the references that Npc and Mob kept, while the world and the game still
        // exist.
        for (zCObject* object : owned) object->Release();
        owned.clear();
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        // A borrowed pointer: the NPC behind it was released through owned, so here it is only
        // cleared.
        oplayer = nullptr;
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        oCItem::ResetScriptInfo();
        oCItemContainer::ResetCaches();
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        // Comes after the objects and the game are gone, since their models were built on these
        // prototypes.
        for (zCModelPrototype* proto : protos) proto->DropReference();
        zCVisual::CleanupVisualClasses();
        ztimer.frameMillisInt = savedMillis;
        ztimer.frameMillis = static_cast<float>(savedMillis);
        ztimer.motionFactor = savedFactor;
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    // Sets the integer and the float frame time together because Frame uses both: the integer
    // steps the animations, the float advances the total time.
    static void SetFrame(uint32_t millis) {
        ztimer.frameMillisInt = millis;
        ztimer.frameMillis = static_cast<float>(millis);
        ztimer.motionFactor = 1.0f;
    }

    // The given nodes all become direct children of the root, which sits at the origin, so their
    // positions are plain model coordinates. The prototype is also recorded in protos, and
    // TearDown drops that reference.
    zCModelPrototype* MakeProto(const char* name, const std::vector<std::pair<std::string, zVECTOR3>>& nodes,
                                const std::vector<AniDef>& anis) {
        auto* proto = new zCModelPrototype();
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, At(zVECTOR3(0, 0, 0)));
        for (const auto& node : nodes) proto->AddNode(node.first.c_str(), root, At(node.second));
        for (const AniDef& def : anis) {
            zCModelAni* ani = modeltest::MakeAni(*proto, def.name.c_str(), 4, modeltest::LinearWalk(0.0f));
            ani->layer = 1;
            ani->aniType = def.type;
            // Animations of a layer replace each other at once.
            ani->blendInSpeed = zMDL_MAX_FLOAT;
            ani->blendOutSpeed = -zMDL_MAX_FLOAT;
            // A loop ("S_...") without a follow-up repeats itself.
            if (!def.next.empty()) ani->nextAniName = def.next.c_str();
            else if (def.name.rfind("S_", 0) == 0) ani->nextAniName = def.name.c_str();
            proto->AddAni(ani);
        }
        // Runs only when the whole list is in, because a follow-up may be defined later than the
        // animation naming it: T_CHEST_STAND_2_S0 is added before S_CHEST_S0.
        proto->PrepareAnis();
        // The name has no extension here: the human is registered as HUMANS, while Npc asks for
        // HUMANS.MDS.
        proto->SetModelProtoName(name);
        protos.push_back(proto);
        return proto;
    }

    // The human: stand, and the character animations of the schemes used
    // here; every transition "T_<scheme>_<from>_2_<to>" is followed by the
    // loop of its end state (the stand for "STAND").
    void MakeHumanModel() {
        std::vector<AniDef> anis = {{"S_RUN", ""}, {"T_DONTKNOW", ""}, {"S_FALLDN", ""}};
        for (const char* scheme : {"CHEST", "BENCH", "LEVER", "LADDER"}) {
            const std::string s = scheme;
            anis.push_back({"T_" + s + "_STAND_2_S0", "S_" + s + "_S0"});
            anis.push_back({"T_" + s + "_S0_2_STAND", "S_RUN"});
            // With CHEST and f = 0 this adds S_CHEST_S0, T_CHEST_S0_2_S1 and T_CHEST_S1_2_S0. Each
            // pass adds the loop of its lower state only, so S3 is left for the line after the
            // loop.
            for (int f = 0; f < 3; ++f) {
                const std::string from = "S" + std::to_string(f), to = "S" + std::to_string(f + 1);
                anis.push_back({"S_" + s + "_" + from, ""});
                anis.push_back({"T_" + s + "_" + from + "_2_" + to, "S_" + s + "_" + to});
                anis.push_back({"T_" + s + "_" + to + "_2_" + from, "S_" + s + "_" + from});
            }
            anis.push_back({"S_" + s + "_S3", ""});
        }
        // The ladder can also be entered and left at S4. No transition joins S3 and S4 in this
        // list; a test that needs one adds it through humanExtras.
        anis.push_back({"T_LADDER_STAND_2_S4", "S_LADDER_S4"});
        anis.push_back({"S_LADDER_S4", ""});
        anis.push_back({"T_LADDER_S4_2_STAND", "S_RUN"});
        for (AniDef& extra : humanExtras) anis.push_back(extra);
        MakeProto("HUMANS", {}, anis);
    }

    // An object model: spot nodes and the object's state animations 0..top.
    void MakeMobModel(const char* name, const std::vector<std::pair<std::string, zVECTOR3>>& nodes, int top,
                      std::vector<AniDef> anis = {}) {
        // With top = 2 the two loops add S_S0, S_S1 and S_S2, then the transitions 0 to 1, 1 to 0,
        // 1 to 2 and 2 to 1. With top = 0 only S_S0 is added. The caller's own animations come
        // first in the list.
        for (int s = 0; s <= top; ++s) anis.push_back({"S_S" + std::to_string(s), ""});
        for (int s = 0; s < top; ++s) {
            const std::string a = std::to_string(s), b = std::to_string(s + 1);
            anis.push_back({"T_S" + a + "_2_S" + b, "S_S" + b});
            anis.push_back({"T_S" + b + "_2_S" + a, "S_S" + a});
        }
        MakeProto(name, nodes, anis);
    }

    // A level with one wall facing -z at depth z, 600 wide and 1000 high.
    void MakeWall(float z) {
        auto* material = new zCMaterial("WALL");
        auto* mesh = new zCMesh;
        bsptest::AddQuad(mesh, {300, 0, z}, {-300, 0, z}, {-300, 1000, z}, {300, 1000, z}, {0, 0, -1}, material);
        mesh->CalcBBox3D(true);
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        // Only the local references are given back; the world holds the level object, which holds
        // the mesh.
        compo->Release();
        mesh->Release();
        material->Release();
        // Must come last, as the world is compiled from the level mesh inserted above.
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    }

    // The instance name is looked up in the compiled script, so it must be declared there. The
    // visual is set before the model is fetched, and S_RUN is started so that the NPC begins in
    // its stand.
    oCNpc* Npc(const char* instance, const zVECTOR3& at) {
        auto* npc =
            static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(game->GetGameParser().FindSymbolIndex(instance));
        npc->SetVisual(zSTRING("HUMANS.MDS"));
        npc->SetWorldPos(at);
        world->InsertVob(npc);
        npc->EnsureHumanAI();
        npc->FetchModel()->PlayAniByName("S_RUN");
        owned.push_back(npc);
        return npc;
    }
    // A second call makes the newer NPC the player; the earlier one stays in the world and in
    // owned.
    oCNpc* Player(const zVECTOR3& at) {
        oCNpc* npc = Npc("HERO", at);
        oplayer = npc;
        return npc;
    }

    // T needs a default constructor. An empty visual leaves the object without a model, and Frame
    // then skips its animation step.
    template <class T>
    T* Mob(const char* visual, const zVECTOR3& at, const char* name = "") {
        auto* mob = new T();
        if (*visual) mob->SetVisual(zSTRING(visual));
        mob->AssignName(name);
        mob->SetWorldPos(at);
        world->InsertVob(mob);
        owned.push_back(mob);
        return mob;
    }

    // One frame: the models step, the event queues run.
    void Frame(int count = 1) {
        // Within a frame the models of all owned objects step first, then the events run, and the
        // clock moves last, so events still see the time at which the frame began. Frame(3) at 100
        // ms adds 300 to the total.
        for (int i = 0; i < count; ++i) {
            for (zCObject* object : owned)
                if (auto* vob = zDYNAMIC_CAST<zCVob>(object))
                    if (auto* model = vob->GetVisual() ? zDYNAMIC_CAST<zCModel>(vob->GetVisual()) : nullptr)
                        model->StepAnimations(static_cast<float>(ztimer.frameMillisInt));
            zCEventManager::ProcessActiveManagers();
            ztimer.totalMillis += ztimer.frameMillis;
        }
    }

    // The name must be a symbol of the compiled script.
    int ScriptInt(const char* name) {
        int value = 0;
        game->GetGameParser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    void SetScriptInt(const char* name, int value) { game->GetGameParser().FindSymbol(name)->SetIntValue(value); }

    // The names of the script calls queued for the NPC, in queue order.
    static std::vector<std::string> ScriptCalls(oCNpc* npc) {
        // Only reads the queue and leaves it as it is. Messages of other kinds are passed over,
        // and an NPC without an event manager gives an empty list.
        std::vector<std::string> calls;
        zCEventManager* manager = npc->GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgManipulate>(manager->MessageAt(i));
                msg && msg->GetSubType() == oCMsgManipulate::EV_CALLSCRIPT)
                calls.push_back(msg->schemeName.ToChar());
        return calls;
    }
    static void ClearQueue(oCNpc* npc) {
        if (zCEventManager* manager = npc->GetEventManager(1)) manager->ReleaseAllMessages();
    }

    // The mode goes to the writer alone; the reader is opened from the bytes. A failed assertion
    // here leaves this function but not the calling test.
    template <class W, class R>
    void RoundTrip(int mode, int savegame, W&& write, R&& read) {
        zCBuffer buffer(1024);
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, savegame, 0);
        ASSERT_NE(out, nullptr);
        write(*out);
        out->Close();
        out->Release();
        // Writing leaves the position behind the last byte, so reading has to start over from the
        // front.
        buffer.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        read(*in);
        in->Close();
        in->Release();
    }

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    ScriptedInput input;
    zCInput* savedInput = nullptr;
    // One reference per object, released in TearDown; a test must not release these itself.
    std::vector<zCObject*> owned;
    std::vector<zCModelPrototype*> protos;
    std::vector<AniDef> humanExtras;
    uint32_t savedMillis = 0;
    float savedFactor = 1.0f;
};

}  // namespace mobtest

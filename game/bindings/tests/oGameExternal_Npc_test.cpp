// The NPC value functions and the sound and model functions, called from a
// compiled script on fixture NPCs: the values they read and set, the neutral
// value of each query for a missing or wrong-class NPC, attitudes towards
// the hero, perceptions, the distance to the last sound, source binding,
// overlays and random animations.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/ui/zView.h"
#include "engine/world/zVobMisc.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test script: C_NPC of the bindings tests, a one-field item class.
const std::string kScript =
    bindingstest::kNpcClassScript +
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE NOBODY(C_NPC); INSTANCE WRONG(C_NPC); INSTANCE HERO(C_NPC); INSTANCE A(C_NPC); INSTANCE B(C_NPC);\n"
    "INSTANCE NPC_A(C_NPC) { LEVEL = 4; ATTRIBUTE[0] = 40; ATTRIBUTE[1] = 50; };\n"
    "INSTANCE NPC_B(C_NPC) { LEVEL = 3; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE PC_HERO(C_NPC) { LEVEL = 1; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE ITFO_APPLE(C_ITEM) { ID = 1; };\n"
    "FUNC VOID PERC_ONE() {}; FUNC VOID PERC_TWO() {};\n"
    "VAR INT R;\n";

class NpcFunctionTest : public bindingstest::GameTest {
protected:
    // Compiles the script with the test's own functions; binds A, B and HERO
    // to fixture NPCs and WRONG to a block of another kind.
    void Compile(const std::string& functions) {
        zCScriptParser& p = Parser();
        oCGame::RegisterScriptFunctions(p);
        ASSERT_EQ(p.CompileSourceText("NPC.D", std::string(kScript) + functions), 0) << zScriptLastError();
        ASSERT_GE(p.LinkCode(), 0);
        a = Npc("NPC_A");
        b = Npc("NPC_B");
        hero = Npc("PC_HERO");
        oplayer = hero;
        p.BindInstance("A", a->GetScriptBlock());
        p.BindInstance("B", b->GetScriptBlock());
        p.BindInstance("HERO", hero->GetScriptBlock());
        p.BindInstance("WRONG", &wrongKind);
    }
    oCNpc* Npc(const char* instance) { return BoundNpc(Parser().FindSymbolIndex(instance)); }
    int Call(const std::string& function) {
        Parser().FindSymbol("R")->SetIntValue(-12345);
        Parser().CallScriptFunctionByName(function);
        EXPECT_EQ(Parser().GetDataStack().GetCount(), 0) << function;
        int r = 0;
        Parser().FindSymbol("R")->GetIntValue(r);
        return r;
    }
    const zCScriptBlock* Bound(const char* name) { return Parser().FindSymbol(name)->GetBoundObject(); }

    oCNpc* a = nullptr;
    oCNpc* b = nullptr;
    oCNpc* hero = nullptr;
    int otherKind = 0;
    zCScriptBlock wrongKind{4, &otherKind, "another kind"};
};

// Every query of the families with a missing NPC: null and a wrong-class
// instance give the same neutral value, whichever NPC argument is missing.
TEST_F(NpcFunctionTest, QueriesGiveTheirNeutralValueForAMissingNpc) {
    struct Query {
        const char* call;  // $ is the missing NPC
        int missing;
    };
    const Query queries[] = {
        {"NPC_GETTALENTSKILL($, 1)", 0},
        {"NPC_GETTALENTVALUE($, 1)", 0},
        {"NPC_GETTRUEGUILD($)", 0},
        {"NPC_GETGUILDATTITUDE($, A)", 2},
        {"NPC_GETGUILDATTITUDE(A, $)", 2},
        {"NPC_GETATTITUDE($, A)", 2},
        {"NPC_GETATTITUDE(A, $)", 2},
        {"NPC_GETPERMATTITUDE($, HERO)", 2},
        {"NPC_AREWESTRONGER($, A)", 0},
        {"NPC_AREWESTRONGER(A, $)", 0},
        {"NPC_KNOWSPLAYER($, HERO)", 0},
        {"NPC_KNOWSPLAYER(A, $)", 0},
        {"NPC_ISDEAD($)", 1},
        {"NPC_GETBODYSTATE($)", 0},
        {"NPC_HASBODYFLAG($, -1)", 0},
        {"NPC_ISPLAYER($)", 0},
        {"NPC_ISINCUTSCENE($)", 0},
        {"NPC_ISVOICEACTIVE($)", 0},
        {"NPC_REFUSETALK($)", 0},
        {"NPC_SETTRUEGUILD($, 5)", 0},
        {"SND_GETDISTTOSOURCE($)", 2147483647},
        {"SND_ISSOURCENPC($)", 0},
        {"SND_ISSOURCEITEM($)", 0},
    };
    std::string functions;
    for (size_t i = 0; i < std::size(queries); ++i)
        for (const char* kind : {"NOBODY", "WRONG"}) {
            std::string call = queries[i].call;
            call.replace(call.find('$'), 1, kind);
            functions += "FUNC VOID Q" + std::to_string(i) + kind + "() { R = " + call + "; };\n";
        }
    Compile(functions);
    a->SetKnowsPlayer();
    for (size_t i = 0; i < std::size(queries); ++i)
        for (const char* kind : {"NOBODY", "WRONG"})
            EXPECT_EQ(Call("Q" + std::to_string(i) + kind), queries[i].missing) << queries[i].call << " " << kind;
}

// Values read and set through the script land on the NPC and come back.
TEST_F(NpcFunctionTest, AttributesTalentsBodyStateAndSpeechReachTheNpc) {
    Compile(
        "FUNC VOID HURT() { NPC_CHANGEATTRIBUTE(A, 0, -15); NPC_CHANGEATTRIBUTE(A, 99, 5); };\n"
        "FUNC VOID HEAL() { NPC_CHANGEATTRIBUTE(A, 0, 500); };\n"
        "FUNC VOID TALENT() { NPC_SETTALENTSKILL(A, 5, 2); NPC_SETTALENTVALUE(A, 5, 70); };\n"
        "FUNC VOID SKILL() { R = NPC_GETTALENTSKILL(A, 5); };\n"
        "FUNC VOID VALUE() { R = NPC_GETTALENTVALUE(A, 5); };\n"
        "FUNC VOID DEAD() { R = NPC_ISDEAD(B); };\n"
        "FUNC VOID STATE() { R = NPC_GETBODYSTATE(A); };\n"
        "FUNC VOID FLAG() { R = NPC_HASBODYFLAG(A, 32768); };\n"
        "FUNC VOID KNOWS() { R = NPC_KNOWSPLAYER(A, HERO); };\n"
        "FUNC VOID MEET() { NPC_SETKNOWSPLAYER(A, HERO); };\n"
        "FUNC VOID REFUSE() { NPC_SETREFUSETALK(A, 3); };\n"
        "FUNC VOID REFUSES() { R = NPC_REFUSETALK(A); };\n"
        "FUNC VOID VOICE() { R = NPC_ISVOICEACTIVE(A); };\n"
        "FUNC VOID ISHERO() { R = NPC_ISPLAYER(HERO) * 10 + NPC_ISPLAYER(A); };\n");
    Call("HURT");
    EXPECT_EQ(a->GetHitpoints(), 25);
    Call("HEAL");
    EXPECT_EQ(a->GetHitpoints(), 50) << "hitpoints stop at their maximum";
    Call("TALENT");
    EXPECT_EQ(a->QueryTalentSkill(5), 2);
    EXPECT_EQ(Call("SKILL"), 2);
    EXPECT_EQ(Call("VALUE"), 70);
    EXPECT_EQ(Call("DEAD"), 0);
    b->SetHitpoints(0);
    EXPECT_EQ(Call("DEAD"), 1);
    a->EnterBodyState(5);
    a->SetBodyStateBits(oCNpc::BS_FLAG_INTERRUPTABLE);
    EXPECT_EQ(Call("STATE"), a->QueryFullBodyState());
    EXPECT_EQ(Call("FLAG"), 1);
    EXPECT_EQ(Call("KNOWS"), 0);
    Call("MEET");
    EXPECT_EQ(Call("KNOWS"), 1);
    EXPECT_EQ(Call("REFUSES"), 0);
    Call("REFUSE");
    EXPECT_FLOAT_EQ(a->QueryRefuseTalkTimer(), 3000.0f);
    EXPECT_EQ(Call("REFUSES"), 1);
    EXPECT_EQ(Call("VOICE"), 0);
    a->AssignVoiceCounter(1);
    EXPECT_EQ(Call("VOICE"), 1);
    EXPECT_EQ(Call("ISHERO"), 10);
}

// Attitudes: the guild table for the true guilds, the NPC's own attitudes
// towards the hero (the temporary one while it differs), and the hero's
// new true guild giving every other NPC its attitude from the table.
TEST_F(NpcFunctionTest, AttitudesFollowTheTableAndTheHerosGuild) {
    Compile(
        "FUNC VOID GUILDATT() { R = NPC_GETGUILDATTITUDE(A, B); };\n"
        "FUNC VOID ATT() { R = NPC_GETATTITUDE(A, B); };\n"
        "FUNC VOID TOHERO() { R = NPC_GETATTITUDE(A, HERO); };\n"
        "FUNC VOID PERMTOHERO() { R = NPC_GETPERMATTITUDE(A, HERO); };\n"
        "FUNC VOID SETATT() { NPC_SETATTITUDE(A, 1); NPC_SETTEMPATTITUDE(A, 9); };\n"
        "FUNC VOID HEROGUILD() { R = NPC_SETTRUEGUILD(HERO, 7); };\n"
        "FUNC VOID AGUILD() { R = NPC_SETTRUEGUILD(A, 300); };\n"
        "FUNC VOID TRUEGUILD() { R = NPC_GETTRUEGUILD(A); };\n");
    oCGuildAttitudeTable* table = game->GetGuildTable();
    ASSERT_NE(table, nullptr);
    a->AssignTrueGuild(1);
    b->AssignTrueGuild(2);
    b->AssignGuild(5);
    table->SetAttitude(1, 2, 0);
    table->SetAttitude(2, 1, 4);
    table->SetAttitude(1, 5, 1);
    EXPECT_EQ(Call("GUILDATT"), 0) << "both true guilds, A towards B";
    EXPECT_EQ(Call("ATT"), 1) << "towards another NPC: the table with its ordinary guild";

    Call("SETATT");
    EXPECT_EQ(a->QueryAttitude(), 1);
    EXPECT_EQ(a->QueryTempAttitude(), 4) << "clamped to 0..4";
    EXPECT_EQ(Call("TOHERO"), 4) << "the temporary attitude while it differs";
    EXPECT_EQ(Call("PERMTOHERO"), 1);
    a->AssignTempAttitude(1);
    EXPECT_EQ(Call("TOHERO"), 1);

    table->SetAttitude(1, 7, 0);
    table->SetAttitude(2, 7, 3);
    EXPECT_EQ(Call("HEROGUILD"), 0);
    EXPECT_EQ(hero->QueryTrueGuild(), 7);
    EXPECT_EQ(a->QueryAttitude(), 0);
    EXPECT_EQ(a->QueryTempAttitude(), 0);
    EXPECT_EQ(b->QueryAttitude(), 3);
    EXPECT_EQ(b->QueryTempAttitude(), 3);

    b->AssignAttitude(2);
    Call("AGUILD");
    EXPECT_EQ(Call("TRUEGUILD"), 300 & 0xFF) << "the low byte";
    EXPECT_EQ(b->QueryAttitude(), 2) << "another NPC's guild refreshes nobody";
}

TEST_F(NpcFunctionTest, PerceptionTableKeepsOneEntryPerTypeUpToItsLimit) {
    Compile(
        "FUNC VOID ENABLE() { NPC_PERCENABLE(A, 8, PERC_ONE); NPC_PERCENABLE(A, 9, PERC_ONE); };\n"
        "FUNC VOID REPLACE() { NPC_PERCENABLE(A, 8, PERC_TWO); };\n"
        "FUNC VOID DISABLE() { NPC_PERCDISABLE(A, 9); };\n"
        "FUNC VOID INTERVAL() { NPC_SETPERCTIME(A, 2.5); };\n");
    const int one = Parser().FindSymbolIndex("PERC_ONE");
    const int two = Parser().FindSymbolIndex("PERC_TWO");
    Call("ENABLE");
    EXPECT_EQ(a->QueryPerceptionFunction(8), one);
    EXPECT_EQ(a->QueryPercCount(), 2);
    Call("REPLACE");
    EXPECT_EQ(a->QueryPerceptionFunction(8), two);
    EXPECT_EQ(a->QueryPercCount(), 2);
    Call("DISABLE");
    EXPECT_EQ(a->QueryPerceptionFunction(9), -1);
    EXPECT_EQ(a->QueryPercCount(), 1) << "the freed last entry goes";
    Call("INTERVAL");
    EXPECT_FLOAT_EQ(a->QueryPercInterval(), 2500.0f);

    // A freed entry in the middle is taken by the next new type; the table
    // holds at most its size.
    for (int type = 1; type <= oCNpc::kNumPerceptions + 5; ++type) b->EnablePerception(type, type);
    EXPECT_EQ(b->QueryPercCount(), oCNpc::kNumPerceptions);
    EXPECT_EQ(b->QueryPerceptionFunction(oCNpc::kNumPerceptions + 1), -1);
    b->DisablePerception(3);
    b->EnablePerception(100, 5);
    EXPECT_EQ(b->QueryPerceptionFunction(100), 5);
    EXPECT_EQ(b->QueryPercCount(), oCNpc::kNumPerceptions);
}

TEST_F(NpcFunctionTest, DistanceToTheLastSoundIsTheOctagonalApproximation) {
    Compile("FUNC VOID DIST() { R = SND_GETDISTTOSOURCE(A); };\n");
    struct Case {
        zVECTOR3 offset;
        int distance;
    };
    const Case cases[] = {
        {{0, 0, 300}, 281},  // 300 x 15/16
        {{100, 100, 100}, 168},  // 93.75 + 75
        {{-300, 0, 0}, 281},    {{0, 40, -80}, 90},  // 75 + 15
        {{0, 0, 0}, 0},         {{15, 0, 0}, 14},
    };
    a->SetWorldPos(zVECTOR3(10, 20, 30));
    for (const Case& c : cases) {
        a->AssignLastSound(zVECTOR3(10, 20, 30) + c.offset, nullptr);
        EXPECT_EQ(Call("DIST"), c.distance) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
    }
}

// The last sound's source: an NPC binds OTHER, an item binds ITEM; the
// other query answers 0 and binds null.
TEST_F(NpcFunctionTest, SoundSourceBindsOtherToAnNpcAndItemToAnItem) {
    Compile(
        "FUNC VOID ISNPC() { R = SND_ISSOURCENPC(A); };\n"
        "FUNC VOID ISITEM() { R = SND_ISSOURCEITEM(A); };\n");
    auto* item = static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(Parser().FindSymbolIndex("ITFO_APPLE"));
    a->AssignLastSound(zVECTOR3(0, 0, 0), b);
    Parser().BindInstance("OTHER", hero->GetScriptBlock());
    Parser().BindInstance("ITEM", item->GetScriptBlock());
    EXPECT_EQ(Call("ISNPC"), 1);
    EXPECT_EQ(Bound("OTHER"), b->GetScriptBlock());
    EXPECT_EQ(Call("ISITEM"), 0);
    EXPECT_EQ(Bound("ITEM"), nullptr);

    a->AssignLastSound(zVECTOR3(0, 0, 0), item);
    EXPECT_EQ(Call("ISNPC"), 0);
    EXPECT_EQ(Bound("OTHER"), nullptr);
    EXPECT_EQ(Call("ISITEM"), 1);
    EXPECT_EQ(Bound("ITEM"), item->GetScriptBlock());
    item->Release();
    EXPECT_EQ(a->GetLastSoundSource(), item) << "the NPC keeps its own reference";

    a->AssignLastSound(zVECTOR3(0, 0, 0), nullptr);
    Parser().BindInstance("OTHER", hero->GetScriptBlock());
    Parser().BindInstance("ITEM", hero->GetScriptBlock());
    EXPECT_EQ(Call("ISNPC"), 0);
    EXPECT_EQ(Bound("OTHER"), nullptr);
    EXPECT_EQ(Call("ISITEM"), 0);
    EXPECT_EQ(Bound("ITEM"), nullptr);
}

// Records the objects the 3D sounds are played at.
class PlayedAt : public zCSoundSystemDummy {
public:
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        names.push_back(name);
        return new zCSoundFXDummy();
    }
    int PlaySound3D(zCSoundFX*, zCVob* vob, int, zTSound3DState*) override {
        at.push_back(vob);
        return 1;
    }
    std::vector<zSTRING> names;
    std::vector<zCVob*> at;
};

// "Snd_Play3d" plays at whatever object the script names: an NPC or an
// item; nothing for a missing one.
TEST_F(NpcFunctionTest, Play3dPlaysAtAnNpcOrAnItem) {
    Compile(
        "FUNC VOID AT_NPC() { SND_PLAY3D(A, \"BELL\"); };\n"
        "FUNC VOID AT_ITEM() { SND_PLAY3D(ITEM, \"CHIME\"); };\n"
        "FUNC VOID AT_NOBODY() { SND_PLAY3D(NOBODY, \"BELL\"); };\n");
    PlayedAt sounds;
    zCSoundSystem* kept = g_soundSystem;
    g_soundSystem = &sounds;
    auto* item = static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(Parser().FindSymbolIndex("ITFO_APPLE"));
    Parser().BindInstance("ITEM", item->GetScriptBlock());
    Call("AT_NPC");
    Call("AT_ITEM");
    Call("AT_NOBODY");
    g_soundSystem = kept;
    EXPECT_EQ(sounds.names, (std::vector<zSTRING>{"BELL", "CHIME"}));
    EXPECT_EQ(sounds.at, (std::vector<zCVob*>{a, item}));
    Parser().BindInstance("ITEM", nullptr);
    item->Release();
}

// Strength: the levels of the NPCs around other that other hates and self
// likes against those that self hates and other likes.
TEST_F(NpcFunctionTest, AreWeStrongerWeighsTheLevelsAroundOther) {
    Compile("FUNC VOID STRONGER() { R = NPC_AREWESTRONGER(A, B); };\n");
    EXPECT_EQ(Call("STRONGER"), 1) << "other in no world";

    auto* material = new zCMaterial("FLOOR");
    auto* mesh = new zCMesh;
    bsptest::AddQuad(mesh, {-3000, 0, -3000}, {3000, 0, -3000}, {3000, 0, 3000}, {-3000, 0, 3000}, {0, 1, 0}, material);
    mesh->CalcBBox3D(true);
    auto* compo = new zCVobLevelCompo;
    world->InsertVob(compo);
    compo->SetVisual(mesh);
    compo->Release();
    mesh->Release();
    material->Release();
    world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    oCNpc* friendOfA = Npc("NPC_B");
    oCNpc* far = Npc("NPC_B");
    const std::pair<oCNpc*, zVECTOR3> places[] = {
        {a, {0, 100, 0}}, {b, {100, 100, 0}}, {friendOfA, {-100, 100, 0}}, {far, {2500, 100, 0}}};
    for (const auto& [npc, at] : places) {
        world->InsertVob(npc);
        npc->SetWorldPos(at);
    }
    oCGuildAttitudeTable* table = game->GetGuildTable();
    a->AssignTrueGuild(1);
    b->AssignTrueGuild(2);
    b->AssignGuild(2);
    friendOfA->AssignGuild(3);
    far->AssignGuild(3);
    a->AssignGuild(1);
    // Everybody neutral: all sums 0.
    for (int g = 1; g <= 3; ++g)
        for (int h = 1; h <= 3; ++h) table->SetAttitude(g, h, 2);
    EXPECT_EQ(Call("STRONGER"), 1);
    // B hates A's friend (level 3) whom A likes: 3 against 0.
    table->SetAttitude(2, 3, 0);
    table->SetAttitude(1, 3, 3);
    EXPECT_EQ(Call("STRONGER"), 1);
    // A hates B (level 3) whom B likes: 3 against 3 is not twice.
    table->SetAttitude(1, 2, 0);
    table->SetAttitude(2, 2, 3);
    EXPECT_EQ(Call("STRONGER"), 0);
    // The far NPC of A's friends' guild is out of reach: it changes nothing.
    far->AssignLevel(50);
    EXPECT_EQ(Call("STRONGER"), 0);
}

// The model functions: the hero's visual, body and head as the start-up
// script gives them, overlays once, timed overlays, scale and fatness, and
// random animations only between animations the model has.
TEST_F(NpcFunctionTest, ModelFunctionsDescribeTheModelAndRegisterOnlyKnownAnimations) {
    auto* humans = new zCModelPrototype();
    modeltest::MakeSkeleton(*humans, 2);
    for (const char* ani : {"S_RUN", "T_SCRATCH"})
        humans->AddAni(modeltest::MakeAni(*humans, ani, 10, [](int, int) {
            zMATRIX4 m;
            m.SetToIdentity();
            return m;
        }));
    humans->PrepareAnis();
    humans->SetModelProtoName("HUMANS");
    Compile(
        "FUNC VOID LOOK() { MDL_SETVISUAL(A, \"humans.mds\");\n"
        "  MDL_SETVISUALBODY(A, \"hum_body_naked0\", 2, 1, \"hum_head_bald\", 3, 4, -1); };\n"
        "FUNC VOID OVERLAY() { MDL_APPLYOVERLAYMDS(A, \"humans_relaxed.mds\"); };\n"
        "FUNC VOID TIMED() { MDL_APPLYOVERLAYMDSTIMED(A, \"humans_drunk.mds\", 20); };\n"
        "FUNC VOID UNOVERLAY() { MDL_REMOVEOVERLAYMDS(A, \"HUMANS_RELAXED.MDS\"); };\n"
        "FUNC VOID SHAPE() { MDL_SETMODELSCALE(A, 1.5, 1, 0.5); MDL_SETMODELFATNESS(A, 2); };\n"
        "FUNC VOID RANDOMUNKNOWN() { MDL_APPLYRANDOMANI(A, \"s_run\", \"t_unknown\"); };\n"
        "FUNC VOID RANDOMKNOWN() { MDL_APPLYRANDOMANI(A, \"s_run\", \"t_scratch\"); };\n"
        "FUNC VOID STOPUNKNOWN() { NPC_STOPANI(A, \"T_UNKNOWN\"); };\n"
        "FUNC VOID STOPSCRATCH() { NPC_STOPANI(A, \"T_SCRATCH\"); };\n");
    Call("LOOK");
    EXPECT_EQ(std::string(a->QueryVisualName()), "HUMANS.MDS");
    EXPECT_EQ(std::string(a->QueryBodyMeshName()), "hum_body_naked0");
    EXPECT_EQ(a->QueryBodyTexVar(), 2);
    EXPECT_EQ(a->QuerySkinColor(), 1);
    EXPECT_EQ(std::string(a->QueryHeadMeshName()), "HUM_HEAD_BALD");
    EXPECT_EQ(a->QueryHeadTexVar(), 3);
    EXPECT_EQ(a->QueryTeethTexVar(), 4);

    Call("OVERLAY");
    Call("OVERLAY");
    ASSERT_EQ(a->QueryOverlays().size(), 1u) << "applied once";
    EXPECT_EQ(std::string(a->QueryOverlays()[0]), "HUMANS_RELAXED.MDS");
    a->EnsureHumanAI();  // a timed overlay needs the human AI
    Call("TIMED");
    ASSERT_EQ(a->QueryTimedOverlays().size(), 1u);
    EXPECT_EQ(std::string(a->QueryTimedOverlays()[0].first), "HUMANS_DRUNK.MDS");
    EXPECT_FLOAT_EQ(a->QueryTimedOverlays()[0].second, 20.0f);
    Call("UNOVERLAY");
    EXPECT_TRUE(a->QueryOverlays().empty()) << "a timed overlay is never listed";
    Call("SHAPE");
    EXPECT_FLOAT_EQ(a->QueryModelScale().x, 1.5f);
    EXPECT_FLOAT_EQ(a->QueryModelScale().z, 0.5f);
    EXPECT_FLOAT_EQ(a->QueryFatness(), 2.0f);

    // A model of our prototype, playing S_RUN.
    auto* model = new zCModel(humans);
    a->SetVisual(model);
    model->PlayAniByName("S_RUN");
    ASSERT_EQ(model->GetNumActiveAnis(), 1);
    Call("RANDOMUNKNOWN");
    EXPECT_EQ(model->GetActiveAni(0)->randomAniEntry, nullptr) << "an unknown animation registers nothing";
    Call("RANDOMKNOWN");
    ASSERT_NE(model->GetActiveAni(0)->randomAniEntry, nullptr);
    EXPECT_EQ(model->GetActiveAni(0)->randomAniEntry->randomAnis.size(), 1u);

    // Stopping an animation by name ends just that one, at once.
    model->PlayAniByName("T_SCRATCH");
    ASSERT_TRUE(model->IsAnimationRunning("T_SCRATCH"));
    Call("STOPUNKNOWN");
    EXPECT_EQ(model->GetNumActiveAnis(), 2);
    Call("STOPSCRATCH");
    EXPECT_FALSE(model->IsAnimationRunning("T_SCRATCH"));
    EXPECT_TRUE(model->IsAnimationRunning("S_RUN"));
    a->SetVisual(static_cast<zCVisual*>(nullptr));
    model->Release();
}

// Video names reach the video directory only: the game manager refuses the
// others, and the answer still says that there is a video player. An ending
// video ends the session whether it could be played or not.
TEST_F(NpcFunctionTest, VideoNamesOutsideTheVideoFolderAreRefused) {
    Compile(
        "FUNC VOID UP() { R = PLAYVIDEO(\"..\\\\INTRO.BIK\"); };\n"
        "FUNC VOID ABSOLUTE() { R = PLAYVIDEO(\"/etc/INTRO.BIK\"); };\n"
        "FUNC VOID DRIVE() { R = PLAYVIDEO(\"C:\\\\INTRO.BIK\"); };\n"
        "FUNC VOID UPENDING() { R = PLAYVIDEOEX(\"..\\\\INTRO.BIK\", 0, 1); };\n");
    CGameManager manager;
    testsupport::LogCapture log;
    for (const char* refused : {"UP", "ABSOLUTE", "DRIVE"}) {
        log.Clear();
        EXPECT_EQ(Call(refused), 1) << refused;
        EXPECT_EQ(log.Count("refused video name"), 1) << refused;
    }
    EXPECT_FALSE(manager.IsExitSessionSet());
    log.Clear();
    EXPECT_EQ(Call("UPENDING"), 1);
    EXPECT_EQ(log.Count("refused video name"), 1);
    EXPECT_TRUE(manager.IsExitSessionSet());
}

// The game clock's units as the script functions count them.
TEST(ScriptClock, UnitsAreThoseOfTheGameClock) {
    EXPECT_FLOAT_EQ(kScriptGameMinute * 60.0f, oCGameClock::kUnitsPerHour);
    EXPECT_FLOAT_EQ(kScriptGameSecond * 3600.0f, oCGameClock::kUnitsPerHour);
    EXPECT_FLOAT_EQ(kScriptGameDay, oCGameClock::kUnitsPerDay);
}

// The print views: positions in percent of the screen, -1 centring on its
// axis, the font answer, a dialog view replacing its text, and an empty first
// text of "PrintMulti" choosing nothing.
TEST_F(NpcFunctionTest, PrintsPlaceTheirTextOnTheGameViews) {
    Compile(
        "FUNC VOID BOTH() { R = PRINTSCREEN(\"Both\", -1, -1, \"\", 2); };\n"
        "FUNC VOID ACROSS() { R = PRINTSCREEN(\"Across\", -1, 25, \"\", 2); };\n"
        "FUNC VOID DOWN() { R = PRINTSCREEN(\"Down\", 50, -1, \"\", 2); };\n"
        "FUNC VOID PLACED() { R = PRINTSCREEN(\"\", 10, 20, \"\", 2); };\n"
        "FUNC VOID NOFONT() { R = PRINTSCREEN(\"x\", 0, 0, \"NO_SUCH_FONT.TGA\", 2); };\n"
        "FUNC VOID DIALOG() { R = PRINTDIALOG(2, \"First\", -1, -1, \"\", 3);\n"
        "  R = PRINTDIALOG(2, \"Second\", -1, -1, \"\", 3); };\n"
        "FUNC VOID NOVIEW() { R = PRINTDIALOG(9, \"Lost\", -1, -1, \"\", 3); };\n"
        "FUNC VOID MULTI() { PRINTMULTI(\"\", \"b\", \"c\", \"d\", \"e\"); };\n");
    game->CreateView();
    zCView* screen = game->GetGameView(oCGame::GAME_VIEW_SCREEN);
    ASSERT_NE(screen, nullptr);
    struct Case {
        const char* function;
        const char* text;
        int x, y;  // -1: centred
    };
    const Case cases[] = {{"BOTH", "Both", -1, -1},
                          {"ACROSS", "Across", -1, 2048},
                          {"DOWN", "Down", 4096, -1},
                          {"PLACED", "", 819, 1638}};
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.function), 1) << c.function << ": no font asked for";
        const zCViewText* line = nullptr;
        for (const zCViewText* shown : screen->GetTextLines())
            if (std::string(shown->text) == c.text) line = shown;
        ASSERT_NE(line, nullptr) << c.function;
        EXPECT_EQ(line->posX, c.x >= 0 ? c.x : (8192 - screen->GetTextWidth(c.text)) / 2) << c.function;
        EXPECT_EQ(line->posY, c.y >= 0 ? c.y : (8192 - screen->GetLineHeight()) / 2) << c.function;
        EXPECT_FLOAT_EQ(line->timer, 2000.0f) << c.function;
    }
    EXPECT_EQ(Call("NOFONT"), 0) << "the view does not use a font of that name";

    EXPECT_EQ(Call("DIALOG"), 1);
    zCView* dialog = game->GetGameView(2);
    ASSERT_EQ(dialog->GetTextLines().size(), 1u) << "a dialog print replaces the view's text";
    EXPECT_EQ(std::string(dialog->GetTextLines().front()->text), "Second");
    EXPECT_EQ(dialog->GetOwner(), zCView::screenView) << "the view opens with its text";
    EXPECT_TRUE(dialog->IsOpening());
    EXPECT_EQ(Call("NOVIEW"), 0);

    zCView* window = game->GetTextWindow();
    ASSERT_NE(window, nullptr);
    const size_t before = window->GetTextLines().size();
    Call("MULTI");
    EXPECT_EQ(window->GetTextLines().size(), before);
}

}  // namespace

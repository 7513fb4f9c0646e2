// The world changes of the scripts: characters, items and objects placed
// at spawn points, spawning around an NPC, effects, triggers, object
// routines, the time, the guild table and room records.
#include "game/bindings/oGameExternal_internal.h"
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "engine/foundation/zRand.h"
#include "engine/script/zParser.h"
#include "engine/world/zWaynet.h"
#include "game/items/oMob.h"
#include "game/magic/oVisualFX.h"
#include "game/magic/tests/oVisualFX_demoClasses.h"
#include "game/session/oGameClock.h"
#include "game/session/oGuilds.h"
#include "game/session/oRoom.h"
#include "game/session/oSpawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using bindingstest::QueueTest;

const char* const kChanges =
    "INSTANCE C(C_NPC); INSTANCE NPC_C(C_NPC) { ID = 3; };\n"
    "CONST INT ATT_FRIENDLY = 3;\n"
    "FUNC VOID INSERT_WP() { WLD_INSERTNPC(NPC_C, \"WP_GATE\"); };\n"
    "FUNC VOID INSERT_VOB() { WLD_INSERTNPC(NPC_C, \"STONE\"); };\n"
    "FUNC VOID INSERT_NOWHERE() { WLD_INSERTNPC(NPC_C, \"NOWHERE\"); };\n"
    "FUNC VOID INSERT_RESPAWN() { WLD_INSERTNPCANDRESPAWN(NPC_C, \"WP_GATE\", 5); };\n"
    "FUNC VOID REMOVE_C() { WLD_REMOVENPC(NPC_C); };\n"
    "FUNC VOID SPAWN3() { WLD_SPAWNNPCRANGE(A, NPC_C, 3, 200.0); };\n"
    "FUNC VOID ITEMS() { WLD_INSERTITEM(ITFO_APPLE, \"WP_GATE\"); WLD_INSERTITEM(ITMW_SWORD, \"NOWHERE\"); };\n"
    "FUNC VOID REMOVE_ITEM() { R = WLD_REMOVEITEM(ITEM); };\n"
    "FUNC VOID OBJECTS() { WLD_INSERTOBJECT(\"BARREL.3DS\", \"WP_GATE\");\n"
    "  WLD_INSERTOBJECT(\"BARREL.3DS\", \"NOWHERE\"); };\n"
    "FUNC VOID EFFECTS() { WLD_PLAYEFFECT(\"FX_A\", A, B, 1, 10, 2, 0); WLD_PLAYEFFECT(\"FX_A\", B, A, 1, 10, 2, 0);\n"
    "  WLD_PLAYEFFECT(\"fx_a\", A, B, 1, 10, 2, 0); WLD_PLAYEFFECT(\"FX_A\", NOBODY, A, 1, 10, 2, 1); };\n"
    "FUNC VOID STOP() { WLD_STOPEFFECT(\"FX_A\"); };\n"
    "FUNC VOID TRIGGERS() { WLD_SENDTRIGGER(\"LEVER\"); WLD_SENDUNTRIGGER(\"LEVER\"); WLD_SENDTRIGGER(\"NONE\"); };\n"
    "FUNC VOID ROUTINES() { WLD_SETOBJECTROUTINE(6, 30, \"DOOR\", 1); WLD_SETMOBROUTINE(5, 0, \"BENCH\", 0); };\n"
    "FUNC VOID SETTIME() { WLD_SETTIME(6, 30); };\n"
    "FUNC VOID EXCHANGE() { WLD_EXCHANGEGUILDATTITUDES(\"ATT_FRIENDLY\"); };\n"
    "FUNC VOID SETGUILD() { WLD_SETGUILDATTITUDE(1, 0, 2); R = WLD_GETGUILDATTITUDE(1, 2); };\n"
    "FUNC VOID EXCHANGE_UNKNOWN() { WLD_EXCHANGEGUILDATTITUDES(\"NOPE\"); };\n"
    "FUNC VOID ROOMS() { WLD_ASSIGNROOMTOGUILD(\"hall\", 3); WLD_ASSIGNROOMTONPC(\"cellar\", C);\n"
    "  WLD_ASSIGNROOMTOGUILD(\"hall\", 5); WLD_ASSIGNROOMTONPC(\"attic\", NOBODY); };\n";

// Counts the trigger events it receives.
class TriggerVob : public zCVob {
public:
    void OnTrigger(zCVob* source, zCVob* instigator) override { events += Who("T", source, instigator); }
    void OnUntrigger(zCVob* source, zCVob* instigator) override { events += Who("U", source, instigator); }
    std::string Who(const char* kind, zCVob* source, zCVob* instigator) {
        return std::string(kind) + (source == this ? "s" : "-") + (instigator == this ? "i" : "-") + " ";
    }
    std::string events;
};

class WorldChangeTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        Compile(kChanges);
        auto* wp = new zCWaypoint();
        wp->SetName("WP_GATE");
        wp->SetPositionWorld(zVECTOR3(500, 0, 0));
        world->GetWayNet()->InsertWaypoint(wp);
        stone = new zCVob();
        stone->SetObjectName("STONE");
        world->InsertVob(stone);
        stone->SetWorldPos(zVECTOR3(0, 0, 900));
    }
    void TearDown() override {
        game->GetSpawner()->ClearEntries();
        stone->Release();
        QueueTest::TearDown();
    }
    int Index(const char* name) { return Parser().FindSymbolIndex(name); }
    // The world's NPCs of the instance.
    std::vector<oCNpc*> Listed(const char* instance) {
        std::vector<oCNpc*> found;
        for (oCNpc* npc : world->GetNpcList())
            if (npc->QueryInstanceIndex() == Index(instance)) found.push_back(npc);
        return found;
    }
    // Where the spawner will put the NPC; "-" when it has no entry.
    std::string EntryOf(oCNpc* npc) {
        for (const auto& entry : game->GetSpawner()->GetEntries())
            if (entry.npc == npc) return Pos(entry.spawnPos);
        return "-";
    }
    template <class T>
    std::vector<T*> Collect() {
        std::vector<zCVob*> found;
        world->CollectVobsDerivedFrom(T::GetStaticClassDef(), found);
        std::vector<T*> typed;
        for (zCVob* vob : found) typed.push_back(static_cast<T*>(vob));
        return typed;
    }

    zCVob* stone = nullptr;
};

// Inserted at a waypoint or an object, not at an unknown name; with or
// without respawn after death.
TEST_F(WorldChangeTest, NpcsAreInsertedAtSpawnPoints) {
    struct Case {
        const char* function;
        const char* at;  // null: nothing inserted
        bool respawn;
    };
    for (const Case k : {Case{"INSERT_WP", "(500,0,0)", false}, Case{"INSERT_VOB", "(0,0,900)", false},
                         Case{"INSERT_NOWHERE", nullptr, false}, Case{"INSERT_RESPAWN", "(500,0,0)", true}}) {
        const size_t before = Listed("NPC_C").size();
        Call(k.function);
        const std::vector<oCNpc*> now = Listed("NPC_C");
        if (!k.at) {
            EXPECT_EQ(now.size(), before) << k.function;
            continue;
        }
        ASSERT_EQ(now.size(), before + 1) << k.function;
        oCNpc* npc = now.back();
        EXPECT_EQ(EntryOf(npc), k.at) << k.function;
        EXPECT_EQ((npc->QueryStateFlags() & oCNpc::STATE_RESPAWN) != 0, k.respawn) << k.function;
        if (k.respawn) EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_RESPAWNTIME), 5);
        EXPECT_EQ(npc->GetSpawnPointName(), k.function == std::string("INSERT_VOB") ? "STONE" : "WP_GATE");
    }
    // Removing by instance: the NPC named like it leaves spawner and world.
    oCNpc* named = Listed("NPC_C").front();
    named->SetObjectName("NPC_C");
    Call("REMOVE_C");
    EXPECT_EQ(EntryOf(named), "-");
    EXPECT_EQ(Listed("NPC_C").size(), 2u);
}

// The spots of one character: 150 ahead, then 0, 18, 36 and 54 degrees at
// 100 + r * range, the NPC's own place, then -18, -36 and on.
TEST_F(WorldChangeTest, SpawnSpotsTurnToOneSideThenToTheOther) {
    a->SetWorldPos(zVECTOR3(1000, 0, 2000));
    const zMATRIX4 own = a->GetEffectiveMatrix();  // facing +z
    oCNpcSpawnSpots spots(own);
    auto at = [&](float degrees, float distance) {
        const float r = degrees * 3.14159265f / 180.0f;
        return Pos(zVECTOR3(1000 + std::sin(r) * distance, 0, 2000 + std::cos(r) * distance));
    };
    // Which way a turn about Y goes is the matrix's business: take its sign.
    zMATRIX4 probe = own;
    probe.TurnAboutY(18.0f);
    const float way = probe.GetAxisZ().x >= 0 ? 1.0f : -1.0f;
    const std::vector<std::string> expected = {
        at(0, 150),         at(0, 100),         at(18 * way, 100),
        at(36 * way, 100),  at(54 * way, 100),  Pos(own.GetPosition()),
        at(-18 * way, 100), at(-36 * way, 100), at(-54 * way, 100),
        at(-72 * way, 100),
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Pos(spots.Spot()), expected[i]) << "attempt " << i + 1;
        spots.Fail(0.0f);
    }
    // With a range the distances come from the engine generator.
    zSRand(77);
    const int first = zRand();
    zSRand(77);
    oCNpcSpawnSpots drawn(own);
    drawn.Fail(200.0f);
    EXPECT_EQ(Pos(drawn.Spot()), at(0, 100.0f + static_cast<float>(first) / zRAND_MAX * 200.0f));
}

// Without ground nothing can stand anywhere: each of the three characters
// uses its own 20 attempts (one draw after each) and none is made.
TEST_F(WorldChangeTest, SpawningWithoutRoomTriesTwentySpotsPerCharacter) {
    zSRand(5);
    std::vector<int> sequence;
    for (int i = 0; i < 61; ++i) sequence.push_back(zRand());
    zSRand(5);
    Call("SPAWN3");
    EXPECT_TRUE(Listed("NPC_C").empty());
    EXPECT_EQ(zRand(), sequence[60]);
}

// Items at a spawn point or the origin; removing answers whether the item
// lay in the world; plain objects only at a known spawn point.
TEST_F(WorldChangeTest, ItemsAndObjectsArePlaced) {
    Call("ITEMS");
    std::string where;
    for (oCItem* item : world->GetItemList())
        where += std::to_string(item->GetInstanceIndex() == Index("ITFO_APPLE")) + Pos(item->GetWorldPos()) + " ";
    EXPECT_EQ(where, "1(500,0,0) 0(0,0,0) ");
    oCItem* lying = world->GetItemList().front();
    Parser().BindInstance("ITEM", lying->GetScriptBlock());
    lying->AddReference();
    EXPECT_EQ(Call("REMOVE_ITEM"), 1);
    EXPECT_EQ(Call("REMOVE_ITEM"), 0);
    lying->Release();
    Parser().BindInstance("ITEM", nullptr);

    Call("OBJECTS");
    const std::vector<oCMOB*> mobs = Collect<oCMOB>();
    ASSERT_EQ(mobs.size(), 1u);
    EXPECT_FALSE(mobs[0]->IsTakeable());
    EXPECT_TRUE(mobs[0]->GetCollDetStat() && mobs[0]->GetCollDetDyn());
}

// A null origin starts nothing and still reads every argument; stopping
// ends one effect of exactly that name.
TEST_F(WorldChangeTest, EffectsStartAndOneOfANameStops) {
    // The effects are spawned as the effect scripts have them: one effect
    // instance with the demo module's effect classes.
    ASSERT_TRUE(CompileDemoEffectClasses("INSTANCE FX_A(CFX_BASE) { VISNAME = \"FX_A.TGA\"; EMFXLIFESPAN = -1.0; };"));
    Call("EFFECTS");  // the data stack is checked empty
    std::vector<oCVisualFX*> effects = Collect<oCVisualFX>();
    ASSERT_EQ(effects.size(), 3u);
    for (oCVisualFX* fx : effects) {
        EXPECT_EQ(fx->GetPhase(), oCVisualFX::PHASE_CAST);
        EXPECT_EQ(fx->GetLevel(), 1);
        EXPECT_FLOAT_EQ(fx->GetDamage(), 10.0f);
        EXPECT_EQ(fx->GetDamageType(), 2);
    }
    EXPECT_EQ(effects[0]->GetOrigin(), a);
    // Stopping by name ends the first running one of that name only (the
    // effect shows a decal, so it runs until it is stopped).
    const auto running = [&] {
        int count = 0;
        for (oCVisualFX* fx : effects) count += fx->IsFinished() ? 0 : 1;
        return count;
    };
    EXPECT_EQ(running(), 3);
    Call("STOP");
    EXPECT_EQ(running(), 2);
    oCVisualFX::ReleaseParser();
}

// Triggers reach the named object with itself as source and instigator.
TEST_F(WorldChangeTest, TriggersReachTheNamedObject) {
    auto* lever = new TriggerVob();
    lever->SetObjectName("LEVER");
    world->InsertVob(lever);
    Call("TRIGGERS");
    EXPECT_EQ(lever->events, "Tsi Usi ");
    world->DetachVob(lever);
    lever->Release();
}

// Object routines sorted by time with their kinds; the time keeps the day;
// the exchanged guild table reaches every NPC but the player; rooms keep
// every record in name order.
TEST_F(WorldChangeTest, RoutinesTimeAttitudesAndRoomsChange) {
    Call("ROUTINES");
    std::string routines;
    for (const auto& r : game->GetObjectRoutines())
        routines += std::string(r.objectName) + " " + std::to_string(r.hour) + ":" + std::to_string(r.minute) + " s" +
                    std::to_string(r.state) + " k" + std::to_string(r.kind) + "; ";
    EXPECT_EQ(routines, "BENCH 5:0 s0 k0; DOOR 6:30 s1 k1; ");

    game->CreateGameClock();
    game->GetGameClock()->SetDay(12);
    game->GetGameClock()->SetTime(20, 15);
    Call("SETTIME");
    int day = 0, hour = 0, minute = 0;
    game->GetWorldTime(day, hour, minute);
    EXPECT_EQ(day, 12);
    EXPECT_EQ(hour, 6);
    EXPECT_EQ(minute, 30);

    hero->AssignAttitude(0);
    a->AssignAttitude(1);
    Call("EXCHANGE");
    EXPECT_EQ(a->QueryAttitude(), 3);
    EXPECT_EQ(b->QueryTempAttitude(), 3);
    EXPECT_EQ(hero->QueryAttitude(), 0);
    a->AssignAttitude(1);
    Call("EXCHANGE_UNKNOWN");
    EXPECT_EQ(a->QueryAttitude(), 3) << "refreshed from the unchanged table";
    // Without a player nobody's attitude is touched.
    oplayer = nullptr;
    a->AssignAttitude(1);
    Call("EXCHANGE");
    oplayer = hero;
    EXPECT_EQ(a->QueryAttitude(), 1);

    // The attitude is the middle argument.
    game->GetGuildTable()->SetAttitude(1, 2, 3);
    EXPECT_EQ(Call("SETGUILD"), 0);
    EXPECT_EQ(game->GetGuildTable()->AttitudeBetween(1, 2), 0);

    game->CreateRoomOwnership();
    oCNpc* c = Place("NPC_C", "C", zVECTOR3(0, 0, 0));
    (void)c;
    Call("ROOMS");
    oCRoomList* rooms = game->GetRoomOwnership();
    std::string records;
    for (int i = 0; i < rooms->GetNumRooms(); ++i)
        records += std::string(rooms->GetRoom(i).portalName) + "/" + std::string(rooms->GetRoom(i).ownerName) + "/" +
                   std::to_string(rooms->GetRoom(i).ownerGuild) + " ";
    EXPECT_EQ(records, "CELLAR/NPC_C/-1 HALL//3 HALL//5 ");
}

}  // namespace

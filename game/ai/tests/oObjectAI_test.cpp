// The AIs of objects that move on their own: collision sound materials,
// thrown objects and their thrower, torches going out under water, shot
// arrows (flight, contact, hit chance, fade, savegame links), the free
// camera and the stand AI.
#include "game/ai/tests/oAniCtrl_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAICamera.h"
#include "game/ai/oAIHuman_Stand.h"
#include "game/ai/oAIVobMove.h"
#include "game/combat/oAIArrow.h"
#include "game/combat/tests/oAIArrow_testaccess.h"
#include "game/items/oItem.h"
#include "game/items/oMob.h"
#include "game/npc/oNpcMessages.h"

#include <cmath>
#include <set>

namespace {

using namespace aitest;

// Bare instances are enough, because the tests set the data they need themselves. The burned torch
// must exist here, as the torch test looks for an item of that instance name.
const char* const kItems =
    "INSTANCE ITLSTORCH(C_ITEM) { ID = 1; };\n"
    "INSTANCE ITLSTORCHBURNED(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITRW_ARROW(C_ITEM) { ID = 3; };\n"
    "INSTANCE ITAR_PLATE(C_ITEM) { ID = 4; };\n"
    "INSTANCE NPC_A(C_NPC) { ID = 1; };\n";

// A mesh visual whose sub-meshes carry materials of these groups; a
// negative group stands for a material that takes part in no collision.
zCProgMeshProto* MeshOf(const std::vector<int>& groups) {
    // The mesh is returned with its creator's reference. The callers give it to a vob as its
    // visual and then release it.
    auto* mesh = new zCProgMeshProto();
    mesh->subMeshes.reset(new zTProgMeshSubMesh[groups.size()]);
    mesh->numSubMeshes = static_cast<int>(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        auto* material = new zCMaterial();
        // The sign only carries the collision mark, so the group itself is the absolute value: -5
        // would become group 5 with collision turned off. A group with the value 0 could not be
        // marked this way.
        material->SetMatGroup(static_cast<zTMat_Group>(std::abs(groups[i])));
        material->SetNoCollDet(groups[i] < 0);
        mesh->subMeshes[i].material = material;
    }
    return mesh;
}

class ObjectAITest : public AniCtrlFixture {
protected:
    void SetUp() override {
        AniCtrlFixture::SetUp();
        Compile(kItems);
        // The chance distances are remembered between reads, so they are forgotten before and
        // after each test. Otherwise one test's values would reach the next.
        oCAIArrowTestAccess::ForgetChanceDistances();
    }
    void TearDown() override {
        // The test's own references go first, while the world and the game of the base fixture
        // still exist.
        for (zCVob* vob : held) vob->Release();
        oCAIArrowTestAccess::ForgetChanceDistances();
        AniCtrlFixture::TearDown();
    }
    oCItem* Item(const char* instance) {
        oCItem* item =
            static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(game->GetGameParser().FindSymbolIndex(instance));
        // The test keeps this reference until TearDown, so an item may leave the world, or be
        // removed by its AI, and can still be looked at.
        held.push_back(item);
        return item;
    }
    // Takes over the reference of a new vob and returns the same pointer, so that it can wrap the
    // creation directly.
    zCVob* Keep(zCVob* vob) {
        held.push_back(vob);
        return vob;
    }
    // An NPC of that true guild at the position, armoured in metal or not.
    oCNpc* Fighter(int guild, const zVECTOR3& at, bool metal = false) {
        oCNpc* npc = Npc("HUMANS");
        npc->AssignGuild(guild);
        npc->AssignTrueGuild(guild);
        npc->SetWorldPos(at);
        if (metal) {
            // The material is set before the plate goes into the torso slot. An NPC's sound
            // follows from the armour worn there, not from the NPC's own visual.
            oCItem* plate = Item("ITAR_PLATE");
            plate->GetScriptBlock()->SetInt(oCItem::OFS_MATERIAL, oCAISound::SOUND_METAL);
            npc->PutInSlot("ZS_TORSO", plate, false);
        }
        return npc;
    }
    void Level() {
        MakeModel("HUMANS", {"S_RUN"});
        LevelPolys level(levelPolys);
        // The floor lies at y = 0 and the water surface at y = 500, both 10000 units wide around
        // the origin. The heights used in the tests refer to these two planes.
        level.Floor(0, -5000, -5000, 5000, 5000);
        level.Water(500, -5000, -5000, 5000, 5000);
        level.BuildInto(world);
    }
    std::vector<zCVob*> held;
};

// ---- sound materials -------------------------------------------------------------------------------

TEST_F(ObjectAITest, SoundMaterialsOfEveryKindOfVob) {
    Level();
    oCItem* glass = Item("ITLSTORCH");
    glass->GetScriptBlock()->SetInt(oCItem::OFS_MATERIAL, oCAISound::SOUND_GLAS);
    auto* mob = static_cast<oCMOB*>(Keep(new oCMOB()));
    mob->SetSoundMaterial(oCAISound::SOUND_CLAY);
    oCNpc* plain = Fighter(1, zVECTOR3(0, 0, 0));
    oCNpc* armoured = Fighter(1, zVECTOR3(0, 0, 0), true);
    auto meshVob = [&](const std::vector<int>& groups) {
        zCVob* vob = Keep(new zCVob());
        zCProgMeshProto* mesh = MeshOf(groups);
        vob->SetVisual(mesh);
        mesh->Release();
        return vob;
    };
    struct Row {
        const char* what;
        zCVob* vob;
        int material;
        int kind;
    };
    // An item and a mob tell their material themselves, an NPC is judged by its armour and counts
    // as wood without any, and other vobs go by the materials of their mesh.
    const Row rows[] = {
        {"no vob", nullptr, oCAISound::SOUND_NONE, 7},
        {"item", glass, oCAISound::SOUND_GLAS, 1},
        {"mob", mob, oCAISound::SOUND_CLAY, 1},
        {"npc without armour", plain, oCAISound::SOUND_WOOD, 1},
        {"npc in metal", armoured, oCAISound::SOUND_METAL, 1},
        {"metal mesh", meshVob({zMAT_GROUP_METAL}), oCAISound::SOUND_METAL, 1},
        {"wood mesh", meshVob({zMAT_GROUP_WOOD}), oCAISound::SOUND_WOOD, 1},
        {"earth mesh", meshVob({zMAT_GROUP_EARTH}), oCAISound::SOUND_CLAY, 1},
        {"water mesh", meshVob({zMAT_GROUP_WATER}), oCAISound::SOUND_GLAS, 1},
        {"snow mesh", meshVob({zMAT_GROUP_SNOW}), oCAISound::SOUND_LEATHER, 1},
        {"stone mesh", meshVob({zMAT_GROUP_STONE}), oCAISound::SOUND_STONE, 1},
        // The first material that collides decides.
        {"see-through metal over wood", meshVob({-zMAT_GROUP_METAL, zMAT_GROUP_WOOD}), oCAISound::SOUND_WOOD, 1},
        {"bare vob", Keep(new zCVob()), oCAISound::SOUND_NONE, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // 7 is a value the function does not give in any row. It is still there after the call
        // without a vob, which shows that kind is left alone then, while the other rows turn it
        // into 1.
        int kind = 7;
        EXPECT_EQ(oCAISound::GetSoundMaterial(row.vob, kind), row.material);
        EXPECT_EQ(kind, row.kind);
    }
    // Level polygons sound by their group the same way (UNDEF as STONE).
    for (auto [group, material] : {std::pair{zMAT_GROUP_UNDEF, 1},
                                   {zMAT_GROUP_SNOW, 3},
                                   {zMAT_GROUP_EARTH, 4},
                                   {zMAT_GROUP_WATER, 5},
                                   {zMAT_GROUP_WOOD, 0},
                                   {zMAT_GROUP_METAL, 2}})
        EXPECT_EQ(oCAISound::SoundMaterialOfGroup(group), material) << group;
}

// ---- thrown objects and torches ------------------------------------------------------------------------

TEST_F(ObjectAITest, AThrownObjectPassesThroughItsThrowerButMeetsOthersOnceTheyPart) {
    Level();
    oCNpc* thrower = Fighter(1, zVECTOR3(0, 100, 0));
    oCNpc* bystander = Fighter(1, zVECTOR3(3000, 100, 0));
    oCItem* stone = Item("ITLSTORCH");
    world->InsertVob(stone);
    auto* ai = new oCAIVobMove();
    zMATRIX4 facing = thrower->trafoOSToWS;
    // Init attaches the AI to the stone itself, as the check below shows. The Release that follows
    // drops only the creator's reference, and the pointer stays usable through the stone.
    ai->Init(stone, thrower, zVECTOR3(0, 200, 100), 45.0f, 100.0f, &facing);
    ai->Release();
    ASSERT_EQ(stone->GetAI(), ai);
    EXPECT_TRUE(stone->GetPhysicsEnabled());
    // The bystander is entered as touching the stone, and a vob in that list is passed through
    // like the thrower.
    ai->AddTouchedVob(bystander);
    EXPECT_FALSE(ai->AcceptsCollisionWith(thrower));
    EXPECT_FALSE(ai->AcceptsCollisionWith(bystander));
    int remove = 0;
    // The update drops vobs that no longer touch the stone. The bystander stands 3000 units away
    // and can be hit from now on, while the thrower stays excluded even without contact.
    ai->UpdateAI(stone, remove);  // neither touches the stone now
    EXPECT_FALSE(ai->AcceptsCollisionWith(thrower));
    EXPECT_TRUE(ai->AcceptsCollisionWith(bystander));
    EXPECT_EQ(remove, 0);
    world->DetachVob(stone);
}

TEST_F(ObjectAITest, ATorchUnderWaterWithinReachBurnsOutAndTheNewOneKeepsItsMotion) {
    Level();  // water surface at y = 500
    struct Row {
        float y;
        bool burnsOut;
    };
    // With the surface at y = 500 the first torch is 200 units under water and the second 1200.
    // The reach of the check lies somewhere between, and the test fixes no exact limit.
    for (const Row& row : {Row{300.0f, true}, Row{-700.0f, false}}) {
        SCOPED_TRACE(row.y);
        oCItem* torch = Item("ITLSTORCH");
        world->InsertVob(torch);
        auto* ai = new oCAIVobMoveTorch();
        ai->Init(torch, nullptr, zVECTOR3(0, row.y, 0), 0.0f, 0.0f, nullptr);
        torch->AttachAI(ai);
        ai->Release();
        torch->SetWorldPos(zVECTOR3(0, row.y, 0));
        torch->EnablePhysics(true);
        torch->GetPhysicsBody()->SetVelocity(zVECTOR3(10, -20, 30));
        // The motion is read before the update, because the burned torch has to take over exactly
        // this velocity.
        const zVECTOR3 motion = torch->GetMotionVelocity();
        // The old torch is still in the list after the update, as it only asks for its removal
        // through `remove`. The burned one therefore makes the list longer by one.
        const size_t itemsBefore = world->GetItemList().size();
        int remove = 0;
        ai->UpdateAI(torch, remove);
        EXPECT_EQ(remove, row.burnsOut ? 1 : 0);
        oCItem* burned = nullptr;
        for (oCItem* item : world->GetItemList())
            if (item->GetInstanceName() == zSTRING("ITLSTORCHBURNED")) burned = item;
        ASSERT_EQ(burned != nullptr, row.burnsOut);
        if (burned) {
            EXPECT_EQ(world->GetItemList().size(), itemsBefore + 1);
            EXPECT_TRUE(burned->GetPhysicsEnabled());
            const zVECTOR3 v = burned->GetPhysicsBody()->GetVelocity();
            EXPECT_FLOAT_EQ(v.x, motion.x);
            EXPECT_FLOAT_EQ(v.y, motion.y);
            EXPECT_FLOAT_EQ(v.z, motion.z);
            // Taken out of the world so that the search in the next row cannot find this one.
            world->DetachVob(burned);
        }
        world->DetachVob(torch);
    }
}

// ---- arrows ------------------------------------------------------------------------------------------

// A contact report of the arrow's projectile object with another object.
struct Contact {
    Contact(zCVob* arrow, zCCollisionObject* other) {
        // The arrow is switched to the projectile kind first, matching the object that reports for
        // it here.
        arrow->SelectCollObjectKind(&zCCollObjectProjectile::kind);
        own.SetClientVob(arrow);
        // The arrow's side is always object 0 and what it met is object 1, which may be null. The
        // report points into this struct, so a Contact must stay where it is, uncopied, until the
        // collision has been handled.
        report.collObject0 = &own;
        report.collObject1 = other;
    }
    zCCollObjectProjectile own;
    zCCollisionReport report;
};

TEST_F(ObjectAITest, TheRangedChanceDistancesAreReadByTheirTypeAndFallBackWhenNotPositive) {
    struct Row {
        const char* script;
        float minDist;
        float maxDist;
    };
    // Missing constants and values of zero or below give 1000 and 10000. Integer and float
    // constants are both accepted, and the last row mixes the two types.
    const Row rows[] = {
        {"", 1000.0f, 10000.0f},
        {"CONST INT RANGED_CHANCE_MINDIST = 1500; CONST INT RANGED_CHANCE_MAXDIST = 4500;", 1500.0f, 4500.0f},
        {"CONST FLOAT RANGED_CHANCE_MINDIST = 800.5; CONST FLOAT RANGED_CHANCE_MAXDIST = 9000.0;", 800.5f, 9000.0f},
        {"CONST INT RANGED_CHANCE_MINDIST = 0; CONST FLOAT RANGED_CHANCE_MAXDIST = -5.0;", 1000.0f, 10000.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        auto* session = new TestGame();
        // The distances are read through the global game, so each row gets a game of its own whose
        // parser knows only that row's constants.
        ogame = session;
        zCScriptParser& parser = session->GetGameParser();
        ASSERT_EQ(parser.CompileSourceText("RANGE.D", zSTRING(kNpcClass) + row.script), 0);
        ASSERT_GE(parser.LinkCode(), 0);
        // Without this the second row would still see the distances remembered from the first.
        oCAIArrowTestAccess::ForgetChanceDistances();
        float minDist = 0, maxDist = 0;
        oCAIArrow::ReadChanceDistances(minDist, maxDist);
        // The fixture's game is put back before the temporary one is deleted, so the global does
        // not point to a dead object.
        ogame = game;
        delete session;
        EXPECT_FLOAT_EQ(minDist, row.minDist);
        EXPECT_FLOAT_EQ(maxDist, row.maxDist);
    }
}

TEST_F(ObjectAITest, AnArrowFliesStraightWithATrailAndSticksInWood) {
    Level();
    oCNpc* shooter = Fighter(1, zVECTOR3(0, 100, 0));
    oCNpc* target = Fighter(1, zVECTOR3(0, 100, 2000));
    oCItem* arrow = Item("ITRW_ARROW");
    world->InsertVob(arrow);
    auto* ai = new oCAIArrow();
    arrow->AttachAI(ai);
    ai->Release();
    // The setup turns a plain item into a shot: physics without gravity, a velocity of kSpeed, the
    // projectile collision kind and no contact with the shooter.
    ai->SetupAIVob(arrow, shooter, target);
    EXPECT_TRUE(arrow->GetPhysicsEnabled());
    EXPECT_FALSE(arrow->GetPhysicsBody()->GetGravityEnabled());
    const zVECTOR3 v = arrow->GetPhysicsBody()->GetVelocity();
    EXPECT_NEAR(std::sqrt(v.LengthSquared()), oCAIArrow::kSpeed, 1.0f);
    EXPECT_EQ(arrow->GetCollObjectKind(), &zCCollObjectProjectile::kind);
    EXPECT_TRUE(arrow->TestFlags(oCItem::ITEM_INSLOT));
    EXPECT_FALSE(ai->AcceptsCollisionWith(shooter));
    // The trail hangs below the arrow, stays out of archives and grows a
    // point every 100 ms.
    zCVob* trail = ai->GetTrailVob();
    ASSERT_NE(trail, nullptr);
    EXPECT_EQ(trail->GetParentVob(), arrow);
    EXPECT_TRUE(trail->GetDontWriteIntoArchive());
    ASSERT_NE(ai->GetTrailStrip(), nullptr);
    EXPECT_TRUE(ai->GetTrailStrip()->GetMaterial()->GetFlag(zCMaterial::FLAG_PROJECTILE_TRAIL));
    int remove = 0;
    // At 60 ms a frame the first update stays below the 100 ms a trail point needs. The second
    // reaches 120 ms and adds it.
    SetFrame(60, 1.0f);
    ai->UpdateAI(arrow, remove);
    EXPECT_EQ(ai->GetTrailStrip()->GetNumUsed(), 0);
    ai->UpdateAI(arrow, remove);
    EXPECT_GT(ai->GetTrailStrip()->GetNumUsed(), 0);
    EXPECT_FALSE(arrow->GetPhysicsBody()->GetGravityEnabled());  // no gravity before the first contact

    // A wooden wall: the arrow sinks 15 units along its right axis and stays.
    auto* wood = new zCMaterial();
    wood->SetMatGroup(zMAT_GROUP_WOOD);
    zCPolygon wall;
    wall.SetVertices({{-100, 0, 500}, {100, 0, 500}, {100, 200, 500}, {-100, 200, 500}});
    wall.SetMaterial(wood);
    zCCollObjectLevelPolys level;
    level.polyList.push_back(&wall);
    const zVECTOR3 before = arrow->GetWorldPos();
    const zVECTOR3 right = arrow->trafoOSToWS.GetAxisX();
    // The contact is built by hand and passed in directly, so the arrow does not have to fly to
    // the wall at z = 500.
    Contact contact(arrow, &level);
    ai->OnCollision(&contact.report);
    const zVECTOR3 moved = arrow->GetWorldPos() - before;
    EXPECT_NEAR(moved.x, -15.0f * right.x, 0.01f);
    EXPECT_NEAR(moved.z, -15.0f * right.z, 0.01f);
    EXPECT_FALSE(arrow->GetPhysicsEnabled());
    EXPECT_FALSE(arrow->GetCollDetStat());
    // The full value right after sticking: the contact itself takes nothing off the time left.
    EXPECT_EQ(ai->GetTimeLeft(), 1.0f);
    // The wall is a local polygon, so its material is unset before the last reference of the test
    // goes.
    wall.SetMaterial(nullptr);
    wood->Release();

    // A wooden object is stuck in alike; a stone one is not.
    for (auto [group, sticks] : {std::pair{zMAT_GROUP_WOOD, true}, {zMAT_GROUP_STONE, false}}) {
        SCOPED_TRACE(group);
        oCItem* second = Item("ITRW_ARROW");
        world->InsertVob(second);
        auto* other = new oCAIArrow();
        second->AttachAI(other);
        other->Release();
        other->SetupAIVob(second, shooter, nullptr);
        zCVob* crate = Keep(new zCVob());
        zCProgMeshProto* mesh = MeshOf({group});
        crate->SetVisual(mesh);
        mesh->Release();
        // The shape has no polygons of its own here. The arrow finds the material by way of the
        // vob behind the shape and its mesh.
        zCCollObjectComplex shape;
        shape.SetClientVob(crate);
        Contact hit(second, &shape);
        other->OnCollision(&hit.report);
        EXPECT_EQ(second->GetPhysicsEnabled(), !sticks);
        world->DetachVob(second);
    }
    world->DetachVob(arrow);
}

TEST_F(ObjectAITest, AnArrowStopsInAnNpcButAMissBouncesOffMetal) {
    Level();
    oCNpc* shooter = Fighter(1, zVECTOR3(0, 100, 0));
    // With a chance of 100 the distance alone decides: the rows at 100 units hit and those at
    // 12000 miss.
    shooter->GetScriptBlock()->SetInt(oCNpc::OFS_HITCHANCE, 100, 4);
    struct Row {
        const char* what;
        float distance;  // beyond 10000 nothing is hit
        bool metal;
        bool stops;
        bool damaged;
    };
    // Armour makes no difference to a hit. After a miss it decides whether the arrow still stops
    // in the body or flies on from the metal, and a miss does no damage either way.
    const Row rows[] = {
        {"hit without armour", 100.0f, false, true, true},
        {"hit in metal", 100.0f, true, true, true},
        {"miss without armour", 12000.0f, false, true, false},
        {"miss in metal", 12000.0f, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* victim = Fighter(1, zVECTOR3(0, 100, row.distance), row.metal);
        oCItem* arrow = Item("ITRW_ARROW");
        world->InsertVob(arrow);
        auto* ai = new oCAIArrow();
        arrow->AttachAI(ai);
        ai->Release();
        ai->SetupAIVob(arrow, shooter, victim);
        zCEventManager* events = victim->GetEventManager();
        // Remembers how many messages were waiting before the contact, so that only those it
        // caused are searched below.
        const int queued = events->CountMessages();
        Contact contact(arrow, victim->GetCollObject());
        // The rules for NPCs depend on this being a character's collision object. With another
        // kind the rows would test something else.
        ASSERT_NE(dynamic_cast<zCCollObjectCharacter*>(victim->GetCollObject()), nullptr);
        ai->OnCollision(&contact.report);
        EXPECT_EQ(ai->WasHitAccepted(), row.damaged);
        EXPECT_EQ(arrow->GetPhysicsEnabled(), !row.stops);
        // An arrow that stopped in a body has almost no time left, 0.05 instead of 1, so it
        // vanishes much sooner than one stuck in a wall.
        EXPECT_FLOAT_EQ(ai->GetTimeLeft(), row.stops ? 0.05f : 1.0f);
        bool damage = false;
        for (int i = queued; i < events->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgDamage>(events->MessageAt(i)))
                damage = msg->GetSubType() == oCMsgDamage::EV_DAMAGE_ONCE && msg->descriptor.npcAttacker == shooter;
        EXPECT_EQ(damage, row.damaged);
        world->DetachVob(arrow);
    }
}

TEST_F(ObjectAITest, AnNpcsArrowPassesOtherHumansAndOrcsButMeetsCreatures) {
    Level();
    oCNpc* shooter = Fighter(1, zVECTOR3(0, 100, 0));
    oCNpc* target = Fighter(1, zVECTOR3(0, 100, 3000));
    oCNpc* human = Fighter(2, zVECTOR3(0, 100, 1000));
    oCNpc* orc = Fighter(58, zVECTOR3(0, 100, 1200));
    oCNpc* wolf = Fighter(42, zVECTOR3(0, 100, 1400));
    // These two checks make sure that the guild numbers fall on the sides the table relies on: 42
    // is a creature, while 58 is not and is treated like a human.
    ASSERT_TRUE(wolf->IsCreatureGuild());
    ASSERT_FALSE(orc->IsCreatureGuild());
    zCVob* crate = Keep(new zCVob());
    oCItem* arrow = Item("ITRW_ARROW");
    world->InsertVob(arrow);
    auto* ai = new oCAIArrow();
    arrow->AttachAI(ai);
    ai->Release();
    ai->SetupAIVob(arrow, shooter, target);
    struct Row {
        zCVob* other;
        bool accepted;
    };
    // The target is met although it is human too, so being the target outweighs the rule for
    // humans and orcs. Things that are no NPC, like the crate, are always met.
    for (const Row& row : {Row{shooter, false}, Row{target, true}, Row{human, false}, Row{orc, false}, Row{wolf, true},
                           Row{crate, true}})
        EXPECT_EQ(ai->AcceptsCollisionWith(row.other), row.accepted) << row.other->GetObjectName().ToChar();
    // The player's arrows (and shots without target) meet everyone but the shooter.
    ai->SetupAIVob(arrow, shooter, nullptr);
    for (zCVob* other : {static_cast<zCVob*>(target), static_cast<zCVob*>(human), static_cast<zCVob*>(orc)})
        EXPECT_TRUE(ai->AcceptsCollisionWith(other));
    EXPECT_FALSE(ai->AcceptsCollisionWith(shooter));
    world->DetachVob(arrow);
}

TEST_F(ObjectAITest, TheFadeEndsInTheArrowsRemovalWithItsTrail) {
    Level();
    oCNpc* shooter = Fighter(1, zVECTOR3(0, 100, 0));
    oCItem* arrow = Item("ITRW_ARROW");
    world->InsertVob(arrow);
    auto* ai = new oCAIArrow();
    arrow->AttachAI(ai);
    // The creator's reference is kept this time, since the arrow lets go of its AI at the end of
    // the fade and the test still asks the AI about its state.
    ai->SetupAIVob(arrow, shooter, nullptr);
    zCVob* trail = ai->GetTrailVob();
    ASSERT_NE(trail, nullptr);
    // Keeps the trail alive past its removal, so that its missing world can be checked.
    trail->AddReference();
    // A contact with no other object is enough to start the fade.
    Contact contact(arrow, nullptr);
    ai->OnCollision(&contact.report);
    ASSERT_EQ(ai->GetTimeLeft(), 1.0f);
    SetFrame(100, 1.0f);
    int remove = 0;
    int frames = 0;
    // 200 updates of 100 ms make the 20 seconds. The limit of 400 ends the loop if the removal
    // never comes.
    for (; frames < 400 && !remove; ++frames) ai->UpdateAI(arrow, remove);
    EXPECT_NEAR(frames, 200, 1);  // 20 s
    EXPECT_EQ(remove, 1);
    // The end of the fade undoes all the links: the trail leaves its world, the AI forgets trail
    // and shooter, and the arrow holds no AI any more.
    EXPECT_EQ(trail->GetHomeWorld(), nullptr);
    EXPECT_EQ(ai->GetTrailVob(), nullptr);
    EXPECT_EQ(arrow->GetAI(), nullptr);
    EXPECT_TRUE(ai->IsDone());
    EXPECT_EQ(ai->GetShooter(), nullptr);
    trail->Release();
    ai->Release();
    world->DetachVob(arrow);
}

// A savegame's arrow names its item, and the item names the arrow's AI: the
// objects read must not hold each other in a ring that nothing frees.
TEST_F(ObjectAITest, AnArrowReadFromASavegameLeavesNothingBehindOnceItsLinksAreBroken) {
    Level();
    oCNpc* shooter = Fighter(1, zVECTOR3(0, 100, 0));
    oCItem* arrow = Item("ITRW_ARROW");
    world->InsertVob(arrow);
    auto* ai = new oCAIArrow();
    arrow->AttachAI(ai);
    ai->Release();
    ai->SetupAIVob(arrow, shooter, nullptr);
    // Counted once the original arrow and its AI exist, so both are part of the numbers that must
    // be reached again after each round.
    const int aisBefore = oCAIArrow::GetStaticClassDef()->GetNumLivingObjects();
    const int itemsBefore = oCItem::GetStaticClassDef()->GetNumLivingObjects();
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII}) {
        SCOPED_TRACE(mode);
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
        ASSERT_NE(out, nullptr);
        out->WriteObject(arrow);
        out->Close();
        out->Release();
        buffer.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        auto* read = in->ReadObjectAs<oCItem>(nullptr);
        in->Close();
        in->Release();
        ASSERT_NE(read, nullptr);
        auto* readAI = zDYNAMIC_CAST<oCAIArrow>(read->GetAI());
        ASSERT_NE(readAI, nullptr);
        EXPECT_EQ(readAI->GetArrowVob(), read);
        // The trail is kept out of archives, so the arrow comes back without one. The target is
        // null because the shot had none.
        EXPECT_EQ(readAI->GetTrailVob(), nullptr);
        EXPECT_EQ(readAI->GetTarget(), nullptr);
        // This is the only reference the test holds. If the item and its AI still held each other,
        // both counts would stay one too high.
        read->Release();
        EXPECT_EQ(oCAIArrow::GetStaticClassDef()->GetNumLivingObjects(), aisBefore);
        EXPECT_EQ(oCItem::GetStaticClassDef()->GetNumLivingObjects(), itemsBefore);
    }
    // Leaving its world, the arrow takes its trail along; only the world
    // held it. The item lets its AI go as it leaves: the test holds the AI
    // to look at it afterwards.
    zCVob* trail = ai->GetTrailVob();
    ASSERT_NE(trail, nullptr);
    trail->AddReference();
    ai->AddReference();
    world->DetachVob(arrow);
    EXPECT_EQ(arrow->GetAI(), nullptr);
    // The world and the AI have both let go of the arrow, which leaves the reference that Item
    // stored in the held list.
    EXPECT_EQ(arrow->GetRefCtr(), 1);  // the test's own
    ai->Release();
    EXPECT_EQ(trail->GetHomeWorld(), nullptr);
    trail->Release();
}

// ---- free camera and stand AI ---------------------------------------------------------------------

TEST(FreeCameraTest, HeldKeysTurnAndMoveTheCameraPerFrame) {
    using K = oCAICamera;
    struct Row {
        const char* what;
        float millis;
        std::set<int> keys;
        float yaw, pitch, side, up, forward;
    };
    // Moving covers 35 units and turning 15 in 100 ms. A frame of 0 ms still gives 7 and 3, the
    // amounts for 20 ms, so a very short frame does not stall the camera. Shift makes the move
    // four times as long, 140, and doubles the turn to 30.
    const Row rows[] = {
        {"nothing", 100, {}, 0, 0, 0, 0, 0},
        {"forward", 100, {K::KEY_UP}, 0, 0, 0, 0, 35},
        {"back, zero frame", 0, {K::KEY_DOWN}, 0, 0, 0, 0, -7},
        {"shift runs and turns faster", 100, {K::KEY_RSHIFT, K::KEY_UP, K::KEY_LEFT}, -30, 0, 0, 0, 140},
        {"left and right turn right", 100, {K::KEY_LEFT, K::KEY_RIGHT}, 15, 0, 0, 0, 0},
        {"with alt they move right", 100, {K::KEY_LEFT, K::KEY_RIGHT, K::KEY_ALT}, 0, 0, 35, 0, 0},
        {"alt left", 100, {K::KEY_LEFT, K::KEY_ALT}, 0, 0, -35, 0, 0},
        {"up beats down", 100, {K::KEY_A, K::KEY_Y}, 0, 0, 0, 35, 0},
        {"down", 100, {K::KEY_Y}, 0, 0, 0, -35, 0},
        {"page up beats page down", 100, {K::KEY_PAGEUP, K::KEY_PAGEDOWN}, 0, -15, 0, 0, 0},
        {"page down", 0, {K::KEY_PAGEDOWN}, 0, 3, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The lambda captures nothing and gets the row's keys through the context pointer. The
        // const_cast below is only for that untyped pointer, as the set is merely read.
        auto held = [](int code, void* context) { return static_cast<const std::set<int>*>(context)->count(code) > 0; };
        const oCAICamera::Step step = oCAICamera::ComputeStep(row.millis, held, const_cast<std::set<int>*>(&row.keys));
        EXPECT_FLOAT_EQ(step.yaw, row.yaw);
        EXPECT_FLOAT_EQ(step.pitch, row.pitch);
        EXPECT_FLOAT_EQ(step.side, row.side);
        EXPECT_FLOAT_EQ(step.up, row.up);
        EXPECT_FLOAT_EQ(step.forward, row.forward);
    }
}

TEST_F(ObjectAITest, TheStandAIPutsItsVobOnTheGroundEveryFrameWithinReach) {
    Level();  // floor at y = 0
    auto* vob = Keep(new zCVob());
    // The box reaches 50 units below the vob's origin, so a lower edge at 4 means an origin at 54.
    vob->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-10, -50, -10), zVECTOR3(10, 50, 10)));
    world->InsertVob(vob);
    auto* ai = new oCAIHuman_Stand();
    vob->AttachAI(ai);
    ai->Release();
    // Switched on so that the check in the loop can show the AI turning it off.
    vob->EnablePhysics(true);
    // Starts at 1 so that the check for 0 proves that the update writes the value.
    int remove = 1;
    // The lower edge starts at 250 and then at 70, and both times one update brings it to 4 units
    // above the floor, with no gradual fall.
    for (float start : {300.0f, 120.0f}) {
        vob->SetWorldPos(zVECTOR3(20, start, 30));
        ai->UpdateAI(vob, remove);
        EXPECT_EQ(remove, 0);
        EXPECT_NEAR(vob->GetBBox3DWorld().mins.y, 4.0f, 0.01f) << start;
        EXPECT_FALSE(vob->GetPhysicsEnabled());
    }
    vob->SetWorldPos(zVECTOR3(20, 1200, 30));  // the ground is out of reach
    ai->UpdateAI(vob, remove);
    // Where no ground is found within reach, the height is left as it was.
    EXPECT_FLOAT_EQ(vob->GetWorldPos().y, 1200.0f);
    world->DetachVob(vob);
}

}  // namespace

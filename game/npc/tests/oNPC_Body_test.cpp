// What an NPC does per frame (voices, regeneration, air, burning, timed
// overlays) and what it carries on its body (slots, the inventory hooks,
// savegame storage of slots, thrown objects hitting it).
#include "game/npc/tests/oNpcWorld_testsupport.h"

#include "engine/audio/zSound.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPhysicsBody.h"
#include "game/ai/oAIVobMove.h"

#include <map>
#include <set>

namespace {

using npcworld::NpcWorldTest;

// Voices that play while listed as playing; counts 3D refreshes.
class VoiceSounds : public zCSoundSystemDummy {
public:
    // A handle counts as playing exactly while it is in the set, so a test starts and ends voices
    // by editing `playing` and no real sound is needed.
    bool IsStillPlaying(const int& handle) override { return playing.count(handle) != 0; }
    bool Read3DState(const int&, zTSound3DState*) override { return true; }
    bool Update3D(const int&, zTSound3DState*) override {
        ++refreshes;
        return true;
    }
    // Halting removes the handle, so what is left in `playing` afterwards shows which voices the
    // NPC did not stop.
    void Halt(const int& handle) override { playing.erase(handle); }
    std::set<int> playing;
    int refreshes = 0;
};

// Adds a human AI and a frame driver to the shared world fixture, so the tests can reach the
// animation controller and run the per-frame work with exact times.
class BodyTest : public NpcWorldTest {
protected:
    oCNpc* Human(const zVECTOR3& at) {
        oCNpc* npc = Npc(at);
        npc->EnsureHumanAI();
        return npc;
    }
    // Sets the global frame time and then calls only the NPC's per-frame step. The world's frame
    // is not advanced, so a test that depends on it must call NextFrame itself. The frame time
    // stays set after the return.
    void Frames(oCNpc* npc, int count, float millis) {
        ztimer.frameMillis = millis;
        for (int i = 0; i < count; ++i) npc->ProcessPerFrame();
    }
};

// ---- per frame ------------------------------------------------------------------------------

TEST_F(BodyTest, AirAndRegenerationTimelines) {
    // One run of the air and regeneration clocks with its expected end state. In the diving rows
    // the counter falls by the frame time: 210 frames of 100 ms take 20000 to -1000, which costs
    // nothing yet. Frame 211 passes -1000, takes one hitpoint and sets the counter back to 0. From
    // 0 it needs eleven more frames to pass -1000 again, hence the next loss at frame 222.
    struct Row {
        const char* what;
        int hpRegen, manaRegen;
        float dive;  // dive time, ms
        bool diving;
        int frames;  // of 100 ms
        int hitpoints, mana;  // afterwards (start: 10 of 20, 0 of 10)
        float counter;
    };
    // In the last row 41 frames are 4.1 s, which hold two full periods of 2 s, yet three points
    // are expected (10 to 13): the first point does not wait for a full period. The mana row fits
    // the same pattern, with two points in 10 s at a period of 5 s.
    const Row rows[] = {
        {"air lasts 20 s, then one hitpoint per second", 0, 0, 20000, true, 210, 10, 0, -1000},
        {"the first hitpoint goes after 21 s", 0, 0, 20000, true, 211, 9, 0, 0},
        {"and one more 1.1 s later", 0, 0, 20000, true, 222, 8, 0, 0},
        {"unlimited air never runs out", 0, 0, oCNpc::kUnlimitedTime, true, 600, 10, 0, oCNpc::kUnlimitedTime},
        {"mana every 5 s, no hitpoints", 0, 5, oCNpc::kUnlimitedTime, false, 100, 10, 2, oCNpc::kUnlimitedTime},
        {"hitpoints every 2 s", 2, 0, oCNpc::kUnlimitedTime, false, 41, 13, 0, oCNpc::kUnlimitedTime},
    };
    for (const Row& row : rows) {
        // Each row gets its own NPC, so no counter or attribute carries over from the row before.
        oCNpc* npc = Human({0, 0, 0});
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 20);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 10);
        npc->AssignAttribute(oCNpc::ATR_MANA_MAX, 10);
        npc->AssignAttribute(oCNpc::ATR_REGENERATEHP, row.hpRegen);
        npc->AssignAttribute(oCNpc::ATR_REGENERATEMANA, row.manaRegen);
        // The dive time is also the starting air, so it is set before the action mode changes and
        // the first frame begins to use it up.
        npc->AssignSwimDiveTimes(0.0f, row.dive);
        if (row.diving) npc->QueryAniCtrl()->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_DIVE);
        Frames(npc, row.frames, 100.0f);
        float swim = 0, dive = 0, counter = 0;
        npc->QuerySwimDiveTimes(swim, dive, counter);
        EXPECT_EQ(npc->GetHitpoints(), row.hitpoints) << row.what;
        EXPECT_EQ(npc->QueryAttribute(oCNpc::ATR_MANA), row.mana) << row.what;
        EXPECT_NEAR(counter, row.counter, 0.5f) << row.what;
    }
}

// Follows one air counter through diving, surfacing and drowning. 30 frames under water take 5000
// down to 2000, and 10 frames standing give back 2 * 1000, which makes 4000. Another 20 frames
// would add 4000 more, but the counter stops at 5000.
TEST_F(BodyTest, SurfacingRefillsAirAtTwiceTheRateAndDrowningKills) {
    oCNpc* npc = Human({0, 0, 0});
    // With regeneration off, no regained hitpoint can hide one lost by drowning.
    npc->AssignAttribute(oCNpc::ATR_REGENERATEHP, 0);
    npc->AssignSwimDiveTimes(0.0f, 5000.0f);
    npc->QueryAniCtrl()->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_DIVE);
    Frames(npc, 30, 100.0f);
    npc->QueryAniCtrl()->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_STAND);
    Frames(npc, 10, 100.0f);
    float swim = 0, dive = 0, counter = 0;
    npc->QuerySwimDiveTimes(swim, dive, counter);
    EXPECT_FLOAT_EQ(counter, 4000.0f);
    Frames(npc, 20, 100.0f);
    npc->QuerySwimDiveTimes(swim, dive, counter);
    EXPECT_FLOAT_EQ(counter, 5000.0f) << "capped at the dive time";

    // Drowning is a death: the dead state runs and the hands let go.
    oCItem* bucket = Item("ITMI_BUCKET");
    npc->PutInRightHand(bucket);
    // With one hitpoint left the first loss is fatal. From 5000 it takes 50 frames to reach 0 and
    // 10 more to reach -1000; frame 61 passes that mark and kills.
    npc->SetHitpoints(1);
    npc->QueryAniCtrl()->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_DIVE);
    Frames(npc, 61, 100.0f);
    EXPECT_EQ(npc->GetHitpoints(), 0);
    EXPECT_EQ(npc->QueryBodyState(), oCNpc::BS_DEAD);
    EXPECT_TRUE(npc->state.IsRunningState(oCNpc_States::NPC_AISTATE_DEAD));
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
}

TEST_F(BodyTest, BurningStopsAtOnceInWaterAndLeavesOneSmokePuff) {
    oCNpc* npc = Human({0, 0, 0});
    auto* fire = new zCVob();
    npc->StartBurning(5, fire);
    // Gives back the test's own reference from `new`, so from here on the effect vob lives only by
    // the references others hold.
    fire->Release();
    EXPECT_TRUE(npc->TestBodyStateBits(oCNpc::BS_MOD_BURNING));
    // 30 frames are 3 s, enough for one burn tick at 2 s but not for a second one at 4 s, so the
    // counter goes from 5 to 4.
    Frames(npc, 30, 100.0f);
    EXPECT_EQ(npc->QueryBurnCounter(), 4) << "the first tick after 2 s";

    // Counts the smoke puffs by walking the world's vob tree with an explicit stack and comparing
    // object names. It walks anew on each call, so it sees puffs added since the last one.
    const auto puffs = [&] {
        size_t count = 0;
        std::vector<zCTree_Vob*> stack{world->GetGlobalVobTree()};
        while (!stack.empty()) {
            zCTree_Vob* node = stack.back();
            stack.pop_back();
            // A tree node may carry no vob, so the data pointer is tested before the name is read.
            if (node->GetData() && node->GetData()->GetObjectName() == "PARTICLE_TEST_VOB") ++count;
            for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
                stack.push_back(child);
        }
        return count;
    };
    // Water is set in two places: the level in the AI and the surface height in the collision
    // object. The ASSERT below confirms that together they give water state 1, since otherwise the
    // burn checks would prove nothing. It prints the height of the feet if they do not.
    npc->QueryAniCtrl()->SetWaterLevel(zCAIPlayer::zWATER_WADE);
    auto* coll = static_cast<zCCollObjectCharacter*>(npc->GetCollObject());
    ASSERT_NE(coll, nullptr);
    coll->spatialState.waterY = 50.0f;
    ASSERT_EQ(npc->QueryAniCtrl()->GetWaterState(), 1) << npc->QueryAniCtrl()->GetFeetY();
    // A single 10 ms frame is far shorter than the 2 s burn tick, so this shows that water puts
    // the fire out without waiting for a tick.
    Frames(npc, 1, 10.0f);
    EXPECT_EQ(npc->QueryBurnCounter(), 0);
    EXPECT_EQ(npc->QueryBurnEffect(), nullptr);
    EXPECT_FALSE(npc->TestBodyStateBits(oCNpc::BS_MOD_BURNING));
    EXPECT_EQ(puffs(), 1u);
    // More frames in the water must not add another puff, because the burning has already ended.
    Frames(npc, 5, 100.0f);
    EXPECT_EQ(puffs(), 1u);
}

TEST_F(BodyTest, TimedOverlaysRunningOutTogetherGoInTwoFrames) {
    oCNpc* npc = Human({0, 0, 0});
    auto* shape = new zCMesh;  // any visual: a timed overlay needs one
    npc->SetVisual(shape);
    shape->Release();
    // The two short overlays last 1 ms and are both overdue after the first 100 ms frame, but one
    // frame removes only one of them: three become two, then one. The third, with 5000 ms, must
    // outlast both.
    npc->ApplyTimedOverlay("HUMANS_A.MDS", 1.0f);
    npc->ApplyTimedOverlay("HUMANS_B.MDS", 1.0f);
    npc->ApplyTimedOverlay("HUMANS_C.MDS", 5000.0f);
    Frames(npc, 1, 100.0f);
    EXPECT_EQ(npc->QueryTimedOverlays().size(), 2u);
    Frames(npc, 1, 100.0f);
    ASSERT_EQ(npc->QueryTimedOverlays().size(), 1u);
    EXPECT_EQ(npc->QueryTimedOverlays()[0].first, "HUMANS_C.MDS");
}

TEST_F(BodyTest, VoicesAreRefreshedOnThreeFramesOfFour) {
    VoiceSounds sounds;
    // The fake sound system lives on this test's stack, so the previous one has to be put back
    // before the function ends.
    zCSoundSystem* previous = g_soundSystem;
    g_soundSystem = &sounds;
    oCNpc* npc = Npc({0, 0, 0});
    sounds.playing = {7};
    npc->AddVoice(7);
    npc->AddVoice(8);  // already over
    // Eight frames are two full rounds of four, so there are 2 * 3 = 6 voice steps wherever in the
    // round the count starts. The step that drops handle 8 refreshes nothing, which leaves five
    // refreshes of handle 7.
    for (int frame = 0; frame < 8; ++frame) {
        world->NextFrame();
        npc->ProcessPerFrame();
    }
    EXPECT_EQ(sounds.refreshes, 5) << "six voice steps: one removes the finished voice";
    EXPECT_EQ(npc->QueryVoices(), std::vector<int>{7});
    // Handle 9 is listed as playing before it is added, so StopAllVoices has two live voices to
    // end.
    sounds.playing = {7, 9};
    npc->AddVoice(9);
    npc->StopAllVoices();
    EXPECT_FALSE(npc->IsVoiceActive());
    g_soundSystem = previous;
}

TEST_F(BodyTest, AnNpcRemovedMidLineFallsSilent) {
    VoiceSounds sounds;
    zCSoundSystem* previous = g_soundSystem;
    g_soundSystem = &sounds;
    // Made by the factory directly and not put into the world, so the Release below can end its
    // life and with it the voices.
    auto* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
    // Handle 11 plays but is never given to the NPC. It must survive, which shows that the others
    // are halted one by one and not by silencing everything.
    sounds.playing = {7, 9, 11};
    npc->AddVoice(7);
    npc->AddVoice(9);
    npc->Release();
    EXPECT_EQ(sounds.playing, std::set<int>{11}) << "only the NPC's own voices stop";
    g_soundSystem = previous;
}

// ---- body slots ---------------------------------------------------------------------------

TEST_F(BodyTest, ASwordForTheLeftHandMovesABurningTorchToTheRightHand) {
    oCNpc* npc = Human({0, 0, 0});
    oCItem* torch = Item("ITLSTORCHBURNING", oCItem::ITEM_TORCH);
    torch->Rename(oCNpc::kBurningTorch);
    oCItem* sword = Item("ITMW_SWORD", oCItem::ITEM_MELEE);
    // Looks up the active info again on each call, so the same check serves before and after every
    // change of hands.
    const auto torchArm = [&] { return (npc->FindActiveInfo()->bits & oCNpc::TActiveInfo::TORCH) != 0; };
    npc->PutInSlot("ZS_LEFTHAND", torch, false);
    EXPECT_EQ(torch->GetHomeWorld(), world) << "a world object follows the hand";
    EXPECT_TRUE(torchArm());
    npc->PutInSlot("ZS_LEFTHAND", sword, true);
    EXPECT_EQ(npc->QueryInSlot("ZS_LEFTHAND"), sword);
    EXPECT_EQ(npc->QueryInSlot("ZS_RIGHTHAND"), torch);
    EXPECT_TRUE(sword->TestFlags(oCItem::ITEM_INSLOT));
    // The torch bit belongs to a torch in the left hand, not to carrying one: with the torch moved
    // to the right hand it is clear.
    EXPECT_FALSE(torchArm());

    // Once the sword leaves the left hand the torch goes back into it.
    npc->RemoveFromSlot("ZS_LEFTHAND", 0);
    EXPECT_EQ(npc->QueryInSlot("ZS_LEFTHAND"), torch);
    EXPECT_EQ(npc->QueryInSlot("ZS_RIGHTHAND"), nullptr);
    EXPECT_TRUE(torchArm());

    // Storing the burning torch stores a torch that is out.
    npc->RemoveFromSlot("ZS_LEFTHAND", 0);
    // This time nothing moves into the emptied left hand, so the bit is cleared and the item loses
    // its slot flag before it is stored.
    EXPECT_FALSE(torchArm());
    EXPECT_FALSE(torch->TestFlags(oCItem::ITEM_INSLOT));
    npc->StoreInInventory(torch);
    EXPECT_EQ(npc->QueryInventory().GetAmount(Index("ITLSTORCH")), 1);
    EXPECT_EQ(npc->QueryInventory().GetAmount(Index("ITLSTORCHBURNING")), 0);
}

TEST_F(BodyTest, SubtreeReferencesBalanceAfterPutAndRemove) {
    oCNpc* npc = Human({0, 0, 0});
    auto* carried = VobAt<zCVob>({500, 0, 0});
    auto* child = new zCVob();
    world->InsertVobBelow(child, carried);
    // The counts are taken while both vobs are in the world, so the checks below compare against a
    // state that includes the world's references.
    const int carriedRefs = carried->GetRefCtr(), childRefs = child->GetRefCtr();
    npc->PutInSlot("ZS_RIGHTHAND", carried, false);
    EXPECT_EQ(npc->QuerySlot("ZS_RIGHTHAND")->HasSubtreeReference(), true);
    EXPECT_EQ(child->GetRefCtr(), childRefs + 1);
    // A child that leaves meanwhile is released exactly as it was taken.
    auto* late = new zCVob();
    world->InsertVobBelow(late, carried);
    // Taken after `late` joined the subtree, but the slot took its references earlier and holds
    // none on it. Removal may therefore cost it only the world's reference; releasing whatever
    // children are there at that time would cost it a second one.
    const int lateRefs = late->GetRefCtr();
    npc->RemoveFromSlot("ZS_RIGHTHAND", 0);
    EXPECT_EQ(carried->GetRefCtr(), carriedRefs - 1) << "the world let it go; the slot's references are back";
    EXPECT_EQ(child->GetRefCtr(), childRefs - 1);
    EXPECT_EQ(late->GetRefCtr(), lateRefs - 1);
    // These two were created with `new` here, so the test still holds a reference to each and
    // gives it back.
    child->Release();
    late->Release();
}

TEST_F(BodyTest, SlotsSurviveASavegameWriteWithTheInventoryUnchanged) {
    // With keep 0 the slot's item goes into the inventory for the save and comes out again
    // afterwards; with keep 2 it stays out of the inventory. A second bucket in the pack checks
    // that the restore still returns the very object that was in the slot.
    struct Row {
        int keep;
        bool sameInstanceInPack;
    };
    for (const Row& row : {Row{0, false}, Row{0, true}, Row{2, true}}) {
        oCNpc* npc = Human({0, 0, 0});
        if (row.sameInstanceInPack) npc->StoreInInventory(Item("ITMI_BUCKET"));
        oCItem* bucket = Item("ITMI_BUCKET");
        if (row.keep == 2) npc->CreateInvSlot("ZS_INTERACT");
        const zSTRING slotName = row.keep == 2 ? "ZS_INTERACT" : "ZS_RIGHTHAND";
        npc->PutInSlot(slotName, bucket, false);
        npc->QuerySlot(slotName)->keep = row.keep;
        npc->AssignInteractItem(bucket);
        // Counted once the bucket is in the slot, so it covers only what the pack holds by itself.
        const int before = npc->QueryInventory().GetAmount(Index("ITMI_BUCKET"));

        npc->StoreSlotsForSave();
        EXPECT_EQ(npc->QueryInventory().GetAmount(Index("ITMI_BUCKET")), before + (row.keep == 0 ? 1 : 0))
            << "keep " << row.keep;
        npc->RestoreSlotsAfterSave();
        EXPECT_EQ(npc->QueryInventory().GetAmount(Index("ITMI_BUCKET")), before) << "keep " << row.keep;
        EXPECT_EQ(npc->QueryInSlot(slotName), bucket);
        EXPECT_EQ(npc->QuerySlot(slotName)->keep, row.keep);
        EXPECT_EQ(bucket->GetHomeWorld(), world);
        // Clears the interact item again so that the NPC does not keep pointing at this row's
        // bucket.
        npc->AssignInteractItem(nullptr);
    }
}

TEST_F(BodyTest, AThrownObjectHurtsAboveItsSpeedLimit) {
    oCNpc* thrower = Human({0, 0, -300});
    struct Row {
        float speed;
        int damage;
    };
    // The two speeds bracket the limit: 90 does no harm, 110 does the full damage.
    for (const Row& row : {Row{90.0f, 0}, Row{110.0f, 7}}) {
        oCNpc* npc = Human({0, 0, 0});
        auto* bucket = VobAt<oCMOB>({0, 0, -100});
        // The damage is stored in the mob flags from bit 12 upwards, so 7 << 12 gives the 7 points
        // expected in the second row.
        bucket->SetMobFlags(7u << 12);
        auto* mover = new oCAIVobMove();
        mover->Init(bucket, thrower, bucket->GetWorldPos(), 0.0f, 0.0f, nullptr);
        mover->Release();
        // Physics is enabled first because the next line needs the body to give it a velocity,
        // along +z from z = -100 toward the NPC at the origin.
        bucket->EnablePhysics(true);
        bucket->GetPhysicsBody()->SetVelocity(zVECTOR3(0, 0, row.speed));
        npc->OnTouch(bucket);
        EXPECT_EQ(npc->QueryLastTouchDamage(), row.damage) << row.speed;
        // The mover notes the NPC as touched only when the hit did damage, so a throw that is too
        // slow leaves no entry.
        EXPECT_EQ(mover->IsTouching(npc), row.damage > 0) << row.speed;
    }
}

}  // namespace

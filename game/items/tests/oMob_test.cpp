/*
 * Drives interactive objects through scripted uses and checks state, triggers, script calls and
 * archive round trips. A test builds model prototypes, puts objects and characters into the
 * fixture's world, then advances time frame by frame; a player's object also gets its key handler
 * called on each pass, while an NPC works through messages in its queue. Progress is read back
 * from three places: the object's state number, the trigger log of a target vob, and script
 * variables such as LOG that collect one digit per call. Objects a test creates usually go into
 * the shared `owned` list, so a test releases by hand only the references it holds beyond that.
 * The last test writes archives to disk as fuzz seeds and runs only when a folder is given.
 */
#include "engine/foundation/zChecksum.h"
#include "game/combat/oAIArrow.h"
#include "game/items/oDummyVobGenerator.h"
#include "game/items/oMobBed.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobFire.h"
#include "game/items/oMobItemSlot.h"
#include "game/items/oMobLadder.h"
#include "game/items/oMobSwitch.h"
#include "game/items/oMobWheel.h"
#include "game/items/tests/oMob_testsupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mobtest {
namespace {

// A world object that writes its triggers to a log: "+" trigger, "-" untrigger.
class LoggingVob : public zCVob {
public:
    // Triggers and untriggers share one string, so their order can be compared as well as their
    // number: opening and then closing a door reads "+-".
    void OnTrigger(zCVob* other, zCVob* instigator) override {
        log += "+";
        lastOther = other;
        lastInstigator = instigator;
    }
    // Only the instigator is stored here; lastOther keeps the value of the last trigger. A null
    // instigator therefore overwrites the earlier one, which lets a test tell an untrigger that
    // names nobody from one that names the object.
    void OnUntrigger(zCVob*, zCVob* instigator) override {
        log += "-";
        lastInstigator = instigator;
    }
    std::string log;
    zCVob* lastOther = nullptr;
    zCVob* lastInstigator = nullptr;
};

// Fixture for the tests of the object side. It adds the stock model CHEST_TEST, trigger targets,
// and two ways to work an object: Enter posts the start message, PlayerFrame plays the held keys.
class MobInterTest : public MobTest {
protected:
    void SetUp() override {
        MobTest::SetUp();
        // The one spot lies at z -100. A player at z -150 is thus 50 units from it and in reach,
        // while one at z -300 is 200 units away and gets refused as too far.
        MakeMobModel("CHEST_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, 2);
    }
    // The name is the link: an object finds this vob through the same string given to
    // SetTriggerTarget. The reference from `new` goes to `owned`, so callers must not release the
    // result.
    LoggingVob* Target(const char* name) {
        auto* vob = new LoggingVob();
        vob->AssignName(name);
        world->InsertVob(vob);
        owned.push_back(vob);
        return vob;
    }
    // The player's frame: the object's key handler with the held keys, then
    // the models and queues.
    void PlayerFrame(oCMobInter* mob, oCNpc* player, int count = 1) {
        // Frame comes before the key handler within a pass, so anything Interact leaves in a queue
        // waits for the Frame of the next pass. This is why several tests add one more PlayerFrame
        // before they look at LOG.
        for (int i = 0; i < count; ++i) {
            Frame();
            mob->Interact(player, input.held.count(kKeyAction) > 0, input.held.count(kKeyUp) > 0,
                          input.held.count(kKeyDown) > 0, false, false);
        }
    }
    // Starts a use by message, without asking CanInteractWith first. The single Frame lets the
    // object's queue deal with it; whether the character really got a spot has to be checked
    // afterwards with IsOccupiedBy.
    void Enter(oCMobInter* mob, oCNpc* npc) {
        mob->GetEventManager()->ReceiveMessage(new oCMobMsg(oCMobMsg::EV_STARTINTERACTION, npc), npc);
        Frame();
    }
    // A new object outside the world, released at the end.
    template <class T>
    T& Fresh() {
        T* object = new T();
        owned.push_back(object);
        return *object;
    }
    // Looks at the object's own model. The character's animation is separate and is asked through
    // FetchModel.
    static bool MobPlays(oCMobInter* mob, const char* ani) { return mob->GetModel()->IsAnimationRunning(ani); }
};

// ---- focusable objects -----------------------------------------------------------------------------

TEST_F(MobInterTest, FocusNamesBecomeScriptConstants) {
    struct Case {
        const char* stored;
        const char* symbol;
        const char* shown;
    };
    // Traced for the first row: "Alte Truhe" becomes upper case, its blank becomes an underscore
    // and the prefix goes in front, giving MOBNAME_ALTE_TRUHE, whose script text is "Old chest". A
    // hyphen and a tab turn into underscores in the same way.
    const Case cases[] = {
        {"Alte Truhe", "MOBNAME_ALTE_TRUHE", "Old chest"},
        {"truhe-alt", "MOBNAME_TRUHE_ALT", "Chest, old"},
        {"MOBNAME_CHEST", "MOBNAME_CHEST", "Chest"},  // already prefixed
        {"mobname_chest", "MOBNAME_MOBNAME_CHEST", "twice"},  // the search is case sensitive
        {"a\xE4"
         "b",
         "MOBNAME_A_B", "odd"},  // a byte above 127 counts as a blank
        {"Door\t2", "MOBNAME_DOOR_2", "Door"},
        {"Nothing here", "MOBNAME_NOTHING_HERE", ""},  // the script lacks it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(std::string(oCMOB::FocusSymbolName(c.stored).ToChar()), c.symbol);
        // The name then takes the whole path through an archive. The stored text has to come back
        // unchanged, which shows that the archive holds the raw name and that the script constant
        // is looked up from it on the reading side.
        oCMOB& written = Fresh<oCMOB>();
        written.SetStoredFocusName(c.stored);
        oCMOB* read = nullptr;
        RoundTrip(
            zARC_MODE_ASCII, 0, [&](zCArchiver& arc) { arc.WriteObject(&written); },
            [&](zCArchiver& arc) { read = arc.ReadObjectAs<oCMOB>(nullptr); });
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read->GetFocusName().ToChar()), c.shown);
        EXPECT_EQ(std::string(read->GetStoredFocusName().ToChar()), c.stored);
        // The read object is not put into `owned`, so its reference ends here, before the next
        // row.
        read->Release();
    }
    // An object that was never named has no symbol index and shows an empty text, the same text a
    // reader gets for "Nothing here", which the script does not define.
    oCMOB& empty = Fresh<oCMOB>();
    EXPECT_EQ(empty.GetFocusNameIndex(), -1);
    EXPECT_TRUE(empty.GetFocusName().IsEmpty());
}

TEST_F(MobInterTest, MobSectionRoundTripsInEveryMode) {
    struct Case {
        int mode;
        bool full;  // the destroyed flag and the owner survive
    };
    // The property text mode is the one that drops the destroyed flag and the owner; every other
    // value set below must survive it too. Adding a field to the section means deciding which of
    // these two groups it belongs to.
    for (const Case c : {Case{zARC_MODE_BIN_SAFE, true}, Case{zARC_MODE_ASCII, true},
                         Case{zARC_MODE_ASCII_PROPS, false}, Case{zARC_MODE_BINARY, true}}) {
        SCOPED_TRACE(c.mode);
        oCMOB& written = Fresh<oCMOB>();
        // A negative value checks that the sign survives the archive, not just the low bits.
        written.SetHitpoints(-5);
        written.SetDamage(300);
        written.SetSoundMaterial(oCMOB::SOUND_CLAY);
        written.SetFlag(oCMOB::MOB_FLAG_MOVEABLE, true);
        written.SetFlag(oCMOB::MOB_FLAG_DESTROYED, true);
        // The owner is given by names and asked by numbers: GIL_SMITH is 7 in the test script, and
        // the NPC is compared by its symbol index.
        written.SetOwner("NPC_TRADER", "GIL_SMITH");
        written.SetVisualDestroyed("BROKEN.3DS");
        oCMOB* read = nullptr;
        RoundTrip(
            c.mode, 0, [&](zCArchiver& arc) { arc.WriteObject(&written); },
            [&](zCArchiver& arc) { read = arc.ReadObjectAs<oCMOB>(nullptr); });
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetHitpoints(), -5);
        EXPECT_EQ(read->GetDamage(), 300);
        EXPECT_EQ(read->GetSoundMaterial(), oCMOB::SOUND_CLAY);
        int kind = 0, material = 0;
        read->GetSoundKindAndMaterial(kind, material);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(material, 4);
        // Two flags of the same kind are checked against each other: moveable was set and takeable
        // was not, so a shifted flag bit would show up here.
        EXPECT_TRUE(read->IsMoveable());
        EXPECT_FALSE(read->IsTakeable());
        EXPECT_EQ(std::string(read->GetVisualDestroyed().ToChar()), "BROKEN.3DS");
        EXPECT_EQ(read->IsDestroyed(), c.full);
        EXPECT_EQ(read->IsOwnedByNpc(game->GetGameParser().FindSymbolIndex("NPC_TRADER")), c.full);
        EXPECT_EQ(read->IsOwnedByGuild(7), c.full);
        // Guild -1 must not count as an owner, also in the run where the owner was lost and no
        // guild is left to compare with.
        EXPECT_FALSE(read->IsOwnedByGuild(-1));
        read->Release();
    }
}

// The message's network form: 16 bytes after the header; the character
// comes back as the same object of the session's world, `to` keeps its 31
// bits with the sign, and the flag its truth.
TEST_F(MobInterTest, MessagesTravelInTheirSixteenBytes) {
    oCNpc* npc = Npc("HERO", zVECTOR3(0, 0, 0));
    struct Case {
        oCNpc* npc;
        int from, to;
        bool flag;
    };
    // The two rows cover both signs for each number. A signed 31-bit field reaches from
    // -0x40000000 to 0x3FFFFFFF, so the second row sends the largest positive `to`; it also sends
    // a message without a character, which must come back as null.
    for (const Case& c : {Case{npc, 2, -3, true}, Case{nullptr, -7, 0x3FFFFFFF, false}}) {
        SCOPED_TRACE(c.from);
        auto* message = new oCMobMsg(oCMobMsg::EV_UNLOCK, c.npc);
        message->from = c.from;
        message->to = c.to;
        message->flag = c.flag;
        zCBuffer buffer(256);
        zCEventMessage::PackWithHeader(message, buffer, npc->GetEventManager());
        // The header takes 32 bits and the body 16 * 8 = 128, so the position is 160. A body that
        // grew or shrank would break the exchange with a peer that expects this size.
        EXPECT_EQ(buffer.GetPosBits(), 32u + 16 * 8);
        message->Release();
        // The same buffer is read from its start: it has to be rewound and then switched to
        // reading before a message can be made from it. The sent message is already released, so
        // what is compared below comes from the bytes alone.
        buffer.Rewind();
        buffer.SwitchAccessMode(1);
        auto* read = zDYNAMIC_CAST<oCMobMsg>(zCEventMessage::CreateFromBuffer(buffer, npc->GetEventManager()));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetSubType(), oCMobMsg::EV_UNLOCK);
        EXPECT_EQ(read->GetNpc(), c.npc);
        EXPECT_EQ(read->from, c.from);
        EXPECT_EQ(read->to, c.to);
        EXPECT_EQ(read->flag, c.flag);
        read->Release();
    }
}

// Both numbers are signed 12-bit values, -2048 to 2047, and larger ones wrap instead of being
// clamped.
TEST_F(MobInterTest, HitpointsAndDamageKeepTwelveBits) {
    struct Case {
        int given;
        int kept;
    };
    // The kept value is the given one moved by 4096 into the range: 2048 - 4096 = -2048, 5000 -
    // 4096 = 904 and -3000 + 4096 = 1096. The first two rows are the limits, which stay as they
    // are.
    for (const Case c : {Case{2047, 2047}, Case{-2048, -2048}, Case{2048, -2048}, Case{5000, 904}, Case{-3000, 1096}}) {
        oCMOB& mob = Fresh<oCMOB>();
        mob.SetHitpoints(c.given);
        mob.SetDamage(c.given);
        EXPECT_EQ(mob.GetHitpoints(), c.kept) << c.given;
        EXPECT_EQ(mob.GetDamage(), c.kept) << c.given;
        // An oversized value must not spill into the sound material, which still has to be the one
        // of a new object.
        EXPECT_EQ(mob.GetSoundMaterial(), oCMOB::SOUND_WOOD);
    }
    EXPECT_EQ(Fresh<oCMOB>().GetHitpoints(), 10);
}

// Destroying an object without a replacement visual takes it out of the world, and one with a
// replacement stays and changes its look. Either way a dust effect is added, and a second call on
// a destroyed object does nothing more.
TEST_F(MobInterTest, DestroyLeavesOrChangesVisualOnce) {
    MakeProto("BROKEN_TEST", {}, {});
    // Counts everything in the world that derives from zCVob, so the dust effect is included along
    // with the objects.
    auto count = [&] {
        std::vector<zCVob*> all;
        world->CollectVobsDerivedFrom(zCVob::GetStaticClassDef(), all);
        return all.size();
    };
    auto* gone = Mob<oCMOB>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    auto* kept = Mob<oCMOB>("CHEST_TEST.MDS", zVECTOR3(500, 0, 0));
    kept->SetVisualDestroyed("BROKEN_TEST.MDS");
    // Taken after both objects are in the world, so the differences below come from Destroy alone.
    const size_t before = count();
    gone->Destroy();
    EXPECT_TRUE(gone->IsDestroyed());
    EXPECT_EQ(gone->GetHomeWorld(), nullptr);
    EXPECT_EQ(count(), before);  // the object left, its dust effect came
    // The object is called again after it left the world, so leaving must not delete it while the
    // test still uses it. The unchanged count shows that no second effect was made.
    gone->Destroy();
    EXPECT_EQ(count(), before);
    kept->Destroy();
    EXPECT_EQ(kept->GetHomeWorld(), world);
    EXPECT_EQ(std::string(kept->GetVisual()->GetVisualName().ToChar()), "BROKEN_TEST.MDS");
    // Here nothing left the world, so the effect shows as one vob more. For the first object the
    // loss and the gain cancelled out: before - 1 + 1.
    EXPECT_EQ(count(), before + 1);
}

// ---- the state machine -----------------------------------------------------------------------------------

TEST_F(MobInterTest, TwoStateChestOpensClosesAndIsLeft) {
    // This model goes with an object of two states, 0 and 1, so one step in either direction
    // reaches the end.
    MakeMobModel("CHESTTWO_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, 1);
    LoggingVob* door = Target("DOOR1");
    auto* chest = Mob<oCMobInter>("CHESTTWO_TEST.MDS", zVECTOR3(0, 0, 0), "CHEST1");
    chest->SetTriggerTarget("DOOR1");
    chest->SetOnStateFunc("OPENCHEST");
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    // Without a scheme of its own the object takes the part of the visual's name before the
    // underscore: CHESTTWO_TEST.MDS gives CHESTTWO. The next line replaces it with the scheme that
    // the other chests here use.
    EXPECT_EQ(std::string(chest->GetSchemeName().ToChar()), "CHESTTWO");
    chest->SetScemeName("CHEST");
    ASSERT_TRUE(chest->CanInteractWith(player));
    Enter(chest, player);
    ASSERT_TRUE(chest->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryInteractMob(), chest);
    // Opening with the forward key.
    input.held = {kKeyUp};
    // The number of frames a transition takes is not fixed by the test, so it polls up to a limit.
    // The assertion after the loop is what tells a reached state from a run out limit; loops of
    // this form below work alike.
    int frames = 0;
    while (chest->GetState() != 1 && frames++ < 40) PlayerFrame(chest, player);
    ASSERT_EQ(chest->GetState(), 1);
    EXPECT_EQ(door->log, "+");
    EXPECT_EQ(door->lastInstigator, player);
    EXPECT_EQ(ScriptInt("LOG"), 0);  // the state function runs one frame later
    input.held.clear();
    PlayerFrame(chest, player);
    // OPENCHEST is only the stem of the function name; the state reached adds _S1. LOG goes from 0
    // to 0 * 10 + 1 = 1.
    EXPECT_EQ(ScriptInt("LOG"), 1);
    EXPECT_TRUE(MobPlays(chest, "S_S1"));
    // Closing with the backward key.
    input.held = {kKeyDown};
    frames = 0;
    while (chest->GetState() != 0 && frames++ < 40) PlayerFrame(chest, player);
    ASSERT_EQ(chest->GetState(), 0);
    EXPECT_EQ(door->log, "+-");
    // Lets the state function run: OPENCHEST_S0 appends a 5, so LOG becomes 1 * 10 + 5 = 15. The
    // backward key stays held through this pass and the loop below.
    PlayerFrame(chest, player);
    EXPECT_EQ(ScriptInt("LOG"), 15);
    // The backward key at state 0 leaves.
    frames = 0;
    while (chest->IsOccupiedBy(player) && frames++ < 40) PlayerFrame(chest, player);
    EXPECT_FALSE(chest->IsOccupiedBy(player));
    // Both sides of the link have to be cleared, the character's pointer to the object and the
    // object's count of users. If one stayed, the character or the spot would remain blocked.
    EXPECT_EQ(player->QueryInteractMob(), nullptr);
    EXPECT_EQ(chest->GetNpcsCurrent(), 0);
    EXPECT_TRUE(player->FetchModel()->IsAnimationRunning("S_RUN"));
}

TEST_F(MobInterTest, OneKeyPressStepsOnAndStateFunctionsFollowTheDirection) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    // The number is the highest state, not the count: with 2 the object knows the states 0, 1 and
    // 2.
    chest->SetStateNum(2);
    chest->SetOnStateFunc("OPENCHEST");
    chest->SetScemeName("CHEST");
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    Enter(chest, player);
    input.held = {kKeyUp};
    // The key is held for six passes and then let go, and the object still has to go on to its
    // last state. A single press therefore sets the direction for the whole way.
    PlayerFrame(chest, player, 6);
    input.held.clear();
    int frames = 0;
    while (chest->GetState() != 2 && frames++ < 60) PlayerFrame(chest, player);
    EXPECT_EQ(chest->GetState(), 2);
    // Leaves time for the state function of the last step, which runs after the state has changed.
    PlayerFrame(chest, player, 3);
    EXPECT_EQ(ScriptInt("LOG"), 12);  // 0 to 1 and 1 to 2 call _S1 and _S2
    input.held = {kKeyDown};
    // One pass with the key down is enough to send the object back through both states and to let
    // the player go.
    PlayerFrame(chest, player);
    input.held.clear();
    frames = 0;
    while (chest->IsOccupiedBy(player) && frames++ < 80) PlayerFrame(chest, player);
    EXPECT_EQ(chest->GetState(), 0);
    EXPECT_FALSE(chest->IsOccupiedBy(player));  // at 0 going down it leaves
    EXPECT_EQ(ScriptInt("LOG"), 125);  // 2 to 1 calls nothing, 1 to 0 calls _S0
}

TEST_F(MobInterTest, TriggersFlipAFreeObjectAndAreForwarded) {
    LoggingVob* door = Target("DOOR2");
    auto* lever = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    lever->SetTriggerTarget("DOOR2");
    // A free object flips within the call: state, animation and forwarding are checked with no
    // frame in between.
    lever->OnTrigger(nullptr, nullptr);
    EXPECT_EQ(lever->GetState(), 1);
    EXPECT_TRUE(MobPlays(lever, "S_S1"));
    EXPECT_EQ(door->log, "+");
    // Nobody was named as the cause, so the object passes itself on as the instigator. When a
    // player opens it, the player is passed on instead, as the chest test above checks.
    EXPECT_EQ(door->lastInstigator, lever);
    lever->OnUntrigger(nullptr, nullptr);
    EXPECT_EQ(lever->GetState(), 0);
    EXPECT_EQ(door->log, "+-");
    // The way back differs from the way there: an untrigger hands the null instigator through
    // instead of putting the object in its place.
    EXPECT_EQ(door->lastInstigator, nullptr);
    // In use, a trigger is only passed on.
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    // With a user on the object its state belongs to that user. The trigger still reaches the
    // target, so the log grows to "+-+" while the state stays 0.
    Enter(lever, player);
    lever->OnTrigger(nullptr, nullptr);
    EXPECT_EQ(lever->GetState(), 0);
    EXPECT_EQ(door->log, "+-+");
}

TEST_F(MobInterTest, RewindingLeverReturnsAloneWithoutUntrigger) {
    MakeMobModel("LEVER_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, 1);
    LoggingVob* gate = Target("GATE");
    auto* lever = Mob<oCMobSwitch>("LEVER_TEST.MDS", zVECTOR3(0, 0, 0));
    lever->SetRewind(true);
    lever->SetTriggerTarget("GATE");
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    Enter(lever, player);
    // No key is put into input.held in this test, so the switch moves to state 1 by itself once
    // the player has entered.
    int frames = 0;
    while (lever->GetState() != 1 && frames++ < 40) PlayerFrame(lever, player);
    ASSERT_EQ(lever->GetState(), 1);
    lever->BreakOffInteraction(player);
    EXPECT_EQ(lever->GetNpcsCurrent(), 0);
    frames = 0;
    // Nobody is using the lever any more, so there is no Interact call to drive it. Its own
    // OnFrame has to start the way back, and Frame then moves the animations on.
    while (lever->GetState() != 0 && frames++ < 40) {
        lever->OnFrame();
        Frame();
    }
    EXPECT_EQ(lever->GetState(), 0);
    // The rewind passes no untrigger on, so the gate stays open although the lever is back at 0.
    EXPECT_EQ(gate->log, "+");
}

// A world file's objects start in state 0; a savegame brings back the state
// a free object rests in (a door left open), not that of one rewinding.
TEST_F(MobInterTest, ASavegameKeepsTheRestingStateAWorldFileStartsInZero) {
    struct Case {
        int mode;
        int savegame;
        bool rewind;
        int expected;
    };
    // The rows differ in one point at a time. Only a savegame of an object that does not rewind
    // gives 1 back; a world file or a rewinding object gives 0, although each chest is in state 1
    // when it is written.
    for (const Case c : {Case{zARC_MODE_BIN_SAFE, 1, false, 1}, Case{zARC_MODE_ASCII, 1, false, 1},
                         Case{zARC_MODE_BIN_SAFE, 0, false, 0}, Case{zARC_MODE_ASCII, 0, false, 0},
                         Case{zARC_MODE_BIN_SAFE, 1, true, 0}}) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.savegame ? " savegame" : " world") + (c.rewind ? " rewind" : ""));
        auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
        chest->SetStateNum(2);
        chest->SetTriggerTarget("T");
        chest->SetUseWithItem("ITKE_KEY");
        chest->SetConditionFunc("MAYUSE");
        chest->SetOnStateFunc("OPENCHEST");
        chest->SetRewind(c.rewind);
        // A trigger brings the unused chest to state 1 at once, so no player is needed to give it
        // something to save.
        chest->OnTrigger(nullptr, nullptr);
        ASSERT_EQ(chest->GetState(), 1);
        oCMobInter* read = nullptr;
        RoundTrip(
            c.mode, c.savegame, [&](zCArchiver& arc) { arc.WriteObject(chest); },
            [&](zCArchiver& arc) { read = arc.ReadObjectAs<oCMobInter>(nullptr); });
        ASSERT_NE(read, nullptr);
        owned.push_back(read);
        EXPECT_EQ(read->GetState(), c.expected);
        // The target has to equal the state. If it differed, the object would have a step still to
        // make right after loading.
        EXPECT_EQ(read->GetStateTarget(), c.expected);
        EXPECT_EQ(read->GetStateNum(), 2);
        // The resting animation must match the restored state, or an open chest would look closed.
        // The rewinding row is left out of this check.
        if (!c.rewind) EXPECT_TRUE(MobPlays(read, c.expected ? "S_S1" : "S_S0"));
        EXPECT_EQ(std::string(read->GetTriggerTarget().ToChar()), "T");
        EXPECT_EQ(std::string(read->GetConditionFunc().ToChar()), "MAYUSE");
        EXPECT_EQ(read->GetUseWithItem(), game->GetGameParser().FindSymbolIndex("ITKE_KEY"));
        // No scheme was set in this test, so the name comes from the visual, CHEST_TEST.MDS.
        EXPECT_EQ(std::string(read->GetSchemeName().ToChar()), "CHEST");
    }
}

TEST_F(MobInterTest, MissingAnimationsMakeKeysDoNothing) {
    // The object's model has no transitions; the human none of scheme "MUTE".
    MakeProto("MUTE_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, {{"S_S0", ""}, {"S_S1", ""}});
    auto* mute = Mob<oCMobInter>("MUTE_TEST.MDS", zVECTOR3(0, 0, 0));
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    Enter(mute, player);
    ASSERT_TRUE(mute->IsOccupiedBy(player));
    // Each key is held for three passes, time enough for a state change to begin. The player stays
    // on the object the whole time, so the missing animations are what stops the step.
    for (int key : {kKeyUp, kKeyDown, kKeyAction}) {
        input.held = {key};
        PlayerFrame(mute, player, 3);
        EXPECT_EQ(mute->GetState(), 0);
    }
    EXPECT_FALSE(mute->CanChangeState(player, 0, 1));
    EXPECT_FALSE(mute->CanChangeState(player, 0, -1));
    // Either model's animation suffices; a disabled one does not.
    struct Case {
        std::vector<AniDef> mobAnis;
        bool allowed;
    };
    // The first row has the transition, the second has it with a third value that disables it, and
    // the third has none. Only the first may allow the step.
    const Case cases[] = {{{{"T_S0_2_S1", ""}}, true}, {{{"T_S0_2_S1", "", 6}}, false}, {{}, false}};
    int n = 0;
    for (const Case& c : cases) {
        // Every row needs a prototype name of its own, PART0_TEST to PART2_TEST, so that a row
        // does not pick up the animations of the row before.
        const std::string name = "PART" + std::to_string(n++) + "_TEST";
        std::vector<AniDef> anis = c.mobAnis;
        anis.push_back({"S_S0", ""});
        MakeProto(name.c_str(), {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, anis);
        auto* mob = Mob<oCMobInter>((name + ".MDS").c_str(), zVECTOR3(1000, 0, 0));
        // With no character given, only the object's model can supply the transition, so the
        // result depends on the row alone.
        EXPECT_EQ(mob->CanChangeState(nullptr, 0, 1), c.allowed) << name;
    }
}

// ---- spots and access --------------------------------------------------------------------------------------

TEST_F(MobInterTest, BenchWaitsForBothSeats) {
    // Two spots make the bench need two users. One sits 60 units to the left and one 60 units to
    // the right of the middle.
    MakeMobModel("BENCH_TEST", {{"ZS_POS0_NPC", zVECTOR3(-60, 0, -80)}, {"ZS_POS1_NPC", zVECTOR3(60, 0, -80)}}, 1);
    auto* bench = Mob<oCMobInter>("BENCH_TEST.MDS", zVECTOR3(0, 0, 0));
    bench->PrepareSpots();
    EXPECT_EQ(bench->GetNpcsMax(), 2);
    EXPECT_EQ(bench->GetNpcsNeeded(), 2);
    bench->SetWorldPos(zVECTOR3(10, 0, 0));
    // Preparing the spots a second time must refresh them rather than append, so the count stays
    // at 2.
    bench->PrepareSpots();
    EXPECT_EQ(bench->GetNpcsMax(), 2);
    EXPECT_EQ(bench->GetSpots().size(), 2u);
    // 70 is 10 + 60, the bench's new x plus the offset of ZS_POS1_NPC. The first entry is
    // therefore not the first node given, so code must not take the index for the number in the
    // node's name.
    EXPECT_EQ(bench->GetSpots()[0].Position().x, 70.0f);  // the spots moved with the bench
    oCNpc* player = Player(zVECTOR3(-60, 0, -150));
    Enter(bench, player);
    EXPECT_EQ(player->QueryBodyState(), 11);  // BS_SIT by MOB_SIT
    input.held = {kKeyUp};
    // Ten passes with the forward key must not move the bench, since only one of the two needed
    // users is there.
    PlayerFrame(bench, player, 10);
    EXPECT_EQ(bench->GetState(), 0);  // one of two users
    // The second user is an NPC without keys. Once it sits, the player's held key alone moves the
    // bench for both.
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(80, 0, -150));
    Enter(bench, npc);
    EXPECT_EQ(bench->GetNpcsCurrent(), 2);
    int frames = 0;
    while (bench->GetState() != 1 && frames++ < 40) PlayerFrame(bench, player);
    EXPECT_EQ(bench->GetState(), 1);
}

TEST_F(MobInterTest, SpotSearchByDistanceWallsAndDistanceSpots) {
    MakeMobModel("DISTANT_TEST", {{"ZS_POS0_DIST", zVECTOR3(0, 0, -100)}}, 1);
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    // The spot is at z -100, so both characters stand about 200 units away. The distance refuses
    // the player but not the NPC.
    oCNpc* player = Player(zVECTOR3(0, 0, -300));
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(40, 0, -300));
    EXPECT_FALSE(chest->CanInteractWith(player));
    EXPECT_EQ(ScriptCalls(player), std::vector<std::string>{"PLAYER_MOB_TOO_FAR_AWAY"});
    EXPECT_TRUE(chest->CanInteractWith(npc));  // NPCs have no range limit
    // The refusal left its message function in the player's queue. It has to go, or the next check
    // of the queue would find two calls.
    ClearQueue(player);
    // A distance spot is never too far.
    auto* ring = Mob<oCMobInter>("DISTANT_TEST.MDS", zVECTOR3(0, 0, 800));
    // The ring's spot is at z 700, so the player is 500 units away, much farther than where the
    // chest refused him. Only the _DIST ending of the node's name makes the difference.
    player->SetWorldPos(zVECTOR3(0, 0, 1200));
    EXPECT_TRUE(ring->CanInteractWith(player));
    // A spot behind a wall: the ray from the character hits it.
    player->SetWorldPos(zVECTOR3(0, 0, -140));
    player->SetWorldPos(zVECTOR3(0, 50, -140));
    // The wall stands at z -120, between the player at -140 and the spot at -100. At this distance
    // the spot is in reach, so the wall is the only reason left for a refusal.
    MakeWall(-120.0f);
    EXPECT_FALSE(chest->CanInteractWith(player));
    EXPECT_EQ(ScriptCalls(player), std::vector<std::string>{"PLAYER_MOB_WRONG_SIDE"});
}

TEST_F(MobInterTest, RequiredItemConditionAndReservation) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetUseWithItem("ITKE_KEY");
    const int key = game->GetGameParser().FindSymbolIndex("ITKE_KEY");
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    oCNpc* trader = Npc("NPC_TRADER", zVECTOR3(30, 0, -150));
    oCNpc* mage = Npc("NPC_MAGE", zVECTOR3(-30, 0, -150));
    // An NPC gets the item made for it; the player has to carry it.
    EXPECT_TRUE(chest->CanInteractWith(trader));
    ASSERT_NE(trader->QueryInteractItem(), nullptr);
    EXPECT_EQ(trader->QueryInteractItem()->GetInstanceIndex(), key);
    EXPECT_FALSE(chest->CanInteractWith(player));
    EXPECT_EQ(ScriptCalls(player), std::vector<std::string>{"PLAYER_MOB_MISSING_ITEM"});
    ClearQueue(player);
    // While the shrug animation runs the answer is still no, but no further message is queued, so
    // a held key does not pile them up.
    player->FetchModel()->PlayAniByName("T_DONTKNOW");
    EXPECT_FALSE(chest->CanInteractWith(player));
    EXPECT_TRUE(ScriptCalls(player).empty());
    player->CreateInvItems(key, 1);
    EXPECT_TRUE(chest->CanInteractWith(player));
    EXPECT_EQ(player->QueryInteractItem()->GetInstanceIndex(), key);
    // The condition runs with SELF bound to the asking character, then
    // SELF is bound back.
    chest->SetUseWithItem("");
    chest->SetConditionFunc("MAYUSE");
    // SELF is bound to a third character first. Had it been the trader or nothing, a missing
    // rebinding after the check could go unnoticed.
    game->GetGameParser().BindInstance("SELF", mage->GetScriptBlock());
    // -1 cannot be mistaken for the 0 the condition copies from the trader, so reading 0 proves
    // that the function ran. ALLOW is still 0, which makes it refuse.
    SetScriptInt("SELFSEEN", -1);
    EXPECT_FALSE(chest->CanInteractWith(trader));
    EXPECT_EQ(ScriptInt("SELFSEEN"), 0);  // the trader's ATTRIBUTE[3]
    EXPECT_EQ(game->GetGameParser().FindSymbol("SELF")->GetBoundObject(), mage->GetScriptBlock());
    SetScriptInt("ALLOW", 1);
    EXPECT_TRUE(chest->CanInteractWith(trader));
    // A reservation keeps other NPCs out for its time, never the player.
    chest->Reserve(20000.0f, trader);
    EXPECT_FALSE(chest->CanInteractWith(mage));
    EXPECT_FALSE(chest->IsAvailableFor(mage));
    EXPECT_TRUE(chest->IsAvailableFor(player));
    EXPECT_TRUE(chest->CanInteractWith(player));
    // The clock is moved by hand, one millisecond past the 20000 of the reservation, so no real
    // time passes.
    ztimer.totalMillis += 20001.0f;
    EXPECT_TRUE(chest->CanInteractWith(mage));
    EXPECT_EQ(chest->GetReservedNpc(), nullptr);
}

TEST_F(MobInterTest, BodyStateComesFromTheSchemeLists) {
    struct Case {
        const char* scheme;
        int bodyState;
    };
    // The lists hold plain scheme names, yet BED_FRONT matches the entry BED and DOOR_BACK the
    // entry DOOR, so an ending after the underscore does not matter. A scheme in none of the
    // lists, and an empty one, give 16.
    const Case cases[] = {{"BENCH", 11}, {"BED_FRONT", 12}, {"LADDER", 9}, {"DOOR_BACK", 15},
                          {"LEVER", 15}, {"CHEST", 16},     {"", 16}};
    for (const Case& c : cases) EXPECT_EQ(oCMobInter::BodyStateForScheme(c.scheme), c.bodyState) << c.scheme;
}

TEST_F(MobInterTest, MobRoutinesSwitchOnlyTheirScheme) {
    LoggingVob* lamp1 = Target("LAMP1");
    LoggingVob* lamp2 = Target("LAMP2");
    // Without a visual there is no name to take a scheme from, so the schemes are set by hand.
    auto* lever1 = Mob<oCMobInter>("", zVECTOR3(0, 0, 0));
    auto* lever2 = Mob<oCMobInter>("", zVECTOR3(100, 0, 0));
    auto* other = Mob<oCMobInter>("", zVECTOR3(200, 0, 0));
    lever1->SetScemeName("LEVER");
    lever2->SetScemeName("LEVER");
    other->SetScemeName("WHEEL");
    lever1->SetTriggerTarget("LAMP1");
    lever2->SetTriggerTarget("LAMP1");
    other->SetTriggerTarget("LAMP2");
    // The result is the number of objects switched. Both levers point at LAMP1, which gets one
    // trigger from each, and the wheel's lamp stays untouched.
    EXPECT_EQ(oCMobInter::ApplyMobRoutine(world, "LEVER", 1), 2);
    EXPECT_EQ(lamp1->log, "++");
    EXPECT_EQ(lamp2->log, "");
    // A pending wish is applied later by the same rule.
    other->SetMobRoutineState(1);
    oCMobInter::ApplyPendingMobRoutines(world);
    EXPECT_EQ(lamp2->log, "+");
    oCMobInter::ApplyPendingMobRoutines(world);
    EXPECT_EQ(lamp2->log, "+");
}

// ---- kinds --------------------------------------------------------------------------------------------------

TEST_F(MobInterTest, BedSideComesFromTheSpotName) {
    MakeMobModel("BED_FRONTTEST", {{"ZS_POS0_FRONT", zVECTOR3(0, 0, -100)}}, 1);
    MakeMobModel("BED_BACKTEST", {{"ZS_POS0_BACK", zVECTOR3(0, 0, -100)}}, 1);
    auto* front = Mob<oCMobBed>("BED_FRONTTEST.MDS", zVECTOR3(0, 0, 0));
    auto* back = Mob<oCMobBed>("BED_BACKTEST.MDS", zVECTOR3(0, 0, 1000));
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, -150));
    front->PrepareSpots();
    back->PrepareSpots();
    ASSERT_NE(front->SearchFreePosition(npc, 150), nullptr);
    // The bed's spot is at z 900 and the NPC at z -150, 1050 units apart, hence the wide search
    // range. The front bed's spot is only 50 away, so 150 is enough there.
    ASSERT_NE(back->SearchFreePosition(npc, 5000), nullptr);
    // The search for a spot is what sets the side, so it must come before the scheme is asked.
    // BED_FRONT is also the answer of a bed without a spot, which makes the back bed the telling
    // case.
    EXPECT_EQ(std::string(front->GetSchemeName().ToChar()), "BED_FRONT");
    EXPECT_EQ(std::string(back->GetSchemeName().ToChar()), "BED_BACK");
    oCMobBed& plain = Fresh<oCMobBed>();
    EXPECT_EQ(std::string(plain.GetSchemeName().ToChar()), "BED_FRONT");
}

TEST_F(MobInterTest, LadderStatesTopEntryAndJumpOff) {
    // A number in the model's name gives the steps, and the highest state is one less: LADDER_6
    // ends at 5.
    MakeMobModel("LADDER_6", {{"ZS_POS0", zVECTOR3(0, 0, -60)}}, 0);
    zCModelPrototype* tall = MakeProto("LADDER_TALL", {{"ZS_POS0", zVECTOR3(0, 520, -60)}}, {{"S_S0", ""}});
    // This name carries no number, so the model gets a box 550 units high, and the ladder is
    // expected to end at state 4.
    tall->bbox3D = zTAlignedBox3D(zVECTOR3(-20, 0, -20), zVECTOR3(20, 550, 20));
    auto* numbered = Mob<oCMobLadder>("LADDER_6.MDS", zVECTOR3(0, 0, 0));
    EXPECT_EQ(numbered->ComputeStateNum(), 5);
    auto* ladder = Mob<oCMobLadder>("LADDER_TALL.MDS", zVECTOR3(0, 0, 1000));
    EXPECT_EQ(ladder->ComputeStateNum(), 4);
    // The only spot lies high on the ladder: the climber starts at the top.
    oCNpc* player = Player(zVECTOR3(0, 520, 900));
    ladder->PrepareSpots();
    ASSERT_NE(ladder->SearchFreePosition(player, 5000), nullptr);
    EXPECT_EQ(ladder->GetState(), 4);
    // In the middle the action key jumps off.
    Enter(ladder, player);
    ASSERT_TRUE(ladder->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryBodyState(), 9);  // BS_CLIMB
    ladder->SetState(2);
    // A value far from any height used here. Without it the comparison after the jump could pass
    // on a height left from before.
    player->QueryAniCtrl()->SetFallStartY(-5000.0f);
    // The first pass shows the ladder all keys up, so the action key in the second pass counts as
    // a new press.
    ladder->Interact(player, false, false, false, false, false);
    ladder->Interact(player, true, false, false, false, false);
    EXPECT_FALSE(ladder->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryInteractMob(), nullptr);
    // The fall is measured from where he let go.
    EXPECT_EQ(player->QueryAniCtrl()->GetFallStartY(), player->GetWorldPos().y);
    // Letting go has to give the player back to physics, or he would hang in the air with the
    // falling animation running.
    EXPECT_TRUE(player->GetPhysicsEnabled());
    EXPECT_TRUE(player->FetchModel()->IsAnimationRunning("S_FALLDN"));
    EXPECT_FALSE(ladder->IsClimbReady());
}

TEST_F(MobInterTest, FireLightsByDamageAndGoesOutByUntrigger) {
    auto* fire = Mob<oCMobFire>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    // Lighting needs both an amount above 0 and the fire bit. The first hit lacks the bit, the
    // second the amount, and the third has both; the extra bit 2 in it does no harm.
    fire->OnDamage(nullptr, nullptr, 10.0f, 2, zVECTOR3(0, 0, 0));
    EXPECT_EQ(fire->GetState(), 0);
    fire->OnDamage(nullptr, nullptr, 0.0f, oCMobFire::kFireDamageBit, zVECTOR3(0, 0, 0));
    EXPECT_EQ(fire->GetState(), 0);
    fire->OnDamage(nullptr, nullptr, 10.0f, oCMobFire::kFireDamageBit | 2, zVECTOR3(0, 0, 0));
    EXPECT_EQ(fire->GetState(), 1);  // lit without a tree file: no tree
    EXPECT_EQ(fire->GetFireVobtree(), nullptr);
    // The untrigger goes through the event manager, the way another object would send it, rather
    // than straight to the method.
    fire->GetEventManager()->OnUntrigger(nullptr, nullptr);
    EXPECT_EQ(fire->GetState(), 0);
    oCMobFire* read = nullptr;
    RoundTrip(
        zARC_MODE_ASCII, 0, [&](zCArchiver& arc) { arc.WriteObject(fire); },
        [&](zCArchiver& arc) { read = arc.ReadObjectAs<oCMobFire>(nullptr); });
    ASSERT_NE(read, nullptr);
    // Neither the slot nor the tree name was set in this test, so these are the defaults, and they
    // have to pass through the archive as well.
    EXPECT_EQ(std::string(read->GetFireSlot().ToChar()), "BIP01 FIRE");
    EXPECT_EQ(std::string(read->GetFireVobtreeName().ToChar()), "FIRETREE_LARGE.VLK");
    read->Release();
}

TEST_F(MobInterTest, WheelFlipsFromAnyState) {
    auto* wheel = Mob<oCMobWheel>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    EXPECT_EQ(wheel->GetStateNum(), 16);
    // State 5 lies between the two ends. A trigger goes to 1 and not on to 6, and an untrigger
    // goes to 0, wherever the wheel stood.
    wheel->SetState(5);
    wheel->OnTrigger(wheel, wheel);
    EXPECT_EQ(wheel->GetState(), 1);
    wheel->OnUntrigger(wheel, wheel);
    EXPECT_EQ(wheel->GetState(), 0);
}

// Each trigger of the dummy generator puts a new, awake arrow with an arrow
// AI of its own at the top of its world.
TEST_F(MobInterTest, TheDummyGeneratorMakesAnArrowWithAnArrowAIPerTrigger) {
    auto* generator = new oCDummyVobGenerator();
    world->InsertVob(generator);
    owned.push_back(generator);
    // Collects the arrows by their object name. The wanted name is put into upper case first,
    // since that is the form it has on the items.
    const auto arrows = [this] {
        std::vector<oCItem*> found;
        for (oCItem* item : world->GetItemList())
            if (item->GetObjectName() == zSTRING("Pfeil von Dummy-Generator").Upper()) found.push_back(item);
        return found;
    };
    std::vector<oCItem*> before = arrows();
    ASSERT_TRUE(before.empty());
    for (size_t n = 1; n <= 2; ++n) {
        generator->GetEventManager()->OnTrigger(generator, generator);
        const std::vector<oCItem*> made = arrows();
        ASSERT_EQ(made.size(), n);
        oCItem* arrow = nullptr;
        // The list's order is not relied on: the new arrow is the one that was not there before
        // this trigger.
        for (oCItem* item : made)
            if (std::find(before.begin(), before.end(), item) == before.end()) arrow = item;
        ASSERT_NE(arrow, nullptr);
        EXPECT_EQ(arrow->GetInstanceName(), "ARROW");
        EXPECT_EQ(arrow->GetAmount(), 1);
        EXPECT_FALSE(arrow->GetSleeping());
        EXPECT_EQ(arrow->GetHomeWorld(), world);
        EXPECT_NE(zDYNAMIC_CAST<oCAIArrow>(arrow->GetAI()), nullptr);
        // An AI shared by two arrows would steer both of them, so the new one is compared with
        // every earlier arrow.
        for (oCItem* earlier : before) EXPECT_NE(arrow->GetAI(), earlier->GetAI());
        before = made;
    }
}

TEST_F(MobInterTest, ItemSlotHoldsOneItemOfItsInstance) {
    // ZS_SLOT is the node the item is placed at, 80 units above the object's origin. ZS_POS0 is
    // the spot for the character.
    MakeMobModel("SLOT_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}, {"ZS_SLOT", zVECTOR3(0, 80, 0)}}, 1);
    auto* slot = Mob<oCMobItemSlot>("SLOT_TEST.MDS", zVECTOR3(0, 0, 0));
    auto* empty = Mob<oCMobItemSlot>("SLOT_TEST.MDS", zVECTOR3(500, 0, 0));
    auto* noNode = Mob<oCMobItemSlot>("CHEST_TEST.MDS", zVECTOR3(900, 0, 0));
    slot->SetUseWithItem("ITMI_GOLD");
    noNode->SetUseWithItem("ITMI_GOLD");
    // Makes an item from its script instance and hands that reference to `owned`, so the refused
    // items below are released too.
    auto item = [&](const char* instance) {
        auto* made = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        owned.push_back(made);
        return made;
    };
    const int gold = game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    // Three reasons for a refusal, one per line: no instance set on the slot, no ZS_SLOT node in
    // the model, and an item of another instance.
    EXPECT_EQ(empty->InsertItem(item("ITMI_GOLD")), 0);
    EXPECT_EQ(noNode->InsertItem(item("ITMI_GOLD")), 0);
    EXPECT_EQ(slot->InsertItem(item("ITMW_SWORD")), 0);
    oCItem* first = item("ITMI_GOLD");
    EXPECT_EQ(slot->InsertItem(first), 1);
    EXPECT_EQ(first->GetHomeWorld(), world);
    EXPECT_NEAR(first->GetWorldPos().y, 80.0f, 0.01f);
    // A filled slot no longer asks for an item, so its requirement is cleared. The next item is
    // refused although it is of the right instance, because the place is taken.
    EXPECT_EQ(slot->GetUseWithItem(), -1);
    EXPECT_EQ(slot->CountItems(gold), 1);
    EXPECT_EQ(slot->InsertItem(item("ITMI_GOLD")), 0);
    oCItem* taken = slot->RemoveItem();
    EXPECT_EQ(taken, first);
    EXPECT_EQ(first->GetHomeWorld(), nullptr);
    // RemoveItem gives the caller a reference along with the item, which has to be released. The
    // one in `owned` is separate and keeps the item alive until the end.
    taken->Release();
    EXPECT_EQ(slot->CountItems(gold), 0);
}

TEST_F(MobInterTest, ChestContentsComeFromTextOrSavegame) {
    auto* chest = new oCMobContainer();
    owned.push_back(chest);
    // Each entry bends the format once: lower case, a leading blank with no count, an unknown
    // instance, and a negative count. They give 3 gold, 1 sword, nothing and 1 apple, so three
    // stacks in all.
    chest->SetContains("itmi_gold:3, ITMW_SWORD,NOSUCHTHING:2,ITFO_APPLE:-4");
    const int gold = game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    const int sword = game->GetGameParser().FindSymbolIndex("ITMW_SWORD");
    const int apple = game->GetGameParser().FindSymbolIndex("ITFO_APPLE");
    oCMobContainer* fromWorld = nullptr;
    RoundTrip(
        zARC_MODE_ASCII, 0, [&](zCArchiver& arc) { arc.WriteObject(chest); },
        [&](zCArchiver& arc) { fromWorld = arc.ReadObjectAs<oCMobContainer>(nullptr); });
    ASSERT_NE(fromWorld, nullptr);
    owned.push_back(fromWorld);
    EXPECT_EQ(fromWorld->CountItems(gold), 3);
    EXPECT_EQ(fromWorld->CountItems(sword), 1);
    EXPECT_EQ(fromWorld->CountItems(apple), 1);
    EXPECT_EQ(fromWorld->GetItems().size(), 3u);
    // A savegame keeps the very items, not the contents text.
    auto* potion = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITPO_HEALTH"));
    potion->SetAmount(7);
    fromWorld->Insert(potion);
    // The chest holds a reference of its own after Insert, so the creating one can go.
    potion->Release();
    for (int mode : {zARC_MODE_BIN_SAFE, zARC_MODE_ASCII}) {
        oCMobContainer* saved = nullptr;
        RoundTrip(
            mode, 1, [&](zCArchiver& arc) { arc.WriteObject(fromWorld); },
            [&](zCArchiver& arc) { saved = arc.ReadObjectAs<oCMobContainer>(nullptr); });
        ASSERT_NE(saved, nullptr);
        owned.push_back(saved);
        // Three stacks from the text and the potion added by hand. The potion's amount of 7 could
        // not have come from the text, which does not name it.
        EXPECT_EQ(saved->GetItems().size(), 4u);
        EXPECT_EQ(saved->CountItems(game->GetGameParser().FindSymbolIndex("ITPO_HEALTH")), 7);
        EXPECT_EQ(saved->CountItems(gold), 3);
        // The order of the items has to survive as well, checked by the first one.
        EXPECT_EQ(saved->GetItems().front()->GetInstanceIndex(), fromWorld->GetItems().front()->GetInstanceIndex());
    }
}

// The version checksum a class's binary object chunks carry when the class
// itself has `version` (its bases their own), as the class registry forms it.
uint16_t VersionSumWith(const zCClassDef* classDef, uint16_t version) {
    zCCRC16 crc;
    // The walk goes from the class up to its root. The order matters, because a CRC over the same
    // versions in another order gives another sum.
    for (const zCClassDef* walk = classDef; walk; walk = walk->GetBaseClassDef()) {
        const uint16_t v = walk == classDef ? version : walk->GetArchiveVersion();
        // The low byte goes first, spelled out so that the sum does not depend on the machine's
        // byte order: version 1 is fed as 1, 0.
        const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
        crc.AddData(bytes, sizeof bytes);
    }
    return crc.GetValue();
}

// Chests and doors are of class version 1. What version 0 wrote (the same
// entries) still reads, worlds and savegames alike, also in the binary mode,
// where an object chunk carries its classes' version checksum; a checksum of
// no version the class reads is still skipped.
TEST_F(MobInterTest, ChestsAndDoorsOfTheEarlierVersionStillRead) {
    auto* chest = new oCMobContainer();
    auto* door = new oCMobDoor();
    owned.push_back(chest);
    owned.push_back(door);
    // The lock data sits in the common base of both classes, so one loop fills the chest and the
    // door.
    for (oCMobLockable* lockable : {static_cast<oCMobLockable*>(chest), static_cast<oCMobLockable*>(door)}) {
        EXPECT_EQ(lockable->GetClassDescriptor()->GetArchiveVersion(), 1);
        lockable->SetLocked(true);
        lockable->SetKeyInstance("ITKE_STOREROOM");
        lockable->SetPickLockStr("LRRL");
    }
    chest->SetContains("ITMI_GOLD:3");
    struct Case {
        const char* what;
        int mode;
        int savegame;
        int version;
        bool reads;
    };
    // Version 1 is the present one, so its row patches in the sum that is already there and checks
    // the patching itself. Version 2 is the one that must not be read.
    const Case cases[] = {
        {"binary world, version 0", zARC_MODE_BINARY, 0, 0, true},
        {"binary savegame, version 0", zARC_MODE_BINARY, 1, 0, true},
        {"binary world, version 1", zARC_MODE_BINARY, 0, 1, true},
        {"binary world, version 2", zARC_MODE_BINARY, 0, 2, false},
        {"text world, version 0", zARC_MODE_ASCII, 0, 0, true},
        {"text savegame, version 0", zARC_MODE_ASCII, 1, 0, true},
    };
    for (oCMobLockable* lockable : {static_cast<oCMobLockable*>(chest), static_cast<oCMobLockable*>(door)}) {
        const zCClassDef* def = lockable->GetClassDescriptor();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(def->GetClassName().ToChar()) + ", " + c.what);
            zCBuffer buffer(1024);
            zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, c.mode, c.savegame, 0);
            ASSERT_NE(out, nullptr);
            out->WriteObject(lockable);
            out->Close();
            out->Release();
            // The object chunk's version field stands before its index (4
            // bytes) and its empty name ("%" and a zero byte); the text modes
            // write the number into the chunk line.
            std::string bytes(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
            const std::string classText = def->GetClassName().ToChar() + std::string(":");
            // The class name followed by a colon marks the object's chunk, and the version is
            // found relative to it in both kinds of archive.
            const size_t at = bytes.find(classText);
            ASSERT_NE(at, std::string::npos);
            const uint16_t present = def->GetArchiveVersionSum();
            const uint16_t written = VersionSumWith(def, static_cast<uint16_t>(c.version));
            if (c.mode == zARC_MODE_BINARY) {
                // The offset is unsigned, so without this check `at - 8` could wrap to a huge
                // index.
                ASSERT_GE(at, 8u);
                // Counted back from the class text: 2 bytes of empty name, 4 of index and 2 of
                // version make 8.
                const size_t versionAt = at - 8;
                // Before anything is changed the field has to hold the present sum. If the chunk's
                // layout ever moves, the test stops here instead of overwriting other bytes.
                ASSERT_EQ(static_cast<uint16_t>(static_cast<uint8_t>(bytes[versionAt]) |
                                                static_cast<uint8_t>(bytes[versionAt + 1]) << 8),
                          present);
                bytes[versionAt] = static_cast<char>(written & 0xFF);
                bytes[versionAt + 1] = static_cast<char>(written >> 8);
            } else {
                // The blanks on both sides keep the search from hitting the same digits inside a
                // longer number.
                const std::string from = " " + std::to_string(present) + " ";
                const size_t number = bytes.find(from, at);
                ASSERT_NE(number, std::string::npos);
                bytes.replace(number, from.size(), " " + std::to_string(written) + " ");
            }
            // Sized after the change, because in text the new number can have more or fewer digits
            // than the old one.
            zCBuffer patched(static_cast<uint32_t>(bytes.size()));
            patched.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
            patched.Rewind();
            zCArchiver* in = zarcFactory.OpenReadBuffer(patched);
            ASSERT_NE(in, nullptr);
            auto* read = in->ReadObjectAs<oCMobLockable>(nullptr);
            in->Close();
            in->Release();
            if (!c.reads) {
                EXPECT_EQ(read, nullptr);
                // An object that was read against expectation still has to be released.
                if (read) read->Release();
                continue;
            }
            ASSERT_NE(read, nullptr);
            owned.push_back(read);
            EXPECT_EQ(read->GetClassDescriptor(), def);
            EXPECT_TRUE(read->IsLocked());
            EXPECT_EQ(read->GetKeyInstance(), "ITKE_STOREROOM");
            EXPECT_EQ(read->GetPickLockStr(), "LRRL");
            auto* readChest = zDYNAMIC_CAST<oCMobContainer>(read);
            // The chest was given only its contents text, which becomes items when a world is
            // read. A savegame stores the items themselves, and this chest had none.
            if (readChest && !c.savegame)
                EXPECT_EQ(readChest->CountItems(game->GetGameParser().FindSymbolIndex("ITMI_GOLD")), 3);
        }
    }
}

// ---- the player's keys -------------------------------------------------------------------------------

TEST_F(MobInterTest, PlayerStartsUseByFocusAndWeaponKeyBreaksOff) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetScemeName("CHEST");
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    player->AssignFocusVob(chest);
    oCAIHuman* ai = player->QueryAniCtrl();
    ASSERT_NE(ai, nullptr);
    // The key has to be both held and newly pressed, as on the first frame of a real key press.
    input.held = {kKeyAction};
    input.pressed = {kKeyAction};
    EXPECT_TRUE(ai->FocusActionKey());
    EXPECT_EQ(oCAIHuman::GetMobUseTimer(), 3000.0f);
    // The key is let go before the frame that handles the start, so the held key cannot step the
    // chest as well.
    input.held.clear();
    Frame();
    ASSERT_TRUE(chest->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryInteractMob(), chest);
    EXPECT_TRUE(ai->MobKeys());
    EXPECT_EQ(oCAIHuman::GetMobUseTimer(), 100.0f);  // broadcast at once
    EXPECT_EQ(std::string(ai->MobCameraMode().ToChar()), "CAMMODMOBDEFAULT");
    input.held = {kKeyWeapon};
    // The camera mode is already empty while the chest is still in use: the held weapon key alone
    // decides that. Only MobKeys below really breaks the use off.
    EXPECT_TRUE(ai->MobCameraMode().IsEmpty());
    EXPECT_FALSE(ai->MobKeys());
    EXPECT_FALSE(chest->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryInteractMob(), nullptr);
    EXPECT_EQ(chest->GetNpcsCurrent(), 0);
}

TEST_F(MobInterTest, StandingUpEndsTheUse) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, -150));
    Enter(chest, npc);
    ASSERT_TRUE(chest->IsOccupiedBy(npc));
    // The use ends within the call; no frame runs before the checks.
    npc->StandUp(false, true);
    EXPECT_FALSE(chest->IsOccupiedBy(npc));
    EXPECT_EQ(npc->QueryInteractMob(), nullptr);
    EXPECT_EQ(chest->GetNpcsCurrent(), 0);
}

TEST_F(MobInterTest, NpcUsesObjectToStateAndLeaves) {
    LoggingVob* door = Target("DOOR3");
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetScemeName("CHEST");
    chest->SetTriggerTarget("DOOR3");
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, -150));
    // UseMobToState is asked once per frame and answers true when the wish is fulfilled. The first
    // loop therefore covers taking the spot and the step to 1, the second the step back, and -1
    // means leaving.
    int frames = 0;
    while (!chest->UseMobToState(npc, 1) && frames++ < 80) Frame();
    EXPECT_EQ(chest->GetState(), 1);
    EXPECT_EQ(door->log, "+");
    frames = 0;
    while (!chest->UseMobToState(npc, 0) && frames++ < 80) Frame();
    EXPECT_EQ(chest->GetState(), 0);
    frames = 0;
    while (!chest->UseMobToState(npc, -1) && frames++ < 80) Frame();
    // Two more frames let the leaving finish before the spot counts as free.
    Frame(2);
    EXPECT_FALSE(chest->IsOccupiedBy(npc));
}

// ---- NPCs using objects through their messages -------------------------------------------------------

class MobUseMessageTest : public MobInterTest {
protected:
    // With a target the scheme is ignored. Without one the message carries the scheme, and an
    // empty scheme refers to the object the NPC is already using.
    void Use(oCNpc* npc, zCVob* target, const char* scheme, int state) {
        auto* msg = target ? new oCMsgManipulate(oCMsgManipulate::EV_USEMOB, target, state)
                           : new oCMsgManipulate(oCMsgManipulate::EV_USEMOB, zSTRING(scheme), state);
        npc->GetEventManager()->ReceiveMessage(msg, npc);
    }
    // Runs frames until the NPC's queue is empty and tells whether it became so. The queue is
    // looked at before each frame, so an idle NPC costs none, and a missing manager counts as
    // idle.
    bool RunUntilIdle(oCNpc* npc, int maxFrames = 200) {
        zCEventManager* manager = npc->GetEventManager(1);
        for (int i = 0; i < maxFrames; ++i) {
            if (!manager || manager->CountMessages() == 0) return true;
            Frame();
        }
        return manager->CountMessages() == 0;
    }
};

TEST_F(MobUseMessageTest, UseMobFindsTheObjectBySchemeStepsItAndLeaves) {
    LoggingVob* door = Target("DOOR3");
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetScemeName("CHEST");
    chest->SetTriggerTarget("DOOR3");
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, -150));
    // The scheme is found whatever its case; the object is kept for the NPC.
    Use(npc, nullptr, "chest", 1);
    // One frame is enough for the search to find the chest and reserve it, long before the state
    // is reached.
    Frame();
    EXPECT_EQ(chest->GetReservedNpc(), npc);
    ASSERT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(chest->GetState(), 1);
    EXPECT_EQ(door->log, "+");
    // The message ends when the state is reached, but the use does not: the NPC stays on the chest
    // until a message with -1 comes.
    EXPECT_EQ(npc->QueryInteractMob(), chest);
    // Without a target the object in use is stepped: back down, then off it.
    Use(npc, nullptr, "", 0);
    ASSERT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(chest->GetState(), 0);
    EXPECT_EQ(door->log, "+-");
    Use(npc, nullptr, "", -1);
    ASSERT_TRUE(RunUntilIdle(npc));
    Frame(2);
    EXPECT_FALSE(chest->IsOccupiedBy(npc));
    EXPECT_EQ(npc->QueryInteractMob(), nullptr);
}

TEST_F(MobUseMessageTest, UseMobEndsAtOnceWhenTheObjectRefusesOrIsMissing) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetScemeName("CHEST");
    LoggingVob* plain = Target("PLAIN");
    oCNpc* trader = Npc("NPC_TRADER", zVECTOR3(0, 0, -150));
    oCNpc* mage = Npc("NPC_MAGE", zVECTOR3(30, 0, -150));
    struct Case {
        const char* what;
        zCVob* target;
        const char* scheme;
    };
    const Case cases[] = {
        {"reserved by another NPC", chest, ""},
        {"no object of the scheme near", nullptr, "BED"},
        {"a target that is no interactive object", plain, ""},
    };
    // The reservation holds through all rows and belongs to somebody else, so the trader must
    // neither use the chest nor take the reservation over.
    chest->Reserve(20000.0f, mage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(trader, c.target, c.scheme, 1);
        // Three frames at most: a refused message has to end at once, or it would block what
        // stands behind it in the queue.
        EXPECT_TRUE(RunUntilIdle(trader, 3));
        EXPECT_FALSE(chest->IsOccupiedBy(trader));
        EXPECT_EQ(chest->GetState(), 0);
    }
    EXPECT_EQ(chest->GetReservedNpc(), mage);
    // Once the reservation ran out the same message uses the object.
    ztimer.totalMillis += 20001.0f;
    Use(trader, chest, "", 1);
    ASSERT_TRUE(RunUntilIdle(trader));
    EXPECT_EQ(chest->GetState(), 1);
}

TEST_F(MobUseMessageTest, BreakingOffReleasesTheObjectTheTalkAndTheWalk) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetScemeName("CHEST");
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, -150));
    oCNpc* partner = Npc("NPC_MAGE", zVECTOR3(100, 0, -150));
    Enter(chest, npc);
    ASSERT_TRUE(chest->IsOccupiedBy(npc));
    // Gives the NPC a conversation and a walk on top of the object, so that one call has three
    // things to end. The partner has to be released from the talk as well.
    npc->SetTalkPartner(partner);
    npc->rbt.targetPos = zVECTOR3(500, 0, 500);
    npc->BreakOffActivities(false, false);
    EXPECT_FALSE(chest->IsOccupiedBy(npc));
    EXPECT_EQ(chest->GetNpcsCurrent(), 0);
    EXPECT_EQ(npc->QueryInteractMob(), nullptr);
    EXPECT_EQ(npc->GetTalkPartner(), nullptr);
    EXPECT_EQ(partner->GetTalkPartner(), nullptr);
    // The walk's target goes back to the origin, so the NPC does not set off again towards the old
    // one.
    EXPECT_EQ(npc->rbt.targetPos.x, 0.0f);
    // Another NPC can use the object at once.
    EXPECT_TRUE(chest->CanInteractWith(partner));
}

}  // namespace
}  // namespace mobtest

namespace mobtest {
namespace {

// Seeds of the mob fuzz target: every class written in each archive mode,
// chests also as savegames. First byte 0: read as a focusable object, 1: as
// any world object.
TEST_F(MobTest, WritesFuzzSeeds) {
    // Writing files is not part of a normal run, so without the variable the test is skipped
    // before it creates anything.
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    const std::filesystem::path folder = std::filesystem::path(dir) / "mobs";
    std::filesystem::create_directories(folder);
    // The model has to exist before the visuals are set below. It needs both nodes, the spot for a
    // character and ZS_SLOT, without which the slot would refuse the gold.
    MakeMobModel("CHEST_SEED", {{"ZS_POS0_NPC", zVECTOR3(0, 0, -100)}, {"ZS_SLOT", zVECTOR3(0, 50, 0)}}, 1);
    auto* chest = new oCMobContainer();
    chest->SetContains("ITMI_GOLD:3,ITMW_SWORD");
    chest->SetLocked(true);
    chest->SetKeyInstance("ITKE_KEY");
    chest->SetPickLockStr("LRRL");
    auto* gold = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITMI_GOLD"));
    // The same gold item goes into the chest here and into the slot below. The creating reference
    // is dropped only after both have taken it.
    chest->Insert(gold);
    auto* slot = new oCMobItemSlot();
    slot->SetUseWithItem("ITMI_GOLD");
    slot->SetVisual(zSTRING("CHEST_SEED.MDS"));
    world->InsertVob(slot);
    slot->InsertItem(gold);
    gold->Release();
    auto* mob = new oCMOB();
    mob->SetStoredFocusName("Alte Truhe");
    mob->SetOwner("NPC_TRADER", "GIL_SMITH");
    auto* inter = new oCMobInter();
    inter->SetVisual(zSTRING("CHEST_SEED.MDS"));
    inter->SetTriggerTarget("DOOR");
    inter->SetConditionFunc("MAYUSE");
    inter->SetOnStateFunc("OPENCHEST");
    // The table holds the one reference each `new` gave, and the loop at the end releases it. An
    // object added here needs no other cleaning up.
    const std::pair<const char*, zCObject*> objects[] = {{"mob", mob},
                                                         {"inter", inter},
                                                         {"chest", chest},
                                                         {"slot", slot},
                                                         {"bed", new oCMobBed()},
                                                         {"ladder", new oCMobLadder()},
                                                         {"fire", new oCMobFire()},
                                                         {"wheel", new oCMobWheel()},
                                                         {"switch", new oCMobSwitch()},
                                                         {"door", new oCMobDoor()}};
    for (const auto& [name, object] : objects) {
        for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE, zARC_MODE_ASCII_PROPS}) {
            for (int savegame = 0; savegame < 2; ++savegame) {
                // Only the chest and the slot carry items, so only they are written as savegames
                // too. That makes 8 * 4 + 2 * 8 = 48 files.
                if (savegame && std::string(name) != "chest" && std::string(name) != "slot") continue;
                zCBuffer buffer(4096);
                zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, savegame, 0);
                out->WriteObject(object);
                out->Close();
                out->Release();
                const std::string file =
                    std::string(name) + "_" + zARC_MODE_NAMES[mode].ToChar() + (savegame ? "_SAVE" : "");
                // Binary mode keeps line ends as they are; a translated byte would shift
                // everything behind it in the archive.
                std::ofstream stream(folder / file, std::ios::binary);
                // This byte comes before the archive and is not part of it, so a reader has to
                // take it off first. Only the plain object gets a 1.
                stream.put(std::string(name) == "mob" ? 1 : 0);
                stream.write(reinterpret_cast<const char*>(buffer.GetDataPtr()),
                             static_cast<std::streamsize>(buffer.GetUsedBytes()));
            }
        }
    }
    // The slot was put into the world for the insertion and has to leave it before the last
    // reference goes.
    slot->LeaveWorld();
    for (const auto& entry : objects) entry.second->Release();
}

}  // namespace
}  // namespace mobtest

// Triggers: forwarding, filters, counts, retrigger wait, fire delay, the
// enable switches and the archive form.
#include "engine/world/tests/vobs_testsupport.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zVobMisc.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vtest;
using Events = std::vector<std::string>;

namespace {

// Each test gets a world with two receivers both named DOOR, four possible activators and one
// trigger aimed at DOOR. The fixture gives up its own references, so the plain pointers here stay
// valid only as long as the world holds the vobs. A test acts on the trigger and reads the result
// from the doors with Taken.
class TriggerTest : public testing::Test {
public:
    void SetUp() override {
        // The clock is a global shared with other tests, so TearDown has to put both values back.
        savedTotal = ztimer.totalMillis;
        savedFrame = ztimer.frameMillis;
        // A fixed start makes the waits exact: a 5 s wait begun now ends at 15000 ms.
        ztimer.totalMillis = 10000.0f;
        InstallEventManagers();
        world = new zCWorld();
        for (int i = 0; i < 2; ++i) {
            doors[i] = new Receiver();
            doors[i]->AssignName("DOOR");
            world->InsertVob(doors[i]);
            // This drops the creation reference. The world's reference keeps the door alive until
            // TearDown releases the world.
            doors[i]->Release();
        }
        player = Character("PLAYER", 1);
        npc = Character("NPC", 2);
        chest = Character("CHEST", 0);
        chestLid = Character("CHEST_LID", 0);
        trigger = new zCTrigger();
        trigger->AssignName("TRIG");
        trigger->SetTriggerTarget("DOOR");
        world->InsertVob(trigger);
        trigger->Release();
    }
    void TearDown() override {
        world->Release();
        ztimer.totalMillis = savedTotal;
        ztimer.frameMillis = savedFrame;
    }
    // The kind decides which filter bit applies: 1 counts as the player, 2 as an NPC and 0 as a
    // plain object. The returned pointer is borrowed from the world.
    Receiver* Character(const char* name, int kind) {
        auto* vob = new Receiver();
        vob->AssignName(name);
        vob->characterKind = kind;
        world->InsertVob(vob);
        vob->Release();
        return vob;
    }
    // Runs whole frames of the given length through the world's active vobs.
    void RunFrames(int count, float millis) {
        // The clock moves on before the vobs are processed, so each frame sees the time at its
        // end. Ten frames of 100 ms add up to 1 s.
        for (int i = 0; i < count; ++i) {
            ztimer.frameMillis = millis;
            ztimer.totalMillis += millis;
            world->ProcessActiveVobs();
        }
    }
    // Returns what the doors received since the last call and empties both lists, so each check
    // sees only its own step. A test that wants to ignore events so far calls it and drops the
    // result.
    Events Taken() {
        Events all = doors[0]->events;
        EXPECT_EQ(doors[0]->events, doors[1]->events) << "every vob of the target name gets the event";
        doors[0]->events.clear();
        doors[1]->events.clear();
        return all;
    }

    float savedTotal = 0, savedFrame = 0;
    zCWorld* world = nullptr;
    Receiver* doors[2] = {};
    Receiver *player = nullptr, *npc = nullptr, *chest = nullptr, *chestLid = nullptr;
    zCTrigger* trigger = nullptr;
};

TEST(EventCommonTest, SubTypesAndNames) {
    auto* message = new zCEventCommon();
    EXPECT_EQ(message->GetSubType(), 0);
    EXPECT_TRUE(message->IsNetworked());
    // Valid subtypes are 0 to 3. Subtype 3 has an empty name, and index 4, one past the end, must
    // give an empty name too.
    EXPECT_EQ(message->CountSubTypes(), 4);
    const char* names[] = {"ENABLE", "DISBLE", "TOGGLE_ENABLED", "", ""};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(message->SubTypeName(i), zSTRING(names[i])) << i;
    message->Release();
}

TEST_F(TriggerTest, ConstructionDefaults) {
    EXPECT_EQ(trigger->filterFlags, 0x3F);
    EXPECT_EQ(trigger->flags, 0x07);
    EXPECT_TRUE(trigger->IsEnabled());
    // A count of -1 does not run out: the forwarding test below activates such a trigger several
    // times.
    EXPECT_EQ(trigger->GetCountCanBeActivated(), -1);
    EXPECT_FALSE(trigger->GetCollDetStat());
    EXPECT_TRUE(trigger->GetCollDetDyn());
    EXPECT_TRUE(trigger->GetShowVisual());
    EXPECT_TRUE(trigger->GetIgnoredByTraceRay());
    EXPECT_EQ(trigger->GetCollObjectKind(), &zCCollObjectBoxPassThrough::kind);
    EXPECT_EQ(*trigger->TargetNameAt(0), zSTRING("DOOR"));
    // The trigger has one target, so index 1 is already past the end and yields null.
    EXPECT_EQ(trigger->TargetNameAt(1), nullptr);
}

TEST_F(TriggerTest, DefaultTriggerForwardsTouchAndUntouchOfThePlayer) {
    trigger->OnTouch(player);
    // An entry reads as T for trigger or U for untrigger, then the sending vob, then the
    // activator. The trigger names itself as the sender.
    EXPECT_EQ(Taken(), Events({"T TRIG PLAYER"}));
    trigger->OnUntouch(player);
    EXPECT_EQ(Taken(), Events({"U TRIG PLAYER"}));
    // Through the event manager, as the movement phase delivers touches.
    trigger->GetEventManager()->OnTouch(npc);
    EXPECT_EQ(Taken(), Events({"T TRIG NPC"}));
    // A null activator passes the filter and is sent on as null.
    trigger->OnTrigger(nullptr, nullptr);
    EXPECT_EQ(Taken(), Events({"T TRIG -"}));
}

TEST_F(TriggerTest, BaseForwardsUnfiltered) {
    // The subclass adds nothing, so the events below come from the base class alone.
    class Relay : public zCTriggerBase {};
    auto* relay = new Relay();
    relay->AssignName("RELAY");
    relay->SetTriggerTarget("DOOR");
    world->InsertVob(relay);
    // The chest does not show up in the result: the relay puts itself in as sender and passes on
    // only the activator.
    relay->OnTrigger(chest, player);
    relay->OnUntrigger(chest, npc);
    // On a touch the base names the toucher as both sender and activator, giving "T NPC NPC",
    // where zCTrigger would name itself as the sender.
    relay->OnTouch(npc);
    relay->OnUntouch(player);
    EXPECT_EQ(Taken(), Events({"T RELAY PLAYER", "U RELAY NPC", "T NPC NPC", "U PLAYER PLAYER"}));
    relay->SetTriggerTarget("");
    relay->OnTrigger(chest, player);
    // The relay has kept its creation reference, unlike the fixture's vobs, so it can still be
    // used after leaving the world.
    world->DetachVob(relay);
    relay->SetTriggerTarget("DOOR");
    relay->OnTrigger(chest, player);  // outside a world: no targets
    EXPECT_TRUE(Taken().empty());
    relay->Release();
}

TEST_F(TriggerTest, WhoMayActivate) {
    // With an empty name the kind bits decide. A name lets in a vob that the kind bits would
    // refuse, as the chest shows with only the PC bit set. It must match in full, so CHEST_LID
    // fails against CHEST.
    struct Case {
        uint8_t filter;
        const char* vobName;
        Receiver* TriggerTest::*who;
        bool fires;
    } cases[] = {
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC, "", &TriggerTest::npc, false},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC, "", &TriggerTest::player, true},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC, "", &TriggerTest::chest, false},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC, "CHEST", &TriggerTest::chest, true},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC, "CHEST", &TriggerTest::chestLid, false},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_NPC, "", &TriggerTest::npc, true},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_OBJECT, "", &TriggerTest::chest, true},
        {zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_OBJECT, "", &TriggerTest::player, false},
        {zCTrigger::zFILTER_PC, "", &TriggerTest::player, false},  // touches not handled
    };
    for (const Case& c : cases) {
        // The rows share one trigger, so both the filter and the name are set anew each time.
        trigger->filterFlags = c.filter;
        trigger->respondToVobName = c.vobName;
        Receiver* who = this->*c.who;
        trigger->OnTouch(who);
        EXPECT_EQ(Taken().size(), c.fires ? 1u : 0u) << int(c.filter) << " " << c.vobName << " " << Receiver::NameOf(who);
    }
}

TEST_F(TriggerTest, DamageMustExceedTheThreshold) {
    trigger->damageThreshold = 5.0f;
    const struct {
        float damage;
        bool fires;
    } cases[] = {{5.0f, false}, {5.01f, true}, {0.0f, false}, {-3.0f, false}};
    for (const auto& c : cases) {
        // The activator sent on is the second argument, the player, and not the NPC passed first.
        trigger->OnDamage(npc, player, c.damage, 1, zVECTOR3(0, 0, 0));
        EXPECT_EQ(Taken(), c.fires ? Events({"T TRIG PLAYER"}) : Events()) << c.damage;
    }
    // The comparison is strict, so with a threshold of 0 a damage of 0 still does not exceed it.
    trigger->damageThreshold = 0.0f;
    trigger->OnDamage(npc, player, 0.0f, 1, zVECTOR3(0, 0, 0));
    EXPECT_TRUE(Taken().empty()) << "no damage never activates";
}

TEST_F(TriggerTest, CountLimitsActivationsUntilReadAgain) {
    trigger->numCanBeActivated = 2;
    // Reading the trigger back from its own archive loads the running count from
    // numCanBeActivated, here 2.
    ASSERT_TRUE(RoundTrip(trigger, trigger, zARC_MODE_ASCII));
    EXPECT_EQ(trigger->GetCountCanBeActivated(), 2);
    // The first two touches take the count from 2 to 0, and the third finds nothing left.
    for (int i = 0; i < 3; ++i) trigger->OnTouch(player);
    EXPECT_EQ(Taken().size(), 2u);
    EXPECT_EQ(trigger->GetCountCanBeActivated(), 0);
    // Untouches are passed on whatever the count says.
    trigger->OnUntouch(player);
    EXPECT_EQ(Taken().size(), 1u);
    // Reading again refills the spent count from 0 to 2, so the next touch fires.
    ASSERT_TRUE(RoundTrip(trigger, trigger, zARC_MODE_BIN_SAFE));
    trigger->OnTouch(player);
    EXPECT_EQ(Taken().size(), 1u);
}

TEST_F(TriggerTest, RetriggerWait) {
    trigger->retriggerWaitSec = 5.0f;
    trigger->OnTouch(player);
    EXPECT_EQ(Taken().size(), 1u);
    // The touch at 10000 ms blocks the trigger until 15000. At 14999 it is still blocked, and at
    // exactly 15000 it fires, so the end of the wait is inclusive.
    ztimer.totalMillis += 4999.0f;
    trigger->OnTouch(player);
    EXPECT_TRUE(Taken().empty());
    ztimer.totalMillis += 1.0f;
    trigger->OnTouch(player);
    EXPECT_EQ(Taken().size(), 1u);
}

TEST_F(TriggerTest, FireDelayFiresLaterWithTheToucher) {
    trigger->fireDelaySec = 2.0f;
    trigger->numCanBeActivated = 3;
    ASSERT_TRUE(RoundTrip(trigger, trigger, zARC_MODE_ASCII));
    trigger->OnTouch(player);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(trigger->GetSavedOtherVob(), player);
    RunFrames(10, 100.0f);  // 1 s
    // Halfway through the 2 s delay the NPC's touch must neither fire nor replace the player as
    // the saved toucher.
    trigger->OnTouch(npc);
    trigger->OnUntouch(player);
    EXPECT_TRUE(Taken().empty()) << "touches and untouches wait while a fire is pending";
    // The count is spent when the trigger fires, not when it is touched: it stays 3 while the fire
    // is pending and drops to 2 afterwards.
    EXPECT_EQ(trigger->GetCountCanBeActivated(), 3);
    RunFrames(10, 100.0f);
    EXPECT_EQ(Taken(), Events({"T TRIG PLAYER"}));
    EXPECT_EQ(trigger->GetCountCanBeActivated(), 2);
    // Once fired, the trigger lets go of the saved toucher and goes back to sleep.
    EXPECT_EQ(trigger->GetSavedOtherVob(), nullptr);
    EXPECT_TRUE(trigger->GetSleeping());
}

TEST_F(TriggerTest, EnableMessages) {
    // The message goes straight to the handler, so its effect can be checked on the next line.
    auto send = [&](zCEventCommon::zTEventCommonSubType type) {
        auto* message = new zCEventCommon(type);
        trigger->HandleEventMessage(message, nullptr);
        message->Release();
    };
    send(zCEventCommon::zEVENT_TOGGLE_ENABLED);
    EXPECT_FALSE(trigger->IsEnabled());
    trigger->OnTouch(player);
    // A disabled trigger holds back untouches as well, while one with a spent count still passes
    // them on.
    trigger->OnUntouch(player);
    EXPECT_TRUE(Taken().empty());
    send(zCEventCommon::zEVENT_TOGGLE_ENABLED);
    EXPECT_TRUE(trigger->IsEnabled());
    send(zCEventCommon::zEVENT_RESET);
    EXPECT_TRUE(trigger->IsEnabled());
    // Switching off does not stop a delayed fire already running.
    trigger->fireDelaySec = 1.0f;
    trigger->OnTouch(npc);
    send(zCEventCommon::zEVENT_DISABLE);
    RunFrames(10, 100.0f);
    EXPECT_EQ(Taken(), Events({"T TRIG NPC"}));
    // This touch comes while the trigger is off, so it starts no delay and a full second passes
    // without an event.
    trigger->OnTouch(npc);
    RunFrames(10, 100.0f);
    EXPECT_TRUE(Taken().empty());
    send(zCEventCommon::zEVENT_ENABLE);
    EXPECT_TRUE(trigger->IsEnabled());
}

TEST_F(TriggerTest, ArchiveRoundTripsInEveryMode) {
    // The filter, the flags and the count differ from the constructor's 0x3F, 0x07 and -1, so a
    // field that is not read back shows up.
    trigger->filterFlags = zCTrigger::zFILTER_ON_DAMAGE | zCTrigger::zFILTER_NPC;
    trigger->flags = zCTrigger::zTRIGGER_SEND_UNTRIGGER;  // starts disabled
    trigger->respondToVobName = "CHEST";
    trigger->numCanBeActivated = 7;
    trigger->retriggerWaitSec = 1.5f;
    trigger->damageThreshold = 2.25f;
    trigger->fireDelaySec = 0.75f;
    trigger->SetTriggerTarget("mixedCase");
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE, zARC_MODE_BINARY, zARC_MODE_ASCII_PROPS}) {
        auto* copy = new zCTrigger();
        ASSERT_TRUE(RoundTrip(trigger, copy, mode)) << mode;
        // The target was set as mixedCase, and names come back in upper case.
        EXPECT_EQ(copy->GetTriggerTarget(), zSTRING("MIXEDCASE")) << mode;
        EXPECT_EQ(copy->filterFlags, trigger->filterFlags) << mode;
        // The mask compares bits 0 and 2 and leaves bit 1 out.
        EXPECT_EQ(copy->flags & 0x05, trigger->flags & 0x05) << mode;
        EXPECT_FALSE(copy->IsEnabled()) << mode;
        EXPECT_EQ(copy->respondToVobName, zSTRING("CHEST")) << mode;
        EXPECT_EQ(copy->numCanBeActivated, 7) << mode;
        // An ordinary archive starts the running count afresh from the configured 7. The savegame
        // form below keeps what is left instead.
        EXPECT_EQ(copy->GetCountCanBeActivated(), 7) << mode;
        EXPECT_FLOAT_EQ(copy->retriggerWaitSec, 1.5f) << mode;
        EXPECT_FLOAT_EQ(copy->damageThreshold, 2.25f) << mode;
        EXPECT_FLOAT_EQ(copy->fireDelaySec, 0.75f) << mode;
        copy->Release();
    }
}

TEST_F(TriggerTest, SavegameKeepsTheRemainingWaitAndCount) {
    trigger->retriggerWaitSec = 5.0f;
    trigger->numCanBeActivated = 4;
    ASSERT_TRUE(RoundTrip(trigger, trigger, zARC_MODE_ASCII));
    // This touch at 10000 ms sets the next possible time to 15000 and takes the count from 4 to 3.
    // The event itself is dropped by the next line.
    trigger->OnTouch(player);
    Taken();
    ztimer.totalMillis += 1000.0f;  // 4 s of the wait remain
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* copy = new zCTrigger();
        // The last argument selects the savegame form, so the copy must come back with the running
        // count of 3 rather than the configured 4.
        ASSERT_TRUE(RoundTrip(trigger, copy, mode, true)) << mode;
        EXPECT_FLOAT_EQ(copy->GetNextTimeTriggerable(), trigger->GetNextTimeTriggerable()) << mode;
        EXPECT_EQ(copy->GetCountCanBeActivated(), 3) << mode;
        EXPECT_TRUE(copy->IsEnabled()) << mode;
        copy->Release();
    }
    // A wait already over is stored as none.
    ztimer.totalMillis += 10000.0f;
    auto* copy = new zCTrigger();
    ASSERT_TRUE(RoundTrip(trigger, copy, zARC_MODE_ASCII, true));
    EXPECT_FLOAT_EQ(copy->GetNextTimeTriggerable(), 0.0f);
    copy->Release();
}

}  // namespace

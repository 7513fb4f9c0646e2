// Movers: the state machine and its behaviours, locking, sounds, keyframe
// motion and the archive form; and the way from a touched trigger to an
// opened door.
#include "engine/world/zMover.h"
#include "engine/audio/zSound.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/world/tests/vobs_testsupport.h"
#include "tests/support/log_testsupport.h"

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vtest;
using Strings = std::vector<std::string>;

namespace {

// Records "start <name> slot <n>", "play <name> slot <n> loop <m> -> <handle>"
// and "halt <handle>".
class RecordingSoundSystem : public zCSoundSystemDummy {
public:
    // Installs itself as the global sound system and keeps the one it replaces, so the destructor
    // can put it back. The fixture holds a recorder as a member, which means it is in place before
    // SetUp runs and still in place while TearDown releases the world.
    RecordingSoundSystem() : previous(g_soundSystem) { g_soundSystem = this; }
    ~RecordingSoundSystem() override { g_soundSystem = previous; }

    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override {
        zCSoundFX* fx = zCSoundSystemDummy::CreateSoundFromFile(fileName);
        // The effect carries its file name as its object name because PlaySound3D receives only
        // the effect; without this the "play" records could not tell which sound was meant.
        fx->SetObjectName(fileName);
        return fx;
    }
    int Start3DFromFile(const zSTRING& fileName, zCVob*, int slot, zTSound3DState*) override {
        calls.push_back("start " + std::string(fileName.ToChar()) + " slot " + std::to_string(slot));
        // Handles come from one counter shared with PlaySound3D, starting at 1. A one-shot start
        // followed by the moving loop therefore gives the loop handle 2, and expected handles in
        // the tests depend on every sound started before them.
        return ++lastHandle;
    }
    int PlaySound3D(zCSoundFX* effect, zCVob*, int slot, zTSound3DState* state) override {
        ++lastHandle;
        // A missing effect is written as "?" and a missing state as loop -1, so such a call shows
        // up as a mismatch in the expected strings instead of crashing the test.
        calls.push_back("play " + std::string(effect ? effect->GetObjectName().ToChar() : "?") + " slot " +
                        std::to_string(slot) + " loop " + std::to_string(state ? state->loopMode : -1) + " -> " +
                        std::to_string(lastHandle));
        return lastHandle;
    }
    // Halting uses up no handle; the number recorded here is matched against the "-> n" of an
    // earlier play record to show that the right loop was stopped.
    void Halt(const int& handle) override { calls.push_back("halt " + std::to_string(handle)); }

    std::vector<std::string> calls;
    int lastHandle = 0;

private:
    zCSoundSystem* previous;
};

// Builds one keyframe; the default quaternion is the identity, so tests that only care about
// position get keys without any turn.
zTMov3DKeyframe Key(float x, float y, float z, const zQUATERNION& q = zQUATERNION(0, 0, 0, 1)) {
    zTMov3DKeyframe key;
    key.pos = zVECTOR3(x, y, z);
    key.quat = q;
    return key;
}

// Fixture with a world, one closed door called DOOR that slides 300 cm along x, and a receiver,
// DOOR_DONE, that logs what the door sends to its target. Time advances only through RunFrames, so
// arrival frames can be worked out exactly.
class MoverTest : public testing::Test {
public:
    void SetUp() override {
        // The timer is a global shared with other tests, so its values are kept here and written
        // back in TearDown.
        savedTotal = ztimer.totalMillis;
        savedFrame = ztimer.frameMillis;
        ztimer.totalMillis = 1000.0f;
        InstallEventManagers();
        world = new zCWorld();
        done = new Receiver();
        done->AssignName("DOOR_DONE");
        world->InsertVob(done);
        // The world keeps its own reference after InsertVob, so the creating reference is given up
        // at once. The raw pointer stays usable only as long as the vob remains in the world.
        done->Release();
        mover = NewMover("DOOR", {Key(0, 0, 0), Key(300, 0, 0)});
    }
    void TearDown() override {
        world->Release();
        ztimer.totalMillis = savedTotal;
        ztimer.frameMillis = savedFrame;
    }
    // A two-state toggle mover with constant speed and linear motion.
    zCMover* NewMover(const char* name, const std::vector<zTMov3DKeyframe>& keys) {
        auto* m = new zCMover();
        m->AssignName(name);
        m->SetTriggerTarget("DOOR_DONE");
        m->SetKeyframes(keys);
        m->speedType = zMOVER_SPEED_CONST;
        m->posLerpType = zMOVER_LERP_LINEAR;
        m->sfxOpenStart = "DOOR_OPEN_START.WAV";
        m->sfxOpenEnd = "DOOR_OPEN_END.WAV";
        m->sfxMoving = "DOOR_MOVING.WAV";
        m->sfxCloseStart = "DOOR_CLOSE_START.WAV";
        m->sfxCloseEnd = "DOOR_CLOSE_END.WAV";
        m->sfxUnlock = "DOOR_UNLOCK.WAV";
        m->sfxUseLocked = "DOOR_LOCKED.WAV";
        world->InsertVob(m);
        m->Release();
        // Direction 0 puts the mover at rest on key 0, so each test begins with a door standing at
        // its first key whatever position the vob had before.
        m->StartMotion(0, 0);
        return m;
    }
    // Adds a named receiver to the world. The tests pass kind 1 for characters such as HERO and
    // THIEF, and kind 0 for a plain object such as GATE_KEY.
    Receiver* NewVob(const char* name, int kind) {
        auto* vob = new Receiver();
        vob->AssignName(name);
        vob->characterKind = kind;
        world->InsertVob(vob);
        vob->Release();
        return vob;
    }
    // Sets the frame time and moves the total time by the same amount before the world processes
    // its vobs, so motion, which goes by frame length, and stay-open deadlines, which are points
    // in total time, stay in step.
    void RunFrames(int count, float millis = 100.0f) {
        for (int i = 0; i < count; ++i) {
            ztimer.frameMillis = millis;
            ztimer.totalMillis += millis;
            world->ProcessActiveVobs();
        }
    }
    // Frames until the mover rests (at most `limit`); the number run.
    int RunUntilRest(int limit = 100) {
        int frames = 0;
        // Rest means an advance direction of zero, not sleep: a timed door waiting open has
        // stopped but is still awake. If the mover never stops, the loop ends at the limit and the
        // limit is returned.
        while (frames < limit && mover->GetAdvanceDir() != 0.0f) {
            RunFrames(1);
            ++frames;
        }
        return frames;
    }
    // Goes through the event manager, as a real trigger would, and gives the same vob as both
    // arguments; null stands for an activation by nobody in particular.
    void Trigger(zCVob* who = nullptr) { mover->GetEventManager()->OnTrigger(who, who); }
    void Untrigger(zCVob* who = nullptr) { mover->GetEventManager()->OnUntrigger(who, who); }
    // Returns the records since the last call and empties the list, so each check sees only its
    // own step. The handle counter is not reset, so later handles keep counting up.
    Strings TakeSounds() {
        Strings calls = sound.calls;
        sound.calls.clear();
        return calls;
    }
    // Hands over and clears what the target received. In these tests a door that arrives open
    // sends "T DOOR DOOR" and one that arrives closed sends "U DOOR DOOR".
    Strings TakeDone() {
        Strings events = done->events;
        done->events.clear();
        return events;
    }

    RecordingSoundSystem sound;
    float savedTotal = 0, savedFrame = 0;
    zCWorld* world = nullptr;
    Receiver* done = nullptr;
    zCMover* mover = nullptr;
};

// A character walks into a default trigger aimed at the door; the door opens
// at 0.3 cm/ms over 300 cm with 100 ms frames and arrives in the tenth frame,
// with its sounds, then tells its own target.
TEST_F(MoverTest, TouchedTriggerOpensTheDoor) {
    auto* trigger = new zCTrigger();
    trigger->AssignName("DOOR_TRIGGER");
    trigger->SetTriggerTarget("DOOR");
    trigger->SetWorldPos(zVECTOR3(0, 0, 500));
    trigger->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-50, -50, 450), zVECTOR3(50, 50, 550)));
    world->InsertVob(trigger);
    trigger->Release();
    Receiver* hero = NewVob("HERO", 1);
    hero->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10)));

    // The walk: each step moves the hero; the collision pass reports the
    // touch of the trigger's box to the trigger's event manager.
    bool touching = false;
    // The hero's box reaches 10 cm each way and the trigger's begins at z 450. At z 400 he spans
    // 390 to 410 and misses it; at z 450 he spans 440 to 460 and touches, which ends the walk.
    for (float z = 0; z <= 500 && !touching; z += 50) {
        hero->SetWorldPos(zVECTOR3(0, 0, z));
        if (hero->GetBBox3DWorld().IsIntersecting(trigger->GetBBox3DWorld())) {
            touching = true;
            trigger->GetEventManager()->OnTouch(hero);
        }
    }
    ASSERT_TRUE(touching);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    EXPECT_EQ(TakeSounds(), Strings({"start DOOR_OPEN_START.WAV slot 1", "play DOOR_MOVING.WAV slot 2 loop 1 -> 2"}));
    // The speed unit is the share of a segment covered per millisecond. The 300 cm segment counts
    // as 281.25 long, so at 0.3 the door needs 937.5 ms: nine frames of 100 ms fall short and the
    // tenth arrives.
    EXPECT_FLOAT_EQ(mover->GetMoveSpeedUnit(), 0.3f / 281.25f);

    for (int frame = 1; frame <= 9; ++frame) {
        RunFrames(1);
        ASSERT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING) << frame;
    }
    // After nine frames the parameter is about 0.96, which puts the door near x 288, and nothing
    // has been sent to the target because that happens only on arrival.
    EXPECT_GT(mover->GetWorldPos().x, 250.0f);
    EXPECT_TRUE(TakeDone().empty());
    RunFrames(1);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    EXPECT_FLOAT_EQ(mover->GetWorldPos().x, 300.0f);
    EXPECT_TRUE(mover->GetSleeping());
    // On opening, the moving loop is halted before the end sound starts; the closing arrival in
    // the toggle test records these two the other way round, and both orders are fixed by the
    // expected strings.
    EXPECT_EQ(TakeSounds(), Strings({"halt 2", "start DOOR_OPEN_END.WAV slot 1"}));
    EXPECT_EQ(TakeDone(), Strings({"T DOOR DOOR"}));
}

TEST_F(MoverTest, SegmentLengthApproximation) {
    // The expected lengths follow an approximation without a square root: 15/16 of the largest
    // axis difference plus 3/8 of the other two. For (100, 100, 100) that is 93.75 + 75 = 168.75,
    // and for (0, 40, -160) it is 150 + 15.
    const struct {
        zVECTOR3 delta;
        float length;
    } cases[] = {
        {zVECTOR3(300, 0, 0), 281.25f},
        {zVECTOR3(0, -300, 0), 281.25f},
        {zVECTOR3(100, 100, 100), 168.75f},
        {zVECTOR3(0, 40, -160), 150.0f + 15.0f},
    };
    for (const auto& c : cases) {
        // The first key is away from the origin and some deltas are negative, so the result has to
        // come from the absolute difference between the keys, not from their coordinates.
        mover->SetKeyframes({Key(10, 20, 30), Key(10 + c.delta.x, 20 + c.delta.y, 30 + c.delta.z)});
        mover->moveSpeed = 0.5f;
        // The speed unit belongs to the segment being travelled, so the motion has to be started
        // again after the keys or the speed change before it is read.
        mover->StartMotion(0, 1);
        EXPECT_FLOAT_EQ(mover->GetMoveSpeedUnit(), 0.5f / c.length) << c.length;
    }
    // Keys at one place: the turn decides; about one axis, 10 s per segment.
    const zQUATERNION small(0, std::sin(0.1f), 0, std::cos(0.1f));
    const zQUATERNION turn(0, std::sin(0.5f), 0, std::cos(0.5f));
    mover->SetKeyframes({Key(0, 0, 0, small), Key(0, 0, 0, turn)});
    mover->StartMotion(0, 1);
    EXPECT_NEAR(1.0f / mover->GetMoveSpeedUnit(), 10000.0f, 1.0f);
    const zQUATERNION roll(std::sin(0.5f), 0, 0, std::cos(0.5f));
    mover->SetKeyframes({Key(0, 0, 0, turn), Key(0, 0, 0, roll)});
    mover->StartMotion(0, 1);
    // moveSpeed is still 0.5 from the last table case, so the expected unit is 0.001, one segment
    // in 1000 ms. The two keys turn about different axes here, unlike the pair before.
    EXPECT_NEAR(mover->GetMoveSpeedUnit(), 0.5f / 500.0f, 1e-6f);
}

TEST_F(MoverTest, ToggleOpensReversesAndCloses) {
    Trigger();
    RunFrames(5);
    // Five frames at about 0.1067 per frame give a parameter near 0.533. The reversal must keep
    // this value, and the way back then takes the same five frames.
    const float halfway = mover->GetActKeyframeF();
    Trigger();  // reverses while opening
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSING);
    EXPECT_FLOAT_EQ(mover->GetActKeyframeF(), halfway);
    EXPECT_EQ(RunUntilRest(), 5);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSED);
    EXPECT_EQ(TakeDone(), Strings({"U DOOR DOOR"}));
    Trigger();
    RunUntilRest();
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    TakeSounds();
    Trigger();  // at rest open: closes
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSING);
    RunUntilRest();
    // Handle 8 counts all sounds since the test began, including those of the earlier opening and
    // closing, because clearing the list leaves the counter alone.
    EXPECT_EQ(TakeSounds(), Strings({"start DOOR_CLOSE_START.WAV slot 1", "play DOOR_MOVING.WAV slot 2 loop 1 -> 8",
                                     "start DOOR_CLOSE_END.WAV slot 1", "halt 8"}));
    EXPECT_FLOAT_EQ(mover->GetWorldPos().x, 0.0f);
}

TEST_F(MoverTest, TriggerControlledStaysOpenWhileTriggered) {
    mover->moverBehavior = zMOVER_2STATE_TRIGGER_CTRL;
    // Two triggers and one untrigger leave a count of one, so the door finishes opening and stays
    // there. Only the second untrigger brings the count to zero and starts the closing.
    Trigger();
    Trigger();
    Untrigger();
    RunUntilRest();
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    Untrigger();
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSING);
    RunUntilRest();
    // Reversed while still opening.
    Trigger();
    RunFrames(3);
    Untrigger();
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSING);
    // The count must be back at zero after each balanced pair; a leftover would keep the door open
    // through the next untrigger.
    EXPECT_EQ(mover->GetNumTriggerEvents(), 0);
}

TEST_F(MoverTest, OpenTimeClosesByItselfAndRestartsOnTrigger) {
    mover->moverBehavior = zMOVER_2STATE_OPEN_TIME;
    mover->stayOpenTimeSec = 2.0f;
    Trigger();
    RunUntilRest();
    ASSERT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    const float openedAt = ztimer.totalMillis;
    EXPECT_FLOAT_EQ(mover->GetStayOpenTimeDest(), openedAt + 2000.0f);
    // The waiting door has to stay awake, since it is its own frame processing that notices the
    // deadline.
    EXPECT_FALSE(mover->GetSleeping());
    RunFrames(15);  // T + 1500
    Trigger();
    // A trigger at rest open sets the deadline to now plus the full stay time: 1500 + 2000 = 3500
    // ms after opening. Nineteen more frames reach 3400 and the door is still open; the twentieth
    // reaches 3500 and it closes.
    EXPECT_FLOAT_EQ(mover->GetStayOpenTimeDest(), openedAt + 3500.0f);
    RunFrames(19);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    RunFrames(1);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSING);
}

// A character stands where a closing door goes (the door slides from x 300
// to 0; he stands at x 100): the door never shuts on him. Toggled or timed,
// it opens again; closed by the end of its triggers, it waits where it is.
// Once he has gone the door closes as before.
TEST_F(MoverTest, AClosingDoorDoesNotShutOnACharacter) {
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {});
    const struct {
        const char* what;
        int behavior;
        bool closeByTrigger;  // else by the end of the trigger or by time
        int blocked;  // the state while he stands there; -1: it opens and tries again
    } cases[] = {
        {"toggle", zMOVER_2STATE_TOGGLE, true, zMOVER_STATE_OPEN},
        {"open time", zMOVER_2STATE_OPEN_TIME, false, -1},
        {"trigger controlled", zMOVER_2STATE_TRIGGER_CTRL, false, zMOVER_STATE_CLOSING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own door. Trigger and Untrigger act through this pointer and not by
        // name, so sharing the name DOOR with the fixture's first mover does not matter.
        mover = NewMover("DOOR", {Key(0, 0, 0), Key(300, 0, 0)});
        mover->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-10, 0, -10), zVECTOR3(10, 200, 10)));
        mover->moverBehavior = c.behavior;
        mover->stayOpenTimeSec = 1.0f;
        Trigger();
        RunUntilRest();
        ASSERT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
        Receiver* hero = NewVob("HERO", 1);
        hero->SetCollDetDyn(true);
        // At x 100 the hero's box spans x 70 to 130, while the door's reaches 10 cm to each side
        // of its position, so a door sliding from 300 to 0 would run into him long before key 0.
        hero->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-30, 0, -30), zVECTOR3(30, 180, 30)));
        hero->SetWorldPos(zVECTOR3(100, 0, 0));
        if (c.closeByTrigger) {
            Trigger();
        } else if (c.behavior == zMOVER_2STATE_TRIGGER_CTRL) {
            Untrigger();
        }

        // Both facts are gathered over all 60 frames, not just at the end: a door that closed on
        // him and reopened would otherwise pass, and so would one that never tried to close.
        bool shut = false, closingSeen = false;
        for (int frame = 0; frame < 60; ++frame) {
            RunFrames(1);
            shut = shut || mover->GetBBox3DWorld().IsIntersecting(hero->GetBBox3DWorld());
            closingSeen = closingSeen || mover->GetMoverState() == zMOVER_STATE_CLOSING;
        }
        EXPECT_TRUE(closingSeen);
        EXPECT_FALSE(shut) << "the door closed on the character";
        EXPECT_NE(mover->GetMoverState(), zMOVER_STATE_CLOSED);
        if (c.blocked >= 0) {
            EXPECT_EQ(mover->GetMoverState(), c.blocked);
        }

        hero->SetWorldPos(zVECTOR3(100, 0, 500));
        // The toggled door came to rest open again, so it needs a new trigger. The timed door
        // retries on its own and the trigger-controlled one goes on closing, each well within 60
        // frames.
        if (c.closeByTrigger) Trigger();
        RunFrames(60);
        EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSED) << "the way is free";
        // The hero and the door leave the world before the next case, so they cannot block its
        // door. Neither pointer is used again until the loop assigns a new one.
        world->DetachVob(hero);
        world->DetachVob(mover);
    }
}

TEST_F(MoverTest, LockedMoverOpensOnlyForItsKey) {
    // With a key name set, the activating vob's name decides: any other vob only gets the locked
    // sound, while the matching one unlocks the door and opens it in the same activation.
    mover->moverLocked = 1;
    mover->respondToVobName = "GATE_KEY";
    Receiver* thief = NewVob("THIEF", 1);
    Receiver* key = NewVob("GATE_KEY", 0);
    Trigger(thief);
    EXPECT_EQ(TakeSounds(), Strings({"start DOOR_LOCKED.WAV slot 1"}));
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSED);
    Trigger(key);
    EXPECT_EQ(mover->moverLocked, 0);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    EXPECT_EQ(TakeSounds(), Strings({"start DOOR_UNLOCK.WAV slot 1", "start DOOR_OPEN_START.WAV slot 1",
                                     "play DOOR_MOVING.WAV slot 2 loop 1 -> 4"}));
    // Without a key name the first activation unlocks and opens.
    zCMover* second = NewMover("DOOR2", {Key(0, 0, 0), Key(0, 100, 0)});
    second->moverLocked = 1;
    second->GetEventManager()->OnTrigger(thief, thief);
    EXPECT_EQ(second->moverLocked, 0);
    EXPECT_EQ(second->GetMoverState(), zMOVER_STATE_OPENING);
}

TEST_F(MoverTest, TouchWhileMovingDamagesInsteadOfActivating) {
    Receiver* hero = NewVob("HERO", 1);
    mover->touchBlockerDamage = 10.0f;
    // Allowing touch activation makes the test meaningful: the same touch gives damage while the
    // door moves and toggles it once it rests, so the motion, not the filter, makes the
    // difference.
    mover->filterFlags |= zCTrigger::zFILTER_ON_TOUCH;
    Trigger();
    RunFrames(2);
    mover->GetEventManager()->OnTouch(hero);
    EXPECT_EQ(hero->events, Strings({"D DOOR 10 1"}));
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    RunUntilRest();
    mover->GetEventManager()->OnTouch(hero);  // at rest: activates
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_CLOSING);
}

TEST_F(MoverTest, SingleKeysFollowMessages) {
    mover->SetKeyframes({Key(0, 0, 0), Key(100, 0, 0), Key(200, 0, 0), Key(300, 0, 0)});
    mover->moverBehavior = zMOVER_NSTATE_SINGLE_KEYS;
    mover->StartMotion(0, 0);
    // Hands a message straight to the mover without a sender and releases the test's own reference
    // once it has been handled.
    auto send = [&](zCEventMover::zTEventMoverSubType type, int key = 0) {
        auto* message = new zCEventMover(type, key);
        mover->HandleEventMessage(message, nullptr);
        message->Release();
    };
    Trigger();
    EXPECT_EQ(mover->GetAdvanceDir(), 0.0f) << "activations are ignored";
    // The order of the cases matters, since each starts where the one before ended: from key 0
    // back to 3, from 3 on to 0, then directly to 2, and finally 99 is clamped to 3.
    const struct {
        zCEventMover::zTEventMoverSubType type;
        int key;
        int expected;
    } cases[] = {
        {zCEventMover::zEVENT_GOTO_KEY_PREV, 0, 3},  // below key 0: the last key
        {zCEventMover::zEVENT_GOTO_KEY_NEXT, 0, 0},  // past the last key: key 0
        {zCEventMover::zEVENT_GOTO_KEY_FIXED_DIRECTLY, 2, 2},
        {zCEventMover::zEVENT_GOTO_KEY_FIXED_DIRECTLY, 99, 3},  // clamped
    };
    for (const auto& c : cases) {
        send(c.type, c.key);
        RunUntilRest();
        EXPECT_EQ(mover->GetActKeyframe(), c.expected) << c.type;
        EXPECT_FLOAT_EQ(mover->GetWorldPos().x, 100.0f * c.expected) << c.type;
        // In this behaviour a mover at rest counts as open on whichever key it stands, key 0
        // included.
        EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    }
    send(zCEventMover::zEVENT_GOTO_KEY_FIXED_DIRECTLY, 0);
    RunFrames(1);
    send(zCEventMover::zEVENT_GOTO_KEY_FIXED_DIRECTLY, 3);  // ignored while moving
    RunUntilRest();
    EXPECT_EQ(mover->GetActKeyframe(), 0);
}

TEST_F(MoverTest, LoopWrapsAroundBothWays) {
    mover->SetKeyframes({Key(0, 0, 0), Key(100, 0, 0), Key(100, 100, 0), Key(0, 100, 0)});
    mover->moverBehavior = zMOVER_NSTATE_LOOP;
    // At this speed a 100 ms frame covers exactly one segment, so after three frames the mover is
    // at key 3 and the fourth takes it over the wrap to key 0.
    mover->moveSpeed = 0.9375f;  // 100 cm segments (93.75 long) in 100 ms
    Trigger();
    RunFrames(3);
    EXPECT_EQ(mover->GetActKeyframe(), 3);
    EXPECT_EQ(mover->GetNextKeyframe(), 0);
    RunFrames(1);
    EXPECT_NEAR(mover->GetActKeyframeF(), 0.0f, 1e-4f);
    RunFrames(1);
    EXPECT_NEAR(mover->GetWorldPos().x, 100.0f, 1e-3f);
    Trigger();  // reverse
    RunFrames(2);  // past key 0 backwards: the segment between key 3 and key 0
    EXPECT_GT(mover->GetActKeyframeF(), 3.0f);
    // The active key is the one being left and the next key the one ahead. Travelling backwards
    // over the wrap the pair is therefore 0 and 3, although the parameter lies above 3.
    EXPECT_EQ(mover->GetActKeyframe(), 0);
    EXPECT_EQ(mover->GetNextKeyframe(), 3);
    // Keys 0 and 3 share x 0, so this holds anywhere on the wrapping segment; the tolerance
    // absorbs the rounding of the added frame steps.
    EXPECT_NEAR(mover->GetWorldPos().x, 0.0f, 1e-2f);
    RunFrames(1);
    EXPECT_EQ(mover->GetActKeyframe(), 3);
    EXPECT_NEAR(mover->GetWorldPos().y, 100.0f, 1e-2f);
    // A loop has no arrival, so the state stays opening in both directions and the mover keeps
    // advancing.
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    EXPECT_NE(mover->GetAdvanceDir(), 0.0f);
}

TEST_F(MoverTest, SpeedCurvesEaseTheEnds) {
    // The fraction of the path at a quarter of the key parameter.
    auto at = [&](int keys, int speedType, float kf, float dir) {
        std::vector<zTMov3DKeyframe> list;
        for (int i = 0; i < keys; ++i) list.push_back(Key(100.0f * i, 0, 0));
        mover->SetKeyframes(list);
        mover->speedType = speedType;
        mover->StartMotion(kf, dir);
        mover->ApplyKeyframePose();
        return mover->GetWorldPos().x;
    };
    EXPECT_NEAR(at(2, zMOVER_SPEED_CONST, 0.25f, 1), 25.0f, 0.01f);
    EXPECT_LT(at(2, zMOVER_SPEED_SLOW_START_END, 0.25f, 1), 20.0f);
    EXPECT_GT(at(2, zMOVER_SPEED_SLOW_START_END, 0.75f, 1), 80.0f);
    // Five keys: only the first and the last segment are eased.
    EXPECT_LT(at(5, zMOVER_SPEED_SLOW_START_END, 0.25f, 1), 20.0f);
    // The third argument's whole part picks the segment: 1.25 lies in an inner one, which stays
    // even at x 125, while 3.75 lies in the last and must be beyond the even 375.
    EXPECT_NEAR(at(5, zMOVER_SPEED_SLOW_START_END, 1.25f, 1), 125.0f, 0.01f);
    EXPECT_GT(at(5, zMOVER_SPEED_SLOW_START_END, 3.75f, 1), 380.0f);
    EXPECT_LT(at(5, zMOVER_SPEED_SEG_SLOW_START_END, 1.25f, 1), 120.0f);
    // Backwards the path is the same: the slow parts stay at the ends.
    for (float kf : {0.1f, 0.25f, 0.75f, 0.9f})
        EXPECT_NEAR(at(2, zMOVER_SPEED_SLOW_START_END, kf, -1), at(2, zMOVER_SPEED_SLOW_START_END, kf, 1), 1e-3f);
}

TEST_F(MoverTest, CurveBendsThroughNeighboursAndIsStraightWithTwoKeys) {
    mover->posLerpType = zMOVER_LERP_CURVE;
    mover->SetKeyframes({Key(0, 0, 0), Key(300, 0, 0)});
    mover->StartMotion(0.5f, 1);
    mover->ApplyKeyframePose();
    EXPECT_NEAR(mover->GetWorldPos().x, 150.0f, 1e-3f);
    EXPECT_NEAR(mover->GetWorldPos().y, 0.0f, 1e-3f);
    mover->SetKeyframes({Key(0, 0, 0), Key(100, 0, 0), Key(100, 100, 0)});
    mover->StartMotion(0.0f, 1);
    mover->ApplyKeyframePose();
    EXPECT_NEAR(mover->GetWorldPos().x, 0.0f, 1e-3f);
    mover->StartMotion(0.5f, 1);
    mover->ApplyKeyframePose();
    // Keys 0 and 1 both have y 0, so any sideways offset here can only come from key 2. The
    // absolute value leaves open to which side the curve swings.
    EXPECT_GT(std::fabs(mover->GetWorldPos().y), 1.0f) << "the curve leaves the straight line";
}

TEST_F(MoverTest, PlacingAtKeyZeroSetsPositionAndRotation) {
    // Half of a 90 degree turn is 45 degrees, whose sine and cosine are both the square root of
    // 0.5, which makes this a unit quaternion about y.
    const zQUATERNION quarter(0, std::sqrt(0.5f), 0, std::sqrt(0.5f));
    mover->SetKeyframes({Key(5, 6, 7, quarter), Key(300, 0, 0)});
    // Moves the mover away first, so the checks below pass only if StartMotion itself puts it on
    // key 0.
    mover->SetWorldPos(zVECTOR3(50, 50, 50));
    mover->StartMotion(0, 0);
    EXPECT_FLOAT_EQ(mover->GetWorldPos().x, 5.0f);
    EXPECT_FLOAT_EQ(mover->GetWorldPos().z, 7.0f);
    EXPECT_NEAR(std::fabs(mover->GetForwardDir().x), 1.0f, 1e-4f) << "a quarter turn about the up axis";
    EXPECT_NEAR(mover->GetForwardDir().z, 0.0f, 1e-4f);
}

TEST_F(MoverTest, FewerThanTwoKeysNeverArrive) {
    // With a single key there is no segment to travel, so an activated mover stays in the opening
    // state, awake, and never tells its target.
    mover->SetKeyframes({Key(0, 0, 0)});
    Trigger();
    RunFrames(20);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    EXPECT_FALSE(mover->GetSleeping());
    EXPECT_TRUE(TakeDone().empty());
    mover->moverBehavior = 9;  // unknown behaviour: activations do nothing
    // Two keys are restored first, so if the parameter stays put it is because of the unknown
    // behaviour and not for lack of a segment.
    mover->SetKeyframes({Key(0, 0, 0), Key(1, 0, 0)});
    const float before = mover->GetActKeyframeF();
    Trigger();
    EXPECT_FLOAT_EQ(mover->GetActKeyframeF(), before);
}

TEST_F(MoverTest, ArchiveRoundTrips) {
    const zQUATERNION q(0, 0.6f, 0, 0.8f);
    mover->SetKeyframes({Key(1, 2, 3, q), Key(-4, 5.5f, 600), Key(7, 8, 9)});
    mover->moverBehavior = zMOVER_2STATE_OPEN_TIME;
    mover->touchBlockerDamage = 3.5f;
    mover->stayOpenTimeSec = 4.0f;
    mover->moverLocked = 1;
    mover->autoLinkEnabled = 1;
    mover->moveSpeed = 0.125f;
    mover->posLerpType = zMOVER_LERP_CURVE;
    mover->speedType = zMOVER_SPEED_SEG_SLOW_END;
    mover->sfxLock = "LOCK.WAV";
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE, zARC_MODE_BINARY}) {
        auto* copy = new zCMover();
        // A position that matches none of the keys, so that x 1 at the end can only come from
        // placing the copy at its first key.
        copy->SetWorldPos(zVECTOR3(99, 99, 99));
        ASSERT_TRUE(RoundTrip(mover, copy, mode)) << mode;
        EXPECT_EQ(copy->moverBehavior, zMOVER_2STATE_OPEN_TIME) << mode;
        EXPECT_FLOAT_EQ(copy->touchBlockerDamage, 3.5f);
        EXPECT_FLOAT_EQ(copy->stayOpenTimeSec, 4.0f);
        EXPECT_EQ(copy->moverLocked, 1);
        EXPECT_EQ(copy->autoLinkEnabled, 1);
        EXPECT_FLOAT_EQ(copy->moveSpeed, 0.125f);
        EXPECT_EQ(copy->speedType, zMOVER_SPEED_SEG_SLOW_END);
        // Stops the test on a wrong count, because the next lines index into the keys.
        ASSERT_EQ(copy->GetKeyframes().size(), 3u) << mode;
        EXPECT_FLOAT_EQ(copy->GetKeyframes()[1].pos.z, 600.0f);
        EXPECT_FLOAT_EQ(copy->GetKeyframes()[0].quat.y, 0.6f);
        EXPECT_EQ(copy->sfxLock, zSTRING("LOCK.WAV"));
        EXPECT_EQ(copy->sfxMoving, zSTRING("DOOR_MOVING.WAV"));
        EXPECT_EQ(copy->GetMoverState(), zMOVER_STATE_CLOSED);
        EXPECT_FLOAT_EQ(copy->GetWorldPos().x, 1.0f) << "a world read places the mover at key 0";
        copy->Release();
    }
}

TEST_F(MoverTest, SavegameKeepsTheRunningMotion) {
    Trigger();
    RunFrames(4);
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* copy = new zCMover();
        // The last argument asks for the savegame form, which also carries state, parameter,
        // direction and speed unit; after four frames the parameter is about 0.43, in the middle
        // of the segment.
        ASSERT_TRUE(RoundTrip(mover, copy, mode, true)) << mode;
        EXPECT_EQ(copy->GetMoverState(), zMOVER_STATE_OPENING);
        EXPECT_FLOAT_EQ(copy->GetActKeyframeF(), mover->GetActKeyframeF());
        EXPECT_FLOAT_EQ(copy->GetAdvanceDir(), 1.0f);
        EXPECT_FLOAT_EQ(copy->GetMoveSpeedUnit(), mover->GetMoveSpeedUnit());
        copy->Release();
    }
}

// A damaged savegame (key parameter, direction and speed far out of range)
// gives a mover that stays on its keys instead of converting huge values.
TEST_F(MoverTest, DamagedSavegameValuesStayOnTheKeys) {
    Trigger();
    RunFrames(4);
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 1);
    ASSERT_NE(out, nullptr);
    out->WriteObject("obj", mover);
    zSTRING text;
    out->GetBufferString(text);
    out->Close();
    out->Release();
    std::string bytes(text.ToChar(), text.Length());
    // The ASCII form lets single values be replaced in place, from behind the type tag to the end
    // of the line. The entry names must match what the mover writes; a renamed entry stops the
    // test at the assertion below.
    for (const char* key : {"actKeyframeF=float:", "advanceDir=float:", "moveSpeedUnit=float:"}) {
        const size_t at = bytes.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        const size_t from = at + std::string(key).size();
        bytes.replace(from, bytes.find('\n', from) - from, "1.5e16");
    }
    zCBuffer damaged;
    damaged.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    damaged.Rewind();
    zCArchiver* in = zarcFactory.OpenReadBuffer(damaged);
    ASSERT_NE(in, nullptr);
    auto* copy = new zCMover();
    in->ReadObject("obj", copy);
    in->Close();
    in->Release();
    world->InsertVob(copy);
    for (int i = 0; i < 5; ++i) {
        // Calls the frame directly, so the damaged values are worked on whether or not the world
        // would have given this mover a turn.
        copy->OnFrame();
        EXPECT_GE(copy->GetWorldPos().x, 0.0f);
        EXPECT_LE(copy->GetWorldPos().x, 300.0f);
    }
    world->DetachVob(copy);
    copy->Release();
}

// A model visual does the moving: its transitions play and the mover arrives
// when they end; a reversal plays the running animations back.
TEST_F(MoverTest, ModelModePlaysTheTransitionsAndArrivesAtTheirEnd) {
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("GATE");
    modeltest::MakeSkeleton(*proto, 2);
    const auto still = [](int, int) { return modeltest::Translation(zVECTOR3(0, 0, 0)); };
    // As a model script gives them: each transition goes on into its state.
    const char* const anis[][2] = {{"S_CLOSED", ""},
                                   {"T_CLOSED_2_OPEN", "S_OPEN"},
                                   {"S_OPEN", ""},
                                   {"T_OPEN_2_CLOSED", "S_CLOSED"},
                                   {"S_UNLOCKED", ""}};
    for (const auto& a : anis) {
        zCModelAni* ani = modeltest::MakeAni(*proto, a[0], 5, still, 10.0f);
        ani->nextAniName = a[1];
        // With blending out of the way an animation counts as playing or not from one step to the
        // next, which the playing() checks rely on.
        ani->blendInSpeed = zMDL_MAX_FLOAT;  // no blending: on and off at once
        ani->blendOutSpeed = -zMDL_MAX_FLOAT;
        proto->AddAni(ani);  // the prototype takes it
    }
    proto->PrepareAnis();
    // The test holds its own reference to the prototype until the last line, and one to the model
    // as well, so both outlive whatever the mover does with its visual.
    proto->AddReference();
    auto* model = new zCModel(proto);
    mover->SetVisual(model);
    ASSERT_EQ(mover->GetModelAniMode(), 1);
    const auto playing = [&](const char* name) {
        return model->IsAniPlaying(model->LookupAni(model->ResolveAniName(name))) != 0;
    };
    EXPECT_TRUE(playing("S_UNLOCKED"));

    TakeSounds();
    Trigger();
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    EXPECT_TRUE(playing("T_CLOSED_2_OPEN"));
    const zVECTOR3 before = mover->GetWorldPos();
    RunFrames(1);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING) << "the transition still plays";
    // The test steps the model itself; the mover only notices that the transition has ended on its
    // next frame, which is why one more RunFrames follows. The cap of 20 keeps a transition that
    // never ends from hanging the test.
    for (int i = 0; i < 20 && playing("T_CLOSED_2_OPEN"); ++i) model->StepAnimations(100.0f);
    RunFrames(1);
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPEN);
    EXPECT_EQ(mover->GetWorldPos().x, before.x) << "the vob itself stays in place";
    EXPECT_TRUE(playing("S_OPEN"));
    EXPECT_EQ(TakeDone(), (Strings{"T DOOR DOOR"}));

    // Closing, reversed half-way: the closing transition plays back.
    Trigger();
    EXPECT_TRUE(playing("T_OPEN_2_CLOSED"));
    // Brings the closing transition part of the way, so the next trigger meets it while it is
    // still running.
    model->StepAnimations(200.0f);
    Trigger();
    EXPECT_EQ(mover->GetMoverState(), zMOVER_STATE_OPENING);
    // The reversal starts the opening transition and then turns every
    // running animation around.
    const zCModelAniInst* opening = model->FindAniInst(model->LookupAni(model->ResolveAniName("T_CLOSED_2_OPEN")));
    ASSERT_NE(opening, nullptr);
    EXPECT_LT(opening->dir, 0);
    model->Release();
    proto->DropReference();
}

}  // namespace

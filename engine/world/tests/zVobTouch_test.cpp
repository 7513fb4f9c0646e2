// Touch and animation objects: damage on contact and while touching, the
// touch animation with its sound, animated objects started by triggers or
// archives, and the lens-flare object's name.
#include "engine/audio/zSound.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/tests/vobs_testsupport.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

// Exposes the list of touching objects that the collision response keeps.
template <class T>
class Touchable : public T {
public:
    // Handing out a reference lets a test add and remove contacts itself, without running the
    // collision response.
    std::vector<zCVob*>& Touching() { return this->touchVobList; }
};

// An animated visual that records what it plays.
class RecordingAnimation : public zCVisualAnimate {
public:
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-50, -50, -50), zVECTOR3(50, 50, 50)); }
    // The folder and extension matter: the touch sound's name is the bare ROCKFALL taken from this
    // path.
    zSTRING GetVisualName() override { return "STONES\\ROCKFALL.MDS"; }
    int PlayAnimation(const zSTRING& name) override {
        played.push_back(std::string(name.ToChar()));
        running = true;
        return 1;
    }
    void HaltAnimation(const zSTRING&) override { running = false; }
    bool IsAnimationRunning(const zSTRING&) override { return running; }
    zSTRING GetFirstAnimationName() override { return "S_FALL"; }
    std::vector<std::string> played;
    bool running = false;
};

// Puts itself in place as the global sound system for as long as it lives and restores the
// previous one when destroyed, so a test only needs to declare it before the first sound is asked
// for.
class RecordingSounds : public zCSoundSystemDummy {
public:
    RecordingSounds() : previous(g_soundSystem) { g_soundSystem = this; }
    ~RecordingSounds() override { g_soundSystem = previous; }
    zCSoundFX* CreateSoundFromFile(const zSTRING& name) override {
        created.push_back(std::string(name.ToChar()));
        // Only the name with its extension is found. The bare name fails, which forces the caller
        // to make its second attempt, and both attempts are recorded.
        if (name != "ROCKFALL.wav") return nullptr;
        return zCSoundSystemDummy::CreateSoundFromFile(name);
    }
    int PlaySound3D(zCSoundFX*, zCVob*, int slot, zTSound3DState* state) override {
        plays.push_back(slot);
        EXPECT_EQ(state, nullptr);
        return 1;
    }
    std::vector<std::string> created;
    std::vector<int> plays;

private:
    zCSoundSystem* previous;
};

// Supplies a world with a victim that logs the events it receives, and a clock that the tests
// drive by hand. The box of 10 units to each side is what the touch distances below are worked out
// from.
class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::InstallEventManagers();
        world = new zCWorld;
        victim = new vtest::Receiver;
        victim->SetObjectName("VICTIM");
        victim->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10)));
        world->InsertVob(victim);
        ztimer.totalMillis = 0.0f;
    }
    void TearDown() override {
        victim->Release();
        world->Release();
    }
    // Both the frame time and the running total are advanced before the vobs are processed, so
    // code that uses either sees the same clock. Twenty frames of 100 ms make two seconds.
    void RunFrames(int count, float millis) {
        for (int i = 0; i < count; ++i) {
            ztimer.frameMillis = millis;
            ztimer.totalMillis += millis;
            world->ProcessActiveVobs();
        }
    }

    zCWorld* world = nullptr;
    vtest::Receiver* victim = nullptr;
};

TEST_F(TouchTest, DamageOnContactAndRepeatedWhileTouching) {
    auto* spikes = new Touchable<zCTouchDamage>;
    spikes->SetObjectName("SPIKES");
    spikes->damage = 25.0f;
    spikes->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-20, -20, -20), zVECTOR3(20, 20, 20)));
    world->InsertVob(spikes);
    EXPECT_FALSE(spikes->GetCollDetStat());
    EXPECT_TRUE(spikes->GetCollDetDyn());

    // Without a repeat delay: once per contact, however long it lasts.
    spikes->Touching().push_back(victim);
    // A contact has two halves here: the list says the victim is still touching, and OnTouch
    // reports that the touch began. The test has to supply both.
    spikes->OnTouch(victim);
    RunFrames(20, 100.0f);
    EXPECT_EQ(victim->events, (std::vector<std::string>{"D SPIKES 25 1"}));

    // With 0.5 s: on contact, then every 500 ms until the victim leaves.
    victim->events.clear();
    spikes->damageRepeatDelaySec = 0.5f;
    spikes->OnTouch(victim);
    // Damage falls at contact and at 0.5, 1.0 and 1.5 s. Stopping at 1.6 s leaves a frame to
    // spare, so rounding in the timer does not decide the count.
    RunFrames(16, 100.0f);  // 1.6 s
    EXPECT_EQ(victim->events.size(), 4u) << "contact, 0.5, 1.0, 1.5 s";
    // The list is emptied before OnUntouch, as the object goes to sleep once nobody touches it.
    // Asleep, it deals no more damage in the second that follows.
    spikes->Touching().clear();
    spikes->OnUntouch(victim);
    EXPECT_TRUE(spikes->GetSleeping());
    victim->events.clear();
    RunFrames(10, 100.0f);
    EXPECT_TRUE(victim->events.empty());
    spikes->Release();
}

TEST_F(TouchTest, DamageShapesAndArchive) {
    auto* trap = new zCTouchDamage;
    trap->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-40, -40, -40), zVECTOR3(40, 40, 40)));
    trap->SetWorldPos(zVECTOR3(45, 0, 0));
    world->InsertVob(trap);
    // The victim's box reaches to x = 10, the trap's from 5: they overlap;
    // halved about its centre the trap starts at 25.
    EXPECT_TRUE(trap->TestTouch(victim));
    trap->damageVolDownScale = 0.5f;
    EXPECT_FALSE(trap->TestTouch(victim));
    // POINT: the trap's position inside the victim's scaled box.
    trap->damageCollType = zCTouchDamage::zDAMAGE_COLL_POINT;
    trap->damageVolDownScale = 1.0f;
    // The trap's centre at x = 45 lies outside the victim's box, which ends at 10, although the
    // boxes themselves overlap. At x = 5 the centre is inside.
    EXPECT_FALSE(trap->TestTouch(victim));
    trap->SetWorldPos(zVECTOR3(5, 0, 0));
    EXPECT_TRUE(trap->TestTouch(victim));
    trap->damageCollType = zCTouchDamage::zDAMAGE_COLL_NONE;
    EXPECT_FALSE(trap->TestTouch(victim));

    // These values differ from the ones the object starts with, so a field lost in the archive
    // would show up in the copy. The damage type is left alone and must come back as 1.
    trap->damage = 7.5f;
    trap->damageRepeatDelaySec = 0.25f;
    trap->damageCollType = zCTouchDamage::zDAMAGE_COLL_POINT;
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* copy = new zCTouchDamage;
        ASSERT_TRUE(vtest::RoundTrip(trap, copy, mode));
        EXPECT_EQ(copy->damage, 7.5f);
        EXPECT_EQ(copy->damageType, 1);
        EXPECT_EQ(copy->damageRepeatDelaySec, 0.25f);
        EXPECT_EQ(copy->damageCollType, zCTouchDamage::zDAMAGE_COLL_POINT);
        copy->Release();
    }
    trap->Release();
}

TEST_F(TouchTest, TouchAnimationNeedsSpeedAndACloseCamera) {
    RecordingSounds sounds;
    auto* rocks = new Touchable<zCTouchAnimate>;
    auto* animation = new RecordingAnimation;
    rocks->SetVisual(animation);
    world->InsertVob(rocks);
    // The object starts asleep so that waking can only come from the touch.
    rocks->PutToSleep(true);
    EXPECT_EQ(rocks->GetTouchSoundName(), "ROCKFALL");

    // A camera 2000 units away: a touch leaves it asleep.
    auto* cameraVob = new zCVob;
    zCViewCamera camera;
    camera.SetCameraVob(cameraVob);
    zCViewCamera::activeCam = &camera;
    // The limit lies somewhere between the two distances tried: at 2000 units the touch is
    // ignored, at 100 it wakes the object.
    cameraVob->SetWorldPos(zVECTOR3(2000, 0, 0));
    rocks->Touching().push_back(victim);
    rocks->OnTouch(victim);
    EXPECT_TRUE(rocks->GetSleeping());
    cameraVob->SetWorldPos(zVECTOR3(100, 0, 0));
    rocks->OnTouch(victim);
    EXPECT_FALSE(rocks->GetSleeping());

    // Speed squared exactly 10 does not animate; slightly faster does.
    victim->EnablePhysics(true);
    victim->GetPhysicsBody()->SetVelocity(zVECTOR3(std::sqrt(10.0f), 0, 0));
    // Guards the boundary case: the square root of 10, rounded to a float and squared again, must
    // give exactly 10, or the next check would not test the limit itself.
    ASSERT_EQ(victim->GetMotionVelocity().LengthSquared(), 10.0f);
    rocks->OnFrame();
    EXPECT_TRUE(animation->played.empty());
    EXPECT_FALSE(rocks->GetSleeping()) << "a touching object with physics keeps it awake";
    // 3.2 squared is 10.24, just over the limit of 10.
    victim->GetPhysicsBody()->SetVelocity(zVECTOR3(3.2f, 0, 0));
    rocks->OnFrame();
    EXPECT_EQ(animation->played, (std::vector<std::string>{"S_FALL"}));
    EXPECT_EQ(sounds.created, (std::vector<std::string>{"ROCKFALL", "ROCKFALL.wav"}));
    EXPECT_EQ(sounds.plays, (std::vector<int>{1}));
    rocks->OnFrame();
    EXPECT_EQ(animation->played.size(), 1u) << "nothing while the animation runs";

    // The camera is a local variable, so the global pointer to it must be cleared before the test
    // returns.
    zCViewCamera::activeCam = nullptr;
    cameraVob->Release();
    animation->Release();
    rocks->Release();
}

TEST_F(TouchTest, AnimatedObjectsStartFromTriggersAndArchives) {
    auto* mill = new zCVobAnimate;
    // Set before the visual, because giving the object a visual is the moment at which startOn
    // could start the animation.
    mill->startOn = false;
    auto* animation = new RecordingAnimation;
    mill->SetVisual(animation);
    EXPECT_TRUE(animation->played.empty()) << "startOn 0 stays still";
    mill->OnTrigger(nullptr, nullptr);
    EXPECT_EQ(animation->played.size(), 1u);
    EXPECT_TRUE(mill->isRunning);

    // The flag chooses between a world file and a savegame. The mill is running by now although
    // startOn is off, so the two kinds of archive must give different results.
    for (int saveGame : {0, 1}) {
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, saveGame);
        out->WriteObject("obj", mill);
        out->Close();
        out->Release();
        auto* copy = new zCVobAnimate;
        auto* copyAnimation = new RecordingAnimation;
        copy->SetVisual(copyAnimation);  // (a world file would name the visual)
        // Plays caused by setting the visual are dropped, so that only those caused by reading the
        // archive are counted.
        copyAnimation->played.clear();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        // The object is read into the copy that already exists, and the same pointer comes back.
        ASSERT_EQ(in->ReadObject("obj", copy), copy);
        in->Close();
        in->Release();
        EXPECT_EQ(copy->isRunning, saveGame == 1) << "a world file with startOn 0 stays still; a savegame plays";
        EXPECT_EQ(copyAnimation->played.size(), saveGame ? 1u : 0u);
        copyAnimation->Release();
        copy->Release();
    }
    animation->Release();
    mill->Release();

    auto* flare = new zCVobLensFlare;
    flare->SetLensFlareName("SUN");
    auto* flareCopy = new zCVobLensFlare;
    ASSERT_TRUE(vtest::RoundTrip(flare, flareCopy, zARC_MODE_ASCII));
    // The name survives the archive even though no set matches it; the lookup just yields null.
    EXPECT_EQ(flareCopy->GetLensFlareName(), "SUN");
    EXPECT_EQ(flareCopy->GetLensFlare(), nullptr) << "no set of that name";
    flare->Release();
    flareCopy->Release();
}

}  // namespace

// The zone pass of the world and the zone kinds: fog, far-plane and reverb
// zones blending towards their defaults, and sound objects playing while the
// camera is inside.
#include "engine/audio/zSound.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/sky/tests/zSky_testsupport.h"
#include "engine/world/tests/vobs_testsupport.h"
#include "engine/world/zVobSound.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using skytest::RecordingSky;

// A sound system that records rooms and 3D sounds.
class RecordingSounds : public zCSoundSystemDummy {
public:
    // Takes over the global sound system and remembers the one it displaced, which the destructor
    // puts back. Nested instances must therefore be destroyed in reverse order of construction.
    RecordingSounds() : previous(g_soundSystem) { g_soundSystem = this; }
    ~RecordingSounds() override { g_soundSystem = previous; }
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        log.push_back("create " + std::string(name.ToChar()));
        zCSoundFX* effect = zCSoundSystemDummy::CreateSoundFromFile(name);
        effect->SetCacheState(zRES_STATE_IN);  // loaded at once
        return effect;
    }
    // Handles count up from 1 and are not reused, so a stale handle cannot match a later sound.
    // The state is copied for tests to inspect, for example its loopMode.
    int PlaySound3D(zCSoundFX*, zCVob*, int, zTSound3DState* state) override {
        ++plays;
        lastState = *state;
        playing.push_back(++nextHandle);
        return nextHandle;
    }
    // Counts every call, even for a handle that is no longer playing; erasing an absent handle
    // changes nothing.
    void Halt(const int& handle) override {
        ++halts;
        std::erase(playing, handle);
    }
    bool IsStillPlaying(const int& handle) override {
        return std::find(playing.begin(), playing.end(), handle) != playing.end();
    }
    // One state is shared by all handles: the caller gets whatever the last start or update
    // stored. Only the return value depends on the handle.
    bool Read3DState(const int& handle, zTSound3DState* state) override {
        *state = lastState;
        return IsStillPlaying(handle);
    }
    bool Update3D(const int&, zTSound3DState* state) override {
        ++updates;
        if (state) lastState = *state;
        return true;
    }
    // Keeps just the latest selection. Both fields start at -1, which shows that no room has been
    // chosen yet.
    void SelectRoomType(int preset, float weight) override {
        roomPreset = preset;
        roomWeight = weight;
    }
    std::vector<std::string> log;
    std::vector<int> playing;
    zTSound3DState lastState;
    int plays = 0, halts = 0, updates = 0, nextHandle = 0, roomPreset = -1;
    float roomWeight = -1.0f;

private:
    zCSoundSystem* previous;
};

zTAlignedBox3D Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return zTAlignedBox3D(zVECTOR3(x0, y0, z0), zVECTOR3(x1, y1, z1));
}

// The box is relative to the zone's own position, so placing the zone later moves the box with it.
// The caller owns the returned reference, normally handing it on through Insert.
template <class T>
T* MakeZone(const zTAlignedBox3D& localBox) {
    T* zone = new T;
    zone->AssignLocalBBox(localBox);
    return zone;
}

// A world with an active camera whose vob the tests move.
class ZonePassTest : public ::testing::Test {
protected:
    // Clears the global clock as well, because the sound tests compare absolute times and an
    // earlier test may have advanced it.
    void SetUp() override {
        vtest::InstallEventManagers();
        skyObject = new RecordingSky;
        world = new zCWorld;
        cameraVob = new wtest::TestVob;
        camera.SetCameraVob(cameraVob);
        // The zone pass takes its position from this global, which points into the fixture.
        // TearDown has to clear it before the camera member is destroyed.
        zCViewCamera::activeCam = &camera;
        ztimer.totalMillis = 0.0f;
        ztimer.frameMillis = 0.0f;
    }
    void TearDown() override {
        zCViewCamera::activeCam = nullptr;
        world->Release();
        cameraVob->Release();
        skyObject->Release();
    }
    void MoveCamera(float x, float y, float z) { cameraVob->SetWorldPos(zVECTOR3(x, y, z)); }
    // Places the zone before it enters the world, then drops the test's reference so that the
    // world holds the only one. The returned pointer is borrowed: once the zone is detached it
    // must not be used unless the test took a reference of its own.
    template <class T>
    T* Insert(T* zone, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        zone->SetWorldPos(at);
        world->InsertVob(zone);
        zone->Release();
        return zone;
    }

    RecordingSky* skyObject = nullptr;
    RecordingSky& Sky() { return *skyObject; }
    // Built with the fixture, before SetUp, and destroyed after TearDown, so the world and its
    // zones live entirely under the recording sound system.
    RecordingSounds sounds;
    zCWorld* world = nullptr;
    wtest::TestVob* cameraVob = nullptr;
    zCViewCamera camera;
};

// A zone family of the tests that records its blends.
class LoggingZone : public zCZone {
public:
    // Logs "active/left" counts: "1/0" is one zone around the camera, "0/1" one zone just left.
    // The calls pointer must be set before the first pass, since it is used without a null test.
    void ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left, zCWorld*) override {
        calls->push_back(std::to_string(active.size()) + "/" + std::to_string(left.size()));
    }
    std::vector<std::string>* calls = nullptr;
};

TEST_F(ZonePassTest, ZonesRegisterAndDefaultsStackMostRecentFirst) {
    auto* fogA = Insert(MakeZone<zCZoneZFogDefault>(Box(-10, -10, -10, 10, 10, 10)));
    // Changed only after insertion, so the 3000 expected next is the distance the zone applied
    // with its earlier value.
    fogA->fogRangeCenter = 1000.0f;
    EXPECT_EQ(Sky().farPlane, 3000.0f) << "a default fog zone applies its value on entering the world";
    auto* fogB = Insert(MakeZone<zCZoneZFogDefault>(Box(-10, -10, -10, 10, 10, 10)));
    auto* plain = Insert(MakeZone<zCZoneZFog>(Box(-10, -10, -10, 10, 10, 10)));
    // Defaults go to the front and ordinary zones to the back, giving fogB, fogA, plain. The
    // lookup returns the first match, so fogA takes over again once fogB leaves.
    ASSERT_EQ(world->GetZoneGlobalList().size(), 3u);
    EXPECT_EQ(world->GetZoneGlobalList()[0], fogB);
    EXPECT_EQ(world->GetZoneGlobalList()[2], plain);
    EXPECT_EQ(world->FindDefaultZone(zCZoneZFogDefault::GetStaticClassDef()), fogB);
    world->DetachVob(fogB);
    EXPECT_EQ(world->FindDefaultZone(zCZoneZFogDefault::GetStaticClassDef()), fogA);
    EXPECT_EQ(plain->GetZoneWorld(), world);
    world->DetachVob(plain);
    EXPECT_EQ(world->GetZoneGlobalList().size(), 1u);
}

TEST_F(ZonePassTest, LeftZonesGetOneLastBlendAndPendingDefaultsGetEmptyGroups) {
    std::vector<std::string> calls;
    auto* zone = MakeZone<LoggingZone>(Box(-100, -100, -100, 100, 100, 100));
    zone->calls = &calls;
    Insert(zone);
    MoveCamera(0, 0, 0);
    world->ProcessZones();
    MoveCamera(500, 0, 0);
    world->ProcessZones();
    world->ProcessZones();
    // Three passes give two entries. The first finds the camera inside, the second reports the
    // zone as left, and the third has nothing to report, so the family is not called.
    EXPECT_EQ(calls, (std::vector<std::string>{"1/0", "0/1"}));
    // A moved zone is found at its new place in the next pass.
    zone->SetWorldPos(zVECTOR3(500, 0, 0));
    // The camera still stands at x = 500, so only the zone's own move can bring it back into
    // range.
    world->ProcessZones();
    EXPECT_EQ(calls.back(), "1/0");
}

TEST_F(ZonePassTest, FogBlendsTowardsTheDefaultAndTintsBySkyBrightness) {
    auto* def = MakeZone<zCZoneZFogDefault>(Box(-1, -1, -1, 1, 1, 1));
    def->fogRangeCenter = 5000.0f;
    Insert(def);
    auto* a = MakeZone<zCZoneZFog>(Box(-100, -100, -100, 100, 100, 100));
    a->fogRangeCenter = 1000.0f;
    a->innerRangePerc = 0.7f;
    Insert(a);
    auto* b = MakeZone<zCZoneZFog>(Box(-100, -100, -100, 100, 100, 100));
    b->fogRangeCenter = 3000.0f;
    Insert(b);
    MoveCamera(0, 0, 0);  // effective weight 0 in both
    world->ProcessZones();
    // With both effective weights at 0 the default's 5000 has no share, and the two zones average:
    // (1000 + 3000) / 2 = 2000.
    EXPECT_FLOAT_EQ(Sky().farPlane, 2000.0f);
    EXPECT_EQ(Sky().overrideOn, 0);
    EXPECT_FLOAT_EQ(Sky().fade, 1.0f);

    // Leaves a as the only ordinary fog zone, so the next distance depends on its weight and the
    // default alone.
    world->DetachVob(b);
    // Camera weight 0.85 with inner range 0.7: halfway to the default.
    MoveCamera(85.0f / 0.9375f, 0, 0);
    world->ProcessZones();
    // The camera is at about x = 90.67, still within the half width of 100. Its weight of 0.85
    // lies halfway between the inner range 0.7 and the edge at 1: (0.85 - 0.7) / 0.3 = 0.5. The
    // distance is then 1000 + 0.5 * (5000 - 1000) = 3000.
    EXPECT_NEAR(Sky().farPlane, 3000.0f, 1.0f);

    // Leaving the last fog zone: the default's distance in that frame.
    MoveCamera(1000, 0, 0);
    world->ProcessZones();
    EXPECT_FLOAT_EQ(Sky().farPlane, 5000.0f);

    // Tint: effective weight 0 under a white sky gives the zone's colour.
    a->overrideColor = 1;
    a->fogColor = zRGBA(40, 80, 120, 255);
    MoveCamera(0, 0, 0);
    world->ProcessZones();
    // The override was off in the first pass, when no zone had overrideColor set; the flag on this
    // zone is what turns it on.
    EXPECT_EQ(Sky().overrideOn, 1);
    EXPECT_NEAR(Sky().overrideColor.x, 40.0f, 0.01f);
    EXPECT_NEAR(Sky().overrideColor.y, 80.0f, 0.01f);
    EXPECT_NEAR(Sky().overrideColor.z, 120.0f, 0.01f);
}

TEST_F(ZonePassTest, FarPlaneAndReverbBlends) {
    auto* far = MakeZone<zCZoneVobFarPlane>(Box(-100, -100, -100, 100, 100, 100));
    far->vobFarPlaneZ = 1500.0f;
    Insert(far);
    auto* farDefault = MakeZone<zCZoneVobFarPlaneDefault>(Box(-1, -1, -1, 1, 1, 1));
    farDefault->vobFarPlaneZ = 9000.0f;
    Insert(farDefault);
    EXPECT_FLOAT_EQ(world->GetVobFarClipZ(), 9000.0f) << "the default applies its value on entering";

    auto* r1 = MakeZone<zCZoneReverb>(Box(-100, -100, -100, 100, 100, 100));
    r1->reverbPreset = 8;
    r1->reverbWeight = 1.0f;
    Insert(r1);
    auto* r2 = MakeZone<zCZoneReverb>(Box(-100, -100, -100, 100, 100, 100));
    r2->reverbPreset = 5;
    r2->reverbWeight = 0.5f;
    Insert(r2);
    // Shares preset 8 with r1 but has weight 0.3 instead of 1, so the weight shows which of the
    // two was applied.
    auto* reverbDefault = MakeZone<zCZoneReverbDefault>(Box(-1, -1, -1, 1, 1, 1));
    reverbDefault->reverbPreset = 8;
    reverbDefault->reverbWeight = 0.3f;
    Insert(reverbDefault);

    MoveCamera(0, 0, 0);
    world->ProcessZones();
    EXPECT_FLOAT_EQ(world->GetVobFarClipZ(), 1500.0f);
    EXPECT_EQ(sounds.roomPreset, 5) << "the lower reverb weight wins";
    EXPECT_FLOAT_EQ(sounds.roomWeight, 0.5f);

    MoveCamera(1000, 0, 0);
    // The camera is now outside every zone, so both families fall back to their defaults: 9000 for
    // the far plane, preset 8 at 0.3 for the reverb.
    world->ProcessZones();
    EXPECT_FLOAT_EQ(world->GetVobFarClipZ(), 9000.0f);
    EXPECT_EQ(sounds.roomPreset, 8);
    EXPECT_FLOAT_EQ(sounds.roomWeight, 0.3f);
    EXPECT_EQ(r1->DebugInfo(), "weight: 1, prs: CAVE");
}

// Writes each object and reads it into a fresh one, in a text and a binary archive mode.
// Out-of-range values are set directly on the source, so the limits seen in the copies come from
// reading: 1.5 becomes 1 and 50000 becomes 20000.
TEST_F(ZonePassTest, ZoneKindsRoundTripAndClampWhatTheyRead) {
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* fog = new zCZoneZFog;
        fog->fogRangeCenter = 1234.0f;
        fog->innerRangePerc = 1.5f;  // clamped on reading
        fog->fogColor = zRGBA(1, 2, 3, 4);
        fog->fadeOutSky = 1;
        auto* fogCopy = new zCZoneZFog;
        ASSERT_TRUE(vtest::RoundTrip(fog, fogCopy, mode)) << mode;
        EXPECT_EQ(fogCopy->fogRangeCenter, 1234.0f);
        EXPECT_EQ(fogCopy->innerRangePerc, 1.0f);
        EXPECT_EQ(fogCopy->fogColor.GetPacked(), fog->fogColor.GetPacked());
        EXPECT_EQ(fogCopy->fadeOutSky, 1);
        EXPECT_EQ(fogCopy->overrideColor, 0);

        auto* far = new zCZoneVobFarPlane;
        far->vobFarPlaneZ = 50000.0f;
        auto* farCopy = new zCZoneVobFarPlane;
        ASSERT_TRUE(vtest::RoundTrip(far, farCopy, mode));
        EXPECT_EQ(farCopy->vobFarPlaneZ, 20000.0f);

        auto* reverb = new zCZoneReverbDefault;
        reverb->reverbPreset = 21;
        reverb->reverbWeight = 0.25f;
        auto* reverbCopy = new zCZoneReverbDefault;
        ASSERT_TRUE(vtest::RoundTrip(reverb, reverbCopy, mode));
        EXPECT_EQ(reverbCopy->reverbPreset, 21);
        EXPECT_EQ(sounds.roomPreset, 21) << "a default reverb zone selects its reverb after reading";

        auto* sound = new zCVobSoundDaytime;
        sound->sndMode = zCVobSound::zSND_MODE_RANDOM;
        sound->sndRadius = 800.0f;
        sound->sndName = "AMBIENT_BIRDS";
        sound->sndStartTime = 22.0f;
        sound->sndEndTime = 2.0f;
        sound->sndName2 = "AMBIENT_CRICKETS";
        sound->sndObstruction = 1;
        auto* soundCopy = new zCVobSoundDaytime;
        ASSERT_TRUE(vtest::RoundTrip(sound, soundCopy, mode));
        EXPECT_EQ(soundCopy->sndMode, zCVobSound::zSND_MODE_RANDOM);
        EXPECT_EQ(soundCopy->sndName, "AMBIENT_BIRDS");
        EXPECT_EQ(soundCopy->sndName2, "AMBIENT_CRICKETS");
        EXPECT_EQ(soundCopy->sndStartTime, 22.0f);
        EXPECT_EQ(soundCopy->sndObstruction, 1);
        // The effect is not part of the fields set above; reading the sound's name has to create
        // it again.
        EXPECT_NE(soundCopy->GetSoundFX(), nullptr);
        EXPECT_EQ(soundCopy->GetLocalBBox().maxs.x, 800.0f) << "a sphere sound's box follows its radius";
        // None of these objects entered a world, so the test still holds the reference each was
        // created with and must release them in every round.
        for (zCObject* o :
             {static_cast<zCObject*>(fog), static_cast<zCObject*>(fogCopy), static_cast<zCObject*>(far),
              static_cast<zCObject*>(farCopy), static_cast<zCObject*>(reverb), static_cast<zCObject*>(reverbCopy),
              static_cast<zCObject*>(sound), static_cast<zCObject*>(soundCopy)})
            o->Release();
    }
}

TEST_F(ZonePassTest, SoundObjectsStartStopAndRepeat) {
    auto* loop = new zCVobSound;
    loop->SetSound("LOOP");
    loop->AssignLocalBBox(Box(-100, -100, -100, 100, 100, 100));
    Insert(loop);
    MoveCamera(0, 0, 0);
    world->ProcessZones();
    EXPECT_EQ(sounds.plays, 1);
    EXPECT_EQ(sounds.lastState.loopMode, 1);
    // The handle is still in the playing list, so the object sees its loop running and leaves it
    // alone.
    world->ProcessZones();
    EXPECT_EQ(sounds.plays, 1) << "a looping sound that plays is not started again";
    MoveCamera(1000, 0, 0);
    world->ProcessZones();
    EXPECT_EQ(sounds.halts, 1) << "leaving the range stops the sound";
    EXPECT_FALSE(loop->IsPlaying());
    MoveCamera(0, 0, 0);
    world->ProcessZones();
    EXPECT_EQ(sounds.plays, 2) << "re-entering restarts a looping sound";
    // Takes the camera out of the loop's range again, so that the play counts below change through
    // the random sound alone.
    MoveCamera(1000, 0, 0);
    world->ProcessZones();

    // Random mode: a new attempt 3 to 7 seconds after each attempt.
    auto* random = new zCVobSound;
    random->SetSound("RANDOM");
    random->sndMode = zCVobSound::zSND_MODE_RANDOM;
    random->AssignLocalBBox(Box(-100, -100, -100, 100, 100, 100));
    Insert(random, zVECTOR3(5000, 0, 0));
    MoveCamera(5000, 0, 0);
    // A fixed seed makes the random delays the same on every run.
    zSRand(7);
    int plays = sounds.plays;
    std::vector<float> attempts;
    // 400 frames of 100 ms cover 40 seconds, enough for at least five attempts even when every
    // delay is close to 7 seconds.
    for (int frame = 0; frame < 400; ++frame) {
        sounds.playing.clear();  // every start ends before the next frame
        world->ProcessZones();
        // Stores the time the pass ran at, before the clock moves on. A rise in the play count
        // marks an attempt.
        if (sounds.plays != plays) attempts.push_back(ztimer.totalMillis);
        plays = sounds.plays;
        ztimer.totalMillis += 100.0f;
    }
    ASSERT_GE(attempts.size(), 5u);
    for (size_t i = 2; i < attempts.size(); ++i) {
        // Passes run only every 100 ms, so a start can be noticed up to one frame late: one due at
        // 3050 happens at 3100. The limits are widened by that step. The gap between the first two
        // attempts is not checked.
        const float gap = attempts[i] - attempts[i - 1];
        EXPECT_GE(gap, 3000.0f - 100.0f) << i;
        EXPECT_LE(gap, 7000.0f + 100.0f) << i;
    }

    // Triggered far away: it plays, and the zone pass does not stop it.
    auto* once = new zCVobSound;
    once->SetSound("ONCE");
    once->sndMode = zCVobSound::zSND_MODE_ONCE;
    Insert(once, zVECTOR3(-50000, 0, 0));
    // The camera stays at x = 5000, within the random sound's range and far from the loop, so a
    // new halt could only come from the triggered sound.
    const int halts = sounds.halts;
    once->OnTrigger(nullptr, nullptr);
    EXPECT_TRUE(once->IsPlaying());
    world->ProcessZones();
    EXPECT_EQ(sounds.halts, halts);
    once->OnUntrigger(nullptr, nullptr);
    EXPECT_FALSE(once->IsPlaying());
}

TEST_F(ZonePassTest, ObstructionAndEllipsoidVolume) {
    auto* sound = new zCVobSound;
    sound->sndVolType = zCVobSound::zSND_VOLTYPE_ELLIPSOID;
    sound->AssignLocalBBox(Box(-1000, -100, -100, 1000, 100, 100));
    Insert(sound);
    // The radius follows the longest half axis of the box, here 1000 along x.
    EXPECT_FLOAT_EQ(sound->sndRadius, 1000.0f);
    MoveCamera(0, 50, 0);  // straight above the centre
    // Straight up, the ellipsoid reaches only 100 units against a radius of 1000, so the expected
    // volume is 100 / 1000 = 0.1.
    EXPECT_FLOAT_EQ(sound->GetVolume(), 100.0f / 1000.0f);
    // At the centre there is no direction from which to take an extent, so this case is checked
    // separately.
    MoveCamera(0, 0, 0);  // the centre: the sound's own volume
    EXPECT_FLOAT_EQ(sound->GetVolume(), 1.0f);

    // Without a level between them: the first test returns its own result.
    sound->sndObstruction = 1;
    ztimer.frameMillis = 250.0f;
    EXPECT_EQ(sound->GetObstruction(), 0.0f);
    EXPECT_EQ(sound->GetObstruction(), 0.0f);
}

// Checks a window that crosses midnight: 22 to 2 lasts four hours. At 23 one hour has passed, so t
// is 1 / 4 = 0.25; at 22.2 it is 0.2 / 4 = 0.05. Segment 0 is the window itself, and segment 1 the
// rest of the day, which counts only when a second sound is named.
TEST(VobSoundDaytimeTest, Windows) {
    auto* object = new zCVobSoundDaytime;
    zCVobSoundDaytime& sound = *object;
    sound.sndStartTime = 22.0f;
    sound.sndEndTime = 2.0f;
    int segment = -1;
    float t = 0.0f;
    EXPECT_TRUE(sound.ComputeWindow(23.0f, segment, t));
    EXPECT_EQ(segment, 0);
    EXPECT_FLOAT_EQ(t, 0.25f);
    EXPECT_TRUE(sound.ComputeWindow(22.2f, segment, t));
    EXPECT_NEAR(t, 0.05f, 1e-5f);
    EXPECT_FALSE(sound.ComputeWindow(12.0f, segment, t)) << "no second sound: silent outside the window";
    sound.sndName2 = "NIGHT";
    EXPECT_TRUE(sound.ComputeWindow(12.0f, segment, t));
    EXPECT_EQ(segment, 1);
    // Equal start and end make an empty window, not a full day: with no second sound, every hour
    // tried is silent.
    sound.sndStartTime = sound.sndEndTime = 0.0f;
    sound.sndName2.clear();
    for (float hour : {0.0f, 6.0f, 12.0f, 23.9f}) EXPECT_FALSE(sound.ComputeWindow(hour, segment, t)) << hour;
    object->Release();
}

}  // namespace

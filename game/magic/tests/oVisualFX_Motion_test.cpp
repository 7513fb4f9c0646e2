// Effects in motion: trajectories built from the trajectory words, the
// movement along them at fixed frame times, the visual kinds, the emitter
// keys, collisions with injected reports and the effect editor.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zQuadMark.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/ui/zConsole.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobEffect.h"
#include "game/magic/tests/oVisualFX_testaccess.h"
#include "game/magic/tests/oVisualFX_testsupport.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

// Effect scripts compiled by the fixture for every test below. FX_PROTO holds the shared defaults,
// so an instance names just what its case varies: TRJ_ for path building, MV_ for movement, V_ for
// visual kinds, K_ and D_ for emitter keys, C_ for collisions. A key belongs to an effect through
// its instance name: K_FX_KEY_INVEST_1 is the key K_FX takes on reaching invest level 1, so
// renaming an effect means renaming its keys too.
const char* const kMotionEffects = R"(
PROTOTYPE FX_PROTO(CFX_BASE) { VISALPHA = 1.0; EMFXLIFESPAN = -1.0; CASTERDRAININTERVAL = -1.0; EMTRJRETARGETDELAY = 100.0; };
INSTANCE TRJ_TARGET(FX_PROTO) { EMTRJMODE_S = "TARGET"; };
INSTANCE TRJ_LINE(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; };
INSTANCE TRJ_SPLINE(FX_PROTO) { EMTRJMODE_S = "TARGET SPLINE"; };
INSTANCE TRJ_RANDOM(FX_PROTO) { EMTRJMODE_S = "TARGET RANDOM"; EMTRJNUMKEYS = 1; };
INSTANCE TRJ_INVENT(FX_PROTO) { EMTRJMODE_S = "TARGET"; EMTRJTARGETRANGE = 5.0; };
INSTANCE TRJ_RIGHT(FX_PROTO) { EMTRJMODE_S = "TARGET"; EMTRJTARGETRANGE = 5.0; EMTRJTARGETAZIMUTH = 90.0; };
INSTANCE TRJ_UP(FX_PROTO) { EMTRJMODE_S = "TARGET"; EMTRJTARGETRANGE = 5.0; EMTRJTARGETELEVATION = 90.0; };
INSTANCE TRJ_FIXED(FX_PROTO) { EMTRJMODE_S = "FIXED"; };
INSTANCE MV_PINGPONG(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 100.0; EMTRJLOOPMODE_S = "PINGPONG"; };
INSTANCE MV_RESTART(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 100.0; EMTRJLOOPMODE_S = "RESTART"; };
INSTANCE MV_HALT(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 100.0; EMTRJLOOPMODE_S = "HALT"; };
INSTANCE MV_END(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 100.0; };
INSTANCE MV_SINE(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJEASE_S = "SINE"; EMTRJSPEED = 2.0; };
INSTANCE MV_EXP(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJEASE_S = "EXP"; EMTRJSPEED = 100.0; EMTRJLOOPMODE_S = "HALT"; };
INSTANCE MV_DRIFT(FX_PROTO) { EMFLYDRIFT = 100.0; };
INSTANCE MV_MISSILE(FX_PROTO) { EMTRJMODE_S = "TARGET MISSILE"; EMTRJSPEED = 100.0; EMTRJLOOPMODE_S = "RESTART"; };
INSTANCE MV_FOLLOW(FX_PROTO) { EMTRJMODE_S = "TARGET LINE FOLLOW"; EMTRJSPEED = 100.0; EMTRJLOOPMODE_S = "HALT"; };
INSTANCE MV_RETARGET(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 10.0; EMTRJRETARGETDELAY = 0.25; EMTRJRETARGETONLY = 1; EMTRJLOOPMODE_S = "HALT"; };
INSTANCE V_PFX(FX_PROTO) { VISNAME = "PFX_T"; };
INSTANCE V_TGA(FX_PROTO) { VISNAME = "MARK.TGA"; VISSIZE_S = "10 20"; };
INSTANCE V_TRL(FX_PROTO) { VISNAME = "FLAME.TRL"; USERSTRING[0] = "12"; };
INSTANCE V_LTN(FX_PROTO) { VISNAME = "BOLT.LTN"; USERSTRING[0] = "8"; };
INSTANCE V_EQK(FX_PROTO) { VISNAME = "QUAKE.EQK"; USERSTRING[0] = "300"; USERSTRING[1] = "2"; USERSTRING[2] = "1 2 3"; };
INSTANCE V_SCX(FX_PROTO) { VISNAME = "FLASH.SCX"; USERSTRING[0] = "0.5"; USERSTRING[1] = "255 0 0 128"; USERSTRING[2] = "0.25"; };
INSTANCE V_SCXR(FX_PROTO) { VISNAME = "FLASH_REVERSE.SCX"; USERSTRING[0] = "0.5"; USERSTRING[1] = "255 0 0 128"; };
INSTANCE V_FOV(FX_PROTO) { VISNAME = "WOBBLE.FOV"; USERSTRING[0] = "1"; USERSTRING[1] = "1"; };
INSTANCE V_MMS(FX_PROTO) { VISNAME = "NOSUCH.MMS"; };
INSTANCE V_3DS(FX_PROTO) { VISNAME = "TORCH.3DS"; VISALPHA = 0.5; VISALPHABLEND_S = "ADD"; };
INSTANCE V_MDS(FX_PROTO) { VISNAME = "FIGURE.MDS"; };
INSTANCE V_MORPH(FX_PROTO) { VISNAME = "HUM_HEAD.MMS"; VISALPHABLEND_S = "ADD"; };
INSTANCE V_FACING(FX_PROTO) { VISNAME = "MARK.TGA"; VISSIZE_S = "10 10"; EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 100.0; };
INSTANCE V_SLW(FX_PROTO) { VISNAME = "SLOW.SLW"; USERSTRING[0] = "0.5"; USERSTRING[1] = "1"; };
INSTANCE V_HIDDEN(FX_PROTO) { VISNAME = "PFX_T"; VISALPHA = 0.0; };
INSTANCE V_HALF(FX_PROTO) { VISNAME = "PFX_T"; VISALPHA = 0.5; };
INSTANCE K_FX(FX_PROTO) { VISNAME = "PFX_T"; EMCHECKCOLLISION = 1; EMCOLLDYNACTION_S = "COLLIDE"; EMCOLLSTATACTION_S = "COLLIDE";
    LIGHTPRESETNAME = "AURA"; EMTRJSPEED = 50.0; };
INSTANCE K_FX_KEY_OPEN(C_PARTICLEFXEMITKEY) { EMTRJSPEED = 300.0; PFXRATELOOPTOGGLE = 1; LIGHTPRESETNAME = "aura"; LIGHTRANGE = 700.0; };
INSTANCE K_FX_KEY_INIT(C_PARTICLEFXEMITKEY) { };
INSTANCE K_FX_KEY_INVEST_1(C_PARTICLEFXEMITKEY) { PFXRATELOOPTOGGLE = 1; LIGHTPRESETNAME = "OTHERLIGHT"; EMCHECKCOLLISION = 1; };
INSTANCE D_FX(FX_PROTO) { VISNAME = "MARK.TGA"; VISSIZE_S = "10 20"; };
INSTANCE D_FX_KEY_INIT(C_PARTICLEFXEMITKEY) { VISSIZESCALE = 2.0; SCALEDURATION = 0.5; };
INSTANCE C_BOLT(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMTRJSPEED = 100.0; EMCHECKCOLLISION = 1; EMCOLLDYNACTION_S = "CREATEONCE";
    EMCOLLSTATACTION_S = "BOUNCE CREATE"; EMFXCOLLSTAT_S = "C_IMPACT"; EMFXCOLLDYN_S = "C_IMPACT"; EMFXCOLLDYNATTACH_S = "C_BURN"; };
INSTANCE C_QUAD(FX_PROTO) { EMTRJMODE_S = "TARGET LINE"; EMCHECKCOLLISION = 1; EMCOLLSTATACTION_S = "CREATEQUAD COLLIDE";
    USERSTRING[0] = "SCORCH.TGA"; USERSTRING[1] = "40 40"; USERSTRING[2] = "MUL"; };
INSTANCE C_IMPACT(FX_PROTO) { EMTRJMODE_S = "FIXED"; EMFXLIFESPAN = 0.5; };
INSTANCE C_BURN(FX_PROTO) { EMTRJMODE_S = "FIXED"; VISNAME = "PFX_T"; };
)";

// Two emitters that differ in their rate, 20 against 40. An effect at level 2 that asks for PFX_T
// is expected to pick PFX_T_L2. Both loop their rate keys, which gives the loop toggle in the K_FX
// keys something to switch off.
const char* const kParticles = R"(
INSTANCE PFX_T(C_PARTICLEFX) { rateValue = 20; rateKeys = "1"; rateKeysLoop = 1; rateKeysFPS = 1; lifeAverage = 500;
    speedAverage = 0.1; sizeStart = "4 4"; shapeKind = "POINT"; directionMode = "DIR"; };
INSTANCE PFX_T_L2(C_PARTICLEFX) { rateValue = 40; rateKeys = "1"; rateKeysLoop = 1; rateKeysFPS = 1; lifeAverage = 500;
    speedAverage = 0.1; sizeStart = "4 4"; shapeKind = "POINT"; directionMode = "DIR"; };
)";

// Fixture that compiles the scripts above in a scratch root and keeps each started effect in one
// list, so that an effect is disposed and released in TearDown even when an assertion ends the
// test early. Expected positions in the tests rest on the 100 ms frame chosen in SetUp.
class VisualFXMotionTest : public VisualFXTest {
protected:
    void SetUp() override {
        VisualFXTest::SetUp();
        // The test data directory lies four levels below the one that holds the demo data, so the
        // path climbs out of it. The class definitions come from the demo, while the instances are
        // the test's own.
        const auto shipped = (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" /
                              "DATA" / "SCRIPTS" / "SYSTEM")
                                 .lexically_normal();
        const auto dir = root / "Data" / "Scripts" / "System";
        std::filesystem::copy_file(shipped / "PARTICLEFX_DEFS.D", dir / "PARTICLEFX_DEFS.D",
                                   std::filesystem::copy_options::overwrite_existing);
        // The order in the list matters: the definitions declare C_PARTICLEFX, which the instances
        // in the second file derive from.
        std::ofstream(dir / "PARTICLEFX.SRC") << "PARTICLEFX_DEFS.D\r\nPARTICLEFX.D\r\n";
        std::ofstream(dir / "PARTICLEFX.D") << kParticles;
        ParseParticles();
        zCVisual::InitVisualClasses();
        // The effect scripts have to be on disk before InitParser reads them. The two assertions
        // after it stop the test here if a script did not compile, instead of letting later checks
        // fail for a less obvious reason.
        WriteScripts(kClasses, kMotionEffects);
        oCVisualFX::InitParser();
        ASSERT_TRUE(zCParticleFX::FindEmitterDef("PFX_T_L2"));
        ASSERT_TRUE(oCVisualFX::IsInstanceOf("C_BOLT", "CFX_BASE"));
        // Frames of 100 ms turn speeds into round numbers: an effect with EMTRJSPEED 100 covers 10
        // units in each Step.
        SetFrame(100);
    }
    void TearDown() override {
        // Effects go first, while the visual classes and emitter definitions they use still exist.
        // Dispose may already have been called by the test body, so it has to bear a second call;
        // Release then gives up the reference that Make handed to the test.
        for (oCVisualFX* fx : effects) {
            fx->Dispose();
            fx->Release();
        }
        effects.clear();
        zCVisual::CleanupVisualClasses();
        // The emitter definitions the set-up compiled.
        zCParticleFX::CleanupParticleSystem();
        VisualFXTest::TearDown();
    }
    // The particle scripts compiled afresh.
    static void ParseParticles() {
        // The reparse switch is global. It is forced on so that the script just written is
        // compiled, then put back so that other code finds the setting it had before.
        const bool saved = zCScriptParser::GetReparse();
        zCScriptParser::SetReparse(true);
        zCParticleFX::ParseEmitterScript();
        zCScriptParser::SetReparse(saved);
    }
    // An effect of the instance from the caster to the target (or to the
    // list, or with neither to nothing), kept until the end of the test.
    oCVisualFX* Start(const char* name, zCVob* to, const std::vector<zCVob*>& list = {}) {
        // The effect is listed before it is started, so it is cleaned up whatever happens next. A
        // list that is not empty takes the place of both Init and the single target, and its first
        // entry is then the starting point; the parameter `to` is ignored in that case.
        oCVisualFX* fx = Make(name);
        effects.push_back(fx);
        if (!list.empty()) fx->SetTargetList(list);
        else fx->Init(caster, to, nullptr);
        return fx;
    }
    std::vector<oCVisualFX*> effects;
};

TEST_F(VisualFXMotionTest, TrajectoriesFromTheTrajectoryWords) {
    zCVob* far = Vob(zVECTOR3(2000, 0, 0));
    zCVob* corner = Vob(zVECTOR3(1000, 0, 1000));
    const std::vector<zCVob*> three = {caster, victim, corner};
    // One path to build and what it must look like. When `list` is set the three objects are used
    // and `to` is not. A negative `length` means that no exact length is known, and the path need
    // only be longer than 2000.
    struct Case {
        const char* name;
        zCVob* to;
        bool list;
        int projectile;
        int keys;
        float length;
        zVECTOR3 last;
    };
    // The caster stands at the zero point and the victim 1000 ahead on z, so the list path runs
    // 1000 to the victim and 1000 on to the corner. Without a target, EMTRJTARGETRANGE 5.0 puts
    // the aim point 500 units ahead; an azimuth of 90 swings it from z to x, an elevation of 90 up
    // to y.
    const Case cases[] = {
        {"TRJ_TARGET", victim, false, 0, 2, 1000, {0, 0, 1000}},
        // A projectile aims 1000 through its target.
        {"TRJ_TARGET", victim, false, 1, 2, 2000, {0, 0, 2000}},
        {"TRJ_LINE", nullptr, true, 0, 3, 2000, {1000, 0, 1000}},
        // Without "LINE" only the first segment counts.
        {"TRJ_TARGET", nullptr, true, 0, 3, 1000, {1000, 0, 1000}},
        // The spline doubles its end keys.
        {"TRJ_SPLINE", nullptr, true, 0, 5, -1, {1000, 0, 1000}},
        // 1875 estimated: 2 * round(18.75) = 38 path points and the target.
        {"TRJ_RANDOM", far, false, 0, 39, 1875.0f / 38.0f, {2000, 0, 0}},
        {"TRJ_INVENT", nullptr, false, 0, 2, 500, {0, 0, 500}},
        {"TRJ_RIGHT", nullptr, false, 0, 2, 500, {500, 0, 0}},
        {"TRJ_UP", nullptr, false, 0, 2, 500, {0, 500, 0}},
        {"TRJ_FIXED", victim, false, 0, 1, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Seeding anew for each case keeps the random path the same whatever cases run before it.
        zSRand(7);
        oCVisualFX* fx = Make(c.name);
        effects.push_back(fx);
        // The projectile flag has to be set before the effect is started, because the path is
        // built at that moment and the flag moves its end point.
        fx->SetIsProjectile(c.projectile);
        if (c.list) fx->SetTargetList(three);
        else fx->Init(caster, c.to, nullptr);
        oCTrajectory& trj = fx->GetTrajectory();
        ASSERT_EQ(trj.GetNumKeys(), c.keys) << c.name;
        const zVECTOR3 last = trj.GetKey(trj.GetNumKeys() - 1).position;
        EXPECT_NEAR((last - c.last).Length(), 0.0f, 0.5f) << c.name;
        if (c.length >= 0) EXPECT_NEAR(trj.GetLength(), c.length, 0.5f) << c.name;
        else EXPECT_GT(trj.GetLength(), 2000.0f) << c.name;
    }
    // The random path: a count drawn between the base and base + variance,
    // truncated, so a variance of 1 keeps the base except at a draw of 1.
    zSRand(3);
    oCVisualFX* jitter = Make("TRJ_RANDOM");
    effects.push_back(jitter);
    // The variances are written into the script block before Init, which reads them while building
    // the path. With the count staying at 1, two path points and the target make the 3 keys
    // expected below; the azimuth variance bends the path but adds no key.
    jitter->GetScriptBlock().SetInt(oTVisualFXLayout::EMTRJNUMKEYSVAR, 1);
    jitter->GetScriptBlock().SetFloat(oTVisualFXLayout::EMTRJAZIMUTHVAR, 30.0f);
    jitter->Init(caster, Vob(zVECTOR3(0, 0, 50)), nullptr);
    EXPECT_EQ(jitter->GetTrajectory().GetNumKeys(), 3);
}

TEST_F(VisualFXMotionTest, MovementAtFixedFrameTimes) {
    zCVob* end = Vob(zVECTOR3(0, 0, 300));
    // Where an effect must be after a number of frames. `ended` says whether it must have gone
    // into its stop phase by itself by then.
    struct Case {
        const char* name;
        int frames;
        float z;
        float y;
        bool ended;
    };
    // The path is 300 long and takes 30 frames at 10 units each. Ping-pong reaches 300 at frame
    // 30, rests a frame, is back at 0 at frame 61, rests again and stands at 40 at frame 66.
    // Restart jumps to 0 at frame 31, hence 40 at frame 35. With the sine ease the speed is the
    // travel time in seconds: 2.0 gives half the path after 10 frames and the end before frame 25.
    const Case cases[] = {
        // Ping-pong: a frame at each end, back at the start after 6 s and on.
        {"MV_PINGPONG", 30, 300, 0, false}, {"MV_PINGPONG", 61, 0, 0, false}, {"MV_PINGPONG", 66, 40, 0, false},
        {"MV_RESTART", 35, 40, 0, false},   {"MV_HALT", 40, 300, 0, false},   {"MV_END", 35, 300, 0, true},
        {"MV_SINE", 10, 150, 0, false},     {"MV_SINE", 25, 300, 0, true},    {"MV_EXP", 20, 200, 0, false},
        {"MV_DRIFT", 10, 0, 100, false},    {"MV_FOLLOW", 40, 300, 0, false},
    };
    for (const Case& c : cases) {
        oCVisualFX* fx = Start(c.name, end);
        Step(c.frames);
        EXPECT_NEAR(fx->GetWorldPos().z, c.z, 0.5f) << c.name << " " << c.frames;
        EXPECT_NEAR(fx->GetWorldPos().y, c.y, 0.5f) << c.name << " " << c.frames;
        EXPECT_EQ(fx->GetPhase() == oCVisualFX::PHASE_STOP, c.ended) << c.name << " " << c.frames;
        // Disposed at once so that it takes no part in the steps of the following cases. The
        // pointer stays in the list for TearDown to release.
        fx->Dispose();
    }

    // A homing missile passing its aim point jumps back to its first key.
    oCVisualFX* missile = nullptr;
    // Whether an effect becomes a missile is drawn while it is made, so the loop tries seeds until
    // one yields the flag. The multiplication spreads neighbouring seeds far apart. Effects
    // without the flag are released unstarted, and the bound of 49 tries ends the search if the
    // flag never comes up.
    for (uint32_t seed = 1; seed < 50 && !missile; ++seed) {
        zSRand(seed * 2654435761u);
        oCVisualFX* fx = Make("MV_MISSILE");
        if (fx->GetTrajectoryFlags() & oCVisualFX::TRJ_MISSILE) missile = fx;
        else fx->Release();
    }
    ASSERT_NE(missile, nullptr);
    effects.push_back(missile);
    missile->Init(caster, end, nullptr);
    // At 10 units a frame the missile stands at 250 after 25 frames. The next five bring it to its
    // aim point at 300, where it is put back to 0 within the same frame, and three more take it to
    // 30.
    Step(25);
    EXPECT_NEAR(missile->GetWorldPos().z, 250.0f, 0.5f);
    Step(5);
    EXPECT_NEAR(missile->GetWorldPos().z, 0.0f, 0.5f);
    Step(3);
    EXPECT_NEAR(missile->GetWorldPos().z, 30.0f, 0.5f);

    // Retargeting after the delay moves only the last key to the target.
    oCVisualFX* follower = Start("MV_RETARGET", end);
    // The target moves sideways after the path was built. With a delay of 0.25 s, two frames (200
    // ms) must leave the last key at x 0, while four frames (400 ms) must have moved it to 400.
    // The first key is checked too, since rebuilding the whole path would move it to where the
    // effect is by then.
    end->SetWorldPos(zVECTOR3(400, 0, 300));
    Step(2);
    EXPECT_EQ(follower->GetTrajectory().GetKey(1).position.x, 0.0f);
    Step(2);
    EXPECT_EQ(follower->GetTrajectory().GetKey(1).position.x, 400.0f);
    EXPECT_EQ(follower->GetTrajectory().GetKey(0).position.z, 0.0f);
}

// An effect moves along its path in every phase: before it is invested,
// while it is, and once it is cast.
TEST_F(VisualFXMotionTest, AnEffectMovesAlongItsPathInEveryPhase) {
    // The path is long enough that 30 frames at 10 units do not reach its end, which would put the
    // effect into its stop phase and spoil the check.
    zCVob* end = Vob(zVECTOR3(0, 0, 1000));
    oCVisualFX* fx = Make("MV_END");
    effects.push_back(fx);
    fx->Init(caster, end, nullptr);
    Step(10);
    EXPECT_NEAR(fx->GetWorldPos().z, 100.0f, 0.5f);
    // Neither investing nor casting may start the path again: each group of ten frames has to add
    // 100 to the position already reached.
    fx->InvestNext();
    Step(10);
    EXPECT_EQ(fx->GetPhase(), oCVisualFX::PHASE_INVEST);
    EXPECT_NEAR(fx->GetWorldPos().z, 200.0f, 0.5f);
    fx->Cast(1);
    Step(10);
    EXPECT_NEAR(fx->GetWorldPos().z, 300.0f, 0.5f);
}

TEST_F(VisualFXMotionTest, VisualKinds) {
    zCViewCamera camera;
    zCVob* camVob = Vob(zVECTOR3(0, 0, -500));
    camera.SetCameraVob(camVob);
    camera.SetFieldOfViewXY(90.0f, 60.0f);
    // The active camera is a global pointer and `camera` lives on this stack frame, so the former
    // one is remembered here and put back before the test returns.
    zCViewCamera* savedCam = zCViewCamera::activeCam;
    zCViewCamera::activeCam = &camera;
    struct Case {
        const char* name;
        std::function<void(oCVisualFX*)> check;
    };
    const Case cases[] = {
        {"V_PFX",
         [](oCVisualFX* fx) {
             // The visual was built in Init, before the level was set to 2. Asking for the same
             // name again would build nothing, so the visual is cleared first; the second call
             // then looks the emitter up anew and finds the level's own definition.
             fx->SetVisualByString("");
             fx->SetVisualByString("PFX_T");
             EXPECT_EQ(fx->GetEmitterName(), "PFX_T_L2");
         }},
        {"V_TGA",
         [](oCVisualFX* fx) {
             // VISSIZE_S "10 20" is taken over as the half extents of the decal, so it covers 20
             // by 40 units.
             auto* decal = zDYNAMIC_CAST<zCDecal>(fx->GetVisual());
             ASSERT_NE(decal, nullptr);
             EXPECT_EQ(decal->halfWidth, 10.0f);
             EXPECT_EQ(decal->halfHeight, 20.0f);
             EXPECT_EQ(fx->GetVisualCamAlign(), zVISUAL_CAMALIGN_FULL);
         }},
        {"V_TRL",
         [](oCVisualFX* fx) {
             // The .TRL name is not a file: its stem names the texture, so FLAME.TRL leads to
             // FLAME.TGA. A trail and a lightning bolt share the strip class and are told apart by
             // the flag that lays the strip along the path.
             auto* strip = zDYNAMIC_CAST<zCPolyStrip>(fx->GetVisual());
             ASSERT_NE(strip, nullptr);
             EXPECT_EQ(strip->GetMaterial()->GetTextureName(), "FLAME.TGA");
             EXPECT_FALSE(fx->GetFlags() & oCVisualFX::FX_DRAW_ALONG_TRJ);
         }},
        {"V_LTN",
         [](oCVisualFX* fx) {
             EXPECT_NE(zDYNAMIC_CAST<zCPolyStrip>(fx->GetVisual()), nullptr);
             EXPECT_TRUE(fx->GetFlags() & oCVisualFX::FX_DRAW_ALONG_TRJ);
         }},
        {"V_EQK",
         [this](oCVisualFX* fx) {
             // The user strings arrive converted: a radius of 300 is kept squared as 90000, 2
             // seconds become 2000 ms, and "1 2 3" is the amplitude vector. The quake is an object
             // of its own in the world, so the effect has no visual.
             auto* quake = zDYNAMIC_CAST<zCEarthquake>(fx->GetEarthquake());
             ASSERT_NE(quake, nullptr);
             EXPECT_EQ(quake->GetHomeWorld(), world);
             EXPECT_EQ(quake->radiusSquared, 90000.0f);
             EXPECT_EQ(quake->durationMillis, 2000.0f);
             EXPECT_EQ(quake->amplitudeCM.z, 3.0f);
             EXPECT_EQ(fx->GetVisual(), nullptr);
         }},
        {"V_SCX",
         [this](oCVisualFX* fx) {
             // The first user string, 0.5, is the blend period in seconds, which is five frames of
             // 100 ms. The direction is 0 for forwards and 1 for backwards and must flip at the
             // end of each period, with the sign of the blend velocity following it.
             ASSERT_NE(fx->GetScreenFX(), nullptr);
             EXPECT_EQ(fx->GetScreenBlendDirection(), 0);
             fx->Cast(1);
             EXPECT_GT(fx->GetScreenFX()->blend.velocity, 0.0f);  // forwards at the cast
             Step(5);  // the period: a backward blend
             EXPECT_EQ(fx->GetScreenBlendDirection(), 1);
             EXPECT_LT(fx->GetScreenFX()->blend.velocity, 0.0f);
             Step(5);
             EXPECT_EQ(fx->GetScreenBlendDirection(), 0);
             EXPECT_GT(fx->GetScreenFX()->blend.velocity, 0.0f);
         }},
        {"V_SCXR", [](oCVisualFX* fx) { EXPECT_EQ(fx->GetScreenBlendDirection(), 1); }},
        {"V_FOV",
         [&](oCVisualFX* fx) {
             EXPECT_TRUE(fx->GetFlags() & oCVisualFX::FX_FOV);
             EXPECT_EQ(fx->GetSavedFOV()[0], 90.0f);
             // The total time is moved on by hand before the step, here by one second, so that the
             // wobble is evaluated away from its start.
             ztimer.totalMillis += 1000.0f;
             Step(1);
             float x = 0, y = 0;
             camera.GetFieldOfViewXY(x, y);
             EXPECT_NE(x, 90.0f);  // it wobbles
             fx->Stop(1);
             // Total time and frame time advance by the same 2500 ms, once in one go and once as
             // 25 frames. By then the wobble must have died out and the camera must have the 90 by
             // 60 degrees saved at the start.
             ztimer.totalMillis += 2500.0f;
             Step(25);
             camera.GetFieldOfViewXY(x, y);
             EXPECT_NEAR(x, 90.0f, 0.01f);  // and ends where it began
             EXPECT_NEAR(y, 60.0f, 0.01f);
         }},
        {"V_MMS",
         [this](oCVisualFX* fx) {
             EXPECT_EQ(log->Count("MorphMesh not found: NOSUCH.MMS"), 1);
             EXPECT_EQ(fx->GetVisual(), nullptr);
         }},
        {"V_SLW",
         [this](oCVisualFX* fx) {
             // The first user string slows the global clock to half speed. The second asks for
             // speed 1 for the origin, so its model has to run at 1 / 0.5 = 2.0 to look unchanged.
             // Stop has to undo both, or the whole game would stay slow.
             EXPECT_EQ(ztimer.motionFactor, 0.5f);
             // An origin taken on later moves at the script's speed
             // against the slowed clock too, and is given back its own.
             auto* proto = new zCModelPrototype();  // prototypes live for the run
             proto->AddNode("BIP01", nullptr, zMATRIX4::Identity);
             auto* model = new zCModel(proto);
             zCVob* figure = Vob(zVECTOR3(0, 0, 200));
             figure->SetVisual(model);
             fx->SetOrigin(figure);
             EXPECT_EQ(model->speedFactor, 2.0f);
             fx->Stop(1);
             EXPECT_EQ(ztimer.motionFactor, 1.0f);
             EXPECT_EQ(model->speedFactor, 1.0f);
             model->Release();
         }},
        {"V_HIDDEN", [](oCVisualFX* fx) { EXPECT_FALSE(fx->GetShowVisual()); }},
        {"V_HALF",
         [](oCVisualFX* fx) {
             // An alpha of 0 hides the visual altogether, as the case before shows, while a value
             // between 0 and 1 keeps it visible and switches blending on.
             EXPECT_TRUE(fx->GetShowVisual());
             EXPECT_TRUE(fx->GetVisualAlphaEnabled());
             EXPECT_EQ(fx->GetVisualAlpha(), 0.5f);
             // The same name again builds nothing new; an unknown
             // extension keeps what is there.
             zCVisual* before = fx->GetVisual();
             fx->SetVisualByString("PFX_T");
             EXPECT_EQ(fx->GetVisual(), before);
             fx->SetVisualByString("ODD.XYZ");
             EXPECT_EQ(fx->GetVisual(), before);
         }},
    };
    for (const Case& c : cases) {
        oCVisualFX* fx = Make(c.name);
        effects.push_back(fx);
        fx->Init(caster, victim, nullptr);
        // Set after Init on purpose: the visuals are first built without the level, and the
        // particle case then checks that a rebuild takes it into account.
        fx->SetLevel(2);
        SCOPED_TRACE(c.name);
        c.check(fx);
        fx->Dispose();
        // Set back by hand so that a clock left slow by one case cannot change the frame times of
        // the next ones. A failed ASSERT inside a check leaves just that lambda, so the loop does
        // carry on.
        ztimer.motionFactor = 1.0f;
    }
    zCViewCamera::activeCam = savedCam;
}

// Meshes, models and morph meshes from the demo's own files (written by
// the model generators), with the effect's material settings.
TEST_F(VisualFXMotionTest, MeshesModelsAndMorphMeshesFromTheDemoFiles) {
    const auto shipped =
        (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA")
            .lexically_normal();
    std::filesystem::copy_file(shipped / "MESHES" / "TORCH.3DS", root / "Data" / "Meshes" / "TORCH.3DS");
    // Copied as sources, with the animation files next to the scripts that name them, so that the
    // engine has to find and convert each part itself.
    for (const char* file : {"FIGURE.MDS", "FIGURE.ASC", "FIGURE_IDLE.ASC", "FIGURE_WALK.ASC", "HUM_HEAD.MMS",
                             "HUM_HEAD.ASC", "HUM_HEAD_VISEME.ASC"})
        std::filesystem::copy_file(shipped / "ANIMS" / file, root / "Data" / "Anims" / file);
    // A null mesh gives an empty list. The callers therefore assert that the list is not empty
    // first; otherwise their loops over the materials would pass without checking anything.
    const auto materialsOf = [](zCProgMeshProto* mesh) {
        std::vector<zCMaterial*> list;
        for (int i = 0; mesh && i < mesh->numSubMeshes; ++i) list.push_back(mesh->subMeshes[i].material);
        return list;
    };
    struct Case {
        const char* name;
        std::function<void(oCVisualFX*)> check;
    };
    const Case cases[] = {
        {"V_3DS",
         [&](oCVisualFX* fx) {
             auto* mesh = zDYNAMIC_CAST<zCProgMeshProto>(fx->GetVisual());
             ASSERT_NE(mesh, nullptr);
             ASSERT_FALSE(materialsOf(mesh).empty());
             for (zCMaterial* material : materialsOf(mesh)) {
                 // The effect's settings must reach each material of the mesh, not just the
                 // visual's own alpha. VISALPHA 0.5 becomes 0.5 * 255 = 127.5, cut to 127.
                 EXPECT_EQ(material->GetAlphaBlendFunc(), zRND_ALPHA_FUNC_ADD);
                 EXPECT_EQ(material->GetColor().alpha, 127);
             }
             EXPECT_TRUE(fx->GetVisualAlphaEnabled());
             EXPECT_EQ(fx->GetVisualAlpha(), 0.5f);
         }},
        {"V_MDS", [](oCVisualFX* fx) { EXPECT_NE(zDYNAMIC_CAST<zCModel>(fx->GetVisual()), nullptr); }},
        {"V_MORPH",
         [&](oCVisualFX* fx) {
             auto* morph = zDYNAMIC_CAST<zCMorphMesh>(fx->GetVisual());
             ASSERT_NE(morph, nullptr);
             EXPECT_TRUE(morph->IsAnimationRunning("VISEME"));  // its first animation plays
             ASSERT_FALSE(materialsOf(morph->GetMesh()).empty());
             for (zCMaterial* material : materialsOf(morph->GetMesh()))
                 EXPECT_EQ(material->GetAlphaBlendFunc(), zRND_ALPHA_FUNC_ADD);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oCVisualFX* fx = Start(c.name, victim);
        c.check(fx);
        // The log is read after each case, so a texture, mesh or animation file missing from the
        // copies above shows up under the name of the case that needed it.
        EXPECT_EQ(log->Count("not found"), 0);
    }
}

// A decal effect on its way turns its face to the camera every frame; the
// editor's switches show the effects' and their targets' boxes.
TEST_F(VisualFXMotionTest, TheDecalFacesTheCameraAndTheDebugBoxesFollowTheSwitches) {
    zCViewCamera camera;
    zCVob* camVob = Vob(zVECTOR3(600, 200, 300));
    camera.SetCameraVob(camVob);
    zCViewCamera* savedCam = zCViewCamera::activeCam;
    zCViewCamera::activeCam = &camera;
    oCVisualFX* fx = Start("V_FACING", victim);
    fx->Cast(1);
    // The effect moves 10 units a frame while the camera stands still, so the direction to it
    // changes and the facing has to be worked out again each time.
    for (int frame = 0; frame < 3; ++frame) {
        Step(1);
        zVECTOR3 toCamera = camVob->GetWorldPos() - fx->GetWorldPos();
        toCamera.Normalize();
        // The product is the cosine between the decal's z axis and the direction to the camera.
        // More than 0.999 allows about 2.5 degrees of error.
        EXPECT_GT(fx->GetEffectiveMatrix().GetAxisZ() * toCamera, 0.999f) << frame;
        EXPECT_NEAR(fx->GetEffectiveMatrix().GetAxisX().y, 0.0f, 1e-4f) << frame;  // upright
    }

    // Opened when it already shows its decal, it keeps its own place (moved
    // ahead and up) rather than jumping to its origin, and faces the camera.
    oCVisualFX* shown = Make("V_FACING");
    effects.push_back(shown);
    // The decal is set before OpenFX, which is what makes the effect count as already shown. From
    // (100, 0, 100) it has to end up at (100, 10, 150), 10 up and 50 ahead; a jump to the caster
    // would put it near the zero point.
    auto* mark = new zCDecal();
    shown->SetVisual(mark);
    mark->Release();
    shown->SetWorldPos(zVECTOR3(100, 0, 100));
    shown->SetOrigin(caster);
    shown->OpenFX();
    EXPECT_EQ(shown->GetHomeWorld(), world);
    const zVECTOR3 at = shown->GetWorldPos();
    EXPECT_NEAR(at.x, 100.0f, 1e-3f);
    EXPECT_NEAR(at.y, 10.0f, 1e-3f);
    EXPECT_NEAR(at.z, 150.0f, 1e-3f);
    zVECTOR3 toCamera = camVob->GetWorldPos() - at;
    toCamera.Normalize();
    EXPECT_GT(shown->GetEffectiveMatrix().GetAxisZ() * toCamera, 0.999f);
    zCViewCamera::activeCam = savedCam;

    // Boxes: the effect's follows the switch at its next step; a target
    // shows its box while it is one with the switch on.
    oCVisualFX::showBBoxes = true;
    oCVisualFX::showTargets = true;
    Step(1);
    EXPECT_TRUE(fx->GetDrawBBox3D());
    zCVob* other = Vob(zVECTOR3(0, 0, 500));
    oCVisualFX* aimed = Start("TRJ_LINE", victim);
    EXPECT_TRUE(victim->GetDrawBBox3D());
    // Changing the target has to clear the box of the old one as well as set that of the new one,
    // or boxes would stay behind on objects nobody aims at.
    aimed->SetTarget(other);
    EXPECT_FALSE(victim->GetDrawBBox3D());
    EXPECT_TRUE(other->GetDrawBBox3D());
    // This effect is released here, so it must leave the list first, or TearDown would release it
    // a second time. Popping the back is right because it was the last one started.
    effects.pop_back();
    aimed->Dispose();
    aimed->Release();
    Step(2);  // gone: its target's box too
    EXPECT_FALSE(other->GetDrawBBox3D());
    oCVisualFX::showBBoxes = false;
    oCVisualFX::showTargets = false;
    Step(1);
    EXPECT_FALSE(fx->GetDrawBBox3D());
}

TEST_F(VisualFXMotionTest, EmitterKeys) {
    oCVisualFX* fx = Make("K_FX");
    effects.push_back(fx);
    // Opening needs an origin but no target yet. The open key is applied over the effect's own
    // fields, which is why the speed reads 300 instead of the 50 in K_FX.
    fx->SetOrigin(caster);
    fx->OpenFX();
    EXPECT_EQ(fx->GetScriptBlock().GetFloat(oTVisualFXLayout::EMTRJSPEED), 300.0f);
    // Init applies the init key on top of the open key's state; whatever the init key does not
    // touch, such as the light range of 700, stays.
    fx->Init(caster, victim, nullptr);
    // Open: the loop toggle stops the looping emission and clears the flag;
    // the same light preset keeps the light; collision off by the key.
    zCParticleFX* pfx = zDYNAMIC_CAST<zCParticleFX>(fx->GetVisual());
    ASSERT_NE(pfx, nullptr);
    EXPECT_TRUE(pfx->IsEmissionStopped());
    EXPECT_EQ(pfx->GetEmitter()->rateKeysLoop, 0);
    EXPECT_EQ(fx->GetLight()->GetRange(), 700.0f);
    // The init key is empty: it still switches collision off and becomes the
    // current key.
    EXPECT_EQ(fx->GetCurrentKey()->name, "K_FX_KEY_INIT");
    EXPECT_FALSE(fx->GetCollDetDyn());
    EXPECT_EQ(fx->GetScriptBlock().GetInt(oTVisualFXLayout::EMCHECKCOLLISION), 0);

    // The same key twice in a row changes nothing the second time.
    oCEmitterKey* init = fx->GetKeys()[static_cast<size_t>(fx->FindKeyIndex("INIT"))];
    // The value 1 serves as a marker. Applying the init key in full would write 0 over it, so
    // finding it still there proves that the repeated key was skipped.
    fx->GetScriptBlock().SetInt(oTVisualFXLayout::EMCHECKCOLLISION, 1);
    fx->UpdateFXByEmitterKey(init);
    EXPECT_EQ(fx->GetScriptBlock().GetInt(oTVisualFXLayout::EMCHECKCOLLISION), 1);

    // Invest 1: the toggle sets the flag again without restarting the
    // emission; another (unknown) preset makes a new light with its Fault;
    // collision is switched on.
    zCVobLight* before = fx->GetLight();
    // The effect lets go of its old light when the new preset comes in. The extra reference keeps
    // that light alive so that the test can still ask whether it has left the world.
    before->AddReference();
    fx->InvestNext();
    EXPECT_TRUE(pfx->IsEmissionStopped());
    EXPECT_EQ(pfx->GetEmitter()->rateKeysLoop, 1);
    EXPECT_NE(fx->GetLight(), before);
    EXPECT_EQ(before->GetHomeWorld(), nullptr);
    before->Release();
    EXPECT_EQ(fx->GetLight()->GetHomeWorld(), world);
    EXPECT_EQ(log->Count("lightpresetName OTHERLIGHT unknown"), 1);
    EXPECT_TRUE(fx->GetCollDetDyn());

    // A decal grows to its key's scale in the key's scale duration and stays.
    oCVisualFX* decal = Start("D_FX", victim);
    Step(3);
    EXPECT_NEAR(decal->GetCurrentSize().x, 16.0f, 0.01f);
    Step(2);
    EXPECT_NEAR(decal->GetCurrentSize().x, 20.0f, 0.01f);
    EXPECT_NEAR(decal->GetCurrentSize().y, 40.0f, 0.01f);
    Step(5);
    EXPECT_NEAR(decal->GetCurrentSize().x, 20.0f, 0.01f);
}

// A character whose queued damage messages the test reads.
class RecordingNpc : public oCNpc {
public:
    // Walks the character's event queue and picks out the damage messages, passing over other
    // kinds. The pointers lead into the queued messages themselves, so they hold just as long as
    // those messages stay in the queue. Without an event manager the result is empty.
    std::vector<const oTDamageDescriptor*> Received() {
        std::vector<const oTDamageDescriptor*> out;
        zCEventManager* manager = GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* damage = zDYNAMIC_CAST<oCMsgDamage>(manager->MessageAt(i))) out.push_back(&damage->descriptor);
        return out;
    }
};

class TestGame : public oCGame {};

// Adds what a hit needs to the motion fixture: a game whose script decides whether a character can
// be hit, characters that keep their damage messages, and contact reports made by hand, so that no
// real collision detection is involved unless a test starts it.
class VisualFXCollisionTest : public VisualFXMotionTest {
protected:
    void SetUp() override {
        VisualFXMotionTest::SetUp();
        zInstallObjectFactory(new oCObjectFactory());
        game = new TestGame();
        ogame = game;
        // The script function stands in for the game's own rule. It returns whatever SetAnswer
        // stored in ANSWER and notes the spell it was asked about in SEEN, so a test can both
        // steer the answer and check the question.
        const char* script =
            "CLASS C_NPC { VAR INT ID; };\n"
            "INSTANCE SELF(C_NPC);\nINSTANCE OTHER(C_NPC);\n"
            "VAR INT ANSWER;\nVAR INT SEEN;\n"
            "CONST INT NPC_BURN_TICKS_PER_DAMAGE_POINT = 500;\n"
            "FUNC INT C_CANNPCCOLLIDEWITHSPELL(VAR INT SPELL) { SEEN = SPELL; RETURN ANSWER; };\n";
        // Compiling and linking have to succeed before SetAnswer, which writes through the symbol
        // without checking that it was found.
        ASSERT_EQ(game->GetGameParser().CompileSourceText("FX.D", zSTRING(script)), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        SetAnswer(1);
    }
    void TearDown() override {
        // Effects refer to characters as origin, target or hit object, so they go before the
        // characters, and the characters go before the game. With the list emptied here, the base
        // class finds nothing left to release.
        for (oCVisualFX* fx : effects) {
            fx->Dispose();
            fx->Release();
        }
        effects.clear();
        for (RecordingNpc* npc : npcs) {
            npc->LeaveWorld();
            npc->Release();
        }
        delete game;
        ogame = nullptr;
        VisualFXMotionTest::TearDown();
    }
    void SetAnswer(int value) { game->GetGameParser().FindSymbol("ANSWER")->SetIntValue(value); }
    // Makes a living character by default; hit points of 0 give a dead one that still stands in
    // the world and can be hit. The simple visual spares the tests a model.
    RecordingNpc* Npc(const zVECTOR3& at, int hitpoints = 100) {
        auto* npc = new RecordingNpc();
        npc->SetWorldPos(at);
        auto* visual = new StayingVisual();
        npc->SetVisual(visual);
        visual->Release();
        world->InsertVob(npc);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, hitpoints);
        npcs.push_back(npc);
        return npc;
    }
    // A contact report between the effect and a partner object (or the
    // level when the partner is null).
    void Hit(oCVisualFX* fx, zCVob* partner, const zVECTOR3& normal = zVECTOR3(0, 0, -1)) {
        // Everything here lives on the stack and is gone when the call returns. An effect that
        // puts off handling a hit must therefore have copied what it needs from the report.
        zCCollisionObject mine;
        mine.SetClientVob(fx);
        zCCollObjectLevelPolys level;
        zCCollisionObject other;
        other.SetClientVob(partner);
        zCCollisionReport report;
        report.collObject0 = &mine;
        report.collObject1 = partner ? &other : static_cast<zCCollisionObject*>(&level);
        report.contactPoint = fx->GetWorldPos();
        // The two normals are opposite, one for each side of the contact. The default of -z for
        // the partner faces an effect that flies along +z, which is the way the bolts in these
        // tests travel.
        report.normal0 = -normal;
        report.normal1 = normal;
        fx->GetAI()->OnCollision(&report);
    }
    // Damage, type and spell are set before Init and Cast, as a spell would do it. A level of 0
    // leaves the effect's own level alone, so a case can check the damage of an effect that was
    // never given one.
    oCVisualFX* Bolt(zCVob* to, float dmg = 10.0f, int lvl = 0) {
        oCVisualFX* fx = Make("C_BOLT");
        effects.push_back(fx);
        fx->SetDamage(dmg);
        fx->SetDamageType(4);
        fx->SetSpellID(7);
        if (lvl) fx->SetLevel(lvl);
        fx->Init(caster, to, nullptr);
        fx->Cast(1);
        return fx;
    }
    TestGame* game = nullptr;
    std::vector<RecordingNpc*> npcs;
};

TEST_F(VisualFXCollisionTest, PartnersDamageAndCreatedEffects) {
    RecordingNpc* target = Npc(zVECTOR3(0, 0, 1000));
    RecordingNpc* bystander = Npc(zVECTOR3(100, 0, 500));
    oCVisualFX* fx = Bolt(target);
    // Partners: never the origin; only the listed ones when a list is set.
    EXPECT_FALSE(fx->AcceptsCollisionWith(caster));
    EXPECT_TRUE(fx->AcceptsCollisionWith(target));
    // A list that is not empty narrows the partners down to its entries: even the target the bolt
    // was aimed at is refused while it is missing from the list.
    fx->SetCollidedVobs({bystander});
    EXPECT_FALSE(fx->AcceptsCollisionWith(target));
    EXPECT_TRUE(fx->AcceptsCollisionWith(bystander));
    std::vector<zCVob*> listed;
    EXPECT_EQ(fx->GetCollidedVobs(listed), 1);
    EXPECT_EQ(listed, std::vector<zCVob*>{bystander});
    fx->SetCollidedVobs({});
    EXPECT_EQ(fx->GetCollidedVobs(listed), 0);
    EXPECT_TRUE(listed.empty());
    // A hit on the origin is ignored.
    Hit(fx, caster);
    // Filled beforehand so that the check also shows that GetHitVobs empties the list it is given
    // instead of adding to it.
    std::vector<zCVob*> hit{caster};
    EXPECT_EQ(fx->GetHitVobs(hit), 0);
    EXPECT_TRUE(hit.empty());

    // The damage total by level and the script's answer bits.
    struct Case {
        int answer;
        int level;
        int checkCollision;
        size_t messages;
        float total;
        uint32_t flags;
    };
    // Damage 10 is multiplied by the level, with level 0 counting as 1: level 3 gives 30. Answer
    // bit 0x08 doubles that to 60, bit 0x04 brings level 2 down to 10 even with 0x08 set, and bit
    // 0x20 is passed on in the flags. An answer of 0, or a collision mode of 2, sends no damage at
    // all.
    const Case cases[] = {
        {1, 0, 1, 1, 10, 0},       {1, 3, 1, 1, 30, 0}, {0x08 | 1, 3, 1, 1, 60, 0}, {0x04 | 0x08, 2, 1, 1, 10, 0},
        {0x21, 1, 1, 1, 10, 0x20}, {1, 1, 2, 0, 0, 0},  {0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RecordingNpc* victimNpc = Npc(zVECTOR3(0, 0, 800));
        SetAnswer(c.answer);
        oCVisualFX* bolt = Bolt(victimNpc, 10.0f, c.level);
        // Written after the bolt was cast, so it replaces the 1 from the script and is the value
        // in force at the moment of the hit.
        bolt->GetScriptBlock().SetInt(oTVisualFXLayout::EMCHECKCOLLISION, c.checkCollision);
        Hit(bolt, victimNpc);
        const auto received = victimNpc->Received();
        ASSERT_EQ(received.size(), c.messages) << c.answer << " " << c.level;
        // The hit counts, also with an answer of 0.
        EXPECT_EQ(bolt->GetHitVobs(hit), 1);
        EXPECT_EQ(hit, std::vector<zCVob*>{victimNpc});
        if (!c.messages) continue;
        const oTDamageDescriptor& d = *received[0];
        EXPECT_EQ(d.damageTotal, c.total) << c.answer << " " << c.level;
        EXPECT_EQ(d.flags, c.flags);
        EXPECT_EQ(d.spellId, 7);
        EXPECT_EQ(d.vobAttacker, caster);
        EXPECT_EQ(d.vobHit, victimNpc);
        EXPECT_EQ(d.sourceVob, (c.answer & 0x11) ? bolt : nullptr);
        // The damage type is a bit mask and the damage array has one slot for each bit: 4 is 1 <<
        // 2, so the amount has to stand in slot 2.
        EXPECT_EQ(d.damage[2], static_cast<uint32_t>(c.total));  // the type mask 4
    }
    int seen = 0;
    game->GetGameParser().FindSymbol("SEEN")->GetIntValue(seen);
    EXPECT_EQ(seen, 7);

    // "CREATEONCE": the object is not even tested again; a dead character
    // gets the attached effect but no damage, which burns for damage times
    // the ticks per damage point.
    SetAnswer(1);
    RecordingNpc* dead = Npc(zVECTOR3(0, 0, 600), 0);
    oCVisualFX* burner = Bolt(dead, 4.0f);
    // The bolts of the earlier cases are still in the world, so the check counts the difference
    // instead of the total.
    const int before = EffectsInWorld();
    Hit(burner, dead);
    EXPECT_TRUE(dead->Received().empty());
    EXPECT_FALSE(burner->AcceptsCollisionWith(dead));
    EXPECT_EQ(EffectsInWorld(), before + 2);  // the impact and the burning effect
    std::vector<zCVob*> all;
    world->CollectVobsDerivedFrom(oCVisualFX::GetStaticClassDef(), all);
    int burning = 0;
    for (zCVob* vob : all) {
        auto* burn = static_cast<oCVisualFX*>(vob);
        if (burn->GetInstanceName() != "C_BURN") continue;
        ++burning;
        EXPECT_EQ(burn->GetOrigin(), dead);
        // Damage 4 at 500 ticks per point makes 2000 ms, so the burning effect must live 2.0 s.
        // C_BURN itself inherits -1 as its lifespan, which shows that the value was written when
        // the effect was attached.
        EXPECT_NEAR(burn->GetScriptBlock().GetFloat(oTVisualFXLayout::EMFXLIFESPAN), 2.0f, 1e-4f);
    }
    EXPECT_EQ(burning, 1);

    // A hit on an object inside its own movement phase is handled next frame.
    RecordingNpc* moving = Npc(zVECTOR3(0, 0, 700));
    oCVisualFX* late = Bolt(moving);
    // While a character is in its own movement phase the hit must not act on it. The message count
    // stays at 0 after the phase ends and reaches 1 with the next step, by which time the contact
    // report from Hit no longer exists.
    moving->StartMovementPhase();
    Hit(late, moving);
    moving->FinishMovementPhase();
    EXPECT_TRUE(moving->Received().empty());
    Step(1);
    EXPECT_EQ(moving->Received().size(), 1u);
}

TEST_F(VisualFXCollisionTest, LevelHitsBounceAndMark) {
    RecordingNpc* target = Npc(zVECTOR3(0, 0, 1000));
    oCVisualFX* fx = Bolt(target);
    // Moves the bolt 20 units away from the caster first, so that the bounce happens on the way
    // and not at the starting key.
    Step(2);
    // "BOUNCE CREATE": the impact effect on the first bounce only; the path
    // bends at the wall.
    const int effectsBefore = EffectsInWorld();
    Hit(fx, nullptr);
    EXPECT_EQ(fx->GetBounceCount(), 1);
    EXPECT_EQ(EffectsInWorld(), effectsBefore + 1);
    EXPECT_LT(fx->GetMoveDirection().z, 0.0f);  // reflected
    Hit(fx, nullptr);
    Hit(fx, nullptr);
    EXPECT_EQ(fx->GetBounceCount(), 3);
    EXPECT_EQ(EffectsInWorld(), effectsBefore + 1);
    // The count keeps its width and wraps.
    Hit(fx, nullptr);
    // The counter is a signed number of three bits with a range from -4 to 3, so the fourth bounce
    // turns 3 into -4. Code that compares the count has to expect negative values.
    EXPECT_EQ(fx->GetBounceCount(), -4);

    // "CREATEQUAD COLLIDE": a scorch mark and the collide key.
    oCVisualFX* quad = Make("C_QUAD");
    effects.push_back(quad);
    quad->Init(caster, target, nullptr);
    Hit(quad, nullptr);
    EXPECT_TRUE(quad->GetFlags() & oCVisualFX::FX_COLLIDED);
    EXPECT_TRUE(quad->GetCollStatReaction() & oCVisualFX::COLL_CREATEQUAD);
    EXPECT_NE(quad->GetHomeWorld(), nullptr);
    zCVob* scorch = world->LookupVobByName("_VFX_QUAD");
    ASSERT_NE(scorch, nullptr);
    auto* mark = zDYNAMIC_CAST<zCQuadMark>(scorch->GetVisual());
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->GetFadeRate(), 0.015f);  // the mark fades away
    EXPECT_EQ(quad->GetPhase(), oCVisualFX::PHASE_COLLIDE);
}

TEST_F(VisualFXMotionTest, EditorConsole) {
    const auto dir = root / "Data" / "Scripts";
    disktest::stdfs::create_directories(dir / "Config");
    disktest::stdfs::create_directories(dir / "System" / "Visualfx");
    // Two files share the name VISUALFXINST.D but lie in different directories: the editor appends
    // new effects to the one under Config and new keys to the one under Visualfx. Both must exist
    // and be listed here, after the definitions they derive from.
    std::ofstream(dir / "System" / "VISUALFX.SRC")
        << "VISUALFX_DEFS.D\r\nVISUALFX.D\r\n..\\CONFIG\\VISUALFXINST.D\r\nVISUALFX\\VISUALFXINST.D\r\n";
    std::ofstream(dir / "Config" / "VISUALFXINST.D") << "";
    std::ofstream(dir / "System" / "Visualfx" / "VISUALFXINST.D") << "";
    // The fixture has already compiled the scripts once; this second run makes the parser take in
    // the new source list.
    oCVisualFX::InitParser();
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const auto effectFile = dir / "Config" / "VISUALFXINST.D";
    const auto keyFile = dir / "System" / "Visualfx" / "VISUALFXINST.D";
    zCViewCamera camera;
    zCVob* camVob = Vob(zVECTOR3(0, 0, -500));
    camera.SetCameraVob(camVob);
    zCViewCamera* savedCam = zCViewCamera::activeCam;
    zCViewCamera::activeCam = &camera;
    zSTRING answer;

    // A new name: one empty block appended, the effect editable at once.
    EXPECT_EQ(oCVisualFX::EvalEditorCommand("edit fx my_bolt", answer), 1);
    EXPECT_EQ(answer, "unknown fx identifier: MY_BOLT creating new");
    EXPECT_EQ(read(effectFile), "\nINSTANCE MY_BOLT(CFX_BASE)\n{\n};\n");
    // The effect's console has the keyboard and shows the new instance.
    ASSERT_NE(zCConsole::activeConsole, nullptr);
    EXPECT_EQ(zCConsole::activeConsole->GetTitle(), "MY_BOLT(CFX_BASE)");
    oCVisualFX* edited = nullptr;
    // The console knows just the script block it edits, so the effect is found by comparing that
    // address with the block of each living effect.
    for (zCObject* object : oCVisualFX::GetStaticClassDef()->GetObjectList())
        if (&static_cast<oCVisualFX*>(object)->GetScriptBlock() == zCConsole::activeConsole->GetEditedObject())
            edited = static_cast<oCVisualFX*>(object);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->GetInstanceName(), "MY_BOLT");
    EXPECT_TRUE(oCVisualFX::IsInstanceOf("MY_BOLT", "CFX_BASE"));
    // Twice: the same effect (a new one would say the old one went), nothing written.
    answer = "untouched";
    EXPECT_EQ(oCVisualFX::EvalEditorCommand("EDIT FX MY_BOLT", answer), 1);
    EXPECT_EQ(answer, "untouched");
    EXPECT_EQ(zCConsole::activeConsole->GetEditedObject(), &edited->GetScriptBlock());
    EXPECT_EQ(read(effectFile), "\nINSTANCE MY_BOLT(CFX_BASE)\n{\n};\n");
    // A key: created, appended and applied.
    EXPECT_EQ(oCVisualFX::EvalKeyCommand("KEY INVEST 2", answer), 1);
    EXPECT_EQ(answer, "key not found... creating");
    EXPECT_EQ(read(keyFile), "\nINSTANCE MY_BOLT_KEY_INVEST_2(C_PARTICLEFXEMITKEY)\n{\n};\n");
    EXPECT_EQ(edited->GetCurrentKey()->name, "MY_BOLT_KEY_INVEST_2");
    EXPECT_EQ(zCConsole::activeConsole->GetTitle(), "MY_BOLT_KEY_INVEST_2(C_PARTICLEFXEMITKEY)");
    // Refused names leave both files as they are.
    for (const char* line : {"EDIT FX ..\\..\\X", "EDIT FX A\"};FUNC", "EDIT FX A/B"}) {
        answer = "";
        EXPECT_EQ(oCVisualFX::EvalEditorCommand(line, answer), 1);
        EXPECT_NE(answer.find("no instance name"), std::string::npos) << line;
    }
    EXPECT_EQ(read(effectFile), "\nINSTANCE MY_BOLT(CFX_BASE)\n{\n};\n");
    EXPECT_EQ(read(keyFile), "\nINSTANCE MY_BOLT_KEY_INVEST_2(C_PARTICLEFXEMITKEY)\n{\n};\n");
    // The switches toggle; both trajectory names act.
    struct Toggle {
        const char* command;
        const char* on;
        const char* off;
    };
    // Each switch is turned on through one command function and off through the other, which shows
    // that both accept it and act on the same state. The pairs also leave the switches off, as the
    // next case and later tests expect; the two trajectory names share one switch.
    for (const Toggle t :
         {Toggle{"VFX_SETDRAWBBOX", "enabled drawing fx bounding boxes", "disabled drawing fx bounding boxes"},
          Toggle{"VFX_DRAWTRJ", "enabled drawing fx trajectory", "disabled drawing fx trajectory"},
          Toggle{"VFX_SETDRAWTRJ", "enabled drawing fx trajectory", "disabled drawing fx trajectory"},
          Toggle{"VFX_SHOWTARGET", "bbox for vfx target activated", "bbox for vfx target deactivated"}}) {
        EXPECT_EQ(oCVisualFX::EvalKeyCommand(t.command, answer), 1);
        EXPECT_EQ(answer, t.on);
        EXPECT_EQ(oCVisualFX::EvalEditorCommand(t.command, answer), 1);
        EXPECT_EQ(answer, t.off);
    }
    EXPECT_EQ(oCVisualFX::EvalKeyCommand("PLAY", answer), 1);
    EXPECT_EQ(oCVisualFX::EvalKeyCommand("STOP", answer), 1);
    EXPECT_EQ(answer, "stopped");
    // After STOP there is no running effect that could take a key, so the command is still
    // recognised but changes nothing.
    EXPECT_EQ(oCVisualFX::EvalKeyCommand("KEY CAST", answer), 1);
    EXPECT_EQ(answer, "no act fx!");
    EXPECT_EQ(oCVisualFX::EvalEditorCommand("EDIT FX", answer), 1);
    EXPECT_EQ(answer, "fx id invalid");
    EXPECT_EQ(oCVisualFX::EvalEditorCommand("NOT A COMMAND", answer), 0);
    // The editor's consoles live on until the program ends; they give the keyboard back.
    zCConsole::FocusNextConsole(zCConsole::activeConsole);
    zCViewCamera::activeCam = savedCam;
}

}  // namespace

namespace {

// A body-sized box for a character without a model.
class BodyVisual : public StayingVisual {
public:
    // The box reaches 40 units towards the caster, so for a character at z 800 its front face lies
    // at 760. The flight time expected below depends on it.
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-40, -100, -40), zVECTOR3(40, 100, 40)); }
};

TEST_F(VisualFXCollisionTest, TheDemoFireBoltFliesToItsTargetAndHitsIt) {
    const auto shipped = (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" /
                          "DATA" / "SCRIPTS" / "SYSTEM")
                             .lexically_normal();
    const auto dir = root / "Data" / "Scripts" / "System";
    // Replaces the fixture's own small scripts with the demo's full set. The fixture has already
    // compiled the others, so both parsers have to run again below, particles first.
    for (const char* file : {"VISUALFX.SRC", "VISUALFX_DEFS.D", "VISUALFX.D", "PARTICLEFX.D"})
        std::filesystem::copy_file(shipped / file, dir / file, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(dir / "PFX");
    std::filesystem::copy_file(shipped / "PFX" / "PFX.D", dir / "PFX" / "PFX.D",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(shipped / "PARTICLEFX.SRC", dir / "PARTICLEFX.SRC",
                               std::filesystem::copy_options::overwrite_existing);
    ParseParticles();
    oCVisualFX::InitParser();
    ASSERT_TRUE(oCVisualFX::IsInstanceOf("SPELLFX_FIREBOLT", "CFX_BASE"));
    ASSERT_TRUE(zCParticleFX::FindEmitterDef("TORCH_FLAME"));

    std::string presets = kPresets;
    // The demo's effects ask for a light preset called TORCH, so the shared test preset is renamed
    // in the text. The 22 is the length of the piece being replaced; the new text is one character
    // longer, which is why the buffer is sized afterwards.
    presets.replace(presets.find("presetName=string:AURA"), 22, "presetName=string:TORCH");
    zCBuffer buffer(static_cast<int>(presets.size()));
    buffer.WriteBytes(presets.data(), static_cast<int>(presets.size()));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(arc, nullptr);
    ASSERT_TRUE(zCVobLight::ReadLightPresets(*arc));
    arc->Release();
    // The engine's collision detection with the character's pair tests.
    const bool ownDetector = zCCollisionDetector::GetGlobal() == nullptr;
    if (ownDetector) zCVob::InitVobSystem();
    oCCollObjectCharacter::RegisterCollisionTests();

    RecordingNpc* npc = Npc(zVECTOR3(0, 0, 800));
    auto* body = new BodyVisual();
    // The larger visual is set before collision detection is switched on, so that the character
    // takes part with its real body size.
    npc->SetVisual(body);
    body->Release();
    npc->SetCollDet(true);
    // Halving the frame time also halves the distance covered in a step, to 50 units at a speed of
    // 1000, giving the detector a finer look at the flight.
    SetFrame(50);
    oCVisualFX* bolt = oCVisualFX::SpawnEffect("SPELLFX_FIREBOLT", caster, npc, 1, 25.0f, 4, 1);
    ASSERT_NE(bolt, nullptr);
    effects.push_back(bolt);
    // It flies with its trail riding on it and its light on.
    ASSERT_EQ(bolt->GetSubEffects().size(), 1u);
    EXPECT_NE(zDYNAMIC_CAST<zCPolyStrip>(bolt->GetSubEffects()[0]->GetVisual()), nullptr);
    EXPECT_EQ(bolt->GetLight()->GetRange(), 300.0f);
    EXPECT_TRUE(bolt->GetCollDetDyn());
    int frames = 0;
    // The cap of 60 frames ends the loop when the bolt misses; the frame check below then fails
    // instead of the test hanging.
    while (npc->Received().empty() && frames < 60) {
        Step(1);
        ++frames;
    }
    // About 750 units at 1000 per second, 20 frames of 50 ms.
    EXPECT_GE(frames, 12);
    EXPECT_LE(frames, 18);
    const auto received = npc->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->damageTotal, 25.0f);
    EXPECT_EQ(received[0]->vobAttacker, caster);
    EXPECT_EQ(received[0]->sourceVob, bolt);
    // The collision key: the bolt flares and ends.
    EXPECT_EQ(bolt->GetPhase(), oCVisualFX::PHASE_COLLIDE);
    EXPECT_EQ(bolt->GetLight()->GetRange(), 700.0f);
    // Its particles die out (as drawing would age them), then it fades.
    for (int i = 0; i < 80; ++i) {
        // Both clocks, the fractional and the whole one, are moved on together by one frame. The
        // 80 rounds make 4 seconds, and the active list is processed by hand because nothing is
        // drawn here that would age the particles.
        ztimer.totalMillis += 50.0f;
        ztimer.totalMillisInt += 50;
        Step(1);
        zCPFXPerFrameCallback::ProcessActiveList();
    }
    EXPECT_EQ(bolt->GetHomeWorld(), nullptr);
    if (ownDetector) zCVob::CleanupVobSystem();
}

}  // namespace

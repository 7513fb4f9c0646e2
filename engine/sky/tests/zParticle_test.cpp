// Emitter definitions from the particle script, emission, simulation, the
// life state and the per-frame pass of the particle effects.
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/foundation/zOption.h"
#include "engine/sky/tests/zParticle_count_testsupport.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zQuadMark.h"
#include "engine/sky/zSky.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <cmath>
#include <fstream>

using namespace skytest;

namespace {

// Takes particle effects from the script to their end: definitions are parsed into a sorted table,
// effects are bound to them by pointer or name, and particles are emitted, moved, collided and
// finally removed. Time passes only through SetFrame, which gives the frame length and the clock
// in milliseconds; a test then calls the emission, the simulation or the whole per-frame pass
// itself. Particle pool, definition table, active list and random generator are shared by the
// effects, so the fixture sets them up anew for each test. A second fixture adds a floor for
// collisions and marks.
class PfxTest : public testing::Test {
protected:
    void SetUp() override {
        // The script folder has to exist before InitParticleSystem, which fills the definition
        // table from it.
        tree = std::make_unique<ScriptTree>();
        zrenderer = &renderer;
        zCSkyControler::SetActiveSkyControler(sky);
        zSRand(1234);
        SetFrame(20, 1000);
        // The per-frame pass runs once per frame, and the tests start at the same clock time, so
        // the stamp of an earlier test must not carry over.
        zCParticleFX::ResetFrameStamp();
        zCParticleFX::InitParticleSystem();
        world = new zCWorld();
    }
    void TearDown() override {
        // The vobs and the world go first, and with them the effects, before the particle system
        // they draw on is cleaned up.
        for (zCVob* v : vobs) v->Release();
        vobs.clear();
        world->Release();
        zCParticleFX::CleanupParticleSystem();
        zCSkyControler::SetActiveSkyControler(nullptr);
        sky->Release();
        zrenderer = nullptr;
        tree.reset();
    }
    // A vob in the world at the position, showing a new effect.
    zCParticleFX* Effect(const zVECTOR3& at = zVECTOR3(0, 100, 0), bool inWorld = true) {
        zCVob* vob = new zCVob();
        vob->SetWorldPos(at);
        if (inWorld) world->InsertVob(vob);
        auto* fx = new zCParticleFX();
        vob->SetVisual(fx);
        // The vob holds the effect from here on, so the returned pointer stays good as long as the
        // vob shows it. The effect has no emitter yet; the caller assigns one.
        fx->Release();
        vobs.push_back(vob);
        return fx;
    }
    zTPFXEmitterDef* Def(const char* name) {
        zTPFXEmitterDef* def = zCParticleFX::FindEmitterDef(name);
        // ASSERT_NE cannot be used in a function that returns a value, so an unknown name is
        // reported here and null is still returned.
        EXPECT_NE(def, nullptr) << name;
        return def;
    }

    std::unique_ptr<ScriptTree> tree;
    RecordingRenderer renderer;
    TestSky* sky = new TestSky();
    zCWorld* world = nullptr;
    std::vector<zCVob*> vobs;
};

// ---- definitions ---------------------------------------------------------------------

TEST_F(PfxTest, TheScriptIsReadSortedAndConverted) {
    ASSERT_EQ(zCParticleFX::GetNumEmitterDefs(), 16);
    // Strictly ascending neighbours also prove that no name occurs twice.
    for (int i = 1; i < zCParticleFX::GetNumEmitterDefs(); ++i)
        EXPECT_LT(CompareEmitterDefsByName(zCParticleFX::GetEmitterDefAt(i - 1), zCParticleFX::GetEmitterDefAt(i)), 0);
    // Byte order: a name before every longer one that begins with it, "_"
    // (0x5F) after the capitals.
    EXPECT_EQ(zCParticleFX::GetEmitterDefAt(0)->name, "PFX_A");
    EXPECT_EQ(zCParticleFX::GetEmitterDefAt(1)->name, "PFX_AMBIENT");
    EXPECT_EQ(zCParticleFX::GetEmitterDefAt(2)->name, "PFX_A_LONGER");
    // AssignEmitterByName does accept "pfx_loop.pfx", so upper-casing and cutting off the ending
    // are not part of this lookup.
    EXPECT_EQ(zCParticleFX::FindEmitterDef("pfx_burst"), nullptr);  // exact names only
    EXPECT_EQ(zCParticleFX::FindEmitterDef("PFX_BURST.PFX"), nullptr);

    const zTPFXEmitterDef* burst = Def("PFX_BURST");
    EXPECT_EQ(burst->rateValue, 40.0f);
    EXPECT_EQ(burst->shape, zPFX_SHAPE_SPHERE);  // "a SPHEREish shape"
    EXPECT_EQ(burst->shapeRadius, 20.0f);
    EXPECT_EQ(burst->oneShot, 1);
    EXPECT_EQ(burst->blendFunc, zRND_ALPHA_FUNC_ADD);
    // Blend names are read as the renderer reads them: no name is no blending,
    // a longer name holding one counts as that one.
    EXPECT_EQ(Def("PFX_A")->blendFunc, zRND_ALPHA_FUNC_NONE);
    EXPECT_EQ(Def("PFX_A_LONGER")->blendFunc, zRND_ALPHA_FUNC_ADD);
    EXPECT_EQ(burst->dirMode, zPFX_DIR_DIR);
    // -1 means that there is no time window; PFX_NOWINDOW has it at both ends and emits at night.
    EXPECT_EQ(burst->windowStart, -1.0f);
    EXPECT_NEAR(burst->dirBoxMin.y, 1.0f, 1e-6f);  // straight up, no spread

    const zTPFXEmitterDef* loop = Def("PFX_LOOP");
    EXPECT_EQ(loop->shape, zPFX_SHAPE_CIRCLE);  // "circle"
    EXPECT_EQ(loop->distribution, zPFX_DIST_UNI);
    EXPECT_EQ(loop->orientation, zPFX_ORIENT_VELO3D);
    EXPECT_EQ(loop->rateKeyList, (std::vector<float>{1, 2, 0.5f}));
    EXPECT_EQ(loop->oneShot, 0);

    const zTPFXEmitterDef* night = Def("PFX_NIGHT");
    // A start later than the end makes a window over midnight: 23 h and 5 h lie inside, 12 h does
    // not.
    EXPECT_EQ(night->windowStart, 22.0f);
    EXPECT_EQ(night->windowEnd, 6.0f);
    const zTPFXEmitterDef* noWindow = Def("PFX_NOWINDOW");
    EXPECT_EQ(noWindow->windowStart, -1.0f);
    EXPECT_EQ(noWindow->windowEnd, -1.0f);
    EXPECT_EQ(noWindow->dirMode, zPFX_DIR_RAND);  // MESH directions need the MESH shape
    EXPECT_EQ(Def("PFX_MESH")->dirMode, zPFX_DIR_MESH);
    EXPECT_EQ(Def("PFX_MESH")->shapeMesh, nullptr);  // the mesh file does not exist

    const zTPFXEmitterDef* object = Def("PFX_OBJECT");
    EXPECT_EQ(object->orientation, zPFX_ORIENT_VOB);
    EXPECT_EQ(object->visualQuad, 1);
    EXPECT_EQ(object->shapeInObjectFrame, 1);
    EXPECT_EQ(object->dirFrame, zPFX_FRAME_OBJECT_FOLLOW);
    EXPECT_EQ(object->shapeOffsetVec, zVECTOR3(0, 0, 100));
    EXPECT_EQ(Def("PFX_AMBIENT")->drift, zPFX_DRIFT_WIND);
    EXPECT_EQ(Def("PFX_AMBIENT")->isAmbientEffect, 1);

    // The child is named in lower case and found upper-cased; a chain that
    // leads back to itself is cut.
    EXPECT_EQ(Def("PFX_PARENT")->childEmitterName, "PFX_CHILD");
    EXPECT_EQ(Def("PFX_PARENT")->childEmitter, Def("PFX_CHILD"));
    const zTPFXEmitterDef* c1 = Def("PFX_CYCLE1");
    const zTPFXEmitterDef* c2 = Def("PFX_CYCLE2");
    // The test leaves open which of the two links is cut, as long as one of them is.
    EXPECT_TRUE(!c1->childEmitter || !c2->childEmitter);
}

TEST_F(PfxTest, SizeAndColourChangeOnlyWhenTheDefinitionSaysSo) {
    zCParticleFX* same = Effect();
    ASSERT_TRUE(same->AssignEmitterAndStart(Def("PFX_BURST"), 0));  // sizeEndFactor 1.0
    ASSERT_NE(same->GetFirstParticle(), nullptr);
    EXPECT_EQ(same->GetFirstParticle()->sizeSpeed[0], 0.0f);
    EXPECT_EQ(same->GetFirstParticle()->colorSpeed[0], 0.0f);

    zTPFXEmitterDef def(*Def("PFX_BURST"));
    def.AddReferences();
    // Even the smallest step away from 1 has to give a size speed, while exactly 1.0 above gives
    // exactly 0.
    def.sizeEndFactor = 1.0001f;
    def.endColor[0] = 0;
    zCParticleFX* grows = Effect();
    // With 1 the effect keeps its own copy of the definition, so it does not depend on the local
    // one.
    ASSERT_TRUE(grows->AssignEmitterAndStart(&def, 1));
    const zTPFXParticle* p = grows->GetFirstParticle();
    ASSERT_NE(p, nullptr);
    EXPECT_GT(p->sizeSpeed[0], 0.0f);
    // Red falls towards 0 and gets a negative speed; green keeps its end colour and stays still.
    EXPECT_LT(p->colorSpeed[0], 0.0f);
    EXPECT_EQ(p->colorSpeed[1], 0.0f);
}

TEST_F(PfxTest, NoParticleSwitchAndBrokenClassLeaveTheListEmpty) {
    {
        testsupport::FatalCatcher fatals;  // the option object finds no directory script here
        zCOption options;
        options.Init("-ZNOPFX");
        // The global points to a local object, so it is cleared again before that object goes out
        // of scope.
        zoptions = &options;
        zCParticleFX::ParseEmitterScript();
        zoptions = nullptr;
    }
    // The 16 definitions read during setup are gone as well: a parse empties the table even when
    // the switch keeps it from reading new ones.
    EXPECT_EQ(zCParticleFX::GetNumEmitterDefs(), 0);
    EXPECT_EQ(zCParticleFX::FindEmitterDef("PFX_BURST"), nullptr);

    // A class of another size is not read (and said so), nothing is bound.
    std::ofstream(tree->PfxFolder() / "PfxClass.d", std::ios::app) << "\n";
    {
        std::ifstream in(tree->PfxFolder() / "PfxClass.d");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 24 is the length of the text being replaced. One more INT adds 4 bytes, which turns the
        // expected 612 into the 616 of the log line.
        text.replace(text.find("VAR INT isAmbientEffect;"), 24, "VAR INT isAmbientEffect; VAR INT extra;");
        std::ofstream(tree->PfxFolder() / "PfxClass.d") << text;
        // The class file was rewritten on disk, so the next parse must not be served from what was
        // cached before.
        plat::fs::ForgetCache();
    }
    testsupport::LogCapture log;
    zCParticleFX::ParseEmitterScript();
    EXPECT_EQ(zCParticleFX::GetNumEmitterDefs(), 0);
    EXPECT_EQ(log.Count("C_PARTICLEFX has 616 bytes instead of 612: no particle effects are read"), 1);
}

TEST_F(PfxTest, ReReadingTheScriptBindsEffectsAgainByName) {
    zCParticleFX* fx = Effect();
    ASSERT_TRUE(fx->AssignEmitterByName("pfx_loop.pfx", 0));
    zCParticleFX* own = Effect();
    ASSERT_TRUE(own->AssignEmitterByName("PFX_PARENT", 1));
    // The old definitions are replaced, so an effect that shares one has to be pointed at the new
    // one of the same name.
    zCParticleFX::ParseEmitterScript();
    EXPECT_EQ(fx->GetEmitter(), Def("PFX_LOOP"));
    // This effect was assigned with 1 and holds a copy, which does not become the table's entry.
    // Its child pointer does lead into the table and has to follow the new definitions.
    EXPECT_NE(own->GetEmitter(), Def("PFX_PARENT"));
    EXPECT_EQ(own->GetEmitter()->childEmitter, Def("PFX_CHILD"));
    EXPECT_EQ(fx->GetVisualName(), "PFX_LOOP.pfx");
    EXPECT_FALSE(fx->AssignEmitterByName("NOSUCHPFX", 0));
    // An unknown name is refused without losing the emitter that was already bound.
    EXPECT_EQ(fx->GetEmitter(), Def("PFX_LOOP"));
    EXPECT_EQ(zCParticleFX::CreateByName("NOSUCHPFX.PFX"), nullptr);
}

// ---- emission --------------------------------------------------------------------------

TEST_F(PfxTest, AOneShotBurstEmitsItsRateAtOnceOrHalfWhileTheQueueIsNearlyFull) {
    for (int full : {0, 1}) {
        // The flag must be set before the start, because a one-shot effect emits its whole rate in
        // that call.
        renderer.nearlyFull = full;
        zCParticleFX* fx = Effect();
        ASSERT_TRUE(fx->AssignEmitterAndStart(Def("PFX_BURST"), 0));
        EXPECT_EQ(pfxtest::CountParticles(fx), full ? 20 : 40);
        EXPECT_TRUE(fx->IsEmissionStopped());
        fx->ProcessParticles();  // later passes emit nothing
        EXPECT_EQ(pfxtest::CountParticles(fx), full ? 20 : 40);
        fx->ReleaseParticles();
    }
    // Without a vob nothing is emitted.
    auto* loose = new zCParticleFX();
    EXPECT_TRUE(loose->AssignEmitterAndStart(Def("PFX_BURST"), 0));
    EXPECT_EQ(pfxtest::CountParticles(loose), 0);
    loose->Release();
}

TEST_F(PfxTest, ParticlesStartOnTheShapeAndMoveWithTheirVelocity) {
    zCParticleFX* fx = Effect(zVECTOR3(0, 100, 0));
    ASSERT_TRUE(fx->AssignEmitterAndStart(Def("PFX_BURST"), 0));
    for (const zTPFXParticle* p = fx->GetFirstParticle(); p; p = p->next) {
        EXPECT_NEAR((p->position - zVECTOR3(0, 100, 0)).Length(), 20.0f, 0.1f);
        EXPECT_NEAR(p->velocity.y, 0.1f, 1e-4f);
        // This is the life left in milliseconds, not a moment on the clock: the clock already
        // stands at 1000, and a life of 1000 ms would end at 2000.
        EXPECT_EQ(p->deathTime, 1000.0f);
    }
    const zVECTOR3 before = fx->GetFirstParticle()->position;
    fx->ProcessParticles();
    EXPECT_NEAR(fx->GetFirstParticle()->position.y, before.y + 2.0f, 1e-3f);  // 0.1 per ms for 20 ms

    // The same seed gives the same particles.
    zSRand(99);
    zCParticleFX* a = Effect();
    a->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    // Seeding again right before the second effect restarts the random sequence. Both vobs stand
    // at the same default position, so the particles can be compared directly.
    zSRand(99);
    zCParticleFX* b = Effect();
    b->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    EXPECT_EQ(a->GetFirstParticle()->position, b->GetFirstParticle()->position);
}

TEST_F(PfxTest, AFullPoolEmitsNothingUntilParticlesDie) {
    zTPFXEmitterDef def(*Def("PFX_BURST"));
    def.AddReferences();
    // 4056 and the 40 of a normal burst add up to exactly the 4096 places of the pool.
    def.rateValue = 4056;
    zCParticleFX* big = Effect();
    big->AssignEmitterAndStart(&def, 1);
    zCParticleFX* small = Effect();
    small->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    EXPECT_EQ(pfxtest::CountParticles(big) + pfxtest::CountParticles(small), zCParticleFX::kPoolSize);
    EXPECT_EQ(pfxtest::CountParticles(small), 40);
    EXPECT_EQ(zCParticleFX::GetNumParticlesFree(), 0);
    zCParticleFX* starved = Effect();
    starved->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    EXPECT_EQ(pfxtest::CountParticles(starved), 0);
    big->ReleaseParticles();
    // A one-shot burst stops emitting after its start, so emission is restarted before the freed
    // places can be used.
    starved->RestartEmission();
    starved->EmitParticles();
    EXPECT_EQ(pfxtest::CountParticles(starved), 40);
}

TEST_F(PfxTest, TimeWindowsAreHoursOfTheSkysDay) {
    zTPFXEmitterDef sixToSix(*Def("PFX_NIGHT"));
    sixToSix.AddReferences();
    // Equal ends make an empty window, not a whole day: neither 6 h nor 12 h emits.
    sixToSix.windowStart = sixToSix.windowEnd = 6;
    struct Case {
        zTPFXEmitterDef* def;
        float hour;
        bool emits;
    } cases[] = {{Def("PFX_NIGHT"), 23, true},     {Def("PFX_NIGHT"), 5, true}, {Def("PFX_NIGHT"), 12, false},
                 {Def("PFX_NIGHT"), 21.5f, false}, {&sixToSix, 6, false},       {&sixToSix, 12, false},
                 {Def("PFX_NOWINDOW"), 3, true}};
    for (const Case& c : cases) {
        // The sky's day runs from 0 to 1 and begins at noon. 23 h gives 11 / 24 = 0.458, and 5 h
        // gives -7 / 24 + 1 = 0.708; the added 1 is needed because fmod would keep the minus sign.
        sky->timeOfDay = std::fmod((c.hour - 12.0f) / 24.0f + 1.0f, 1.0f);
        zCParticleFX* fx = Effect();
        // Only assigned, not started, so that the emission under test happens below, at the hour
        // set for this case.
        fx->AssignEmitter(c.def, 0);
        SetFrame(1000, 2000);  // 10 particles per second
        fx->EmitParticles();
        EXPECT_EQ(pfxtest::CountParticles(fx) > 0, c.emits) << c.hour << " h";
        fx->ReleaseParticles();
    }
}

TEST_F(PfxTest, RateKeysScaleTheRateAndAKeyedEffectStopsWhenTheyRunOut) {
    zTPFXEmitterDef def(*Def("PFX_LOOP"));
    def.AddReferences();
    // Without smoothing a key holds for its whole second, so the counts come out exact.
    def.rateKeysSmooth = 0;
    def.rateKeysLoop = 0;
    def.rateKeysFPS = 1;  // one key per second
    zCParticleFX* fx = Effect();
    fx->AssignEmitter(&def, 0);
    // Each call below counts this same frame of 1000 ms and so uses up one key. At a rate of 100
    // they add 100 * 1, 100 * 2 and 100 * 0.5 particles; emission alone lets none of them age.
    SetFrame(1000, 2000);
    fx->EmitParticles();
    EXPECT_EQ(pfxtest::CountParticles(fx), 100);  // key 1
    fx->EmitParticles();
    EXPECT_EQ(pfxtest::CountParticles(fx), 300);  // key 2
    EXPECT_FALSE(fx->IsEmissionStopped());
    fx->EmitParticles();
    EXPECT_EQ(pfxtest::CountParticles(fx), 350);  // key 0.5, then the keys have run out
    EXPECT_TRUE(fx->IsEmissionStopped());
}

TEST_F(PfxTest, AnEffectWithoutRateFinishesAtItsFirstLifeUpdate) {
    zTPFXEmitterDef def(*Def("PFX_BURST"));
    def.AddReferences();
    def.rateValue = 0;
    zCParticleFX* fx = Effect();
    fx->AssignEmitterAndStart(&def, 1);
    // Having no particles does not end an effect by itself; that is decided in UpdateLifeState.
    EXPECT_FALSE(fx->IsVisualFinished());
    fx->UpdateLifeState();
    EXPECT_TRUE(fx->IsVisualFinished());
    EXPECT_TRUE(fx->CalcIsDead());

    zCParticleFX* kept = Effect();
    kept->AssignEmitterAndStart(&def, 1);
    kept->SetKeepAliveWhenEmpty(true);
    kept->UpdateLifeState();
    EXPECT_FALSE(kept->IsVisualFinished());
}

// ---- collision, marks, children ----------------------------------------------------------

class PfxLevelTest : public PfxTest {
protected:
    void SetUp() override {
        // The base setup comes first, because it creates the world that the floor is built into.
        PfxTest::SetUp();
        floor = level.Floor(-500, -500, 500, 500, 0);
        level.Build(world);
        markTexture = new LoadedTexture();
    }
    void TearDown() override {
        // The effects and their marks go first, then the fixture gives up its own reference to the
        // mark texture.
        PfxTest::TearDown();
        markTexture->Release();
    }
    // A definition dropping particles straight down at speed 1 from 10 units up.
    std::unique_ptr<zTPFXEmitterDef> Falling(int response) {
        auto def = std::make_unique<zTPFXEmitterDef>(*Def("PFX_TRAILMARK"));
        def->AddReferences();
        def->rateValue = 1;
        def->speedAverage = 1.0f;
        def->gravityVec = zVECTOR3(0, 0, 0);
        def->collisionResponse = response;
        def->trailFadeRate = 0;
        def->markTex = markTexture;
        markTexture->AddReference();  // the definition's own reference
        return def;
    }
    // Passes until the collision counter allows a test, at most eight.
    // The next update tests for collisions (tests run in four of eight).
    static void TestNext() {
        // The counter is static, so without this the tests that ran before would decide which pass
        // checks for collisions.
        zCParticleFX::s_collisionCounterSeeded = true;
        zCParticleFX::s_collisionCounter = 7;
    }
    void UntilHit(zCParticleFX* fx) {
        // At speed 1 a particle 10 units up moves 20 units in a 20 ms frame and would be 10 below
        // the floor after one pass, so the first pass already has to test.
        TestNext();
        // A bounce or a stop lifts the velocity above -0.5 and ends the loop; so does a particle
        // that has gone.
        for (int i = 0; i < 8 && fx->GetFirstParticle() && fx->GetFirstParticle()->velocity.y < -0.5f; ++i) {
            SetFrame(20, 1000.0f + 20.0f * static_cast<float>(i + 1));
            fx->ProcessParticles();
        }
    }

    Level level;
    zCPolygon* floor = nullptr;
    LoadedTexture* markTexture = nullptr;
};

TEST_F(PfxLevelTest, CollisionResponsesBounceStopOrKill) {
    // 1: reflected and damped; 3: stopped, no mark; 4: killed, with a mark.
    {
        auto def = Falling(1);
        zCParticleFX* fx = Effect(zVECTOR3(0, 10, 0));
        fx->AssignEmitterAndStart(def.get(), 1);
        ASSERT_EQ(pfxtest::CountParticles(fx), 1);
        UntilHit(fx);
        const zVECTOR3 v = fx->GetFirstParticle()->velocity;
        // The particle arrives at -1 and leaves at 0.6, reversed and with 0.4 of its speed lost.
        EXPECT_NEAR(v.y, 0.6f, 1e-5f);
        ASSERT_NE(fx->GetQuadMark(), nullptr);  // fast enough for a mark
        EXPECT_EQ(fx->GetQuadMark()->CountMarks(), 1);
    }
    {
        auto def = Falling(3);
        zCParticleFX* fx = Effect(zVECTOR3(0, 10, 0));
        fx->AssignEmitterAndStart(def.get(), 1);
        UntilHit(fx);
        EXPECT_EQ(fx->GetFirstParticle()->velocity, zVECTOR3(0, 0, 0));
        EXPECT_EQ(fx->GetQuadMark(), nullptr);
    }
    {
        auto def = Falling(4);
        zCParticleFX* fx = Effect(zVECTOR3(0, 10, 0));
        fx->AssignEmitterAndStart(def.get(), 1);
        TestNext();
        // The loop watches the life left instead of the velocity, since a killed particle stays in
        // the list with life 0 until the next pass removes it.
        for (int i = 0; i < 8 && fx->GetFirstParticle()->deathTime > 0; ++i) {
            SetFrame(20, 1000.0f + 20.0f * static_cast<float>(i + 1));
            fx->ProcessParticles();
        }
        EXPECT_EQ(fx->GetFirstParticle()->deathTime, 0.0f);
        ASSERT_NE(fx->GetQuadMark(), nullptr);
        EXPECT_EQ(fx->GetQuadMark()->CountMarks(), 1);
        fx->ProcessParticles();  // dead now
        EXPECT_EQ(pfxtest::CountParticles(fx), 0);
        // The marks keep the effect alive until they have faded.
        EXPECT_FALSE(fx->IsVisualFinished());
    }
}

TEST_F(PfxLevelTest, AChildEmitterStartsOnceAfterItsDelay) {
    zCParticleFX* fx = Effect();
    fx->AssignEmitterAndStart(Def("PFX_PARENT"), 0);
    // Only the parent's vob is there: the floor is no vob, and starting the parent has not yet
    // created the child.
    const int before = world->GetVobCount();
    EXPECT_EQ(before, 1);
    EXPECT_FALSE(fx->IsChildStarted());
    // The time reached is 50, 80, 110 and 140 ms, so the child's vob appears in the third step, i
    // = 2.
    for (int i = 0; i < 4; ++i) {
        SetFrame(30, 1000.0f + 30.0f * static_cast<float>(i + 1));
        fx->EmitParticles();
        // The start counted 20 ms: 20 + 3 x 30 reaches the 100 ms delay.
        EXPECT_EQ(world->GetVobCount(), before + (i >= 2 ? 1 : 0)) << i;
    }
    EXPECT_TRUE(fx->IsChildStarted());
    for (int i = 0; i < 3; ++i) fx->EmitParticles();
    EXPECT_EQ(world->GetVobCount(), before + 1);
    std::vector<zCVob*> all;
    world->CollectVobsOfClass(zCVob::GetStaticClassDef(), all);
    int children = 0;
    for (zCVob* v : all) {
        auto* child = zDYNAMIC_CAST<zCParticleFX>(v->GetVisual());
        if (!child || child == fx) continue;
        ++children;
        EXPECT_EQ(child->GetEmitter(), Def("PFX_CHILD"));
        // The child's vob exists only while the effect runs, so it is kept out of saved worlds,
        // and it takes no part in collision detection.
        EXPECT_TRUE(v->GetDontWriteIntoArchive());
        EXPECT_FALSE(v->GetCollDetStat());
    }
    EXPECT_EQ(children, 1);
}

// ---- the per-frame pass ---------------------------------------------------------------

TEST_F(PfxTest, UndrawnLoopingEffectsFreezeAndLoseTheirParticlesWhenFarOrLongUnseen) {
    TestCamera cam;
    zCParticleFX* near = Effect(zVECTOR3(0, 0, 1000));
    near->AssignEmitter(Def("PFX_LOOP"), 0);
    zCParticleFX* far = Effect(zVECTOR3(0, 0, 6000));
    far->AssignEmitter(Def("PFX_LOOP"), 0);
    zCParticleFX* oneShot = Effect(zVECTOR3(0, 0, 1000));
    oneShot->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    // The looping effects emit in this frame, at 1100; the burst has already emitted at 1000.
    SetFrame(100, 1100);
    near->EmitParticles();
    far->EmitParticles();
    ASSERT_GT(pfxtest::CountParticles(near), 0);
    ASSERT_GT(pfxtest::CountParticles(far), 0);
    const int nearCount = pfxtest::CountParticles(near);
    const zVECTOR3 nearPos = near->GetFirstParticle()->position;
    const zVECTOR3 oneShotPos = oneShot->GetFirstParticle()->position;

    SetFrame(100, 1200);
    zCPFXPerFrameCallback::ProcessActiveList();
    EXPECT_EQ(pfxtest::CountParticles(near), nearCount);  // frozen
    EXPECT_EQ(near->GetFirstParticle()->position, nearPos);
    EXPECT_EQ(pfxtest::CountParticles(far), 0);  // beyond 5000 units
    EXPECT_FALSE(far->IsInActiveList());
    EXPECT_NE(oneShot->GetFirstParticle()->position, oneShotPos);  // non-looping keeps running
    const zTPFXStatistics& st = zCParticleFX::GetLastStatistics();
    // The far effect still counts as freezing in the pass that empties it, so near and far make 2,
    // and the burst is the one updated.
    EXPECT_EQ(st.numFreezing, 2);
    EXPECT_EQ(st.numUpdated, 1);

    // A second call in the same frame does nothing.
    const zVECTOR3 moved = oneShot->GetFirstParticle()->position;
    zCPFXPerFrameCallback::ProcessActiveList();
    EXPECT_EQ(oneShot->GetFirstParticle()->position, moved);

    // More than 10 s after its last drawing the frozen one is emptied too.
    SetFrame(100, 1100 + 10001);
    zCPFXPerFrameCallback::ProcessActiveList();
    EXPECT_EQ(pfxtest::CountParticles(near), 0);
    EXPECT_FALSE(near->IsInActiveList());
}

TEST_F(PfxTest, FinishedEffectsLeaveTheWorldThroughThePass) {
    zCParticleFX* fx = Effect();
    fx->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    // The fixture's list holds a reference, so the vob can still be asked for its world after it
    // has been taken out.
    zCVob* vob = fx->GetVob();
    ASSERT_EQ(vob->GetHomeWorld(), world);
    SetFrame(100, 1100);
    // Twelve passes of 100 ms cover more than the 1000 ms the particles live; the loop ends as
    // soon as the vob has left.
    for (int i = 0; i < 12 && vob->GetHomeWorld(); ++i) {
        SetFrame(100, 1200.0f + 100.0f * static_cast<float>(i));
        zCPFXPerFrameCallback::ProcessActiveList();
    }
    EXPECT_EQ(vob->GetHomeWorld(), nullptr);  // its particles lived 1000 ms
    EXPECT_TRUE(fx->IsVisualFinished());
}

TEST_F(PfxTest, TheUnderwaterEffectFloatsAroundTheCamera) {
    TestCamera cam;
    auto* indoor = new zCSkyControler_Indoor();
    indoor->SetUnderwaterMode(1);
    // The effect is created by this call, not by switching the mode.
    indoor->RenderAfterWorld(0);
    zCUnderwaterPFX* fx = indoor->GetUnderwaterEffect();
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->GetEmitter(), Def("ZUNDERWATER"));
    EXPECT_EQ(pfxtest::CountParticles(fx), 30);
    EXPECT_EQ(renderer.unsortedPolys, 1);  // the water's tint over the frame
    // The vob's box reaches the sphere's cube around the camera.
    const float reach = 1.4142f * Def("ZUNDERWATER")->shapeRadius;
    // With a radius of 0 the two box checks below would hold for an empty box and prove nothing.
    ASSERT_GT(reach, 0.0f);
    const zTAlignedBox3D& box = fx->GetVob()->GetBBox3DWorld();
    const zVECTOR3 at = fx->GetVob()->GetWorldPos();
    EXPECT_NEAR(box.maxs.x - at.x, reach, 0.01f);
    EXPECT_NEAR(at.y - box.mins.y, reach, 0.01f);
    // The camera swims on: the dirt stays around it.
    for (int step = 1; step <= 5; ++step) {
        // A step of 400 units is longer than the 300 or so allowed around the camera, so particles
        // left behind have to be brought back in every step.
        cam.MoveTo(zVECTOR3(0, 0, 400.0f * static_cast<float>(step)));
        SetFrame(20, 1000.0f + 20.0f * static_cast<float>(step));
        indoor->RenderAfterWorld(0);
    }
    const zVECTOR3 c(0, 0, 2000);
    for (const zTPFXParticle* p = fx->GetFirstParticle(); p; p = p->next) {
        const zVECTOR3 d = p->position - c;
        const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        const float m = std::max({ax, ay, az});
        // An estimate of the length without a root: 15/16 of the longest axis plus 3/8 of the
        // other two. (200, 200, 100) gives 187.5 + 112.5 = 300, and the extra 0.5 allows for
        // rounding.
        EXPECT_LE(m * 15 / 16 + (ax + ay + az - m) * 3 / 8, 300.5f);
    }
    // Surfacing drops the dirt.
    indoor->SetUnderwaterMode(0);
    // Switching the mode alone does not remove the particles; the next call does, and the effect
    // itself stays.
    indoor->RenderAfterWorld(0);
    EXPECT_EQ(pfxtest::CountParticles(fx), 0);
    indoor->Release();
}

TEST_F(PfxTest, TheOverlayWritesItsLines) {
    std::vector<std::pair<int, std::string>> lines;
    // The lambda below captures nothing, so it cannot reach the local vector; a static pointer,
    // set anew on each run, leads to it.
    static std::vector<std::pair<int, std::string>>* sink = nullptr;
    sink = &lines;
    zCParticleFX::s_writeStatisticsLine = [](int x, int y, const zSTRING& text) {
        EXPECT_EQ(x, 0);
        sink->emplace_back(y, text);
    };
    zCParticleFX::s_showStatistics = 1;
    zCParticleFX* fx = Effect();
    fx->AssignEmitterAndStart(Def("PFX_BURST"), 0);
    // No emitter and no vob: it counts among the effects and as inactive, which gives numPFX 2
    // with only 1 updated.
    auto* idle = new zCParticleFX();
    SetFrame(20, 1020);
    zCPFXPerFrameCallback::ProcessActiveList();
    // Both statics are put back, since the writer would otherwise go on using a vector that ends
    // with this test.
    zCParticleFX::s_showStatistics = 0;
    zCParticleFX::s_writeStatisticsLine = nullptr;
    idle->Release();
    EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{3000, "numPFX: 2"},
                                                               {3200, "numRendered: 0"},
                                                               {3400, "numUpdated: 1"},
                                                               {3600, "numFreezing: 0"},
                                                               {3800, "numInactive: 1"},
                                                               {4000, "numParticle: 40 of 4096"}}));
}

}  // namespace

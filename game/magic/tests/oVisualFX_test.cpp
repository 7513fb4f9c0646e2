// The visual effects: the effect scripts compiled from a fixture source,
// the string vocabularies, filling effects and keys, the life cycle on a
// recording sound system and real particle effects, ownership, and the
// multi-target effect.
#include "engine/sky/tests/zParticle_count_testsupport.h"
#include "game/magic/tests/oVisualFX_testsupport.h"

#include <gtest/gtest.h>

namespace {

// The filled effect answers from its own script block, so a later InitParser can replace the
// classes and instances without changing values that were already read into it.
TEST_F(VisualFXTest, TheScriptsCompileWithTheirClassSizesAndAReparseLeavesFilledEffectsAlone) {
    EXPECT_EQ(log->Count("size not compatible"), 0);
    ASSERT_NE(oCVisualFX::GetParser()->FindSymbolIndex("FX_T"), -1);
    oCVisualFX* fx = Make("FX_T");
    EXPECT_EQ(fx->GetScriptBlock().GetString(oTVisualFXLayout::SFXID), "FX_T_SOUND");

    // A class one member longer is reported, and the new scripts do not
    // touch the effect filled before.
    std::string longer = kClasses;
    // The 30 is the exact length of the searched declaration. If the fixture's text is worded
    // differently, find returns npos and replace throws std::out_of_range, so the test cannot go
    // on with unchanged classes.
    longer.replace(longer.find("VAR FLOAT CASTERDRAININTERVAL;"), 30, "VAR FLOAT CASTERDRAININTERVAL; VAR INT EXTRA;");
    std::string changed = kEffects;
    // 20 is the length of the searched assignment with its quotes. The new name lets the check
    // below tell a value kept by the old effect from one read again out of the new scripts.
    changed.replace(changed.find("SFXID = \"FX_T_SOUND\""), 20, "SFXID = \"OTHER\"");
    WriteScripts(longer.c_str(), changed.c_str());
    oCVisualFX::InitParser();
    // The log is not cleared in between. It held no such message after the first parse, so this
    // one entry comes from the longer class.
    EXPECT_EQ(log->Count("size not compatible"), 1);
    EXPECT_EQ(fx->GetScriptBlock().GetString(oTVisualFXLayout::SFXID), "FX_T_SOUND");
    EXPECT_EQ(fx->GetScriptBlock().GetFloat(oTVisualFXLayout::CASTERDRAININTERVAL), -1.0f);
    fx->Release();
}

TEST_F(VisualFXTest, VocabularyTable) {
    struct Case {
        const char* text;
        int kind;  // 0 trajectory, 1 loop, 2 ease (from 7), 3 dyn reaction (from 0x40), 4 stat reaction, 5 dir
        int expected;
    };
    // The words are found inside longer text and in either case, as xRESTARTx shows. That is why
    // "target spline random" gives 0x1E, which includes the whole 0x06 of TARGET LINE: SPLINE
    // contains LINE. For the reactions, BOUNCE drops the start value 0x40 while the other words
    // add to it: COLLIDE gives 0x41, but BOUNCE COLLIDE gives 0x03 in either order. CREATEONCE has
    // a bit of its own among the dynamic reactions (0x48) and counts as CREATE among the static
    // ones (0x44).
    const Case cases[] = {
        {"fixed", 0, 0x01},
        {"TARGET LINE", 0, 0x06},
        {"target spline random", 0, 0x1E},
        {"FOLLOW", 0, 0x40},
        {"", 0, 0},
        {"xRESTARTx", 1, 1},
        {"pingpong", 1, 2},
        {"HALT RESTART", 1, 1},
        {"", 1, 0},
        {"linear", 2, 0},
        {"SINE", 2, 1},
        {"EXP", 2, 2},
        {"nothing", 2, 7},
        {"BOUNCE COLLIDE", 3, 0x03},
        {"COLLIDE BOUNCE", 3, 0x03},
        {"COLLIDE", 3, 0x41},
        {"CREATEONCE", 3, 0x48},
        {"create noresp", 3, 0x54},
        {"CREATEQUAD", 4, 0x64},
        {"BOUNCE CREATEQUAD", 4, 0x26},
        {"createonce", 4, 0x44},
        {"collide bounce", 4, 0x03},
        {"dir", 5, 1},
        {"Target", 5, 2},
        {"MESH", 5, 3},
        {"none", 5, 0},
    };
    for (const Case& c : cases) {
        int got = -1;
        switch (c.kind) {
        case 0: got = static_cast<int>(oCVisualFX::ParseTrajectoryMode(c.text)); break;
        case 1: got = oCVisualFX::ParseLoopMode(c.text); break;
        // The second argument is the fallback for an unknown word. 7 lies outside the results 0 to
        // 2 of the known words, so the row "nothing" can be told from a match.
        case 2: got = oCVisualFX::ParseEase(c.text, 7); break;
        case 3: got = static_cast<int>(oCVisualFX::ParseCollDynAction(c.text, 0x40)); break;
        case 4: got = static_cast<int>(oCVisualFX::ParseCollStatAction(c.text, 0x40)); break;
        default: got = oCVisualFX::ParseDirMode(c.text); break;
        }
        // Some texts stand in the table under two kinds with different results, such as
        // CREATEONCE, so the message names the kind as well.
        EXPECT_EQ(got, c.expected) << c.text << " kind " << c.kind;
    }
    struct VectorCase {
        const char* text;
        zVECTOR3 expected;
    };
    // Numbers past the third are ignored, and absent ones are 0. A word that is not a number reads
    // as 0 but still takes its place, so "abc 3" puts the 3 into y and not into x.
    const VectorCase vectors[] = {
        {"20", zVECTOR3(20, 0, 0)}, {"1 2 3 4", zVECTOR3(1, 2, 3)}, {"  -1.5   2 ", zVECTOR3(-1.5f, 2, 0)},
        {"", zVECTOR3(0, 0, 0)},    {"abc 3", zVECTOR3(0, 3, 0)},
    };
    for (const VectorCase& v : vectors) {
        const zVECTOR3 got = oCVisualFX::ParseVector(v.text);
        EXPECT_EQ(got.x, v.expected.x) << v.text;
        EXPECT_EQ(got.y, v.expected.y) << v.text;
        EXPECT_EQ(got.z, v.expected.z) << v.text;
    }
    // The size reads into current, key-start and decal size alike.
    oCVisualFX* fx = Make("FX_T");
    EXPECT_EQ(fx->GetCurrentSize().x, 20.0f);
    EXPECT_EQ(fx->GetDecalSize().y, 0.0f);
    // 0x24 equals the table's result for CREATEQUAD, 0x64, without the start value 0x40 passed
    // there.
    EXPECT_EQ(fx->GetCollStatReaction(), 0x24u);
    EXPECT_EQ(fx->GetScriptBlock().GetString(oTVisualFXLayout::EMFXCOLLDYN_S), "FX_HIT");
    fx->Release();
}

// The word MISSILE draws at random on each parse, so the share can only be checked over many
// draws. With 2000 draws at 0.3 the standard deviation is sqrt(0.3 * 0.7 / 2000), about 0.01, and
// the tolerance of 0.04 is about four times that.
TEST_F(VisualFXTest, AMissileIsHomingThreeTimesInTen) {
    int homing = 0;
    const int draws = 2000;
    for (int i = 0; i < draws; ++i) {
        const uint32_t flags = oCVisualFX::ParseTrajectoryMode("TARGET MISSILE");
        ASSERT_TRUE(flags & oCVisualFX::TRJ_TARGET);
        homing += (flags & oCVisualFX::TRJ_MISSILE) ? 1 : 0;
    }
    EXPECT_NEAR(static_cast<double>(homing) / draws, 0.3, 0.04);
    int missileOnly = 0;
    // Without the word TARGET, a draw that does not become homing still yields exactly TRJ_TARGET.
    // This loop counts those draws, hence the complementary share of 0.7.
    for (int i = 0; i < draws; ++i) missileOnly += oCVisualFX::ParseTrajectoryMode("MISSILE") == oCVisualFX::TRJ_TARGET;
    EXPECT_NEAR(static_cast<double>(missileOnly) / draws, 0.7, 0.04);
}

TEST_F(VisualFXTest, FillingAnEffectLoadsKeysLightSoundAndDependentEffects) {
    oCVisualFX* fx = Make("fx_t");
    EXPECT_EQ(fx->GetInstanceName(), "FX_T");
    std::vector<std::string> names;
    for (const oCEmitterKey* key : fx->GetKeys()) names.push_back(key->name.c_str());
    // The order matters as well as the content, because FindKeyIndex returns a position in this
    // list. A new key kind placed before INVEST_2 would shift the index 5 expected below.
    EXPECT_EQ(names, (std::vector<std::string>{"FX_T_KEY_OPEN", "FX_T_KEY_INIT", "FX_T_KEY_CAST", "FX_T_KEY_STOP",
                                               "FX_T_KEY_INVEST_1", "FX_T_KEY_INVEST_2", "FX_T_KEY_COLLIDE"}));
    EXPECT_EQ(static_cast<RecordingSounds::NamedSound*>(fx->GetKeys()[0]->sfx)->name, "OPEN");
    ASSERT_NE(fx->GetLight(), nullptr);
    EXPECT_EQ(fx->GetLight()->GetLightPresetInUse(), "AURA");
    EXPECT_TRUE(fx->GetLight()->GetLightData().canMove);
    EXPECT_EQ(fx->GetBaseLightRange(), 500.0f);
    ASSERT_NE(fx->GetInvestTargetFX(), nullptr);
    ASSERT_NE(fx->GetInvestOriginFX(), nullptr);
    // The invest effects are roots of their own, unlike the children of a chain below, whose root
    // is the chain.
    EXPECT_EQ(fx->GetInvestTargetFX()->GetRoot(), fx->GetInvestTargetFX());
    EXPECT_EQ(fx->FindKeyIndex("INVEST_2"), 5);
    EXPECT_EQ(fx->FindKeyIndex("INVEST_3"), -1);
    fx->Release();

    // An unknown preset name is logged, but the effect keeps a light object, so code that uses the
    // light still gets one.
    oCVisualFX* bad = Make("FX_BADLIGHT");
    EXPECT_EQ(log->Count("lightpresetName NOSUCHLIGHT unknown"), 1);
    EXPECT_NE(bad->GetLight(), nullptr);
    bad->Release();

    // A chain: FX_CHAIN gets FX_RIDE riding on it; FX_RIDE's own-path
    // effect FX_OWN is a child of the root.
    oCVisualFX* chain = Make("FX_CHAIN");
    ASSERT_EQ(chain->GetSubEffects().size(), 1u);
    oCVisualFX* ride = chain->GetSubEffects()[0];
    EXPECT_EQ(ride->GetInstanceName(), "FX_RIDE");
    EXPECT_TRUE(ride->GetFlags() & oCVisualFX::FX_SUBEFFECT);
    ASSERT_EQ(chain->GetChildren().size(), 1u);
    EXPECT_EQ(chain->GetChildren()[0]->GetInstanceName(), "FX_OWN");
    EXPECT_EQ(chain->GetChildren()[0]->GetRoot(), chain);
    chain->Release();

    // Unknown names, other classes and an effect that creates itself.
    for (const char* name : {"NO_SUCH_FX", "FX_KEYCLASS", "FX_NUMBER", "FX_PROTO"}) {
        // Clearing for each name ties the count of exactly one message to the name under test.
        log->Clear();
        oCVisualFX* inert = Make(name);
        EXPECT_EQ(log->Count(std::string("Unknown ID: ") + name), 1) << name;
        // A failed lookup still leaves a usable effect with neutral values: no keys, no visual and
        // a fixed trajectory.
        EXPECT_TRUE(inert->GetKeys().empty());
        EXPECT_EQ(inert->GetVisName(), "");
        EXPECT_EQ(inert->GetTrajectoryFlags(), oCVisualFX::TRJ_FIXED);
        inert->Release();
    }
    oCVisualFX* circle = Make("FX_CIRCLE");
    // The effect names itself as its own follower, so filling it would recurse without end. The
    // depth limit breaks the chain and reports it, and the effect can still be released.
    EXPECT_GE(log->Count("nested too deep"), 1);
    circle->Release();
    // The count returns to its start value only if the releases above also freed the sub-effects,
    // the children and the invest effects.
    EXPECT_EQ(oCVisualFX::GetStaticClassDef()->GetNumLivingObjects(), livingAtStart);
}

TEST_F(VisualFXTest, PhasesApplyTheirKeysOnceAndRefuseEarlierCalls) {
    // The level-specific instance is preferred.
    oCVisualFX* leveled = oCVisualFX::SpawnEffect("fx_t", caster, victim, 2, 0, 1, 0);
    ASSERT_NE(leveled, nullptr);
    EXPECT_EQ(leveled->GetInstanceName(), "FX_T_L2");
    EXPECT_EQ(leveled->GetLevel(), 2);
    leveled->Release();
    // SpawnEffect returns null for an unknown or empty name, whereas an effect made directly from
    // an unknown name exists and is inert. Callers of SpawnEffect must therefore check the result.
    EXPECT_EQ(oCVisualFX::SpawnEffect("NOPE", caster, victim, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(oCVisualFX::SpawnEffect("", caster, victim, 0, 0, 1, 0), nullptr);
    sounds.plays.clear();

    // Level changes before the effect is in a world wait for its opening.
    oCVisualFX* pending = Make("FX_T");
    pending->InvestNext();
    // There is one slot for the waiting command, so two calls before the opening raise the level
    // by one, not by two, as the check after Init shows.
    pending->InvestNext();
    EXPECT_EQ(pending->GetPendingLevelCommand(), oCVisualFX::kInvestNextCommand);
    EXPECT_EQ(pending->GetLevel(), 0);
    pending->Init(caster, victim, nullptr);
    EXPECT_EQ(pending->GetLevel(), 1);
    EXPECT_EQ(pending->GetPhase(), oCVisualFX::PHASE_INVEST);
    EXPECT_EQ(pending->GetPendingLevelCommand(), oCVisualFX::kNoLevelCommand);
    EXPECT_EQ(sounds.Count("INVEST_1"), 1);
    // The waiting level command takes the effect straight into the invest phase, and the INIT key
    // is not played on the way.
    EXPECT_EQ(sounds.Count("INIT"), 0);
    pending->Dispose();
    pending->Release();
    oCVisualFX* toFour = Make("FX_T");
    // A waiting SetLevel is kept as the plain level number in the same slot that holds the
    // invest-next and no-command values.
    toFour->SetLevel(4);
    EXPECT_EQ(toFour->GetPendingLevelCommand(), 4);
    toFour->Init(caster, victim, nullptr);
    EXPECT_EQ(toFour->GetLevel(), 4);
    toFour->Dispose();
    toFour->Release();
    sounds.plays.clear();

    oCVisualFX* fx = Make("FX_T");
    fx->SetOrigin(caster);
    fx->OpenFX();
    // The second call must change nothing. The sound count below would be 2 if the key were
    // applied again.
    fx->OpenFX();
    EXPECT_EQ(fx->GetHomeWorld(), world);
    EXPECT_EQ(fx->GetObjectName(), "FX_T VOB");
    EXPECT_EQ(fx->GetLight()->GetHomeWorld(), world);
    EXPECT_EQ(sounds.Count("OPEN"), 1);
    EXPECT_EQ(fx->GetPhase(), oCVisualFX::PHASE_OPEN);
    fx->Init(caster, victim, nullptr);
    fx->Init(caster, victim, nullptr);
    EXPECT_EQ(sounds.Count("INIT"), 1);
    EXPECT_EQ(sounds.Count("FX_T_SOUND"), 1);
    // Init got null as its third vob, and the origin stands in as the inflictor.
    EXPECT_EQ(fx->GetInflictor(), caster);
    fx->InvestNext();
    EXPECT_EQ(sounds.Count("INVEST_1"), 1);
    oCVisualFX* atTarget = fx->GetInvestTargetFX();
    ASSERT_NE(atTarget, nullptr);
    EXPECT_EQ(atTarget->GetOrigin(), victim);
    EXPECT_EQ(atTarget->GetPhase(), oCVisualFX::PHASE_INVEST);
    // The next Init makes the effect drop this one. The extra reference keeps the object valid so
    // that its ending flag can still be read afterwards.
    atTarget->AddReference();
    // A new target renews only the effect at the target.
    oCVisualFX* atOrigin = fx->GetInvestOriginFX();
    zCVob* other = Vob(zVECTOR3(500, 0, 0));
    fx->Init(caster, other, caster);
    EXPECT_NE(fx->GetInvestTargetFX(), atTarget);
    EXPECT_EQ(fx->GetInvestOriginFX(), atOrigin);
    // Init with a new target renews the invest effect but does not apply the INIT key a second
    // time.
    EXPECT_EQ(sounds.Count("INIT"), 1);
    EXPECT_TRUE(atTarget->GetFlags() & oCVisualFX::FX_ENDING);
    atTarget->Release();
    fx->InvestNext();
    EXPECT_EQ(sounds.Count("INVEST_2"), 1);
    EXPECT_EQ(fx->GetInvestTargetFX()->GetOrigin(), other);
    // SetLevel does not go down: the level stays at the 2 reached by the two InvestNext calls.
    fx->SetLevel(0);
    EXPECT_EQ(fx->GetLevel(), 2);
    fx->Cast(1);
    EXPECT_EQ(sounds.Count("CAST"), 1);
    EXPECT_EQ(fx->GetLight()->GetRange(), 800.0f);
    EXPECT_EQ(fx->GetInvestTargetFX(), nullptr);  // stopped with the cast
    EXPECT_EQ(fx->GetInvestOriginFX(), nullptr);
    // After the cast the earlier phases are closed. The second cast plays no sound, the level
    // stays at 2, and the target stays the one given by the last Init before the cast.
    fx->Cast(1);
    fx->InvestNext();
    fx->SetLevel(5);
    fx->Init(caster, victim, caster);
    fx->OpenFX();
    EXPECT_EQ(sounds.Count("CAST"), 1);
    EXPECT_EQ(fx->GetLevel(), 2);
    EXPECT_EQ(fx->GetTarget(), other);
    fx->Stop(1);
    fx->Stop(1);
    EXPECT_EQ(sounds.Count("STOP"), 1);
    EXPECT_EQ(fx->GetPhase(), oCVisualFX::PHASE_STOP);
    EXPECT_TRUE(fx->GetFlags() & oCVisualFX::FX_ENDING);
    // The collide key is still accepted after the stop, so a stopped effect can play its impact.
    fx->ApplyCollideKey(1);
    EXPECT_EQ(sounds.Count("COLLIDE"), 1);
    EXPECT_EQ(fx->GetPhase(), oCVisualFX::PHASE_COLLIDE);
    fx->Release();

    // The first Init of a fresh effect plays INIT and the effect's sound
    // in slot 7 with the effect's record.
    sounds.plays.clear();
    oCVisualFX* fresh = Make("FX_T");
    fresh->Init(caster, victim, nullptr);
    ASSERT_EQ(sounds.Count("FX_T_SOUND"), 1);
    // The entry is taken from the back of the list, so this also requires the effect's own sound
    // to be the last one played, after the INIT key.
    const RecordingSounds::Play& play = sounds.plays.back();
    EXPECT_EQ(play.slot, 7);
    EXPECT_EQ(play.state.volume, 1.0f);
    EXPECT_EQ(play.state.radius, -1.0f);
    EXPECT_EQ(play.state.reverbLevel, 1.0f);
    EXPECT_EQ(play.state.isAmbient3D, 1);
    EXPECT_EQ(play.state.pitchOffset, -999999.0f);
    fresh->Dispose();
    fresh->Release();
}

TEST_F(VisualFXTest, TheLevelCountsInFiveBits) {
    oCVisualFX* fx = oCVisualFX::SpawnEffect("FX_M", caster, nullptr, 0, 0, 1, 0);
    ASSERT_NE(fx, nullptr);
    // A spawned effect has already gone through its cast, after which level changes are refused.
    // ResetFX makes Init and SetLevel work again.
    fx->ResetFX();
    fx->Init(caster, nullptr, nullptr);
    fx->SetLevel(15);
    EXPECT_EQ(fx->GetLevel(), 15);
    // 15 + 1 is 16, binary 10000. Read as a signed five-bit number, whose range is -16 to 15, that
    // is -16.
    fx->InvestNext();
    EXPECT_EQ(fx->GetLevel(), -16);
    fx->Dispose();
    fx->Release();
    // 31 is binary 11111, which reads as -1. The low five bits of -17 are 01111, which is 15.
    EXPECT_EQ(oVisualFXWrap5(31), -1);
    EXPECT_EQ(oVisualFXWrap5(-17), 15);
}

TEST_F(VisualFXTest, EffectsEndByStopFinishedVisualOrLifespanAndFadeOut) {
    // By lifespan: 0.5 s, then two seconds of fade on the light, the sound
    // and the alpha.
    SetFrame(125);
    // With frames of 125 ms the lifespan of 0.5 s is four frames: not ending after three (0.375
    // s), ending after the fourth. An eighth of a second is exact in binary, so the sums do not
    // drift past the limit.
    oCVisualFX* fx = oCVisualFX::SpawnEffect("FX_LIFE", caster, nullptr, 0, 0, 1, 0);
    ASSERT_NE(fx, nullptr);
    // An effect with no visual would end by itself once cast. This visual keeps it running so that
    // the lifespan is what ends it.
    auto* staying = new StayingVisual();
    fx->SetVisual(staying);
    staying->Release();
    Step(3);
    EXPECT_FALSE(fx->GetFlags() & oCVisualFX::FX_ENDING);
    Step(1);
    EXPECT_TRUE(fx->GetFlags() & oCVisualFX::FX_ENDING);
    const int handle = fx->GetSoundHandle();
    ASSERT_NE(handle, 0);
    struct Sample {
        int frames;
        float fade;
    };
    // The first sample needs three frames and not four for 0.5 s, because the frame in which the
    // ending began already counts for the fade.
    for (const Sample s : {Sample{3, 0.5f}, Sample{4, 1.0f}, Sample{4, 1.5f}}) {
        Step(s.frames);
        // The fade follows a sine from 0 to 1 over two seconds. At 0.5 s f is about 0.146, so the
        // light range is about 427 of 500; at 1 s it is 250, and at 1.5 s about 73. Sound volume
        // and visual alpha use the same factor.
        const float f = (std::sin(0.5f * s.fade * 3.14159265f - 3.14159265f / 2) + 1) / 2;
        EXPECT_NEAR(fx->GetFadeTimer(), s.fade, 1e-3f);
        EXPECT_NEAR(fx->GetLight()->GetRange(), (1 - f) * 500.0f, 0.5f) << s.fade;
        EXPECT_NEAR(sounds.volume[handle], 1 - f, 1e-3f) << s.fade;
        EXPECT_NEAR(fx->GetVisualAlpha(), 1 - f, 1e-3f) << s.fade;
        EXPECT_EQ(fx->GetHomeWorld(), world);
    }
    // These four frames take the fade timer from 1.5 s to its end at 2 s.
    Step(4);
    EXPECT_TRUE(fx->GetFlags() & oCVisualFX::FX_DISPOSED);
    Step(1);
    EXPECT_EQ(fx->GetHomeWorld(), nullptr);
    EXPECT_EQ(fx->GetLight()->GetHomeWorld(), nullptr);
    EXPECT_FALSE(sounds.IsStillPlaying(handle));
    fx->SetVisual(static_cast<zCVisual*>(nullptr));
    fx->Release();
    SetFrame(100);

    // By stop, with a decal: gone in the frame it starts ending.
    oCVisualFX* decal = oCVisualFX::SpawnEffect("FX_M", caster, nullptr, 0, 0, 1, 0);
    auto* d = new zCDecal();
    decal->SetVisual(d);
    d->Release();
    Step(2);
    EXPECT_EQ(decal->GetHomeWorld(), world);
    decal->Stop(1);
    Step(1);
    EXPECT_TRUE(decal->GetFlags() & oCVisualFX::FX_DISPOSED);
    EXPECT_EQ(decal->GetHomeWorld(), nullptr);
    decal->Release();

    // By its finished visual after the cast: an effect without visual ends
    // on its own once cast, never before.
    oCVisualFX* plain = Make("FX_M");
    plain->Init(caster, nullptr, nullptr);
    Step(2);
    EXPECT_FALSE(plain->GetFlags() & oCVisualFX::FX_ENDING);
    plain->Cast(1);
    Step(1);
    EXPECT_TRUE(plain->GetFlags() & oCVisualFX::FX_ENDING);
    // The world still holds this effect. Its fade runs out during the steps of the particle case
    // below, which the check for an empty world at the end relies on.
    plain->Release();

    // A particle visual stops emitting and keeps the effect until its last
    // particle has died; then the fade runs.
    oCVisualFX* pfxEffect = oCVisualFX::SpawnEffect("FX_M", caster, nullptr, 0, 0, 1, 0);
    zTPFXEmitterDef def;
    def.rateValue = 5;
    // The lifetime is so long that no particle dies during the test, so the moment the last one
    // goes is chosen by ReleaseParticles below. The emitter gets the address of def, which must
    // outlive it.
    def.lifeAverage = 1e9f;
    auto* pfx = new zCParticleFX();
    pfxEffect->SetVisual(pfx);
    pfx->Release();
    pfx->AssignEmitterAndStart(&def, 0);
    pfx->EmitParticles();
    ASSERT_GT(pfxtest::CountParticles(pfx), 0);
    pfxEffect->Stop(1);
    Step(10);
    EXPECT_TRUE(pfx->IsEmissionStopped());
    // Ten frames of 100 ms have passed since the stop, yet the fade has not begun, because
    // particles are still alive.
    EXPECT_LT(pfxEffect->GetFadeTimer(), 0.001f);
    EXPECT_EQ(pfxEffect->GetHomeWorld(), world);
    pfx->ReleaseParticles();
    // 21 frames of 100 ms are 2.1 s, just over the two seconds of fade.
    Step(21);
    EXPECT_EQ(pfxEffect->GetHomeWorld(), nullptr);
    pfxEffect->SetVisual(static_cast<zCVisual*>(nullptr));
    pfxEffect->Release();

    EXPECT_EQ(EffectsInWorld(), 0);
    EXPECT_EQ(oCVisualFX::GetStaticClassDef()->GetNumLivingObjects(), livingAtStart);
}

TEST_F(VisualFXTest, EndedEffectsLeaveNothingBehind) {
    // Spawned chains (with sub-effects, children and invest effects) that
    // end by stop, by dispose and by lifespan.
    for (int round = 0; round < 3; ++round) {
        std::vector<oCVisualFX*> spawned;
        for (const char* name : {"FX_CHAIN", "FX_T", "FX_LIFE", "FX_CIRCLE"}) {
            // The round serves as the level, so the level-specific instances, such as FX_T_L2 in
            // round 2, go through the same endings.
            oCVisualFX* fx = oCVisualFX::SpawnEffect(name, caster, victim, round, 1.0f, 1, 0);
            ASSERT_NE(fx, nullptr) << name;
            EXPECT_TRUE(fx->GetDontWriteIntoArchive()) << name;  // never saved
            spawned.push_back(fx);
        }
        // This is a lower bound, as children and invest effects may stand in the world besides the
        // four spawned ones.
        EXPECT_GE(EffectsInWorld(), 4);
        spawned[0]->Stop(1);
        spawned[1]->Dispose();
        // FX_CIRCLE is stopped and then disposed, to cover both calls on one effect. FX_LIFE at
        // index 2 gets neither and has to end by its lifespan.
        spawned[3]->Stop(0);
        spawned[3]->Dispose();
        for (oCVisualFX* fx : spawned) fx->Release();  // the world keeps the running ones
        Step(40);
        EXPECT_EQ(EffectsInWorld(), 0) << round;
    }
    EXPECT_EQ(oCVisualFX::GetStaticClassDef()->GetNumLivingObjects(), livingAtStart);

    // No world at all: a Fault, and the effect ends.
    auto* lonely = new zCVob();
    log->Clear();
    oCVisualFX* fx = oCVisualFX::SpawnEffect("FX_T", lonely, nullptr, 0, 0, 1, 0);
    // The effect is returned even though it was disposed at once, so the caller still owns a
    // reference and has to release it.
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(log->Count("vob not in world"), 1);
    EXPECT_TRUE(fx->IsDisposed());
    fx->Release();
    lonely->Release();
    EXPECT_EQ(oCVisualFX::GetStaticClassDef()->GetNumLivingObjects(), livingAtStart);
}

TEST_F(VisualFXTest, AMultiTargetEffectFansOutOverItsTargets) {
    zCVob* a = Vob(zVECTOR3(100, 0, 0));
    zCVob* b = Vob(zVECTOR3(0, 100, 0));
    auto* multi = new oCVisFX_MultiTarget();
    EXPECT_TRUE(multi->GetDontWriteIntoArchive());
    multi->SetByScript("fx_m");
    EXPECT_EQ(multi->GetInstanceName(), "FX_M");
    multi->SetOrigin(victim);

    // The first vob is the origin and the others are targets, so three vobs give two sub-effects,
    // both starting at the caster.
    multi->SetTargetList({caster, a, b});
    ASSERT_EQ(multi->GetMultiSubEffects().size(), 2u);
    const std::vector<oCVisualFX*> first = multi->GetMultiSubEffects();
    EXPECT_EQ(first[0]->GetInstanceName(), "FX_M_SUB");
    EXPECT_EQ(first[0]->GetOrigin(), caster);
    EXPECT_EQ(first[0]->GetTarget(), a);
    EXPECT_EQ(first[1]->GetTarget(), b);
    EXPECT_EQ(multi->GetOrigin(), victim);  // the effect itself keeps its own
    EXPECT_EQ(multi->GetTarget(), nullptr);
    multi->SetTargetList({caster, a, b});
    // Setting an equal list must keep the running sub-effects. Comparing the pointers shows that
    // they were not built anew.
    EXPECT_EQ(multi->GetMultiSubEffects(), first);

    // The level rises on every sub-effect while investing.
    multi->Init(caster, nullptr, nullptr);
    multi->SetLevel(2);
    for (oCVisualFX* fx : multi->GetMultiSubEffects()) EXPECT_EQ(fx->GetLevel(), 2);
    EXPECT_EQ(multi->GetLevel(), 2);
    multi->InvestNext();
    for (oCVisualFX* fx : multi->GetMultiSubEffects()) EXPECT_EQ(fx->GetLevel(), 3);
    multi->SetDamage(7.0f);
    EXPECT_EQ(first[1]->GetDamage(), 7.0f);
    // Finished only when every sub-effect is.
    auto* staying = new StayingVisual();
    first[1]->SetVisual(staying);
    staying->Release();
    EXPECT_FALSE(multi->IsFinished());
    // With its visual taken away, the sub-effect counts as finished again, and so does the whole.
    first[1]->SetVisual(static_cast<zCVisual*>(nullptr));
    EXPECT_TRUE(multi->IsFinished());

    // At level 2 a new list reads the level-specific sub instance.
    multi->ResetFX();
    multi->Init(caster, nullptr, nullptr);
    multi->SetLevel(2);
    // The different list replaces the sub-effects, so the pointers kept in first must not be used
    // from here on.
    multi->SetTargetList({caster, b});
    ASSERT_EQ(multi->GetMultiSubEffects().size(), 1u);
    EXPECT_EQ(multi->GetMultiSubEffects()[0]->GetInstanceName(), "FX_M_SUB_L2");
    EXPECT_EQ(multi->GetMultiSubEffects()[0]->GetLevel(), 2);

    // A cast lets the sub-effects fly on their own.
    oCVisualFX* flying = multi->GetMultiSubEffects()[0];
    // The cast empties the list of sub-effects. The test's own reference keeps the object valid
    // for the checks after it.
    flying->AddReference();
    multi->Cast(1);
    EXPECT_TRUE(multi->GetMultiSubEffects().empty());
    EXPECT_EQ(flying->GetPhase(), oCVisualFX::PHASE_CAST);
    EXPECT_EQ(flying->GetHomeWorld(), world);
    flying->Release();

    // One vob: no sub-effect, the effect starts there; none: no origin.
    auto* single = new oCVisFX_MultiTarget();
    single->SetByScript("FX_M");
    single->SetTargetList({a});
    EXPECT_TRUE(single->GetMultiSubEffects().empty());
    EXPECT_EQ(single->GetOrigin(), a);
    auto* none = new oCVisFX_MultiTarget();
    none->SetByScript("FX_M");
    none->SetTargetList({b});
    // The list before made b the origin. The empty one has to let go of b, and the effect then
    // gets an anchor vob of its own, so its origin is still not null.
    none->SetTargetList({});
    EXPECT_TRUE(none->GetTargetList().empty());
    EXPECT_EQ(none->GetTarget(), nullptr);
    ASSERT_NE(none->GetOrigin(), nullptr);  // an anchor where the effect stands
    EXPECT_EQ(none->GetOrigin()->GetObjectName(), "_VFX");

    for (oCVisualFX* fx :
         {static_cast<oCVisualFX*>(multi), static_cast<oCVisualFX*>(single), static_cast<oCVisualFX*>(none)}) {
        fx->Stop(1);
        fx->Release();
    }
    Step(30);
    EXPECT_EQ(EffectsInWorld(), 0);
    EXPECT_EQ(oCVisualFX::GetStaticClassDef()->GetNumLivingObjects(), livingAtStart);
}

// The demo module's effect scripts: they compile with the engine's class
// sizes, and an aura spawned on the hero lights its surroundings, grows
// with its cast, fades after its stop and is gone.
TEST_F(VisualFXTest, TheDemoAuraLightsItsSurroundingsAndIsGoneAfterItsStop) {
    const auto shipped = (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" /
                          "DATA" / "SCRIPTS" / "SYSTEM")
                             .lexically_normal();
    const auto dir = root / "Data" / "Scripts" / "System";
    // The shipped scripts replace the fixture's in the test's own directory, where InitParser
    // reads them. Without overwrite_existing, copy_file would fail on a file that is already
    // there, and a source that cannot be read throws and fails the test.
    for (const char* file : {"VISUALFX.SRC", "VISUALFX_DEFS.D", "VISUALFX.D"})
        std::filesystem::copy_file(shipped / file, dir / file, std::filesystem::copy_options::overwrite_existing);
    std::string presets = kPresets;
    // 22 is the length of the searched entry. Renaming the preset makes one called TORCH available
    // before the demo effects are created.
    presets.replace(presets.find("presetName=string:AURA"), 22, "presetName=string:TORCH");
    zCBuffer buffer(static_cast<int>(presets.size()));
    buffer.WriteBytes(presets.data(), static_cast<int>(presets.size()));
    // Writing leaves the position at the end of the buffer. Without the rewind the archiver would
    // find nothing to read.
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(arc, nullptr);
    ASSERT_TRUE(zCVobLight::ReadLightPresets(*arc));
    arc->Release();
    // Messages from the fixture's own parse are dropped, so the count below covers the demo
    // classes alone.
    log->Clear();
    oCVisualFX::InitParser();
    EXPECT_EQ(log->Count("size not compatible"), 0);
    for (const char* name : {"SPELLFX_AURA", "SPELLFX_LIGHT", "SPELLFX_MISSILE", "SPELLFX_MISSILE_BURST"})
        EXPECT_TRUE(oCVisualFX::IsInstanceOf(name, "CFX_BASE")) << name;

    zCVob* hero = Vob(zVECTOR3(300, 0, 300));
    oCVisualFX* aura = oCVisualFX::SpawnEffect("SPELLFX_AURA", hero, nullptr, 0, 0, 1, 0);
    ASSERT_NE(aura, nullptr);
    zCVobLight* light = aura->GetLight();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetHomeWorld(), world);
    EXPECT_EQ(light->GetRange(), 800.0f);  // the cast key
    EXPECT_EQ(aura->GetWorldPos().x, 300.0f);
    Step(50);  // it stays while it is not stopped
    EXPECT_EQ(aura->GetHomeWorld(), world);
    aura->Stop(1);
    // The stop key sets the range at once, before the next frame. The fade then starts from this
    // 400 and not from the 800 of the cast.
    EXPECT_EQ(light->GetRange(), 400.0f);  // the stop key
    Step(10);
    // Partway through the fade the light must be dimmer but not yet dark, which rules out both a
    // sudden cut and a fade that never starts.
    EXPECT_LT(light->GetRange(), 400.0f);
    EXPECT_GT(light->GetRange(), 0.0f);
    // Together with the ten frames before, these are 21 frames since the stop, the same count that
    // ends the particle effect's fade above.
    Step(11);
    EXPECT_EQ(aura->GetHomeWorld(), nullptr);
    EXPECT_EQ(light->GetHomeWorld(), nullptr);
    aura->Release();
    EXPECT_EQ(EffectsInWorld(), 0);
    EXPECT_EQ(oCVisualFX::GetStaticClassDef()->GetNumLivingObjects(), livingAtStart);

    // The missile: its path words and its keys.
    oCVisualFX* missile = oCVisualFX::SpawnEffect("SPELLFX_MISSILE", hero, caster, 0, 5.0f, 1, 0);
    ASSERT_NE(missile, nullptr);
    // Either bit is enough here, because the word MISSILE yields the homing or the plain target
    // path at random. A test for one bit alone could fail from run to run.
    EXPECT_TRUE(missile->GetTrajectoryFlags() & (oCVisualFX::TRJ_TARGET | oCVisualFX::TRJ_MISSILE));
    EXPECT_EQ(missile->GetKeys().size(), 4u);
    EXPECT_EQ(missile->GetLight()->GetRange(), 400.0f);
    missile->Dispose();
    missile->Release();
}

}  // namespace

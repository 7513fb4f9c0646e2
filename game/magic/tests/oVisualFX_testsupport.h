// The effect tests' shared fixture: the effect script classes and a
// fixture effect source compiled into a temporary scripts folder, a light
// preset, a recording sound system, a world with two vobs, and steps at a
// fixed frame time.
#pragma once

#include "engine/audio/zSound.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zDecal.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisFX_MultiTarget.h"
#include "game/magic/oVisualFX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// WriteScripts saves this text as VISUALFX_DEFS.D, which VISUALFX.SRC lists ahead of VISUALFX.D,
// so both classes are declared before the instances of kEffects use them.
const char* const kClasses = R"(
CLASS CFX_BASE {
    VAR STRING VISNAME; VAR STRING VISSIZE_S; VAR FLOAT VISALPHA; VAR STRING VISALPHABLEND_S;
    VAR FLOAT VISTEXANIRATE; VAR INT VISTEXANILOOP; VAR STRING EMTRJMODE_S; VAR STRING EMTRJORIGINNODE_S;
    VAR STRING EMTRJTARGETNODE_S; VAR FLOAT EMTRJTARGETRANGE; VAR FLOAT EMTRJTARGETAZIMUTH;
    VAR FLOAT EMTRJTARGETELEVATION; VAR INT EMTRJNUMKEYS; VAR INT EMTRJNUMKEYSVAR; VAR FLOAT EMTRJELEVATIONVAR;
    VAR FLOAT EMTRJAZIMUTHVAR; VAR FLOAT EMTRJKEYDISTVAR; VAR STRING EMTRJLOOPMODE_S; VAR STRING EMTRJEASE_S;
    VAR FLOAT EMTRJSPEED; VAR FLOAT EMTRJRETARGETDELAY; VAR INT EMTRJRETARGETONLY; VAR STRING EMFXSPAWN_S;
    VAR STRING EMFXINVESTORIGIN_S; VAR STRING EMFXINVESTTARGET_S; VAR FLOAT EMFXSTARTDELAY; VAR INT EMFXSPAWNOWNTRJ;
    VAR STRING EMCOLLDYNACTION_S; VAR STRING EMCOLLSTATACTION_S; VAR STRING EMFXCOLLSTAT_S; VAR STRING EMFXCOLLDYN_S;
    VAR STRING EMFXCOLLDYNATTACH_S; VAR STRING EMFXCOLLSTATALIGN_S; VAR STRING EMFXCOLLDYNALIGN_S;
    VAR FLOAT EMFXLIFESPAN; VAR INT EMCHECKCOLLISION; VAR INT EMADJUSTSHAPE; VAR FLOAT EMINVESTKEYDURATION;
    VAR FLOAT EMFLYDRIFT; VAR STRING EMSELFROTATION_S; VAR STRING USERSTRING[5]; VAR STRING LIGHTPRESETNAME;
    VAR STRING SFXID; VAR INT SFXAMBIENT; VAR INT SENDASSESSMAGIC; VAR FLOAT CASTERDRAININTERVAL;
};
CLASS C_PARTICLEFXEMITKEY {
    VAR STRING VISNAME; VAR FLOAT VISSIZESCALE; VAR FLOAT SCALEDURATION; VAR FLOAT PFXEMITRATE;
    VAR INT PFXRATESMOOTHTOGGLE; VAR INT PFXRATELOOPTOGGLE; VAR FLOAT PFXTIMESCALE; VAR STRING PFXFLYVECTOR_S;
    VAR STRING PFXSHAPEDIM_S; VAR INT PFXSHAPEFLAGTOGGLE; VAR FLOAT PFXSCALERATE; VAR FLOAT PFXWALKSPEED;
    VAR STRING PFXSHAPEOFFSET_S; VAR STRING PFXSPARE1_S; VAR STRING PFXDIRMODE_S; VAR STRING PFXSPARE2_S;
    VAR STRING PFXDIRTARGETFRAME_S; VAR STRING PFXDIRTARGETPOS_S; VAR FLOAT PFXVELOCITY; VAR FLOAT PFXLIFETIME;
    VAR FLOAT PFXALPHA; VAR STRING LIGHTPRESETNAME; VAR FLOAT LIGHTRANGE; VAR STRING SFXID; VAR INT SFXAMBIENT;
    VAR STRING EMFXSPAWN_S; VAR FLOAT EMFLYDRIFT; VAR STRING EMSELFROTATION_S; VAR STRING EMTRJMODE_S;
    VAR FLOAT EMTRJSPEED; VAR INT EMCHECKCOLLISION; VAR FLOAT EMFXLIFESPAN;
};
)";

// FX_PROTO gives its instances full alpha and a life span and drain interval of -1, so an instance
// states only what differs. The irregular entries are test cases: FX_T has invest keys 1, 2 and 4
// but no 3, spells its light "aura" in lower case and names its hit effect in lower case,
// FX_CIRCLE names itself as its own spawned and invested effect, FX_BADLIGHT asks for a preset
// that kPresets lacks, FX_KEYCLASS is an instance of the key class, and FX_NUMBER is no instance
// at all.
const char* const kEffects = R"(
PROTOTYPE FX_PROTO(CFX_BASE) { VISALPHA = 1.0; EMFXLIFESPAN = -1.0; CASTERDRAININTERVAL = -1.0; };
INSTANCE FX_T(FX_PROTO) {
    VISSIZE_S = "20"; EMTRJMODE_S = "TARGET"; LIGHTPRESETNAME = "aura"; SFXID = "FX_T_SOUND";
    EMFXINVESTTARGET_S = "FX_INV"; EMFXINVESTORIGIN_S = "FX_INV"; EMCOLLSTATACTION_S = "createquad";
    EMFXCOLLDYN_S = "fx_hit"; SFXAMBIENT = 1;
};
INSTANCE FX_T_L2(FX_PROTO) { VISSIZE_S = "2 2 2"; };
INSTANCE FX_T_KEY_OPEN(C_PARTICLEFXEMITKEY) { SFXID = "OPEN"; };
INSTANCE FX_T_KEY_INIT(C_PARTICLEFXEMITKEY) { SFXID = "INIT"; };
INSTANCE FX_T_KEY_CAST(C_PARTICLEFXEMITKEY) { SFXID = "CAST"; LIGHTRANGE = 800.0; VISSIZESCALE = 3.0; };
INSTANCE FX_T_KEY_STOP(C_PARTICLEFXEMITKEY) { SFXID = "STOP"; };
INSTANCE FX_T_KEY_COLLIDE(C_PARTICLEFXEMITKEY) { SFXID = "COLLIDE"; };
INSTANCE FX_T_KEY_INVEST_1(C_PARTICLEFXEMITKEY) { SFXID = "INVEST_1"; };
INSTANCE FX_T_KEY_INVEST_2(C_PARTICLEFXEMITKEY) { SFXID = "INVEST_2"; };
INSTANCE FX_T_KEY_INVEST_4(C_PARTICLEFXEMITKEY) { SFXID = "INVEST_4"; };
INSTANCE FX_INV(FX_PROTO) { VISNAME = ""; };
INSTANCE FX_BADLIGHT(FX_PROTO) { LIGHTPRESETNAME = "NOSUCHLIGHT"; };
INSTANCE FX_LIFE(FX_PROTO) { EMFXLIFESPAN = 0.5; LIGHTPRESETNAME = "AURA"; SFXID = "HUM"; };
INSTANCE FX_CHAIN(FX_PROTO) { EMFXSPAWN_S = "FX_RIDE"; };
INSTANCE FX_RIDE(FX_PROTO) { EMFXSPAWN_S = "FX_OWN"; EMFXSPAWNOWNTRJ = 1; };
INSTANCE FX_OWN(FX_PROTO) { };
INSTANCE FX_CIRCLE(FX_PROTO) { EMFXSPAWN_S = "FX_CIRCLE"; EMFXINVESTORIGIN_S = "FX_CIRCLE"; };
INSTANCE FX_M(FX_PROTO) { };
INSTANCE FX_M_SUB(FX_PROTO) { VISSIZE_S = "1"; };
INSTANCE FX_M_SUB_L2(FX_PROTO) { VISSIZE_S = "2"; };
INSTANCE FX_KEYCLASS(C_PARTICLEFXEMITKEY) { VISNAME = "X"; };
VAR INT FX_NUMBER;
)";

// A text archive with the single preset AURA, range 500. The counts in it (objects 1,
// numVobLightPresets 1) go with the one object block and have to change together with it.
const char* const kPresets =
    "Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 0\nEND\nobjects 1\nEND\n\n"
    "numVobLightPresets=int:1\n"
    "[% zCVobLightPreset 0 0]\n"
    "\tpresetName=string:AURA\n\tlightType=enum:0\n\trange=float:500\n\tcolor=color:255 200 100 255\n"
    "\tspotConeAngle=float:0\n\tlightStatic=bool:0\n\tlightQuality=enum:1\n\tlensflareFX=string:\n"
    "\t\tturnedOn=bool:1\n\t\trangeAniScale=string:\n\t\trangeAniFPS=float:0\n\t\trangeAniSmooth=bool:1\n"
    "\t\tcolorAniList=string:\n\t\tcolorAniFPS=float:0\n\t\tcolorAniSmooth=bool:0\n\t\tcanMove=bool:1\n"
    "[]\n";

// A visual that never finishes by itself.
class StayingVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return false; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)); }
    zSTRING GetVisualName() override { return "STAYING"; }
    bool IsVisualFinished() override { return false; }
};

// A sound system that records what the effects play.
class RecordingSounds : public zCSoundSystem {
public:
    struct Play {
        std::string name;
        int slot;
        zTSound3DState state;
    };
    // Carries the script name along with the sound, so that PlaySound3D can record which sound was
    // played.
    class NamedSound : public zCSoundFXDummy {
    public:
        std::string name;
    };
    // Each call makes a new object, even for a name asked for before, and keeps no pointer to it.
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        auto* sound = new NamedSound();
        sound->name = name.c_str();
        return sound;
    }
    int Start2DWithSettings(zCSoundFX*, int, int, float, float) override { return 0; }
    int Start2DSimple(zCSoundFX*, int) override { return 0; }
    int Start3DFromFile(const zSTRING&, zCVob*, int, zTSound3DState*) override { return 0; }
    // The handle is the number of plays so far, counted from 1: the first play returns 1 and its
    // record is plays[0]. Since plays only grows here, a halted sound's handle is not handed out
    // again. The cast requires a sound made by CreateSoundFromScript; a null state is recorded as
    // a default one.
    int PlaySound3D(zCSoundFX* sound, zCVob*, int slot, zTSound3DState* state) override {
        plays.push_back({static_cast<NamedSound*>(sound)->name, slot, state ? *state : zTSound3DState()});
        volume[static_cast<int>(plays.size())] = 1.0f;
        return static_cast<int>(plays.size());
    }
    // Erasing the volume entry is what ends the sound for IsStillPlaying and Read3DState. The
    // record in plays stays, so Count still includes it.
    void Halt(const int& handle) override { volume.erase(handle); }
    bool IsStillPlaying(const int& handle) override { return volume.count(handle) != 0; }
    // Fills in the volume alone and leaves the other fields of the caller's state as they were. A
    // halted or unknown handle returns false and writes nothing.
    bool Read3DState(const int& handle, zTSound3DState* state) override {
        if (!volume.count(handle)) return false;
        state->volume = volume[handle];
        return true;
    }
    bool Update3D(const int& handle, zTSound3DState* state) override {
        // The count test matters: writing through volume[handle] for a halted sound would create
        // the entry again and make it count as playing.
        if (volume.count(handle) && state) volume[handle] = state->volume;
        return true;
    }
    void UpdateFrame() override {}
    void SetOcclusionLevel(float) override {}
    // Counts starts, not sounds still playing, and compares names exactly, including upper and
    // lower case.
    int Count(const std::string& name) const {
        int n = 0;
        for (const Play& p : plays) n += p.name == name ? 1 : 0;
        return n;
    }
    std::vector<Play> plays;
    // Current volume by handle; having an entry here means the sound is playing.
    std::map<int, float> volume;
};

class VisualFXTest : public optiontest::OptionTest {
protected:
    // The order matters: the scripts must be on disk before InitParser reads them, and the
    // recording sound system is in place before the presets, the parser and the world are set up.
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        WriteScripts(kClasses);
        zoptions = &Start("-reparsevis");
        savedSound = g_soundSystem;
        g_soundSystem = &sounds;
        ReadPresets();
        oCVisualFX::InitParser();
        zCParticleFX::InitParticlePool();
        world = new zCWorld();
        caster = Vob(zVECTOR3(0, 0, 0));
        victim = Vob(zVECTOR3(0, 0, 1000));
        // With 100 ms a frame, ten calls of Step's loop make one second.
        SetFrame(100);
        // A fixed seed gives each test the same random sequence.
        zSRand(1);
        // Taken last, as the baseline a test can compare with to see whether its effects were all
        // destroyed.
        livingAtStart = oCVisualFX::GetStaticClassDef()->GetNumLivingObjects();
    }
    // Undoes SetUp. The test's own vob references go before the world's, and the globals
    // g_soundSystem and zoptions are reset here because what they point at belongs to the fixture
    // and its base.
    void TearDown() override {
        for (zCVob* vob : vobs) vob->Release();
        world->Release();
        oCVisualFX::ReleaseParser();
        zCVobLight::ReleaseLightPresets();
        g_soundSystem = savedSound;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    // Overwrites all three files, so a test can call it again with other classes or effects. The
    // streams are temporaries that close at the end of their statements, so the text is on disk
    // when this returns.
    void WriteScripts(const char* classes, const char* effects = kEffects) {
        const auto dir = root / "Data" / "Scripts" / "System";
        disktest::stdfs::create_directories(dir);
        std::ofstream(dir / "VISUALFX.SRC") << "VISUALFX_DEFS.D\r\nVISUALFX.D\r\n";
        std::ofstream(dir / "VISUALFX_DEFS.D") << classes;
        std::ofstream(dir / "VISUALFX.D") << effects;
    }
    // A failed ASSERT leaves only this function; SetUp carries on after it, with the failure
    // recorded.
    static void ReadPresets() {
        const std::string text = kPresets;
        zCBuffer buffer(static_cast<int>(text.size()));
        buffer.WriteBytes(text.data(), static_cast<int>(text.size()));
        // Writing leaves the position at the end of the buffer, so it has to go back to the start
        // before the archiver reads.
        buffer.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(arc, nullptr);
        ASSERT_TRUE(zCVobLight::ReadLightPresets(*arc));
        arc->Close();
        arc->Release();
    }
    // The position is set before the vob enters the world. The reference from new is kept in vobs
    // and given back in TearDown, so tests must not release the result themselves.
    zCVob* Vob(const zVECTOR3& at) {
        auto* vob = new zCVob();
        vob->SetWorldPos(at);
        world->InsertVob(vob);
        vobs.push_back(vob);
        return vob;
    }
    // Sets the integer and the float frame time together so that code reading either one sees the
    // same step.
    static void SetFrame(uint32_t millis) {
        ztimer.frameMillisInt = millis;
        ztimer.frameMillis = static_cast<float>(millis);
        ztimer.motionFactor = 1.0f;
    }
    // Runs the world's active vobs once per frame. The timer is not touched, so every frame lasts
    // as long as the last SetFrame said.
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world->ProcessActiveVobs();
    }
    // Counts objects of classes derived from the effect class too, but only those inserted in the
    // world.
    int EffectsInWorld() {
        std::vector<zCVob*> found;
        world->CollectVobsDerivedFrom(oCVisualFX::GetStaticClassDef(), found);
        return static_cast<int>(found.size());
    }
    // A plain effect filled from the instance (one reference for the test).
    static oCVisualFX* Make(const char* name) {
        auto* fx = new oCVisualFX();
        fx->SetByScript(name);
        return fx;
    }

    // Held by value, so it is still alive when TearDown puts the saved sound system back.
    RecordingSounds sounds;
    zCSoundSystem* savedSound = nullptr;
    zCWorld* world = nullptr;
    zCVob* caster = nullptr;
    zCVob* victim = nullptr;
    std::vector<zCVob*> vobs;
    int livingAtStart = 0;
};

}  // namespace

// The sound manager: tables from the sound script, the choice of sound by
// material pair and sub-codes, and when collisions are loud enough.
#include "engine/audio/zSoundMan.h"
#include "engine/audio/zSound.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The names carry the tables. A CONST string lists sub-codes by position, so CS_HM gives WO, ME
// and ST for 0, 1 and 2. An instance such as CS_MHO is the default of its pair, and a suffix such
// as WO_ST makes it an entry of that pair.
const char* const kScript =
    "CLASS C_SFX { VAR STRING FILE; VAR FLOAT PITCHOFF; VAR FLOAT PITCHVAR; VAR INT VOL; VAR INT LOOP;\n"
    "  VAR INT LOOPSTARTOFFSET; VAR INT LOOPENDOFFSET; VAR FLOAT REVERBLEVEL; VAR STRING PFXNAME; };\n"
    "CONST STRING CS_HM = \"WO,ME,ST\";\n"
    "CONST STRING CS_HO = \"ST,WA\";\n"
    "CONST STRING CS_MA = \"FI\";\n"
    "CONST STRING CS_AO = \"ST\";\n"
    "INSTANCE CS_MHO (C_SFX) { FILE = \"m_on_o.wav\"; };\n"
    "INSTANCE CS_MHO_WO_ST (C_SFX) { FILE = \"wood_on_stone.wav\"; };\n"
    "INSTANCE CS_MAO (C_SFX) { FILE = \"sword_on_stone.wav\"; };\n"
    "INSTANCE CS_LHM (C_SFX) { FILE = \"never.wav\"; };\n"
    "INSTANCE DS_ST (C_SFX) { FILE = \"crash.wav\"; };\n"
    "INSTANCE SS_STEP (C_SFX) { FILE = \"step.wav\"; };\n";

// A silent sound system that hands out the compiled script and records what
// plays.
class RecordingSounds : public zCSoundSystemDummy {
public:
    // The manager is handed no parser, so it can reach the script only through the global set
    // here. The earlier global is kept and put back by the destructor, so this object has to
    // outlive the manager.
    explicit RecordingSounds(zCScriptParser* p) : parser(p), previous(g_soundSystem) { g_soundSystem = this; }
    ~RecordingSounds() override { g_soundSystem = previous; }
    zCScriptParser* GetSfxParser() override { return parser; }
    // Does not look the name up in the script: DS_WA would get an effect too, so when nothing
    // plays for it, that is the manager's own decision. The plain name is set on the effect for
    // PlaySound3D to record.
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        zCSoundFX* fx = zCSoundSystemDummy::CreateSoundFromFile(name);
        fx->SetObjectName(name);
        return fx;
    }
    // Copies the whole state, which must not be null, so that a test can check volume and radius
    // after the start has returned.
    int PlaySound3D(zCSoundFX* fx, zCVob*, int slot, zTSound3DState* state) override {
        played.push_back(std::string(fx->GetObjectName().ToChar()) + " slot " + std::to_string(slot));
        last = *state;
        return 1;
    }
    zCScriptParser* parser;
    std::vector<std::string> played;
    zTSound3DState last;

private:
    zCSoundSystem* previous;
};

class SoundManagerTest : public ::testing::Test {
protected:
    // The order matters: the script is compiled and linked before the sound system gets it, and
    // the sound system is the global before the manager is built.
    void SetUp() override {
        parser = new zCScriptParser;
        ASSERT_EQ(parser->CompileSourceText("SFX.D", kScript), 0);
        ASSERT_EQ(parser->LinkCode(), 0);
        sounds = new RecordingSounds(parser);
        manager = new zCSoundManager;
        world = new zCWorld;
        vob = new zCVob;
        vob->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-20, 0, -15), zVECTOR3(20, 50, 15)));
        world->InsertVob(vob);
    }
    // The manager goes before the sound system it uses, and the parser last because the sound
    // system still points to it.
    void TearDown() override {
        vob->Release();
        world->Release();
        delete manager;
        delete sounds;
        delete parser;
    }
    // Physics is switched on first because the velocity is kept in the body. With only x set, the
    // length of the velocity is the value given.
    void SetSpeed(float speed) {
        vob->EnablePhysics(true);
        vob->GetPhysicsBody()->SetVelocity(zVECTOR3(speed, 0, 0));
    }

    zCScriptParser* parser = nullptr;
    RecordingSounds* sounds = nullptr;
    zCSoundManager* manager = nullptr;
    zCWorld* world = nullptr;
    zCVob* vob = nullptr;
};

TEST_F(SoundManagerTest, TablesFromTheScript) {
    // The script has six instances; without CS_LHM five remain.
    EXPECT_EQ(manager->GetNumRegistered(), 5) << "CS_LHM is not registered";
    EXPECT_EQ(manager->GetPair(2).defaultName, "CS_MHO");
    ASSERT_EQ(manager->GetPair(2).entries.size(), 1u);
    EXPECT_EQ(manager->GetPair(2).entries[0].name, "WO_ST");
    EXPECT_EQ(manager->GetPair(9 + 2).defaultName, "CS_MAO");
    const char hm[2] = {'H', 'M'};
    const char* expected[] = {"WO", "ME", "ST", ""};
    // Group 3 lies past the three codes of CS_HM and gives an empty string, as does a key the
    // script lacks.
    for (int group = 0; group < 4; ++group) EXPECT_EQ(manager->GetSubCode(hm, group), expected[group]) << group;
    const char unknown[2] = {'H', 'Q'};
    EXPECT_EQ(manager->GetSubCode(unknown, 0), "");

    // Hits do not depend on the order, so the H part is a triangle: M takes 0 to 3, I 4 to 6, O 7
    // and 8. Attacks do, so the A part has full rows of four from 9 on: IAO is 9 + 4 + 2 = 15.
    const struct {
        const char* letters;
        int index;
    } pairs[] = {{"MHM", 0},  {"MHL", 3}, {"IHI", 4},  {"IHL", 6},  {"OHO", 7}, {"OHL", 8},
                 {"LHM", -1}, {"MAM", 9}, {"MAL", 12}, {"IAO", 15}, {"XHM", 0}};
    for (const auto& p : pairs)
        EXPECT_EQ(zCSoundManager::PairIndex(p.letters[0], p.letters[1], p.letters[2]), p.index) << p.letters;
}

TEST_F(SoundManagerTest, HitSoundsByMaterialPairAndSubCodes) {
    // O on M swaps into M with O, the sub-codes with it: WO (M) and ST (O).
    manager->startHitSound(vob, 2, 0, 0, 0, nullptr);
    EXPECT_EQ(sounds->played, (std::vector<std::string>{"CS_MHO_WO_ST slot 8"}));
    EXPECT_FLOAT_EQ(sounds->last.volume, 0.6f);
    EXPECT_FLOAT_EQ(sounds->last.radius, 2500.0f);
    // A sub-key without an entry plays the pair's default; a pair without
    // either plays nothing.
    manager->startHitSound(vob, 0, 2, 1, 1, nullptr);
    // Sub-codes 1 and 1 are ME and WA, and the script has no CS_MHO_ME_WA.
    EXPECT_EQ(sounds->played.back(), "CS_MHO slot 8");
    const size_t count = sounds->played.size();
    manager->startHitSound(vob, 1, 1, 0, 0, nullptr);
    EXPECT_EQ(sounds->played.size(), count);
}

// The two speeds lie just either side of the limit of 80. Above it the volume is 81 x 0.005 =
// 0.405, which is raised to the floor of 0.6.
TEST_F(SoundManagerTest, LevelCollisionsNeedSpeed) {
    zCCollObjectLevelPolys level;
    zCCollisionReport report;
    report.collObject1 = &level;
    SetSpeed(79.0f);
    manager->startHitSound(vob, 0, 2, 1, 1, &report);
    EXPECT_TRUE(sounds->played.empty());
    SetSpeed(81.0f);
    manager->startHitSound(vob, 0, 2, 1, 1, &report);
    ASSERT_EQ(sounds->played.size(), 1u);
    EXPECT_FLOAT_EQ(sounds->last.volume, 0.6f) << "81 x 0.005 is below 0.6";
}

TEST_F(SoundManagerTest, AttackAndDestroySounds) {
    manager->startAttackSound(vob, 2, 2, 0, 0);
    EXPECT_TRUE(sounds->played.empty()) << "only materials 0 and 1 attack";
    manager->startAttackSound(vob, 0, 2, 0, 0);
    EXPECT_EQ(sounds->played.back(), "CS_MAO slot 8") << "no entry FI_ST: the default";
    EXPECT_FLOAT_EQ(sounds->last.volume, 1.0f);
    manager->startDestroySound(vob, 0);
    // The index picks from CS_HO, \"ST,WA\": 0 leads to DS_ST and 1 to DS_WA.
    EXPECT_EQ(sounds->played.back(), "DS_ST slot 6");
    const size_t count = sounds->played.size();
    manager->startDestroySound(vob, 1);  // DS_WA: not in the script
    EXPECT_EQ(sounds->played.size(), count);
}

TEST(SoundManagerEffectTest, EmitterSpreadsOverTheBox) {
    zTPFXEmitterDef emitter;
    zCSoundManager::FitEmitterToBox(emitter, zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(40, 10, 30)));
    EXPECT_FLOAT_EQ(emitter.shapeExtents.x, 16.0f);
    EXPECT_FLOAT_EQ(emitter.shapeExtents.z, 12.0f);
    EXPECT_FLOAT_EQ(emitter.rateValue, 8.0f) << "7.68 is raised to 8";
    zCSoundManager::FitEmitterToBox(emitter, zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(400, 10, 300)));
    EXPECT_FLOAT_EQ(emitter.rateValue, 64.0f);
}

}  // namespace

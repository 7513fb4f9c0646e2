// Model scripts and their compiled form: statements, arguments, events, the
// compiled script's layout and refusals, and loading prototypes by name.
#include "engine/audio/zSound.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModelProto.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace modeltest;

namespace {

// Runs model scripts from text to loaded prototype and compares the result with what their
// compiled form gives. The fixture puts a hierarchy, four compiled animations and a script into
// the test directories; a test then loads by name, which parses the text and also writes a
// compiled script. Later checks read that compiled script back, whole, extended or cut, and
// compare the two prototypes field by field. Animations come from their compiled files or, when
// those are removed, from a fake source reader that notes its arguments in globals. The sound
// system and the source reader are global hooks, set for a test and cleared after it.
float g_lastMaxFps = 0;
zSTRING g_lastAscPath;

// Stands in for the ASC reader: a 10-frame walk recorded at 50 frames per
// second, resampled to the limit it is given.
zCModelAni* FakeAscLoader(zCModelPrototype* proto, const zSTRING& ascPath, const zSTRING& name, int, int,
                          float maxFps) {
    g_lastMaxFps = maxFps;
    g_lastAscPath = ascPath;
    zCModelAni* ani = MakeAni(*proto, name, 10, LinearWalk(), 50.0f);
    std::vector<std::vector<zMATRIX4>> trafos(static_cast<size_t>(proto->GetNumNodes()));
    for (size_t n = 0; n < trafos.size(); ++n)
        for (int f = 0; f < 10; ++f) trafos[n].push_back(LinearWalk()(f, static_cast<int>(n)));
    // Describes the samples as recorded, ten frames at 50 per second, before SetSamples resamples
    // them.
    ani->numFrames = 10;
    ani->fps = 50.0f;
    // The limit is a static that SetSamples works under, so it is set just for this call and then
    // put back to -1; otherwise it would also apply to animations made later. With a limit of 25
    // the ten frames recorded at 50 come out at half the rate.
    zCModelAni::s_maxFps = maxFps;
    ani->SetSamples(trafos);
    zCModelAni::s_maxFps = -1;
    return ani;
}

// Written to strain the parser: names in mixed case, a statement with no space before its bracket,
// a commented-out statement, an unknown event, an event under an alias and arguments left out.
// C_LOOK asks for two parts that are defined further down, so links can't be settled while lines
// are still being read. S_WALK and S_SLOW carry the same sound event on frame 5 but were saved
// with different source rates, which makes their resulting frames differ.
const char* const kScript =
    "Model (\"HUMANS\")\n"
    "{\n"
    "  MeshAndTree (\"Humans.asc\" DONT_USE_MESH)\n"
    "  RegisterMesh (\"Hum_Body.asc\")\n"
    "  aniEnum\n"
    "  {\n"
    "    aniMaxFps (25)\n"
    "    ani (\"s_Walk\" 1 \"S_WALK\" 0.25 0 M. \"Walk.asc\" F 1 9 CVS:50)\n"
    "    {\n"
    "      *eventSFX (5 \"STEP\" R:5000 EMPTY_)\n"
    "      *eventSFXGrnd (0 \"STEP\")\n"
    "      *eventTag (0 \"DEF_HIT\" \"A\" \"B\")\n"
    "      *eventPFX (-1 2 \"FIRE\" \"BIP01\" ATTACH)\n"
    "      *eventCamTremor (1 3 4 5 6)\n"
    "      *eventMMStartAni (2 \"EYES\" I:0.5)\n"
    "      *eventUnknown (3)\n"
    "    }\n"
    "    // ani (\"S_COMMENTED\" 1 \"\" 0 0 M \"WALK.ASC\" F 1 9)\n"
    "    ani(\"S_SLOW\" 2 \"\" 0 0 M \"WALK.ASC\" F 1 9 CVS:-1)\n"
    "    {\n"
    "      *eventSFX (5 \"STEP\")\n"
    "    }\n"
    "    aniAlias (\"S_BACK\" 1 \"S_BACK\" 0 0 \"\" \"S_WALK\" R)\n"
    "    {\n"
    "      *eventTag (1 \"X\")\n"
    "    }\n"
    "    aniBlend (\"T_WALK_2_SLOW\" \"S_SLOW\" 0.5 0.5)\n"
    "    aniSync (\"T_SYNC\" \"S_WALK\")\n"
    "    aniBatch (\"B_ALL\")\n"
    "    {\n"
    "      *aniBatch (\"S_WALK\")\n"
    "      *aniBatch (\"S_SLOW\")\n"
    "      *aniBatch (\"S_BACK\")\n"
    "      *aniBatch (\"T_SYNC\")\n"
    "    }\n"
    "    aniComb (\"C_LOOK\" 3 \"C_LOOK\" 0.1 0.1 M \"C_LOOK\" 2)\n"
    "    ani (\"C_LOOK1\" 3 \"\" 0 0 \"\" \"LOOK.ASC\" F 0 9)\n"
    "    ani (\"C_LOOK2\" 3 \"\" 0 0 \"\" \"LOOK.ASC\" F 0 9)\n"
    "    aniDisable (\"S_OFF\")\n"
    "    modelTag (\"DEF_FIGHTMODE\" \"ZS_RIGHTHAND\")\n"
    "  }\n"
    "}\n";

// Records the names sounds are made by.
class NameSoundSystem : public zCSoundSystemDummy {
public:
    // No sound is made; the name is the result that matters here.
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        names.push_back(name);
        return nullptr;
    }
    std::vector<zSTRING> names;
};

// The base fixture is set up first, since files are written into its directories. With no source
// reader installed, animations can only come from the compiled files saved here.
class ModelScriptTest : public ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        g_soundSystem = &sounds;
        zCModelPrototype::s_ascAniLoader = nullptr;
        auto* proto = new zCModelPrototype;
        proto->SetModelProtoName("HUMANS");
        MakeSkeleton(*proto, 4);
        // Saves the skeleton as the compiled hierarchy, which stands in for the source named by
        // MeshAndTree.
        proto->SaveMDH();
        SaveAni(proto, "S_WALK", 25, 25);
        SaveAni(proto, "S_SLOW", 25, 50);
        SaveAni(proto, "C_LOOK1", 25, 25);
        SaveAni(proto, "C_LOOK2", 25, 25);
        proto->DropReference();
        WriteText(AnimDir() / "HUMANS.MDS", kScript);
    }
    NameSoundSystem sounds;
    void TearDown() override {
        // The global points at a member of this fixture, so it is cleared before the fixture goes.
        g_soundSystem = nullptr;
        zCModelPrototype::s_ascAniLoader = nullptr;
        ModelFilesTest::TearDown();
    }
    // Saves an animation in compiled form without adding it to the prototype, which is why it is
    // released here. fpsSource is the rate of the recording, by which script frame numbers are
    // scaled later.
    static void SaveAni(zCModelPrototype* proto, const char* name, float fps, float fpsSource) {
        zCModelAni* ani = MakeAni(*proto, name, 10, LinearWalk(), fps);
        ani->fpsSource = fpsSource;
        ani->SaveMAN(proto, zSTRING());
        ani->Release();
    }
};

TEST_F(ModelScriptTest, StatementsAndArguments) {
    testsupport::LogCapture log;
    zCModelPrototype* proto = zCModelPrototype::LoadByName("humans.mds");
    ASSERT_NE(proto, nullptr);
    // The name was given in lower case and is kept in upper case.
    EXPECT_EQ(proto->GetFileName(), "HUMANS.MDS");
    EXPECT_EQ(proto->GetNumNodes(), 4);
    EXPECT_EQ(proto->FindAni("S_COMMENTED"), nullptr);
    zCModelAni* walk = proto->FindAni("S_WALK");
    zCModelAni* slow = proto->FindAni("S_SLOW");
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(slow, nullptr);  // "ani(" is a statement too
    EXPECT_EQ(walk->layer, 1);
    // S_WALK names itself as its successor, so it links back to itself.
    EXPECT_EQ(walk->nextAni, walk);
    // A blend time becomes a speed: 0.25 gives 1 / 0.25 = 4. A time of 0 has no finite reciprocal
    // and becomes the largest float, positive for blending in and negative for blending out.
    EXPECT_EQ(walk->blendInSpeed, 4.0f);
    EXPECT_EQ(walk->blendOutSpeed, -3.4028235e38f);
    EXPECT_EQ(slow->blendInSpeed, 3.4028235e38f);
    // The script's 50 is limited to 10 and its -1 to 0.
    EXPECT_EQ(walk->collisionVolumeScale, 10.0f);
    EXPECT_EQ(slow->collisionVolumeScale, 0.0f);
    EXPECT_EQ(walk->aniFlags & zMDL_ANIFLAG_MOVE, zMDL_ANIFLAG_MOVE);

    // Events: frame 5 after first frame 1 is frame 4 at fpsSource 25 and 2 at 50.
    ASSERT_EQ(walk->numEvents, 7);
    const zTAniEvent* e = walk->events;
    EXPECT_EQ(e[0].kind, zMDL_EVENT_SOUND);
    EXPECT_EQ(e[0].frame, 4);
    // The script's R:5000 arrives as 3500, which is 0.7 of it. Without an R: argument the sound
    // event of S_SLOW gets 2500 and the ground event 1000.
    EXPECT_EQ(e[0].values[0], 3500.0f);
    EXPECT_EQ(e[0].values[1], 0.0f);
    EXPECT_EQ(e[1].kind, zMDL_EVENT_SOUND_GRND);
    // Frame 0 lies before the first frame 1, so the result is held at 0 and doesn't go negative.
    EXPECT_EQ(e[1].frame, 0);
    EXPECT_EQ(e[1].values[0], 1000.0f);
    EXPECT_EQ(e[1].sounds.size(), 7u);
    // One name from the plain sound event and seven from the ground event, whose names add a
    // material group to "STEP", beginning with group 0.
    ASSERT_GE(sounds.names.size(), 8u);
    EXPECT_EQ(sounds.names[0], "STEP");
    EXPECT_EQ(sounds.names[1], zSTRING("STEP_") + zCMaterial::GetMatGroupName(0));
    EXPECT_EQ(e[2].tag, "DEF_HIT");
    EXPECT_EQ(e[2].texts[0], "A");
    EXPECT_EQ(e[2].texts[1], "B");
    EXPECT_EQ(e[3].kind, zMDL_EVENT_PFX);
    // A frame of -1 stands for the last one, 9 in an animation of ten frames.
    EXPECT_EQ(e[3].frame, 9);
    EXPECT_EQ(e[3].tag, "FIRE");
    EXPECT_EQ(e[3].texts[0], "BIP01");
    EXPECT_EQ(e[3].values[1], 1.0f);
    // The first value, 3, is stored squared as 9, while the last one stays 6.
    EXPECT_EQ(e[4].values[0], 9.0f);
    EXPECT_EQ(e[4].values[3], 6.0f);
    EXPECT_EQ(e[5].texts[1], "");  // the node was left out
    EXPECT_EQ(e[5].values[0], 0.5f);
    EXPECT_EQ(e[5].values[1], -2.0f);
    // The unknown line still takes its place in the list, which is why seven events are counted.
    EXPECT_EQ(e[6].kind, 0);  // unknown kind: an empty record
    EXPECT_EQ(slow->events[0].frame, 2);
    EXPECT_EQ(slow->events[0].values[0], 2500.0f);

    // An alias has no samples of its own but shares those of S_WALK; the R argument turns its
    // direction to 1. Its event block is reported and not used.
    zCModelAni* back = proto->FindAni("S_BACK");
    EXPECT_EQ(back->aniType, zMDL_ANI_TYPE_ALIAS);
    EXPECT_EQ(back->aniDir, 1);
    EXPECT_EQ(back->samples, walk->samples);
    EXPECT_EQ(log.Count("D: MDL: aniAlias are not allowed to have *aniEvents: S_BACK"), 1);
    zCModelAni* batch = proto->FindAni("B_ALL");
    ASSERT_EQ(batch->numEvents, 1);
    // The four lines of a batch are packed into one event, with the names in texts. Its frame
    // field holds how many there are, here 4, and not a point in time.
    EXPECT_EQ(batch->events[0].frame, 4);
    EXPECT_EQ(batch->events[0].texts[3], "T_SYNC");
    // Found by adding 1 and 2 to the name, although both parts come later in the script.
    EXPECT_EQ(proto->FindAni("C_LOOK")->combAnis.size(), 2u);
    EXPECT_EQ(proto->FindAni("S_OFF")->aniType, zMDL_ANI_TYPE_DISABLED);
    EXPECT_EQ(proto->FindAni("T_WALK_2_SLOW")->nextAni, slow);
    ASSERT_EQ(proto->modelEvents.size(), 1u);
    EXPECT_EQ(proto->modelEvents[0]->tag, "DEF_FIGHTMODE");
    EXPECT_EQ(proto->modelEvents[0]->texts[0], "ZS_RIGHTHAND");
    proto->DropReference();
}

// Loads the same script twice: first through the fake source reader, which leaves compiled
// animations behind, then from those files alone. Rates and event frames have to agree both ways.
TEST_F(ModelScriptTest, AnimationsFromTheirSources) {
    // No compiled animation files: the source reader builds them and they are saved.
    for (const char* name : {"S_WALK", "S_SLOW", "C_LOOK1", "C_LOOK2"})
        std::filesystem::remove(CompiledDir() / (std::string("HUMANS-") + name + ".MAN"));
    zCModelPrototype::s_ascAniLoader = &FakeAscLoader;
    std::string repeatTags;
    // Two more than the 16 events an animation can hold, tagged T0 to T17.
    for (int k = 0; k < 18; ++k) repeatTags += " *eventTag (1 \"T" + std::to_string(k) + "\")\n";
    WriteText(AnimDir() / "HUMANS.MDS",
              "Model(\"HUMANS\") {\n MeshAndTree(\"HUMANS.ASC\" DONT_USE_MESH)\n aniEnum {\n aniMaxFps (25)\n"
              " ani (\"S_A\" 1 \"\" 0 0 M \"WALK.ASC\" F 0 9 FPS:10)\n"
              " ani (\"S_B\" 1 \"\" 0 0 M \"WALK.ASC\" F 0 9 SPD:20)\n"
              " {\n *eventTag (8 \"LATE\")\n }\n"
              " ani (\"S_BACKWARDS\" 1 \"\" 0 0 M \"WALK.ASC\" F 5 2)\n"
              " aniBatch (\"B_BIG\")\n {\n *aniBatch (\"S_A\")\n *aniBatch (\"S_A\")\n *aniBatch (\"S_A\")\n"
              " *aniBatch (\"S_A\")\n *aniBatch (\"S_A\")\n }\n"
              " ani (\"S_MANY\" 1 \"\" 0 0 M \"WALK.ASC\" F 0 9)\n {\n" +
                  repeatTags +
                  " }\n"
                  " ani (\"S_BAD\" 1 \"\" 0 0 M \"..\\\\..\\\\SECRET.ASC\" F 0 9)\n"
                  " {\n *eventTag (1 \"LOST\")\n }\n"
                  " ani (\"S_C\" 1 \"\" 0 0 M \"WALK.ASC\" F 0 9)\n"
                  " }\n}\n");
    testsupport::LogCapture log;
    zCModelPrototype* proto = zCModelPrototype::LoadByName("HUMANS.MDS");
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->FindAni("S_A")->fps, 10.0f);  // "FPS:" beats ANIMAXFPS
    // Without FPS: the reader gets the limit set by aniMaxFps; the last animation read was such a
    // one.
    EXPECT_EQ(g_lastMaxFps, 25.0f);
    // SPD:20 is measured against the recorded 50, so the resampled 25 becomes 20 / 50 * 25 = 10.
    EXPECT_EQ(proto->FindAni("S_B")->fps, 20.0f / 50.0f * 25.0f);
    // A refused source name makes no animation; its events are dropped and
    // the list goes on.
    EXPECT_EQ(proto->FindAni("S_BAD"), nullptr);
    EXPECT_NE(proto->FindAni("S_C"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(CompiledDir() / "HUMANS-S_A.MAN"));
    // File content never ends the program: a reversed frame range and a
    // batch of five make nothing, with their messages.
    EXPECT_EQ(proto->FindAni("S_BACKWARDS"), nullptr);
    EXPECT_EQ(log.Count("lastFrame is less than firstFrame"), 1);
    EXPECT_EQ(proto->FindAni("B_BIG"), nullptr);
    EXPECT_EQ(log.Count("more than 4 anis in aniBatch !"), 1);
    // Over 16 event lines: the first 16 are kept, with one message.
    ASSERT_EQ(proto->FindAni("S_MANY")->numEvents, 16);
    // T15 is the sixteenth tag, so it is the later lines that are left out, not the earlier ones.
    EXPECT_EQ(proto->FindAni("S_MANY")->events[15].tag, "T15");
    EXPECT_EQ(log.Count("more than 16 events"), 1);
    // Event frames scale by the rate before "SPD:", so the frames read from
    // the source and from the compiled animation file agree.
    const int firstFrame = proto->FindAni("S_B")->events[0].frame;
    EXPECT_EQ(firstFrame, 4);  // 8 at 50 per second, resampled to 25
    // Dropped before the second load, because LoadByName would otherwise hand out this prototype
    // again.
    proto->DropReference();
    // With the compiled script gone the text is parsed again, and with no reader the animations
    // have to come from the files saved by the first load.
    std::filesystem::remove(CompiledDir() / "HUMANS.MSB");
    zCModelPrototype::s_ascAniLoader = nullptr;
    proto = zCModelPrototype::LoadByName("HUMANS.MDS");
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->FindAni("S_B")->fps, 20.0f / 50.0f * 25.0f);
    EXPECT_EQ(proto->FindAni("S_B")->events[0].frame, firstFrame);
    proto->DropReference();
}

// A name is matched without its directory and without regard to case, so three calls give one
// prototype with three references. The name without an extension makes a prototype of its own.
TEST_F(ModelScriptTest, LoadByNameSharesPrototypes) {
    zCModelPrototype* a = zCModelPrototype::LoadByName("HUMANS.MDS");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(zCModelPrototype::LoadByName("\\ANY\\DIR\\HUMANS.MDS"), a);
    EXPECT_EQ(zCModelPrototype::LoadByName("humans.mds"), a);
    EXPECT_EQ(a->GetRefCtr(), 3);
    EXPECT_EQ(zCModelPrototype::FindLoadedPrototype("HUMANS.MDS"), a);
    zCModelPrototype* second = zCModelPrototype::LoadByName("HUMANS");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, a);
    // ".asc" in lower case is a script name.
    zCModelPrototype* script = zCModelPrototype::LoadByName("humans.asc");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->FindAni("S_WALK")->aniName, "S_WALK");
    testsupport::LogCapture log;
    // Here case does matter: the same name in upper case is not taken as a script and loads
    // nothing.
    EXPECT_EQ(zCModelPrototype::LoadByName("HUMANS.ASC"), nullptr);
    EXPECT_EQ(zCModelPrototype::LoadByName("MISSING.MDS"), nullptr);
    EXPECT_EQ(log.Count("MDS not found: MISSING.MDS"), 1);
    // One drop per successful load: a was handed out three times. After that it is no longer found
    // by name.
    for (zCModelPrototype* p : {a, a, a, second, script}) p->DropReference();
    EXPECT_EQ(zCModelPrototype::FindLoadedPrototype("HUMANS.MDS"), nullptr);
    // Names that leave the animation directory load nothing.
    EXPECT_EQ(zCModelPrototype::LoadByName("..\\HUMANS.MDS"), nullptr);
    EXPECT_EQ(zCModelPrototype::LoadByName("C:\\HUMANS.MDS"), nullptr);
}

// ---- the compiled script ---------------------------------------------------------------------

void ExpectSamePrototype(const zCModelPrototype* a, const zCModelPrototype* b) {
    // The counts are asserted first because the loops index both prototypes with them. A failed
    // assert leaves just this helper, and the calling test goes on. Don't pass overlays, whose
    // GetAni can return null.
    ASSERT_EQ(a->GetNumAni(), b->GetNumAni());
    EXPECT_EQ(a->GetNumNodes(), b->GetNumNodes());
    for (int i = 0; i < a->GetNumAni(); ++i) {
        const zCModelAni* x = a->GetAni(i);
        const zCModelAni* y = b->GetAni(i);
        // Puts the animation's name into the failure message, as an index alone would say little.
        SCOPED_TRACE(x->aniName.c_str());
        EXPECT_EQ(x->aniName, y->aniName);
        EXPECT_EQ(x->aniType, y->aniType);
        EXPECT_EQ(x->layer, y->layer);
        EXPECT_EQ(x->blendInSpeed, y->blendInSpeed);
        EXPECT_EQ(x->blendOutSpeed, y->blendOutSpeed);
        EXPECT_EQ(x->aniFlags, y->aniFlags);
        EXPECT_EQ(x->aniDir, y->aniDir);
        EXPECT_EQ(x->collisionVolumeScale, y->collisionVolumeScale);
        EXPECT_EQ(x->numFrames, y->numFrames);
        EXPECT_EQ(x->nextAniName, y->nextAniName);
        ASSERT_EQ(x->numEvents, y->numEvents);
        for (int e = 0; e < x->numEvents; ++e) {
            EXPECT_EQ(x->events[e].kind, y->events[e].kind);
            EXPECT_EQ(x->events[e].frame, y->events[e].frame);
            EXPECT_EQ(x->events[e].tag, y->events[e].tag);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(x->events[e].texts[k], y->events[e].texts[k]);
                EXPECT_EQ(x->events[e].values[k], y->events[e].values[k]);
            }
        }
    }
    // Model events are compared by number, not by content.
    ASSERT_EQ(a->modelEvents.size(), b->modelEvents.size());
}

TEST_F(ModelScriptTest, CompiledScriptLayoutAndEquality) {
    zCModelPrototype* parsed = zCModelPrototype::LoadByName("HUMANS.MDS");
    ASSERT_NE(parsed, nullptr);
    // Loading by name has written this file as a side effect of parsing the text.
    const std::vector<uint8_t> msb = ReadFile(CompiledDir() / "HUMANS.MSB");
    const std::vector<uint16_t> ids = ChunkIds(msb);
    // Guards the iterator ranges below, which reach six ids from the front and three from the
    // back.
    ASSERT_GE(ids.size(), 8u);
    EXPECT_EQ((std::vector<uint16_t>(ids.begin(), ids.begin() + 6)),
              (std::vector<uint16_t>{0xF000, 0xF100, 0xF200, 0xF300, 0xF400, 0xF500}));
    EXPECT_EQ((std::vector<uint16_t>(ids.end() - 3, ids.end())), (std::vector<uint16_t>{0xF5FF, 0xF2FF, 0xFFFF}));
    EXPECT_EQ(U32At(msb, Chunks(msb)[0].data), 1u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xF560), 1);  // the batch
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xF5A0), 2);  // the alias's events are not written

    // Without the text, the compiled script alone gives the same prototype.
    std::filesystem::remove(AnimDir() / "HUMANS.MDS");
    // Loaded directly on a new object, because LoadByName would return the prototype that is still
    // held in parsed.
    auto* compiled = new zCModelPrototype;
    ASSERT_TRUE(compiled->LoadModelScript("HUMANS.MDS"));
    ExpectSamePrototype(parsed, compiled);
    compiled->DropReference();
    parsed->DropReference();
}

// Damaged input must never leave a half-filled prototype, while a chunk with an unknown id is
// skipped. The bytes written by a good load are the starting point, and its prototype is what the
// others are compared with.
TEST_F(ModelScriptTest, CompiledScriptRefusals) {
    zCModelPrototype* parsed = zCModelPrototype::LoadByName("HUMANS.MDS");
    ASSERT_NE(parsed, nullptr);
    const std::vector<uint8_t> msb = ReadFile(CompiledDir() / "HUMANS.MSB");

    // An unknown chunk inside an event list uses no record.
    std::vector<uint8_t> unknown = msb;
    for (const Chunk& c : Chunks(msb))
        if (c.id == 0xF5A0) {
            // A bare chunk header, low byte first: the id 0xF5B0 and a length of 0 in four bytes.
            const std::vector<uint8_t> extra = {0xB0, 0xF5, 0, 0, 0, 0};
            unknown.insert(unknown.begin() + static_cast<std::ptrdiff_t>(c.data + c.length), extra.begin(),
                           extra.end());
            // One insertion is enough, and it moves what follows, so the remaining offsets taken
            // from msb would no longer fit.
            break;
        }
    auto* withUnknown = new zCModelPrototype;
    // The bytes are read without going through LoadModelScript, so the name has to be set before
    // and PrepareAnis called after.
    withUnknown->SetModelProtoName("HUMANS");
    ASSERT_TRUE(withUnknown->ReadModelScriptMSBBytes(unknown.data(), unknown.size()));
    ASSERT_TRUE(withUnknown->PrepareAnis());
    ExpectSamePrototype(parsed, withUnknown);
    withUnknown->DropReference();

    // Cut short: refused and cleared.
    auto* cut = new zCModelPrototype;
    cut->SetModelProtoName("HUMANS");
    // Six bytes is the size of one chunk header, so nearly the whole script has been read when the
    // end turns out to be missing. Animations and nodes read up to then have to be thrown away
    // again.
    EXPECT_FALSE(cut->ReadModelScriptMSBBytes(msb.data(), msb.size() - 6));
    EXPECT_EQ(cut->GetNumAni(), 0);
    EXPECT_EQ(cut->GetNumNodes(), 0);
    cut->DropReference();
    // ... and on disk the text is parsed instead.
    WriteFile(CompiledDir() / "HUMANS.MSB", std::vector<uint8_t>(msb.begin(), msb.begin() + 100));
    testsupport::LogCapture log;
    auto* fromText = new zCModelPrototype;
    ASSERT_TRUE(fromText->LoadModelScript("HUMANS.MDS"));
    ExpectSamePrototype(parsed, fromText);
    EXPECT_EQ(log.Count("compiled script refused"), 1);
    // Parsing the text has replaced the damaged file, and the new bytes equal the first ones, so
    // writing is repeatable.
    EXPECT_EQ(ReadFile(CompiledDir() / "HUMANS.MSB"), msb);
    fromText->DropReference();

    // An older compiled script is refused only with autoConvertData.
    SetAge(AnimDir() / "HUMANS.MDS", 3600 * 48);
    for (const bool autoConvert : {false, true}) {
        zCModelPrototype::s_autoConvertData = autoConvert;
        auto* p = new zCModelPrototype;
        // Calls the compiled loader itself; LoadModelScript would fall back to the text and hide
        // the refusal.
        EXPECT_EQ(p->LoadModelScriptMSB("HUMANS.MDS"), !autoConvert);
        p->DropReference();
    }
    parsed->DropReference();
}

}  // namespace

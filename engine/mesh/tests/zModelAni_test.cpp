// Animations: packed samples, resampling, the animation file (layout,
// byte-exact rewrite, refusals) and the alias and combination links.
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModelProto.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace modeltest;

namespace {

// Three 16-bit codes hold a rotation; w is not stored and has to be worked out from the unit
// length when unpacking. A quaternion and its negation describe the same rotation, so packing may
// flip all signs to make w non-negative without changing the pose.
TEST(ModelAniSample, PacksRotationsWithNonNegativeW) {
    // w = -0.5: the negation is packed and comes back with w = +0.5.
    const float s = std::sqrt(0.75f / 3.0f);
    // s is sqrt(0.25) = 0.5, so (0.5, -0.5, 0.5, -0.5) already has length 1 and no normalising
    // blurs the comparison of codes.
    zTAniSample a{};
    a.PackQuat(zQUATERNION(s, -s, s, -0.5f));
    zTAniSample b{};
    b.PackQuat(zQUATERNION(-s, s, -s, 0.5f));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.rotation[i], b.rotation[i]);
    // Codes are 65534 - code of the original (trunc toward zero is symmetric).
    zTAniSample c{};
    c.PackQuat(zQUATERNION(s, -s, s, 0.5f));
    // The codes lie around 32767: +0.5 and -0.5 land equally far above and below it, so the two
    // codes add up to 65534.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.rotation[i], 65534 - c.rotation[i]);
    const zQUATERNION q = a.UnpackQuat();
    EXPECT_NEAR(q.w, 0.5f, 1e-3f);
    EXPECT_NEAR(q.x, -s, 1e-3f);

    // Squared length above 1: w = 0 and the vector part normalised.
    zTAniSample big{};
    // The largest code on all three axes decodes to about 1 per axis, a squared length near 3,
    // which leaves no real root for w.
    big.rotation[0] = big.rotation[1] = big.rotation[2] = 65535;
    const zQUATERNION n = big.UnpackQuat();
    EXPECT_EQ(n.w, 0.0f);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);

    zTAniSample p{};
    // The last two arguments are the range's minimum and the step per code: 1600 / 65535 is about
    // 0.0244 units. -800 therefore packs to code 0, and the 0.05 tolerance for 800 is about two
    // steps.
    p.PackTrans(zVECTOR3(-800, 0, 800), -800, 1600.0f / 65535.0f);
    EXPECT_EQ(p.position[0], 0);
    EXPECT_NEAR(p.UnpackTrans(-800, 1600.0f / 65535.0f).z, 800.0f, 0.05f);
}

TEST(ModelAniSample, ResamplesToTheFrameRateLimit) {
    // Every resampled frame k comes from source frame floor(k * fps / limit),
    // computed here in exact integers; a step summed up in floats lands a
    // frame short after a few frames.
    struct Case {
        // frames is sourceFrames * limit / fps rounded up. For 30 -> 25 with 50 frames that is
        // 41.67, so 42; the last one, k = 41, reads source frame floor(49.2) = 49, still inside
        // the source.
        int fps, limit, sourceFrames, frames;
    } cases[] = {
        {30, 25, 50, 42},  // step 1.2
        {60, 25, 200, 84},  // step 2.4
        {30, 24, 100, 80},  // step 1.25
        {50, 30, 301, 181},  // step 5/3
        {29, 10, 40, 14},  // step 2.9
    };
    for (const Case& c : cases) {
        zCModelPrototype proto;
        MakeSkeleton(proto, 3);
        auto* ani = new zCModelAni;
        ani->fps = static_cast<float>(c.fps);
        ani->numFrames = static_cast<int16_t>(c.sourceFrames);
        ani->numNodes = 1;
        // The outer index is the node, the inner one the frame. Frame f is placed at x = f, so a
        // position read back after resampling directly tells which source frame it came from.
        std::vector<std::vector<zMATRIX4>> trafos(1);
        for (int f = 0; f < c.sourceFrames; ++f)
            trafos[0].push_back(Translation(zVECTOR3(static_cast<float>(f), 0, 0)));
        // The limit is static and has to be set before SetSamples, which drops frames and rewrites
        // numFrames and fps while fpsSource keeps the original rate.
        zCModelAni::s_maxFps = static_cast<float>(c.limit);
        ani->SetSamples(trafos);
        // Put back at once, since the value would otherwise carry over to animations built by
        // later cases and tests.
        zCModelAni::s_maxFps = -1;
        EXPECT_EQ(ani->numFrames, c.frames) << c.fps << " -> " << c.limit;
        EXPECT_EQ(ani->fps, static_cast<float>(c.limit));
        EXPECT_EQ(ani->fpsSource, static_cast<float>(c.fps));
        for (int k = 0; k < ani->numFrames; ++k) {
            // Integer division gives the floor: at 50 -> 30, k = 4 yields 200 / 30 = 6.
            const int source = k * c.fps / c.limit;
            EXPECT_NEAR(ani->GetSamplePosition(k, 0).x, static_cast<float>(source), 0.01f)
                << c.fps << " -> " << c.limit << ", frame " << k;
        }
        ani->Release();
    }
}

TEST(ModelAniSample, FlagsAndStaticRoot) {
    zCModelPrototype proto;
    MakeSkeleton(proto, 3);
    zCModelAni* walk = MakeAni(proto, "WALK", 10, LinearWalk());
    walk->SetFlagsFromString("MRE");
    EXPECT_EQ(walk->aniFlags, zMDL_ANIFLAG_MOVE | zMDL_ANIFLAG_ROTATE | zMDL_ANIFLAG_QUEUE);
    walk->SetFlagsFromString("XI");
    // The second string replaces the flags of the first instead of adding to them, or the M, R and
    // E bits would still show.
    EXPECT_EQ(walk->aniFlags, 0x30);
    walk->aniFlags = 0;
    walk->CalcStaticRootFlag();
    EXPECT_EQ(walk->aniFlags & zMDL_ANIFLAG_STATIC, 0);  // moves 90 units
    zCModelAni* stand = MakeAni(proto, "STAND", 10, Pose(0.2f));
    stand->CalcStaticRootFlag();
    stand->CalcClosedRootFlag();
    // The exact comparison also shows that CalcClosedRootFlag keeps the bit set by
    // CalcStaticRootFlag.
    EXPECT_EQ(stand->aniFlags, zMDL_ANIFLAG_STATIC | zMDL_ANIFLAG_CLOSED);
    EXPECT_NEAR(walk->GetAniTranslation().x, 90.0f, 0.01f);
    walk->Release();
    stand->Release();
}

// ---- the animation file ---------------------------------------------------------------------

class ManFileTest : public ModelFilesTest {
protected:
    // The base class goes first: it builds the directory tree, sets zoptions and turns
    // s_autoConvertData off. The prototype's name matters too, as it becomes the prefix of saved
    // animation files.
    void SetUp() override {
        ModelFilesTest::SetUp();
        proto = new zCModelPrototype;
        proto->SetModelProtoName("HUMANS");
        MakeSkeleton(*proto, 4);
    }
    // Reverse order of SetUp: the prototype is let go while the options and the tree still exist.
    void TearDown() override {
        proto->DropReference();
        ModelFilesTest::TearDown();
    }
    // Builds a five-frame animation over the four skeleton nodes that names itself as its
    // successor. The caller owns the result and must Release it.
    zCModelAni* Walk(bool withEvents) {
        zCModelAni* ani = MakeAni(*proto, "S_WALK", 5, LinearWalk(), 25);
        ani->ascName = "WALK.ASC";
        ani->nextAniName = "S_WALK";
        ani->layer = 1;
        if (withEvents) {
            auto* events = new zTAniEvent[2];
            // The two events use different payloads, a tag with texts and a number, so both kinds
            // must survive a round trip. Filling texts[1] but not texts[0] also checks that a text
            // keeps its slot.
            events[0].kind = zMDL_EVENT_TAG, events[0].frame = 1, events[0].tag = "DEF_HIT";
            events[0].texts[1] = "X";
            events[1].kind = zMDL_EVENT_CAM_TREMOR, events[1].frame = 3, events[1].values[0] = 4;
            ani->SetEvents(events, 2);
        }
        return ani;
    }
    std::vector<uint8_t> Bytes(zCModelAni* ani, const zSTRING& line = "ANI (S_WALK)") {
        std::vector<uint8_t> out;
        ani->WriteMAN(out, proto, line);
        return out;
    }
    zCModelPrototype* proto = nullptr;
};

TEST_F(ManFileTest, ChunksAndByteExactRewrite) {
    zCModelAni* plain = Walk(false);
    const std::vector<uint8_t> bytes = Bytes(plain);
    EXPECT_EQ(ChunkIds(bytes), (std::vector<uint16_t>{0xA000, 0xA020, 0xA010, 0xA090}));
    const std::vector<Chunk> chunks = Chunks(bytes);
    EXPECT_EQ(chunks[0].length, 0u);
    EXPECT_EQ(bytes[chunks[1].data] | (bytes[chunks[1].data + 1] << 8), 12);
    EXPECT_EQ(U32At(bytes, chunks[3].data), proto->nodeListChecksum);
    // Checksum (4 bytes), four node indices of 4 bytes, then 5 frames * 4 nodes * 12 bytes per
    // sample: 4 + 16 + 240 = 260.
    EXPECT_EQ(chunks[3].length, 4u + 4 * 4 + 5 * 4 * 12);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(U32At(bytes, chunks[3].data + 4 + 4 * static_cast<size_t>(n)), static_cast<uint32_t>(n));

    zCModelAni* evented = Walk(true);
    const std::vector<uint8_t> first = Bytes(evented);
    EXPECT_EQ(ChunkIds(first), (std::vector<uint16_t>{0xA000, 0xA020, 0xA010, 0xA030, 0xA090}));
    auto* back = new zCModelAni;
    ASSERT_EQ(back->LoadMANBytes(first.data(), first.size(), proto, "ANI (S_WALK)"), 1);
    // Set by hand so that the copy is rewritten with the same source name as the original; the
    // byte comparison below depends on it.
    back->ascName = "WALK.ASC";
    EXPECT_EQ(back->aniName, "S_WALK");
    EXPECT_EQ(back->numEvents, 2);
    EXPECT_EQ(back->events[0].tag, "DEF_HIT");
    EXPECT_EQ(back->events[0].texts[1], "X");
    EXPECT_EQ(back->rootNodeIndex, 0);
    EXPECT_EQ(Bytes(back), first);
    EXPECT_TRUE(evented->SaveMAN(proto, "ANI (S_WALK)"));
    // SaveMAN puts the prototype's name in front, and LoadMAN below finds the same file from the
    // bare "S_WALK.MAN".
    EXPECT_EQ(ReadFile(CompiledDir() / "HUMANS-S_WALK.MAN"), first);
    auto* loaded = new zCModelAni;
    EXPECT_EQ(loaded->LoadMAN("S_WALK.MAN", proto, zSTRING()), 1);
    EXPECT_EQ(loaded->numFrames, 5);
    EXPECT_EQ(loaded->LoadMAN("MISSING.MAN", proto, zSTRING()), 0);
    for (zCModelAni* a : {plain, evented, back, loaded}) a->Release();
}

TEST_F(ManFileTest, RefusesForeignOutdatedAndDamagedFiles) {
    // The source must exist before Bytes is called, because its time stamp goes into the file and
    // the stamp cases below shift that value by one.
    WriteText(AnimDir() / "WALK.ASC", "source");
    zCModelAni* walk = Walk(true);
    const std::vector<uint8_t> good = Bytes(walk);
    const std::vector<Chunk> chunks = Chunks(good);
    // With events present the order is 0xA000, header, source, events, raw data, hence the indices
    // 1 to 4.
    const Chunk& header = chunks[1];
    const Chunk& source = chunks[2];
    const Chunk& events = chunks[3];
    const Chunk& raw = chunks[4];
    // Works on a fresh copy of the good bytes, so each patched case carries a single defect.
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        PutU32(b, at, v);
        return b;
    };
    std::vector<uint8_t> v11 = good;
    // Just the low byte of the 16-bit version is changed; patched would write four bytes and also
    // overwrite what follows it.
    v11[header.data] = 11;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool autoConvert;
        zSTRING line;
    };
    // The stamp and line cases need autoConvert; the others leave it off so that neither check can
    // cause the refusal. Node index 4 is the first invalid one in a skeleton of four, and a count
    // of 40 exceeds the two events stored. Lowering the stored stamp by one makes the source look
    // newer.
    const std::vector<Case> cases = {
        {"foreign checksum", patched(raw.data, proto->nodeListChecksum ^ 1), false, ""},
        {"version 11", v11, false, ""},
        {"newer source", patched(source.data, static_cast<uint32_t>(U32At(good, source.data) - 1)), true, ""},
        {"changed definition line", good, true, "ANI (S_WALK 2)"},
        {"64 events", patched(events.data, 64), false, ""},
        {"first node past the skeleton", patched(raw.data + 4, 4), false, ""},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 5), false, ""},
        {"event count past its chunk", patched(events.data, 40), false, ""},
    };
    for (const Case& c : cases) {
        zCModelPrototype::s_autoConvertData = c.autoConvert;
        auto* ani = new zCModelAni;
        EXPECT_EQ(ani->LoadMANBytes(c.bytes.data(), c.bytes.size(), proto, c.line), 0) << c.name;
        ani->Release();
    }
    // Without autoConvertData the stamp and the line are not looked at; an
    // equal line passes with it.
    for (const bool autoConvert : {false, true}) {
        zCModelPrototype::s_autoConvertData = autoConvert;
        // Raising the stored stamp by one makes the source look older than the compiled file,
        // which is accepted even with autoConvert on.
        const std::vector<uint8_t> older = patched(source.data, U32At(good, source.data) + 1);
        auto* ani = new zCModelAni;
        EXPECT_EQ(ani->LoadMANBytes(older.data(), older.size(), proto, "ANI (S_WALK)"), 1);
        ani->Release();
    }
    // Indices past the node count repeat the previous node.
    std::vector<uint8_t> past = patched(raw.data + 4 + 8, 99);
    auto* ani = new zCModelAni;
    // s_autoConvertData is still true from the loop above, so this load also shows that an empty
    // line is not compared with the stored one.
    ASSERT_EQ(ani->LoadMANBytes(past.data(), past.size(), proto, ""), 1);
    // The patch skips the checksum (4 bytes) and two indices (8 bytes) and hits the third, so 99
    // becomes 1, the index before it. A bad first index has no predecessor and is refused, as in
    // the cases above.
    EXPECT_EQ(ani->nodeIndexList, (std::vector<int>{0, 1, 1, 3}));
    EXPECT_EQ(ani->nodeList[2], proto->nodeList[1]);
    ani->Release();
    walk->Release();
}

// ---- links -----------------------------------------------------------------------------

TEST(ModelAniLinks, AliasSharesAndCombinationCollectsComponents) {
    zCModelPrototype proto;
    MakeSkeleton(proto, 3);
    zCModelAni* walk = MakeAni(proto, "S_WALK", 4, LinearWalk());
    walk->aniFlags = zMDL_ANIFLAG_CLOSED;
    proto.AddAni(walk);
    auto* alias = new zCModelAni;
    alias->aniName = "S_WALKBACK";
    alias->aniType = zMDL_ANI_TYPE_ALIAS;
    alias->aliasName = "S_WALK";
    alias->layer = 2;
    alias->aniFlags = zMDL_ANIFLAG_MOVE;
    proto.AddAni(alias);
    // The components carry the combination's name plus a number from 1 to 9. The prototype takes
    // over the animations passed to AddAni, so they are not released here.
    for (int k = 1; k <= 9; ++k) proto.AddAni(MakeAni(proto, zSTRING("C_LOOK") + zSTRING(k), 2, Pose(0.1f * k)));
    auto* comb = new zCModelAni;
    comb->aniName = "C_LOOK";
    comb->aniType = zMDL_ANI_TYPE_COMB;
    comb->aliasName = "C_LOOK9";
    proto.AddAni(comb);
    // Links are resolved by name, so this has to run after the targets have been added.
    ASSERT_TRUE(proto.PrepareAnis());

    // The alias points at the target's sample data but keeps its own layer; its flags are its own
    // MOVE joined with the target's CLOSED.
    EXPECT_EQ(alias->samples, walk->samples);
    EXPECT_EQ(alias->numFrames, 4);
    EXPECT_EQ(alias->layer, 2);
    EXPECT_EQ(alias->aniFlags, zMDL_ANIFLAG_MOVE | zMDL_ANIFLAG_CLOSED);
    ASSERT_EQ(comb->combAnis.size(), 9u);
    EXPECT_EQ(comb->combAnis[0]->aniName, "C_LOOK1");
    EXPECT_EQ(comb->combAnis[8]->aniName, "C_LOOK9");
    // The trailing number of "C_LOOK9" gives the component count and is then cut off, leaving the
    // common prefix.
    EXPECT_EQ(comb->aliasName, "C_LOOK");
    EXPECT_EQ(comb->samplePosMin, -800.0f);
    EXPECT_NE(comb->samples, comb->combAnis[0]->samples);

    // Unknown targets are refused with the component's name.
    zCModelPrototype broken;
    MakeSkeleton(broken, 2);
    auto* lost = new zCModelAni;
    lost->aniName = "C_LOST";
    lost->aniType = zMDL_ANI_TYPE_COMB;
    lost->aliasName = "C_NONE2";
    broken.AddAni(lost);
    // The capture must be in place before PrepareAnis, which reports the failed lookup to the log.
    testsupport::LogCapture log;
    EXPECT_FALSE(broken.PrepareAnis());
    EXPECT_EQ(log.Count("Could not resolve combAni: C_NONE2"), 1);
}

}  // namespace

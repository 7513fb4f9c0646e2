// Morph mesh prototypes from their files: the script's statements, the
// animations generated against the reference mesh, the compiled file's
// round trip and its damage, loading by name through script and compiled
// file, and the batch key of the instances.
#include "engine/foundation/zError.h"
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/tests/zMorphMesh_testsupport.h"
#include "engine/mesh/zModelChunk.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// A prototype to fill (destroyed with the test).
struct ProtoHolder {
    // The holder owns the reference that new gives and drops it in its destructor, so an ASSERT_
    // that leaves the test early still frees the prototype. Pass a holder by reference: a copy
    // would drop the same reference twice.
    zCMorphMeshProto* proto = new zCMorphMeshProto;
    ~ProtoHolder() { proto->DropReference(); }
    zCMorphMeshProto* operator->() const { return proto; }
};

// ASC names in the scripts are answered from a table in memory, so these tests need no source
// files on disk. The loader hook is a static of zCMorphMeshProto and outlives the test, which is
// why TearDown sets it back to null.
class MorphScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        morphtest::FillTable();
        zCMorphMeshProto::s_animatedMeshLoader = &morphtest::LoadFromTable;
    }
    void TearDown() override { zCMorphMeshProto::s_animatedMeshLoader = nullptr; }
    // The comparison is exact, so callers pass the name in the upper case the list stores. An
    // unknown name gives null, which a caller must check before it reads the animation.
    const zTMorphAnimation* Ani(const ProtoHolder& p, const char* name) const {
        for (const zTMorphAnimation* a : p->aniList)
            if (a->aniName == name) return a;
        return nullptr;
    }
};

// Animations are paired by index, so their order must survive as well. The floats are compared
// exactly, because saving and loading must not change a value. ascName is left out, as the
// compiled file does not keep it.
void ExpectSameAnis(const zCMorphMeshProto* a, const zCMorphMeshProto* b) {
    // The loop indexes both lists with one counter, so a difference in size has to end the helper
    // here. An ASSERT_ returns from this function only; the calling test goes on.
    ASSERT_EQ(a->aniList.size(), b->aniList.size());
    for (size_t i = 0; i < a->aniList.size(); ++i) {
        const zTMorphAnimation& x = *a->aniList[i];
        const zTMorphAnimation& y = *b->aniList[i];
        SCOPED_TRACE(x.aniName);
        EXPECT_EQ(x.aniName, y.aniName);
        EXPECT_EQ(x.blendInSpeed, y.blendInSpeed);
        EXPECT_EQ(x.blendOutSpeed, y.blendOutSpeed);
        EXPECT_EQ(x.holdTime, y.holdTime);
        EXPECT_EQ(x.layer, y.layer);
        EXPECT_EQ(x.speed, y.speed);
        EXPECT_EQ(x.flags, y.flags);
        EXPECT_EQ(x.numVerts, y.numVerts);
        EXPECT_EQ(x.numFrames, y.numFrames);
        EXPECT_EQ(x.vertIndexList, y.vertIndexList);
        EXPECT_EQ(x.vertPosList, y.vertPosList);
    }
}

}  // namespace

// Every statement of the script: timing, flags, layers and speeds.
TEST_F(MorphScriptTest, ScriptStatements) {
    ProtoHolder p;
    ASSERT_TRUE(p->ParseMorphScript(morphtest::kScript));
    ASSERT_NE(p->morphRefMesh, nullptr);
    EXPECT_EQ(p->morphRefMesh->positions.num, 9);
    EXPECT_EQ(p->morphRefPositions.size(), 9u);
    EXPECT_EQ(p->morphRefMesh->lodStrength, 0.35f);
    EXPECT_EQ(p->morphRefMesh->lodMorphFraction, 0.03f);
    ASSERT_EQ(p->aniList.size(), 3u);  // the commented line is skipped

    struct Case {
        const char* name;
        int layer;
        float blendIn, blendOut, hold, speed;
        uint8_t flags;
        int frames;
    };
    // Blend speeds are rates per millisecond, positive for rising and negative for falling: 0.01
    // takes a weight from 0 to 1 in 1 / 0.01 = 100 ms, and -0.002 takes it back in 500 ms.
    // 3.4028235e38f is the largest float, so a blend at that rate is over within any real step.
    const Case cases[] = {
        {"BLINK", 1, 0.004f, -3.4028235e38f * 0.001f, -1000.0f, 0.025f, 2, 2},
        {"JAW", 999, 3.4028235e38f * 0.001f, -0.002f, 2000.0f, 0.001f, 5, 1},
        {"SMILE", 1, 0.01f, -0.01f, 500.0f, 0.001f, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zTMorphAnimation* a = Ani(p, c.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->layer, c.layer);
        // The speeds are results of float arithmetic, so these checks allow a few units in the
        // last place, while the hold time has to match exactly.
        EXPECT_FLOAT_EQ(a->blendInSpeed, c.blendIn);
        EXPECT_FLOAT_EQ(a->blendOutSpeed, c.blendOut);
        EXPECT_EQ(a->holdTime, c.hold);
        EXPECT_FLOAT_EQ(a->speed, c.speed);
        EXPECT_EQ(a->flags, c.flags);
        EXPECT_EQ(a->numFrames, c.frames);
        // The list holds one position per listed vertex and frame: 2 * 1 = 2 for the blink, 1 * 9
        // = 9 for the smile.
        EXPECT_EQ(a->vertPosList.size(), static_cast<size_t>(a->numFrames * a->numVerts));
    }
    EXPECT_EQ(Ani(p, "BLINK")->ascName, zSTRING("BLINK.ASC"));
    // The blink moves the centre vertex only: 10 then 20 up.
    const zTMorphAnimation* blink = Ani(p, "BLINK");
    ASSERT_EQ(blink->numVerts, 1);
    // vertIndexList leads from an entry of the animation to a vertex of the reference mesh. The
    // vertex is identified by its rest position and not by a fixed number, so the test does not
    // depend on the order of the reference's vertices.
    const int l = blink->vertIndexList[0];
    EXPECT_EQ(p->morphRefPositions[static_cast<size_t>(l)], zVECTOR3(100, 0, 100));
    // Both frames are offsets from the rest position, not from the frame before: the second one is
    // 20, not another 10.
    EXPECT_EQ(blink->vertPosList[0], zVECTOR3(0, 10, 0));
    EXPECT_EQ(blink->vertPosList[1], zVECTOR3(0, 20, 0));
    // The reference shape holds absolute positions of every vertex.
    const zTMorphAnimation* smile = Ani(p, "SMILE");
    // A reference shape lists every vertex, moved or not, so its index list is simply 0 to 8.
    ASSERT_EQ(smile->numVerts, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(smile->vertIndexList[static_cast<size_t>(i)], i);
}

// Which frames become an animation, and the size checks against the
// reference (each refuses the animation with its Fault).
TEST_F(MorphScriptTest, GeneratedAnimations) {
    using morphtest::Frame;
    // A row with numVerts -1 and no fault is an animation dropped silently because nothing moves;
    // with a fault it is one refused for its size.
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        bool refShape;
        int numVerts;  // -1: no animation
        const char* fault;
    };
    Frame more = morphtest::RestGrid();
    more.push_back(zVECTOR3(300, 0, 0));
    Frame fewer = morphtest::RestGrid();
    fewer.resize(5);
    // A vertex is listed if it moves in at least one frame, and is then stored for all frames:
    // vertex 2 in the first frame and vertex 6 in the second give 2 vertices. A lift of 0.0009
    // does not count as movement. A single frame equal to the reference is kept with all 9
    // vertices, while two such frames give no animation.
    const Case cases[] = {
        {"one frame equal to the reference", {morphtest::RestGrid()}, false, 9, nullptr},
        {"two frames equal to the reference", {morphtest::RestGrid(), morphtest::RestGrid()}, false, -1, nullptr},
        {"below the threshold", {morphtest::Lifted(2, 0.0009f), morphtest::Lifted(2, 0.0f)}, false, -1, nullptr},
        {"two vertices over two frames", {morphtest::Lifted(2, 1.0f), morphtest::Lifted(6, 1.0f)}, false, 2, nullptr},
        {"more vertices", {more}, false, -1, "animated mesh has more verts/polys than morphRef-mesh"},
        {"reference shape of another size", {fewer}, true, -1, "verts/polys of refShapeAni differ"},
        {"reference shape over two frames", {morphtest::RestGrid(), morphtest::Lifted(0, 1.0f)}, true, 9, nullptr},
    };
    ProtoHolder p;
    ASSERT_TRUE(p->ParseMorphScript("morphRef (\"head.asc\")\n"));
    std::vector<int> map(9);
    for (int i = 0; i < 9; ++i) {
        const zVECTOR3& pos = p->morphRefPositions[static_cast<size_t>(i)];
        // The map gives, for a vertex of the reference, its index in the animated mesh. The grid
        // has rows of three vertices 100 units apart, so the position (100, 0, 100) becomes 1 * 3
        // + 1 = 4.
        map[static_cast<size_t>(i)] = static_cast<int>(pos.z / 100.0f) * 3 + static_cast<int>(pos.x / 100.0f);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        morphtest::Table()["CASE.ASC"] = c.frames;
        // Starting from 0 makes the check below show that the loader really filled in the rate.
        float rate = 0.0f;
        zCMesh* chain = zCMorphMeshProto::LoadAnimatedMesh("CASE.ASC", 0, 99, rate);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(rate, 1.0f);
        // The capture starts after loading, so the counts below cover GenerateMorphAni alone.
        testsupport::LogCapture log;
        zTMorphAnimation* ani = p->GenerateMorphAni(chain, map, c.refShape);
        // The frames are linked through GetNextLodVisual. The next link is read before Release,
        // which may destroy the current mesh. The whole chain is gone before the result is
        // checked, so the animation has to hold its own copies of the positions.
        for (zCVisual *v = chain, *next = nullptr; v; v = next) {
            next = v->GetNextLodVisual();
            v->Release();
        }
        EXPECT_EQ(ani != nullptr, c.numVerts >= 0);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), c.fault ? 1 : 0);
        if (c.fault) {
            EXPECT_EQ(log.Count(c.fault), 1);
        }
        if (!ani) continue;
        EXPECT_EQ(ani->numVerts, c.numVerts);
        EXPECT_EQ(ani->numFrames, static_cast<int>(c.frames.size()));
        // This picks the row with one frame equal to the reference, where all offsets are 0.
        // Reference shapes also have 9 vertices but hold absolute positions, so they are excluded.
        if (c.numVerts == 9 && !c.refShape) {
            for (const zVECTOR3& d : ani->vertPosList) EXPECT_EQ(d, zVECTOR3(0, 0, 0));
        }
        // GenerateMorphAni does not add the result to the prototype's list; it belongs to the
        // caller.
        delete ani;
    }
    // A vertex map that points outside the animated mesh.
    morphtest::Table()["CASE.ASC"] = {morphtest::RestGrid()};
    float rate = 0.0f;
    zCMesh* chain = zCMorphMeshProto::LoadAnimatedMesh("CASE.ASC", 0, 0, rate);
    testsupport::LogCapture log;
    std::vector<int> bad = map;
    // The animated mesh has vertices 0 to 8, so 9 is the first index outside it.
    bad[3] = 9;
    EXPECT_EQ(p->GenerateMorphAni(chain, bad, false), nullptr);
    EXPECT_EQ(log.Count("animated mesh and morphRef-mesh do not match"), 1);
    // The table entry has a single frame, so one Release frees the whole chain.
    chain->Release();
}

// Broken statements and names are refused with a Fault and skipped.
TEST_F(MorphScriptTest, BrokenStatements) {
    struct Case {
        const char* script;
        size_t anis;
        const char* fault;
    };
    // The first row has a valid reference, but only after the animation: statements are handled in
    // order, and the early morphAni is not caught up on later. The paths with ".." or a drive are
    // refused as names, whereas "none.asc" passes as a name and fails because no mesh is found.
    const Case cases[] = {
        {"morphAni (\"jaw\" 2 0 2 0.5 \"\" \"jaw.asc\" 0 0)\nmorphRef (\"head.asc\")\n", 0, "before the reference"},
        {"morphRef (\"head.asc\")\nmorphAni (\"jaw\" 2 0 2 0.5)\n", 0, "too few arguments"},
        {"morphRef (\"head.asc\")\nmorphAni \"jaw\" 2 0 2 0.5 \"\" \"jaw.asc\" 0 0\n", 0, "without its arguments"},
        {"morphRef (\"head.asc\")\nmorphAni (\"jaw\" 2 0 2 0.5 \"\" \"..\\jaw.asc\" 0 0)\n", 0, "refused ASC"},
        {"morphRef (\"head.asc\")\nmorphAni (\"jaw\" 2 0 2 0.5 \"\" \"none.asc\" 0 0)\n", 0, "no mesh in ASC"},
        {"morphRef (\"c:\\head.asc\")\n", 0, "refused ASC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        testsupport::LogCapture log;
        ProtoHolder p;
        // The result is not checked, since the rows differ in whether a reference was loaded. What
        // they share is an empty animation list and exactly one Fault.
        p->ParseMorphScript(c.script);
        EXPECT_EQ(p->aniList.size(), c.anis);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
        EXPECT_EQ(log.Count(c.fault), 1);
    }
}

// The compiled file: chunk layout, the same animations after a round trip
// (source names are not kept), and damage refused with one Fault.
TEST_F(MorphScriptTest, CompiledFile) {
    ProtoHolder p;
    ASSERT_TRUE(p->ParseMorphScript(morphtest::kScript));
    // The script text carries no name for the prototype, so the test sets the one that SaveMMB
    // writes.
    p->morphProtoName = "FACE";
    std::vector<uint8_t> bytes;
    p->SaveMMB(bytes);
    ASSERT_GT(bytes.size(), 40u);
    // A chunk starts with a 2-byte id and a 4-byte length, low byte first. The second chunk has
    // length 9: 4 bytes of version, here 3, and the 5 characters of "FACE" with its line end.
    const uint8_t head[] = {0x00, 0xE0, 0, 0, 0,   0,   0x20, 0xE0, 9,    0,    0,   0,
                            3,    0,    0, 0, 'F', 'A', 'C',  'E',  '\n', 0x00, 0xB1};
    EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof(head)), 0);

    ProtoHolder q;
    ASSERT_TRUE(q->LoadMMB(bytes.data(), bytes.size()));
    EXPECT_EQ(q->morphProtoName, zSTRING("FACE"));
    ExpectSameAnis(p.proto, q.proto);
    for (const zTMorphAnimation* a : q->aniList) EXPECT_TRUE(a->ascName.empty());
    EXPECT_EQ(q->morphRefPositions, p->morphRefPositions);
    ASSERT_NE(q->morphRefMesh, nullptr);
    EXPECT_EQ(q->morphRefMesh->positions.num, 9);
    EXPECT_EQ(q->morphRefMesh->lodStrength, 0.35f);
    // Saving from the loaded prototype shows that loading restores everything that SaveMMB needs,
    // not just the fields compared above.
    std::vector<uint8_t> again;
    q->SaveMMB(again);
    ProtoHolder r;
    ASSERT_TRUE(r->LoadMMB(again.data(), again.size()));
    ExpectSameAnis(p.proto, r.proto);

    // The animation chunk is the last one; patch its first record.
    size_t anis = 0, restPositions = 0;
    // This walks from chunk to chunk by 6 header bytes plus the stored length. After chunk 0xB1FF
    // come the rest positions without a header of their own, 9 vertices of 12 bytes, and these 108
    // bytes must be skipped or the next header would be read from inside them.
    for (size_t at = 0; at + 6 <= bytes.size();) {
        const uint16_t id = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        uint32_t len = 0;
        std::memcpy(&len, &bytes[at + 2], 4);
        if (id == 0xE030) anis = at;
        at += 6 + len;
        if (id == 0xB1FF) restPositions = at, at += 9 * 12;
    }
    ASSERT_GT(anis, 0u);
    // The first record begins after the 6-byte header, 2 more bytes and the 6 characters of the
    // name line, which is 14 bytes past the chunk's start.
    const size_t record = anis + 6 + 2 + std::strlen("BLINK\n");
    // Five 4-byte values and the flag byte come before the vertex count. Counted from the chunk's
    // start, that puts numVerts at 35, numFrames at 39 and the first index at 43. A change to the
    // record layout must be followed here.
    const size_t numVerts = record + 4 * 5 + 1, numFrames = numVerts + 4, firstIndex = numFrames + 4;
    // Offset 0 is free to mark a cut because no row patches the first chunk's id.
    struct Damage {
        const char* name;
        size_t at;
        int32_t value;  // patched in; -1 at 'at' 0: cut to the size 'value'
        const char* fault;
    };
    // The reference has vertices 0 to 8, so 9 is the smallest index that is too large. 0x40000000
    // entries of 4 bytes make exactly 2^32 bytes, which a 32-bit product would turn into 0, so the
    // row checks that the count is refused all the same. The cut at restPositions + 50 falls
    // inside the 108 bytes of positions.
    const Damage damages[] = {
        {"cut in the animations", 0, static_cast<int32_t>(bytes.size() - 7), "damaged compiled morph mesh"},
        {"cut in the rest positions", 0, static_cast<int32_t>(restPositions + 50), "damaged compiled morph mesh"},
        {"vertex past the reference", firstIndex, 9, "vertex outside the reference mesh"},
        {"negative vertex", firstIndex, -1, "vertex outside the reference mesh"},
        {"no frames", numFrames, 0, "animation sizes"},
        {"huge vertex count", numVerts, 0x40000000, "larger than its chunk"},
        {"huge frame count", numFrames, 0x7FFFFFFF, "larger than its chunk"},
        {"chunk past the end", anis + 2, 0x7FFFFFF0, "chunk header"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> broken = bytes;
        if (d.at == 0) {
            broken.resize(static_cast<size_t>(d.value));
        } else {
            std::memcpy(&broken[d.at], &d.value, 4);
        }
        testsupport::LogCapture log;
        ProtoHolder t;
        // Name and reference mesh stand before the animations in the file, so with damage in the
        // last chunk they have already been read. A failed load must still leave the prototype
        // untouched, with its old name, no mesh and no animations.
        t->morphProtoName = "KEPT";
        EXPECT_FALSE(t->LoadMMB(broken.data(), broken.size()));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
        EXPECT_EQ(log.Count(d.fault), 1);
        EXPECT_EQ(t->morphProtoName, zSTRING("KEPT"));
        EXPECT_EQ(t->morphRefMesh, nullptr);
        EXPECT_TRUE(t->aniList.empty());
    }
    // Another version is not damage: refused quietly with a warning.
    std::vector<uint8_t> other = bytes;
    // Byte 12 is the low byte of the version, after two 6-byte chunk headers.
    other[12] = 4;
    testsupport::LogCapture log;
    EXPECT_FALSE(q->LoadMMB(other.data(), other.size()));
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    EXPECT_EQ(q->aniList.size(), 3u);  // the old content stays
}

// Here the script lies on disk and goes through the real lookup by name, while the ASC sources
// still come from the table in memory. The base fixture is set up first and torn down last, around
// everything this class adds.
class MorphFilesTest : public modeltest::ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        morphtest::FillTable();
        zCMorphMeshProto::s_animatedMeshLoader = &morphtest::LoadFromTable;
        disktest::stdfs::create_directories(AnimDir() / "MORPH");
        disktest::stdfs::create_directories(CompiledDir());
        WriteText(AnimDir() / "MORPH" / "FACE.MMS", morphtest::kScript);
    }
    void TearDown() override {
        zCMorphMeshProto::s_animatedMeshLoader = nullptr;
        ModelFilesTest::TearDown();
    }
};

// By name: compiled from the script once, shared while loaded, read from the
// compiled file after that; instances of one prototype share a batch key.
TEST_F(MorphFilesTest, LoadingByName) {
    // Folder, extension and letter case do not matter to the lookup: this name and the plain
    // "FACE" below give the same prototype.
    zCMorphMeshProto* face = zCMorphMeshProto::LoadByName("SOME\\DIR\\face.mms");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->morphProtoName, zSTRING("FACE"));
    EXPECT_EQ(face->aniList.size(), 3u);
    EXPECT_EQ(face->alphaTest, 0);
    EXPECT_TRUE(disktest::stdfs::exists(CompiledDir() / "FACE.MMB"));
    EXPECT_EQ(zCMorphMeshProto::LoadByName("FACE"), face);
    // A second load adds a reference to the shared prototype, so both have to be dropped further
    // down.
    EXPECT_EQ(face->GetRefCtr(), 2);

    zCMorphMesh* a = zCMorphMesh::CreateByName("FACE.MMS");
    zCMorphMesh* b = zCMorphMesh::CreateByName("FACE.MMS");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetProto(), face);
    EXPECT_EQ(a->GetBatchKey(), b->GetBatchKey());
    // The key is a number in the form of a pointer and must not be dereferenced. Its top four bits
    // of 32 are 0xD and the lower 28 come from the prototype's serial, so serial 5 gives
    // 0xD0000005.
    const auto key = reinterpret_cast<uintptr_t>(a->GetBatchKey());
    EXPECT_EQ(key & 0xF0000000u, 0xD0000000u);
    EXPECT_EQ(key & 0x0FFFFFFFu, face->GetSerial() & 0x0FFFFFFFu);
    a->Release();
    b->Release();
    testsupport::LogCapture log;
    face->DropReference();
    face->DropReference();  // the last reference destroys it quietly
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);

    // Without the script reader the compiled file alone gives the prototype.
    zCMorphMeshProto::s_animatedMeshLoader = nullptr;
    // The earlier prototype is destroyed by now, so this is a fresh load and not the shared
    // object. The empty source name below confirms that it came from the compiled file.
    zCMorphMeshProto* again = zCMorphMeshProto::LoadByName("FACE");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->aniList.size(), 3u);
    EXPECT_TRUE(again->aniList[0]->ascName.empty());
    zCMorphMeshProto* other = new zCMorphMeshProto;
    // Batch keys are built from the serial, so two prototypes alive together need different ones.
    EXPECT_NE(other->GetSerial(), again->GetSerial());
    other->DropReference();
    again->DropReference();
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);

    // Missing scripts and names outside the data tree give none.
    EXPECT_EQ(zCMorphMeshProto::LoadByName("NOFACE.MMS"), nullptr);
    EXPECT_EQ(log.Count("MMS not found: NOFACE.MMS"), 1);
    EXPECT_EQ(zCMorphMeshProto::LoadByName("..\\..\\FACE.MMS"), nullptr);
    EXPECT_EQ(zCMorphMesh::CreateByName("NOFACE.MMS"), nullptr);
}

// The directory scan's handler compiles scripts and refuses other names.
TEST_F(MorphFilesTest, ConversionHandler) {
    zCMorphMeshConvertFileHandler handler;
    EXPECT_EQ(handler.extensionList.GetNum(), 1);
    testsupport::LogCapture log;
    struct Case {
        const char* name;
        int result;
        const char* fault;
    };
    // The handler is stricter than LoadByName: the lower-case extension is an unknown file type
    // here.
    const Case cases[] = {{"FACE.MMS", 1, nullptr},
                          {"face.mms", 0, "D: MORPH: Convert: Unknown filetype: face.mms"},
                          {"MISSING.MMS", 0, "MMS not found: MISSING.MMS"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture serves all rows, so the messages of the row before must be cleared.
        log.Clear();
        zSTRING name(c.name);
        EXPECT_EQ(handler.ProcessFile(name, "C:\\GAME\\DATA\\ANIMS\\MORPH", zTFindData()), c.result);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), c.fault ? 1 : 0);
        if (c.fault) {
            EXPECT_EQ(log.Count(c.fault), 1);
        }
    }
    EXPECT_TRUE(disktest::stdfs::exists(CompiledDir() / "FACE.MMB"));
}

// With automatic conversion a source newer than the compiled file makes the
// script be read again.
TEST_F(MorphFilesTest, OutdatedCompiledFile) {
    // The text is never parsed, because the table supplies the mesh. Only the file's time matters,
    // first older than the compiled file and later newer.
    WriteText(AnimDir() / "MORPH" / "BLINK.ASC", "source");
    SetAge(AnimDir() / "MORPH" / "BLINK.ASC", -100);
    zCMorphMeshProto* face = zCMorphMeshProto::LoadByName("FACE");
    ASSERT_NE(face, nullptr);
    face->DropReference();
    // The switch is static and would carry over into other tests. Up to the line that resets it
    // there are only EXPECT_ checks, which do not leave the test early; an ASSERT_ in between
    // could leave it on.
    zCModelPrototype::s_autoConvertData = true;
    {
        ProtoHolder p;
        EXPECT_TRUE(p->LoadMMB("FACE.MMB"));
    }
    SetAge(AnimDir() / "MORPH" / "BLINK.ASC", 100);
    ProtoHolder p;
    EXPECT_FALSE(p->LoadMMB("FACE.MMB"));
    zCModelPrototype::s_autoConvertData = false;
    // The same outdated file loads once the switch is off, so it was refused for its age and not
    // for its content.
    EXPECT_TRUE(p->LoadMMB("FACE.MMB"));
}

// The ASC reader gives the reference and the frames: a grid face whose
// centre vertex rises over two frames of a mesh animation.
TEST_F(MorphFilesTest, AnimationsFromAscFiles) {
    // With the hook cleared, the meshes come from the ASC files written below.
    zCMorphMeshProto::s_animatedMeshLoader = nullptr;
    auto grid = [](float lift) {
        // The vertices form a 3 by 3 grid with the height as third coordinate, and just the
        // centre, index 4, takes the lift. Each of the four squares is split into two triangles;
        // the first square gives 0, 3, 4 and 0, 4, 1.
        asctest::Mesh m;
        for (int z = 0; z < 3; ++z)
            for (int x = 0; x < 3; ++x) m.verts.push_back({100.0f * x, 100.0f * z, x == 1 && z == 1 ? lift : 0.0f});
        for (int z = 0; z < 2; ++z)
            for (int x = 0; x < 2; ++x) {
                const int a = z * 3 + x;
                m.faces.push_back({a, a + 3, a + 4, 0});
                m.faces.push_back({a, a + 4, a + 1, 0});
            }
        return m;
    };
    const std::vector<asctest::Material> materials = {{"SKIN", "", {1, 1, 1}, {}}};
    asctest::Node head;
    head.name = "ZM_FACE";
    head.materialRef = 0;
    head.hasMesh = true;
    head.mesh = grid(0.0f);
    WriteText(AnimDir() / "MORPH" / "ASCHEAD.ASC",
              asctest::Writer().Scene(0, 0).Materials(materials).Object(head).Text());
    asctest::Node blink = head;
    blink.hasMesh = false;
    // The file has frames 0 to 2, and the script below asks for 1 to 2. The flat frame is
    // therefore left out, and the two remaining frames lift the centre by 10 and 20.
    blink.meshAnimation = {grid(0.0f), grid(10.0f), grid(20.0f)};
    WriteText(AnimDir() / "MORPH" / "ASCBLINK.ASC",
              asctest::Writer().Scene(0, 2).Materials(materials).Object(blink).Text());
    WriteText(AnimDir() / "MORPH" / "ASCFACE.MMS",
              "MorphMesh\n{\n\tmorphRef (\"aschead.asc\")\n"
              "\tmorphAni (\"blink\" 1 0.1 0 0.1 \"\" \"ascblink.asc\" 1 2)\n}\n");

    testsupport::LogCapture log;
    zCMorphMeshProto* face = zCMorphMeshProto::LoadByName("ASCFACE");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    ASSERT_NE(face->morphRefMesh, nullptr);
    EXPECT_EQ(face->morphRefMesh->positions.num, 9);
    ASSERT_EQ(face->aniList.size(), 1u);
    const zTMorphAnimation* ani = face->aniList[0];
    EXPECT_EQ(ani->numFrames, 2);
    ASSERT_EQ(ani->numVerts, 1);
    // Comparing lengths keeps the check independent of the axis on which the reader puts the
    // height.
    EXPECT_NEAR(ani->vertPosList[0].Length(), 10.0f, 1e-3f);
    EXPECT_NEAR(ani->vertPosList[1].Length(), 20.0f, 1e-3f);
    face->DropReference();
}

// Playing frames at any speed ends in a frame of the animation.
TEST_F(MorphScriptTest, FramePositionsStayInside) {
    ProtoHolder p;
    ASSERT_TRUE(p->ParseMorphScript(morphtest::kScript));
    zTMorphAnimation* blink = p->aniList[0];
    zCMorphMesh* morph = new zCMorphMesh(p.proto);
    // With steps of 17, the first speed moves the position far beyond the range of an int, and the
    // second runs back 59.5 frames at a time, well below 0. The ordinary speed moves 0.425 of a
    // frame per step, 2.125 in five steps, which is more than the two frames of the blink. All
    // have to end in the range from 0 up to but not including 2.
    for (const float speed : {1e30f, -3.5f, 0.025f}) {
        SCOPED_TRACE(speed);
        blink->speed = speed;
        morph->StartAni(blink, 1.0f, -2.0f);
        for (int i = 0; i < 5; ++i) morph->AdvanceAnis(17.0f);
        const zTMorphAniEntry* e = morph->GetActiveAnis()[0];
        EXPECT_GE(e->framePos, 0.0f);
        EXPECT_LT(e->framePos, 2.0f);
        EXPECT_TRUE(e->frame == 0 || e->frame == 1);
        // The positions are computed from the frame reached, so a frame outside the animation
        // would read past its list.
        morph->CalcMorphPositions();
        // Stopping the animation leaves the list free for the next speed, so that entry 0 is again
        // the one just started.
        morph->StopAni("BLINK");
    }
    morph->Release();
}

// Seeds for the morph fuzz targets: scripts and the files compiled from them
// (run with VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus).
TEST_F(MorphScriptTest, WritesFuzzSeeds) {
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    // GTEST_SKIP returns from the test, so a normal run writes no files.
    if (!dir) GTEST_SKIP() << "no seed folder given";
    const std::pair<const char*, std::string> scripts[] = {
        {"face", morphtest::kScript},
        {"blink",
         "morphMesh\n{\n  morphRef (\"head.asc\")\n  morphAni (\"blink\" 1 0.1 0.2 0.1 \"D\" \"blink.asc\" 0 1)\n}\n"},
        {"shape",
         "morphRef (\"head.asc\")\nmorphAni (\"smile\" 1 0 -1 0 \"R\" \"smile.asc\" 0 0 SPD:10)\n"
         "morphAni (\"jaw\" 3 0.5 1 0.5 \"S\" \"jaw.asc\" 0 0)\n"},
    };
    for (const auto& [name, text] : scripts) {
        const std::filesystem::path mms = std::filesystem::path(dir) / "mms" / (std::string(name) + ".mms");
        const std::filesystem::path mmb = std::filesystem::path(dir) / "mmb" / (std::string(name) + ".mmb");
        std::filesystem::create_directories(mms.parent_path());
        std::filesystem::create_directories(mmb.parent_path());
        // Binary mode keeps the line ends as they are in the string on every platform. The
        // temporary stream is closed at the end of the statement.
        std::ofstream(mms, std::ios::binary) << text;
        ProtoHolder p;
        // A script that no longer parses ends the test here, before a compiled seed is written
        // from it.
        ASSERT_TRUE(p->ParseMorphScript(text));
        p->morphProtoName = zSTRING(name).Upper();
        std::vector<uint8_t> bytes;
        p->SaveMMB(bytes);
        std::ofstream(mmb, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

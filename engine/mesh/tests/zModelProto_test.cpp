// Prototypes: the hierarchy file, loading by name with reference counts,
// overlays, animation order and links, the node tree print.
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

// Checks a model prototype's binary hierarchy, its animation index and its lifetime. The hierarchy
// tests build a small skeleton, write it to a byte vector as chunks and read those bytes, patched
// or untouched, into another prototype. The animation tests fill prototypes through AddAni and
// rely on PrepareAnis to number and link the entries before one prototype is laid over another.
// Prototypes are reference counted and sit in a shared list of loaded ones, so a test drops what
// it creates.
class MdhTest : public ModelFilesTest {};

// Goes to bytes first to check the layout, then through SaveMDH and LoadMDH. Writing the loaded
// copy again must give identical bytes, which catches a stored field that was lost in reading.
TEST_F(MdhTest, WritesAndReadsTheHierarchy) {
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("HUMANS");
    MakeSkeleton(*proto, 4);
    proto->meshAndTreeSource = "HUMANS.ASC";
    proto->rootNodeTrans = zVECTOR3(1, 2, 3);
    std::vector<uint8_t> bytes;
    proto->WriteMDHChunks(bytes);
    EXPECT_EQ(ChunkIds(bytes), (std::vector<uint16_t>{0xD100, 0xD110, 0xD120}));
    const Chunk hierarchy = Chunks(bytes)[0];
    EXPECT_EQ(U32At(bytes, hierarchy.data), 3u);
    EXPECT_EQ(bytes[hierarchy.data + 4], 4);
    // "BIP01\n", parent 0xFFFF, 64-byte trafo.
    const size_t parent = hierarchy.data + 6 + 6;
    EXPECT_EQ(bytes[parent], 0xFF);
    EXPECT_EQ(bytes[parent + 1], 0xFF);
    // Names are stored with their newline, so "BIP01\n" takes 6 bytes and "BIP01 N3\n" takes 9.
    // The sum is 6 + 72 + 225 + 48 + 12 + 4 = 367, the last four bytes being the checksum.
    EXPECT_EQ(hierarchy.length, 6u + (6 + 2 + 64) + 3 * (9 + 2 + 64) + 2 * 24 + 12 + 4);
    EXPECT_EQ(U32At(bytes, hierarchy.data + hierarchy.length - 4), proto->CalcNodeListChecksum());

    proto->SaveMDH();
    auto* back = new zCModelPrototype;
    back->SetModelProtoName("HUMANS");
    ASSERT_TRUE(back->LoadMDH("HUMANS.MDH"));
    ASSERT_EQ(back->GetNumNodes(), 4);
    EXPECT_EQ(back->nodeList[3]->nodeName, "BIP01 N3");
    // Parent links have to point into the loaded prototype's own node list.
    EXPECT_EQ(back->nodeList[3]->parentNode, back->nodeList[2]);
    EXPECT_EQ(back->nodeList[3]->trafo.GetPosition(), zVECTOR3(0, 10, 0));
    EXPECT_EQ(back->rootNodeTrans, zVECTOR3(1, 2, 3));
    EXPECT_EQ(back->nodeListChecksum, proto->nodeListChecksum);
    // Set by hand before the second write, so that both byte vectors are made with the same source
    // name.
    back->meshAndTreeSource = "HUMANS.ASC";
    std::vector<uint8_t> again;
    back->WriteMDHChunks(again);
    EXPECT_EQ(again, bytes);
    proto->DropReference();
    back->DropReference();
}

TEST_F(MdhTest, RefusesOtherVersionsAndNewerSources) {
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("ORC");
    MakeSkeleton(*proto, 2);
    proto->meshAndTreeSource = "ORC.ASC";
    // The stored stamp is compared with a real file, so the source has to exist before
    // WriteMDHChunks runs.
    WriteText(AnimDir() / "ORC.ASC", "source");
    std::vector<uint8_t> bytes;
    proto->WriteMDHChunks(bytes);
    const std::vector<Chunk> chunks = Chunks(bytes);
    std::vector<uint8_t> v2 = bytes;
    PutU32(v2, chunks[0].data, 2);
    std::vector<uint8_t> older = bytes;  // stored stamp one year before the source
    PutU32(older, chunks[1].data, U32At(bytes, chunks[1].data) - 1);
    std::vector<uint8_t> count = bytes;
    // Claims 200 nodes where the chunk holds the data of 2; the reader must notice the chunk's
    // end.
    count[chunks[0].data + 4] = 200;

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool autoConvert;
        bool result;
    };
    const Case cases[] = {
        {"version 2", &v2, false, false},      {"newer source, no autoConvertData", &older, false, true},
        {"newer source", &older, true, false}, {"node count past the chunk", &count, false, false},
        {"sound", &bytes, true, true},
    };
    for (const Case& c : cases) {
        zCModelPrototype::s_autoConvertData = c.autoConvert;
        auto* p = new zCModelPrototype;
        EXPECT_EQ(p->ReadMDHBytes(c.bytes->data(), c.bytes->size()), c.result) << c.name;
        // A refused file adds no node.
        EXPECT_EQ(p->GetNumNodes(), c.result ? 2 : 0) << c.name;
        p->DropReference();
    }
    proto->DropReference();
}

// The node list keeps the file order A, B, C, but a root read later goes in front of the earlier
// ones in the tree, which gives C, B, A. Code walking the tree can't assume list order.
TEST_F(MdhTest, RootsReadInReverseBelowTheRootEntry) {
    auto* proto = new zCModelPrototype;
    zMATRIX4 id;
    id.SetToIdentity();
    for (const char* name : {"A", "B", "C"}) proto->AddNode(name, nullptr, id);
    std::vector<uint8_t> bytes;
    proto->WriteMDHChunks(bytes);
    auto* back = new zCModelPrototype;
    ASSERT_TRUE(back->ReadMDHBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(back->nodeList[0]->nodeName, "A");
    EXPECT_EQ(back->nodeList[2]->nodeName, "C");
    std::vector<zSTRING> children;
    for (zCModelMeshTree* c = back->meshTree.firstChild; c; c = c->next) children.push_back(c->data->nodeName);
    EXPECT_EQ(children, (std::vector<zSTRING>{"C", "B", "A"}));
    proto->DropReference();
    back->DropReference();
}

// A level of depth adds two spaces: the top entry has none, BIP01 has 2 and BIP01 FIRE has 4. The
// node search compares case, so "bip01" finds nothing.
TEST(ModelProtoTree, PrintsTheTree) {
    auto* proto = new zCModelPrototype;
    zMATRIX4 id;
    id.SetToIdentity();
    zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, id);
    proto->AddNode("BIP01 FIRE", root, id);
    EXPECT_EQ(proto->FindMeshTreeNode("BIP01 FIRE")->data->parentNode, root);
    EXPECT_EQ(proto->FindMeshTreeNode("bip01"), nullptr);
    testsupport::LogCapture log(1);
    proto->PrintNodeTree();
    EXPECT_EQ(log.Count("- %"), 1);
    EXPECT_EQ(log.Count("  - BIP01 (root)"), 1);
    EXPECT_EQ(log.Count("    - BIP01 FIRE"), 1);
    proto->DropReference();
}

TEST(ModelProtoAnis, SortedIndexLinksAndDuplicates) {
    auto* proto = new zCModelPrototype;
    EXPECT_EQ(proto->FindAni("S_RUN"), nullptr);
    for (const char* name : {"S_RUNL", "S_RUN", "T_RUN_2_WALK", "S_WALK"}) {
        auto* ani = new zCModelAni;
        ani->aniName = name;
        proto->AddAni(ani);
    }
    // Checked before PrepareAnis, because AddAni itself puts entries in name order; S_RUNL was
    // added first and still comes second.
    EXPECT_EQ(proto->protoAnis[0]->aniName, "S_RUN");  // shorter name first
    EXPECT_EQ(proto->protoAnis[1]->aniName, "S_RUNL");
    // Three kinds of link: to itself, to a name that doesn't exist, and to another entry.
    // PrepareAnis still returns true with the missing name and leaves that link null.
    proto->FindAni("S_RUN")->nextAniName = "S_RUN";
    proto->FindAni("S_WALK")->nextAniName = "S_NOWHERE";
    proto->FindAni("T_RUN_2_WALK")->nextAniName = "S_WALK";
    ASSERT_TRUE(proto->PrepareAnis());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(proto->protoAnis[static_cast<size_t>(i)]->aniId, i);
    EXPECT_EQ(proto->FindAni("S_RUN")->nextAni, proto->FindAni("S_RUN"));
    EXPECT_EQ(proto->FindAni("S_WALK")->nextAni, nullptr);
    EXPECT_EQ(proto->FindAni("T_RUN_2_WALK")->nextAni, proto->FindAni("S_WALK"));

    testsupport::LogCapture log;
    auto* twice = new zCModelAni;
    twice->aniName = "S_WALK";
    EXPECT_FALSE(proto->AddAni(twice));
    EXPECT_EQ(log.Count("ani already defined: S_WALK"), 1);
    // A refused animation still belongs to the caller, who has to release it.
    twice->Release();
    EXPECT_EQ(proto->GetNumAni(), 4);
    proto->DropReference();
}

// The overlay's index takes the size and order of the base's. A to D have the ids 0 to 3, so B and
// D move from their own ids 0 and 1 to slots 1 and 3. Slot 0 has no counterpart, and GetAni
// returns null there.
TEST(ModelProtoAnis, OverlaysTakeTheBaseIds) {
    auto named = [](zCModelPrototype* p, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            auto* ani = new zCModelAni;
            ani->aniName = name;
            p->AddAni(ani);
        }
        p->PrepareAnis();
    };
    auto* base = new zCModelPrototype;
    base->SetModelProtoName("HUMANS");
    named(base, {"A", "B", "C", "D"});
    auto* overlay = new zCModelPrototype;
    overlay->SetModelProtoName("HUMANS_SPRINT");
    named(overlay, {"B", "D"});
    ASSERT_TRUE(overlay->InitAsOverlay(base));
    ASSERT_EQ(overlay->GetNumAni(), 4);
    EXPECT_EQ(overlay->GetAni(0), nullptr);
    EXPECT_EQ(overlay->GetAni(1)->aniName, "B");
    EXPECT_EQ(overlay->GetAni(3)->aniId, 3);
    EXPECT_EQ(overlay->baseModelProto, base);

    auto* strange = new zCModelPrototype;
    strange->SetModelProtoName("ODD");
    // X and Y are unknown to the base and reported one by one; the refused prototype keeps its
    // three animations and gets no base.
    named(strange, {"B", "X", "Y"});
    testsupport::LogCapture log;
    EXPECT_FALSE(strange->InitAsOverlay(base));
    EXPECT_EQ(log.Count("failed: ani in overlay not present in base: "), 2);
    EXPECT_EQ(strange->baseModelProto, nullptr);
    EXPECT_EQ(strange->GetNumAni(), 3);
    auto* big = new zCModelPrototype;
    // Five animations against four: the count alone is reason to refuse.
    named(big, {"A", "B", "C", "D", "E"});
    EXPECT_FALSE(big->InitAsOverlay(base));
    EXPECT_EQ(log.Count("overlay has more anis than base!"), 1);
    for (zCModelPrototype* p : {base, overlay, strange, big}) p->DropReference();
}

// A new prototype becomes the head of the loaded list. DropReference returns the references left,
// and at 0 the prototype leaves the list and is destroyed without a fatal error.
TEST(ModelProtoLife, DropReferenceDestroysSilentlyAndKeepsTheList) {
    const zCModelPrototype* before = zCModelPrototype::GetFirstLoaded();
    auto* a = new zCModelPrototype;
    auto* b = new zCModelPrototype;
    EXPECT_EQ(zCModelPrototype::GetFirstLoaded(), b);
    EXPECT_NE(a->GetModelProtoName(), b->GetModelProtoName());
    a->AddReference();
    EXPECT_EQ(a->DropReference(), 1);
    testsupport::FatalCatcher fatal;
    EXPECT_EQ(b->DropReference(), 0);
    EXPECT_EQ(zCModelPrototype::GetFirstLoaded(), a);
    EXPECT_EQ(a->DropReference(), 0);
    // Compared with the earlier head, not with null, since other prototypes may already be loaded.
    EXPECT_EQ(zCModelPrototype::GetFirstLoaded(), before);
    EXPECT_EQ(fatal.Count(), 0);
}

}  // namespace

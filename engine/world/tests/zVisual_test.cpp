// The visual base: the class list and the choice by extension, the vob's two
// visual setters, placeholders, the level-of-detail chain.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/tests/zVisual_testaccess.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

using namespace wtest;

namespace {

// The class list, the file names and the load records are static and outlive a test, so SetUp
// fills or empties them each time and TearDown undoes what a test may have left behind.
class VisualTest : public testing::Test {
protected:
    void SetUp() override {
        zCVisual::InitVisualClasses();
        zTestVisMesh::available = {"TREE.3DS", "INVISIBLE_ZCVOBLEVELCOMPO.3DS", "INVISIBLE_DEFAULT.3DS"};
        zTestVisMesh::loaded.clear();
        zTestVisMesh::compiledMeshesAtLoad.clear();
        zTestVisFail::loads = 0;
        world = new zCWorld();
    }
    void TearDown() override {
        world->Release();
        // Placeholders are cached beyond the life of a vob; left in place, the next test would
        // find them and record no loads.
        zCVob::ReleasePlaceholderVisuals();
        zCVisual::CleanupVisualClasses();
        zvobGlobals.ignoreVisuals = 0;
    }
    static zCClassDef* ClassOf(zCVisual* visual) { return visual ? visual->GetClassDescriptor() : nullptr; }
    zCWorld* world = nullptr;
};

TEST_F(VisualTest, ClassListInRegistryOrder) {
    // The engine's own visual classes linked into this program (particle
    // effects and the like) are listed too: look at the test classes only.
    std::vector<zSTRING> names;
    for (const zCVisual* prototype : zCVisualTestAccess::VisualClasses()) {
        const zSTRING name = prototype->GetClassDescriptor()->GetClassName();
        // With start 0, rfind can match at position 0 alone, which makes this a test for the
        // prefix.
        if (name.rfind("zTestVis", 0) == 0) names.push_back(name);
    }
    // Abstract classes and classes without extension are not listed.
    EXPECT_EQ(names, (std::vector<zSTRING>{"zTestVisDecal", "zTestVisFail", "zTestVisMesh"}));
}

TEST_F(VisualTest, TheFirstClassWithAContainedExtensionLoads) {
    struct Case {
        const char* name;
        zCClassDef* classDef;
        int failLoads;
    };
    const Case cases[] = {
        {"TREE.3DS", zTestVisMesh::GetStaticClassDef(), 0},
        {"BARK.TGA", zTestVisDecal::GetStaticClassDef(), 0},
        {"BARK.TGA.3DS", zTestVisDecal::GetStaticClassDef(), 0},  // the decal class comes first
        {"X.3DS.FAIL", nullptr, 1},                                 // the first match fails: no other try
        {"TREE.3DSX", zTestVisMesh::GetStaticClassDef(), 0},         // contained anywhere
        {"TREE.MDL", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zTestVisFail::loads = 0;
        // Makes the file exist for the test mesh class, so that "TREE.3DSX" depends on finding the
        // extension inside the name.
        zTestVisMesh::available.insert("TREE.3DSX");
        zCVisual* visual = zCVisual::LoadVisual(c.name);
        EXPECT_EQ(ClassOf(visual), c.classDef);
        EXPECT_EQ(zTestVisFail::loads, c.failLoads);
        if (visual) visual->Release();
    }
}

TEST_F(VisualTest, SettingByNameUpperCasesAndSkipsTheCurrentOne) {
    TestVob* vob = NewVob("TREE_VOB");
    world->InsertVob(vob);
    vob->SetVisual("Tree.3ds");
    ASSERT_NE(vob->GetVisual(), nullptr);
    auto* visual = static_cast<zTestVisMesh*>(vob->GetVisual());
    EXPECT_EQ(visual->GetVisualName(), "TREE.3DS");
    EXPECT_EQ(zTestVisMesh::loaded, std::vector<std::string>{"TREE.3DS"});
    EXPECT_EQ(visual->hooks.attach, 1);
    EXPECT_EQ(visual->hooks.enter, 1);
    vob->SetVisual("tree.3DS");  // the same name: nothing
    EXPECT_EQ(vob->GetVisual(), visual);
    // Names are compared without regard to case, so another spelling costs neither a load nor a
    // second attach.
    EXPECT_EQ(zTestVisMesh::loaded.size(), 1u);
    EXPECT_EQ(visual->hooks.attach, 1);
    vob->SetVisual("");  // nothing
    EXPECT_EQ(vob->GetVisual(), visual);
    world->DetachVob(vob);
    vob->Release();
}

TEST_F(VisualTest, AMissingVisualIsLoggedAndTheOldOneStays) {
    TestVob* vob = NewVob("LAMP");
    vob->SetVisual("Tree.3ds");
    zCVisual* before = vob->GetVisual();
    testsupport::LogCapture log;
    vob->SetVisual("Missing\\Lamp.3ds");
    vob->SetVisual("Lamp.unknown");
    EXPECT_EQ(vob->GetVisual(), before);
    // The message shows the name as it was passed, in mixed case, although loading uses upper
    // case.
    EXPECT_EQ(log.Count("D: (zCVob::SetVisual): could not load visual 'Missing\\Lamp.3ds' for vobName 'LAMP' of "
                        "class 'zCVob'"),
              1);
    EXPECT_EQ(log.Count("could not load visual 'Lamp.unknown'"), 1);
    TestVob* empty = NewVob();
    empty->SetVisual("NOWHERE.3DS");  // without a visual before: still none
    EXPECT_EQ(empty->GetVisual(), nullptr);
    empty->Release();
    vob->Release();
}

TEST_F(VisualTest, SettingByObject) {
    TestVob* vob = NewVob();
    world->InsertVob(vob);
    vob->SetCollDetDyn(true);
    auto* first = new zTestVisDecal();
    auto* second = new zTestVisDecal();
    vob->SetVisual(first);
    vob->SetVisual(first);  // the same: no hooks
    EXPECT_EQ(first->hooks.attach, 1);
    EXPECT_EQ(first->hooks.enter, 1);
    // One reference is the test's own from new, the other the vob's; setting the same visual again
    // adds none.
    EXPECT_EQ(first->GetRefCtr(), 2);
    EXPECT_TRUE(vob->GetCollDetDyn());
    EXPECT_FALSE(vob->GetCollDetStat());
    vob->SetVisual(second);
    EXPECT_EQ(first->hooks.leave, 1);
    EXPECT_EQ(first->GetRefCtr(), 1);
    vob->SetVisual(nullptr);
    // Clearing the visual also switches its display off; setting one again below switches it back
    // on.
    EXPECT_FALSE(vob->GetShowVisual());
    EXPECT_EQ(vob->GetVisual(), nullptr);
    vob->SetVisual(first);
    EXPECT_TRUE(vob->GetShowVisual());
    // While visuals are ignored neither setter acts, not even clearing.
    zvobGlobals.ignoreVisuals = 1;
    vob->SetVisual(second);
    vob->SetVisual(nullptr);
    vob->SetVisual("TREE.3DS");
    EXPECT_EQ(vob->GetVisual(), first);
    zvobGlobals.ignoreVisuals = 0;
    // Inserting a vob with a visual calls the enter hook twice (insertion and
    // the vob's own hook); detaching calls the leave hook twice.
    world->DetachVob(vob);
    // Taken after the detach, so the differences below count just one insertion and one
    // detachment.
    const VisualHooks before = first->hooks;
    world->InsertVob(vob);
    EXPECT_EQ(first->hooks.enter - before.enter, 2);
    world->DetachVob(vob);
    EXPECT_EQ(first->hooks.leave - before.leave, 2);
    vob->Release();
    first->Release();
    second->Release();
}

TEST_F(VisualTest, BoxFromTheVisual) {
    TestVob* vob = NewVob();
    vob->SetWorldPos(zVECTOR3(10, 0, 0));
    auto* local = new zTestVisDecal();
    local->bounds = zTAlignedBox3D(zVECTOR3(-1, 0, -2), zVECTOR3(1, 4, 2));
    vob->SetVisual(local);
    // The local x range of -1 to 1 is moved by the vob's 10 and becomes 9 to 11.
    EXPECT_EQ(vob->GetBBox3DWorld(), zTAlignedBox3D(zVECTOR3(9, 0, -2), zVECTOR3(11, 4, 2)));
    vob->TurnLocalY(90.0f);
    // The local box measures 2 in x and 4 in z; a quarter turn about y exchanges them, giving 4,
    // 4, 2.
    EXPECT_TRUE(vob->GetBBox3DWorld().GetExtent().IsNearlyEqual(zVECTOR3(4, 4, 2)));
    auto* worldBox = new zTestVisDecal();
    // Marks the bounds as world space already: neither the vob's position nor its turn may be
    // applied to them.
    worldBox->localBox = false;
    worldBox->bounds = zTAlignedBox3D(zVECTOR3(100, 100, 100), zVECTOR3(101, 101, 101));
    vob->SetVisual(worldBox);
    EXPECT_EQ(vob->GetBBox3DWorld(), worldBox->bounds);  // copied as it is
    local->Release();
    worldBox->Release();
    vob->Release();
}

TEST_F(VisualTest, PlaceholdersAreLoadedOncePerClass) {
    TestVob* vob = NewVob();  // class zCVob: no own placeholder, the default one
    zCVisual* placeholder = vob->GetPlaceholderVisual();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetVisualName(), "INVISIBLE_DEFAULT.3DS");
    // The name made from the vob's class is tried first and is not available, so the default
    // follows. Both tries are recorded.
    EXPECT_EQ(zTestVisMesh::loaded, (std::vector<std::string>{"INVISIBLE_zCVob.3DS", "INVISIBLE_DEFAULT.3DS"}));
    EXPECT_EQ(vob->GetPlaceholderVisual(), placeholder);
    EXPECT_EQ(zTestVisMesh::loaded.size(), 2u);
    auto* compo = new zCVobLevelCompo();
    // The available set has this name in upper case, while the visual keeps the spelling it was
    // asked for.
    EXPECT_EQ(compo->GetPlaceholderVisual()->GetVisualName(), "INVISIBLE_zCVobLevelCompo.3DS");
    compo->Release();
    // Nothing to load: null is cached as well.
    zCVob::ReleasePlaceholderVisuals();
    zTestVisMesh::available.clear();
    zTestVisMesh::loaded.clear();
    EXPECT_EQ(vob->GetPlaceholderVisual(), nullptr);
    EXPECT_EQ(vob->GetPlaceholderVisual(), nullptr);
    // The first request made both tries, class and default, and the second found the cached null;
    // without the cache there would be 4.
    EXPECT_EQ(zTestVisMesh::loaded.size(), 2u);
    vob->Release();
}

TEST_F(VisualTest, LevelComponentsLoadTheirMeshesWithoutCompiledFiles) {
    // The name setter and both archive forms of a level component; a plain
    // vob keeps the compiled files.
    auto* compo = new zCVobLevelCompo();
    compo->SetVisual(zSTRING("TREE.3DS"));
    EXPECT_FALSE(compo->GetCollDetStat());
    for (zTArchiveMode mode : {zARC_MODE_ASCII, zARC_MODE_BINARY}) {
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER);
        out->WriteObject("compo", compo);
        out->Close();
        out->Release();
        buffer.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        auto* read = in->ReadObjectAs<zCVobLevelCompo>("compo");
        in->Close();
        in->Release();
        ASSERT_NE(read, nullptr);
        EXPECT_NE(read->GetVisual(), nullptr);
        read->Release();
    }
    TestVob* plain = NewVob();
    plain->SetVisual(zSTRING("TREE.3DS"));
    // One entry per load, in order: the component by name, its ASCII copy, its binary copy, then
    // the plain vob.
    EXPECT_EQ(zTestVisMesh::compiledMeshesAtLoad, (std::vector<bool>{false, false, false, true}));
    // The switch is static and shared by all meshes, so it has to be on again once a component has
    // loaded.
    EXPECT_TRUE(zCMesh::s_autoConvertMeshes);
    plain->Release();
    compo->Release();
}

TEST_F(VisualTest, LevelOfDetailChain) {
    auto* near = new zTestVisDecal();
    auto* mid = new zTestVisDecal();
    auto* far = new zTestVisDecal();
    // The far distance is the last one at which a visual is chosen; from the fade-out distance up
    // to it, alpha falls from 1 to 0.
    near->SetLodFarDistance(100.0f);
    near->SetLodNearFadeOutDistance(80.0f);
    mid->SetLodFarDistance(500.0f);
    // Equal to the far distance, so mid has no fade: alpha is still 1 at 500, and there is no
    // range to divide by.
    mid->SetLodNearFadeOutDistance(500.0f);
    far->SetLodFarDistance(1000.0f);
    far->SetLodNearFadeOutDistance(600.0f);
    near->AddLodVisual(mid);
    near->AddLodVisual(far);
    near->AddLodVisual(nullptr);
    near->AddLodVisual(mid);  // already in the chain
    EXPECT_EQ(near->GetNextLodVisual(), mid);
    EXPECT_EQ(mid->GetNextLodVisual(), far);
    EXPECT_EQ(far->GetPrevLodVisual(), mid);
    EXPECT_EQ(far->GetNextLodVisual(), nullptr);
    struct Case {
        float distance;
        zCVisual* visual;
        float alpha;
    };
    // In the fade range alpha is (far distance - distance) / (far distance - fade start): 90 gives
    // (100 - 90) / (100 - 80) = 0.5, and 800 gives (1000 - 800) / (1000 - 600) = 0.5. At exactly
    // 100 near is still chosen, with alpha 0; just beyond, mid takes over at full alpha.
    const Case cases[] = {
        {0.0f, near, 1.0f},    {80.0f, near, 1.0f},  {90.0f, near, 0.5f},  {100.0f, near, 0.0f},
        {100.5f, mid, 1.0f},   {500.0f, mid, 1.0f},  {800.0f, far, 0.5f},  {1000.0f, far, 0.0f},
        {1000.5f, nullptr, 0}, {1e9f, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // A value that no case expects, so a null result has to be written by the call. It is
        // compared, never dereferenced; alpha starts at -1 for the same reason.
        zCVisual* chosen = reinterpret_cast<zCVisual*>(1);
        float alpha = -1.0f;
        near->SelectLodVisual(c.distance, chosen, alpha);
        EXPECT_EQ(chosen, c.visual);
        EXPECT_FLOAT_EQ(alpha, c.alpha);
    }
    near->Release();
    mid->Release();
    far->Release();
}

}  // namespace

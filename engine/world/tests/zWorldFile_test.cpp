// World files: the vob archive form, the chunk sequence, load and save
// modes, the "childs" encoding, export and import, damaged files.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/render/zVertexBuffer.h"
#include "engine/sky/oBarrier.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace wtest;
using testsupport::LogCapture;

namespace {

namespace stdfs = std::filesystem;

// A temporary game root for world files.
class WorldRoot {
public:
    // The process id in the folder name keeps test programs that run at the same time apart. Tests
    // within one process get the same path, so the next root starts empty only because the
    // destructor removed the folder of the one before.
    WorldRoot() {
        host = stdfs::temp_directory_path() / ("velkor-worldfile-" + std::to_string(::getpid()));
        stdfs::create_directories(host);
        // These are static members that outlive a root. They are emptied before the new root is
        // set, so that a directory left by an earlier test cannot leak into the paths of this one.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::SetRootDirectory("C:\\WORLDTEST", zSTRING(host.string()));
        zFILE::InitFileSystem();
    }
    ~WorldRoot() {
        // The overload with an error code does not report a failed removal by throwing. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        stdfs::remove_all(host, ec);
    }
    std::string Host(const std::string& name) const { return (host / name).string(); }
    // A file that cannot be opened reads as an empty string, and a search in that finds nothing.
    // Tests that look for the absence of a chunk therefore first assert that the save returned 1.
    std::string Read(const std::string& name) const {
        std::ifstream in(Host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // can be opened by the engine on the next line. An existing file of that name is replaced,
    // which the loops over cuts and forgeries rely on.
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Host(name), std::ios::binary) << bytes;
    }

private:
    stdfs::path host;
};

// Gives the captured lines as one text for failure messages, so that a failed count of faults also
// shows what was logged.
std::string Joined(const LogCapture& log) {
    std::string text;
    for (const std::string& line : log.Lines()) text += line + "\n";
    return text;
}

// The folder comes from a macro the build has to define as a string. The path is a host path
// outside the temporary root, so tests copy the fixture into the root before the engine opens it.
std::string FixturePath(const char* name) { return std::string(VELKOR_WORLD_FIXTURES) + "/" + name; }

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A counted object made on the heap and released at the end of the scope.
template <class T>
class Obj {
public:
    // The object takes over the reference that comes with new, and the destructor gives it back.
    // Copying is deleted because two holders would release the same reference twice. Scope order
    // matters: of two holders in one block, the one declared later is released first.
    Obj() : object(new T()) {}
    ~Obj() { object->Release(); }
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    T& operator*() const { return *object; }

private:
    T* object;
};

// A world whose static part can be marked compiled.
class TestWorld : public zCWorld {
public:
    // Sets the flag and nothing else. The tests that use it build a BSP tree as well before they
    // write, since the flag alone gives the writer no level to store.
    void MarkCompiled() { compiled = 1; }
};

// Takes over the caller's reference to a given vob, or makes a plain one, and returns a pointer
// that the world keeps alive; callers must not release it. A parent must already be in the world,
// because the new vob is hung under the parent's tree node.
zCVob* AddVob(zCWorld& world, const char* name, zCVob* parent, const zVECTOR3& pos, zCVob* vob = nullptr) {
    if (!vob) vob = new zCVob();
    vob->AssignName(name);
    vob->trafoOSToWS.SetPosition(pos);
    // The position is written straight into the matrix, so the box is set by hand to match: one
    // unit to each side. A vob at (10, 0, 0) gets the box from (9, -1, -1) to (11, 1, 1). Both are
    // in place before the world takes the vob in.
    vob->AssignWorldBBox(zTAlignedBox3D(pos - zVECTOR3(1, 1, 1), pos + zVECTOR3(1, 1, 1)));
    if (parent) world.InsertVobUnder(vob, parent->GetGlobalVobTreeNode());
    else world.InsertVob(vob);
    // Drops the reference from new. From here on the world's own reference keeps the vob alive,
    // which is why the pointer can still be returned.
    vob->Release();
    return vob;
}

// "name(child,child)" with siblings sorted by name, for comparing trees
// (reading links each child in front of the ones read before it, so a
// written and read tree lists its siblings in reverse).
std::string TreeText(zCTree_Vob* node) {
    // The node passed in is not part of the text, only what hangs below it. For the world of
    // Populate the root gives "A(B(C)),D,LEVEL", and the node of A gives "B(C)". A node without a
    // vob shows as "?".
    std::vector<std::string> parts;
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        zCVob* vob = child->GetData();
        std::string part = vob ? std::string(vob->GetObjectName().ToChar()) : "?";
        if (child->GetFirstChild()) part += "(" + TreeText(child) + ")";
        parts.push_back(part);
    }
    // Whole parts are sorted, each with its subtree already in its text. The recursion has sorted
    // the deeper levels by then, so equal trees give equal strings whatever the order of their
    // siblings.
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
    return text;
}

// The root is a member, so the temporary folder and the file system are ready before SetUp runs
// and go away only after TearDown. Each test gets a fixture of its own, and so its own empty
// folder.
class WorldFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The names Populate uses are listed as available before the visual classes are set up.
        // The world file globals are then reset, so that a load mode checked by a test was set by
        // that test and not by an earlier one.
        zTestVisMesh::available = {"TREE.3DS", "LEVEL.3DS"};
        zCVisual::InitVisualClasses();
        zworldFile = zTWorldFileGlobals();
    }
    void TearDown() override {
        zCVisual::CleanupVisualClasses();
        zTestVisMesh::available.clear();
    }

    // A world of three vobs in a tree (A with child B with child C), one
    // free vob D with a visual, a level component and a way net of two
    // waypoints and one way.
    void Populate(zCWorld& world) {
        // Each vob has its own position, so a round trip that mixed two of them up would show. A,
        // D and LEVEL are at the top; B and C test the nesting.
        zCVob* a = AddVob(world, "A", nullptr, zVECTOR3(10, 0, 0));
        zCVob* b = AddVob(world, "B", a, zVECTOR3(20, 5, 0));
        AddVob(world, "C", b, zVECTOR3(30, 5, 7));
        zCVob* d = AddVob(world, "D", nullptr, zVECTOR3(-5, 2, 1));
        // The name is given in lower case while the tests expect "TREE.3DS" after loading. D alone
        // gets collision and camera alignment values that differ from a new vob's, so these show
        // whether properties travel.
        d->SetVisual(zSTRING("tree.3ds"));
        d->SetCollDetDyn(true);
        d->SetVisualCamAlign(zVISUAL_CAMALIGN_FULL);
        auto* compo = new zCVobLevelCompo();
        AddVob(world, "LEVEL", nullptr, zVECTOR3(0, 0, 0), compo);
        compo->SetVisual(zSTRING("level.3ds"));
        zCWayNet* net = world.GetWayNet();
        auto* w1 = new zCWaypoint();
        w1->SetName("WP_ONE");
        w1->SetPositionWorld(zVECTOR3(1, 2, 3));
        auto* w2 = new zCWaypoint();
        w2->SetName("WP_TWO");
        w2->SetPositionWorld(zVECTOR3(4, 5, 6));
        net->InsertWaypoint(w1);
        net->InsertWaypoint(w2);
        net->CreateWay(w1, w2);  // the net holds the references
    }

    WorldRoot root;
};

TEST_F(WorldFileTest, HandWrittenFixtureLoadsUncompiledWithItsTreeAndWayNet) {
    root.Write("WORLD_MIN.VLK", ReadHostFile(FixturePath("world_min.vlk")));
    LogCapture log;
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    // Mode 0 is asked for, yet the check below finds 4, because the reader changes the mode in the
    // shared globals once it knows that the file has no level. The globals have to be looked at
    // before another file is opened.
    ASSERT_EQ(world.OpenWorldFile("WORLD_MIN.VLK", 0), 1);
    // No level block: the reader switched to the uncompiled mode and kept
    // the level component, hidden.
    EXPECT_EQ(zworldFile.loadMode, 4);
    // The world takes its name from the file, without the extension.
    EXPECT_EQ(world.GetWorldName(), zSTRING("WORLD_MIN"));
    EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(B(C)),LEVEL");
    zCVob* level = world.LookupVobByName("LEVEL");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetVobType(), zVOB_TYPE_LEVEL_COMPONENT);
    EXPECT_FALSE(level->GetShowVisual());
    zCVob* c = world.LookupVobByName("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetWorldPos(), zVECTOR3(30, 5, 7));
    EXPECT_EQ(world.GetWayNet()->GetNumWaypoints(), 2);
    EXPECT_EQ(world.GetWayNet()->GetNumWays(), 1);
    EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
}

TEST_F(WorldFileTest, FixtureWrittenInEachModeReadsBackTheSame) {
    root.Write("WORLD_MIN.VLK", ReadHostFile(FixturePath("world_min.vlk")));
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    ASSERT_EQ(world.OpenWorldFile("WORLD_MIN.VLK", 0), 1);
    // An object that is never written, with a child of its own.
    zCVob* hidden = AddVob(world, "HIDDEN", world.LookupVobByName("B"), zVECTOR3(1, 1, 1));
    // This child carries no flag of its own. It must still be missing from the file, because
    // leaving a vob out leaves out everything below it.
    AddVob(world, "UNDER_HIDDEN", hidden, zVECTOR3(2, 2, 2));
    hidden->SetDontWriteIntoArchive(true);
    struct Case {
        int saveMode, binary;
        const char* mode;
    };
    // The two switches together choose the format: binary with save mode 1 gives BIN_SAFE, binary
    // with save mode 0 gives BINARY, and no binary gives ASCII. The same world is written three
    // times, so a save must not change what it saves.
    const Case cases[] = {{1, 1, "BIN_SAFE"}, {0, 1, "BINARY"}, {1, 0, "ASCII"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        LogCapture log;
        ASSERT_EQ(world.WriteWorldFile("AGAIN.VLK", c.saveMode, c.binary, 0), 1);
        // The mode must stand on a line by itself in the header. Searching with both line breaks
        // avoids a hit on the same word inside some other entry.
        EXPECT_NE(root.Read("AGAIN.VLK").find(std::string("\n") + c.mode + "\n"), std::string::npos);
        Obj<zCWorld> readObj;
        zCWorld& read = *readObj;
        ASSERT_EQ(read.OpenWorldFile("AGAIN.VLK", 0), 1);
        EXPECT_EQ(zworldFile.loadMode, 4);
        EXPECT_EQ(TreeText(read.GetGlobalVobTree()), "A(B(C)),LEVEL");
        // Each vob is compared with its original in the world that was written, not with fixed
        // numbers, so the test stays valid when the fixture's values change.
        for (const char* name : {"A", "B", "C", "LEVEL"}) {
            zCVob* before = world.LookupVobByName(name);
            zCVob* after = read.LookupVobByName(name);
            ASSERT_NE(after, nullptr) << name;
            EXPECT_EQ(after->GetWorldPos(), before->GetWorldPos()) << name;
            EXPECT_EQ(after->GetBBox3DWorld().mins, before->GetBBox3DWorld().mins) << name;
            EXPECT_EQ(after->GetShowVisual(), before->GetShowVisual()) << name;
            EXPECT_EQ(after->GetClassDescriptor(), before->GetClassDescriptor()) << name;
        }
        EXPECT_EQ(read.GetWayNet()->GetNumWaypoints(), 2);
        EXPECT_EQ(read.GetWayNet()->GetNumWays(), 1);
        EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
    }
}

TEST_F(WorldFileTest, RoundTripInEveryWritingModeKeepsTreeAndProperties) {
    struct Case {
        int binary;
        int saveMode;
        const char* header;
    };
    // ASCII appears twice because the header names only the encoding. Whether the file is a
    // savegame is told by the separate saveGame entry, checked further down.
    const Case cases[] = {{1, 1, "BIN_SAFE"}, {0, 1, "ASCII"}, {1, 0, "BINARY"}, {0, 0, "ASCII"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + std::string(" save mode ") + std::to_string(c.saveMode));
        LogCapture log;
        std::string written;
        {
            // The world that writes lives in a block of its own and is gone before the file is
            // read. What the second world shows can then only have come from the file.
            Obj<zCWorld> worldObj;
            zCWorld& world = *worldObj;
            Populate(world);
            zCVob* hidden = AddVob(world, "HIDDEN", world.LookupVobByName("A"), zVECTOR3(1, 1, 1));
            AddVob(world, "UNDER_HIDDEN", hidden, zVECTOR3(2, 2, 2));
            hidden->SetDontWriteIntoArchive(true);
            ASSERT_EQ(world.WriteWorldFile("OUT.VLK", c.saveMode, c.binary, 0), 1);
            written = root.Read("OUT.VLK");
        }
        EXPECT_NE(written.find(std::string("\n") + c.header + "\n"), std::string::npos);
        // The numbers run against each other: save mode 0 is the savegame and writes "saveGame 1",
        // while save mode 1 writes "saveGame 0".
        EXPECT_NE(written.find(c.saveMode == 0 ? "saveGame 1" : "saveGame 0"), std::string::npos);
        Obj<zCWorld> worldObj;
        zCWorld& world = *worldObj;
        // With load mode 3 the level component stays in the tree, hidden, since this world was
        // never compiled. A compiled file read with mode 0 loses it, as the level block test
        // shows.
        ASSERT_EQ(world.OpenWorldFile("OUT.VLK", 3), 1);
        // The hidden vob left with its subtree; the rest keeps its order.
        EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(B(C)),D,LEVEL");
        zCVob* d = world.LookupVobByName("D");
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->GetVisual(), nullptr);
        EXPECT_EQ(d->GetVisual()->GetVisualName(), zSTRING("TREE.3DS"));
        EXPECT_TRUE(d->GetCollDetDyn());
        EXPECT_EQ(d->GetVisualCamAlign(), zVISUAL_CAMALIGN_FULL);
        EXPECT_EQ(d->GetWorldPos(), zVECTOR3(-5, 2, 1));
        EXPECT_EQ(world.LookupVobByName("B")->GetWorldPos(), zVECTOR3(20, 5, 0));
        EXPECT_FALSE(world.LookupVobByName("LEVEL")->GetShowVisual());
        EXPECT_EQ(world.GetWayNet()->GetNumWaypoints(), 2);
        EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
    }
}

TEST_F(WorldFileTest, SavegameModeFollowsTheFastSaveSwitchAndWritesItsChunks) {
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    Populate(world);
    ASSERT_EQ(world.WriteWorldFile("SAVE.VLK", 0, 0, 0), 1);
    const std::string text = root.Read("SAVE.VLK");
    // Chunks in their order; the savegame form is packed even in text.
    const size_t tree = text.find("[VobTree"), sky = text.find("[SkyCtrl"), net = text.find("[WayNet"),
                 end = text.find("[EndMarker");
    ASSERT_NE(tree, std::string::npos);
    ASSERT_NE(sky, std::string::npos);
    EXPECT_LT(tree, sky);
    EXPECT_LT(sky, net);
    EXPECT_LT(net, end);
    EXPECT_EQ(text.find("[MeshAndBsp"), std::string::npos);
    EXPECT_NE(text.find("dataRaw"), std::string::npos);
    EXPECT_NE(text.find("sleepMode"), std::string::npos);
}

TEST_F(WorldFileTest, StaticOnlyModesSkipTheTree) {
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    Populate(world);
    // Save mode 3 leaves the vob tree and the way net out of the file. The second half tests the
    // same on the reading side: the full file holds both, but load mode 2 passes over them and
    // still succeeds.
    ASSERT_EQ(world.WriteWorldFile("STATIC.VLK", 3, 1, 0), 1);
    const std::string bytes = root.Read("STATIC.VLK");
    EXPECT_EQ(bytes.find("VobTree"), std::string::npos);
    EXPECT_EQ(bytes.find("WayNet"), std::string::npos);
    ASSERT_EQ(world.WriteWorldFile("FULL.VLK", 1, 1, 0), 1);
    Obj<zCWorld> readObj;
    zCWorld& read = *readObj;
    ASSERT_EQ(read.OpenWorldFile("FULL.VLK", 2), 1);
    EXPECT_EQ(read.GetGlobalVobTree()->GetFirstChild(), nullptr);
    EXPECT_EQ(read.GetWayNet()->GetNumWaypoints(), 0);
}

TEST_F(WorldFileTest, LevelBlockMakesTheWorldCompiledAndDropsLevelComponents) {
    {
        // The room is declared before the world, so it is destroyed after it and its build data
        // outlives the tree made from it. The tree is built first, then the world is marked
        // compiled, and only then written.
        bsptest::BoxRoom room;
        Obj<TestWorld> worldObj;
        TestWorld& world = *worldObj;
        world.GetBspTree()->BuildFromCompileTree(room.build);
        world.MarkCompiled();
        Populate(world);
        ASSERT_EQ(world.WriteWorldFile("COMPILED.VLK", 1, 1, 0), 1);
        ASSERT_EQ(world.WriteWorldFile("COMPILED.TXT", 1, 0, 0), 1);
    }
    // Both files are opened by the same call with nothing said about their format. The reader
    // finds out from the file itself whether it is binary or text.
    for (const char* name : {"COMPILED.VLK", "COMPILED.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(root.Read(name).find("MeshAndBsp"), std::string::npos);
        LogCapture log;
        Obj<zCWorld> worldObj;
        zCWorld& world = *worldObj;
        ASSERT_EQ(world.OpenWorldFile(name, 0), 1);
        EXPECT_EQ(world.GetCompiled(), 1);
        // The level block was found, so the mode stays as asked instead of changing to 4. The
        // level component is dropped, because the compiled mesh now stands in for it.
        EXPECT_EQ(zworldFile.loadMode, 0);
        EXPECT_EQ(world.LookupVobByName("LEVEL"), nullptr);
        EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(B(C)),D");
        EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
        // A savegame's objects over the kept static part.
        ASSERT_EQ(world.OpenWorldFile(name, 1), 1);
        EXPECT_EQ(world.GetCompiled(), 1);
        EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(B(C)),D");
    }
}

// A level read from a file (not compiled in this run) is written again
// whole, and the lightmap switch follows the level mesh of the file (a
// world starts with it on).
TEST_F(WorldFileTest, LoadedLevelIsWrittenAgainWithItsLightmapSwitch) {
    // Kept outside the block because the world that built the level is gone when the counts are
    // compared.
    int polys = 0;
    {
        bsptest::BoxRoom room;
        Obj<TestWorld> worldObj;
        TestWorld& world = *worldObj;
        world.GetBspTree()->BuildFromCompileTree(room.build);
        world.MarkCompiled();
        Populate(world);
        polys = world.GetBspTree()->GetMesh()->GetNumPoly();
        ASSERT_EQ(world.WriteWorldFile("FIRST.VLK", 1, 1, 0), 1);
    }
    LogCapture log;
    // The first pass only reads FIRST.VLK. The second reads it too, writes the loaded level as
    // SECOND.VLK and reads that back into the same world. Both passes must end with the polygon
    // count of the level that was built.
    for (const char* name : {"FIRST.VLK", "SECOND.VLK"}) {
        SCOPED_TRACE(name);
        Obj<zCWorld> worldObj;
        zCWorld& world = *worldObj;
        // A new world has lightmaps on, which makes the later check for 0 meaningful: the value
        // must have been changed by the load.
        ASSERT_EQ(world.GetUseLightmaps(), 1);
        ASSERT_EQ(world.OpenWorldFile("FIRST.VLK", 0), 1);
        if (std::string(name) == "SECOND.VLK") {
            ASSERT_EQ(world.WriteWorldFile(name, 1, 1, 0), 1);
            ASSERT_EQ(world.OpenWorldFile(name, 0), 1);
        }
        EXPECT_EQ(world.GetCompiled(), 1);
        ASSERT_NE(world.GetBspTree()->GetMesh(), nullptr);
        EXPECT_EQ(world.GetBspTree()->GetMesh()->GetNumPoly(), polys);
        EXPECT_EQ(world.GetUseLightmaps(), 0) << "a level without lightmaps";
        EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(B(C)),D");
    }
    EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
}

TEST_F(WorldFileTest, LightsGetTheirBackupRangeFromTheFile) {
    {
        Obj<zCWorld> worldObj;
        zCWorld& world = *worldObj;
        auto* light = new zCVobLight();
        light->SetIsStatic(false);
        AddVob(world, "LAMP", nullptr, zVECTOR3(0, 0, 0), light);
        // The backup range is checked on the light that was read, in another world than this one.
        // It must be filled while reading, as ChangeRange is never called on the loaded light.
        light->ChangeRange(350.0f, true);
        ASSERT_EQ(world.WriteWorldFile("LIGHT.VLK", 1, 1, 0), 1);
    }
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    ASSERT_EQ(world.OpenWorldFile("LIGHT.VLK", 0), 1);
    auto* light = static_cast<zCVobLight*>(world.LookupVobByName("LAMP"));
    ASSERT_NE(light, nullptr);
    EXPECT_FLOAT_EQ(light->GetRange(), 350.0f);
    EXPECT_FLOAT_EQ(light->GetLightData().rangeBackup, 350.0f);
}

TEST_F(WorldFileTest, ExportedSubtreeImportsUnderTheGivenParent) {
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    Populate(world);
    zCVob* b = world.LookupVobByName("B");
    // Only B and its child C go into the file. The original stays under A, so after the import the
    // world holds two vobs named B, and the test reaches the copy through the returned pointer and
    // not by name.
    ASSERT_EQ(world.ExportVobSubtree("SUB.VLK", b, 1, 0), 1);
    const std::string bytes = root.Read("SUB.VLK");
    EXPECT_EQ(bytes.find("WayNet"), std::string::npos);
    zCVob* d = world.LookupVobByName("D");
    zCVob* imported = world.ImportVobSubtree("SUB.VLK", d->GetGlobalVobTreeNode(), 0);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->GetObjectName(), zSTRING("B"));
    EXPECT_EQ(imported->GetParentVob(), d);
    EXPECT_EQ(TreeText(d->GetGlobalVobTreeNode()), "B(C)");
    // Merged into a level component: the first object's visual goes to it.
    zCVob* level = world.LookupVobByName("LEVEL");
    // By now D carries the imported B with its child, so the file holds D(B(C)). Merging dissolves
    // D: its visual goes to the level component and its children hang directly below it, which
    // gives "B(C)" and not "D(B(C))".
    ASSERT_EQ(world.ExportVobSubtree("TREE.VLK", d, 0, 0), 1);
    // A merge returns the vob that was merged into, where a plain import returns the new one.
    EXPECT_EQ(world.ImportVobSubtree("TREE.VLK", level->GetGlobalVobTreeNode(), 1), level);
    ASSERT_NE(level->GetVisual(), nullptr);
    EXPECT_EQ(level->GetVisual()->GetVisualName(), zSTRING("TREE.3DS"));
    EXPECT_EQ(TreeText(level->GetGlobalVobTreeNode()), "B(C)");
    // A merge into something else is refused at once.
    EXPECT_EQ(world.ImportVobSubtree("TREE.VLK", d->GetGlobalVobTreeNode(), 1), nullptr);
}

TEST_F(WorldFileTest, ExportRefusesVobsThatAreNotWrittenOrNotInTheWorld) {
    LogCapture log;
    Obj<zCWorld> worldObj, otherObj;
    zCWorld& world = *worldObj;
    zCWorld& other = *otherObj;
    Populate(world);
    zCVob* a = world.LookupVobByName("A");
    // The flag sits on the root of the export itself, so there would be nothing to write. The
    // other two refusals are a vob that belongs to a different world and no vob at all; none of
    // the three may leave a file behind.
    a->SetDontWriteIntoArchive(true);
    EXPECT_EQ(world.ExportVobSubtree("NO.VLK", a, 1, 0), 0);
    EXPECT_EQ(log.Count("Fault:"), 1);
    EXPECT_EQ(other.ExportVobSubtree("NO.VLK", world.LookupVobByName("D"), 1, 0), 0);
    EXPECT_EQ(world.ExportVobSubtree("NO.VLK", nullptr, 1, 0), 0);
    EXPECT_FALSE(stdfs::exists(root.Host("NO.VLK")));
}

TEST_F(WorldFileTest, TheCameraIsNeverWrittenAndAFailedSaveLeavesTheOldFile) {
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    Populate(world);
    zCVob* cameraVob = AddVob(world, "CAMERA", nullptr, zVECTOR3(0, 0, 0));
    // The camera vob is an ordinary object of the world until it is made the active camera's. That
    // is what keeps it out of the file, although it carries no flag against writing.
    zCViewCamera camera;
    camera.SetCameraVob(cameraVob);
    camera.MakeActive();
    ASSERT_EQ(world.WriteWorldFile("KEEP.VLK", 0, 1, 0), 1);
    const std::string before = root.Read("KEEP.VLK");
    EXPECT_EQ(before.find("CAMERA"), std::string::npos);
    EXPECT_EQ(cameraVob->GetHomeWorld(), &world);
    // A directory where the file should go: the save fails after writing
    // its temporary copy, which is removed again.
    LogCapture log;
    stdfs::create_directories(root.Host("NEWDIR"));
    EXPECT_EQ(world.WriteWorldFile("NEWDIR", 0, 1, 0), 0);
    EXPECT_GT(log.Count("Fault:"), 0);
    // The earlier file is compared byte for byte, so the failed save must not have touched it. The
    // loop after this looks through the whole root for a leftover with TMP in its extension.
    EXPECT_EQ(root.Read("KEEP.VLK"), before);
    for (const auto& entry : stdfs::directory_iterator(root.Host("")))
        EXPECT_EQ(entry.path().extension().string().find("TMP"), std::string::npos) << entry.path();
    // The camera is back in the world after a failed save too.
    EXPECT_EQ(cameraVob->GetHomeWorld(), &world);
    EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(B(C)),CAMERA,D,LEVEL");
    // The active camera is a static pointer and the camera is a local of this test. It is cleared
    // before the camera goes out of scope, so later tests do not find a dead one.
    zCViewCamera::activeCam = nullptr;
}

// A world under an outdoor sky of its own (the game's barrier sky) is
// written in every mode and read back; the file stays where it was written
// and no temporary file is left beside it.
TEST_F(WorldFileTest, AWorldUnderItsOwnOutdoorSkyIsWrittenAndReadBack) {
    struct Case {
        int saveMode, binary;
        const char* name;
    };
    for (const Case& c : {Case{0, 1, "savegame"}, Case{0, 0, "savegame as text"}, Case{1, 1, "compiled"}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            Obj<zCWorld> worldObj;
            zCWorld& world = *worldObj;
            Populate(world);
            // The outdoor mode decides which sky the world picks. The cast below makes sure that
            // the barrier sky is really the one in use, since otherwise the round trip would test
            // some other sky.
            world.GetBspTree()->SetBspTreeMode(zCBspTree::zBSP_MODE_OUTDOOR);
            world.SetSkyControlerOutdoor(new oCSkyControler_Barrier());
            ASSERT_NE(dynamic_cast<oCSkyControler_Barrier*>(world.PickSkyControler()), nullptr);
            ASSERT_EQ(world.WriteWorldFile("SKY.VLK", c.saveMode, c.binary, 0), 1);
        }
        ASSERT_TRUE(stdfs::exists(root.Host("SKY.VLK")));
        for (const auto& entry : stdfs::directory_iterator(root.Host("")))
            EXPECT_EQ(entry.path().extension().string().find("TMP"), std::string::npos) << entry.path();
        Obj<zCWorld> readObj;
        zCWorld& read = *readObj;
        ASSERT_EQ(read.OpenWorldFile("SKY.VLK", 3), 1);
        EXPECT_EQ(TreeText(read.GetGlobalVobTree()), "A(B(C)),D,LEVEL");
        EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
    }
}

// Turns the calls into a flat list that can be checked by position. A run looks like "0",
// "[10-80", some percentages, "]", "100", where the numbers between the brackets count from 0 to
// 100 within the sub range.
class RecordingProgress : public zCWorldProgress {
public:
    void SetPercent(int percent) override { events.push_back(std::to_string(percent)); }
    void EnterSubRange(int low, int high) override {
        events.push_back("[" + std::to_string(low) + "-" + std::to_string(high));
    }
    void LeaveSubRange() override { events.push_back("]"); }
    std::vector<std::string> events;
};

TEST_F(WorldFileTest, ProgressRunsFromZeroToAHundredWithTheTreeInItsSubRange) {
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    Populate(world);
    // Populate gives five vobs, and these make 45. With a report for every 8th object that is at
    // least five reports, at 8, 16, 24, 32 and 40.
    for (int i = 0; i < 40; ++i) AddVob(world, "MORE", nullptr, zVECTOR3(float(i), 0, 0));
    // Writing has to come first, because the reading pass opens the file it leaves behind.
    for (const bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "reading" : "writing");
        RecordingProgress progress;
        world.SetProgressBar(&progress);
        if (reading) world.OpenWorldFile("PROGRESS.VLK", 3);
        else ASSERT_EQ(world.WriteWorldFile("PROGRESS.VLK", 1, 1, 0), 1);
        world.SetProgressBar(nullptr);
        const std::vector<std::string>& e = progress.events;
        // Two events open the list and two close it, so five is the least that leaves one report
        // in the middle.
        ASSERT_GE(e.size(), 5u);
        EXPECT_EQ(e.front(), "0");
        EXPECT_EQ(e[1], "[10-80");
        EXPECT_EQ(e.back(), "100");
        EXPECT_EQ(e[e.size() - 2], "]");
        // Every 8th object reports, rising.
        int last = -1, reports = 0;
        // Starts behind the opening bracket and stops before the closing one, so that only numbers
        // reach stoi, which throws on a bracket. With 9 events it visits indexes 2 to 6.
        for (size_t i = 2; i + 2 < e.size(); ++i) {
            const int percent = std::stoi(e[i]);
            EXPECT_GE(percent, last);
            EXPECT_LE(percent, 100);
            last = percent;
            ++reports;
        }
        EXPECT_GE(reports, 5);
    }
}

// Meshes loaded with a world share vertex buffers: the buffers are in their
// loading state exactly while a world file is read.
class BatchWatch : public zCWorldProgress {
public:
    // The state is sampled whenever progress is reported, which is the one place where a test can
    // look in while the world is busy loading or saving.
    void SetPercent(int) override { seen.push_back(zvertexBufferMan.IsBatching()); }
    void EnterSubRange(int, int) override {}
    void LeaveSubRange() override {}
    std::vector<int> seen;
};

TEST_F(WorldFileTest, VertexBuffersAreSharedWhileAWorldLoads) {
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    Populate(world);
    BatchWatch writing, reading;
    world.SetProgressBar(&writing);
    ASSERT_EQ(world.WriteWorldFile("BATCH.VLK", 1, 1, 0), 1);
    world.SetProgressBar(&reading);
    ASSERT_EQ(world.OpenWorldFile("BATCH.VLK", 3), 1);
    world.SetProgressBar(nullptr);
    EXPECT_EQ(zvertexBufferMan.IsBatching(), 0);
    // A check over an empty list is true, so both lists must first be shown to hold samples.
    ASSERT_FALSE(writing.seen.empty());
    ASSERT_FALSE(reading.seen.empty());
    EXPECT_TRUE(std::all_of(writing.seen.begin(), writing.seen.end(), [](int b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(reading.seen.begin(), reading.seen.end(), [](int b) { return b == 1; }));
    LogCapture log;
    // The loading state must also be off after an open that fails. Left on, it would carry over to
    // whatever creates buffers next.
    EXPECT_EQ(world.OpenWorldFile("MISSING.VLK", 3), 0);
    EXPECT_EQ(zvertexBufferMan.IsBatching(), 0);
}

TEST_F(WorldFileTest, DamagedFilesAreRefusedWithoutCrashing) {
    for (const int binary : {0, 1}) {
        Obj<zCWorld> worldObj;
        zCWorld& world = *worldObj;
        Populate(world);
        ASSERT_EQ(world.WriteWorldFile("WHOLE.VLK", 1, binary, 0), 1);
        const std::string whole = root.Read("WHOLE.VLK");
        // Every cut before the end marker is refused with a word in the log.
        const size_t end = whole.find("EndMarker");
        ASSERT_NE(end, std::string::npos);
        // Takes about 97 cuts spread evenly over the file, starting with an empty one. With the
        // marker at 9700 the step is 100 and the cuts are 0, 100 and so on up to 9600. The lower
        // limit of 1 keeps the loop moving when the marker comes before byte 97.
        for (size_t cut = 0; cut < end; cut += std::max<size_t>(1, end / 97)) {
            SCOPED_TRACE(std::to_string(binary) + " cut " + std::to_string(cut));
            root.Write("CUT.VLK", whole.substr(0, cut));
            LogCapture log;
            Obj<zCWorld> readObj;
            zCWorld& read = *readObj;
            EXPECT_EQ(read.OpenWorldFile("CUT.VLK", 0), 0);
            EXPECT_GT(log.Count("Fault:"), 0);
            EXPECT_EQ(read.GetGlobalVobTree()->GetFirstChild(), nullptr) << "nothing half read is kept";
            // Each problem in the log must name the file, so that a message from deep inside the
            // reader can still be traced to the file that caused it.
            EXPECT_EQ(log.ProblemsNotNaming({"CUT.VLK"}), std::vector<std::string>());
        }
    }
}

// A world whose archive body is written by the test, to forge damage that
// the writer itself never makes.
class ForgedWorld : public zCWorld {
public:
    // Replaces only the contents; the header is still written by WriteWorldFile, so the forged
    // file looks genuine up to its chunks. The body must be set before saving, as calling an empty
    // function throws.
    void WriteToArchive(zCArchiver& arc) override { body(arc); }
    std::function<void(zCArchiver&)> body;
};

TEST_F(WorldFileTest, DamagedWorldFilesFailAndLeaveTheWorldAsItWas) {
    auto vob = [](zCArchiver& arc) {
        Obj<zCVob> v;
        (*v).AssignName("FORGED");
        arc.WriteObject(&*v);
    };
    auto end = [](zCArchiver& arc) {
        arc.WriteChunkStart("EndMarker", 0);
        arc.WriteChunkEnd();
    };
    // The result captures by copy, because it is kept in the table long after this call has
    // returned. A proper end marker follows each forged tree, so the damage inside the tree is the
    // only thing wrong with the file.
    auto tree = [&](std::function<void(zCArchiver&)> inside) {
        return [=](zCArchiver& arc) {
            arc.WriteChunkStart("VobTree", 0);
            inside(arc);
            arc.WriteChunkEnd();
            end(arc);
        };
    };
    // The size the block claims and the bytes it really gets are set apart. With 0 bytes the data
    // entry is left out altogether, so a size of 0x3fffffff promises about one gigabyte that is
    // not there.
    auto level = [&](int size, int written) {
        return [=](zCArchiver& arc) {
            arc.WriteChunkStart("MeshAndBsp", 0);
            arc.WriteIntEntry("size", size);
            const std::string junk(written, '\x5a');
            if (written) arc.WriteRawEntry("data0", junk.data(), written);
            arc.WriteChunkEnd();
            end(arc);
        };
    };
    struct Forgery {
        const char* what;
        std::function<void(zCArchiver&)> body;
    };
    // The entry childs0 counts the vobs at the top and childs1 the children of the first vob. The
    // huge counts are followed by one vob at most, so a reader must not reserve memory or loop on
    // the strength of the number alone.
    const Forgery forgeries[] = {
        {"negative top count", tree([](zCArchiver& arc) { arc.WriteIntEntry("childs0", -1); })},
        {"negative child count", tree([&](zCArchiver& arc) {
             arc.WriteIntEntry("childs0", 1);
             vob(arc);
             arc.WriteIntEntry("childs1", -3);
         })},
        {"huge top count", tree([&](zCArchiver& arc) {
             arc.WriteIntEntry("childs0", 0x7fffffff);
             vob(arc);
             arc.WriteIntEntry("childs1", 0);
         })},
        {"huge child count", tree([&](zCArchiver& arc) {
             arc.WriteIntEntry("childs0", 1);
             vob(arc);
             arc.WriteIntEntry("childs1", 1000000000);
         })},
        {"reference out of range", tree([](zCArchiver& arc) {
             arc.WriteIntEntry("childs0", 1);
             // Refers to object 57 in an archive where no object has been written before it.
             arc.WriteChunkStart("", zARC_CLASS_REFERENCE, 0, 57);
             arc.WriteChunkEnd();
             arc.WriteIntEntry("childs1", 0);
         })},
        {"huge level block", level(0x3fffffff, 0)},
        {"negative level block", level(-7, 0)},
        {"level block of junk", level(64, 64)},
        {"no end marker",
         [](zCArchiver& arc) {
             // The tree is valid and empty here. Only the missing end marker makes the file
             // damaged.
             arc.WriteChunkStart("VobTree", 0);
             arc.WriteIntEntry("childs0", 0);
             arc.WriteChunkEnd();
         }},
    };
    struct Mode {
        const char* name;
        int saveMode, binary;
    };
    const Mode modes[] = {{"ASCII", 1, 0}, {"BINARY", 0, 1}, {"BIN_SAFE", 1, 1}};
    auto check = [&](const std::string& file, const std::string& trace) {
        SCOPED_TRACE(trace);
        // The populated round shows that a failed load keeps the objects and waypoints that were
        // there; the empty round shows that nothing from the file is left in a new world.
        for (const bool populated : {true, false}) {
            Obj<zCWorld> worldObj;
            zCWorld& world = *worldObj;
            if (populated) Populate(world);
            const std::string treeBefore = TreeText(world.GetGlobalVobTree());
            const int waypointsBefore = world.GetWayNet()->GetNumWaypoints();
            LogCapture log;
            EXPECT_EQ(world.OpenWorldFile(file.c_str(), 0), 0);
            // The summary line must come exactly once, however many errors the reader met on its
            // way out.
            EXPECT_EQ(log.Count("world file damaged: " + file), 1) << Joined(log);
            EXPECT_EQ(log.ProblemsNotNaming({file}), std::vector<std::string>());
            EXPECT_EQ(TreeText(world.GetGlobalVobTree()), treeBefore);
            EXPECT_EQ(world.GetWayNet()->GetNumWaypoints(), waypointsBefore);
            EXPECT_EQ(world.GetCompiled(), 0);
            EXPECT_FALSE(world.IsLoaded());
        }
    };
    for (const Mode& mode : modes) {
        for (const Forgery& forgery : forgeries) {
            Obj<ForgedWorld> forgedObj;
            (*forgedObj).body = forgery.body;
            // The save itself succeeds, since the writer does not judge what the body puts in. The
            // next line confirms that the file has the format meant for this round.
            ASSERT_EQ((*forgedObj).WriteWorldFile("FORGED.VLK", mode.saveMode, mode.binary, 0), 1);
            ASSERT_NE(root.Read("FORGED.VLK").find(mode.name), std::string::npos);
            check("FORGED.VLK", std::string(mode.name) + ": " + forgery.what);
        }
        // A whole world cut at several points, the last inside its end.
        Obj<zCWorld> worldObj;
        Populate(*worldObj);
        ASSERT_EQ((*worldObj).WriteWorldFile("WHOLE.VLK", mode.saveMode, mode.binary, 0), 1);
        const std::string whole = root.Read("WHOLE.VLK");
        // The cuts are fractions of the file's length, so they fall in different chunks in each
        // format. For a file of 10000 bytes they come after 3000, 5000, 8000 and 9700.
        for (const double at : {0.3, 0.5, 0.8, 0.97}) {
            root.Write("CUT.VLK", whole.substr(0, size_t(double(whole.size()) * at)));
            check("CUT.VLK", std::string(mode.name) + " cut at " + std::to_string(at));
        }
    }
}

TEST_F(WorldFileTest, UnreadableEntryStillConsumesItsChildren) {
    std::string text = ReadHostFile(FixturePath("world_min.vlk"));
    // B becomes a class nobody knows: its child C is kept under A.
    const size_t b = text.find("[% zCVob 52224 3]");
    ASSERT_NE(b, std::string::npos);
    // Skips the three characters "[% " and replaces the five of the class name with five others.
    // The text keeps its length, so everything behind the name stays at its old offset.
    text.replace(b + 3, 5, "zNone");
    root.Write("BROKEN.VLK", text);
    LogCapture log;
    Obj<zCWorld> worldObj;
    zCWorld& world = *worldObj;
    ASSERT_EQ(world.OpenWorldFile("BROKEN.VLK", 0), 1);
    // The way net comes after the tree in the file. That it is complete shows that the reader did
    // not lose its place at the unknown object.
    EXPECT_EQ(world.GetWayNet()->GetNumWaypoints(), 2);
    EXPECT_EQ(TreeText(world.GetGlobalVobTree()), "A(C),LEVEL");
}

// ---- the vob's packed form ----------------------------------------------------------------------------

float F(const uint8_t* p) {
    // Fields in the record start at odd offsets such as 75 and 79. Copying the bytes avoids
    // reading a float through a misaligned pointer.
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

TEST(VobArchiveTest, FreshVobPackedRecordLayout) {
    Obj<zCVob> vobObj;
    zCVob& vob = *vobObj;
    // The record starts with 18 floats: six for the box from 0, three for the position from 24 and
    // nine for the rotation from 36, whose diagonal lies at 36, 52 and 68. Three bytes of flags at
    // 72 to 74 follow, then floats at 75 and 79.
    uint8_t record[zVOB_PACKED_SIZE];
    vob.GetPackedRecord(record);
    struct Field {
        int offset;
        float value;
    };
    // Box zero, position zero, identity rotation, default strengths.
    const Field floats[] = {{0, 0},  {4, 0},  {8, 0},  {12, 0}, {16, 0}, {20, 0}, {24, 0}, {28, 0}, {32, 0}, {36, 1},
                            {40, 0}, {44, 0}, {48, 0}, {52, 1}, {56, 0}, {60, 0}, {64, 0}, {68, 1}, {75, 0}, {79, 1}};
    for (const Field& f : floats) EXPECT_EQ(F(record + f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(record[72], 0x01);  // showVisual only
    EXPECT_EQ(record[73], 0x00);  // nothing follows
    EXPECT_EQ(record[74], 0x04);  // zbias 1

    vob.SetVisualCamAlign(zVISUAL_CAMALIGN_FULL);
    vob.SetCollDetStat(true);
    vob.SetStaticVob(true);
    vob.SetDynShadow(zDYN_SHADOW_TYPE_BLOB);
    vob.SetIsAmbient(true);
    vob.AssignName("N");
    vob.trafoOSToWS.SetPosition(zVECTOR3(1, 2, 3));
    vob.GetPackedRecord(record);
    // The alignment is the value 2 in two bits, so it is shifted by one; with the single bits the
    // byte comes to 0x6d.
    EXPECT_EQ(record[72], 0x01 | 2 << 1 | 1 << 3 | 1 << 5 | 1 << 6);
    EXPECT_EQ(record[73], 0x02);
    // The bias of 1 sits from bit 2 upwards and takes five bits, so it still gives 0x04. The added
    // 0x80 is the bit just above that field.
    EXPECT_EQ(record[74], 0x04 | 0x80);
    EXPECT_EQ(F(record + 24), 1.0f);
    EXPECT_EQ(F(record + 32), 3.0f);
}

TEST(VobArchiveTest, PackedAndVerboseFormsRoundTrip) {
    // Three formats, each as a savegame and not, make six round trips. The reader is told neither;
    // it takes both from the buffer.
    for (const int mode : {zARC_MODE_BINARY, zARC_MODE_BIN_SAFE, zARC_MODE_ASCII}) {
        for (const int savegame : {0, 1}) {
            SCOPED_TRACE(std::to_string(mode) + " savegame " + std::to_string(savegame));
            LogCapture log;
            auto* vob = new zCVob();
            vob->AssignName("V");
            vob->SetVisualCamAlign(zVISUAL_CAMALIGN_FULL);
            vob->SetCollDetDyn(true);
            vob->trafoOSToWS.SetPosition(zVECTOR3(4, 5, 6));
            vob->SetOnTimer(250.0f);
            vob->EnablePhysics(true);
            vob->GetPhysicsBody()->SetVelocity(zVECTOR3(0, -30, 0));
            vob->SetZBias(37);  // 5 bits in the packed form
            zCBuffer buffer(1024);
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, savegame, 0);
            arc->WriteObject("vob", vob);
            arc->Close();
            arc->Release();
            vob->Release();
            // Writing leaves the position at the end of the data, so the buffer is rewound before
            // a reader is opened on it. The written vob has been released by then, and the reader
            // has to build a new one.
            buffer.Rewind();
            arc = zarcFactory.OpenReadBuffer(buffer);
            ASSERT_NE(arc, nullptr);
            auto* read = arc->ReadObjectAs<zCVob>("vob");
            arc->Close();
            arc->Release();
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->GetObjectName(), zSTRING("V"));
            EXPECT_EQ(read->GetVisualCamAlign(), zVISUAL_CAMALIGN_FULL);
            EXPECT_TRUE(read->GetCollDetDyn());
            EXPECT_EQ(read->GetWorldPos(), zVECTOR3(4, 5, 6));
            // The timer travels only in savegames, relative on disk.
            EXPECT_EQ(read->IsOnTimer(), savegame == 1);
            if (savegame) {
                EXPECT_FLOAT_EQ(read->GetNextOnTimer(), ztimer.totalMillis + 250.0f);
            }
            // Physics and its body come back from savegames only.
            EXPECT_EQ(read->GetPhysicsEnabled(), savegame == 1);
            if (savegame) {
                ASSERT_NE(read->PeekPhysicsBody(), nullptr);
                EXPECT_EQ(read->PeekPhysicsBody()->GetVelocity(), zVECTOR3(0, -30, 0));
            }
            // A savegame is packed even in text, so only plain ASCII keeps the full bias. Five
            // bits hold 0 to 31, and 37 (binary 100101) loses its top bit and comes back as 5.
            const bool packed = savegame || mode != zARC_MODE_ASCII;
            EXPECT_EQ(read->GetZBias(), packed ? 37 & 31 : 37);
            read->Release();
            EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
        }
    }
}

// An effect read with its object is part of the level: with no particle
// left and none coming it keeps its object in the world, where a fresh one
// would end.
TEST(VobArchiveTest, ParticleEffectReadFromAnArchiveNeverFinishes) {
    // The control case: the same two calls on an effect that was never archived do finish it.
    // Without this the check on the loaded effect could pass for the wrong reason.
    auto* fresh = new zCParticleFX();
    fresh->StopEmitting();
    fresh->ProcessParticles();
    EXPECT_TRUE(fresh->IsVisualFinished());
    fresh->Release();
    for (const int mode : {zARC_MODE_BIN_SAFE, zARC_MODE_ASCII}) {  // packed and verbose
        SCOPED_TRACE(mode);
        LogCapture log;
        auto* vob = new zCVob();
        vob->AssignName("FIRE");
        auto* effect = new zCParticleFX();
        vob->SetVisual(effect);
        effect->Release();
        zCBuffer buffer(1024);
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, 0);
        arc->WriteObject("vob", vob);
        arc->Close();
        arc->Release();
        vob->Release();
        buffer.Rewind();
        arc = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(arc, nullptr);
        auto* read = arc->ReadObjectAs<zCVob>("vob");
        arc->Close();
        arc->Release();
        ASSERT_NE(read, nullptr);
        auto* readEffect = zDYNAMIC_CAST<zCParticleFX>(read->GetVisual());
        ASSERT_NE(readEffect, nullptr);
        Obj<zCWorld> worldObj;
        zCWorld& world = *worldObj;
        // The loaded vob is put into a world so that the test can see it stay there. The world
        // takes its own reference, so the one from reading is released separately after the vob
        // has been detached.
        world.InsertVob(read);
        readEffect->StopEmitting();
        readEffect->ProcessParticles();
        EXPECT_FALSE(readEffect->IsVisualFinished());
        EXPECT_EQ(read->GetHomeWorld(), &world);
        world.DetachVob(read);
        read->Release();
        EXPECT_EQ(log.Count("Fault:"), 0) << Joined(log);
    }
}

}  // namespace

// Writes the seeds of the world-file fuzz target (run by hand with
// WORLD_SEEDS_OUT set to the output folder); the text fixture was cut from
// the first of them.
TEST_F(WorldFileTest, SeedSource) {
    // Without the variable the test is skipped, so a normal run writes nothing outside the
    // temporary root.
    const char* out = std::getenv("WORLD_SEEDS_OUT");
    if (!out) GTEST_SKIP();
    Ground ground;
    ground.AddSquare(0, 100);
    Obj<TestWorld> worldObj;
    TestWorld& world = *worldObj;
    Populate(world);
    // The timer is stored in savegames only, so it gives the two savegame seeds an entry that the
    // others lack.
    world.LookupVobByName("D")->SetOnTimer(100.0f);
    ASSERT_EQ(world.WriteWorldFile("ASCII.VLK", 1, 0, 0), 1);
    ASSERT_EQ(world.WriteWorldFile("BIN_SAFE.VLK", 1, 1, 0), 1);
    ASSERT_EQ(world.WriteWorldFile("SAVE_BINARY.VLK", 0, 1, 0), 1);
    ASSERT_EQ(world.WriteWorldFile("SAVE_ASCII.VLK", 0, 0, 0), 1);
    ASSERT_EQ(world.ExportVobSubtree("SUBTREE.VLK", world.LookupVobByName("A"), 1, 0), 1);
    // The order matters from here on: the files above were written while the world was not
    // compiled, and those written next hold a level block. The tree is cleared again before the
    // effect is added.
    zCBspTreeTestAccess::BuildFlat(*world.GetBspTree(), ground.Polys());
    world.MarkCompiled();
    ASSERT_EQ(world.WriteWorldFile("COMPILED_BIN_SAFE.VLK", 1, 1, 0), 1);
    ASSERT_EQ(world.WriteWorldFile("COMPILED_ASCII.VLK", 1, 0, 0), 1);
    ASSERT_EQ(world.WriteWorldFile("STATIC.VLK", 3, 1, 0), 1);
    world.GetBspTree()->ClearTree();
    // An effect object in the tree.
    auto* effect = new zCParticleFX();
    AddVob(world, "FIRE", nullptr, zVECTOR3(3, 1, 2))->SetVisual(effect);
    effect->Release();
    ASSERT_EQ(world.WriteWorldFile("PARTICLE_ASCII.VLK", 1, 0, 0), 1);
    ASSERT_EQ(world.WriteWorldFile("PARTICLE_BIN_SAFE.VLK", 1, 1, 0), 1);
    // The files are copied out one by one because the temporary root is deleted together with the
    // fixture. A seed added above must be listed here too, or it is lost.
    for (const char* name :
         {"ASCII.VLK", "BIN_SAFE.VLK", "SAVE_BINARY.VLK", "SAVE_ASCII.VLK", "SUBTREE.VLK", "COMPILED_BIN_SAFE.VLK",
          "COMPILED_ASCII.VLK", "STATIC.VLK", "PARTICLE_ASCII.VLK", "PARTICLE_BIN_SAFE.VLK"})
        std::ofstream(std::string(out) + "/" + name, std::ios::binary) << root.Read(name);
}

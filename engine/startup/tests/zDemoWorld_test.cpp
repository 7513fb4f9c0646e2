// The demo level's world file, end to end: the engine started on a copy of
// the checked-in data root loads the binary-safe world through the normal
// loader, holds the objects the generator recorded, runs its frames (the
// door opens on its trigger, the falling crate comes to rest on the terrain)
// and draws the level through the OpenGL renderer, with sample pixels as
// stored. A world saved in any archive mode reads back the same.
#include "engine/audio/zMusic.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/render/zVobLightSet.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/tests/zMenu_testsupport.h"
#include "engine/ui/zMenu.h"
#include "engine/world/zMover.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace stdfs = std::filesystem;

namespace {

// The generator's record: "VOBS class count [engine class]", "WAYPOINTS n",
// "WAYS n", "POLYGONS n".
struct WorldRecord {
    std::map<std::string, int> vobs;
    int waypoints = -1, ways = -1, polygons = -1;
};

WorldRecord ReadWorldRecord(const stdfs::path& file) {
    WorldRecord record;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "VOBS") {
            std::string name, engineClass;
            int count = 0;
            words >> name >> count;
            // Objects of a class of the game read as their engine class here.
            if (words >> engineClass && !zCClassDef::FindClass(zSTRING(name.c_str()))) name = engineClass;
            record.vobs[name] += count;
        } else if (kind == "WAYPOINTS") {
            words >> record.waypoints;
        } else if (kind == "WAYS") {
            words >> record.ways;
        } else if (kind == "POLYGONS") {
            words >> record.polygons;
        }
    }
    return record;
}

struct ClassCounter : zCVobCallback {
    std::map<std::string, int> byClass;
    void HandleVob(zCVob* vob, void*) override {
        if (vob && !vob->GetDontWriteIntoArchive()) ++byClass[vob->GetClassDescriptor()->GetClassName().c_str()];
    }
};

std::map<std::string, int> CountByClass(zCWorld& world) {
    ClassCounter counter;
    world.WalkVobTree(counter, nullptr);
    return counter.byClass;
}

// Everything a vob writes into an archive, as text: two vobs with the same
// text have the same properties.
std::string PropertiesText(zCObject* object) {
    zCBuffer buffer(4096);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII_PROPS, 0, zARC_FLAG_BRIEF_HEADER);
    if (!arc) return "";
    arc->WriteObject(object);
    arc->Close();
    arc->Release();
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// The text without the mover's key frame group: the properties mode is the
// editor's view of an object's settings and carries no key frame data.
std::string WithoutKeyframes(const std::string& text) {
    const size_t begin = text.find("\tKeyframe=groupBegin:");
    const size_t end = text.find("\tKeyframe=groupEnd:");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return text;
    return text.substr(0, begin) + text.substr(end);
}

struct NamedVobs : zCVobCallback {
    std::map<std::string, zCVob*> byName;
    void HandleVob(zCVob* vob, void*) override {
        if (vob && !vob->GetDontWriteIntoArchive()) byName[vob->GetObjectName().c_str()] = vob;
    }
};

// Writes the world as a compiled world (save mode 1) in any archive mode.
bool SaveWorldAs(zCWorld& world, const zSTRING& name, int mode) {
    if (mode == zARC_MODE_BIN_SAFE) return world.WriteWorldFile(name, 1, 1, 0) == 1;
    if (mode == zARC_MODE_ASCII) return world.WriteWorldFile(name, 1, 0, 0) == 1;
    // The modes the writer offers no switch for go through the archiver as
    // the writer does.
    zworldFile.saveLevelMeshes = 0;
    zworldFile.saveMode = 1;
    zworldFile.writeRoot = world.GetGlobalVobTree();
    zworldFile.writeWaynet = 1;
    zoptions->ChangeDir(DIR_WORLD);
    bool written = false;
    if (zCArchiver* arc = zarcFactory.OpenWriteFile(name, mode, 0)) {
        arc->WriteObject(&world);
        arc->Close();
        written = !arc->IsDamaged();
        arc->Release();
    }
    zworldFile.writeRoot = nullptr;
    return written;
}

// The level, data and renderer without the start-up.
class DemoWorldFileTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zCVisual::InitVisualClasses();
        // The torches' flames are effects of the particle script.
        zCParticleFX::InitParticleSystem();
        record = ReadWorldRecord(root / "_WORK" / "DATA" / "DEMOWORLD.TXT");
    }
    void TearDown() override {
        zCParticleFX::CleanupParticleSystem();
        zCVisual::CleanupVisualClasses();
        DemoRootTest::TearDown();
    }

    WorldRecord record;
};

// The whole engine started on a copy of the data root, as the game starts:
// with its own system scripts, no compiled scripts and no caches.
class DemoWorldEngineTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
        record = ReadWorldRecord(root / "_WORK" / "DATA" / "DEMOWORLD.TXT");
    }
    WorldRecord record;
};

// The colour of a pixel of the last frame.
zRGBA PixelAt(int x, int y) {
    zTRndBufferDesc desc;
    if (zrenderer->Vid_Lock(desc) != 1) return zRGBA(0, 0, 0, 0);
    uint32_t p = 0;
    if (desc.buffer) std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
    zrenderer->Vid_Unlock();
    return zRGBA(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255);
}

// A camera position with the pixels it must show: a point on the screen
// (in the fraction of its width and height) and the colour stored for it.
struct Sample {
    const char* what;
    float fx, fy;
    int r, g, b;
};

struct View {
    const char* name;
    zVECTOR3 eye, lookAt;
    std::vector<Sample> samples;
};

// Colours of llvmpipe's pictures of the checked-in level; a change of the
// level, its light or the renderer's arithmetic shows here.
constexpr int kTolerance = 24;

}  // namespace

TEST_F(DemoWorldFileTest, TheBinarySafeWorldHoldsTheRecordedObjectsAndReadsBackTheSameInEveryMode) {
    ASSERT_FALSE(record.vobs.empty());
    auto* world = new zCWorld;
    ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
    EXPECT_EQ(log->CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log->Lines());
    EXPECT_EQ(world->GetCompiled(), 1);
    EXPECT_EQ(world->GetBspTree()->GetMesh()->GetNumPoly(), record.polygons);
    EXPECT_EQ(CountByClass(*world), record.vobs);
    EXPECT_EQ(world->GetWayNet()->GetNumWaypoints(), record.waypoints);
    EXPECT_EQ(world->GetWayNet()->GetNumWays(), record.ways);
    // The text copy is the same world.
    {
        auto* text = new zCWorld;
        ASSERT_EQ(text->OpenWorldFile("DEMOLEVEL_ASCII.VLK", 0), 1);
        EXPECT_EQ(CountByClass(*text), record.vobs);
        EXPECT_EQ(text->GetBspTree()->GetMesh()->GetNumPoly(), record.polygons);
        text->Release();
    }

    NamedVobs before;
    world->WalkVobTree(before, nullptr);
    ASSERT_EQ(static_cast<int>(before.byName.size()), world->GetVobCount()) << "vob names are unique";
    std::map<std::string, std::string> properties;
    for (const auto& [name, vob] : before.byName) properties[name] = PropertiesText(vob);

    struct Mode {
        int mode;
        const char* file;
    };
    const Mode modes[] = {{zARC_MODE_BINARY, "AGAIN_BINARY.VLK"},
                          {zARC_MODE_BIN_SAFE, "AGAIN_BINSAFE.VLK"},
                          {zARC_MODE_ASCII, "AGAIN_ASCII.VLK"},
                          {zARC_MODE_ASCII_PROPS, "AGAIN_PROPS.VLK"}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.file);
        ASSERT_TRUE(SaveWorldAs(*world, m.file, m.mode));
        testsupport::LogCapture readLog;
        auto* again = new zCWorld;
        ASSERT_EQ(again->OpenWorldFile(m.file, 0), 1);
        EXPECT_EQ(readLog.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(readLog.Lines());
        EXPECT_EQ(again->GetCompiled(), 1);
        EXPECT_EQ(CountByClass(*again), record.vobs);
        EXPECT_EQ(again->GetWayNet()->GetNumWaypoints(), record.waypoints);
        EXPECT_EQ(again->GetWayNet()->GetNumWays(), record.ways);
        zCBspTree* a = world->GetBspTree();
        zCBspTree* b = again->GetBspTree();
        EXPECT_EQ(b->GetNumNodes(), a->GetNumNodes());
        EXPECT_EQ(b->GetNumLeafs(), a->GetNumLeafs());
        ASSERT_EQ(b->GetMesh()->GetNumPoly(), a->GetMesh()->GetNumPoly());
        for (int i = 0; i < a->GetMesh()->GetNumPoly(); i += 37) {
            zCPolygon* pa = a->GetMesh()->Poly(i);
            zCPolygon* pb = b->GetMesh()->Poly(i);
            ASSERT_EQ(pb->GetNumVertices(), pa->GetNumVertices()) << i;
            EXPECT_EQ(pb->GetVertex(0), pa->GetVertex(0)) << i;
            EXPECT_EQ(pb->GetMaterial()->GetObjectName(), pa->GetMaterial()->GetObjectName()) << i;
            EXPECT_EQ(pb->GetFeature(0)->staticLight, pa->GetFeature(0)->staticLight) << i;
        }
        NamedVobs after;
        again->WalkVobTree(after, nullptr);
        ASSERT_EQ(after.byName.size(), before.byName.size());
        for (const auto& [name, vob] : after.byName) {
            ASSERT_TRUE(properties.count(name)) << name;
            if (m.mode == zARC_MODE_ASCII_PROPS)
                EXPECT_EQ(WithoutKeyframes(PropertiesText(vob)), WithoutKeyframes(properties[name])) << name;
            else EXPECT_EQ(PropertiesText(vob), properties[name]) << name;
        }
        again->Release();
    }
    world->Release();
}

TEST_F(DemoWorldEngineTest, LoadedWorldRunsItsFramesAndDrawsTheStoredPictures) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        auto* engine = new zCEngine();
        ASSERT_EQ(StartEngine(window), 1);
        {
            testsupport::LogCapture loadLog;
            auto* world = new zCWorld;
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            EXPECT_EQ(loadLog.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(loadLog.Lines());
            EXPECT_EQ(CountByClass(*world), record.vobs);
            EXPECT_EQ(world->GetBspTree()->GetMesh()->GetNumPoly(), record.polygons);

            auto* eye = new zCVob;
            eye->AssignName("DEMO_CAMERA");
            eye->SetDontWriteIntoArchive(true);
            eye->SetCollDet(false);
            world->InsertVob(eye);
            zCViewCamera camera;
            camera.BindView(zCViewBase::screen);
            camera.SetFarClipDistance(8000.0f);
            camera.SetCameraVob(eye);
            int width = 0, height = 0, x0 = 0, y0 = 0;
            zCViewBase::screen->GetPixelRect(x0, y0, width, height);
            ASSERT_GT(width, 0);

            const auto frame = [&](float millis) {
                ztimer.SetFrameTime(millis);
                zrenderer->StartFrame();
                zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
                world->Render(camera);
                zrenderer->FlushAlphaSortQueue();
                zrenderer->FinishFrame();
            };
            const auto look = [&](const View& view) {
                eye->SetWorldPos(view.eye);
                zVECTOR3 dir = view.lookAt - view.eye;
                dir.Normalize();
                eye->FaceDirection(dir);
                frame(0.0f);
                frame(0.0f);
                for (const Sample& s : view.samples) {
                    const zRGBA c =
                        PixelAt(static_cast<int>(s.fx * (width - 1)), static_cast<int>(s.fy * (height - 1)));
                    SCOPED_TRACE(std::string(view.name) + ": " + s.what);
                    EXPECT_NEAR(c.r, s.r, kTolerance) << int(c.r) << " " << int(c.g) << " " << int(c.b);
                    EXPECT_NEAR(c.g, s.g, kTolerance) << int(c.r) << " " << int(c.g) << " " << int(c.b);
                    EXPECT_NEAR(c.b, s.b, kTolerance) << int(c.r) << " " << int(c.g) << " " << int(c.b);
                }
            };

            // The room seen from its south end: the door in the north wall,
            // the floor below, the lit west wall.
            const View roomDoorClosed{"room, door closed",
                                      zVECTOR3(0, 120, -350),
                                      zVECTOR3(0, 100, 400),
                                      {{"door", 0.5f, 0.5f, 72, 46, 24}, {"floor", 0.5f, 0.95f, 116, 65, 36}}};
            // The west wall beside its torch (objects are drawn: the torch
            // stands in the middle of this view).
            const View westWall{
                "west wall", zVECTOR3(100, 150, 0), zVECTOR3(-400, 150, 0), {{"lit wall", 0.25f, 0.5f, 123, 120, 117}}};
            // The terrain from the corridor's mouth: sky above the hills,
            // grass below.
            const View outdoors{"outdoors",
                                zVECTOR3(0, 250, 1400),
                                zVECTOR3(0, 400, 3000),
                                {{"sky", 0.5f, 0.05f, 101, 136, 199}, {"grass", 0.5f, 0.9f, 66, 152, 41}}};
            look(roomDoorClosed);
            look(westWall);
            look(outdoors);

            // The frames: the door's trigger fires, the crate falls.
            auto* door = dynamic_cast<zCMover*>(world->LookupVobByName("DOOR"));
            auto* trigger = dynamic_cast<zCTrigger*>(world->LookupVobByName("DOOR_TRIGGER"));
            zCVob* crate = world->LookupVobByName("CRATE_FALLING");
            ASSERT_NE(door, nullptr);
            ASSERT_NE(trigger, nullptr);
            ASSERT_NE(crate, nullptr);
            EXPECT_EQ(door->GetMoverState(), zMOVER_STATE_CLOSED);
            const float doorClosedY = door->GetWorldPos().y;
            const zVECTOR3 cratePos = crate->GetWorldPos();
            ASSERT_EQ(world->RayCastNearest(cratePos, zVECTOR3(0, -5000, 0), nullptr, zTRACERAY_VOB_IGNORE), 1);
            const float ground = world->GetTraceRayReport().foundIntersection.y;
            ASSERT_LT(ground, cratePos.y);
            eye->SetWorldPos(zVECTOR3(0, 120, -350));
            // A world file keeps no motion: the game wakes the crate's
            // physics when it lets it fall.
            crate->EnablePhysics(true);
            ASSERT_NE(crate->GetPhysicsBody(), nullptr);
            crate->ChangeSleepMode(zVOB_AWAKE);
            // The figure walks on the spot.
            zCVob* figure = world->LookupVobByName("FIGURE");
            ASSERT_NE(figure, nullptr);
            auto* model = dynamic_cast<zCModel*>(figure->GetVisual());
            ASSERT_NE(model, nullptr);
            ASSERT_GE(model->ResolveAniName("S_WALK"), 0);
            ASSERT_GE(model->ResolveAniName("S_IDLE"), 0);
            zCModelNodeState* thigh = model->FindNodeByName("BIP01 L THIGH");
            ASSERT_NE(thigh, nullptr);
            figure->ChangeSleepMode(zVOB_AWAKE);
            model->PlayAniByName("S_WALK");
            trigger->OnTrigger(nullptr, nullptr);
            float lowest = 1e9f;
            float swingMin = 1e9f, swingMax = -1e9f;
            for (int i = 0; i < 300; ++i) {
                frame(1000.0f / 30.0f);
                lowest = std::min(lowest, crate->GetBBox3DWorld().mins.y);
                // The thigh's forward axis leans as the leg swings.
                const float lean = thigh->trafo.GetAxisY().z;
                swingMin = std::min(swingMin, lean);
                swingMax = std::max(swingMax, lean);
            }
            EXPECT_GE(model->GetNumActiveAnis(), 1);
            EXPECT_GT(swingMax - swingMin, 0.5f) << swingMin << " " << swingMax;
            EXPECT_EQ(door->GetMoverState(), zMOVER_STATE_OPEN);
            EXPECT_NEAR(door->GetWorldPos().y, doorClosedY + 195.0f, 1.0f);
            // The crate fell and lies on the terrain, never below it.
            EXPECT_LT(crate->GetWorldPos().y, cratePos.y - 100.0f);
            EXPECT_GE(lowest, ground - 2.0f);
            EXPECT_NEAR(crate->GetBBox3DWorld().mins.y, ground, 12.0f);
            const zVECTOR3 rest = crate->GetWorldPos();
            frame(1000.0f / 30.0f);
            EXPECT_NEAR((crate->GetWorldPos() - rest).Length(), 0.0f, 0.5f);

            const View roomDoorOpen{"room, door open",
                                    zVECTOR3(0, 120, -350),
                                    zVECTOR3(0, 100, 400),
                                    {{"hill through the doorway", 0.5f, 0.5f, 47, 115, 29}}};
            look(roomDoorOpen);

            camera.SetCameraVob(nullptr);
            zCViewCamera::activeCam = nullptr;
            eye->Release();
            world->Release();
        }
        ASSERT_EQ(StopEngine(), 1);
        delete engine;
        DestroyApplicationWindow();
    });
}

namespace {

// The engine started as the game starts it: the window switch only, sound
// and music on (here on the loopback output).
void StartAsTheGame() {
    ParseCommandLine("-zwindow");
    ASSERT_TRUE(CreateApplicationWindow(true));
    void* window = plat::MainWindowHandle();
    ASSERT_EQ(StartEngine(window), 1);
}

void StopAsTheGame() {
    ASSERT_EQ(StopEngine(), 1);
    DestroyApplicationWindow();
}

// Root mean square of the loopback output over the next milliseconds, the
// music advanced as a frame loop advances it.
float RenderedLevel(int millis) {
    const int rate = zCSndSys_MSS::GetActive()->GetOutputRate();
    const int step = 20;
    std::vector<float> buffer(static_cast<size_t>(rate / 1000 * step * 2));
    double sum = 0;
    size_t count = 0;
    for (int t = 0; t < millis; t += step) {
        ztimer.SetFrameTime(static_cast<float>(step));
        zCSndSys_MSS::GetActive()->UpdateFrame();
        if (!plat::sound::Render(buffer.data(), static_cast<int>(buffer.size() / 2))) return -1.0f;
        for (float v : buffer) sum += static_cast<double>(v) * v;
        count += buffer.size();
    }
    return count ? static_cast<float>(std::sqrt(sum / static_cast<double>(count))) : 0.0f;
}

std::map<stdfs::path, std::string> FilesWithContents(const std::vector<stdfs::path>& files) {
    std::map<stdfs::path, std::string> out;
    for (const stdfs::path& f : files) out[f] = disktest::Slurp(f);
    return out;
}

// The load itself reads, converts and hands to the graphics device every
// texture the level draws, so that the first frame after it has none of
// that work left.
// The percentages a load shows.
class RecordedProgress : public zCWorldProgress {
public:
    void SetPercent(int percent) override { shown.push_back(percent); }
    void EnterSubRange(int, int) override { ++depth; }
    void LeaveSubRange() override { --depth; }
    std::vector<int> shown;
    int depth = 0;
};

// The textures of a level: its materials' and its lightmaps'.
std::set<zCTexture*> LevelTextures(zCWorld& world) {
    std::set<zCTexture*> textures;
    zCMesh* mesh = world.GetBspTree()->GetMesh();
    for (int i = 0; mesh && i < mesh->GetNumPoly(); ++i) {
        const zCPolygon* poly = mesh->Poly(i);
        if (poly->GetMaterial() && poly->GetMaterial()->GetTexture())
            textures.insert(poly->GetMaterial()->GetTexture());
        if (poly->GetLightMap() && poly->GetLightMap()->GetTexture())
            textures.insert(poly->GetLightMap()->GetTexture());
    }
    return textures;
}

TEST_F(DemoWorldEngineTest, TheLoadLeavesEveryLevelTextureConvertedLoadedAndOnTheDevice) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        auto* engine = new zCEngine();
        ASSERT_EQ(StartEngine(window), 1);
        {
            RecordedProgress progress;
            auto* world = new zCWorld;
            world->SetProgressBar(&progress);
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            world->SetProgressBar(nullptr);
            EXPECT_EQ(progress.depth, 0);
            ASSERT_FALSE(progress.shown.empty());
            EXPECT_EQ(progress.shown.back(), 100);

            const std::set<zCTexture*> textures = LevelTextures(*world);
            ASSERT_FALSE(textures.empty());
            // What the engine wrote: the compiled textures among it.
            std::set<std::string> written;
            for (const auto& file : demotest::EngineWrittenFiles(root)) written.insert(file.filename().string());
            bool sawLightmap = false, sawFile = false;
            for (zCTexture* texture : textures) {
                const std::string name = texture->GetObjectName().c_str();
                SCOPED_TRACE(name);
                EXPECT_EQ(texture->GetCacheState(), zRES_STATE_IN);
                // Loaded, and nothing of it waits for the device.
                auto* d3d = dynamic_cast<zCRnd_D3D*>(zrenderer);
                const auto device = texture->GetDeviceTexture();
                EXPECT_TRUE(texture->IsLoaded() && (!d3d || !device || d3d->GetDevice().IsTexturePrepared(device)));
                // A texture named after a file was converted from it.
                const size_t dot = name.rfind('.');
                if (dot == std::string::npos) {
                    sawLightmap = true;
                    continue;
                }
                sawFile = true;
                EXPECT_TRUE(written.count(name.substr(0, dot) + "-C.TEX")) << "no compiled texture written";
            }
            EXPECT_TRUE(sawFile);
            EXPECT_TRUE(sawLightmap);
            world->Release();
        }
        ASSERT_EQ(StopEngine(), 1);
        delete engine;
    });
}

}  // namespace

// A new user's first start on the shipped data: the system scripts are
// compiled from their sources and written, nothing is faulty; the next start
// loads what the first one wrote and compiles nothing.
TEST_F(DemoWorldEngineTest, AFreshRootStartsCleanlyAndTheNextStartLoadsWhatTheFirstCompiled) {
    ASSERT_TRUE(demotest::EngineWrittenFiles(root).empty());
    const stdfs::path compiled = root / "_WORK" / "DATA" / "SCRIPTS" / "_COMPILED";
    const char* const kScripts[] = {"MUSIC", "SFX", "PARTICLEFX", "MENU"};
    const auto start = [&](bool first) {
        enginetest::RunInChild([&] {
            testsupport::LogCapture log;
            StartAsTheGame();
            // What the game's start asks for next: the menus with their
            // sounds, then the level. The menu script calls functions the
            // game registers; stand-ins take their places here.
            zCMenu::CreateParser();
            menutest::RegisterGameMenuFunctionStandIns(*zCMenu::GetParser());
            zCMenu::Startup();
            for (const char* sound : {"MENU_BROWSE", "MENU_SELECT", "MENU_ESC"}) {
                zCSoundFX* effect = g_soundSystem->CreateSoundFromScript(sound);
                EXPECT_NE(effect, nullptr) << sound;
                if (effect) effect->Release();
            }
            auto* world = new zCWorld;
            EXPECT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            EXPECT_NE(zCParticleFX::FindEmitterDef("TORCH_FLAME"), nullptr);

            // The music plays through the sound output.
            ASSERT_NE(zCSndSys_MSS::GetActive(), nullptr);
            EXPECT_TRUE(zCSndSys_MSS::GetActive()->IsOutputOpen());
            int done = 0;
            zmusic->StartTheme("TERRAIN_DAY_STD", 0, &done);
            EXPECT_EQ(done, 1);
            EXPECT_GT(RenderedLevel(1500), 0.01f);
            world->Release();

            for (const char* script : kScripts) {
                const std::string compiling = std::string(script) + ".DAT is missing: compiling";
                EXPECT_EQ(log.Count(compiling), first ? 1 : 0) << script;
            }
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
            EXPECT_EQ(log.CountType(zERR_TYPE_FATAL), 0) << testing::PrintToString(log.Lines());
            EXPECT_EQ(log.Count("compiling"), first ? 4 : 0) << testing::PrintToString(log.Lines());
            StopAsTheGame();
        });
    };
    // The two starts run in children forked from this process (the engine
    // starts once per process), so that both see this root.
    GTEST_FLAG_SET(death_test_style, "fast");
    start(true);
    for (const char* script : kScripts) EXPECT_TRUE(stdfs::exists(compiled / (std::string(script) + ".DAT"))) << script;
    const auto written = FilesWithContents(demotest::EngineWrittenFiles(root));
    std::map<stdfs::path, stdfs::file_time_type> times;
    for (const auto& [file, bytes] : written) times[file] = stdfs::last_write_time(file);
    start(false);
    // The second start wrote no compiled script again.
    for (const char* script : kScripts) {
        const stdfs::path file = compiled / (std::string(script) + ".DAT");
        EXPECT_EQ(stdfs::last_write_time(file), times[file]) << script;
        EXPECT_EQ(disktest::Slurp(file), written.at(file)) << script;
    }
}

// The torches burn: the picture of the west torch with its flame has
// flame-coloured pixels above the torch that the same picture without the
// flame lacks.
TEST_F(DemoWorldEngineTest, TheTorchFlameBurns) {
    enginetest::RunInChild([&] {
        StartAsTheGame();
        {
            auto* world = new zCWorld;
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            zCVob* flame = world->LookupVobByName("TORCH_WEST_FLAME");
            ASSERT_NE(flame, nullptr);
            ASSERT_NE(dynamic_cast<zCParticleFX*>(flame->GetVisual()), nullptr);
            auto* eye = new zCVob;
            eye->SetDontWriteIntoArchive(true);
            eye->SetCollDet(false);
            world->InsertVob(eye);
            zCViewCamera camera;
            camera.BindView(zCViewBase::screen);
            camera.SetFarClipDistance(8000.0f);
            camera.SetCameraVob(eye);
            // From the room's middle straight at the flame: it is the middle
            // of the picture.
            const zVECTOR3 at = flame->GetWorldPos() + zVECTOR3(0, 10, 0);
            eye->SetWorldPos(at + zVECTOR3(200, 0, 0));
            eye->FaceDirection(zVECTOR3(-1, 0, 0));
            int x0 = 0, y0 = 0, width = 0, height = 0;
            zCViewBase::screen->GetPixelRect(x0, y0, width, height);
            ASSERT_GT(width, 0);

            const auto picture = [&] {
                for (int i = 0; i < 30; ++i) {
                    ztimer.SetFrameTime(1000.0f / 30.0f);
                    zrenderer->StartFrame();
                    zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
                    world->Render(camera);
                    zrenderer->FlushAlphaSortQueue();
                    zrenderer->FinishFrame();
                }
                // The middle half of the picture, read in one lock.
                std::vector<zRGBA> pixels;
                zTRndBufferDesc desc;
                if (zrenderer->Vid_Lock(desc) != 1 || !desc.buffer) return pixels;
                for (int y = height / 4; y < height * 3 / 4; ++y)
                    for (int x = width / 4; x < width * 3 / 4; ++x) {
                        uint32_t p = 0;
                        std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
                        pixels.emplace_back(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                            static_cast<uint8_t>(p), 255);
                    }
                zrenderer->Vid_Unlock();
                return pixels;
            };
            const std::vector<zRGBA> burning = picture();
            flame->SetShowVisual(false);
            const std::vector<zRGBA> out = picture();
            ASSERT_FALSE(burning.empty());
            ASSERT_EQ(burning.size(), out.size());
            int flamePixels = 0;
            for (size_t i = 0; i < burning.size(); ++i) {
                const zRGBA& b = burning[i];
                const zRGBA& o = out[i];
                const bool flameColoured = b.r >= 200 && b.r >= b.g && b.g > b.b + 30;
                if (flameColoured && b.r + b.g > o.r + o.g + 60) ++flamePixels;
            }
            EXPECT_GT(flamePixels, 80) << "of " << burning.size();

            camera.SetCameraVob(nullptr);
            zCViewCamera::activeCam = nullptr;
            eye->Release();
            world->Release();
        }
        StopAsTheGame();
    });
}

// The torches light the room: the level's compile gave every polygon of the
// room a lightmap, and the stone wall beside the west torch is clearly
// brighter than the same stone (the same part of the texture, 200 units
// along the wall) further from it. The viewer light is off for these
// pictures: it lights whatever faces the camera.
TEST_F(DemoWorldEngineTest, TheTorchesLightTheRoomWalls) {
    enginetest::RunInChild([&] {
        StartAsTheGame();
        {
            auto* world = new zCWorld;
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            zCMesh* level = world->GetBspTree()->GetMesh();
            int roomPolys = 0, roomLightmaps = 0;
            for (int i = 0; i < level->GetNumPoly(); ++i) {
                const zCPolygon* poly = level->Poly(i);
                if (!poly->IsSectorPoly() || poly->GetPortalKind() != 0) continue;
                ++roomPolys;
                if (poly->GetLightMap() && poly->GetLightMap()->GetTexture()) ++roomLightmaps;
            }
            EXPECT_GT(roomPolys, 0);
            EXPECT_EQ(roomLightmaps, roomPolys);

            zCBspTree::s_viewerLightRange = 0;
            auto* eye = new zCVob;
            eye->SetDontWriteIntoArchive(true);
            eye->SetCollDet(false);
            world->InsertVob(eye);
            zCViewCamera camera;
            camera.BindView(zCViewBase::screen);
            camera.SetFarClipDistance(8000.0f);
            camera.SetCameraVob(eye);
            int x0 = 0, y0 = 0, width = 0, height = 0;
            zCViewBase::screen->GetPixelRect(x0, y0, width, height);
            ASSERT_GT(width, 0);
            // The mean brightness of the picture's middle (a tenth of its
            // width square) with the camera 200 units in front of the wall
            // point, looking straight at it.
            const auto wallBrightness = [&](const zVECTOR3& onWall) {
                eye->SetWorldPos(onWall + zVECTOR3(200, 0, 0));
                eye->FaceDirection(zVECTOR3(-1, 0, 0));
                for (int i = 0; i < 2; ++i) {
                    ztimer.SetFrameTime(0.0f);
                    zrenderer->StartFrame();
                    zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
                    world->Render(camera);
                    zrenderer->FlushAlphaSortQueue();
                    zrenderer->FinishFrame();
                }
                zTRndBufferDesc desc;
                if (zrenderer->Vid_Lock(desc) != 1 || !desc.buffer) return -1.0;
                const int half = width / 20;
                double sum = 0;
                int count = 0;
                for (int y = height / 2 - half; y < height / 2 + half; ++y)
                    for (int x = width / 2 - half; x < width / 2 + half; ++x) {
                        uint32_t p = 0;
                        std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
                        sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
                        count += 3;
                    }
                zrenderer->Vid_Unlock();
                return sum / count;
            };
            const double lit = wallBrightness(zVECTOR3(-400, 150, -60));
            const double unlit = wallBrightness(zVECTOR3(-400, 150, -260));
            EXPECT_GT(unlit, 0.0);
            EXPECT_GT(lit, unlit * 1.5) << lit << " " << unlit;
            EXPECT_GT(lit - unlit, 25.0) << lit << " " << unlit;

            camera.SetCameraVob(nullptr);
            zCViewCamera::activeCam = nullptr;
            eye->Release();
            world->Release();
        }
        StopAsTheGame();
    });
}

// An object in the room (an enclosed place of the outdoor level, without
// sky light) is lit, with the default settings, by its static light colour
// from where the room's torches are: the panel door in the north wall gets
// a directional light from the room's side besides its ambient share. With
// the static lights as point lights it gets those instead.
TEST_F(DemoWorldEngineTest, AnObjectInTheRoomIsLitFromItsTorches) {
    enginetest::RunInChild([&] {
        StartAsTheGame();
        {
            auto* world = new zCWorld;
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            zCVob* panel = world->LookupVobByName("LEVER_DOOR");
            ASSERT_NE(panel, nullptr);
            ASSERT_NE(panel->GetFloorPolygon(), nullptr);
            ASSERT_TRUE(panel->GetFloorPolygon()->IsSectorPoly());
            zTVobLightSet::cameraLightRange = 0;
            zTRenderContext context;
            context.vob = panel;
            context.world = world;
            context.distance = 300.0f;
            const zRGBA c = panel->GetEffectiveLightColor();
            ASSERT_GT(c.r, 0);

            zTVobLightSet::ResetSettings();
            zTVobLightSet set;
            set.CollectLights(context);
            ASSERT_EQ(set.count, 2);
            const zTRndLight& fromTorches = set.lights[0];
            ASSERT_EQ(fromTorches.type, zRND_LIGHT_DIRECTIONAL);
            EXPECT_NEAR(fromTorches.colorR, c.r * 0.8f, 0.01f);
            EXPECT_NEAR(fromTorches.colorG, c.g * 0.8f, 0.01f);
            // The torches stand south of the door: the light falls north,
            // onto the door's face towards the room.
            EXPECT_GT(fromTorches.direction.z, 0.7f);
            EXPECT_EQ(set.lights[1].type, zRND_LIGHT_AMBIENT);
            EXPECT_NEAR(set.lights[1].colorR, c.r * 0.4f, 0.01f);

            zoptions->SetBool("ENGINE", "zVobPointLight", true);
            zTVobLightSet::ResetSettings();
            ClearVobLightCache();
            set.CollectLights(context);
            ASSERT_GE(set.count, 2);
            EXPECT_EQ(set.lights[0].type, zRND_LIGHT_POINT);
            EXPECT_EQ(set.lights[set.count - 1].type, zRND_LIGHT_AMBIENT);
            for (int i = 0; i < set.count; ++i) EXPECT_NE(set.lights[i].type, zRND_LIGHT_DIRECTIONAL) << i;
            world->Release();
        }
        StopAsTheGame();
    });
}

/*
 * Drives the engine's console handlers with command lines and checks the return value, the reply
 * text and the engine state each line leaves behind. A fixture builds a small world with a camera
 * vob, a recording renderer and known switch values, and puts the globals it replaced back
 * afterwards. Most tests feed tables of lines to one of two handlers, EvalZzConsoleCommand or
 * EvalEngineConsoleCommand. The lines of a table run in order against the same state, so a toggle
 * given twice is expected to answer differently the second time. Helper classes count the calls
 * that reach messages and vobs, or supply made-up heap figures.
 */
#include "engine/startup/tests/zEngine_testsupport.h"

#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zBspTree.h"
#include "engine/startup/zEngineConsole.h"
#include "engine/ui/zConsole.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using enginetest::zCRecordingRenderer;

// Hands the heap display figures of the test's own instead of the allocator's.
struct zCShowMemCallbackTestAccess {
    static void SetStatisticsSource(zCShowMemCallback::StatisticsSource source) {
        // The source is a static pointer and outlives the test that set it, which is why TearDown
        // sets it to null again.
        zCShowMemCallback::statisticsSource = source;
    }
};

namespace {

// A message of three subtypes that counts how often it is packed.
class zCCountedPackMessage : public zCEventMessage {
    zCLASS_DECLARATION(zCCountedPackMessage)
public:
    // Sets the number the archive test has to reach: three subtypes, so three calls of Pack.
    int CountSubTypes() override { return 3; }
    void Pack(zCBuffer&, zCEventManager*) override { ++packs; }
    // Static because the archive test packs message objects the test never gets a pointer to; the
    // count has to be readable without one. It carries over between tests, so a test clears it
    // first.
    static int packs;
};
zCLASS_DEFINITION(zCCountedPackMessage, zCEventMessage, 0, 0)
int zCCountedPackMessage::packs = 0;

// A vob that counts the trigger messages it gets.
class zCCountingVob : public zCVob {
public:
    // Only counts and does not call the base class, so a trigger has no other effect on the vob.
    void OnTrigger(zCVob*, zCVob*) override { ++triggers; }
    void OnUntrigger(zCVob*, zCVob*) override { ++untriggers; }
    int triggers = 0;
    int untriggers = 0;
};

// Remembers the ambient colour sync flag, so the toggle command can read back what it last set. It
// starts at 0, which is why the first toggle must answer "sync on" and the second "sync off".
class RenderSyncRenderer : public zCRecordingRenderer {
public:
    int GetAmbientColorSync() override { return sync; }
    void SetAmbientColorSync(int on) override { sync = on; }
    int sync = 0;
};

// A world on the main console, a camera whose vob stands in it, a renderer,
// and the engine switches in a known state.
class EngineConsoleTest : public testing::Test {
protected:
    // Builds the state every test starts from. The switches that the toggle tables rely on are
    // given fixed values here, because a reply such as "env off" is only right when the switch was
    // on before.
    void SetUp() override {
        // SetUp runs once for each test but the registration stays closed for the whole process,
        // so it is closed only the first time.
        if (!zCClassDef::IsRegistrationClosed()) zCClassDef::CloseRegistration();
        savedFactory = theObjectFactory;
        // The extra reference keeps the old factory alive while the test's own is installed, so
        // the pointer is still valid when TearDown hands it back.
        if (savedFactory) savedFactory->AddReference();
        zInstallObjectFactory(new zCObjectFactory());
        world = new zCWorld();
        zCConsole::mainConsole.AttachWorld(world);
        cameraVob = new zCVob();
        cameraVob->SetObjectName("CAMERA");
        world->InsertVob(cameraVob);
        camera.SetCameraVob(cameraVob);
        camera.SetFarClipDistance(20000);
        camera.RebuildProjection();
        // The global points at a member of the fixture, so it must be cleared before the fixture
        // is destroyed.
        zCViewCamera::activeCam = &camera;
        savedRenderer = zrenderer;
        zrenderer = &renderer;
        SetEngineEnvMapping(1);
        SetEngineAmbientVobs(1);
        SetEngineAmbientPFX(1);
        SetEngineSkyLast(0);
        zengineRenderAllPortals = 0;
        zengineTimeDemo = 0;
        zCBspTree::s_tnlEnabled = true;
        zCModel::s_smoothRootNode = false;
    }
    // Takes down in an order that matters: the console state is reset while the world is still
    // attached, then the global pointers to fixture members are replaced, and only then are the
    // vobs and the world released. The old factory comes back last.
    void TearDown() override {
        ResetEngineConsoleState();
        zCShowMemCallbackTestAccess::SetStatisticsSource(nullptr);
        zengineTimeDemo = 0;
        ztimer.SetMotionFactor(1.0f);
        // The test's renderer dies with the fixture; leaving the global on it would give the next
        // test a dangling pointer.
        zrenderer = savedRenderer;
        zCViewCamera::activeCam = nullptr;
        zCConsole::mainConsole.AttachWorld(nullptr);
        // Gives back the reference the fixture has held on each vob since Insert created it.
        for (zCVob* v : made) v->Release();
        cameraVob->Release();
        world->Release();
        zInstallObjectFactory(savedFactory);
    }
    // Creates a named vob, puts it into the world and moves it to the given place. The fixture
    // keeps the creating reference in the list of made vobs, so a test uses the returned pointer
    // but must not release it.
    template <class T = zCVob>
    T* Insert(const char* name, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        T* vob = new T();
        vob->SetObjectName(name);
        world->InsertVob(vob);
        vob->SetWorldPos(at);
        made.push_back(vob);
        return vob;
    }

    zCWorld* world = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
    RenderSyncRenderer renderer;
    zCRenderer* savedRenderer = nullptr;
    zCObjectFactory* savedFactory = nullptr;
    std::vector<zCVob*> made;
};

// One console line with the return value and the reply text expected for it; handled is 1 when the
// handler took the line and 0 when it passes it on.
struct ReplyCase {
    const char* line;
    int handled;
    const char* reply;
};

// Runs the lines in order through one handler without resetting anything between them. A mismatch
// does not stop the run, and the trace names the line it came from.
void ExpectReplies(int (*handler)(const zSTRING&, zSTRING&), std::initializer_list<ReplyCase> cases) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh marker for each line separates a handler that leaves the reply alone, where
        // "untouched" remains, from one that clears it, where the text is empty.
        zSTRING reply = "untouched";
        EXPECT_EQ(handler(c.line, reply), c.handled);
        EXPECT_EQ(reply, c.reply);
    }
}

}  // namespace

// Even "NOTHING", which is no command, gets the error, so the world is checked before the line is
// matched. The return value is 0 although a reply was written.
TEST_F(EngineConsoleTest, WithoutAWorldTheEngineCommandsAnswerWithAnError) {
    zCConsole::mainConsole.AttachWorld(nullptr);
    ExpectReplies(&EvalZzConsoleCommand, {{"ZMARK", 0, "ERROR: no zCWorld registered to zcon !"},
                                          {"NOTHING", 0, "ERROR: no zCWorld registered to zcon !"}});
}

// Command texts match anywhere in the line, in the handler's order; a line
// no command matches is passed on with an empty reply.
TEST_F(EngineConsoleTest, RepliesAndMatchingOrder) {
    // This vob is here so that "ZMOVECAMTOVOB 12" has a name it could match; the answer must still
    // be "no vob found", because the digits are read as an ID.
    Insert<zCCountingVob>("12");
    // The order of the lines counts: each second toggle undoes the first, and the timer line
    // leaves the factor checked below. "ZTOGGLE ENVMAP" is passed on here because the other
    // handler answers it. Several lines answer "ok" although the vob they name does not exist, so
    // "ok" does not prove that anything was found.
    ExpectReplies(&EvalZzConsoleCommand, {
                                             {"ZMARK", 1, "marking occluder polys (outdoor)"},
                                             {"XXZMARKYY", 1, "marking occluder polys (outdoor)"},
                                             {"ZTOGGLE TNL", 1, "tnl off"},
                                             {"ZTOGGLE TNL", 1, "tnl on"},
                                             {"ZTOGGLE SMOOTHROOTNODE", 1, "smoothing on"},
                                             {"ZTOGGLE SMOOTHROOTNODE", 1, "smoothing off"},
                                             {"ZLIST MESHESWITHLOTSOFMATERIALS 2", 1, "ok"},
                                             {"ZLIST MESHFOO", 1, "ok"},
                                             {"ZLIST TEX FULL", 1, "ok"},
                                             {"ZLIST zcvob", 1, "ok"},
                                             {"ZMOVECAMTOVOB NOBODY", 1, "no vob found"},
                                             {"ZMOVECAMTOVOB 12", 1, "no vob found"},
                                             {"ZWORLD VOBPROPS NOBODY", 1, "no vob found"},
                                             {"ZWORLD VOBPROPS CAMERA", 1, "ok"},
                                             {"ZOVERLAYMDS APPLY NOBODY HUMANS_RELAXED.MDS", 1, "not found"},
                                             {"ZOVERLAYMDS REMOVE CAMERA HUMANS_RELAXED.MDS", 1, "not found"},
                                             {"ZTRIGGER TIMEDEMO_2", 1, "ok"},
                                             {"ZSTARTANI NOBODY WALK", 1, "ok"},
                                             {"ZSTARTANI CAMERA WALK", 1, "ok"},
                                             {"ZSTARTRAIN 0.5", 1, "ok"},
                                             {"ZMEM CHECKHEAP", 1, "ok"},
                                             {"ZRMODE WIRE", 1, "ok"},
                                             {"ZTOGGLE PFXINFOS", 1, "ok"},
                                             {"ZTIMER MULTIPLIER 0.5", 1, "ok"},
                                             {"ZTOGGLE ENVMAP", 0, ""},
                                             {"HELLO WORLD", 0, ""},
                                         });
    EXPECT_FLOAT_EQ(ztimer.motionFactor, 0.5f);
    EXPECT_EQ(renderer.GetPolyFillMode(), 3);
    ExpectReplies(&EvalZzConsoleCommand, {{"ZTIMER MULTIPLIER", 1, "ok"}});
    EXPECT_FLOAT_EQ(ztimer.motionFactor, 0.0f);  // a missing number stops game time
    ExpectReplies(&EvalZzConsoleCommand, {{"ZTIMER REALTIME", 1, "ok"}});
    EXPECT_FLOAT_EQ(ztimer.motionFactor, 1.0f);
}

// "ZTRIGGER 12" names the vob "12"; "ZMOVECAMTOVOB" reads 12 as an ID.
TEST_F(EngineConsoleTest, TriggersByNameAndFindsByIdOrName) {
    auto* twelve = Insert<zCCountingVob>("12", zVECTOR3(100, 0, 0));
    auto* target = Insert<zCCountingVob>("TARGET", zVECTOR3(0, 500, 0));
    zSTRING reply;
    EXPECT_EQ(EvalZzConsoleCommand("ZTRIGGER 12", reply), 1);
    EXPECT_EQ(twelve->triggers, 1);
    EXPECT_EQ(EvalZzConsoleCommand("ZUNTRIGGER 12", reply), 1);
    EXPECT_EQ(twelve->untriggers, 1);
    // No vob is called "TIMEDEMO" here, yet the line still counts as handled.
    EXPECT_EQ(EvalZzConsoleCommand("ZTRIGGER TIMEDEMO", reply), 1);

    EXPECT_EQ(EvalZzConsoleCommand("ZMOVECAMTOVOB TARGET", reply), 1);
    EXPECT_EQ(reply, "ok");
    // TARGET was inserted at height 500, so the camera vob has really been moved and not just
    // found.
    EXPECT_FLOAT_EQ(cameraVob->GetWorldPos().y, 500.0f);
    // Still fits a 32-bit int, so it is read as a valid ID that no vob has, and the lookup by ID
    // fails.
    EXPECT_EQ(EvalZzConsoleCommand("ZMOVECAMTOVOB 2000000000", reply), 1);
    EXPECT_EQ(reply, "no vob found");
    // The same vob must come back whether the line carries its ID as digits or its name; a line
    // with nothing after the command gives null.
    EXPECT_EQ(FindConsoleVob(zSTRING("ZMOVECAMTOVOB ") + zSTRING(static_cast<int>(target->GetVobID())), 2), target);
    EXPECT_EQ(FindConsoleVob("ZMOVECAMTOVOB TARGET", 2), target);
    EXPECT_EQ(FindConsoleVob("ZMOVECAMTOVOB", 2), nullptr);
}

// The first call adds exactly three vobs: one default zone and two zones with boxes of their own.
// A second call must find them and add nothing.
TEST_F(EngineConsoleTest, FogZonesAreInsertedOnce) {
    const int before = world->GetVobCount();
    zSTRING reply;
    EXPECT_EQ(EvalZzConsoleCommand("ZFOGZONE", reply), 1);
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(world->GetVobCount(), before + 3);
    std::vector<zCVob*> fogs;
    world->CollectVobsDerivedFrom(zCZoneZFog::GetStaticClassDef(), fogs);
    ASSERT_EQ(fogs.size(), 3u);
    int defaults = 0;
    for (zCVob* v : fogs) {
        // Safe to cast without a check, because the world was asked only for vobs derived from
        // this class.
        auto* fog = static_cast<zCZoneZFog*>(v);
        // The default zone also derives from the plain fog zone, so it turns up in the same list.
        // It is sorted out first, since the range and box checks below hold only for the other
        // two.
        if (zDYNAMIC_CAST<zCZoneZFogDefault>(v)) {
            ++defaults;
            EXPECT_FLOAT_EQ(fog->fogRangeCenter, 50000.0f);
            continue;
        }
        EXPECT_FLOAT_EQ(fog->innerRangePerc, 0.5f);
        const zTAlignedBox3D& box = fog->GetBBox3DWorld();
        // The two remaining zones come in no promised order, so the fog range tells them apart.
        if (fog->fogRangeCenter == 5000.0f) {
            // The box reaches 30000 to either side of its centre: the lowest x is 50327 - 30000 =
            // 20327, and the highest z is -11829 + 30000 = 18171.
            EXPECT_FLOAT_EQ(box.mins.x, 50327.0f - 30000.0f);
            EXPECT_FLOAT_EQ(box.maxs.z, -11829.0f + 30000.0f);
        } else {
            EXPECT_FLOAT_EQ(fog->fogRangeCenter, 4500.0f);
            EXPECT_FLOAT_EQ(box.mins.x, -61574.0f);
            EXPECT_FLOAT_EQ(box.maxs.y, 16000.0f);
        }
    }
    EXPECT_EQ(defaults, 1);
    // The second time the line goes on to the next handler.
    reply.clear();
    // The reply was cleared just before, so the "ok" checked next was written by this call even
    // though it returns 0.
    EXPECT_EQ(EvalZzConsoleCommand("ZFOGZONE", reply), 0);
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(world->GetVobCount(), before + 3);
}

// The second handler accepts lower case, leading blanks and a tab between words. It leaves the
// reply alone when it does not know a line, and also for "SHOWSPLINES", which it does handle; only
// the return value tells those two cases apart.
TEST_F(EngineConsoleTest, EngineSettingsCommands) {
    ExpectReplies(&EvalEngineConsoleCommand, {
                                                 {"ztoggle envmap", 1, "env off"},
                                                 {"ZTOGGLE ENVMAP", 1, "env on"},
                                                 {"ZTOGGLE AMBIENTVOBS", 1, "ambient vobs off"},
                                                 {"ZTOGGLE AMBIENTVOBS", 1, "ambient vobs on"},
                                                 {"ZTOGGLE AMBIENTPFX", 1, "ambient pfx off"},
                                                 {"ZTOGGLE RENDERPORTALS", 1, "render all portals on"},
                                                 {"ZTOGGLE RENDERORDER", 1, "alternate on"},
                                                 {"ZTOGGLE RENDERORDER", 1, "alternate off"},
                                                 {"ZTOGGLE FLUSHONAMBIENTCOL", 1, "sync on"},
                                                 {"ZTOGGLE FLUSHONAMBIENTCOL", 1, "sync off"},
                                                 {"ZTOGGLE SHOWSPLINES", 1, "untouched"},
                                                 {"  ZSET\tNEARCLIPZ 20", 1, "set new znear value"},
                                                 {"ZTOGGLE NOSUCHTHING", 0, "untouched"},
                                                 {"ZSET FARCLIPZ 5", 0, "untouched"},
                                                 {"ZMARK", 0, "untouched"},
                                             });
    // The switches end according to how often they were toggled: environment mapping twice, so it
    // is back at 1, ambient effects once, so it is at 0.
    EXPECT_EQ(GetEngineEnvMapping(), 1);
    EXPECT_EQ(GetEngineAmbientPFX(), 0);
    EXPECT_EQ(zengineRenderAllPortals, 1);
    EXPECT_EQ(zengineShowSplines, 1);
    EXPECT_FLOAT_EQ(camera.GetNearClipDistance(), 20.0f);
    // SetUp does not set this switch, so the test puts it back itself for the tests that follow.
    zengineShowSplines = 0;
    // A zero or negative near plane would leave the depth buffer no range.
    ExpectReplies(&EvalEngineConsoleCommand, {{"ZSET NEARCLIPZ -5", 1, "set new znear value (at least 0.1)"}});
    EXPECT_FLOAT_EQ(camera.GetNearClipDistance(), 0.1f);
}

// The archive test goes on with the message classes: each subtype is packed
// once.
TEST_F(EngineConsoleTest, ArchiveTestPacksEveryMessageSubtype) {
    zCCountedPackMessage::packs = 0;
    ExpectReplies(&EvalZzConsoleCommand, {{"ZARCTEST", 1, "ok"}});
    // One packing for each of the three subtypes; a higher count would mean that a subtype was
    // packed twice.
    EXPECT_EQ(zCCountedPackMessage::packs, 3);
}

// The time demo triggers "TIMEDEMO_<n>" before the last "TIMEDEMO"; the next
// toggle only switches it off.
TEST_F(EngineConsoleTest, TimeDemoChoosesItsCamera) {
    // The plain camera is the fallback, the one numbered 3 is the one asked for, and the one
    // numbered 1 must be passed over.
    auto* plain = Insert<zCCSCamera>("TIMEDEMO");
    auto* third = Insert<zCCSCamera>("TIMEDEMO_3");
    Insert<zCCSCamera>("TIMEDEMO_1");
    ExpectReplies(&EvalEngineConsoleCommand,
                  {{"ZTOGGLE TIMEDEMO 3", 1, "timedemo camera triggered"}, {"ZTOGGLE TIMEDEMO 3", 1, "untouched"}});
    EXPECT_TRUE(third->IsStarted());
    EXPECT_FALSE(plain->IsStarted());
    EXPECT_EQ(zengineTimeDemo, 0);
    // The first run ends (a camera stopped while a time demo runs ends the
    // time demo too).
    third->Stop();
    // There is no "TIMEDEMO_7", so the search falls back to the plain "TIMEDEMO". The demo is
    // toggled once this time and therefore stays on.
    ExpectReplies(&EvalEngineConsoleCommand, {{"ZTOGGLE TIMEDEMO 7", 1, "timedemo camera triggered"}});
    EXPECT_TRUE(plain->IsStarted());
    EXPECT_EQ(zengineTimeDemo, 1);
}

// The first toggle switches the demo on even though it finds no camera. That is why the next one,
// now without an active camera, only switches it off and leaves the reply alone, and the third
// searches again.
TEST_F(EngineConsoleTest, TimeDemoWithoutCameras) {
    ExpectReplies(&EvalEngineConsoleCommand, {{"ZTOGGLE TIMEDEMO", 1, "no timedemo camera found"}});
    zCViewCamera::activeCam = nullptr;
    ExpectReplies(&EvalEngineConsoleCommand,
                  {{"ZTOGGLE TIMEDEMO", 1, "untouched"}, {"ZTOGGLE TIMEDEMO", 1, "no timedemo camera found"}});
}

// One long side is enough: "WIDE" measures 10 by 10 by 5001 and is counted, "SMALL" with sides of
// 100 is not. The fog zone is larger than both but is left out because it is a zone.
TEST_F(EngineConsoleTest, BigBoxesAreFoundOutsideZones) {
    Insert("SMALL")->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(100, 100, 100)));
    Insert("WIDE")->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(10, 10, 5001)));
    Insert<zCZoneZFog>("FOG")->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(9000, 9000, 9000)));
    zCVobCallback_PrintBigBBox callback;
    world->WalkVobTree(callback, nullptr);
    EXPECT_EQ(callback.found, 1);
    zSTRING reply;
    EXPECT_EQ(EvalZzConsoleCommand("ZLIST VOBSWITHBIGBBOX", reply), 1);
}

// Rows of the heap display: labels at 2600, values at 5600, differences at
// 7200, one line apart from 5000; the first frame differs from zero.
TEST_F(EngineConsoleTest, ShowMemDrawsTheHeapRows) {
    // Static so that the lambda below can use it without capturing; only a lambda without captures
    // converts to a plain function pointer.
    static zTMallocStats figures{};
    figures = {10, 12, 1000, 2000, 50, 40, 123456789012LL, 3000000000LL};
    // Copies the figures at each call, so a change made between two frames shows up in the next
    // one.
    zCShowMemCallbackTestAccess::SetStatisticsSource([](zTMallocStats& s) { s = figures; });
    zSTRING reply;
    EXPECT_EQ(EvalZzConsoleCommand("ZTOGGLE SHOWMEM", reply), 1);
    EXPECT_EQ(IsShowMemShown(), 1);
    EXPECT_EQ(world->GetNumFrameCallbacks(), 1);
    zCShowMemCallback* callback = GetShowMemCallback();
    ASSERT_NE(callback, nullptr);

    auto at = [](const std::vector<zTShowMemText>& texts, int x, int y) -> std::string {
        for (const zTShowMemText& t : texts)
            if (t.x == x && t.y == y) return t.text;
        return "<none>";
    };
    // There is no earlier frame to compare with, so each difference equals its value. The 100
    // passed in is also the distance between the rows checked below.
    std::vector<zTShowMemText> frame = callback->Compose(100);
    const char* const labels[] = {
        "numBlocks",   "numBlocksPeak",          "numBytesAllocated",  "numBytesAllocatedPeak", "numAllocs",
        "numFrees",    "numBytesAllocatedTotal", "numBytesFreedTotal", "numzCObject",           "numzCObjectBytes",
        "assigned mem"};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(at(frame, 2600, 5000 + 100 * k), labels[k]);
    EXPECT_EQ(at(frame, 5600, 5000), "10");
    EXPECT_EQ(at(frame, 7200, 5000), "10");
    EXPECT_EQ(at(frame, 5600, 5500), "40");
    EXPECT_EQ(at(frame, 5600, 5600), "1.23456791e+11");  // nine significant digits
    EXPECT_EQ(at(frame, 7200, 5700), "3e+09");
    // The two object rows have a label and a value but no difference.
    EXPECT_EQ(at(frame, 7200, 5800), "<none>");
    EXPECT_EQ(at(frame, 7200, 5900), "<none>");
    EXPECT_EQ(at(frame, 5600, 6000), "10");  // allocations minus frees
    // Eleven rows with a label and a value make 22 texts, and the first eight rows add a
    // difference each, so 30 in all.
    EXPECT_EQ(frame.size(), 11u * 2 + 8);

    figures.numBlocks = 7;
    figures.numFrees = 45;
    // Differences are taken against the previous frame: blocks go from 10 to 7, giving -3, and
    // frees from 40 to 45, giving 5. The unchanged byte total gives "0", not an empty place.
    // Allocations minus frees are now 50 - 45 = 5.
    frame = callback->Compose(100);
    EXPECT_EQ(at(frame, 7200, 5000), "-3");
    EXPECT_EQ(at(frame, 7200, 5500), "5");
    EXPECT_EQ(at(frame, 7200, 5600), "0");
    EXPECT_EQ(at(frame, 5600, 6000), "5");

    EXPECT_EQ(EvalZzConsoleCommand("ZTOGGLE SHOWMEM", reply), 1);
    EXPECT_EQ(IsShowMemShown(), 0);
    EXPECT_EQ(world->GetNumFrameCallbacks(), 0);
    // Switching off takes the callback out of the world's list but keeps the object, so the same
    // pointer is still returned.
    EXPECT_EQ(GetShowMemCallback(), callback);
}

// The drawing switches the commands reach: the models', the progressive
// meshes', the world's, the vobs' and the sky's.
TEST_F(EngineConsoleTest, DrawingSwitchesFollowTheirCommands) {
    // Set before the sky controller is picked, since the checks below expect the outdoor sky and
    // its limit on the far plane scale.
    world->GetBspTree()->SetBspTreeMode(zCBspTree::zBSP_MODE_OUTDOOR);
    zCSkyControler* sky = world->PickSkyControler();
    ASSERT_NE(sky, nullptr);
    // Pairs a command with a test of the state it should change. The test must fail before the
    // command and hold after it, so a switch that already has the wanted value is reported too.
    struct Case {
        const char* line;
        std::function<bool()> reached;
    };
    const Case cases[] = {
        {"ZTOGGLE MODELSKELETON", [] { return zCModel::s_drawSkeleton; }},
        {"ZTOGGLE MARKPMESHMATERIALS", [] { return zCProgMeshProto::GetMarkMaterials(); }},
        {"ZPROGMESHLOD 0.25", [] { return zCProgMeshProto::GetGlobalLodOverride() == 0.25f; }},
        {"ZTOGGLE VOBMORPH", [] { return zCVob::s_vobMorph == 0; }},
        {"ZTOGGLE MATMORPH", [] { return zCWorld::s_materialMorph == 0; }},
        {"ZSET LEVELFARCLIPZSCALER 2", [sky] { return sky->GetFarPlaneScale() == 2.0f; }},
        // The outdoor sky takes at most 4 of the level far-clip 30.
        {"ZHIGHQUALITYRENDER",
         [this, sky] {
             // The preceding case left the scale at 2, so 4 can only come from this command. The
             // detail factor is compared with a small tolerance because 0.55 has no exact float
             // form.
             return sky->GetFarPlaneScale() == 4.0f && world->GetVobFarClipZScalability() == 30.0f &&
                    std::fabs(zCProgMeshProto::GetGlobalLodFactor() - 0.55f) < 1e-6f;
         }},
        // The drawing of the level reads the world's switch.
        {"ZTOGGLE VOBBOX",
         [this] {
             // The tree gets its copy of the switch only while the world is drawn, so a frame is
             // rendered before the tree is asked.
             world->Render(camera);
             return world->GetShowVobBoxes() == 1 && world->GetBspTree()->showVobInfo == 1;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.reached()) << c.line;
        zSTRING reply;
        EXPECT_EQ(EvalZzConsoleCommand(c.line, reply), 1) << c.line;
        EXPECT_TRUE(c.reached()) << c.line;
    }
    // A relight time of half a day: a time step of a tenth does not relight.
    sky->SetTimeOfDay(0.0f);
    zSTRING reply;
    EvalZzConsoleCommand("ZSET RELIGHTTIME 0.5", reply);
    // Read after the new relight time is set, so only the following time step could still change
    // it.
    const int version = sky->GetLightingVersion();
    sky->SetTimeOfDay(0.1f);
    EXPECT_EQ(sky->GetLightingVersion(), version);
    // The detail factor is shared by all progressive meshes and was changed by the high quality
    // command; without this, later tests would start with it.
    zCProgMeshProto::SetGlobalLodStrength(0.25f);  // the factor 1 of the start
}

// Needs the outdoor mode: in the table test above, which does not set it, the same rain line
// answers only "ok".
TEST_F(EngineConsoleTest, WeatherStartsOnTheOutdoorSky) {
    world->GetBspTree()->SetBspTreeMode(zCBspTree::zBSP_MODE_OUTDOOR);
    ExpectReplies(&EvalZzConsoleCommand, {{"ZSTARTRAIN 0.5", 1, "started rain"}});
    zCSkyControler* sky = world->GetActiveSkyControler();
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->GetWeatherType(), 1);
    ExpectReplies(&EvalZzConsoleCommand, {{"ZSTARTSNOW 0.5", 1, "started snow"}});
    // Rain has set the type to 1 before, so a 0 here shows that the snow command changed it.
    EXPECT_EQ(sky->GetWeatherType(), 0);
}

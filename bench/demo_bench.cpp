// The demo level end to end (the checked-in data/ root, copied to a
// temporary folder first so that nothing the engine writes lands in the
// repository):
// - BM_DemoWorldFrame/N: the world's object pass over the compiled demo
//   level with N moving objects over its whole terrain: bodies thrown
//   across it (physics step, collision with the level, sleeping and being
//   thrown again), N/16 triggers that they run through, and N/16 walking
//   models (animation step and root motion). Processor time per frame; the
//   growth from N to 4N is printed at the end, from the medians of the
//   reported repetitions (target: at most 4.5x per 4x objects). The outdoor leafs are about 1000 x 1000 units and their lists
//   grow with the count; crowded leafs file their objects in grids, so a
//   collision query reads only its neighbourhood (see the counters).
// - BM_DemoFirstFrame: the demo level's world file loaded as the game loads
//   it, then its first frame against a steady frame of the same view (the
//   median of the frames after it): "first_over_steady". Every load first
//   frees the textures of the loads before it; the first repetition of a
//   process also meets the graphics device's programs unmade.
//   "lazy_over_steady" is a frame of the same view after its textures were
//   freed again: the first frame as it was when drawing loaded them.
//   "first_frame_programs": shader programs the device built in the first
//   frame (the load's warm-up builds them).
// - BM_DirectFirstFrame: the same measure for the direct loop, its program
//   and textures made just before its first frame: the floor of the first
//   frame on this device.
// - BM_DemoLevelDraw against BM_DemoLevelDirectGL: one frame of the level
//   from the terrain towards the cliff, through the engine's renderer
//   (visibility walk, level polygons, textures), against the same
//   triangles (the polygons the walk drew, facing the camera) with textures
//   of the same sizes, pixel format, mip levels and filter in a minimal
//   direct OpenGL loop (one vertex array per texture, one draw call each).
//   The argument is the frame's height in pixels (two frame sizes of one
//   aspect: rasterising grows with the size, the engine's work does not).
//   Beside the wall time per frame, "draw_cpu_ms" is the process's CPU
//   time of the draw pass (the calls, before the wait for the picture) and
//   "frame_cpu_ms" that of the whole frame with the wait (the software
//   rasteriser's threads count in both); "draw_thread_cpu_ms" is the
//   calling thread's alone in the draw pass.
// - BM_DemoDrawPair: a frame of each in turn, so that a changing load falls
//   on both alike: "cpu_ratio" (draw pass), "thread_cpu_ratio" (the draw
//   pass's calling thread), "frame_cpu_ratio" and "wall_ratio", renderer
//   over direct loop. A third loop in the same turn, "streamed_", writes the
//   same triangles anew every frame from the polygons (position, static
//   light plus the viewer's light, texture coordinates) and draws them from
//   client memory, as the renderer must while its vertex light follows the
//   viewer:
//   "streamed_cpu_ratio" is that floor over the direct loop,
//   "engine_over_streamed_cpu" the renderer over the floor.
#define GL_GLEXT_PROTOTYPES 1
#include "bench/demo_data.h"
#include "bench/gl_reference.h"
#include "bench/offscreen_window.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/script/zParser.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zBspVobGrid.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWorld.h"
#include "platform/window/window.h"

#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using benchclock::ProcessSeconds;
using benchclock::ThreadSeconds;
using benchclock::WallSeconds;

namespace stdfs = std::filesystem;

// The window; frames of the two sizes measured are drawn into its top left.
constexpr int kWidth = 1024, kHeight = 768;
constexpr int kSmallHeight = 384;

// A view of the top left of the window, of the given height and the
// window's aspect.
class ScreenView : public zCViewBase {
public:
    int width = kWidth, height = kHeight;
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = width, h = height; }
};

// Terrain of the demo level: x -2000..2000, z 1200..5200.
constexpr float kX0 = -1900, kX1 = 1900, kZ0 = 1500, kZ1 = 5100;

// The engine on a copy of the demo data: options, resource manager, the
// OpenGL renderer on an offscreen window, and the compiled level.
struct Demo {
    stdfs::path root;
    zCOption* options = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
    zCWorld* world = nullptr;
    bool drawing = false;
    std::string error;

    Demo() {
        root = benchdata::CopyDemoData("velkor-demo-bench-", error);
        if (!error.empty()) return;
        options = benchdata::OpenDemoOptions(root);
        renderer = std::make_unique<zCRnd_D3D>();
        if (benchwin::OpenOffscreenWindow(kWidth, kHeight, "demo bench")) {
            renderer->Vid_SelectScreenMode(1);
            // The mode of the window's size (else the last one).
            int mode = renderer->Vid_CountModes() - 1;
            for (int i = 0; i < renderer->Vid_CountModes(); ++i) {
                zTRndVideoMode info;
                if (renderer->Vid_GetModeInfo(info, i) && info.width == kWidth && info.height == kHeight) mode = i;
            }
            drawing = renderer->Vid_SetMode(mode) == 1;
        }
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCTexture::texAutoConvert = 1;
        zCTexture::texturesEnabled = 1;
        // The vob system as the engine starts it: the collision detector,
        // and the visual classes the world file's objects name.
        zCVob::InitVobSystem();
        zCVisual::InitVisualClasses();
        zCMesh* level = zCMesh::LoadByName("DEMOLEVEL.3DS");
        if (!level) {
            error = "the demo level mesh did not load";
            return;
        }
        world = new zCWorld;
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(level);
        compo->Release();
        level->Release();
        world->CompileWorld(1, 1.0f, 1, 0, nullptr);
    }
    ~Demo() {
        if (world) world->Release();
        zCVisual::CleanupVisualClasses();
        zCVob::CleanupVobSystem();
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        plat::DestroyMainWindow();
        zoptions = nullptr;
        delete options;
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    float GroundAt(float x, float z) const {
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        if (world->GetBspTree()->TraceRay(zVECTOR3(x, 3000, z), zVECTOR3(x, -3000, z), zTRACERAY_POLY_NEAREST, hit,
                                          poly, nullptr))
            return hit.y;
        return 0;
    }
};

Demo& TheDemo() {
    static Demo demo;
    return demo;
}

// ---- the object pass ------------------------------------------------------------------------

// A walking figure: a four-node skeleton whose root moves 10 units a frame
// of a looping ten-frame walk.
struct Figure {
    zCModelPrototype* proto = new zCModelPrototype;
    zCModelAni* walk = nullptr;
    Figure() {
        proto->SetModelProtoName("BENCHFIGURE");
        modeltest::MakeSkeleton(*proto, 4);
        walk = modeltest::MakeAni(*proto, "S_WALK", 10, modeltest::LinearWalk(10.0f), 10.0f);
        walk->SetFlagsFromString("M");
        walk->CalcClosedRootFlag();
        walk->nextAniName = "S_WALK";
        proto->AddAni(walk);
        proto->PrepareAnis();
    }
    ~Figure() { proto->DropReference(); }
};

struct Population {
    std::vector<zCVob*> bodies, triggers, walkers;
    std::mt19937 random{12345};
    float x0 = kX0, x1 = kX1, z0 = kZ0, z1 = kZ1;

    void Throw(zCVob* body) {
        std::uniform_real_distribution<float> speed(-150.0f, 150.0f);
        body->ChangeSleepMode(zVOB_AWAKE);
        body->EnablePhysics(true);
        body->GetPhysicsBody()->SetVelocity(zVECTOR3(speed(random), 200.0f, speed(random)));
    }

    // Every count spreads over the whole terrain, so that each object
    // meets the same hills, slopes and flats (the bodies collide as points:
    // with the level and the triggers, not with each other).
    Population(Demo& demo, Figure& figure, int n) {
        std::uniform_real_distribution<float> x(x0, x1), z(z0, z1);
        for (int i = 0; i < n; ++i) {
            auto* body = new zCVob;
            const float px = x(random), pz = z(random);
            const float y = demo.GroundAt(px, pz) + 100.0f;
            body->SetWorldPos(zVECTOR3(px, y, pz));
            body->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(px - 8, y, pz - 8), zVECTOR3(px + 8, y + 16, pz + 8)));
            body->SetCollDet(true);
            // Small thrown things (items, arrows) collide as points.
            body->SelectCollObjectKind(&zCCollObjectPoint::kind);
            demo.world->InsertVob(body);
            Throw(body);
            bodies.push_back(body);
        }
        for (int i = 0; i < n / 16; ++i) {
            auto* trigger = new zCTrigger;
            const float px = x(random), pz = z(random), y = demo.GroundAt(px, pz);
            trigger->AssignWorldBBox(
                zTAlignedBox3D(zVECTOR3(px - 100, y - 50, pz - 100), zVECTOR3(px + 100, y + 150, pz + 100)));
            demo.world->InsertVob(trigger);
            triggers.push_back(trigger);
        }
        for (int i = 0; i < n / 16; ++i) {
            auto* walker = new zCVob;
            figure.proto->AddReference();
            auto* model = new zCModel(figure.proto);
            walker->SetVisual(model);
            model->Release();
            demo.world->InsertVob(walker);
            const float px = x(random), pz = z(random);
            walker->SetWorldPos(zVECTOR3(px, demo.GroundAt(px, pz), pz));
            walker->TurnLocalY(static_cast<float>(i % 360));
            walker->ChangeSleepMode(zVOB_AWAKE);
            model->PlayAni(figure.walk);
            walkers.push_back(walker);
        }
    }
    void Frame(Demo& demo, int frame) {
        zCWorld::AdvanceClock(1.0f / 30.0f);
        demo.world->ProcessActiveVobs();
        // Bodies that came to rest or left their part of the terrain are
        // thrown again from a random place in it, a few each frame, and
        // walkers that left it start again at a random place: the crowd
        // stays as dense as it started (it would gather in the hollows).
        std::uniform_real_distribution<float> x(x0, x1), z(z0, z1);
        const auto outside = [&](const zVECTOR3& p) { return p.x < x0 || p.x > x1 || p.z < z0 || p.z > z1; };
        for (size_t i = static_cast<size_t>(frame % 8); i < bodies.size(); i += 8) {
            zCVob* body = bodies[i];
            const zVECTOR3 p = body->GetWorldPos();
            if (!body->GetSleeping() && !outside(p) && body->GetPhysicsEnabled()) continue;
            const float px = x(random), pz = z(random);
            // Put there without a collision test on the way.
            body->SetCollDet(false);
            body->SetWorldPos(zVECTOR3(px, demo.GroundAt(px, pz) + 100.0f, pz));
            body->SetCollDet(true);
            Throw(body);
        }
        for (zCVob* walker : walkers)
            if (outside(walker->GetWorldPos())) {
                const float px = x(random), pz = z(random);
                walker->SetWorldPos(zVECTOR3(px, demo.GroundAt(px, pz), pz));
            }
    }
    void Remove(Demo& demo) {
        for (auto* list : {&bodies, &triggers, &walkers})
            for (zCVob* vob : *list) {
                demo.world->DetachVob(vob);
                vob->Release();
            }
    }
};

void BM_DemoWorldFrame(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!demo.world) {
        state.SkipWithError(demo.error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    Figure figure;
    Population population(demo, figure, n);
    // Settle: the first frames fall onto the ground.
    int frame = 0;
    for (; frame < 30; ++frame) population.Frame(demo, frame);
    const uint64_t leafQueries = zCBspVobGrid::s_leafQueries, visited = zCBspVobGrid::s_visited;
    for (auto _ : state) population.Frame(demo, frame++);
    int awake = 0, below = 0;
    size_t touching = 0;
    for (zCVob* body : population.bodies) {
        awake += body->GetSleeping() ? 0 : 1;
        touching += body->GetTouchList().size();
        const zTAlignedBox3D& box = body->GetBBox3DWorld();
        const float x = (box.mins.x + box.maxs.x) / 2, z = (box.mins.z + box.maxs.z) / 2;
        below += box.mins.y < demo.GroundAt(x, z) - 5.0f ? 1 : 0;
    }
    state.counters["awake_bodies"] = awake;
    // Triggers a body stands in at the end (the trigger cover of the
    // terrain grows with the count, and with it the body-trigger pairs).
    state.counters["triggers_per_body"] = n > 0 ? double(touching) / n : 0;
    {
        zCBspTree* tree = demo.world->GetBspTree();
        size_t listed = 0, leafs = 0;
        for (int i = 0; i < tree->GetNumLeafs(); ++i) {
            listed += tree->GetLeaf(i)->vobList.size();
            leafs += tree->GetLeaf(i)->vobList.empty() ? 0 : 1;
        }
        // Objects are listed in the leafs they touch; every collision query
        // scans the lists of the leafs its box meets.
        state.counters["leafs"] = tree->GetNumLeafs();
        state.counters["vobs_per_used_leaf"] = leafs ? double(listed) / leafs : 0;
    }
    // Objects a collision query or a ray read per leaf it looked into (the
    // leaf's object grid, or its plain list).
    if (zCBspVobGrid::s_leafQueries > leafQueries)
        state.counters["scanned_per_leaf_query"] =
            double(zCBspVobGrid::s_visited - visited) / double(zCBspVobGrid::s_leafQueries - leafQueries);
    // Bodies fall onto the ground and stay above it.
    state.counters["below_ground"] = below;
    population.Remove(demo);
}
BENCHMARK(BM_DemoWorldFrame)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The demo drawable, else the benchmark skipped with the reason.
bool CanDraw(benchmark::State& state, Demo& demo) {
    if (demo.world && demo.drawing) return true;
    state.SkipWithError(demo.world ? "no OpenGL context" : demo.error.c_str());
    return false;
}

// ---- drawing ----------------------------------------------------------------------------------

// The view from the terrain towards the cliff, in a world and at a frame
// height.
struct Camera {
    ScreenView view;
    zCViewCamera camera;
    zCVob* eye = new zCVob;
    Camera(zCWorld* world, float groundY, int height) {
        view.height = height;
        view.width = height * kWidth / kHeight;
        camera.BindView(&view);
        camera.SetFieldOfViewX(90.0f);
        camera.SetFarClipDistance(8000.0f);
        eye->SetCollDet(false);
        world->InsertVob(eye);
        eye->SetWorldPos(zVECTOR3(0, groundY + 300, 4600));
        eye->FaceDirection(zVECTOR3(0, -0.2f, -1).Normalize());
        camera.SetCameraVob(eye);
    }
    Camera(Demo& demo, int height) : Camera(demo.world, demo.GroundAt(0, 4600), height) {}
    ~Camera() {
        zCViewCamera::activeCam = nullptr;
        eye->GetHomeWorld()->DetachVob(eye);
        eye->Release();
    }
};

void Finish() {
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

// One frame of the level through the renderer: the visibility walk, the
// level polygons and what the renderer queued.
void DrawLevel(Demo& demo, Camera& cam, bool clear) {
    demo.renderer->StartFrame();
    if (clear) demo.renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    cam.camera.MakeActive();
    zCPolygon::ResetClipPools();
    zCVertexTransform::ResetFramePool();
    demo.world->GetBspTree()->Render();
    demo.renderer->FlushPolyQueue();
    demo.renderer->FlushAlphaSortQueue();
    // The device draws what it still holds back (as a present would).
    demo.renderer->GetDevice().EndScene();
}

// Wall and process CPU time of a frame: of its draw pass, and of the whole
// frame with the wait for the picture.
struct FrameTimes {
    double drawCpu = 0, drawThreadCpu = 0, frameCpu = 0, wall = 0;
    int frames = 0;
    template <class Draw>
    void Measure(Draw&& draw) {
        const double w0 = WallSeconds(), c0 = ProcessSeconds(), t0 = ThreadSeconds();
        draw();
        const double c1 = ProcessSeconds();
        drawThreadCpu += ThreadSeconds() - t0;
        Finish();
        const double c2 = ProcessSeconds(), w1 = WallSeconds();
        drawCpu += c1 - c0;
        frameCpu += c2 - c0;
        wall += w1 - w0;
        ++frames;
    }
    void Report(benchmark::State& state, const char* prefix = "") const {
        if (!frames) return;
        state.counters[std::string(prefix) + "draw_cpu_ms"] = drawCpu * 1e3 / frames;
        state.counters[std::string(prefix) + "draw_thread_cpu_ms"] = drawThreadCpu * 1e3 / frames;
        state.counters[std::string(prefix) + "frame_cpu_ms"] = frameCpu * 1e3 / frames;
        state.counters[std::string(prefix) + "wall_ms"] = wall * 1e3 / frames;
    }
};

void BM_DemoLevelDraw(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!CanDraw(state, demo)) return;
    Camera cam(demo, static_cast<int>(state.range(0)));
    zCBspTree* tree = demo.world->GetBspTree();
    FrameTimes times;
    for (auto _ : state) times.Measure([&] { DrawLevel(demo, cam, true); });
    times.Report(state);
    state.counters["leafs_drawn"] = tree->statLeafsDrawn;
    zTRndStatistics stats;
    const uint64_t callsBefore = demo.renderer->GetDevice().CountDrawCalls();
    DrawLevel(demo, cam, false);
    Finish();
    state.counters["draw_calls"] = static_cast<double>(demo.renderer->GetDevice().CountDrawCalls() - callsBefore);
    demo.renderer->CopyStatistics(stats);
    state.counters["polys"] = stats.numPolysRendered;
    state.counters["tris"] = stats.numTrisRendered;
    state.counters["alpha_polys"] = stats.numAlphaPolys;
    // Textures bound in the frame, each once.
    state.counters["textures"] = stats.numTexturesUsed;
}
BENCHMARK(BM_DemoLevelDraw)->Arg(kSmallHeight)->Arg(kHeight)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A texture like the engine's: DXT1 blocks or 32-bit pixels of one colour.
GLuint MakeLikeTexture(const zTTexInfo& info) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const zRGBA c = info.averageColor;
    const int levels = std::max(1, info.mipCount);
    for (int level = 0; level < levels; ++level) {
        const int w = std::max(1, info.width >> level), h = std::max(1, info.height >> level);
        if (info.format == zTEXFMT_DXT1) {
            const uint16_t rgb565 = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
            const uint8_t block[8] = {static_cast<uint8_t>(rgb565),
                                      static_cast<uint8_t>(rgb565 >> 8),
                                      static_cast<uint8_t>(rgb565),
                                      static_cast<uint8_t>(rgb565 >> 8),
                                      0,
                                      0,
                                      0,
                                      0};
            const int blocks = ((w + 3) / 4) * ((h + 3) / 4);
            std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * 8);
            for (int b = 0; b < blocks; ++b) std::memcpy(&bytes[static_cast<size_t>(b) * 8], block, 8);
            glCompressedTexImage2D(GL_TEXTURE_2D, level, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, w, h, 0,
                                   static_cast<GLsizei>(bytes.size()), bytes.data());
        } else {
            const uint32_t pixel = 0xFF000000u | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
            std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, pixel);
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        }
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return texture;
}

// A program of the two shaders with the attributes at 0 (a_pos), 1 (a_tex)
// and 2 (a_col, where the vertex shader has it).
GLuint LinkProgram(const char* vs, const char* fs) {
    const GLuint program = glCreateProgram();
    for (const auto& [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glBindAttribLocation(program, 0, "a_pos");
    glBindAttribLocation(program, 1, "a_tex");
    glBindAttribLocation(program, 2, "a_col");
    glLinkProgram(program);
    return program;
}

// The same polygons as triangles with the same textures' pixels, projected
// by a vertex shader with the camera's matrices: one array per texture.
struct DirectLevel {
    struct Batch {
        GLuint texture = 0, buffer = 0;
        GLsizei count = 0;
        std::vector<zCPolygon*> polys;
    };
    // The streamed floor: position, colour and texture coordinates written
    // from the polygons every frame, drawn from client memory.
    struct StreamVertex {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    GLuint streamProgram = 0;
    GLint streamMatrixAt = -1, streamTexAt = -1;
    mutable std::vector<StreamVertex> stream;
    zVECTOR3 viewer;
    std::vector<Batch> batches;
    GLuint program = 0;
    GLint matrixAt = -1, texAt = -1;
    int triangles = 0;
    float mvp[16] = {};

    DirectLevel(Demo& demo, zCViewCamera& camera) {
        const char* vs =
            "#version 130\nin vec3 a_pos; in vec2 a_tex; uniform mat4 u_mvp; out vec2 v_tex;\n"
            "void main() { v_tex = a_tex; gl_Position = u_mvp * vec4(a_pos, 1.0); }\n";
        const char* fs =
            "#version 130\nin vec2 v_tex; uniform sampler2D u_tex; out vec4 o_color;\n"
            "void main() { o_color = texture(u_tex, v_tex); }\n";
        program = LinkProgram(vs, fs);
        matrixAt = glGetUniformLocation(program, "u_mvp");
        texAt = glGetUniformLocation(program, "u_tex");
        const char* svs =
            "#version 130\nin vec3 a_pos; in vec4 a_col; in vec2 a_tex; uniform mat4 u_mvp; out vec2 v_tex;\n"
            "out vec4 v_col;\n"
            "void main() { v_tex = a_tex; v_col = a_col; gl_Position = u_mvp * vec4(a_pos, 1.0); }\n";
        const char* sfs =
            "#version 130\nin vec2 v_tex; in vec4 v_col; uniform sampler2D u_tex; out vec4 o_color;\n"
            "void main() { o_color = texture(u_tex, v_tex) * v_col; }\n";
        streamProgram = LinkProgram(svs, sfs);
        streamMatrixAt = glGetUniformLocation(streamProgram, "u_mvp");
        streamTexAt = glGetUniformLocation(streamProgram, "u_tex");
        // Triangle fans of the level polygons the walk draws from this camera
        // (drawn in its last frame and facing the camera), grouped by texture.
        std::map<zCTexture*, std::vector<float>> byTexture;
        std::map<zCTexture*, std::vector<zCPolygon*>> polysByTexture;
        zCMesh* mesh = demo.world->GetBspTree()->GetMesh();
        const zVECTOR3 eye = camera.GetCameraVob()->GetWorldPos();
        viewer = eye;
        for (int i = 0; i < mesh->GetNumPoly(); ++i) {
            zCPolygon* poly = mesh->Poly(i);
            if (poly->drawStamp != zCBspTree::s_frameStamp || poly->GetPortalKind() != 0 ||
                poly->plane.normal * eye <= poly->plane.distance)
                continue;
            zCMaterial* material = poly->GetMaterial();
            std::vector<float>& out = byTexture[material ? material->GetTexture() : nullptr];
            polysByTexture[material ? material->GetTexture() : nullptr].push_back(poly);
            for (int k = 1; k + 1 < poly->GetNumVertices(); ++k)
                for (int c : {0, k, k + 1}) {
                    const zVECTOR3& p = poly->GetVertex(c);
                    const zCPolyFeature* f = poly->GetFeature(c);
                    out.insert(out.end(), {p.x, p.y, p.z, f->texU, f->texV});
                }
        }
        for (auto& [texture, floats] : byTexture) {
            Batch batch;
            // A texture of the same size, pixel format and mip levels as the
            // engine's (sampling costs the same whatever the texels), in
            // the texture's average colour, filtered as the engine filters
            // the level (trilinear).
            zTTexInfo info;
            info.format = zTEXFMT_ARGB8888;
            info.width = info.height = 64;
            info.mipCount = 1;
            info.averageColor = zRGBA(128, 128, 128, 255);
            if (texture) {
                texture->CacheIn(-1.0f);
                info = texture->GetTextureInfo();
            }
            batch.texture = MakeLikeTexture(info);
            glGenBuffers(1, &batch.buffer);
            glBindBuffer(GL_ARRAY_BUFFER, batch.buffer);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats.size() * sizeof(float)), floats.data(),
                         GL_STATIC_DRAW);
            batch.count = static_cast<GLsizei>(floats.size() / 5);
            batch.polys = std::move(polysByTexture[texture]);
            triangles += batch.count / 3;
            batches.push_back(batch);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Column-major projection x view, as OpenGL takes it (the aspect of
        // both frame sizes is the window's).
        const zMATRIX4 view = camera.GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA);
        const float fov = 90.0f * 3.14159265f / 180.0f, aspect = float(kWidth) / kHeight;
        const float fx = 1.0f / std::tan(fov / 2), fy = fx * aspect, zn = 10.0f, zf = 8000.0f;
        for (int col = 0; col < 4; ++col) {
            const float vx = view[0][col], vy = view[1][col], vz = view[2][col], vw = view[3][col];
            mvp[col * 4 + 0] = fx * vx;
            mvp[col * 4 + 1] = fy * vy;
            mvp[col * 4 + 2] = (zf + zn) / (zf - zn) * vz - 2 * zf * zn / (zf - zn) * vw;
            mvp[col * 4 + 3] = vz;
        }
    }

    void Free() {
        for (const Batch& batch : batches) {
            glDeleteTextures(1, &batch.texture);
            glDeleteBuffers(1, &batch.buffer);
        }
        glDeleteProgram(program);
        glDeleteProgram(streamProgram);
        batches.clear();
    }

    // One frame into the top left of the window, `height` pixels high.
    void Draw(int height) const {
        glViewport(0, kHeight - height, height * kWidth / kHeight, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(program);
        glUniformMatrix4fv(matrixAt, 1, GL_FALSE, mvp);
        glUniform1i(texAt, 0);
        glActiveTexture(GL_TEXTURE0);
        for (GLuint i = 0; i < 6; ++i) glDisableVertexAttribArray(i);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        for (const Batch& batch : batches) {
            glBindTexture(GL_TEXTURE_2D, batch.texture);
            glBindBuffer(GL_ARRAY_BUFFER, batch.buffer);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                                  reinterpret_cast<const void*>(3 * sizeof(float)));
            glDrawArrays(GL_TRIANGLES, 0, batch.count);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // The same frame with the vertices lit and written anew from the polygons
    // (positions, static light plus the viewer's light, texture coordinates)
    // and handed to the driver from client memory, as a renderer must whose
    // vertex light changes with the viewer: the floor of the level's
    // per-frame work without the walk.
    void DrawStreamed(int height) const {
        const float r2 = float(zCBspTree::s_viewerLightRange) * float(zCBspTree::s_viewerLightRange);
        glViewport(0, kHeight - height, height * kWidth / kHeight, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(streamProgram);
        glUniformMatrix4fv(streamMatrixAt, 1, GL_FALSE, mvp);
        glUniform1i(streamTexAt, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (GLuint i = 0; i < 6; ++i) glDisableVertexAttribArray(i);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        for (const Batch& batch : batches) {
            stream.clear();
            for (const zCPolygon* poly : batch.polys)
                for (int k = 1; k + 1 < poly->GetNumVertices(); ++k)
                    for (int c : {0, k, k + 1}) {
                        const zVECTOR3& p = poly->GetVertex(c);
                        const zCPolyFeature* f = poly->GetFeature(c);
                        // The light a still level needs every frame: its
                        // static light and the viewer's light.
                        zRGBA l = poly->GetLightMap() ? zRGBA(0, 0, 0, 255) : f->staticLight;
                        const zVECTOR3 d = p - viewer;
                        const float d2 = d.LengthSquared();
                        if (d2 <= r2 && d2 > 0.0f) {
                            float a = std::fabs(d.x), b = std::fabs(d.y), e = std::fabs(d.z);
                            if (a < b) std::swap(a, b);
                            if (a < e) std::swap(a, e);
                            const float dist = a * 0.9375f + (b + e) * 0.375f;
                            const float cosine = -(f->normal * d) / dist;
                            if (cosine >= 0.0f) {
                                const int add = static_cast<int>(cosine * (1.0f - d2 / r2) * 255.0f + 0.5f);
                                l.r = static_cast<uint8_t>(std::min(255, l.r + add));
                                l.g = static_cast<uint8_t>(std::min(255, l.g + add));
                                l.b = static_cast<uint8_t>(std::min(255, l.b + add));
                            }
                        }
                        stream.push_back({p.x, p.y, p.z,
                                          uint32_t(l.b) | uint32_t(l.g) << 8 | uint32_t(l.r) << 16 | 0xFF000000u,
                                          f->texU, f->texV});
                    }
            glBindTexture(GL_TEXTURE_2D, batch.texture);
            const auto* base = reinterpret_cast<const uint8_t*>(stream.data());
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(StreamVertex), base);
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(StreamVertex), base + 12);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(StreamVertex), base + 16);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(stream.size()));
        }
    }
};

// The direct loop's level, made once from what the walk draws from the view.
DirectLevel* TheDirectLevel(Demo& demo) {
    static DirectLevel* level = [&] {
        Camera cam(demo, kHeight);
        DrawLevel(demo, cam, false);
        Finish();
        return new DirectLevel(demo, cam.camera);
    }();
    return level;
}

// After the direct loop: the device's bookkeeping does not know what was
// changed; a present puts its program, arrays and viewport back in order.
void RestoreDevice(Demo& demo) { demo.renderer->Vid_Present(1, nullptr, nullptr); }

void BM_DemoLevelDirectGL(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!CanDraw(state, demo)) return;
    const DirectLevel* level = TheDirectLevel(demo);
    const int height = static_cast<int>(state.range(0));
    FrameTimes times;
    for (auto _ : state) times.Measure([&] { level->Draw(height); });
    times.Report(state);
    state.counters["tris"] = level->triangles;
    state.counters["textures"] = static_cast<double>(level->batches.size());
    state.counters["draw_calls"] = static_cast<double>(level->batches.size());
    RestoreDevice(demo);
}
BENCHMARK(BM_DemoLevelDirectGL)->Arg(kSmallHeight)->Arg(kHeight)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The two in turn, frame by frame.
void BM_DemoDrawPair(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!CanDraw(state, demo)) return;
    const DirectLevel* level = TheDirectLevel(demo);
    const int height = static_cast<int>(state.range(0));
    Camera cam(demo, height);
    FrameTimes engine, direct, streamed;
    for (auto _ : state) {
        engine.Measure([&] { DrawLevel(demo, cam, true); });
        direct.Measure([&] { level->Draw(height); });
        streamed.Measure([&] { level->DrawStreamed(height); });
        state.PauseTiming();
        RestoreDevice(demo);
        state.ResumeTiming();
    }
    engine.Report(state, "engine_");
    direct.Report(state, "direct_");
    streamed.Report(state, "streamed_");
    if (direct.drawCpu > 0) state.counters["streamed_cpu_ratio"] = streamed.drawCpu / direct.drawCpu;
    if (streamed.drawCpu > 0) state.counters["engine_over_streamed_cpu"] = engine.drawCpu / streamed.drawCpu;
    if (direct.drawCpu > 0) state.counters["cpu_ratio"] = engine.drawCpu / direct.drawCpu;
    if (direct.drawThreadCpu > 0) state.counters["thread_cpu_ratio"] = engine.drawThreadCpu / direct.drawThreadCpu;
    if (direct.frameCpu > 0) state.counters["frame_cpu_ratio"] = engine.frameCpu / direct.frameCpu;
    if (direct.wall > 0) state.counters["wall_ratio"] = engine.wall / direct.wall;
}
BENCHMARK(BM_DemoDrawPair)->Arg(kSmallHeight)->Arg(kHeight)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- the first frame after a load -----------------------------------------------------------

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// A frame of a world as the game draws it (the world's render with its
// objects and sky), waited for.
double WorldFrameSeconds(Demo& demo, zCWorld& world, Camera& cam) {
    const double w0 = WallSeconds();
    demo.renderer->StartFrame();
    demo.renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    world.Render(cam.camera);
    demo.renderer->FlushAlphaSortQueue();
    demo.renderer->GetDevice().EndScene();
    Finish();
    const double w1 = WallSeconds();
    demo.renderer->Vid_Present(1, nullptr, nullptr);
    return w1 - w0;
}

bool g_firstFrameRan = false;

void BM_DemoFirstFrame(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!CanDraw(state, demo)) return;
    state.counters["first_in_process"] = g_firstFrameRan ? 0 : 1;
    g_firstFrameRan = true;
    for (auto _ : state) {
        // A load that finds none of the level's textures loaded.
        demo.manager->PurgeAll(zCTexture::GetStaticClassDef());
        auto* world = new zCWorld;
        const double l0 = WallSeconds();
        const int loaded = world->OpenWorldFile("DEMOLEVEL.VLK", 0);
        const double l1 = WallSeconds();
        if (!loaded || !world->GetBspTree()->GetMesh()) {
            state.SkipWithError("the demo world file did not load");
            world->Release();
            return;
        }
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        float ground = 0;
        if (world->GetBspTree()->TraceRay(zVECTOR3(0, 3000, 4600), zVECTOR3(0, -3000, 4600), zTRACERAY_POLY_NEAREST,
                                          hit, poly, nullptr))
            ground = hit.y;
        double first = 0, lazyFirst = 0, firstPrograms = 0;
        std::vector<double> steady;
        {
            Camera cam(world, ground, kHeight);
            const uint64_t programsBefore = demo.renderer->GetDevice().CountProgramsBuilt();
            first = WorldFrameSeconds(demo, *world, cam);
            firstPrograms = static_cast<double>(demo.renderer->GetDevice().CountProgramsBuilt() - programsBefore);
            for (int i = 0; i < 15; ++i) steady.push_back(WorldFrameSeconds(demo, *world, cam));
            // The same view once more with the textures left to the frame
            // (freed, so that it loads and uploads them itself), as a first
            // frame met them before the load took that work.
            demo.manager->PurgeAll(zCTexture::GetStaticClassDef());
            lazyFirst = WorldFrameSeconds(demo, *world, cam);
        }
        const double steadyMedian = Median(steady);
        state.SetIterationTime(first);
        state.counters["load_ms"] = (l1 - l0) * 1e3;
        state.counters["first_ms"] = first * 1e3;
        state.counters["steady_ms"] = steadyMedian * 1e3;
        state.counters["first_over_steady"] = steadyMedian > 0 ? first / steadyMedian : 0;
        state.counters["lazy_over_steady"] = steadyMedian > 0 ? lazyFirst / steadyMedian : 0;
        state.counters["first_frame_programs"] = firstPrograms;
        world->Release();
    }
}
BENCHMARK(BM_DemoFirstFrame)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of the first frame: the direct loop's own first frame, with a
// program and textures made just before it (as a load makes them), against
// its steady frame. The software rasteriser builds its drawing code for a
// program and state on first use, whoever draws.
void BM_DirectFirstFrame(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!CanDraw(state, demo)) return;
    Camera cam(demo, kHeight);
    DrawLevel(demo, cam, false);
    Finish();
    for (auto _ : state) {
        DirectLevel level(demo, cam.camera);
        double w0 = WallSeconds();
        level.Draw(kHeight);
        Finish();
        const double first = WallSeconds() - w0;
        std::vector<double> steady;
        for (int i = 0; i < 15; ++i) {
            w0 = WallSeconds();
            level.Draw(kHeight);
            Finish();
            steady.push_back(WallSeconds() - w0);
        }
        const double steadyMedian = Median(steady);
        state.SetIterationTime(first);
        state.counters["first_ms"] = first * 1e3;
        state.counters["steady_ms"] = steadyMedian * 1e3;
        state.counters["first_over_steady"] = steadyMedian > 0 ? first / steadyMedian : 0;
        level.Free();
    }
    RestoreDevice(demo);
}
BENCHMARK(BM_DirectFirstFrame)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Collects the reported runs (not the calls that find the iteration count)
// for the growth line of the object pass.
class Reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> cpuTimes;  // per iteration, by run name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // The repetitions, or their median where only aggregates are reported.
            if (run.run_type == Run::RT_Iteration) cpuTimes[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median") cpuTimes[run.run_name.str()].push_back(run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The object pass's growth per 4x objects: medians of the reported
    // repetitions' processor time per frame.
    const auto median = [&](int n) {
        auto it = reporter.cpuTimes.find("BM_DemoWorldFrame/" + std::to_string(n) + "/min_time:1.000");
        return it == reporter.cpuTimes.end() ? 0.0 : Median(it->second);
    };
    const double a = median(250), b = median(1000), c = median(4000);
    if (a > 0 && b > 0 && c > 0)
        std::printf(
            "demo world frame growth: 250->1000 %.2fx, 1000->4000 %.2fx (median frame times %.3f / %.3f / "
            "%.3f ms)\n",
            b / a, c / b, a, b, c);
    benchmark::Shutdown();
    return 0;
}

// Particle effects: one effect with 4096 live particles, updated and drawn
// per frame (camera-aligned quads written into the shared vertex buffer and
// drawn as one batch from the renderer's transparent queue; and, for
// comparison, the same through renderer polygons one by one), and updated
// alone (the per-frame pass of undrawn effects), each against a plain loop
// that does the same position, velocity and alpha update over a std::vector
// (and, beside the drawn effect, the same projection and vertex writes).
// Compare the time per particle of the pairs in the same run. Filling the
// vertex bytes alone shows the share that writing them takes.
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRndD3D_VertexBuffer.h"
#include "engine/render/zTexture.h"
#include "engine/sky/tests/zParticle_count_testsupport.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zParticleBatch.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using benchclock::ThreadSeconds;

constexpr int kParticles = zCParticleFX::kPoolSize;

class BenchTexture : public zCTexture {
public:
    int TouchForDrawing(float) override { return 1; }
    int IsLoaded() override { return 1; }
};

// Counts what it gets and draws nothing. With buffers it makes memory-only
// vertex buffers and draws its transparent queue at the flush.
class NullRenderer : public zCRendererStub {
public:
    explicit NullRenderer(bool buffers) : buffers(buffers) {}
    int polys = 0;
    int bufferDraws = 0;
    bool buffers;
    std::vector<zCRndAlphaSortObject*> queue;
    void RenderPoly(zCPolygon*) override { ++polys; }
    zCVertexBuffer* NewVertexBuffer() override { return buffers ? new zCVertexBuffer_D3D(nullptr) : nullptr; }
    int DrawVertexBuffer(zCVertexBuffer*, int, int count, const uint16_t*, int) override {
        bufferDraws += count;
        return 1;
    }
    void QueueAlphaSortObject(zCRndAlphaSortObject* object) override { queue.push_back(object); }
    void FlushAlphaSortQueue() override {
        for (size_t i = 0; i < queue.size(); ++i) queue[i]->Draw(static_cast<int>(i));
        queue.clear();
    }
};

struct Scene {
    NullRenderer renderer;
    BenchTexture texture;
    zTPFXEmitterDef def;
    zCWorld* world = nullptr;
    zCVob* vob = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
    zCParticleFX* fx = nullptr;

    explicit Scene(bool buffers) : renderer(buffers) {
        zrenderer = &renderer;
        zSRand(1);
        zCParticleFX::InitParticlePool();
        def.rateValue = kParticles;
        def.shapeKind = "SPHERE";
        def.shapeDimensions = "200";
        def.directionMode = "DIR";
        def.dirElevation = 90;
        def.dirElevationSpread = 30;
        def.speedAverage = 0.01f;
        def.lifeAverage = 1e9f;
        def.gravity = "0 -0.0000001 0";
        def.visualOrientation = "NONE";
        def.visualQuad = 1;
        def.colorStart = "255 128 64";
        def.colorEnd = "0 0 0";
        def.sizeStart = "10 10";
        def.sizeEndFactor = 2;
        def.alphaStart = 255;
        def.alphaEnd = 0;
        def.blendMode = "ADD";
        def.ConvertScriptFields();
        def.texture = &texture;
        world = new zCWorld();
        vob = new zCVob();
        vob->SetWorldPos(zVECTOR3(0, 0, 2000));
        world->InsertVob(vob);
        fx = new zCParticleFX();
        vob->SetVisual(fx);
        cameraVob = new zCVob();
        camera.SetCameraVob(cameraVob);
        camera.centerX = 320;
        camera.centerY = 240;
        camera.scaleX = camera.scaleY = 320;
        camera.MakeActive();
        ztimer.frameMillis = 1.0f;
        ztimer.totalMillis = 1000.0f;
        fx->AssignEmitterAndStart(&def, 0);
    }
    ~Scene() {
        def.texture = nullptr;
        fx->Release();
        vob->Release();
        world->Release();
        cameraVob->Release();
        zCViewCamera::activeCam = nullptr;
        zCPFXBatcher::Release();
        zrenderer = nullptr;
    }
};

void ReportPerParticle(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kParticles);
    state.counters["ns_per_particle"] = benchmark::Counter(static_cast<double>(state.iterations() * kParticles),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void UpdateAndDraw(benchmark::State& state, bool buffers) {
    Scene scene(buffers);
    if (pfxtest::CountParticles(scene.fx) != kParticles) state.SkipWithError("pool not full");
    zTRenderContext context;
    for (auto _ : state) {
        zCVertexTransform::ResetFramePool();
        scene.fx->Render(context);
        scene.renderer.FlushAlphaSortQueue();
    }
    if (buffers && (scene.renderer.polys != 0 || scene.renderer.bufferDraws == 0))
        state.SkipWithError("particles did not go through the vertex buffer");
    ReportPerParticle(state);
}

void BM_ParticlesUpdateAndDraw(benchmark::State& state) { UpdateAndDraw(state, true); }
BENCHMARK(BM_ParticlesUpdateAndDraw)->Unit(benchmark::kMicrosecond);

void BM_ParticlesUpdateAndDrawPolys(benchmark::State& state) { UpdateAndDraw(state, false); }
BENCHMARK(BM_ParticlesUpdateAndDrawPolys)->Unit(benchmark::kMicrosecond);

void BM_ParticlesUpdateOnly(benchmark::State& state) {
    Scene scene(false);
    for (auto _ : state) scene.fx->ProcessParticles();
    ReportPerParticle(state);
}
BENCHMARK(BM_ParticlesUpdateOnly)->Unit(benchmark::kMicrosecond);

// The reference: the same update of position, velocity, alpha, size and
// colour over plain records.
struct PlainParticle {
    float pos[3], vel[3];
    float alpha, alphaSpeed;
    float size[2], sizeSpeed[2];
    float color[3], colorSpeed[3];
};

struct PlainParticles {
    std::vector<PlainParticle> particles;
    PlainParticles() : particles(kParticles) {
        for (int i = 0; i < kParticles; ++i) {
            PlainParticle& p = particles[static_cast<size_t>(i)];
            for (int c = 0; c < 3; ++c) {
                p.pos[c] = static_cast<float>(zRand());
                p.vel[c] = 0.01f;
                p.color[c] = 255;
                p.colorSpeed[c] = -0.001f;
            }
            p.alpha = 255;
            p.alphaSpeed = -0.001f;
            p.size[0] = p.size[1] = 10;
            p.sizeSpeed[0] = p.sizeSpeed[1] = 0.0001f;
        }
    }
    static void Advance(PlainParticle& p) {
        const float dt = 1.0f;
        const float gravity = -0.0000001f;
        for (int c = 0; c < 3; ++c) p.pos[c] += p.vel[c] * dt;
        p.vel[1] += gravity * dt;
        p.alpha += p.alphaSpeed * dt;
        p.size[0] += p.sizeSpeed[0] * dt;
        p.size[1] += p.sizeSpeed[1] * dt;
        for (int c = 0; c < 3; ++c) p.color[c] += p.colorSpeed[c] * dt;
    }
    void Step() {
        for (PlainParticle& p : particles) Advance(p);
        benchmark::DoNotOptimize(particles.data());
        benchmark::ClobberMemory();
    }
    // The effect's drawn frame in plain code: each particle in front of the
    // camera projected (a 3x4 camera matrix, the view's centre and scale),
    // its colour packed and four screen-aligned corners written into a
    // vertex buffer kept between frames, then the same update as Step.
    void StepAndWrite(std::vector<zTPFXBatchVertex>& out, const float (&m)[3][4]) {
        const float cx = 320, cy = 240, scale = 320;
        size_t n = 0;
        for (PlainParticle& p : particles) {
            const float x = m[0][0] * p.pos[0] + m[0][1] * p.pos[1] + m[0][2] * p.pos[2] + m[0][3];
            const float y = m[1][0] * p.pos[0] + m[1][1] * p.pos[1] + m[1][2] * p.pos[2] + m[1][3];
            const float z = m[2][0] * p.pos[0] + m[2][1] * p.pos[1] + m[2][2] * p.pos[2] + m[2][3];
            if (z > 35.0f && n + 4 <= out.size()) {
                const float invZ = 1.0f / z;
                const float sx = cx + scale * x * invZ, sy = cy - scale * y * invZ;
                const float hx = p.size[0] * scale * invZ, hy = p.size[1] * scale * invZ;
                const auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f)); };
                const uint32_t color =
                    byte(p.alpha) << 24 | byte(p.color[0]) << 16 | byte(p.color[1]) << 8 | byte(p.color[2]);
                const float corners[4][4] = {{-hx, -hy, 0, 0}, {hx, -hy, 1, 0}, {hx, hy, 1, 1}, {-hx, hy, 0, 1}};
                for (const auto& c : corners)
                    out[n++] = zTPFXBatchVertex{sx + c[0], sy + c[1], 0.5f + invZ, invZ, color, c[2], c[3]};
            }
            Advance(p);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(particles.data());
        benchmark::ClobberMemory();
    }
};

// The camera matrix of the plain drawn loop: the effect 2000 units ahead.
constexpr float kPlainCamera[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 2000}};

void BM_PlainLoop(benchmark::State& state) {
    PlainParticles plain;
    for (auto _ : state) plain.Step();
    ReportPerParticle(state);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

// The reference of BM_ParticlesUpdateAndDraw: the update and the vertex writes.
void BM_PlainLoopAndVertices(benchmark::State& state) {
    PlainParticles plain;
    std::vector<zTPFXBatchVertex> vertices(static_cast<size_t>(kParticles) * 4);
    for (auto _ : state) plain.StepAndWrite(vertices, kPlainCamera);
    ReportPerParticle(state);
}
BENCHMARK(BM_PlainLoopAndVertices)->Unit(benchmark::kMicrosecond);

// What writing the batch's vertex bytes alone costs: four vertices a particle
// filled into a buffer kept between frames (a floor for any drawing of them).
void BM_VertexBytesFillOnly(benchmark::State& state) {
    std::vector<zTPFXBatchVertex> vertices(static_cast<size_t>(kParticles) * 4);
    for (auto _ : state) {
        std::memset(static_cast<void*>(vertices.data()), 0x3C, vertices.size() * sizeof(zTPFXBatchVertex));
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    ReportPerParticle(state);
}
BENCHMARK(BM_VertexBytesFillOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The same comparison with the two alternating frame by frame, so that a
// changing load on the machine falls on both alike: the counter "ratio" is
// the processor time of the effect's drawn frames (update and vertex writes) over the
// time of the plain loop's that does the same; "update_ratio" is the
// undrawn update (ProcessParticles) over the plain update alone.
void BM_UpdateAndDrawOverPlainLoop(benchmark::State& state) {
    Scene scene(true);
    PlainParticles plain, plainUpdated;
    std::vector<zTPFXBatchVertex> vertices(static_cast<size_t>(kParticles) * 4);
    zTRenderContext context;
    double effectSeconds = 0, plainSeconds = 0, updateSeconds = 0, plainUpdateSeconds = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        zCVertexTransform::ResetFramePool();
        scene.fx->Render(context);
        scene.renderer.FlushAlphaSortQueue();
        const double t1 = ThreadSeconds();
        plain.StepAndWrite(vertices, kPlainCamera);
        const double t2 = ThreadSeconds();
        scene.fx->ProcessParticles();
        const double t3 = ThreadSeconds();
        plainUpdated.Step();
        const double t4 = ThreadSeconds();
        effectSeconds += t1 - t0;
        plainSeconds += t2 - t1;
        updateSeconds += t3 - t2;
        plainUpdateSeconds += t4 - t3;
    }
    if (scene.renderer.polys != 0 || scene.renderer.bufferDraws == 0)
        state.SkipWithError("particles did not go through the vertex buffer");
    state.counters["ratio"] = plainSeconds > 0 ? effectSeconds / plainSeconds : 0.0;
    state.counters["update_ratio"] = plainUpdateSeconds > 0 ? updateSeconds / plainUpdateSeconds : 0.0;
}
BENCHMARK(BM_UpdateAndDrawOverPlainLoop)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

namespace {

// An emitter's key lists are read when its script fields are converted; the
// time must grow with the length of the list alone. The counter "growth" is
// the time for 300,000 keys over the time for 30,000, read alternately so
// that a changing load falls on both alike (linear: about 10); "growth_cpu"
// is that ratio on processor time.
zSTRING KeyText(int keys) {
    std::string text;
    text.reserve(static_cast<size_t>(keys) * 5);
    for (int i = 0; i < keys; ++i) text += (i % 3 == 0) ? "0.5 " : (i % 3 == 1) ? "1 " : "\t2.25 ";
    return zSTRING(text.c_str());
}

void BM_KeyListGrowth(benchmark::State& state) {
    zTPFXEmitterDef small, large;
    small.rateKeys = small.shapeScaleKeys = KeyText(30000);
    large.rateKeys = large.shapeScaleKeys = KeyText(300000);
    double smallSeconds = 0, largeSeconds = 0;
    std::clock_t smallCpu = 0, largeCpu = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::clock_t c0 = std::clock();
        small.ConvertScriptFields();
        const auto t1 = Clock::now();
        const std::clock_t c1 = std::clock();
        large.ConvertScriptFields();
        const auto t2 = Clock::now();
        const std::clock_t c2 = std::clock();
        smallSeconds += std::chrono::duration<double>(t1 - t0).count();
        largeSeconds += std::chrono::duration<double>(t2 - t1).count();
        smallCpu += c1 - c0;
        largeCpu += c2 - c1;
        benchmark::DoNotOptimize(large.rateKeyList.data());
    }
    state.counters["growth"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0.0;
    // The same on the processor time of this process: a busy machine that
    // takes the processor away in one half and not in the other moves the
    // wall-clock ratio, not this one.
    state.counters["growth_cpu"] = smallCpu > 0 ? static_cast<double>(largeCpu) / static_cast<double>(smallCpu) : 0.0;
    state.counters["keys_large"] = static_cast<double>(large.rateKeyList.size());
}
BENCHMARK(BM_KeyListGrowth)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

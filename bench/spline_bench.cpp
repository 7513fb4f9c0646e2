// Spline pose evaluation: zCKBSpline::EvaluatePose on a 16-key spline
// against a plain loop over the same cubic coefficients at the same times
// (segment search, Horner step, derivative, look-along pose).
#include "engine/camera/zKBSplines.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Times two ways of turning a time into a camera pose. TheFixture builds one spline on first use,
// copies its segments out and draws up a shared list of sample times. Both benchmarks then walk
// that list, one through the spline object and one through the copied coefficients, so their items
// per second compare directly.
constexpr int kKeys = 16;
constexpr int kSamples = 4096;

struct Fixture {
    zCKBSpline spline;
    std::vector<zTKBSplineSegment> segments;  // copies of the spline's
    std::vector<float> times;
};

Fixture& TheFixture() {
    static Fixture* fixture = [] {
        auto* f = new Fixture();
        zCArray<zTKBSplineKey*> keys;
        for (int i = 0; i < kKeys; ++i) {
            auto* key = new zTKBSplineKey();
            // Times must rise from key to key. The uneven term gives steps of 1, 1 and 0.25 (0, 1,
            // 2, 2.25, 3.25, ...), so segments differ in duration.
            key->time = static_cast<float>(i) * 0.75f + 0.25f * static_cast<float>(i % 3);
            key->position = zVECTOR3(std::sin(0.4f * static_cast<float>(i)) * 500.0f, 100.0f + 10.0f * (i % 4),
                                     static_cast<float>(i) * 120.0f);
            key->tension = 0.1f * static_cast<float>(i % 3);
            keys.Append(key);
        }
        f->spline.Initialize(keys, true);
        for (int s = 0; s < f->spline.GetNumSegments(); ++s) f->segments.push_back(f->spline.GetSegment(s));
        const float start = f->spline.GetStartTime();
        const float end = f->spline.GetEndTime();
        // The odd multiplier, wrapping in unsigned arithmetic, visits each of the 4096 slots once
        // in scattered order (0, 2481, 866, ...), so consecutive times jump between segments.
        for (int i = 0; i < kSamples; ++i)
            f->times.push_back(start + (end - start) * static_cast<float>((i * 2654435761u) % kSamples) / kSamples);
        return f;
    }();
    return *fixture;
}

void BM_EvaluatePose(benchmark::State& state) {
    Fixture& f = TheFixture();
    zMATRIX4 pose = zMATRIX4::Identity;
    for (auto _ : state) {
        for (float t : f.times) {
            f.spline.EvaluatePose(t, pose, zSPL_LERP_PATH);
            benchmark::DoNotOptimize(pose);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// The reference: the same segments evaluated by hand.
void BM_PlainLoop(benchmark::State& state) {
    Fixture& f = TheFixture();
    const int count = static_cast<int>(f.segments.size());
    zMATRIX4 pose = zMATRIX4::Identity;
    for (auto _ : state) {
        for (float t : f.times) {
            // Stopping at the last segment keeps the index valid even for a time at or past its
            // end.
            int s = 0;
            while (s < count - 1 && f.segments[s].endTime <= t) ++s;
            const zTKBSplineSegment& g = f.segments[s];
            const float u = (t - g.startTime) / g.duration;
            const zVECTOR3 p = g.c0 + u * (g.c1 + u * (g.c2 + u * g.c3));
            // Derivative by u, not by time; only its direction matters, as the next step
            // normalises it.
            zVECTOR3 d = g.c1 + u * (2.0f * g.c2 + (3.0f * u) * g.c3);
            d = d / d.Length();
            pose = LookAlongMatrix(p, d);
            benchmark::DoNotOptimize(pose);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

BENCHMARK(BM_EvaluatePose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

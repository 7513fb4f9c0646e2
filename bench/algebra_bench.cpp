// 3D algebra: the engine's matrix product, inverses and quaternion slerp
// against the same operations written plainly over float arrays.
#include "engine/foundation/zAlgebra.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Builds 1,024 fixed inputs before the clock runs, then times one operation over the whole set in
// each benchmark iteration. Every engine benchmark has a plain twin that walks the same inputs in
// the same order, so their items per second compare directly. The plain functions take row-major
// float arrays with the translation at indices 3, 7 and 11. Results are only kept from being
// optimized away, not checked.
constexpr int kCount = 1024;

std::vector<zMATRIX4> MakeMatrices() {
    std::vector<zMATRIX4> ms(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Inputs depend on i alone, so runs are repeatable: i = 5 gives axis (6, 2, 3), angle 5,
        // position (5, -1, 2) and column scale (2, 1, 2).
        ms[i].SetToAxisRotationNormalized(zVECTOR3(1.0f + i % 7, 2.0f, 3.0f - i % 5), static_cast<float>(i % 360));
        ms[i].SetPosition(zVECTOR3(static_cast<float>(i), -1.0f, 2.0f));
        ms[i].ScaleColumns(zVECTOR3(1.0f + (i % 3) * 0.5f, 1.0f, 2.0f));
    }
    return ms;
}

std::vector<zQUATERNION> MakeQuaternions() {
    std::vector<zQUATERNION> qs(kCount);
    for (int i = 0; i < kCount; ++i) {
        qs[i] = zQUATERNION(std::sin(i * 0.1f), std::cos(i * 0.3f), std::sin(i * 0.7f), std::cos(i * 0.2f));
        // Slerp reads the dot product as the cosine of the angle, which holds only for unit
        // quaternions.
        qs[i].Normalize();
    }
    return qs;
}

// ---- plain versions ---------------------------------------------------------

void PlainMultiply(const float* a, const float* b, float* out) {
    // out is written while a and b are still being read, so it must not overlap either.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = s;
        }
}

// Gauss-Jordan elimination: the row operations that turn the copy a into the identity turn out
// from the identity into the inverse. Because m is copied first, out may be the same array.
void PlainInverseGeneral(const float* m, float* out) {
    float a[16];
    std::memcpy(a, m, sizeof a);
    for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    for (int i = 0; i < 4; ++i) {
        int p = i;
        // Taking the largest entry of the column as pivot limits rounding error and gets past a
        // zero on the diagonal.
        for (int r = i + 1; r < 4; ++r)
            if (std::fabs(a[r * 4 + i]) > std::fabs(a[p * 4 + i])) p = r;
        for (int c = 0; c < 4; ++c) {
            std::swap(a[i * 4 + c], a[p * 4 + c]);
            std::swap(out[i * 4 + c], out[p * 4 + c]);
        }
        // No usable pivot means the matrix is singular; out then keeps its partly reduced rows and
        // the caller gets no signal.
        if (a[i * 4 + i] == 0.0f) return;
        const float inv = 1.0f / a[i * 4 + i];
        for (int c = 0; c < 4; ++c) {
            a[i * 4 + c] *= inv;
            out[i * 4 + c] *= inv;
        }
        for (int j = 0; j < 4; ++j) {
            if (j == i) continue;
            // Saved first, because the loop clears this entry when c reaches i while later columns
            // still need the factor.
            const float f = a[j * 4 + i];
            for (int c = 0; c < 4; ++c) {
                a[j * 4 + c] -= f * a[i * 4 + c];
                out[j * 4 + c] -= f * out[i * 4 + c];
            }
        }
    }
}

// Transposes the upper 3x3 and passes the negated translation through it, which is an inverse only
// if that part is a pure rotation. Without rotation, (5, -1, 2) becomes (-5, 1, -2). out must not
// be m.
void PlainInverseRigid(const float* m, float* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 4 + c] = m[c * 4 + r];
    for (int r = 0; r < 3; ++r)
        out[r * 4 + 3] = -(out[r * 4 + 0] * m[3] + out[r * 4 + 1] * m[7] + out[r * 4 + 2] * m[11]);
    for (int c = 0; c < 4; ++c) out[12 + c] = m[12 + c];
}

void PlainSlerp(float t, const float* q0, const float* q1, float* out) {
    float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    float sign = 1.0f;
    // q and -q are the same rotation, so flipping the sign takes the shorter arc and keeps the
    // angle within 0 to 90 degrees.
    if (d < 0.0f) {
        d = -d;
        sign = -1.0f;
    }
    // Rounding can push the dot product above 1, where acos gives NaN.
    if (d > 1.0f) d = 1.0f;
    const float a = std::acos(d);
    const float s = std::sin(a);
    // Nearly equal inputs would divide by almost zero, so q0 is returned whatever t is.
    if (s < 0.001f) {
        std::memcpy(out, q0, 4 * sizeof(float));
        return;
    }
    // At 90 degrees and t = 0.37, k0 is sin(56.7°) = 0.836 and k1 is sin(33.3°) = 0.549, before
    // the sign.
    const float k0 = std::sin((1.0f - t) * a) / s;
    const float k1 = sign * std::sin(t * a) / s;
    for (int i = 0; i < 4; ++i) out[i] = k0 * q0[i] + k1 * q1[i];
}

// ---- benchmarks -------------------------------------------------------------

void BM_Matrix4Multiply(benchmark::State& state) {
    const auto ms = MakeMatrices();
    zMATRIX4 out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            out = ms[i] * ms[(i + 1) % kCount];
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PlainMultiply(benchmark::State& state) {
    const auto ms = MakeMatrices();
    float out[16];
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            PlainMultiply(&ms[i].m[0][0], &ms[(i + 1) % kCount].m[0][0], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Matrix4InverseGeneral(benchmark::State& state) {
    const auto ms = MakeMatrices();
    zMATRIX4 out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            out = ms[i].InverseGeneral();
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PlainInverseGeneral(benchmark::State& state) {
    const auto ms = MakeMatrices();
    float out[16];
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            PlainInverseGeneral(&ms[i].m[0][0], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Matrix4InverseRigid(benchmark::State& state) {
    const auto ms = MakeMatrices();
    zMATRIX4 out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            out = ms[i].InverseRigid();
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PlainInverseRigid(benchmark::State& state) {
    const auto ms = MakeMatrices();
    float out[16];
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            PlainInverseRigid(&ms[i].m[0][0], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_QuaternionSlerp(benchmark::State& state) {
    const auto qs = MakeQuaternions();
    zQUATERNION out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            out.InterpolateSpherical(0.37f, qs[i], qs[(i + 1) % kCount]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PlainSlerp(benchmark::State& state) {
    const auto qs = MakeQuaternions();
    float out[4];
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // Passing &x as four floats relies on the components lying one after another from x
            // on.
            PlainSlerp(0.37f, &qs[i].x, &qs[(i + 1) % kCount].x, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_Matrix4Multiply);
BENCHMARK(BM_PlainMultiply);
BENCHMARK(BM_Matrix4InverseGeneral);
BENCHMARK(BM_PlainInverseGeneral);
BENCHMARK(BM_Matrix4InverseRigid);
BENCHMARK(BM_PlainInverseRigid);
BENCHMARK(BM_QuaternionSlerp);
BENCHMARK(BM_PlainSlerp);

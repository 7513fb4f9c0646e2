/*
 * Animates water with three 32 x 32 wave grids and answers point queries from them. Start-up draws
 * random amplitudes once per field; the first query after a new frame mark turns their phases to
 * the timer's time and rebuilds the heights, and later queries under that mark only read them.
 * Queries return 0 until InitWaterFields has allocated the grids, and again after
 * CleanupWaterFields. The last cell size and its inverse are kept once for the three fields
 * together.
 */
#include "engine/spatial/zWaveField.h"

#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zTimer.h"

#include <cmath>
#include <complex>
#include <new>

namespace {

// The universal generator of Marsaglia and Zaman: 97 lagged-Fibonacci values
// (lags 97 and 33) combined with an additive sequence.
class Ranmar {
public:
    // Builds each value from 24 random bits, so it lies in [0, 1). Seeds out of range are replaced
    // by a fixed pair. With seeds (0, 100) the first step has i = j = 2, k = 1, giving m = 4 and l
    // = 62; 248 % 64 = 56 sets the top bit, 0.5.
    Ranmar(int ij, int kl) {
        if (ij < 0 || ij > 31328 || kl < 0 || kl > 30081) ij = 1802, kl = 9373;
        int i = (ij / 177) % 177 + 2, j = ij % 177 + 2, k = (kl / 169) % 178 + 1, l = kl % 169;
        for (double& value : u) {
            double s = 0.0, t = 0.5;
            for (int bit = 0; bit < 24; ++bit) {
                const int m = (((i * j) % 179) * k) % 179;
                i = j, j = k, k = m;
                l = (53 * l + 1) % 169;
                if ((l * m) % 64 >= 32) s += t;
                t *= 0.5;
            }
            value = s;
        }
    }
    // Result is in [0, 1), 0 included. Both indices step down together, so their distance around
    // the ring of 97 stays fixed; each call overwrites the value it has just used.
    double Next() {
        double uni = u[i97] - u[j97];
        if (uni < 0.0) uni += 1.0;
        u[i97] = uni;
        if (--i97 < 0) i97 = 96;
        if (--j97 < 0) j97 = 96;
        c -= cd;
        if (c < 0.0) c += cm;
        uni -= c;
        if (uni < 0.0) uni += 1.0;
        return uni;
    }
    // Normal deviate (mean 0, deviation 1), Leva's ratio of uniforms.
    double Normal() {
        double uu, v, q;
        for (;;) {
            uu = Next();
            v = Next();
            // A draw of 0 would break the logarithm and the final division.
            if (uu <= 0.0) uu = 1.0;
            v = 1.7156 * (v - 0.5);
            const double x = uu - 0.449871;
            const double y = std::fabs(v) + 0.386595;
            q = x * x + y * (0.19600 * y - 0.25472 * x);
            // The two bounds on q settle nearly every candidate; the logarithm is needed only in
            // the thin band between them.
            if (q < 0.27597) break;
            if (q > 0.27846) continue;
            if (v * v > -4.0 * std::log(uu) * uu * uu) continue;
            break;
        }
        return v / uu;
    }

private:
    double u[97];
    double c = 362436.0 / 16777216.0;
    double cd = 7654321.0 / 16777216.0;
    double cm = 16777213.0 / 16777216.0;
    int i97 = 96, j97 = 32;
};

constexpr float kStep = 0.19634954084936207f;  // 2 pi / 32

zCFFT s_normal, s_slow, s_fast;
float s_cellSize = 0.0f, s_invCellSize = 0.0f;

// In-place inverse transform of 32 points (positive exponent, divided by 32).
void InverseFFT32(std::complex<float>* a) {
    const int n = zCFFT::kSize;
    // Bit-reversal reordering, needed before the butterflies: index 3 (00011) trades places with
    // 24 (11000). The test i < j swaps each pair once; without it the second swap would undo the
    // first.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const float angle = 2.0f * 3.14159265358979f / static_cast<float>(len);
        const std::complex<float> w(std::cos(angle), std::sin(angle));
        for (int i = 0; i < n; i += len) {
            std::complex<float> wk(1.0f, 0.0f);
            for (int k = 0; k < len / 2; ++k) {
                const std::complex<float> even = a[i + k];
                const std::complex<float> odd = a[i + k + len / 2] * wk;
                a[i + k] = even + odd;
                a[i + k + len / 2] = even - odd;
                wk *= w;
            }
        }
    }
    for (int i = 0; i < n; ++i) a[i] /= static_cast<float>(n);
}

// Approximate angle in radians without a library call: (0, 1) gives 0, (1, 0) gives pi / 2. The
// small addend avoids 0 / 0 when both arguments are 0, where the result is pi / 2.
float FastAtan2(float y, float x) {
    const float d = std::fabs(y) + 1e-10f;
    const float angle =
        x >= 0.0f ? 0.7853982f - 0.7853982f * (x - d) / (x + d) : 2.3561945f - 0.7853982f * (x + d) / (d - x);
    return y < 0.0f ? -angle : angle;
}

}  // namespace

zCFFT::~zCFFT() { Free(); }

// Returns a complete zeroed grid or null; rows already made are released on failure, so FreeGrid
// can count on 32 rows.
zCFFT::Entry** zCFFT::NewGrid() {
    auto** grid = new (std::nothrow) Entry*[kSize];
    if (!grid) return nullptr;
    for (int r = 0; r < kSize; ++r) {
        grid[r] = new (std::nothrow) Entry[kSize]();
        if (!grid[r]) {
            for (int k = 0; k < r; ++k) delete[] grid[k];
            delete[] grid;
            return nullptr;
        }
    }
    return grid;
}

void zCFFT::FreeGrid(Entry**& grid) {
    if (!grid) return;
    for (int r = 0; r < kSize; ++r) delete[] grid[r];
    delete[] grid;
    grid = nullptr;
}

// All three grids exist or none does, which is why Update and QueryWave each test just one
// pointer.
bool zCFFT::Allocate() {
    Free();
    spectrum = NewGrid();
    frequency = NewGrid();
    heights = NewGrid();
    if (spectrum && frequency && heights) return true;
    Free();
    return false;
}

void zCFFT::Free() {
    FreeGrid(spectrum);
    FreeGrid(frequency);
    FreeGrid(heights);
    lastFrame = -1;
}

void zCFFT::GenerateSpectrum(float windX, float windY, float windZ, float amplitude) {
    if (!spectrum) return;
    // The seed is fixed, so equal wind and amplitude give equal spectra: the three start-up fields
    // differ only in timeScale.
    Ranmar random(0, 100);
    float vx = windX, vy = windY, vz = windZ;
    // Must be taken before the loop, which scales the wind to unit length.
    const float speed2 = vx * vx + vy * vy + vz * vz;
    const float large = speed2 / 9.81f;
    for (int i = 0; i < kSize; ++i) {
        for (int j = 0; j < kSize; ++j) {
            const float ki = static_cast<float>(i - 16) * kStep;
            const float kj = static_cast<float>(j - 16) * kStep;
            // The small addend keeps k at 0.01 or more; at i = j = 16 the divisions by k would
            // otherwise be by zero.
            const float k = std::sqrt(ki * ki + kj * kj + 0.0001f);
            const float w = std::pow(2.71828f, -1.0f / (large * large * k * k));
            const float e = std::pow(2.71828f, -speed2 * k * k);
            const float len = std::sqrt(vx * vx + vy * vy + vz * vz);
            if (len > 0.0f) vx /= len, vy /= len, vz /= len;
            // Cosine between wind and wave direction; columns run with x, rows with z. For wind
            // (1, 0, 0) column 16 has kj = 0, so its amplitudes are 0.
            const float c = vx * (kj / k) + vy * (0.01f / k) + vz * (ki / k);
            const float f = static_cast<float>(random.Normal());
            Entry& entry = spectrum[i][j];
            entry = Entry();
            entry.re = f * std::sqrt(e * w / (k * k * k * k) * c * c * amplitude) / 1.4142135f;
        }
    }
}

// Works from absolute time, not from the previous state, so skipped frames add no error.
void zCFFT::Update(float seconds) {
    if (!spectrum) return;
    const float b = seconds * timeScale;
    std::complex<float> row[kSize];
    for (int i = 0; i < kSize; ++i) {
        for (int j = 0; j < kSize; ++j) {
            const float ki = std::fabs(static_cast<float>(i - 16) * kStep);
            const float kj = std::fabs(static_cast<float>(j - 16) * kStep);
            // Estimates the length of (ki, kj, 0.01) without a square root, which needs the
            // largest part in big. Parts of 3 and 4 give about 4.88 instead of 5.
            float big = ki, a = kj, c = 0.01f;
            if (big < a) std::swap(big, a);
            if (big < c) std::swap(big, c);
            const float estimate = big * 0.9375f + (a + c) * 0.375f;
            const float omega = std::sqrt(9.81f * estimate);
            // Reads the spectrum mirrored and transposed: i = 3, j = 5 takes row 27, column 29.
            // The modulo maps index 32 back to 0.
            const Entry& s = spectrum[(kSize - j) % kSize][(kSize - i) % kSize];
            const std::complex<float> f = std::conj(std::complex<float>(s.re, s.im)) *
                                          std::complex<float>(std::cos(-omega * b), std::sin(-omega * b));
            frequency[i][j] = Entry{f.real(), f.imag(), 0, 0};
            row[j] = f;
        }
        InverseFFT32(row);
        for (int j = 0; j < kSize; ++j) heights[i][j] = Entry{row[j].real(), row[j].imag(), 0, 0};
    }
}

void zCFFT::InitWaterFields() {
    s_normal.timeScale = 0.5f;
    s_slow.timeScale = 0.2f;
    s_fast.timeScale = 2.0f;
    // A field whose allocation fails keeps null grids, and its queries return 0.
    for (zCFFT* field : {&s_normal, &s_slow, &s_fast})
        if (field->Allocate()) field->GenerateSpectrum(1.0f, 0.0f, 0.0f, 1.0f);
}

void zCFFT::CleanupWaterFields() {
    for (zCFFT* field : {&s_normal, &s_slow, &s_fast}) field->Free();
}

// Only stores the mark; the work waits for a query. Free leaves lastFrame at -1, so a mark of -1
// would not update a fresh field.
void zCFFT::SetFrameMark(int32_t mark) {
    for (zCFFT* field : {&s_normal, &s_slow, &s_fast}) field->frameMark = mark;
}

zCFrameTimer* zCFFT::s_timer = nullptr;

zCFFT& zCFFT::FieldForSpeed(int waveSpeed) {
    if (waveSpeed == 1) return s_slow;
    if (waveSpeed == 3) return s_fast;
    return s_normal;
}

float zCFFT::QueryWave(float x, float z, float cellSize, int waveSpeed) {
    zCFFT& field = FieldForSpeed(waveSpeed);
    if (!field.heights) return 0.0f;
    if (field.frameMark != field.lastFrame) {
        const zCFrameTimer& timer = s_timer ? *s_timer : ztimer;
        field.Update(timer.totalMillis * 0.001f);
        field.lastFrame = field.frameMark;
    }
    // Saves a division while callers keep the same cell size. Size 0 gets inverse 0, which puts
    // every point in cell 0.
    if (cellSize != s_cellSize) {
        s_cellSize = cellSize;
        s_invCellSize = cellSize != 0.0f ? 1.0f / cellSize : 0.0f;
    }
    // The mask repeats the field every 32 cells, also for negative cells: with cell size 100, x =
    // 3300 gives 33.5 and row 1, x = -250 gives -2 and row 30.
    const float fr = x * s_invCellSize + 0.5f;
    const float fc = z * s_invCellSize + 0.5f;
    // Far outside the float range of an int the cell is taken as 0.
    const int row = std::isfinite(fr) && std::fabs(fr) < 2e9f ? static_cast<int>(fr) & 31 : 0;
    const int column = std::isfinite(fc) && std::fabs(fc) < 2e9f ? static_cast<int>(fc) & 31 : 0;
    const Entry h = field.heights[row][column];
    // Update writes 0 to phase and magnitude, so both are worked out here from re and im.
    const float phase = h.phase != 0.0f ? h.phase : FastAtan2(h.im, h.re);
    const float magnitude = h.magnitude != 0.0f ? h.magnitude : std::sqrt(h.re * h.re + h.im * h.im);
    return zTableSin(magnitude * 10000000.0f + phase);
}

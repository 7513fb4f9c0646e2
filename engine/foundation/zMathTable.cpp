#include "engine/foundation/zMathTable.h"

#include <array>
#include <cmath>

namespace {

using SinTable = std::array<float, zSIN_TABLE_SIZE>;

const SinTable& Table() {
    static const SinTable table = [] {
        SinTable t{};
        for (int k = 0; k < zSIN_TABLE_SIZE; ++k)
            t[k] = static_cast<float>(std::round(std::sin(0.001 * k - 3.1415) * 1e6) / 1e6);
        return t;
    }();
    return table;
}

// Wraps a whole number of table steps (any finite size) into the table,
// counting from `offset`. fmod of integral doubles is exact.
int WrapIndex(double steps, int offset) {
    double r = std::fmod(steps, double(zSIN_TABLE_SIZE)) + offset;
    if (r < 0) r += zSIN_TABLE_SIZE;
    if (r >= zSIN_TABLE_SIZE) r -= zSIN_TABLE_SIZE;
    return static_cast<int>(r);
}

// The angle in table steps, computed in single precision as the table's
// users expect, then rounded to the nearest whole step (ties to even)
// independently of the current rounding mode.
double RoundedSteps(float angle) {
    const float scaled = 1000.0f * angle;
    if (!std::isfinite(scaled)) return 0.0;
    const double d = scaled;
    double whole = std::floor(d);
    const double frac = d - whole;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return whole;
}

double TruncatedSteps(float angle) {
    const float scaled = 1000.0f * angle;
    if (!std::isfinite(scaled)) return 0.0;
    return std::trunc(double(scaled));
}

}  // namespace

float zTableSin(float angle) { return Table()[WrapIndex(RoundedSteps(angle), zSIN_TABLE_ZERO)]; }

float zTableCos(float angle) {
    return Table()[WrapIndex(RoundedSteps(angle), zSIN_TABLE_ZERO + zSIN_TABLE_QUARTER)];
}

void zTableSinCos(float angle, float& sine, float& cosine) {
    const SinTable& t = Table();
    const int i = WrapIndex(TruncatedSteps(angle), zSIN_TABLE_ZERO);
    const int j = i >= zSIN_TABLE_SIZE - zSIN_TABLE_QUARTER ? i - (zSIN_TABLE_SIZE - zSIN_TABLE_QUARTER)
                                                            : i + zSIN_TABLE_QUARTER;
    sine = t[i];
    if (sine > -0.05f && sine < 0.05f) sine = std::sin(angle);
    cosine = t[j];
    if (cosine > -0.05f && cosine < 0.05f) cosine = std::cos(angle);
}

float zTableSinEntry(int index) {
    if (index < 0 || index >= zSIN_TABLE_SIZE) return 0.0f;
    return Table()[index];
}

// What a stretch of sound sounds like: the energy of one frequency in it and
// the frequency with the most energy, for tests that hear the mixed output
// or a decoded file. Samples are interleaved; the first channel is heard.
#pragma once

#include <cmath>
#include <cstddef>

namespace testsupport {

// Energy of one frequency in the first channel (Goertzel).
template <typename Sample>
double TonePower(const Sample* samples, size_t frames, int channels, double hz, int rate) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s = static_cast<double>(samples[i * static_cast<size_t>(channels)]) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The frequency between lowHz and highHz with the most energy in the first
// channel, searched in steps of a quarter percent.
template <typename Sample>
double StrongestTone(const Sample* samples, size_t frames, int channels, int rate, double lowHz, double highHz) {
    double best = lowHz, bestPower = -1.0;
    for (double hz = lowHz; hz <= highHz; hz *= 1.0025) {
        const double power = TonePower(samples, frames, channels, hz, rate);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

}  // namespace testsupport

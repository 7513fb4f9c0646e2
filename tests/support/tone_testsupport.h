// What a stretch of sound sounds like: the energy of one frequency in it, the
// frequency with the most energy and how much higher it plays than another,
// for tests that hear the mixed output or a decoded file. Samples are
// interleaved; the first channel is heard.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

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

// The energy of the first channel over a scale of frequencies from lowHz
// up, each a quarter percent above the one before.
template <typename Sample>
std::vector<double> Spectrum(const Sample* samples, size_t frames, int channels, int rate, double lowHz, int steps) {
    std::vector<double> powers;
    double hz = lowHz;
    for (int k = 0; k < steps; ++k, hz *= 1.0025) powers.push_back(TonePower(samples, frames, channels, hz, rate));
    return powers;
}

// How much higher one sound plays than another, from their spectra on the
// same scale: the factor the reference's spectrum is best moved by (in
// steps of a quarter percent, up to maxSteps either way) to lie on the
// heard one.
inline double PitchFactor(const std::vector<double>& heard, const std::vector<double>& reference, int maxSteps) {
    double best = 1.0, bestMatch = -1.0;
    const int n = static_cast<int>(std::min(heard.size(), reference.size()));
    for (int shift = -maxSteps; shift <= maxSteps; ++shift) {
        double match = 0.0;
        for (int k = 0; k < n; ++k)
            if (k + shift >= 0 && k + shift < n)
                match += std::sqrt(heard[static_cast<size_t>(k + shift)] * reference[static_cast<size_t>(k)]);
        if (match > bestMatch) {
            bestMatch = match;
            best = std::pow(1.0025, shift);
        }
    }
    return best;
}

}  // namespace testsupport

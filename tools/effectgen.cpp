// effectgen: writes the demo module's effect assets that the system scripts
// name: the menu sounds and the fight's strike and hit sounds of the sound
// script (mono, 16 bit, 22050 Hz), the default wave that stands in for a
// missing one (a moment of silence), the particle texture of the torch flame
// (a soft yellow-orange glow on black, for additive blending), the blood
// decal and the arrow's trail band.
// Deterministic: the same build writes the same bytes.
#include "platform/error/error.h"
#include "platform/sound/sound.h"
#include "tools/support/tool.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979;

const char* const kUsage =
    "usage: effectgen SOUNDDIR TEXTUREDIR\n"
    "\n"
    "Writes the demo module's effect assets (folders created as needed):\n"
    "  SOUNDDIR    MENU_BROWSE.WAV, MENU_SELECT.WAV, MENU_ESC.WAV, DEFAULT.WAV,\n"
    "              FIGHT_HIT.WAV, FIGHT_PUNCH.WAV, FIGHT_CLASH.WAV, FIGHT_WALL.WAV\n"
    "  TEXTUREDIR  TORCH_FLAME.TGA (32 x 32, 24 bit), ZBLOODSPLAT2.TGA (32 x 32, 32 bit),\n"
    "              ARROWSTRIP.TGA (32 x 32, 32 bit), ZWEAPONTRAIL.TGA (32 x 8, 24 bit)\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// One tone per step, each gliding from its start to its end frequency under
// a quick attack and a fall to silence.
struct Step {
    double fromHz, toHz, ms;
};

bool WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    if (!plat::sound::EncodeWave(samples.data(), static_cast<uint32_t>(samples.size()), 1, kRate,
                                 plat::sound::WaveEncoding::Pcm16, bytes)) {
        tool::Error(plat::LastError());
        return false;
    }
    return tool::WriteFile(path, bytes);
}

bool WriteSound(const std::string& path, const std::vector<Step>& steps) {
    std::vector<int16_t> samples;
    for (const Step& s : steps) {
        const size_t n = static_cast<size_t>(s.ms * kRate / 1000.0);
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(n);
            const double hz = s.fromHz + (s.toHz - s.fromHz) * t;
            phase += 2.0 * kPi * hz / kRate;
            const double envelope = std::min(1.0, static_cast<double>(i) / (kRate * 0.004)) * (1.0 - t) * (1.0 - t);
            samples.push_back(static_cast<int16_t>(std::lround(std::sin(phase) * envelope * 0.5 * 32767.0)));
        }
    }
    return WriteSamples(path, samples);
}

// A blow: a burst of noise, smoothed by a one-pole low pass (0 keeps all of
// it, towards 1 only the low thud), over a few ringing partials, all falling
// off exponentially within the decay time.
struct Blow {
    double ms, decayMs, noise, smoothing;
    std::vector<double> partialsHz;
};

bool WriteBlow(const std::string& path, const Blow& blow) {
    const size_t n = static_cast<size_t>(blow.ms * kRate / 1000.0);
    std::vector<int16_t> samples;
    uint32_t seed = 0x2545F491u;  // the noise repeats from run to run
    double low = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
        low = low * blow.smoothing + white * (1.0 - blow.smoothing);
        double v = low * blow.noise / std::max(0.05, 1.0 - blow.smoothing) * 0.25;
        for (size_t p = 0; p < blow.partialsHz.size(); ++p)
            v += std::sin(2.0 * kPi * blow.partialsHz[p] * t) * 0.35 / static_cast<double>(p + 1);
        const double envelope = std::min(1.0, t / 0.002) * std::exp(-t * 1000.0 / blow.decayMs);
        samples.push_back(static_cast<int16_t>(std::lround(std::clamp(v * envelope, -1.0, 1.0) * 0.7 * 32767.0)));
    }
    return WriteSamples(path, samples);
}

// A 24-bit uncompressed TGA of a round glow, brightest in the middle, black
// at the rim; rows bottom first.
bool WriteFlameTexture(const std::string& path) {
    constexpr int kSize = 32;
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, uncompressed
    out[12] = kSize;
    out[14] = kSize;
    out[16] = 24;
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; ++x) {
            const double dx = x - (kSize - 1) / 2.0, dy = y - (kSize - 1) / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy) / (kSize / 2.0);
            const double glow = r >= 1.0 ? 0.0 : (1.0 - r) * (1.0 - r);
            const double core = r >= 0.5 ? 0.0 : (0.5 - r) * 2.0;
            const auto channel = [](double v) {
                return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            };
            out.push_back(channel(glow * 0.25 + core * 0.5));  // blue, green, red
            out.push_back(channel(glow * 0.75 + core * 0.3));
            out.push_back(channel(glow * 1.2));
        }
    return tool::WriteFile(path, out);
}

// A 32-bit TGA of a blood splat for the decals where blood lands: a dark
// red blot with four smaller drops around it, opaque inside, fading out at
// the edge, clear elsewhere; rows bottom first.
bool WriteBloodTexture(const std::string& path) {
    constexpr int kSize = 32;
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, uncompressed
    out[12] = kSize;
    out[14] = kSize;
    out[16] = 32;
    out[17] = 8;  // eight alpha bits
    const struct {
        double x, y, r;
    } blots[] = {{15.5, 15.5, 9.0}, {6.0, 8.0, 3.0}, {25.0, 7.0, 2.5}, {26.0, 24.0, 3.5}, {7.0, 25.0, 2.0}};
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; ++x) {
            double cover = 0.0;
            for (const auto& b : blots) {
                const double d = std::sqrt((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / b.r;
                cover = std::max(cover, std::clamp((1.0 - d) * 4.0, 0.0, 1.0));
            }
            out.push_back(10);  // blue, green, red, alpha
            out.push_back(8);
            out.push_back(static_cast<uint8_t>(96 + std::lround(cover * 40.0)));
            out.push_back(static_cast<uint8_t>(std::lround(cover * 230.0)));
        }
    return tool::WriteFile(path, out);
}

// A 32-bit TGA of the band an arrow draws behind it: pale, opaque along its
// middle line and clear towards both edges (across the rows), the same
// along the band; rows bottom first.
bool WriteArrowTrailTexture(const std::string& path) {
    constexpr int kSize = 32;
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, uncompressed
    out[12] = kSize;
    out[14] = kSize;
    out[16] = 32;
    out[17] = 8;  // eight alpha bits
    for (int y = kSize - 1; y >= 0; --y) {
        const double d = std::abs(y - (kSize - 1) / 2.0) / (kSize / 2.0);
        const auto alpha = static_cast<uint8_t>(std::lround(std::clamp(1.0 - d, 0.0, 1.0) * 160.0));
        for (int x = 0; x < kSize; ++x) {
            out.push_back(220);  // blue, green, red, alpha
            out.push_back(230);
            out.push_back(235);
            out.push_back(alpha);
        }
    }
    return tool::WriteFile(path, out);
}

// A 24-bit TGA for the glowing strip a swung weapon leaves behind: pale
// blue, bright along the blade's edge (the first row) and fading to black
// toward the trail's end, the strip's length running along x; rows bottom
// first.
bool WriteTrailTexture(const std::string& path) {
    constexpr int kWidth = 32, kHeight = 8;
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, uncompressed
    out[12] = kWidth;
    out[14] = kHeight;
    out[16] = 24;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double along = 1.0 - static_cast<double>(x) / (kWidth - 1);
            const double across = 1.0 - 0.6 * static_cast<double>(y) / (kHeight - 1);
            const double v = along * across;
            out.push_back(static_cast<uint8_t>(std::lround(v * 255.0)));  // blue, green, red
            out.push_back(static_cast<uint8_t>(std::lround(v * 220.0)));
            out.push_back(static_cast<uint8_t>(std::lround(v * 190.0)));
        }
    return tool::WriteFile(path, out);
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("effectgen", kUsage, {}, 2, 2);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string sound = line.Arg(0), texture = line.Arg(1);
    bool ok = WriteSound(sound + "/MENU_BROWSE.WAV", {{1320, 1320, 35}});
    ok = WriteSound(sound + "/MENU_SELECT.WAV", {{660, 660, 60}, {990, 990, 110}}) && ok;
    ok = WriteSound(sound + "/MENU_ESC.WAV", {{520, 330, 140}}) && ok;
    // Twenty milliseconds of silence: a missing wave (a line nobody has
    // spoken yet) is not heard, and its subtitle keeps the text's time.
    ok = WriteSamples(sound + "/DEFAULT.WAV", std::vector<int16_t>(kRate / 50, 0)) && ok;
    // A blade into a body, a fist, blade on blade, a blade on a wall.
    ok = WriteBlow(sound + "/FIGHT_HIT.WAV", {220, 45, 1.0, 0.93, {95, 140}}) && ok;
    ok = WriteBlow(sound + "/FIGHT_PUNCH.WAV", {140, 30, 1.0, 0.96, {70}}) && ok;
    ok = WriteBlow(sound + "/FIGHT_CLASH.WAV", {450, 110, 0.4, 0.2, {1870, 2630, 3490, 5210}}) && ok;
    ok = WriteBlow(sound + "/FIGHT_WALL.WAV", {180, 35, 1.0, 0.6, {410}}) && ok;
    ok = WriteFlameTexture(texture + "/TORCH_FLAME.TGA") && ok;
    ok = WriteBloodTexture(texture + "/ZBLOODSPLAT2.TGA") && ok;
    ok = WriteArrowTrailTexture(texture + "/ARROWSTRIP.TGA") && ok;
    ok = WriteTrailTexture(texture + "/ZWEAPONTRAIL.TGA") && ok;
    return ok ? tool::kDone : tool::kFailed;
}

// musicgen: writes the demo music loops, short synthesised phrases that loop
// without a click (each note is enveloped to silence), as WAV files the
// music system plays for its themes ("DAY_STD.SGT" plays "DAY_STD.WAV").
// Deterministic: the same build writes the same bytes.
#include "platform/error/error.h"
#include "platform/sound/sound.h"
#include "tools/support/tool.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: musicgen OUTDIR\n"
    "\n"
    "Writes the demo music loops DAY_STD.WAV, NGT_STD.WAV and DAY_FGT.WAV into\n"
    "OUTDIR (created as needed).\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

constexpr int kRate = 11025;
constexpr double kPi = 3.14159265358979;

struct Loop {
    const char* file;
    double beatSeconds;
    std::vector<int> notes;  // semitones above A3 (220 Hz); -99 rests
};

// A plucked note: two partials under a quick attack and an exponential fall
// that reaches silence before the note ends.
void AddNote(std::vector<double>& mix, size_t at, size_t length, double hz) {
    for (size_t i = 0; i < length && at + i < mix.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double fade = 1.0 - static_cast<double>(i) / static_cast<double>(length);
        const double envelope = std::min(1.0, t * 200.0) * std::exp(-3.0 * t) * fade;
        mix[at + i] += envelope * (std::sin(2 * kPi * hz * t) + 0.3 * std::sin(4 * kPi * hz * t));
    }
}

bool WriteLoop(const std::string& dir, const Loop& loop) {
    const size_t beat = static_cast<size_t>(loop.beatSeconds * kRate);
    std::vector<double> mix(beat * loop.notes.size(), 0.0);
    for (size_t n = 0; n < loop.notes.size(); ++n)
        if (loop.notes[n] != -99) AddNote(mix, n * beat, beat, 220.0 * std::pow(2.0, loop.notes[n] / 12.0));
    std::vector<int16_t> samples(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, mix[i] * 0.45)) * 32767.0));
    std::vector<uint8_t> bytes;
    if (!plat::sound::EncodeWave(samples.data(), static_cast<uint32_t>(samples.size()), 1, kRate,
                                 plat::sound::WaveEncoding::Pcm16, bytes)) {
        tool::Error(plat::LastError());
        return false;
    }
    return tool::WriteFile(dir + "/" + loop.file, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("musicgen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::vector<Loop> loops = {
        {"DAY_STD.WAV", 0.25, {0, 4, 7, 12, 7, 4, 0, -99}},  // a bright major arpeggio
        {"NGT_STD.WAV", 0.375, {0, 3, 7, 3, -5, 3, 0, -99}},  // a slower minor one
        {"DAY_FGT.WAV", 0.125, {0, 0, 12, 0, 10, 0, 7, 0, 5, 0, 3, 0, 0, 12, 0, -99}},  // driving eighths
    };
    for (const Loop& loop : loops)
        if (!WriteLoop(line.Arg(0), loop)) return tool::kFailed;
    return tool::kDone;
}

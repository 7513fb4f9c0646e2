// wavegen: writes a sine tone as a WAV file, for fixtures, fuzz seeds and demo
// sounds. Deterministic: the same arguments give the same bytes.
#include "platform/error/error.h"
#include "platform/sound/sound.h"
#include "tools/support/tool.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: wavegen [options] OUT.WAV\n"
    "\n"
    "Writes a sine tone as a WAV file (folders are created as needed).\n"
    "  --rate HZ          sample rate, 1000..192000 (22050)\n"
    "  --ms N             length in milliseconds, 1..600000 (250)\n"
    "  --channels 1|2     mono or stereo (1)\n"
    "  --hz TONE          the tone's frequency, 1..20000 (440)\n"
    "  --encoding KIND    pcm16, pcm8 or adpcm (pcm16)\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line(
        "wavegen", kUsage,
        {{"--rate", "HZ"}, {"--ms", "N"}, {"--channels", "1|2"}, {"--hz", "TONE"}, {"--encoding", "KIND"}}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    long long rate = 0, ms = 0, channels = 0;
    double hz = 0;
    int encodingIndex = 0;
    // The chain stops at the first bad value, whose message is already printed, so the user sees
    // one error at a time. The fallbacks repeat the defaults in the usage text; change both
    // together.
    if (!line.Int("--rate", 1000, 192000, 22050, rate) || !line.Int("--ms", 1, 600000, 250, ms) ||
        !line.Int("--channels", 1, 2, 1, channels) || !line.Number("--hz", 1, 20000, 440, hz) ||
        !line.Choice("--encoding", {"pcm16", "pcm8", "adpcm"}, 0, encodingIndex))
        return tool::kUsage;
    // Indexed by the position Choice returns, so the order has to follow the list of names above:
    // "adpcm" gives 2, which is ImaAdpcm.
    const plat::sound::WaveEncoding encodings[] = {plat::sound::WaveEncoding::Pcm16, plat::sound::WaveEncoding::Pcm8,
                                                   plat::sound::WaveEncoding::ImaAdpcm};
    // The product is taken in long long because 192000 * 600000 does not fit in 32 bits; the
    // quotient, at most 115200000, fits an int. Fractions are dropped: the defaults give 22050 *
    // 250 / 1000 = 5512 frames. The smallest inputs still give one frame.
    const int frames = static_cast<int>(rate * ms / 1000);
    const int channelCount = static_cast<int>(channels);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(channelCount));
    // Samples are interleaved by frame, and both stereo channels get the same value. The peak of
    // 12000 stays well inside the int16_t range.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channelCount; ++c)
            samples[static_cast<size_t>(f * channelCount + c)] =
                static_cast<int16_t>(12000.0 * std::sin(2.0 * 3.14159265358979 * hz * f / static_cast<double>(rate)));
    std::vector<uint8_t> bytes;
    // The input is 16-bit whichever encoding is chosen, and the length is passed in frames, not in
    // samples over all channels.
    if (!plat::sound::EncodeWave(samples.data(), static_cast<uint32_t>(frames), channelCount, static_cast<int>(rate),
                                 encodings[encodingIndex], bytes)) {
        tool::Error(plat::LastError());
        return tool::kFailed;
    }
    // The file is touched only once encoding has succeeded, so a failed encoding leaves an
    // existing one as it was.
    return tool::WriteFile(line.Arg(0), bytes) ? tool::kDone : tool::kFailed;
}

// wavegen: writes a sine tone as a WAV file, for fixtures, fuzz seeds and demo
// sounds. Deterministic: the same arguments give the same bytes.
//
//   wavegen OUT.WAV [--rate HZ] [--ms N] [--channels 1|2] [--hz TONE]
//                   [--encoding pcm16|pcm8|adpcm]
#include "platform/sound/sound.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wavegen OUT.WAV [--rate HZ] [--ms N] [--channels 1|2] [--hz TONE] "
                             "[--encoding pcm16|pcm8|adpcm]\n");
        return 2;
    }
    int rate = 22050, ms = 250, channels = 1;
    double hz = 440.0;
    plat::sound::WaveEncoding encoding = plat::sound::WaveEncoding::Pcm16;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--rate") rate = std::atoi(value);
        else if (key == "--ms") ms = std::atoi(value);
        else if (key == "--channels") channels = std::atoi(value);
        else if (key == "--hz") hz = std::atof(value);
        else if (key == "--encoding") {
            const std::string e = value;
            encoding = e == "pcm8" ? plat::sound::WaveEncoding::Pcm8
                       : e == "adpcm" ? plat::sound::WaveEncoding::ImaAdpcm
                                      : plat::sound::WaveEncoding::Pcm16;
        } else {
            std::fprintf(stderr, "wavegen: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (rate < 1000 || rate > 192000 || ms < 1 || ms > 600000 || (channels != 1 && channels != 2)) {
        std::fprintf(stderr, "wavegen: values out of range\n");
        return 2;
    }
    const int frames = static_cast<int>(static_cast<long long>(rate) * ms / 1000);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f * channels + c)] =
                static_cast<int16_t>(12000.0 * std::sin(2.0 * 3.14159265358979 * hz * f / rate));
    std::vector<uint8_t> bytes;
    if (!plat::sound::EncodeWave(samples.data(), static_cast<uint32_t>(frames), channels, rate, encoding, bytes)) {
        std::fprintf(stderr, "wavegen: %s\n", plat::sound::LastError());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "wavegen: cannot write %s\n", argv[1]);
        if (out) std::fclose(out);
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// The video decoder over FFmpeg on arbitrary files: a damaged video is
// refused or ends, frames are copied only within their buffer, and nothing
// hangs. The decoder reads local files only, so every input is written to a
// file of its own first.
#include "platform/video/video.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        std::random_device device;
        return (std::filesystem::temp_directory_path() / ("velkor-video-fuzz-" + std::to_string(device()) + ".bik"))
            .string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto decoder = plat::video::CreateFfmpegDecoder();
    if (decoder->Open(InputPath())) {
        const int w = decoder->Width(), h = decoder->Height();
        if (w <= 0 || h <= 0 || w > 8192 || h > 8192) __builtin_trap();
        // A buffer with room around the frame: copies at an offset and in
        // every layout must stay inside it.
        const int pitch = (w + 8) * 4;
        std::vector<uint8_t> buffer(static_cast<size_t>(pitch) * static_cast<size_t>(h + 8));
        const int layouts[] = {plat::video::kSurface32, plat::video::kSurface24, plat::video::kSurface565};
        for (int i = 0; i < 16 && decoder->CurrentFrame() <= decoder->FrameCount(); ++i) {
            decoder->DoFrame();
            decoder->CopyToBuffer(buffer.data(), pitch, h + 8, i % 8, (i * 3) % 8, layouts[i % 3]);
            decoder->NextFrame();
        }
        decoder->Close();
    }
    std::error_code ec;
    std::filesystem::remove(InputPath(), ec);
    return 0;
}

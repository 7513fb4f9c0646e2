// Video decoders for the full-screen video players: open a file, decode its
// frames in order, keep their time, copy a frame into a locked back buffer in
// one of six pixel layouts, and play the video's sound through the sound
// layer's stream. Three decoders:
//   - the null decoder: opening fails, the game goes on without the video;
//   - the synthetic decoder (tests): solid-colour frames of a given size,
//     count and rate;
//   - the decoder over FFmpeg's libraries: local files only (the file
//     protocol), a fixed list of containers; a damaged file ends the video
//     with a reason.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat::video {

// Back-buffer layouts a frame can be copied into.
enum SurfaceType : int {
    kSurface24 = 1,    // bytes blue, green, red
    kSurface24R = 2,   // bytes red, green, blue
    kSurface32 = 3,    // bytes blue, green, red, unused
    kSurface32R = 4,   // bytes red, green, blue, unused
    kSurface555 = 9,   // 16-bit x1r5g5b5
    kSurface565 = 10,  // 16-bit r5g6b5
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // False (plat::LastError() says why) when the file cannot be played; a
    // damaged frame met later leaves its reason there too.
    virtual bool Open(const std::string& hostPath) = 0;
    virtual void Close() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int FrameCount() const = 0;
    // 1 after opening; the frame the next DoFrame decodes. FrameCount() + 1
    // once the last frame was stepped past (a stream that ends early gets
    // there too): the video is over.
    virtual int CurrentFrame() const = 0;
    // Continues at the frame (1 = the start .. FrameCount()).
    virtual void Goto(int frame) = 0;
    // Decodes the current frame; nothing once the video is over.
    virtual void DoFrame() = 0;
    // Advances to the next frame, from the last one to the end.
    virtual void NextFrame() = 0;
    // True while it is too early to show the current frame.
    virtual bool Wait() = 0;
    // Copies the last decoded frame into a buffer at (x, y), clipped to it.
    virtual void CopyToBuffer(void* dest, int pitch, int height, int x, int y, int surfaceType) = 0;
    virtual void Pause(bool paused) = 0;
    // 0 silent .. 65000 full.
    virtual void SetVolume(int volume) = 0;
};

std::unique_ptr<Decoder> CreateNullDecoder();
// Frame i (from 1) is filled with the colour (r, g, b) = ColorOf(i).
std::unique_ptr<Decoder> CreateSyntheticDecoder(int width, int height, int frames, double fps);
void SyntheticColor(int frame, uint8_t& r, uint8_t& g, uint8_t& b);
std::unique_ptr<Decoder> CreateFfmpegDecoder();

// Writes a short test video (an MPEG-4 stream in an AVI container, with a
// tone as its sound): frames in SyntheticColor order. Tools and tests. False
// (plat::LastError() says why) when it cannot be written.
bool WriteTestVideo(const std::string& hostPath, int width, int height, int frames, int fps, bool withSound);

}  // namespace plat::video

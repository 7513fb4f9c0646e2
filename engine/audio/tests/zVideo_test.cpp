// The video player's state machine and play loop, and the decoders: the
// synthetic one's frames and layouts, the FFmpeg one on a video written by
// the test, damaged and foreign files refused.
#include "engine/audio/zVideoPlayer.h"
#include "platform/error/error.h"
#include "platform/sound/sound.h"
#include "platform/video/video.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// A player whose frames are counted; it stops itself after `stopAfter`.
class CountingPlayer : public zCVideoPlayer {
public:
    // Incremented before the comparison below, so the first frame counts as 1 and a stopAfter of 0
    // would never match.
    int shown = 0;
    int ended = 0;
    int stopAfter = 3;
    bool ShowFrame() override {
        if (++shown == stopAfter) StopPlayback();
        // The stopping frame also reports success, so the loop ends because of StopPlayback and
        // not because of a failed frame.
        return true;
    }
    bool EndPlayback() override {
        ++ended;
        // The override only counts; the base class still has to do the actual ending.
        return zCVideoPlayer::EndPlayback();
    }
};

TEST(VideoPlayer, StateMachine) {
    testsupport::LogCapture log;
    CountingPlayer p;
    EXPECT_FALSE(p.Suspend());   // not running
    EXPECT_FALSE(p.Continue());
    EXPECT_FALSE(p.StopPlayback());
    // Sound starts switched on and the call returns the new state, so the first switch gives false
    // and the second true.
    EXPECT_FALSE(p.SwitchSound());
    EXPECT_TRUE(p.SwitchSound());
    EXPECT_TRUE(p.IsSoundOn());
    EXPECT_EQ(p.SetVolume(0.5f), 0.5f);

    ASSERT_TRUE(p.OpenFile("INTRO.BIK"));
    EXPECT_TRUE(p.BeginPlayback(0));
    EXPECT_TRUE(p.Suspend());
    EXPECT_FALSE(p.Suspend());   // already paused
    // A paused player still holds its video: opening and closing are both refused, each with one
    // log line, and the file name stays.
    EXPECT_FALSE(p.OpenFile("OTHER.BIK"));
    EXPECT_FALSE(p.CloseFile());
    EXPECT_EQ(log.Count("B: VP: Can't open a video: Another video is still playing!"), 1);
    EXPECT_EQ(log.Count("B: VP: Can't close video: It's still playing!"), 1);
    EXPECT_EQ(p.GetFileName(), "INTRO.BIK");
    EXPECT_TRUE(p.Continue());
    EXPECT_TRUE(p.StopPlayback());
    EXPECT_TRUE(p.CloseFile());

    // Stopping inside the loop ends it through EndPlayback.
    ASSERT_TRUE(p.OpenFile("INTRO.BIK"));
    // The counters were not reset, so 3 shown and 1 ended also prove that the manual run above
    // showed no frame and that its StopPlayback did not go through EndPlayback.
    EXPECT_TRUE(p.Play());
    EXPECT_EQ(p.shown, 3);
    EXPECT_EQ(p.ended, 1);
    EXPECT_FALSE(p.IsRunning());
}

TEST(VideoDecoders, SyntheticFramesInEveryLayout) {
    auto d = plat::video::CreateSyntheticDecoder(4, 2, 5, 1000.0);
    EXPECT_FALSE(plat::video::CreateNullDecoder()->Open("x"));
    ASSERT_TRUE(d->Open("any"));
    EXPECT_EQ(d->CurrentFrame(), 1);
    d->Goto(3);
    // Goto only selects the frame; it is decoded here, before the copies below read it.
    d->DoFrame();
    uint8_t r, g, b;
    plat::video::SyntheticColor(3, r, g, b);
    struct Case {
        int type, bpp;
        std::vector<uint8_t> pixel;
    } cases[] = {
        {plat::video::kSurface24, 3, {b, g, r}},
        {plat::video::kSurface24R, 3, {r, g, b}},
        {plat::video::kSurface32, 4, {b, g, r, 0xFF}},
        {plat::video::kSurface32R, 4, {r, g, b, 0xFF}},
    };
    for (const Case& c : cases) {
        // An 8 x 4 buffer; the frame lands at (2, 1) and is clipped nowhere.
        std::vector<uint8_t> buf(static_cast<size_t>(8 * c.bpp * 4), 0);
        // The pitch is in bytes, 8 pixels times the pixel size, while the position is in pixels.
        d->CopyToBuffer(buf.data(), 8 * c.bpp, 4, 2, 1, c.type);
        // Pixel (2, 1) has index 1 * 8 + 2 = 10, which is byte 30 with 3-byte pixels and byte 40
        // with 4-byte ones.
        const uint8_t* px = buf.data() + (1 * 8 + 2) * c.bpp;
        EXPECT_EQ(std::vector<uint8_t>(px, px + c.bpp), c.pixel) << c.type;
        EXPECT_EQ(buf[0], 0) << c.type;  // outside the frame
    }
    std::vector<uint16_t> buf16(8 * 4);
    d->CopyToBuffer(buf16.data(), 16, 4, 0, 0, plat::video::kSurface565);
    // Red and blue keep their top 5 bits, green its top 6. For example 255, 128, 8 packs to 31, 32
    // and 1, which is 0xFC01.
    EXPECT_EQ(buf16[0], static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
    d->CopyToBuffer(buf16.data(), 16, 4, 0, 0, plat::video::kSurface555);
    // Here green also keeps only 5 bits and red moves down by one: 255, 128, 8 gives 31, 16 and 1,
    // which is 0x7E01.
    EXPECT_EQ(buf16[0], static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)));
    // Clipped at the buffer's edge: nothing written past it.
    std::vector<uint8_t> small(3 * 4 * 2 + 16, 0xAB);
    // The buffer holds 3 x 2 pixels (24 bytes) followed by 16 guard bytes. A 4-pixel row placed at
    // (1, 1) would cover bytes 16 to 31 without clipping, so byte 24 is the first one to be
    // overwritten.
    d->CopyToBuffer(small.data(), 3 * 4, 2, 1, 1, plat::video::kSurface32);
    EXPECT_EQ(small[3 * 4 * 2], 0xAB);
    // From the last frame to the end, where it stays; Goto stays inside.
    for (int step = 0; step < 3; ++step) d->NextFrame();
    // Three steps lead from frame 3 through 4 and 5 to 6, one past the last of the 5 frames.
    EXPECT_EQ(d->CurrentFrame(), 6);
    d->NextFrame();
    EXPECT_EQ(d->CurrentFrame(), 6);
    // Unlike NextFrame, Goto cannot reach the position past the end: 99 becomes 5.
    d->Goto(99);
    EXPECT_EQ(d->CurrentFrame(), 5);
}

class FfmpegVideo : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs that go on at the same time out of each other's
        // directory.
        dir = stdfs::temp_directory_path() / ("velkor-video-" + std::to_string(::getpid()));
        stdfs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // With an error code the removal does not throw, so a leftover file cannot fail a test
        // that has passed.
        stdfs::remove_all(dir, ec);
    }
    stdfs::path dir;
};

TEST_F(FfmpegVideo, PlaysAWrittenVideoWithItsSound) {
    const std::string path = (dir / "LOGO.BIK").string();
    ASSERT_TRUE(plat::video::WriteTestVideo(path, 64, 48, 12, 25, true)) << plat::LastError();
    plat::sound::DeviceConfig dc;
    // In loopback the test itself pulls the mixed sound, through Render below.
    dc.loopback = true;
    ASSERT_TRUE(plat::sound::Open(dc));
    {
        // The decoder lives in an inner scope so that it is destroyed before the sound device it
        // feeds is closed.
        auto d = plat::video::CreateFfmpegDecoder();
        ASSERT_TRUE(d->Open(path)) << plat::LastError();
        EXPECT_EQ(d->Width(), 64);
        EXPECT_EQ(d->Height(), 48);
        EXPECT_EQ(d->FrameCount(), 12);
        std::vector<uint8_t> buf(64 * 48 * 4);
        for (int frame = 1; frame <= 6; ++frame) {
            d->DoFrame();
            d->CopyToBuffer(buf.data(), 64 * 4, 48, 0, 0, plat::video::kSurface32R);
            uint8_t r, g, b;
            plat::video::SyntheticColor(frame, r, g, b);
            // The pixel in the middle, (32, 24), away from the picture's borders. The comparison
            // allows 12 per channel because encoding and colour conversion can shift the values.
            const uint8_t* px = buf.data() + (24 * 64 + 32) * 4;
            EXPECT_NEAR(px[0], r, 12) << frame;
            EXPECT_NEAR(px[1], g, 12) << frame;
            EXPECT_NEAR(px[2], b, 12) << frame;
            d->NextFrame();
        }
        EXPECT_GT(plat::sound::StreamQueuedMs(0), 0);  // the tone reached the output
        std::vector<float> mix(2 * 4410);
        plat::sound::Render(mix.data(), 4410);
        // Squares cannot cancel each other out as positive and negative samples would; silence
        // would leave the sum at 0.
        double energy = 0;
        for (float v : mix) energy += v * v;
        EXPECT_GT(energy, 1.0);
        d->Goto(2);  // back: decodes from the start again
        d->DoFrame();
        d->CopyToBuffer(buf.data(), 64 * 4, 48, 0, 0, plat::video::kSurface32R);
        uint8_t r, g, b;
        plat::video::SyntheticColor(2, r, g, b);
        EXPECT_NEAR(buf[(24 * 64 + 32) * 4], r, 12);
    }
    plat::sound::Close();
}

TEST_F(FfmpegVideo, DamagedAndForeignFilesAreRefused) {
    const std::string good = (dir / "GOOD.BIK").string();
    ASSERT_TRUE(plat::video::WriteTestVideo(good, 32, 32, 10, 25, false)) << plat::LastError();
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto write = [&](const char* name, const std::vector<char>& data) {
        const std::string p = (dir / name).string();
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before its path is used.
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return p;
    };
    const std::string text = write("TEXT.BIK", {'h', 'e', 'l', 'l', 'o'});
    const std::string cut = write("CUT.BIK", std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 3));
    std::vector<char> noisy = bytes;
    // The first 300 bytes stay intact, so the damage begins behind the start of the file. XOR with
    // a nonzero value changes every byte it touches.
    for (size_t i = 300; i < noisy.size(); i += 7) noisy[i] = static_cast<char>(noisy[i] ^ 0x5A);
    const std::string noise = write("NOISE.BIK", noisy);
    auto d = plat::video::CreateFfmpegDecoder();
    // Cleared first, so that the message found below must come from the refused Open.
    plat::ClearLastError();
    EXPECT_FALSE(d->Open(text));
    EXPECT_FALSE(plat::LastError().empty());
    EXPECT_FALSE(d->Open((dir / "MISSING.BIK").string()));
    // FFmpeg can open network addresses by itself; the decoder has to refuse them.
    EXPECT_FALSE(d->Open("http://127.0.0.1/x.bik"));
    // Damaged videos either refuse to open or end; never a crash or a hang.
    for (const std::string& p : {cut, noise}) {
        if (!d->Open(p)) continue;
        std::vector<uint8_t> buf(static_cast<size_t>(d->Width()) * d->Height() * 4);
        // The written video has 10 frames, so 50 rounds are ample; the limit ends the loop even if
        // a damaged file reports a huge count or the position stops moving.
        for (int i = 0; i < 50 && d->CurrentFrame() < d->FrameCount(); ++i) {
            d->DoFrame();
            d->CopyToBuffer(buf.data(), d->Width() * 4, d->Height(), 0, 0, plat::video::kSurface32);
            d->NextFrame();
        }
        // The same decoder is used for the next file.
        d->Close();
    }
}

}  // namespace

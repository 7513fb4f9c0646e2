// The full-screen video player: placement and surface types, the refusals,
// and frames copied into the renderer's back buffer.
#include "engine/audio/zBinkPlayer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zOption.h"
#include "engine/render/tests/zRendererStub.h"
#include "platform/error/error.h"
#include "platform/video/video.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <vector>

namespace {

// A renderer whose back buffer is plain memory; records the presents.
class BufferRenderer : public zCRendererStub {
public:
    // The member initializer saves the current zrenderer before the body replaces it, so the
    // destructor can put it back. The pitch has no padding: 128 pixels at 32 bits give 512 bytes a
    // row, and 96 rows give 49152 bytes.
    BufferRenderer(int w, int h, int bits, uint32_t r, uint32_t g, uint32_t b) : previous(zrenderer) {
        desc.width = w;
        desc.height = h;
        desc.bitsPerPixel = bits;
        desc.pitch = w * bits / 8;
        desc.redMask = r;
        desc.greenMask = g;
        desc.blueMask = b;
        memory.assign(static_cast<size_t>(desc.pitch) * static_cast<size_t>(h), 0);
        // The descriptor points into the vector's storage, so memory must not be resized
        // afterwards.
        desc.buffer = memory.data();
        zrenderer = this;
    }
    // Renderers nest like a stack: each must be destroyed before the one that was current when it
    // was built, which block scope ensures in these tests.
    ~BufferRenderer() override { zrenderer = previous; }
    // A refusal returns 0 and leaves the caller's descriptor untouched. Otherwise the copy carries
    // the pointer into memory, so what the player writes can be read back through Pixel.
    int Vid_Lock(zTRndBufferDesc& out) override {
        if (refuseLock) return 0;
        out = desc;
        return 1;
    }
    int Vid_Unlock() override { return 1; }
    // The centre pixel is sampled at the moment of the present, because the next frame overwrites
    // the same buffer. A null rectangle leaves the last recorded one in place.
    void Vid_Present(int flip, const zTRndRect* source, const zTRndRect* target) override {
        ++presents;
        const uint8_t* centre = Pixel(desc.width / 2, desc.height / 2);
        shown.push_back({centre[0], centre[1], centre[2]});  // blue, green, red in a 32-bit buffer
        lastFlip = flip;
        if (source) lastSource = *source;
        if (target) lastTarget = *target;
    }
    // Address of a pixel from row pitch and pixel size: (10, 10) in a 128 pixel wide, 32-bit
    // buffer is byte 10 * 512 + 40 = 5160. Coordinates are not checked against the size.
    const uint8_t* Pixel(int x, int y) const {
        return memory.data() + static_cast<size_t>(y) * desc.pitch + static_cast<size_t>(x) * desc.bitsPerPixel / 8;
    }
    zTRndBufferDesc desc;
    std::vector<uint8_t> memory;
    bool refuseLock = false;
    int presents = 0, lastFlip = -1;
    std::vector<std::array<uint8_t, 3>> shown;  // the centre pixel of every present
    zTRndRect lastSource{}, lastTarget{};

private:
    zCRenderer* previous;
};

class BinkPlayerTest : public ::testing::Test {
protected:
    // INTRO.BIK only has to exist: its five letters are no video, and the tests that open it take
    // their frames from the synthetic decoder. The zFILE directories are static and outlive a
    // test, so they are reset before the new temporary root is set and the file system scans it.
    void SetUp() override {
        std::filesystem::create_directories(root / "_work" / "data" / "video");
        std::ofstream(root / "_work" / "data" / "video" / "INTRO.BIK") << "video";
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::directoryDepth = 0;
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.String()));
        zFILE::InitFileSystem();
    }
    // The player gets a decoder that makes its own frames, so size, frame count and colours are
    // known exactly and can be compared without tolerance.
    static std::unique_ptr<zCBinkPlayer> Player(int w, int h, int frames) {
        auto player = std::make_unique<zCBinkPlayer>(
            zCBinkPlayer::AdoptSource(plat::video::CreateSyntheticDecoder(w, h, frames, 100000.0)));
        player->SetBackground(false, "");
        return player;
    }
    testsupport::TempFolder root{"bink"};
};

TEST(BinkPlacementTest, CentredAndScaled) {
    float factor = 0;
    int x = -1, y = -1;
    // x and y start at -1, so the zeros expected below prove that they were written. 1024 / 640
    // and 768 / 480 are both 1.6, so the scaled video fills the screen without a border.
    ASSERT_TRUE(zCBinkPlayer::ComputePlacement(1024, 768, 640, 480, true, factor, x, y));
    EXPECT_FLOAT_EQ(factor, 1.6f);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(zCBinkPlayer::ComputePlacement(1024, 768, 640, 480, false, factor, x, y));
    // Unscaled, half of the spare room lies on each side: (1024 - 640) / 2 = 192 and (768 - 480) /
    // 2 = 144.
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 144);
    EXPECT_FALSE(zCBinkPlayer::ComputePlacement(320, 200, 640, 480, false, factor, x, y));

    // Depth alone does not decide the type: the masks tell 5-6-5 from 5-5-5 at 16 bits, and
    // red-first from blue-first at 24 and 32 bits. Masks in an unknown place, or an 8-bit buffer,
    // must give -1.
    const struct {
        int bits;
        uint32_t r, g, b;
        int type;
    } formats[] = {
        {16, 0xF800, 0x07E0, 0x001F, 10},       {16, 0x7C00, 0x03E0, 0x001F, 9},
        {24, 0xFF0000, 0xFF00, 0xFF, 1},        {24, 0xFF, 0xFF00, 0xFF0000, 2},
        {32, 0xFF0000, 0xFF00, 0xFF, 3},        {32, 0xFF, 0xFF00, 0xFF0000, 4},
        {32, 0xFF00, 0xFF0000, 0xFF000000, -1}, {8, 0, 0, 0, -1},
    };
    for (const auto& f : formats) {
        zTRndBufferDesc desc;
        desc.bitsPerPixel = f.bits;
        desc.redMask = f.r;
        desc.greenMask = f.g;
        desc.blueMask = f.b;
        EXPECT_EQ(zCBinkPlayer::PixelFormatToBink(desc), f.type) << f.bits << " " << f.r;
    }
}

// One player goes through every refusal in turn, with the file opened again before each new
// attempt. Each block has its own renderer, which is unhooked at the closing brace before the next
// one takes over.
TEST_F(BinkPlayerTest, RefusalsWithTheirFaults) {
    testsupport::LogCapture log;
    auto player = Player(64, 48, 4);
    EXPECT_FALSE(player->OpenFile("MISSING")) << "no such file";
    EXPECT_FALSE(player->BeginPlayback(0)) << "nothing open";

    {
        BufferRenderer renderer(128, 96, 32, 0xFF0000, 0xFF00, 0xFF);
        renderer.refuseLock = true;
        // The name is given without its extension here and with it in the later blocks; both must
        // find INTRO.BIK.
        ASSERT_TRUE(player->OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO"));
        EXPECT_FALSE(player->BeginPlayback(0));
        EXPECT_EQ(log.Count("B: VP: Renderer is locked."), 1);
    }
    {
        BufferRenderer renderer(128, 96, 8, 0, 0, 0);
        ASSERT_TRUE(player->OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO.BIK"));
        EXPECT_FALSE(player->BeginPlayback(0));
        EXPECT_EQ(log.Count("B: VP: Unknown pixelformat."), 1);
    }
    {
        BufferRenderer renderer(32, 32, 32, 0xFF0000, 0xFF00, 0xFF);
        ASSERT_TRUE(player->OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO.BIK"));
        EXPECT_FALSE(player->BeginPlayback(0)) << "a back buffer smaller than the video";
    }
    EXPECT_FALSE(player->IsRunning());
}

// 128 / 64 and 96 / 48 both give a factor of 2. The enlargement happens in the present, from a
// source 64 wide to a target 128 wide, so the buffer itself holds the frame at its own size.
TEST_F(BinkPlayerTest, FramesLandCentredInTheBackBuffer) {
    BufferRenderer renderer(128, 96, 32, 0xFF0000, 0xFF00, 0xFF);
    auto player = Player(64, 48, 5);
    ASSERT_TRUE(player->OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO.BIK"));
    ASSERT_TRUE(player->BeginPlayback(0));
    EXPECT_EQ(player->GetSurfaceType(), plat::video::kSurface32);
    EXPECT_EQ(player->GetX(), 0) << "scaled by 2: the whole screen";
    int shown = 0;
    // The limit of 100 ends the loop with a failed count instead of a hang if the player never
    // stops running.
    while (player->IsRunning() && shown < 100) {
        player->ShowFrame();
        ++shown;
    }
    player->EndPlayback();
    EXPECT_EQ(shown, 5) << "every frame, the last one included";
    EXPECT_EQ(renderer.presents, 5);
    EXPECT_EQ(player->GetCurrentFrame(), 6) << "past the end";
    EXPECT_EQ(renderer.lastFlip, 0);
    EXPECT_EQ(renderer.lastSource.right, 64);
    EXPECT_EQ(renderer.lastTarget.right, 128);
    uint8_t r, g, b;
    // Synthetic colours are numbered from 1 like the frames, so the buffer must still hold colour
    // 5 after the fifth and last frame.
    plat::video::SyntheticColor(5, r, g, b);
    const uint8_t* px = renderer.Pixel(10, 10);
    EXPECT_EQ(px[0], b);
    EXPECT_EQ(px[1], g);
    EXPECT_EQ(px[2], r);
    EXPECT_TRUE(player->CloseFile());

    // Without scaling the frame sits in the middle.
    zCBinkPlayer unscaled(zCBinkPlayer::AdoptSource(plat::video::CreateSyntheticDecoder(64, 48, 3, 100000.0)));
    unscaled.SetBackground(false, "");
    ASSERT_TRUE(unscaled.OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO.BIK"));
    zCOption options;
    options.SetBool("GAME", "scaleVideos", false, 1);
    // The option is needed only while BeginPlayback works out the placement. The global pointer is
    // cleared straight after, before the local options object goes away.
    zoptions = &options;
    ASSERT_TRUE(unscaled.BeginPlayback(0));
    zoptions = nullptr;
    // (128 - 64) / 2 = 32 and (96 - 48) / 2 = 24. Without scaling the source rectangle spans the
    // whole 128 pixel buffer, not just the video.
    EXPECT_EQ(unscaled.GetX(), 32);
    EXPECT_EQ(unscaled.GetY(), 24);
    EXPECT_EQ(unscaled.GetSourceRect().right, 128);
    EXPECT_EQ(unscaled.SetVolume(0.5f), 0.5f);
    unscaled.StopPlayback();
    unscaled.EndPlayback();
}

}  // namespace

namespace {

TEST_F(BinkPlayerTest, PlaysARealVideoFileIntoTheBackBuffer) {
    const std::string path = (root / "_work" / "data" / "video" / "LOGO.BIK").string();
    ASSERT_TRUE(plat::video::WriteTestVideo(path, 64, 48, 6, 25, false)) << plat::LastError();
    BufferRenderer renderer(64, 48, 32, 0xFF0000, 0xFF00, 0xFF);
    zCBinkPlayer player;  // the platform's file decoder
    player.SetBackground(false, "");
    ASSERT_TRUE(player.OpenFile("\\_WORK\\DATA\\VIDEO\\LOGO"));
    ASSERT_TRUE(player.BeginPlayback(0));
    int shown = 0;
    // Playback stops after three of the six frames, so the buffer must show colour 3 and the
    // player must also close cleanly from the middle of a file.
    while (player.IsRunning() && shown < 3) {
        player.ShowFrame();
        ++shown;
    }
    uint8_t r, g, b;
    plat::video::SyntheticColor(3, r, g, b);
    const uint8_t* px = renderer.Pixel(32, 24);
    // Colours that went through a written and decoded file may shift a little, hence the tolerance
    // of 12 per channel.
    EXPECT_NEAR(px[2], r, 12);
    EXPECT_NEAR(px[1], g, 12);
    EXPECT_NEAR(px[0], b, 12);
    player.StopPlayback();
    player.EndPlayback();
    EXPECT_TRUE(player.CloseFile());
}

// A written video file plays through the blocking loop frame by frame: each
// present shows the next frame's colour, and the last frame is shown too.
TEST_F(BinkPlayerTest, PlayShowsEveryFrameOfAVideoFileTheLastIncluded) {
    const std::string path = (root / "_work" / "data" / "video" / "EIGHT.BIK").string();
    constexpr int kFrames = 8;
    ASSERT_TRUE(plat::video::WriteTestVideo(path, 32, 32, kFrames, 100, false)) << plat::LastError();
    BufferRenderer renderer(32, 32, 32, 0xFF0000, 0xFF00, 0xFF);
    zCBinkPlayer player;
    player.SetBackground(false, "");
    ASSERT_TRUE(player.OpenFile("\\_WORK\\DATA\\VIDEO\\EIGHT"));
    EXPECT_EQ(player.GetFrameCount(), kFrames);
    EXPECT_TRUE(player.Play());
    // This has to be an ASSERT: the loop below indexes shown up to kFrames - 1 and would read past
    // its end if presents were missing.
    ASSERT_EQ(renderer.shown.size(), static_cast<size_t>(kFrames));
    for (int frame = 1; frame <= kFrames; ++frame) {
        uint8_t r, g, b;
        plat::video::SyntheticColor(frame, r, g, b);
        // Frames count from 1 and the recorded presents from 0, so frame 8 is entry 7.
        const auto& px = renderer.shown[static_cast<size_t>(frame - 1)];
        EXPECT_NEAR(px[2], r, 12) << "frame " << frame;
        EXPECT_NEAR(px[1], g, 12) << "frame " << frame;
        EXPECT_NEAR(px[0], b, 12) << "frame " << frame;
    }
    EXPECT_FALSE(player.IsRunning());
    EXPECT_TRUE(player.CloseFile());
}

// The demo data's own video, as the data generator wrote it: solid colour
// frames in the order of the synthetic colours.
TEST_F(BinkPlayerTest, PlaysTheDemoVideoIntoTheBackBuffer) {
    const std::filesystem::path demo = (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" /
                                        "_WORK" / "DATA" / "VIDEO" / "INTRO.BIK")
                                           .lexically_normal();
    ASSERT_TRUE(std::filesystem::exists(demo)) << demo;
    // SetUp has already put a dummy INTRO.BIK there, and copy_file reports an error for an
    // existing target unless told to overwrite it.
    std::filesystem::copy_file(demo, root / "_work" / "data" / "video" / "INTRO.BIK",
                               std::filesystem::copy_options::overwrite_existing);
    BufferRenderer renderer(160, 120, 32, 0xFF0000, 0xFF00, 0xFF);
    zCBinkPlayer player;  // the platform's file decoder
    player.SetBackground(false, "");
    ASSERT_TRUE(player.OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO"));
    ASSERT_TRUE(player.BeginPlayback(0));
    EXPECT_EQ(player.GetX(), 0);
    EXPECT_EQ(player.GetY(), 0);
    int shown = 0;
    while (player.IsRunning() && shown < 5) {
        player.ShowFrame();
        ++shown;
        // Frame n of the video shows synthetic colour n, all over.
        uint8_t r, g, b;
        plat::video::SyntheticColor(shown, r, g, b);
        // One point near each of two opposite corners and one in the centre show that the colour
        // covers the frame, not just part of it.
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{80, 60}, std::pair{150, 110}}) {
            const uint8_t* px = renderer.Pixel(x, y);
            EXPECT_NEAR(px[2], r, 12) << shown << " at " << x << "," << y;
            EXPECT_NEAR(px[1], g, 12) << shown;
            EXPECT_NEAR(px[0], b, 12) << shown;
        }
    }
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(renderer.presents, 5);
    player.StopPlayback();
    player.EndPlayback();
    EXPECT_TRUE(player.CloseFile());
}

// A damaged video whose frames claim a pixel format the scaler cannot read
// (it once ended the program inside the scaler) is refused with a reason.
TEST_F(BinkPlayerTest, AVideoOfAnUnreadablePixelFormatIsRefused) {
    testsupport::LogCapture log;
    std::filesystem::copy_file(std::filesystem::path(VELKOR_TEST_DATA) / "BADPIXELFORMAT.BIK",
                               root / "_work" / "data" / "video" / "BAD.BIK");
    // The decoder is tried on its own first, so the reason can be read from LastError before
    // another platform call may replace it. The player then has to refuse the same file.
    auto decoder = plat::video::CreateFfmpegDecoder();
    EXPECT_FALSE(decoder->Open((root / "_work" / "data" / "video" / "BAD.BIK").string()));
    EXPECT_EQ(plat::LastError(), "unsupported pixel format");
    BufferRenderer renderer(64, 48, 32, 0xFF0000, 0xFF00, 0xFF);
    zCBinkPlayer player;
    player.SetBackground(false, "");
    EXPECT_FALSE(player.OpenFile("\\_WORK\\DATA\\VIDEO\\BAD"));
    EXPECT_FALSE(player.IsRunning());
}

}  // namespace

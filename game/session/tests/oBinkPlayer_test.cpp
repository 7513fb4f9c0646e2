// The game's video player: resolution fallbacks and the video keys.
#include "game/session/oBinkPlayer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zOption.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/ui/zInput.h"
#include "platform/video/video.h"
#include "tests/support/folder_testsupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <vector>

namespace {

// Stands in for the display at a chosen resolution. It installs itself as the global renderer for
// its lifetime and puts the former one back, so these objects must end in reverse order of their
// creation. The tests declare it before the player, which is therefore destroyed while it is still
// in place.
class ModeRenderer : public zCRendererStub {
public:
    ModeRenderer(int w, int h) : previous(zrenderer) {
        mode.width = w;
        mode.height = h;
        zrenderer = this;
    }
    ~ModeRenderer() override { zrenderer = previous; }
    int Vid_GetModeInfo(zTRndVideoMode& out, int) override {
        out = mode;
        return 1;
    }
    int Vid_Lock(zTRndBufferDesc& desc) override {
        // Four bytes per pixel and no padding between rows, matching the pitch and the 32 bits
        // reported below: 1024 x 768 needs 3145728 bytes. The vector owns the memory, so the
        // pointer handed out is good only until the next resize.
        pixels.resize(static_cast<size_t>(mode.width) * static_cast<size_t>(mode.height) * 4);
        desc.buffer = pixels.data();
        desc.width = mode.width;
        desc.height = mode.height;
        desc.pitch = mode.width * 4;
        desc.bitsPerPixel = 32;
        desc.redMask = 0xFF0000;
        desc.greenMask = 0xFF00;
        desc.blueMask = 0xFF;
        return 1;
    }
    int Vid_Unlock() override { return 1; }
    zTRndVideoMode mode;
    std::vector<uint8_t> pixels;

private:
    zCRenderer* previous;
};

// Takes the place of the global input and hands out only the keys a test has queued, oldest first;
// 0 means that none is left. Processing events does nothing, so real key presses cannot get in.
class QueuedKeys : public zCInput {
public:
    QueuedKeys() : previous(zinput) { zinput = this; }
    ~QueuedKeys() override { zinput = previous; }
    uint16_t GetNextKey(int, int) override {
        if (keys.empty()) return 0;
        const uint16_t key = keys.front();
        keys.pop_front();
        return key;
    }
    void ProcessInputEvents() override {}
    void FlushKeyBuffer() override { keys.clear(); }
    std::deque<uint16_t> keys;

private:
    zCInput* previous;
};

class GameVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "_work" / "data" / "video");
        // The content is plain text, since these tests depend on which file name is found; the
        // frames come from the synthetic decoder in Player().
        std::ofstream(root / "_work" / "data" / "video" / "INTRO800x600.BIK") << "video";
        // These are static and would carry over from an earlier test, so they are cleared before
        // the new root is set and the file system is started on it.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::directoryDepth = 0;
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.String()));
        zFILE::InitFileSystem();
        zoptions = &options;
    }
    // The global points at a member of this fixture and must not outlive it.
    void TearDown() override { zoptions = nullptr; }
    static std::unique_ptr<oCBinkPlayer> Player() {
        return std::make_unique<oCBinkPlayer>(
            zCBinkPlayer::AdoptSource(plat::video::CreateSyntheticDecoder(64, 48, 100, 100000.0)));
    }
    testsupport::TempFolder root{"gamevideo"};
    zCOption options;
};

TEST_F(GameVideoTest, MissingVideosFallBackToTheirResolutionForms) {
    const char* const name = "\\_WORK\\DATA\\VIDEO\\intro.bik";
    {
        ModeRenderer renderer(1024, 768);
        auto player = Player();
        ASSERT_TRUE(player->OpenFile(name));
        EXPECT_NE(player->GetFileName().find("INTRO800X600.BIK"), zSTRING::npos) << player->GetFileName();
    }
    {
        // The block ends the first renderer before this one is installed, so each sees the right
        // predecessor.
        ModeRenderer renderer(640, 480);
        auto player = Player();
        EXPECT_FALSE(player->OpenFile(name)) << "800 x 600 does not fit a 640 x 480 display";
    }
}

// Covers the order of choice. CREDITS opens under its plain name although an 800 x 600 form
// exists. LOGO on 800 x 600 skips the form that is too large and takes 640 x 480. On 320 x 200 not
// even the smallest form fits, so OUTRO is refused. Names work with and without the extension.
TEST_F(GameVideoTest, TheFirstResolutionFormThatFitsTheDisplayWins) {
    const std::filesystem::path video = root / "_work" / "data" / "video";
    for (const char* file :
         {"LOGO1024x768.BIK", "LOGO640x480.BIK", "OUTRO640x480.BIK", "CREDITS.BIK", "CREDITS800x600.BIK"})
        std::ofstream(video / file) << "video";
    const struct {
        int width, height;
        const char* name;
        const char* opened;  // null: refused
    } cases[] = {
        {1024, 768, "LOGO", "LOGO1024X768.BIK"},
        {800, 600, "LOGO.BIK", "LOGO640X480.BIK"},
        {1024, 768, "OUTRO", "OUTRO640X480.BIK"},
        {1600, 1200, "INTRO", "INTRO800X600.BIK"},
        {1024, 768, "CREDITS", "CREDITS.BIK"},
        {640, 480, "INTRO", nullptr},
        {320, 200, "OUTRO", nullptr},
    };
    for (const auto& c : cases) {
        ModeRenderer renderer(c.width, c.height);
        auto player = Player();
        const zSTRING name = zSTRING("\\_WORK\\DATA\\VIDEO\\") + c.name;
        EXPECT_EQ(player->OpenFile(name), c.opened != nullptr) << c.name << " on " << c.width;
        if (c.opened) {
            EXPECT_NE(player->GetFileName().find(c.opened), zSTRING::npos)
                << player->GetFileName() << " for " << c.width;
        }
    }
}

TEST_F(GameVideoTest, VideoKeys) {
    ModeRenderer renderer(1024, 768);
    QueuedKeys input;
    auto player = Player();
    // Set before the file is opened, because the flag is expected to be in force right after
    // OpenFile.
    options.SetBool("GAME", "extendedVideoKeys", true, 1);
    ASSERT_TRUE(player->OpenFile("\\_WORK\\DATA\\VIDEO\\INTRO"));
    EXPECT_TRUE(player->GetExtendedKeys());
    player->SetBackground(false, "");
    ASSERT_TRUE(player->BeginPlayback(0));

    EXPECT_TRUE(player->HandleKey(oCBinkPlayer::kKeySpace));
    EXPECT_TRUE(player->IsPaused());
    EXPECT_TRUE(player->HandleKey(oCBinkPlayer::kKeySpace));
    EXPECT_FALSE(player->IsPaused());

    // Starts so close to each end that one key step would pass it: the volume must stop at exactly
    // 1 and, further down, at exactly 0.
    player->SetVolume(0.98f);
    player->HandleKey(oCBinkPlayer::kKeyUp);
    EXPECT_FLOAT_EQ(player->GetVolume(), 1.0f);
    player->SetVolume(0.03f);
    player->HandleKey(oCBinkPlayer::kKeyDown);
    EXPECT_FLOAT_EQ(player->GetVolume(), 0.0f);
    EXPECT_FALSE(player->HandleKey(30)) << "other keys do nothing";

    // Cursor right skips 30 frames while that stays inside the video; Home
    // starts it again.
    player->GotoFrame(10);
    player->HandleKey(oCBinkPlayer::kKeyRight);
    EXPECT_EQ(player->GetCurrentFrame(), 40);
    // 80 + 30 would be frame 110, past the end, so the key must leave the position alone instead
    // of stopping at the last frame.
    player->GotoFrame(80);
    player->HandleKey(oCBinkPlayer::kKeyRight);
    EXPECT_EQ(player->GetCurrentFrame(), 80);
    player->HandleKey(oCBinkPlayer::kKeyHome);
    EXPECT_EQ(player->GetCurrentFrame(), 1);

    // With input disallowed, Escape is ignored.
    options.SetBool("GAME", "disallowVideoInput", true, 1);
    // Playback is begun again after each change of the option, and the new value is expected to
    // hold from then on.
    ASSERT_TRUE(player->BeginPlayback(0));
    EXPECT_TRUE(player->GetInputDisallowed());
    input.keys = {oCBinkPlayer::kKeyEscape};
    EXPECT_FALSE(player->HandleEvents());
    EXPECT_TRUE(player->IsRunning());
    options.SetBool("GAME", "disallowVideoInput", false, 1);
    ASSERT_TRUE(player->BeginPlayback(0));
    // Escape pressed twice stops the video; the second press does not
    // outlive it.
    input.keys = {oCBinkPlayer::kKeyEscape, oCBinkPlayer::kKeyEscape};
    EXPECT_TRUE(player->HandleEvents());
    EXPECT_FALSE(player->IsRunning());
    EXPECT_TRUE(input.keys.empty());
}

}  // namespace

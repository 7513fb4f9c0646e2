// uigen: writes the interface images of the demo module into one folder:
//   DEFAULT.TGA  the default texture, drawn wherever a texture is missing or
//                damaged: 64 x 64 squares of magenta and dark grey, 8 pixels
//                each (whole 4 x 4 blocks, so block compression keeps them);
//   CONSOLE.TGA  the console's backdrop: 256 x 128, a dark blue that grows
//                darker downwards inside a lighter frame two pixels wide;
//   STARTSCREEN.TGA  the picture behind the start and loading screens:
//                128 x 128, a dusk sky over a dark ridge;
//   LOADING.TGA  the loading and saving screens' picture: the same ridge
//                under a night sky;
//   PROGRESS.TGA, PROGRESS_BAR.TGA  the progress bar's frame (128 x 16,
//                dark with a light rim) and its fill (64 x 8, amber).
// Uncompressed 24-bit TGA images, rows from the top. Deterministic: the same
// files on every run.
//
//   uigen TEXDIR
#include <cstdint>
#include <string>
#include <vector>
#include "tools/support/tool.h"

namespace {

const char* const kUsage =
    "usage: uigen TEXDIR\n"
    "\n"
    "Writes the interface images of the demo module into TEXDIR (created as\n"
    "needed): DEFAULT.TGA (64 x 64), CONSOLE.TGA (256 x 128) and\n"
    "STARTSCREEN.TGA and LOADING.TGA (128 x 128), PROGRESS.TGA (128 x 16) and\n"
    "PROGRESS_BAR.TGA (64 x 8), 24 bit.\n";

struct Rgb {
    uint8_t r, g, b;
};

bool WriteTga(const std::string& path, int width, int height, const std::vector<Rgb>& pixels) {
    std::vector<uint8_t> rgb;
    for (const Rgb& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
    return tool::WriteTga24(path, width, height, rgb);
}

std::vector<Rgb> DefaultTexture(int size) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) pixels.push_back(((x / 8) + (y / 8)) % 2 ? Rgb{32, 32, 32} : Rgb{255, 0, 255});
    return pixels;
}

std::vector<Rgb> ConsoleBackdrop(int width, int height) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (x < 2 || y < 2 || x >= width - 2 || y >= height - 2) {
                pixels.push_back({96, 128, 192});
                continue;
            }
            const int shade = 56 - 32 * y / height;
            pixels.push_back(
                {static_cast<uint8_t>(shade / 3), static_cast<uint8_t>(shade / 2), static_cast<uint8_t>(shade + 16)});
        }
    return pixels;
}

// A sky from deep blue above to a warm glow at the horizon, and below it
// a ridge whose height follows two slow waves.
std::vector<Rgb> Landscape(int size, bool night) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int wave = (x * 7 / size) % 2 ? x % 16 : 15 - x % 16;
            const int ridge = size * 5 / 8 + wave + (x * 3 / size) * 4;
            if (y >= ridge) {
                pixels.push_back({18, 16, 22});
                continue;
            }
            const int t = 255 * y / size;
            if (night) {
                const bool star = (x * 37 + y * 91) % 211 == 0;
                pixels.push_back(star ? Rgb{220, 220, 200}
                                      : Rgb{static_cast<uint8_t>(4 + t / 16), static_cast<uint8_t>(6 + t / 12),
                                            static_cast<uint8_t>(30 + t / 6)});
                continue;
            }
            pixels.push_back({static_cast<uint8_t>(24 + t * 3 / 4), static_cast<uint8_t>(20 + t / 3),
                              static_cast<uint8_t>(72 - t / 6)});
        }
    return pixels;
}

std::vector<Rgb> Frame(int width, int height, Rgb rim, Rgb inside) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(x == 0 || y == 0 || x == width - 1 || y == height - 1 ? rim : inside);
    return pixels;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("uigen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0);
    bool ok = WriteTga(dir + "/DEFAULT.TGA", 64, 64, DefaultTexture(64));
    ok = WriteTga(dir + "/CONSOLE.TGA", 256, 128, ConsoleBackdrop(256, 128)) && ok;
    ok = WriteTga(dir + "/STARTSCREEN.TGA", 128, 128, Landscape(128, false)) && ok;
    ok = WriteTga(dir + "/LOADING.TGA", 128, 128, Landscape(128, true)) && ok;
    ok = WriteTga(dir + "/PROGRESS.TGA", 128, 16, Frame(128, 16, {160, 150, 130}, {20, 18, 16})) && ok;
    ok = WriteTga(dir + "/PROGRESS_BAR.TGA", 64, 8, Frame(64, 8, {250, 200, 90}, {220, 150, 40})) && ok;
    return ok ? tool::kDone : tool::kFailed;
}

// uigen: writes the interface images of the demo module into one folder:
//   DEFAULT.TGA  the default texture, drawn wherever a texture is missing or
//                damaged: 64 x 64 squares of magenta and dark grey, 8 pixels
//                each (whole 4 x 4 blocks, so block compression keeps them);
//   CONSOLE.TGA  the console's backdrop: 256 x 128, a dark blue that grows
//                darker downwards inside a lighter frame two pixels wide;
//   STARTSCREEN.TGA  the picture behind the start and loading screens:
//                128 x 128, a dusk sky over a dark ridge;
//   LOADING.TGA, SAVING.TGA  the loading screen's and the saving screen's
//                picture: the same ridge under a night sky;
//   PROGRESS.TGA, PROGRESS_BAR.TGA  the progress bar's frame (128 x 16,
//                dark with a light rim) and its fill (64 x 8, amber);
//   LETTER.TGA, MAP_DEMOLEVEL.TGA  document pages (256 x 256 parchment; the
//                map shows the level's room, corridor, meadow and pond);
//   MAPPOS.TGA, O.TGA ... RO.TGA  map markers (16 x 16): a dot, and an arrow
//                per heading (O up, U down, L left, R right and between);
//   BAR_BACK.TGA, BAR_TEMPMAX.TGA, BAR_HEALTH.TGA, BAR_MANA.TGA, BAR_MISC.TGA
//                the status bars' frame (128 x 16), reachable range and
//                values (64 x 8);
//   DLG_CHOICE.TGA, DLG_CONVERSATION.TGA, DLG_AMBIENT.TGA, DLG_NOISE.TGA
//                the backdrops of the dialogue's choice list and of the
//                spoken lines' windows: 256 x 64, the console's dark blue
//                inside its frame;
//   INV_*.TGA    the item screens (64 x 64 each): the grid backgrounds of
//                the inventory, a chest, plunder, steal, buy and sell (one
//                tint each), the title bar, the description box and the
//                four cell frames (plain, equipped, highlighted and both).
// Uncompressed 24-bit TGA images, rows from the top. Deterministic: the same
// files on every run.
//
//   uigen TEXDIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "tools/support/tool.h"

namespace {

const char* const kUsage =
    "usage: uigen TEXDIR\n"
    "\n"
    "Writes the interface images of the demo module into TEXDIR (created as\n"
    "needed): DEFAULT.TGA (64 x 64), CONSOLE.TGA (256 x 128) and\n"
    "STARTSCREEN.TGA, LOADING.TGA and SAVING.TGA (128 x 128), PROGRESS.TGA\n"
    "(128 x 16) and\n"
    "PROGRESS_BAR.TGA (64 x 8), the document pages LETTER.TGA and\n"
    "MAP_DEMOLEVEL.TGA (256 x 256) and the map markers MAPPOS.TGA, O.TGA, LO.TGA,\n"
    "L.TGA, LU.TGA, U.TGA, RU.TGA, R.TGA and RO.TGA (16 x 16), the status bars\n"
    "BAR_BACK.TGA (128 x 16), BAR_TEMPMAX.TGA, BAR_HEALTH.TGA, BAR_MANA.TGA and\n"
    "BAR_MISC.TGA (64 x 8), the dialogue's choice backdrop DLG_CHOICE.TGA and\n"
    "the spoken lines' DLG_CONVERSATION.TGA, DLG_AMBIENT.TGA and DLG_NOISE.TGA\n"
    "(256 x 64) and the item screens' INV_BACK.TGA, INV_BACK_CONTAINER.TGA,\n"
    "INV_BACK_PLUNDER.TGA, INV_BACK_STEAL.TGA, INV_BACK_BUY.TGA,\n"
    "INV_BACK_SELL.TGA, INV_TITLE.TGA, INV_DESC.TGA, INV_SLOT.TGA,\n"
    "INV_SLOT_EQUIPPED.TGA, INV_SLOT_HIGHLIGHTED.TGA and\n"
    "INV_SLOT_EQUIPPED_HIGHLIGHTED.TGA (64 x 64), 24 bit.\n";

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

// A rim `thickness` pixels wide around the inside colour.
std::vector<Rgb> Frame(int width, int height, Rgb rim, Rgb inside, int thickness = 1) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int edge = std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y));
            pixels.push_back(edge < thickness ? rim : inside);
        }
    return pixels;
}

// Parchment: a warm paper colour with faint fibres and a darker rim.
std::vector<Rgb> Parchment(int width, int height) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int edge = std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y));
            const int fibre = ((x * 13 + y * 7) % 23 == 0) ? 18 : 0;
            const int dark = (edge < 6 ? (6 - edge) * 12 : 0) + fibre;
            pixels.push_back(
                {static_cast<uint8_t>(226 - dark), static_cast<uint8_t>(206 - dark), static_cast<uint8_t>(160 - dark)});
        }
    return pixels;
}

// The demo level's map, drawn from the level's layout (demogen) the way the
// map document lays the level's box onto the page: west on the left, north
// (+z) up, the box x -2000..2000 and z -400..5200 over the whole page. The
// room (x and z -400..400, where the hero starts) is grey at the bottom, the
// corridor leads north from its doorway to the meadow (z 1200 and beyond),
// which holds the pond (x -1400..-400, z 1400..2200) and two stone blocks.
std::vector<Rgb> ValleyMap(int size) {
    constexpr float kLeft = -2000, kRight = 2000, kBottom = -400, kTop = 5200;
    std::vector<Rgb> pixels = Parchment(size, size);
    const auto fill = [&](float x0, float x1, float z0, float z1, Rgb colour) {
        const int px0 = static_cast<int>((x0 - kLeft) / (kRight - kLeft) * static_cast<float>(size));
        const int px1 = static_cast<int>((x1 - kLeft) / (kRight - kLeft) * static_cast<float>(size));
        const int py0 = static_cast<int>((kTop - z1) / (kTop - kBottom) * static_cast<float>(size));
        const int py1 = static_cast<int>((kTop - z0) / (kTop - kBottom) * static_cast<float>(size));
        for (int y = std::max(py0, 6); y < std::min(py1, size - 6); ++y)
            for (int x = std::max(px0, 6); x < std::min(px1, size - 6); ++x)
                pixels[static_cast<size_t>(y * size + x)] = colour;
    };
    fill(-2000, 2000, 1200, 5200, {150, 176, 110});  // the meadow
    fill(-1400, -400, 1400, 2200, {90, 130, 176});  // the pond
    fill(1000, 1200, 1300, 1500, {128, 128, 136});  // the stone blocks
    fill(1400, 1600, 1300, 1500, {128, 128, 136});
    fill(-100, 100, 400, 1200, {150, 112, 70});  // the corridor
    fill(-400, 400, -400, 400, {128, 128, 136});  // the room
    return pixels;
}

// A marker: a dark red arrow on parchment pointing towards (dx, dy), or a
// round dot for (0, 0).
std::vector<Rgb> Marker(int size, int dx, int dy) {
    std::vector<Rgb> pixels = Parchment(size, size);
    const float c = (size - 1) / 2.0f;
    const float len = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float px = x - c, py = y - c;
            bool ink;
            if (len == 0) {
                ink = px * px + py * py <= c * c * 0.5f;
            } else {
                // Along the arrow and across it.
                const float along = (px * dx + py * dy) / len;
                const float across = std::fabs(-px * dy + py * dx) / len;
                ink = along > -c && along < c && across <= (c - along) * 0.5f;
            }
            if (ink) pixels[static_cast<size_t>(y * size + x)] = {150, 20, 16};
        }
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
    ok = WriteTga(dir + "/SAVING.TGA", 128, 128, Landscape(128, true)) && ok;
    ok = WriteTga(dir + "/PROGRESS.TGA", 128, 16, Frame(128, 16, {160, 150, 130}, {20, 18, 16})) && ok;
    ok = WriteTga(dir + "/PROGRESS_BAR.TGA", 64, 8, Frame(64, 8, {250, 200, 90}, {220, 150, 40})) && ok;
    // Documents: a letter's page, the demo level's map, and the map markers
    // (a dot, and an arrow per heading: O up, U down, L left, R right).
    ok = WriteTga(dir + "/LETTER.TGA", 256, 256, Parchment(256, 256)) && ok;
    ok = WriteTga(dir + "/MAP_DEMOLEVEL.TGA", 256, 256, ValleyMap(256)) && ok;
    ok = WriteTga(dir + "/MAPPOS.TGA", 16, 16, Marker(16, 0, 0)) && ok;
    const struct {
        const char* name;
        int dx, dy;
    } arrows[] = {{"O", 0, -1}, {"LO", -1, -1}, {"L", -1, 0}, {"LU", -1, 1},
                  {"U", 0, 1},  {"RU", 1, 1},   {"R", 1, 0},  {"RO", 1, -1}};
    for (const auto& a : arrows) ok = WriteTga(dir + "/" + a.name + ".TGA", 16, 16, Marker(16, a.dx, a.dy)) && ok;
    // The status bars: the frame, the range a value may reach, and the
    // values of health, mana and the rest (air, the enemy's health).
    ok = WriteTga(dir + "/BAR_BACK.TGA", 128, 16, Frame(128, 16, {150, 140, 120}, {24, 22, 20})) && ok;
    ok = WriteTga(dir + "/BAR_TEMPMAX.TGA", 64, 8, Frame(64, 8, {110, 100, 90}, {80, 74, 66})) && ok;
    ok = WriteTga(dir + "/BAR_HEALTH.TGA", 64, 8, Frame(64, 8, {230, 70, 60}, {170, 30, 24})) && ok;
    ok = WriteTga(dir + "/BAR_MANA.TGA", 64, 8, Frame(64, 8, {90, 120, 240}, {30, 50, 170})) && ok;
    ok = WriteTga(dir + "/BAR_MISC.TGA", 64, 8, Frame(64, 8, {240, 220, 120}, {180, 150, 40})) && ok;
    for (const char* name : {"DLG_CHOICE", "DLG_CONVERSATION", "DLG_AMBIENT", "DLG_NOISE"})
        ok = WriteTga(dir + "/" + name + ".TGA", 256, 64, ConsoleBackdrop(256, 64)) && ok;
    // The item screens: a dark background per screen kind (inventory,
    // chest, plunder, steal, buy, sell), the title and description boxes,
    // and the cells: a thin rim on dark, gold for equipped items, a bright
    // rim for the selection.
    const struct {
        const char* name;
        Rgb rim, inside;
    } screens[] = {
        {"INV_BACK", {90, 80, 64}, {30, 26, 22}},
        {"INV_BACK_CONTAINER", {96, 72, 44}, {40, 28, 18}},
        {"INV_BACK_PLUNDER", {96, 48, 40}, {40, 18, 16}},
        {"INV_BACK_STEAL", {60, 60, 96}, {20, 20, 40}},
        {"INV_BACK_BUY", {60, 96, 60}, {18, 40, 20}},
        {"INV_BACK_SELL", {96, 96, 48}, {40, 38, 16}},
        {"INV_TITLE", {170, 150, 110}, {52, 44, 34}},
        {"INV_DESC", {150, 140, 120}, {26, 24, 22}},
        {"INV_SLOT", {110, 100, 86}, {20, 18, 16}},
        {"INV_SLOT_EQUIPPED", {200, 160, 60}, {48, 38, 14}},
        {"INV_SLOT_HIGHLIGHTED", {240, 230, 200}, {64, 60, 52}},
        {"INV_SLOT_EQUIPPED_HIGHLIGHTED", {255, 210, 90}, {88, 70, 28}},
    };
    for (const auto& v : screens)
        ok = WriteTga(dir + "/" + v.name + ".TGA", 64, 64, Frame(64, 64, v.rim, v.inside, 3)) && ok;
    return ok ? tool::kDone : tool::kFailed;
}

/*
 * Turns an image with a grid of characters into a font: an ink width and two texture corners for
 * each code, and one height for all. LoadFont takes the image as a texture and tries the saved
 * ".FNT" file; if that is missing or rejected, ConvertFromImage measures the image and the result
 * is written for the next run. GetGlyphQuad later combines corners, image size and a pixel
 * position into a screen quad. Fonts are shared by index through the registry in `zfontman`, which
 * StartInterfaceServices creates and StopInterfaceServices deletes. Two helpers read images as
 * RGBA and reset depth on the screen.
 */
#include "engine/ui/zFont.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zUITexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

zCTextFontRegistry* zfontman = nullptr;

// ---------------------------------------------------------------------------
// Images of the interface

bool zUIReadImageRGBA(const zSTRING& name, std::vector<uint8_t>& rgba, int& width, int& height) {
    zCTexConGeneric converter;
    auto* tga = new zCTextureFileFormatTGA();
    const bool read = tga->LoadByName(name, &converter);
    // The format object is needed for the load alone; from here on the picture is in `converter`.
    tga->Release();
    if (!read) return false;
    zTTexInfo target = converter.GetTextureInfo();
    target.format = zTEXFMT_RGBA8888;
    target.mipCount = 1;
    if (!converter.ConvertTextureFormat(target)) return false;
    // Asked again after the conversion, because size and row length of the copy must fit the
    // converted picture.
    const zTTexInfo info = converter.GetTextureInfo();
    if (info.width < 1 || info.height < 1) return false;
    rgba.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4, 0);
    if (!converter.Lock(zTEX_LOCK_READ)) return false;
    const bool copied = converter.CopyTextureDataTo(0, rgba.data(), info.width * 4);
    converter.Unlock();
    // Set only once the copy has been tried. On an earlier failure the caller's width and height
    // are untouched, while `rgba` may already have been resized and zeroed.
    width = info.width;
    height = info.height;
    return copied;
}

void zUIDrawScreenQuad(zCTexture* texture, float x0, float y0, float x1, float y1, float z, float u0, float v0,
                       float u1, float v1, const zRGBA& color) {
    if (!zrenderer) return;
    zrenderer->DrawScreenQuad(texture, zVECTOR2(x0, y0), zVECTOR2(x1, y1), z, zVECTOR2(u0, v0), zVECTOR2(u1, v1),
                              color);
}

void zUIFillDepthArea(const zCViewBase& view) {
    if (!zrenderer) return;
    // Loaded once and kept for the rest of the run.
    static zCTexture* const texture = zCTexture::LoadByName("default.tga", 1);
    int x, y, w, h;
    view.GetPixelRect(x, y, w, h);
    zCRenderer& r = *zrenderer;
    // The renderer's state is shared with all other drawing, so the five settings changed below
    // are saved here and put back after the quad.
    const int compare = r.GetDepthCompare(), source = r.GetBlendSource(), func = r.GetBlendFunc();
    const float factor = r.GetBlendFactor();
    const int depthWrite = r.IsDepthWriteEnabled();
    r.SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
    r.EnableDepthWrite(1);
    r.SetBlendFunc(zRND_ALPHA_FUNC_BLEND);
    r.SetBlendSource(zRND_ALPHA_SOURCE_CONSTANT);
    // Blending with a constant factor of 0 leaves the colours on the screen as they are. With
    // depth writing on and the comparison always passing, the quad changes nothing but the depth,
    // which becomes far again.
    r.SetBlendFactor(0.0f);
    const zCViewCamera* cam = zCViewCamera::activeCam;
    // Past the farthest screen depth the quad would be clipped away.
    const float z = cam ? std::min(cam->GetFarClipDistance() - 1.0f, zCRenderer::kFarthestScreenDepth) : 65534.0f;
    zUIDrawScreenQuad(texture, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
                      static_cast<float>(y + h), z, 0, 0, 1, 1, zRGBA(0, 0, 0, 0));
    r.SetDepthCompare(compare);
    r.SetBlendSource(source);
    r.SetBlendFunc(func);
    r.SetBlendFactor(factor);
    r.EnableDepthWrite(depthWrite);
}

// ---------------------------------------------------------------------------
// zCTextFont

namespace {

// Upper bound of a sound ".FNT": two short lines and the fixed tables.
constexpr size_t kMaxFontFileBytes = 64 * 1024;

void PutInt(std::vector<uint8_t>& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    // Lowest byte first on every machine: 258 is written as 2, 1, 0, 0. ByteReader::Int puts it
    // together in the same order.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float f) {
    uint32_t u;
    // The bit pattern is stored, not a text form, so a corner comes back from the file exactly as
    // it was computed.
    std::memcpy(&u, &f, 4);
    PutInt(out, static_cast<int32_t>(u));
}

// Reads a font file from memory without owning it. `pos` never passes `size`, which keeps the
// unsigned `size - pos` in the length checks from wrapping. A failed Int or Bytes leaves the
// position where it was; Line may already have moved it.
class ByteReader {
public:
    ByteReader(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool Line(zSTRING& text, size_t maxLength) {
        text.clear();
        while (pos < size && data[pos] != '\n') {
            // A line of exactly `maxLength` characters still passes, as the newline is tested
            // first. A carriage return counts towards the limit although it is removed afterwards.
            if (text.size() >= maxLength) return false;
            text += static_cast<char>(data[pos++]);
        }
        // The end of the data is no end of a line: without a newline the line is refused.
        if (pos >= size) return false;
        ++pos;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return true;
    }
    bool Int(int32_t& v) {
        if (size - pos < 4) return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data[pos + static_cast<size_t>(i)]) << (8 * i);
        pos += 4;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool Float(float& f) {
        int32_t v;
        if (!Int(v)) return false;
        std::memcpy(&f, &v, 4);
        return true;
    }
    bool Bytes(uint8_t* out, size_t n) {
        if (size - pos < n) return false;
        std::memcpy(out, data + pos, n);
        pos += n;
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// Comparing alone would already refuse NaN; together with the range this admits just values that
// are usable as texture coordinates.
bool IsCorner(float f) { return std::isfinite(f) && f >= 0.0f && f <= 1.0f; }

}  // namespace

zCTextFont::~zCTextFont() {
    if (texture) texture->Release();
}

uint64_t zCTextFont::NextLayoutStamp() {
    static uint64_t counter = 0;
    // One counter serves all fonts, so a stamp is not handed out twice, not even to different
    // fonts. The first one is 1.
    return ++counter;
}

void zCTextFont::SetTexture(zCTexture* newTexture) {
    // The new reference is taken before the old one is given up. If both are the same texture, the
    // reverse order could free it in between.
    if (newTexture) newTexture->AddReference();
    if (texture) texture->Release();
    texture = newTexture;
    TakeImageSize();
    Touch();
}

void zCTextFont::TakeImageSize() {
    if (!texture) return;
    // The font image is needed at once; its size scales the glyph corners.
    texture->TouchForDrawing(-1.0f);
    // Without a loaded image the former size stays. While it is 0, GetGlyphQuad hands out the
    // corners unscaled.
    if (!texture->IsLoaded()) return;
    const zTTexInfo info = texture->GetTextureInfo();
    // A tiled image's head knows the size of the whole image.
    const int w = texture->HasChains() ? info.refWidth : info.width;
    const int h = texture->HasChains() ? info.refHeight : info.height;
    if (w > 0 && h > 0) imageWidth = w, imageHeight = h;
}

int zCTextFont::Load(const zSTRING& fileName) {
    name = fileName.Upper();
    return LoadFont();
}

int zCTextFont::GetCharData(unsigned char c, int& width, float tl[2], float br[2]) const {
    width = widths[c];
    tl[0] = topLeft[c][0];
    tl[1] = topLeft[c][1];
    br[0] = bottomRight[c][0];
    br[1] = bottomRight[c][1];
    return 1;
}

namespace {

// Texture coordinates (in texels) at the two edges of a quad of `pixels`
// pixels that shows `texels` texels from `first` on. Pixel centres sample
// from an eighth of a texel inside the first texel's centre to an eighth
// inside the last one's: however the rasteriser rounds, bilinear filtering
// never reaches a texel outside the glyph's own cell.
void GlyphSpan(float first, int texels, int pixels, float& t0, float& t1) {
    constexpr float kInset = 0.125f;
    // One pixel or one texel leaves nothing to spread: both edges get the glyph's middle. This
    // also avoids dividing by zero and a negative step.
    if (pixels <= 1 || texels <= 1) {
        t0 = t1 = first + 0.5f * static_cast<float>(texels);
        return;
    }
    // For first = 10 and 8 texels on 8 pixels the step is 6.75 / 7 = 0.964, t0 is 10.143 and t1 is
    // 17.857. The first pixel centre, half a step in, samples at 10.625 and the last at 17.375,
    // while the outer texel centres are 10.5 and 17.5.
    const float step = (static_cast<float>(texels - 1) - 2 * kInset) / static_cast<float>(pixels - 1);
    t0 = first + 0.5f + kInset - 0.5f * step;
    t1 = t0 + static_cast<float>(pixels) * step;
}

}  // namespace

int zCTextFont::GetGlyphQuad(unsigned char c, int x, int y, float pos[4], float uv[4]) const {
    int w = 0;
    float tl[2], br[2];
    GetCharData(c, w, tl, br);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    uv[0] = tl[0], uv[1] = tl[1], uv[2] = br[0], uv[3] = br[1];
    if (imageWidth > 0 && imageHeight > 0 && w > 0) {
        // Screen quads put pixel centres on whole coordinates: the quad
        // reaches half a pixel around the glyph's pixels, and the texture
        // spans the glyph's ink columns and its cell's rows (the corners
        // name the first and the last of them).
        const float W = static_cast<float>(imageWidth), H = static_cast<float>(imageHeight);
        pos[0] = fx - 0.5f, pos[1] = fy - 0.5f;
        pos[2] = fx + static_cast<float>(w) - 0.5f, pos[3] = fy + static_cast<float>(height) - 0.5f;
        // The corners are stored as fractions of the image; multiplying and rounding gives back
        // the whole texel they were made from.
        const float left = std::round(tl[0] * W), top = std::round(tl[1] * H);
        // Both corners name rows that belong to the cell, hence the + 1. With H = 256, a top of
        // 1/256 and a bottom of 16/256 give 16 - 1 + 1 = 16 rows.
        const int rows = static_cast<int>(std::lround(br[1] * H - top)) + 1;
        GlyphSpan(left, w, w, uv[0], uv[2]);
        // The cell's rows are spread over `height` pixels, and the two numbers may differ:
        // ConvertFromImage takes the height from the inked rows but the corners from the whole
        // cell.
        GlyphSpan(top, rows, height, uv[1], uv[3]);
        uv[0] /= W, uv[2] /= W, uv[1] /= H, uv[3] /= H;
    } else {
        pos[0] = fx, pos[1] = fy, pos[2] = fx + static_cast<float>(w - 1), pos[3] = fy + static_cast<float>(height - 1);
    }
    return w;
}

int zCTextFont::GetTextWidth(const zSTRING& text) const {
    int w = 0;
    // The loop variable is unsigned so that codes above 127 do not become negative indexes. The
    // letter distance is added after the last character too: widths 5 and 7 with a distance of 1
    // give 14.
    for (unsigned char c : text) w += widths[c] + GetLetterDistance();
    return w;
}

zSTRING zCTextFont::GetFontFileName() const {
    zSTRING file = name;
    const size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file = file.substr(slash + 1);
    const size_t dot = file.rfind('.');
    // The folder is cut off and the extension replaced, so "DIR/FONT_A.TGA" becomes "FONT_A.FNT".
    // Any other extension, or nothing before the dot, gives an empty name, on which reading and
    // writing both stop.
    if (dot == std::string::npos || zSTRING(file.substr(dot + 1)).Upper() != "TGA" || dot == 0 ||
        !zIsNameBelowRoot(name)) {
        zERR_FAULT("B: FONT: Name not correct: " + name);
        return zSTRING();
    }
    return zSTRING(file.substr(0, dot + 1)).Upper() + "FNT";
}

namespace {

zSTRING FontFilePath(const zSTRING& fileName) {
    // Without options the bare file name is used, relative to the current directory.
    const zSTRING dir = zoptions ? zoptions->GetDirectoryText(DIR_COMPILED_TEXTURES) : zSTRING();
    return dir + fileName;
}

}  // namespace

int zCTextFont::LoadFont() {
    if (texture) texture->Release();
    // The font image is a 2-D texture like any other: compiled, converted
    // from its source and cached by the resource manager.
    texture = zCTexture::LoadByName(name, 1);
    TakeImageSize();
    Touch();
    // A usable font file saves measuring the image. Any reason for rejecting it leads to the
    // conversion below, so a stale or damaged file is replaced without help from the caller.
    if (ReadFontFile()) return 1;

    int result = 0;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    const zCReadingFile reading(name);
    if (zUIReadImageRGBA(name, rgba, w, h)) result = ConvertFromImage(rgba.data(), w, h, w * 4);
    else zERR_FAULT("U: FNT: Cannot convert Font " + name);
    // The outcome of writing does not matter to the caller: the glyph data is already in memory. A
    // file written with height 0 fails the range check in ReadFontBytes, so the next load converts
    // again.
    WriteFontFile();
    return result;
}

std::vector<uint8_t> zCTextFont::FontFileBytes() const {
    std::vector<uint8_t> out;
    // Each code takes 17 bytes: one for the width and two corners of 8. The two numbers take 8
    // more, and the last 4 cover the version line and the newline after the name. Order and sizes
    // must match ReadFontBytes.
    out.reserve(name.size() + 8 + NUM_CHARS * 17 + 4);
    const zSTRING head = "1\n" + name + "\n";
    for (char c : head) out.push_back(static_cast<uint8_t>(c));
    PutInt(out, height);
    PutInt(out, NUM_CHARS);
    out.insert(out.end(), widths, widths + NUM_CHARS);
    for (const auto& p : topLeft) PutFloat(out, p[0]), PutFloat(out, p[1]);
    for (const auto& p : bottomRight) PutFloat(out, p[0]), PutFloat(out, p[1]);
    return out;
}

int zCTextFont::ReadFontBytes(const uint8_t* data, size_t size) {
    if (!data || size > kMaxFontFileBytes) return 0;
    ByteReader in(data, size);
    zSTRING version, fileName;
    if (!in.Line(version, 16) || version != "1") return 0;
    // Folders are not part of the font file's name, so two fonts from different folders can meet
    // in one file. The full name inside tells them apart. `name` has to be upper case for this, as
    // Load makes it.
    if (!in.Line(fileName, 1024) || fileName.Upper() != name) return 0;
    int32_t h = 0, count = 0;
    if (!in.Int(h) || h < 1 || h > MAX_HEIGHT || !in.Int(count) || count != NUM_CHARS) return 0;
    // Everything is read into locals first and copied only after the last check, so a file that
    // breaks off halfway leaves the present font unchanged.
    uint8_t w[NUM_CHARS];
    float tl[NUM_CHARS][2], br[NUM_CHARS][2];
    if (!in.Bytes(w, NUM_CHARS)) return 0;
    for (auto& p : tl)
        if (!in.Float(p[0]) || !in.Float(p[1]) || !IsCorner(p[0]) || !IsCorner(p[1])) return 0;
    for (auto& p : br)
        if (!in.Float(p[0]) || !in.Float(p[1]) || !IsCorner(p[0]) || !IsCorner(p[1])) return 0;
    height = h;
    std::memcpy(widths, w, sizeof widths);
    std::memcpy(topLeft, tl, sizeof topLeft);
    std::memcpy(bottomRight, br, sizeof bottomRight);
    Touch();
    return 1;
}

int zCTextFont::ReadFontFile() {
    const zSTRING fileName = GetFontFileName();
    if (fileName.IsEmpty()) return 0;
    std::unique_ptr<zFILE> file(zNewFileObject(FontFilePath(fileName)));
    // A missing file is normal on the first run and is passed over silently; the warning below is
    // kept for a file that opened but could not be used.
    if (!file || !file->IsPresent() || file->Open(false) != 0) return 0;
    const int size = file->GetFileSize();
    int ok = 0;
    // The size is checked before the buffer is made, so a wrong file cannot ask for a huge
    // allocation.
    if (size > 0 && static_cast<size_t>(size) <= kMaxFontFileBytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (file->Read(bytes.data(), size) == size) ok = ReadFontBytes(bytes.data(), bytes.size());
    }
    file->Close();
    if (!ok) zERR_WARNING("U: FONT: rebuilding the font file of " + name);
    return ok;
}

int zCTextFont::WriteFontFile() const {
    const zSTRING fileName = GetFontFileName();
    if (fileName.IsEmpty()) return 0;
    std::unique_ptr<zFILE> file(zNewFileObject(FontFilePath(fileName)));
    if (!file || file->Create() != 0) {
        zERR_WARNING("U: FONT: cannot write " + fileName);
        return 0;
    }
    const std::vector<uint8_t> bytes = FontFileBytes();
    const bool written = file->Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    // Closing counts as part of writing, since it can fail as well.
    const bool closed = file->Close() == 0;
    return written && closed ? 1 : 0;
}

int zCTextFont::ConvertFromImage(const uint8_t* rgba, int W, int H, int pitch) {
    // The old glyphs are cleared before anything is checked. Every early return therefore leaves a
    // font with no widths and height 0, not a mixture of old and new.
    Touch();
    std::memset(widths, 0, sizeof widths);
    std::memset(topLeft, 0, sizeof topLeft);
    std::memset(bottomRight, 0, sizeof bottomRight);
    height = 0;
    imageWidth = W > 0 ? W : 0;
    imageHeight = H > 0 ? H : 0;
    if (!rgba || W < 1 || H < 1 || pitch < W * 4) {
        zERR_FAULT(zSTRING("U:FONT:Cannot convert Font (cell-size error)") + zReadingFile());
        return 0;
    }
    // Green, blue and alpha; the red byte is not looked at.
    const auto px = [&](int x, int y) -> uint32_t {
        // Outside the image reads as empty, so the searches below may run over the edge. It can
        // never pass for a grid line, whose value is not 0.
        if (x < 0 || y < 0 || x >= W || y >= H) return 0;
        const uint8_t* p = rgba + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * 4;
        return (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    };
    const int row50 = 50, col50 = 50;
    int x0 = -1;
    // The first pixel on row 50 that is not empty is taken as the left grid line and sets the
    // grid's value. The image therefore needs more than 50 rows, and the area left of the grid
    // must be empty on that row.
    for (int x = 0; x < W && row50 < H; ++x)
        if (px(x, row50)) {
            x0 = x;
            break;
        }
    if (x0 < 0) {
        zERR_FAULT(zSTRING("U:FONT:Cannot convert Font (cell-size error)") + zReadingFile());
        return 0;
    }
    const uint32_t grid = px(x0, row50);
    int y0 = -1;
    // The top line is sought in column 50 by the grid's exact value, so other pixels above it do
    // not matter.
    for (int y = 0; y < H && col50 < W; ++y)
        if (px(col50, y) == grid) {
            y0 = y;
            break;
        }
    const int startX = x0 + 1, startY = y0 + 1;
    const auto nextGridX = [&](int from, int y) {
        for (int x = from; x < W; ++x)
            if (px(x, y) == grid) return x;
        return -1;
    };
    const auto nextGridY = [&](int from, int x) {
        for (int y = from; y < H; ++y)
            if (px(x, y) == grid) return y;
        return -1;
    };
    int cellW = 0, cellH = 0;
    if (y0 >= 0) {
        // Measured from the first pixel inside the first cell to the next line: lines at x = 0 and
        // x = 17 give startX = 1 and a cell width of 16.
        const int x1 = nextGridX(startX, startY), y1 = nextGridY(startY, startX);
        cellW = x1 < 0 ? 0 : x1 - startX;
        cellH = y1 < 0 ? 0 : y1 - startY;
    }
    if (cellW < 1 || cellH < 1) {
        // Nothing can be measured without a cell size: the font stays empty.
        zERR_FAULT(zSTRING("U:FONT:Cannot convert Font (cell-size error)") + zReadingFile());
        return 0;
    }
    int columns = 1, rows = 1;
    // Counts a column for each further line, looking along the first pixel row of the second row
    // of cells. With lines at 0, 17, 34 and 51 the search starts at 18 and finds 34, then at 35
    // and finds 51, then nothing: 3 columns.
    for (int from = startX + cellW + 1; from < W && nextGridX(from, startY + cellH + 1) >= 0; from += cellW + 1)
        ++columns;
    for (int from = startY + cellH + 1; from < H && nextGridY(from, startX + cellW + 1) >= 0; from += cellH + 1) ++rows;
    // (The searches above start at 1 and always count the first cell; a grid
    // of a single row or column finds no further line and stays at 1.)
    int cells = columns * rows;
    if (cells < 1) {
        zERR_FAULT(zSTRING("U:FONT:Cannot convert Font (cell-count error)") + zReadingFile());
        return 0;
    }
    if (32 + cells > NUM_CHARS) {
        zERR_FAULT(zSTRING("U:FONT:Cannot convert Font (char-count error)") + zReadingFile());
        zERR_FAULT(zSTRING("U:FONT:Is' mir scheiss egal - ich konvertier's trotzdem !!!") + zReadingFile());
        // Surplus cells are dropped, which keeps code 32 + k inside the tables; the font is still
        // built from the rest.
        cells = NUM_CHARS - 32;
    }

    // Filled only for codes 32 to 32 + cells - 1; the later loops must keep to the same range, as
    // the other elements hold no value.
    int left[NUM_CHARS], right[NUM_CHARS];
    int minRow = cellH, maxRow = -1;
    for (int k = 0; k < cells; ++k) {
        // Cells are numbered row by row from code 32, and the + 1 steps over the grid line. With
        // 16 columns k = 17 is column 1 of row 1 and belongs to code 49.
        const int cx = startX + (k % columns) * (cellW + 1), cy = startY + (k / columns) * (cellH + 1);
        int a = -1, b = -1;
        for (int i = 0; i < cellW; ++i) {
            for (int y = cy; y < cy + cellH && y < H; ++y)
                if (px(cx + i, y)) {
                    // `a` keeps the first inked column of the cell and `b` ends at the last one;
                    // one inked pixel is enough for a column. Both stay -1 in an empty cell.
                    if (a < 0) a = i;
                    b = i;
                    break;
                }
        }
        left[32 + k] = a < 0 ? -1 : cx + a;
        right[32 + k] = a < 0 ? -1 : cx + b;
        for (int j = 0; j < cellH; ++j) {
            for (int x = cx; x < cx + cellW && x < W; ++x)
                if (px(x, cy + j)) {
                    // These are rows within a cell, gathered over all cells, so that every glyph
                    // gets the same height: ink from row 3 down to row 18 gives 16.
                    minRow = std::min(minRow, j);
                    maxRow = std::max(maxRow, j);
                    break;
                }
        }
    }
    height = maxRow >= minRow ? std::min(maxRow - minRow + 1, MAX_HEIGHT) : 0;
    for (int k = 0; k < cells; ++k) {
        const int code = 32 + k;
        // Ink in columns 3 to 9 gives a width of 7; the empty columns beside it do not count.
        if (left[code] >= 0) widths[code] = static_cast<uint8_t>(right[code] - left[code] + 1);
    }
    // A blank has no ink to measure and borrows the width of "a". This has to come after the
    // widths are set.
    widths[32] = widths[97];
    for (int k = 0; k < cells; ++k) {
        const int code = 32 + k;
        // A code without ink is never drawn; its corners stay 0 so that every
        // corner of the file lies in 0..1.
        if (left[code] < 0) continue;
        const int rowTop = startY + (k / columns) * (cellH + 1);
        // Cells of a damaged grid may reach past the image: corners stay on it.
        const auto u = [W](int x) { return std::clamp(static_cast<float>(x) / static_cast<float>(W), 0.0f, 1.0f); };
        const auto v = [H](int y) { return std::clamp(static_cast<float>(y) / static_cast<float>(H), 0.0f, 1.0f); };
        // Left and right follow the ink, top and bottom the whole cell, so glyphs keep their place
        // on the line. Each corner names the last texel that belongs, hence the - 1 below.
        topLeft[code][0] = u(left[code]);
        topLeft[code][1] = v(rowTop);
        bottomRight[code][0] = u(left[code] + widths[code] - 1);
        bottomRight[code][1] = v(rowTop + cellH - 1);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// zCTextFontRegistry

zCTextFontRegistry::~zCTextFontRegistry() {
    // The registry owns its fonts; pointers from GetFont end with it.
    for (int i = 0; i < fonts.GetNum(); ++i) delete fonts[i];
    fonts.EmptyList();
}

int zCTextFontRegistry::FindOrLoad(const zSTRING& fileName) {
    const zSTRING upper = fileName.Upper();
    // Load stores names in upper case too, so spellings that differ only in case share one font.
    for (int i = 0; i < fonts.GetNum(); ++i)
        if (fonts[i]->GetName() == upper) return i;
    auto* font = new zCTextFont();
    font->Load(upper);
    // Appended even when loading failed: the caller still gets a valid index, and a later request
    // finds the entry instead of trying again. Adding at the end leaves earlier indexes unchanged.
    fonts.Append(font);
    return fonts.GetNum() - 1;
}

zCTextFont* zCTextFontRegistry::GetFont(int index) const {
    // An index out of range gives null, which the caller has to expect.
    return index >= 0 && index < fonts.GetNum() ? fonts[index] : nullptr;
}

// ---------------------------------------------------------------------------

void StartInterfaceServices() {
    // A second start keeps the present registry and its loaded fonts; the settings below are
    // simply made again.
    if (!zfontman) zfontman = new zCTextFontRegistry();
    zCConsole::mainConsole.SetPosition(0, 0);
    zCConsole::mainConsole.SetDimensions(8191, 1500);
    zCConsole::mainConsole.SetAutoComplete(1);
    zCScriptParser::SetReparse(zoptions && zoptions->HasCommandLineSwitch("ZREPARSE"));
}

void StopInterfaceServices() {
    delete zfontman;
    // Cleared so that a later start makes a new registry and a second stop does nothing.
    zfontman = nullptr;
}

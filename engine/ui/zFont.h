// Bitmap fonts. A font is a TGA image laid out as a grid of character cells
// and a compiled description (".FNT", in DIR_COMPILED_TEXTURES) that stores
// for 256 character codes the glyph width and the glyph's rectangle in the
// image. The first use of a font reads its ".FNT"; when that is missing,
// outdated or damaged, the image is measured cell by cell and a new ".FNT"
// is written. All fonts live in one registry created by the interface
// start-up.
#pragma once

#include "engine/foundation/zContainer.h"
#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zCTexture;

class zCTextFont {
public:
    static constexpr int NUM_CHARS = 256;
    static constexpr int FILE_VERSION = 1;
    static constexpr int MAX_HEIGHT = 1024;

    zCTextFont() = default;
    ~zCTextFont();
    zCTextFont(const zCTextFont&) = delete;
    zCTextFont& operator=(const zCTextFont&) = delete;

    // Sets the (upper-cased) name and loads the font; 1 when it is ready.
    int Load(const zSTRING& fileName);

    zSTRING GetName() const { return name; }
    int GetHeight() const { return height; }
    zCTexture* GetTexture() const { return texture; }
    int GetCharWidth(unsigned char c) const { return widths[c]; }
    int GetLetterDistance() const { return 1; }
    // Width and texture corners (top-left, bottom-right) of a code; always 1.
    int GetCharData(unsigned char c, int& width, float topLeft[2], float bottomRight[2]) const;
    // Where a glyph printed at pixel (x, y) is drawn: pixel corners and
    // texture corners of a quad that covers its width x height pixels with
    // its width x height texels (one texel per pixel when the image size is
    // known). Returns the glyph's width.
    int GetGlyphQuad(unsigned char c, int x, int y, float pos[4], float uv[4]) const;
    // Sum of (width + letter distance) over the bytes; 0 for an empty text.
    int GetTextWidth(const zSTRING& text) const;

    // The ".FNT" of this font's name; 1 when it was read and is sound.
    int ReadFontFile();
    // Writes the ".FNT"; 1 when written.
    int WriteFontFile() const;
    // Measures a font image in zTEXFMT_RGBA8888 (rows of `pitch` bytes);
    // returns 1 when a usable grid was found.
    int ConvertFromImage(const uint8_t* rgba, int width, int height, int pitch);

    // The ".FNT" contents as bytes, and their reader (which checks everything
    // it takes: version 1, count 256, height 1..1024, the name line equal to
    // the font's name, corners finite in 0..1). The reader changes nothing
    // unless it succeeds.
    std::vector<uint8_t> FontFileBytes() const;
    int ReadFontBytes(const uint8_t* data, size_t size);

    // The file name of the ".FNT" (the font name's file part, extension
    // "FNT"); empty and a Fault for a name whose extension is not "TGA".
    zSTRING GetFontFileName() const;

    // A number that changes whenever anything a glyph quad is made from
    // changes (height, widths, texture corners, image or its size). No two
    // fonts of a run share a value, so a view may keep glyph quads laid out
    // with (font, stamp) for as long as both still match.
    uint64_t GetLayoutStamp() const { return layoutStamp; }

    // For generated fonts and tests.
    void SetName(const zSTRING& text) { name = text.Upper(); }
    // Uses the given texture for the image (the font holds one reference).
    void SetTexture(zCTexture* newTexture);

private:
    // The image size from the loaded texture (kept when it cannot load).
    void TakeImageSize();
    int LoadFont();
    static uint64_t NextLayoutStamp();
    void Touch() { layoutStamp = NextLayoutStamp(); }

    zSTRING name;
    int height = 0;
    zCTexture* texture = nullptr;  // one reference
    int imageWidth = 0, imageHeight = 0;  // pixels of the font image; 0: unknown
    uint8_t widths[NUM_CHARS] = {};
    float topLeft[NUM_CHARS][2] = {};
    float bottomRight[NUM_CHARS][2] = {};
    uint64_t layoutStamp = NextLayoutStamp();
};

class zCTextFontRegistry {
public:
    zCTextFontRegistry() = default;
    ~zCTextFontRegistry();
    zCTextFontRegistry(const zCTextFontRegistry&) = delete;
    zCTextFontRegistry& operator=(const zCTextFontRegistry&) = delete;

    // The index of the font of that name (compared upper-cased); a new font
    // is made and loaded when there is none, whether or not it loads.
    int FindOrLoad(const zSTRING& fileName);
    // Null when the index is not below the count.
    zCTextFont* GetFont(int index) const;
    int GetNumFonts() const { return fonts.GetNum(); }

private:
    zCArray<zCTextFont*> fonts;
};

// Null before the interface start-up and after its shutdown.
extern zCTextFontRegistry* zfontman;

// The interface start-up: the font registry, the main console's place and
// word completion, and the "ZREPARSE" switch for the script parser.
void StartInterfaceServices();
// Deletes the font registry.
void StopInterfaceServices();

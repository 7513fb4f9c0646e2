// Images and screen quads of the 2-D views and fonts. The views' and fonts'
// textures themselves are ordinary textures by name (zCTexture::LoadByName,
// asked for as tiled).
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class zCTexture;

// The image of that name in zTEXFMT_RGBA8888 (rows packed); false when it
// cannot be read.
bool zUIReadImageRGBA(const zSTRING& name, std::vector<uint8_t>& rgba, int& width, int& height);

// A textured rectangle in screen pixels, corners (x0, y0) and (x1, y1), at
// depth z, texture corners (u0, v0) and (u1, v1), one colour; clipped to the
// screen with its texture coordinates.
void zUIDrawScreenQuad(zCTexture* texture, float x0, float y0, float x1, float y1, float z, float u0, float v0,
                       float u1, float v1, const zRGBA& color);

class zCViewBase;
// Resets the depth buffer inside the view's pixel rectangle to the far value
// without changing its colours (a fully transparent quad at the far depth,
// depth writes on, compare "always"); the renderer's states are restored.
// Both view systems use it.
void zUIFillDepthArea(const zCViewBase& view);

// Sizes and layouts shared by every backend.
#include "platform/gfx/gfx.h"

namespace plat::gfx {

int VertexStride(uint32_t layout) {
    int bytes = 0;
    // XYZRHW wins if both position bits are set, so position counts once.
    if (layout & VF_XYZRHW) bytes += 16;
    else if (layout & VF_XYZ) bytes += 12;
    if (layout & VF_NORMAL) bytes += 12;
    if (layout & VF_DIFFUSE) bytes += 4;
    if (layout & VF_SPECULAR) bytes += 4;
    // The field holds a count, not flags: 0x200 means two float pairs, 16 bytes.
    bytes += 8 * static_cast<int>((layout & VF_TEXCOUNT_MASK) >> VF_TEXCOUNT_SHIFT);
    return bytes;
}

int TextureRowBytes(TextureFormat format, int width) {
    if (width < 1) width = 1;
    switch (format) {
    case TEX_ARGB8888: return width * 4;
    // Partial blocks round up: width 5 takes 2 blocks, 16 bytes.
    case TEX_DXT1: return (width + 3) / 4 * 8;
    case TEX_DXT3:
    case TEX_DXT5: return (width + 3) / 4 * 16;
    default: return width * 2;
    }
}

int TextureRows(TextureFormat format, int height) {
    if (height < 1) height = 1;
    // Relies on the DXT formats coming last in TextureFormat; height 5 gives 2 block rows.
    return format >= TEX_DXT1 ? (height + 3) / 4 : height;
}

}  // namespace plat::gfx

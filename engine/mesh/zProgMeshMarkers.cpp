// Material texture exchange for the progressive mesh drawing's material
// marking: a draw shows colour textures in place of the materials' own.
#include "engine/mesh/zMaterial.h"

zCTexture* zCMaterial::ExchangeTexture(zCTexture* t) {
    zCTexture* held = texture;
    texture = t;
    return held;
}

// Least forms of operations that other parts of the engine complete: the
// texture resource (loading by name, reference count). Until textures are
// resources of their own, nothing loads by name and references are not
// counted; callers that hold textures made elsewhere keep them alive.
#include "engine/render/zTexture.h"

zCTexture* zCTexture::LoadByName(const zSTRING& name, int tiled) {
    (void)name;
    (void)tiled;
    return nullptr;
}

void zCTexture::AddReference() {}

int zCTexture::Release() { return 0; }

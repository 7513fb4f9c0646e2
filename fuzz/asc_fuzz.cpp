// The ASC reader on arbitrary text: the node tree with meshes and soft skins
// (progressive and plain meshes), then an animation and meshes on the tree
// it made, and the animation box on top.
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"

#include <cstddef>
#include <cstdint>

namespace {

void Drop(zCModelPrototype* proto) {
    for (zTModelProtoNode* node : proto->nodeList) zReleaseNodeVisual(node);
    proto->DropReference();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zSTRING text(reinterpret_cast<const char*>(data), size);
    for (const int treeFlags : {6, 14}) {
        auto* proto = new zCModelPrototype;
        const char* path = treeFlags == 14 ? "ANIMS\\NOLOD\\FUZZ.ASC" : "ANIMS\\FUZZ.ASC";
        proto->Load3DSMAXAscText(text, path, nullptr, zSTRING(), 0, 0, treeFlags, -1.0f);
        if (treeFlags == 6) {
            zCModelAni* ani = nullptr;
            proto->Load3DSMAXAscText(text, path, &ani, "S_FUZZ", 0, -1, 1, 25.0f);
            proto->Load3DSMAXAscText(text, path, nullptr, zSTRING(), 0, 0, 2, -1.0f);
            proto->CalcAniBBox(ani);
        }
        Drop(proto);
    }
    return 0;
}

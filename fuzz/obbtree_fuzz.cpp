// The oriented-box tree reader on arbitrary bytes; a loaded tree is tested
// against itself, copied and written again.
#include "engine/spatial/zBBox3D.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zTOrientedBox3D tree;
    size_t position = 0;
    if (!tree.LoadTree(data, size, position)) return 0;
    if (tree.CountNodes() < 2000) {
        tree.TestTransformed(tree, zMATRIX4::Identity);
        zTOrientedBox3D copy;
        copy.CopyTree(tree);
        std::vector<uint8_t> bytes;
        copy.SaveTree(bytes);
        tree.GetAlignedBox();
    }
    return 0;
}

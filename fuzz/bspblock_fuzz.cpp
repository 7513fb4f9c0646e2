// The compiled level block reader on arbitrary bytes; a block that loads is
// written again, read back, and queried with a ray and a box.
#include "engine/spatial/zBspTree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zCBspTree tree;
    size_t consumed = 0;
    if (tree.LoadBIN(data, size, 0, consumed) && tree.GetNumPolys() < 20000) {
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        tree.TraceRay(zVECTOR3(-1000, 500, -1000), zVECTOR3(1000, -500, 1000), 0x20, hit, poly, nullptr);
        std::vector<zCPolygon*> polys;
        tree.GatherPolysInBox(zTAlignedBox3D(zVECTOR3(-100, -100, -100), zVECTOR3(100, 100, 100)), polys);
        tree.FindLeafOfPoint(zVECTOR3(1, 2, 3));
        std::vector<uint8_t> out;
        tree.SaveBIN(out);
        zCBspTree again;
        again.LoadBIN(out.data(), out.size(), 0, consumed);
    }
    return 0;
}

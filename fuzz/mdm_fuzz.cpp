// The model mesh file reader on arbitrary bytes: as a mesh file applied to
// a prototype and to a model (with and without handing out the library), as
// an ".MDL" (hierarchy chunks first) and as a bare soft skin. A skin that
// loads is skinned once.
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zSoftSkin.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Skeleton(zCModelPrototype& proto) {
    zTModelProtoNode* parent = nullptr;
    for (int n = 0; n < 4; ++n) {
        zMATRIX4 m = zMATRIX4::Identity;
        parent = proto.AddNode(n == 0 ? zSTRING("BIP01") : zSTRING("BIP01 N") + zSTRING(n), parent, m);
    }
    proto.nodeListChecksum = proto.CalcNodeListChecksum();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        zCModelPrototype proto;
        Skeleton(proto);
        zCModelByteReader r(data, size);
        zCModelMeshLib::LoadMDM(r, "FUZZ", &proto, nullptr, nullptr);
    }
    {
        auto* proto = new zCModelPrototype;
        Skeleton(*proto);
        auto* model = new zCModel(proto);
        for (const bool handOut : {false, true}) {
            zCModelMeshLib* lib = nullptr;
            zCModelByteReader r(data, size);
            if (zCModelMeshLib::LoadMDM(r, "FUZZ", nullptr, model, handOut ? &lib : nullptr) && lib) {
                lib->ApplyToModel(model);
                lib->RemoveFromModel(model);
            }
            if (lib) lib->Release();
        }
        model->Release();
    }
    {
        zCModelPrototype proto;
        zCModelByteReader r(data, size);
        if (proto.ReadMDHChunks(r)) zCModelMeshLib::LoadMDM(r, "FUZZ", &proto, nullptr, nullptr);
    }
    {
        auto* skin = new zCMeshSoftSkin;
        zCModelByteReader r(data, size);
        if (skin->LoadMRM(r)) {
            std::vector<zMATRIX4> nodes(4, zMATRIX4::Identity);
            std::vector<zVECTOR3> out;
            skin->SkinPositions(nodes, 1.0f, 0.5f, out);
            skin->SkinPositions(nodes, 0.1f, 0.0f, out);
            skin->BuildNodeIndexList();
            skin->BuildNodeBoxes();
        }
        skin->Release();
    }
    return 0;
}

// The hierarchy-file reader on arbitrary bytes; a hierarchy that loads is
// written again, printed, and made into a model whose node matrices are
// computed.
#include "engine/mesh/tests/zModel_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* proto = new zCModelPrototype;
    if (proto->ReadMDHBytes(data, size)) {
        std::vector<uint8_t> out;
        proto->WriteMDHChunks(out);
        proto->AddReference();
        auto* model = new zCModel(proto);
        for (int n = 0; n < model->GetNumNodes(); ++n) model->ComputeNodeToModelMatrix(model->GetNode(n));
        model->UpdateNodeWorld();
        model->Release();
    }
    proto->DropReference();
    return 0;
}

// The model-script parser on arbitrary text; the compiled script it writes
// is read back into a second prototype, and the parsed prototype's
// animations are played on a model.
#include "engine/mesh/tests/zModel_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    zCModelPrototype::s_ascAniLoader = &modeltest::WalkFromSource;
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("HUMANS");
    std::vector<uint8_t> msb;
    proto->ParseModelScriptText(zSTRING(reinterpret_cast<const char*>(data), size), msb);
    if (proto->PrepareAnis()) modeltest::PlayAll(proto);
    auto* compiled = new zCModelPrototype;
    compiled->SetModelProtoName("HUMANS");
    if (compiled->ReadModelScriptMSBBytes(msb.data(), msb.size())) compiled->PrepareAnis();
    compiled->DropReference();
    proto->DropReference();
    return 0;
}

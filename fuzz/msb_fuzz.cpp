// The compiled-script reader on arbitrary bytes; a prototype that loads is
// prepared and every animation is played on a model.
#include "engine/mesh/tests/zModel_testsupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zCModelPrototype::s_ascAniLoader = &modeltest::WalkFromSource;
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("HUMANS");
    if (proto->ReadModelScriptMSBBytes(data, size) && proto->PrepareAnis()) modeltest::PlayAll(proto);
    proto->DropReference();
    return 0;
}

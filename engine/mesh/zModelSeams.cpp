// The particle side's emitter lookup as the model events use it. Until the
// particle effects join the build, effect events keep their effect name and
// no definition.
#include "engine/mesh/zModelProto.h"

zTPFXEmitterDef* zModelFindEmitterDef(const zSTRING& name) {
    (void)name;
    return nullptr;
}

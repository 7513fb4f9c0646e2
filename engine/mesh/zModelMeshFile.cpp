// The prototype's entries to its mesh file and ASC loading: they go through
// the loaders the mesh library code installs, so that programs without
// progressive meshes link the prototype alone.
#include "engine/foundation/zError.h"
#include "engine/mesh/zModelProto.h"

zCModelPrototype::MeshFileLoader zCModelPrototype::s_mdmLoader = nullptr;
zCModelPrototype::MeshFileLoader zCModelPrototype::s_ascModelLoader = nullptr;
zCModelPrototype::AscTreeLoader zCModelPrototype::s_ascTreeLoader = nullptr;
zCModelPrototype::AniBoxCalc zCModelPrototype::s_aniBoxCalc = nullptr;
zCModelPrototype::MeshConverter zCModelPrototype::s_meshConverter = nullptr;

bool zCModelPrototype::LoadMDM(const zSTRING& name) {
    if (s_mdmLoader) return s_mdmLoader(this, name);
    zERR_WARNING(zSTRING("D: zModel(zCModelPrototype::LoadMDM): no mesh file reader for: ") + name);
    return false;
}

bool zCModelPrototype::LoadModelASC(const zSTRING& name) {
    if (s_ascModelLoader) return s_ascModelLoader(this, name);
    zERR_FAULT(zSTRING("D: zModel(zCModelPrototype::LoadModelASC): no ASC reader for: ") + name);
    return false;
}

#include "game/magic/oSpellBook.h"

#include "engine/mesh/zModel.h"
#include "engine/world/zVob.h"

void oCSpellBook::SetOwner(zCVob* vob) {
    owner = vob;
    ownerModel = nullptr;
    if (!vob) return;
    ownerModel = zDYNAMIC_CAST<zCModel>(vob->GetVisual());
    const zTAlignedBox3D box = vob->GetBBox3DWorld();
    circleHeight = box.maxs.y - vob->GetWorldPos().y + 10.0f;
}

/*
 * Turns a contact between a vob and something else into a pair of sound materials and hands it to
 * the sound manager. StartCollisionSound finds the moving vob's material through GetSoundMaterial
 * and the other side's either in the same way or, for the level, from a polygon's material group.
 * These functions are static and keep no state; the sound handle and its flag belong to the
 * instance and matter when it is destroyed.
 */
#include "game/combat/oAISound.h"

#include "engine/audio/zSound.h"
#include "engine/audio/zSoundMan.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "game/items/oItem.h"
#include "game/items/oMob.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

zCLASS_DEFINITION_ABSTRACT(oCAISound, zCAIBase, 0, 0)

oCAISound::~oCAISound() {
    // The sound system may already be gone at shutdown, hence the second test.
    if (soundActive && g_soundSystem) g_soundSystem->Halt(soundHandle);
    soundActive = false;
}

int oCAISound::SoundMaterialOfGroup(int group) {
    switch (group) {
    case zMAT_GROUP_METAL: return SOUND_METAL;
    case zMAT_GROUP_WOOD: return SOUND_WOOD;
    case zMAT_GROUP_EARTH: return SOUND_CLAY;
    case zMAT_GROUP_WATER: return SOUND_GLAS;
    case zMAT_GROUP_SNOW: return SOUND_LEATHER;
    // Groups without a case, the undefined one included, sound like stone.
    default: return SOUND_STONE;
    }
}

int oCAISound::GetSoundMaterial(zCVob* vob, int& kind) {
    if (!vob) return SOUND_NONE;
    // Set before the type tests, so a vob without a known material still reports itself as an
    // object.
    kind = kKindObject;
    if (auto* item = zDYNAMIC_CAST<oCItem>(vob)) return item->GetSoundMaterial();
    if (auto* mob = zDYNAMIC_CAST<oCMOB>(vob)) return mob->GetSoundMaterial();
    if (auto* npc = zDYNAMIC_CAST<oCNpc>(vob)) {
        oCItem* armour = npc->QueryArmor();
        // An NPC without armour sounds like wood.
        return armour ? armour->GetSoundMaterial() : SOUND_WOOD;
    }
    if (auto* mesh = zDYNAMIC_CAST<zCProgMeshProto>(vob->GetVisual())) {
        for (int i = 0; i < mesh->numSubMeshes; ++i) {
            const zCMaterial* material = mesh->subMeshes[static_cast<size_t>(i)].material;
            // The first submesh that takes part in collisions decides; materials excluded from
            // collision are passed over.
            if (material && !material->GetNoCollDet()) return SoundMaterialOfGroup(material->GetMatGroup());
        }
    }
    return SOUND_NONE;
}

void oCAISound::StartCollisionSound(zCVob* vob, const zCCollisionReport& report) {
    int kindA = 0, kindB = 0;
    const int materialA = GetSoundMaterial(vob, kindA);
    int materialB = SOUND_NONE;
    zCCollisionObject* other = report.collObject1;
    if (auto* level = dynamic_cast<zCCollObjectLevelPolys*>(other)) {
        kindB = kKindLevel;
        // Of several touched polygons the first one sets the sound.
        zCPolygon* poly = level->polyList.empty() ? nullptr : level->polyList.front();
        const zCMaterial* material = poly ? poly->GetMaterial() : nullptr;
        materialB = SoundMaterialOfGroup(material ? material->GetMatGroup() : zMAT_GROUP_UNDEF);
    } else if (other) {
        materialB = GetSoundMaterial(other->GetClientVob(), kindB);
    }
    if (zsndMan) zsndMan->startHitSound(vob, kindA, kindB, materialA, materialB, &report);
}

void oCAISound::BroadcastQuietSound(zCVob* vob, zCVob* owner) {
    if (!vob) return;
    oCNpc* sender = zDYNAMIC_CAST<oCNpc>(owner);
    // Without an NPC as owner the hero passes the sound on; with no game running nothing is sent.
    if (!sender && ogame) sender = ogame->GetHero();
    if (sender) sender->AssessQuietSound(vob, vob->GetWorldPos());
}

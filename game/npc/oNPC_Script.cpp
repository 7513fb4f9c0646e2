// oCNpc: the values the game script reads and sets directly: the perception
// table, timed overlays, the last perceived sound and the strength
// comparison.
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cmath>

void oCNpc::HeldVob::Set(zCVob* newVob) {
    if (newVob == vob) return;
    if (newVob) newVob->AddReference();
    if (vob) vob->Release();
    vob = newVob;
}

// ---- perceptions ---------------------------------------------------------------------------------

void oCNpc::EnablePerception(int type, int function) {
    for (int i = 0; i < percCount; ++i) {
        auto& entry = perceptions[static_cast<size_t>(i)];
        if (entry.first == type || entry.first == 0) {
            entry = {type, function};
            return;
        }
    }
    if (percCount < kNumPerceptions) perceptions[static_cast<size_t>(percCount++)] = {type, function};
}

void oCNpc::DisablePerception(int type) {
    for (int i = 0; i < percCount; ++i) {
        auto& entry = perceptions[static_cast<size_t>(i)];
        if (entry.first != type) continue;
        entry = {0, -1};
        if (i == percCount - 1) {
            --percCount;
            break;
        }
    }
}

int oCNpc::QueryPerceptionFunction(int type) const {
    for (int i = 0; i < percCount; ++i)
        if (perceptions[static_cast<size_t>(i)].first == type) return perceptions[static_cast<size_t>(i)].second;
    return -1;
}

// ---- overlays ------------------------------------------------------------------------------------

// A timed overlay lives on the model only: it is not one of the NPC's
// stored overlays, so it neither comes back after a load nor takes a
// permanent one of the same name with it when it runs out.
int oCNpc::ApplyTimedOverlay(const zSTRING& fileName, float time) {
    if (!GetVisual() || !anictrl) return 0;
    zSTRING name = fileName;
    name.MakeUpperCase();
    if (zCModel* model = FetchModel()) AddOverlayToModel(*model, name);
    anictrl->ReadAniIDs();
    timedOverlays.insert(timedOverlays.begin(), {name, time});
    return 1;
}

// ---- the last sound ------------------------------------------------------------------------------

void oCNpc::AssignLastSound(const zVECTOR3& position, zCVob* source) {
    lastSoundPosition = position;
    lastSoundSource.Set(source);
}

int oCNpc::GetDistanceToLastSound() const {
    const zVECTOR3 at = GetWorldPos();
    float d[3] = {std::fabs(lastSoundPosition.x - at.x), std::fabs(lastSoundPosition.y - at.y),
                  std::fabs(lastSoundPosition.z - at.z)};
    std::sort(d, d + 3);
    const float m = d[2];
    const float s = d[0] + d[1];
    const double distance = double(m) - double(m) / 16.0 + double(s) / 4.0 + double(s) / 8.0;
    if (!(distance < 2147483647.0)) return 2147483647;
    return static_cast<int>(distance);
}

// ---- strength ------------------------------------------------------------------------------------

int oCNpc::AreWeStronger(const oCNpc* other) const {
    if (!other) return 0;
    zCWorld* world = other->GetHomeWorld();
    if (!world) return 1;
    const zVECTOR3 at = other->GetWorldPos();
    const zVECTOR3 reach(1000, 1000, 1000);
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
    int ours = 0;
    int theirs = 0;
    for (zCVob* vob : found) {
        const oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        if (!npc) continue;
        const int theyFeel = other->QueryAttitudeTowards(npc);
        const int weFeel = QueryAttitudeTowards(npc);
        if (theyFeel == 0 && weFeel == 3) ours += npc->QueryLevel();
        else if (theyFeel == 3 && weFeel == 0) theirs += npc->QueryLevel();
    }
    return ours >= 2 * theirs ? 1 : 0;
}

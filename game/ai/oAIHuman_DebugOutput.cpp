// The human AI's debug output, drawn every frame while the AI's debug
// display is on: the NPC's debug text, its message queue and the table of
// its model's active animations.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"

namespace {

constexpr int kTextY = 1600;
constexpr int kQueueY = 2100;
constexpr int kAnimationsY = 6000;

}  // namespace

void oCAIHuman::DrawDebugOutput() {
    if (!npc) return;
    npc->DrawDebugText(0, kTextY);
    if (zCEventManager* events = npc->GetEventManager(1)) events->PrintQueue(0, kQueueY);
    if (zCModel* model = Model()) model->DrawAniDebugInfo(0, kAnimationsY);
}

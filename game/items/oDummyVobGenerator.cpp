/*
 * Each trigger creates one arrow item, gives it a fresh arrow AI and inserts it awake into the
 * generator's world; outside an oCWorld nothing happens.
 */
#include "game/items/oDummyVobGenerator.h"

#include "game/combat/oAIArrow.h"
#include "game/items/oItem.h"
#include "game/session/oWorld.h"

zCLASS_DEFINITION(oCDummyVobGenerator, zCVob, 0, 0)

oCDummyVobGenerator::oCDummyVobGenerator() {
    SetShowVisual(false);
    SetCollDet(false);
    PutToSleep(false);
}

void oCDummyVobGenerator::OnTrigger(zCVob* other, zCVob* instigator) {
    (void)other, (void)instigator;
    auto* world = zDYNAMIC_CAST<oCWorld>(GetHomeWorld());
    if (!world) return;
    auto* arrow = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, "Arrow"));
    if (!arrow) return;
    arrow->SetAmount(1);
    auto* ai = new oCAIArrow();
    arrow->AttachAI(ai);
    // Gives up the creator's reference; from here the AI lives as long as the arrow holds it.
    ai->Release();
    arrow->AssignName("Pfeil von Dummy-Generator");
    world->InsertVob(arrow);
    // An item falls asleep as it enters a world: woken after, its AI runs.
    arrow->PutToSleep(false);
    arrow->Release();
}

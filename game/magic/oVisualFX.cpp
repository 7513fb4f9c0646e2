#include "game/magic/oVisualFX.h"

#include "engine/world/zWorld.h"

zCLASS_DEFINITION(oCVisualFX, zCVob, 0, 0)

namespace {
oCVisualFX::Maker g_maker = nullptr;
}

oCVisualFX* oCVisualFX::CreateNew() { return g_maker ? g_maker() : new oCVisualFX(); }

oCVisualFX::Maker oCVisualFX::SetMaker(Maker maker) {
    const Maker previous = g_maker;
    g_maker = maker;
    return previous;
}

void oCVisualFX::Init(zCVob* originVob, zCVob* targetVob, zCVob* inflictorVob) {
    origin = originVob;
    target = targetVob;
    inflictor = inflictorVob;
}

void oCVisualFX::Cast(bool) {
    playing = true;
    finished = false;
}

void oCVisualFX::Stop(bool killAfterDone) {
    playing = false;
    finished = true;
    // A stopped effect that is done for leaves its world.
    if (killAfterDone && GetHomeWorld()) GetHomeWorld()->DetachVob(this);
}

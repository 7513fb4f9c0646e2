#include "game/npc/oFocus.h"

#include "engine/script/zParser.h"
#include "engine/script/zScriptBlock.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oScriptLayouts.h"

#include <algorithm>

oCFocusMode oCFocusMode::modes[kNumModes];
oCFocusMode* oCFocusMode::current = nullptr;

void oCFocusMode::InitFocusModes() {
    for (int i = 0; i < kNumModes; ++i) {
        oCFocusMode& mode = modes[i];
        mode = oCFocusMode();
        mode.instanceName = zSTRING(oCNpc::kFocusInstanceNames[i]).Upper();
        mode.BindFromScript(ogame ? ogame->GetGameParser().FindSymbolIndex(mode.instanceName) : -1);
    }
    current = &modes[0];
}

void oCFocusMode::DeleteFocusModes() {
    current = nullptr;
    for (oCFocusMode& mode : modes) mode = oCFocusMode();
}

void oCFocusMode::Activate(int index) {
    if (index >= 0 && index < kNumModes) current = &modes[index];
}

const oCFocusMode* oCFocusMode::GetMode(int index) { return index >= 0 && index < kNumModes ? &modes[index] : nullptr; }

zSTRING oCFocusMode::GetModeName() { return current ? current->instanceName : zSTRING("no focus"); }

void oCFocusMode::BindFromScript(int instanceIndex) {
    if (!ogame || instanceIndex < 0) return;
    zCScriptParser& parser = ogame->GetGameParser();
    zCScriptSymbol* symbol = parser.GetSymbolByIndex(instanceIndex);
    if (!symbol || symbol->GetType() != zPAR_TYPE_INSTANCE) return;
    // The nineteen fields in script order: three groups (NPC after its long
    // range, item, object) of near, far, azimuth, lowest and highest
    // elevation and priority.
    zCScriptBlock block(oScriptLayout::kFocusSize);
    parser.InitInstanceObjectAt(instanceIndex, &block);
    uint32_t at = 0;
    const auto f = [&] { return block.GetFloat((at++) * 4); };
    const auto i = [&] { return block.GetInt((at++) * 4); };
    npcLong = f(), npcNear = f(), npcFar = f(), npcAzimuth = f(), npcElevLow = f(), npcElevHigh = f();
    npcPriority = i();
    itemNear = f(), itemFar = f(), itemAzimuth = f(), itemElevLow = f(), itemElevHigh = f();
    itemPriority = i();
    mobNear = f(), mobFar = f(), mobAzimuth = f(), mobElevLow = f(), mobElevHigh = f();
    mobPriority = i();
    maxRange = std::max({npcFar, itemFar, mobFar, npcLong});
    for (float* range : {&npcLong, &npcNear, &npcFar, &itemNear, &itemFar, &mobNear, &mobFar}) *range *= *range;
}

int oCFocusMode::GetPriority(int kind) const {
    switch (kind) {
    case kKindNpc: return npcPriority;
    case kKindItem: return itemPriority;
    case kKindMob: return mobPriority;
    default: return -1;
    }
}

bool oCFocusMode::IsInDistance(int kind, float d) const {
    switch (kind) {
    case kKindNpc: return npcNear <= d && d <= std::max(npcFar, npcLong);
    case kKindItem: return itemNear <= d && d <= itemFar;
    case kKindMob: return mobNear <= d && d <= mobFar;
    default: return false;
    }
}

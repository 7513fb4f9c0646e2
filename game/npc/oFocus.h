// oCFocusMode: the six focus modes of the game script (what can be taken
// into focus, how far away and at which angles, by what the character
// holds). Each is a record filled from its script instance, the ranges
// squared after binding; one mode is the current one, program-wide.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"
#include "game/session/oScriptLayouts.h"

#include <cstdint>

class zCVob;

class oCFocusMode {
public:
    static constexpr int kNumModes = 6;
    // Target kinds (vob kinds): interactive object, item, NPC.
    static constexpr int kKindMob = 128, kKindItem = 129, kKindNpc = 130;

    // Makes the six records from the game script's instances ("Focus_Normal"
    // ...); mode 0 becomes current.
    static void InitFocusModes();
    // No mode is current any more; the records are forgotten.
    static void DeleteFocusModes();
    // Makes mode `index` (0..5) current; other indices change nothing.
    static void Activate(int index);
    // The current mode, null before InitFocusModes.
    static const oCFocusMode* GetCurrent() { return current; }
    static const oCFocusMode* GetMode(int index);
    // The upper-cased instance name of the current mode, "no focus" without one.
    static zSTRING GetModeName();

    // Fills the record from the instance; an index that is no instance leaves
    // it zero.
    void BindFromScript(int instanceIndex);
    // The script's values of the current mode, as its instance set them (the
    // instance editor changes them); null without a current mode.
    static zCScriptBlock* GetCurrentScriptBlock() { return current ? &current->block : nullptr; }
    // Every mode takes its values from its script values again.
    static void ApplyScriptBlocks();

    float GetMaxRange() const { return maxRange; }
    float GetNpcAzimuthLimit() const { return npcAzimuth; }
    float GetNpcFarRange2() const { return npcFar; }
    float GetItemFarRange2() const { return itemFar; }
    float GetObjectFarRange2() const { return mobFar; }
    // -1 for kinds other than the three target kinds.
    int GetPriority(int kind) const;
    bool IsKindEnabled(int kind) const { return GetPriority(kind) >= 0; }
    bool HasLowerPriority(int kindA, int kindB) const { return GetPriority(kindA) < GetPriority(kindB); }
    bool IsInDistance(int kind, float squaredDistance) const;
    // The truncated absolute azimuth within the kind's limit and the
    // elevation between its lowest and highest (inclusive).
    bool IsTargetInRange(int kind, float azimuth, float elevation) const;

    // The focus highlight: a visual effect on the focused object when
    // [GAME] highlightMeleeFocus asks for one, and the flag that lets the
    // object's colour fade.
    static void StartHighlight(zCVob* vob);
    static void StopHighlight();
    static bool IsHighlightActive() { return s_highlightActive; }
    static zCVob* GetHighlightTarget() { return s_highlightTarget; }
    const zSTRING& GetInstanceName() const { return instanceName; }

private:
    // The ranges and limits from the script values, the ranges squared.
    void ApplyScriptBlock();

    float npcLong = 0, npcNear = 0, npcFar = 0, npcAzimuth = 0, npcElevLow = 0, npcElevHigh = 0;
    int32_t npcPriority = 0;
    float itemNear = 0, itemFar = 0, itemAzimuth = 0, itemElevLow = 0, itemElevHigh = 0;
    int32_t itemPriority = 0;
    float mobNear = 0, mobFar = 0, mobAzimuth = 0, mobElevLow = 0, mobElevHigh = 0;
    int32_t mobPriority = 0;
    float maxRange = 0;
    zSTRING instanceName;
    zCScriptBlock block{oScriptLayout::kFocusSize};

    static oCFocusMode modes[kNumModes];
    static oCFocusMode* current;
    static bool s_highlightActive;
    static zCVob* s_highlightTarget;  // one reference
};

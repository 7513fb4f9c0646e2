/*
 * Connects the script language to the game: a table gives each function's name, result and
 * parameter types as letters, and registration turns the letters into type codes and finds the
 * handler by name. A handler pops its arguments from the current parser, last parameter first,
 * calls into the game and leaves a result of the declared type. Every argument has to be popped
 * and every declared result returned even when the game object is missing, or the script's stack
 * gets out of step. A small keeper class saves the npcs bound to SELF, OTHER and VICTIM and
 * restores them at the end of its scope.
 */
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zRand.h"
#include "engine/script/zParser.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "game/items/oItem.h"
#include "game/items/oQuestLog.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGuilds.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The table, in registration order.

constexpr oTScriptFunction kFunctions[] = {
    {"IntToString", 's', "i"},
    {"FloatToString", 's', "f"},
    {"FloatToInt", 'i', "f"},
    {"IntToFloat", 'f', "i"},
    {"ConcatStrings", 's', "ss"},
    {"Print", 'v', "s"},
    {"PrintDebug", 'v', "s"},
    {"PrintScreen", 'i', "siisi"},
    {"AI_PrintScreen", 'i', "siisi"},
    {"PrintDialog", 'i', "isiisi"},
    {"PrintDebugInst", 'v', "s"},
    {"PrintDebugInstCh", 'v', "is"},
    {"PrintDebugCh", 'v', "is"},
    {"PrintMulti", 'v', "sssss"},
    {"ExitGame", 'v', ""},
    {"ExitSession", 'v', ""},
    {"PlayVideo", 'i', "s"},
    {"PlayVideoEx", 'i', "sii"},
    {"SetPercentDone", 'v', "i"},
    {"IntroduceChapter", 'v', "ssssi"},
    {"Npc_MemoryEntry", 'v', "ninin"},
    {"Npc_MemoryEntryGuild", 'v', "ninin"},
    {"Npc_HasNews", 'i', "ninn"},
    {"Npc_GetNewsWitness", 'n', "ni"},
    {"Npc_GetNewsOffender", 'n', "ni"},
    {"Npc_GetNewsVictim", 'n', "ni"},
    {"Npc_IsNewsGossip", 'i', "ni"},
    {"Npc_DeleteNews", 'i', "ni"},
    {"Npc_GetGuildAttitude", 'i', "nn"},
    {"Npc_GetActiveSpell", 'i', "n"},
    {"Npc_GetActiveSpellCat", 'i', "n"},
    {"Npc_GetActiveSpellLevel", 'i', "n"},
    {"Npc_SetActiveSpellInfo", 'i', "ni"},
    {"Wld_DetectItem", 'i', "ni"},
    {"Wld_DetectPlayer", 'i', "n"},
    {"Wld_DetectNpc", 'i', "nici"},
    {"Wld_DetectNpcEx", 'i', "nicii"},
    {"Wld_DetectNpcExAtt", 'i', "niciii"},
    {"Wld_SetGuildAttitude", 'v', "iii"},
    {"Wld_GetGuildAttitude", 'i', "ii"},
    {"Wld_IsMobAvailable", 'i', "ns"},
    {"Wld_IsFPAvailable", 'i', "ns"},
    {"Wld_IsNextFPAvailable", 'i', "ns"},
    {"Npc_CreateSpell", 'v', "ni"},
    {"Npc_LearnSpell", 'v', "ni"},
    {"Npc_HasItems", 'i', "ni"},
    {"Npc_GiveItem", 'v', "nin"},
    {"CreateInvItem", 'v', "ni"},
    {"CreateInvItems", 'v', "nii"},
    {"Npc_GetInvItem", 'i', "ni"},
    {"Npc_GetInvItemBySlot", 'i', "nii"},
    {"Npc_RemoveInvItem", 'i', "ni"},
    {"Npc_RemoveInvItems", 'i', "nii"},
    {"Npc_ClearInventory", 'v', "n"},
    {"Npc_IsInState", 'i', "nc"},
    {"Npc_WasInState", 'i', "nc"},
    {"Npc_IsInRoutine", 'i', "nc"},
    {"AI_SetNpcsToState", 'v', "nci"},
    {"Npc_HasDetectedNpc", 'i', "nn"},
    {"Npc_SetAttitude", 'v', "ni"},
    {"Npc_SetTempAttitude", 'v', "ni"},
    {"Npc_GetAttitude", 'i', "nn"},
    {"Npc_GetPermAttitude", 'i', "nn"},
    {"Npc_ChangeAttribute", 'v', "nii"},
    {"Npc_GetComrades", 'i', "n"},
    {"Npc_IsNear", 'i', "nn"},
    {"Npc_GetDistToNpc", 'i', "nn"},
    {"Npc_GetHeightToNpc", 'i', "nn"},
    {"Npc_GetDistToPlayer", 'i', "n"},
    {"Npc_GetDistToItem", 'i', "nn"},
    {"Npc_GetDistToWP", 'i', "ns"},
    {"Npc_CanSeeNpc", 'i', "nn"},
    {"Npc_CanSeeNpcFreeLOS", 'i', "nn"},
    {"Npc_CanSeeItem", 'i', "nn"},
    {"Npc_IsPlayer", 'i', "n"},
    {"Npc_KnowsPlayer", 'i', "nn"},
    {"Npc_SetKnowsPlayer", 'v', "nn"},
    {"Npc_IsInFightMode", 'i', "ni"},
    {"Npc_IsAiming", 'i', "nn"},
    {"Npc_StartItemReactModules", 'i', "nnn"},
    {"Npc_HasOffered", 'i', "nni"},
    {"EquipItem", 'v', "ni"},
    {"Npc_SetToFistMode", 'v', "n"},
    {"Npc_SetToFightMode", 'v', "ni"},
    {"Npc_IsDead", 'i', "n"},
    {"AI_StartState", 'v', "ncis"},
    {"AI_ContinueRoutine", 'v', "n"},
    {"Npc_GetStateTime", 'i', "n"},
    {"Npc_SetStateTime", 'v', "ni"},
    {"AI_Output", 'v', "nns"},
    {"AI_OutputSVM", 'v', "nns"},
    {"AI_OutputSVM_Overlay", 'v', "nns"},
    {"AI_PlayCutscene", 'v', "ns"},
    {"AI_CanSeeNpc", 'v', "nnc"},
    {"AI_Wait", 'v', "nf"},
    {"AI_Waitms", 'v', "ni"},
    {"AI_WaitTillEnd", 'v', "nn"},
    {"AI_AlignToWP", 'v', "n"},
    {"AI_SetWalkMode", 'v', "ni"},
    {"AI_PlayAni", 'v', "ns"},
    {"AI_PlayAniBS", 'v', "nsi"},
    {"AI_GotoWP", 'v', "ns"},
    {"AI_Teleport", 'v', "ns"},
    {"AI_GotoItem", 'v', "nn"},
    {"AI_GotoNpc", 'v', "nn"},
    {"AI_AlignToFP", 'v', "n"},
    {"AI_GotoFP", 'v', "ns"},
    {"Npc_IsOnFP", 'i', "ns"},
    {"AI_GotoNextFP", 'v', "ns"},
    {"AI_GotoSound", 'v', "n"},
    {"AI_TakeItem", 'v', "nn"},
    {"AI_DropItem", 'v', "ni"},
    {"AI_DrawWeapon", 'v', "n"},
    {"AI_RemoveWeapon", 'v', "n"},
    {"Npc_HasRangedWeaponWithAmmo", 'i', "n"},
    {"Npc_HasEquippedWeapon", 'i', "n"},
    {"Npc_HasEquippedMeleeWeapon", 'i', "n"},
    {"Npc_HasEquippedRangedWeapon", 'i', "n"},
    {"Npc_HasEquippedArmor", 'i', "n"},
    {"Npc_HasReadiedWeapon", 'i', "n"},
    {"Npc_HasReadiedMeleeWeapon", 'i', "n"},
    {"Npc_HasReadiedRangedWeapon", 'i', "n"},
    {"Npc_GetTrueGuild", 'i', "n"},
    {"Npc_SetTrueGuild", 'i', "ni"},
    {"Npc_AreWeStronger", 'i', "nn"},
    {"Npc_GetTarget", 'i', "n"},
    {"Npc_GetNextTarget", 'i', "n"},
    {"Npc_GetLookAtTarget", 'n', "n"},
    {"Npc_IsNextTargetAvailable", 'i', "n"},
    {"Npc_SetTarget", 'v', "nn"},
    {"Npc_GetBodyState", 'i', "n"},
    {"Npc_HasBodyFlag", 'i', "ni"},
    {"Npc_IsInCutscene", 'i', "n"},
    {"Npc_IsVoiceActive", 'i', "n"},
    {"Npc_StopAni", 'v', "ns"},
    {"Npc_GetDetectedMob", 's', "n"},
    {"Npc_PlayAni", 'v', "ns"},
    {"Npc_IsDetectedMobOwnedByNpc", 'i', "nn"},
    {"Npc_IsDetectedMobOwnedByGuild", 'i', "ni"},
    {"Wld_GetMobState", 'i', "ns"},
    {"Npc_ClearAIQueue", 'v', "n"},
    {"InfoManager_HasFinished", 'i', ""},
    {"AI_StopProcessInfos", 'v', "n"},
    {"AI_ProcessInfos", 'v', "n"},
    {"Info_AddChoice", 'v', "isc"},
    {"Info_ClearChoices", 'v', "i"},
    {"Npc_KnowsInfo", 'i', "ni"},
    {"Npc_CheckInfo", 'i', "ni"},
    {"Npc_GiveInfo", 'i', "ni"},
    {"Npc_GetTalentSkill", 'i', "ni"},
    {"Npc_GetTalentValue", 'i', "ni"},
    {"Npc_SetTalentSkill", 'v', "nii"},
    {"Npc_SetTalentValue", 'v', "nii"},
    {"Tal_Configure", 'v', "ii"},
    {"Npc_GetNearestWP", 's', "n"},
    {"Npc_GetNextWP", 's', "n"},
    {"Npc_IsWayBlocked", 'i', "n"},
    {"Npc_GetReadiedWeapon", 'n', "n"},
    {"Npc_GetEquippedMeleeWeapon", 'n', "n"},
    {"Npc_GetEquippedRangedWeapon", 'n', "n"},
    {"Npc_GetEquippedArmor", 'n', "n"},
    {"AI_EquipBestMeleeWeapon", 'i', "n"},
    {"AI_EquipBestRangedWeapon", 'i', "n"},
    {"AI_EquipBestArmor", 'v', "n"},
    {"AI_UnequipWeapons", 'v', "n"},
    {"AI_UnequipArmor", 'v', "n"},
    {"AI_EquipArmor", 'v', "ni"},
    {"AI_ReadyMeleeWeapon", 'v', "n"},
    {"AI_ReadyRangedWeapon", 'v', "n"},
    {"AI_TurnAway", 'v', "nn"},
    {"AI_TurnToNPC", 'v', "nn"},
    {"AI_WhirlAround", 'v', "nn"},
    {"AI_WhirlAroundToSource", 'v', "n"},
    {"AI_TurnToSound", 'v', "n"},
    {"AI_QuickLook", 'v', "nn"},
    {"AI_LookAt", 'v', "ns"},
    {"AI_LookAtNpc", 'v', "nn"},
    {"AI_StopLookAt", 'v', "n"},
    {"AI_PointAt", 'v', "ns"},
    {"AI_PointAtNpc", 'v', "nn"},
    {"AI_StopPointAt", 'v', "n"},
    {"AI_Standup", 'v', "n"},
    {"AI_StandupQuick", 'v', "n"},
    {"AI_Flee", 'v', "n"},
    {"AI_AimAt", 'v', "nn"},
    {"AI_StopAim", 'v', "n"},
    {"AI_ShootAt", 'v', "nn"},
    {"AI_Defend", 'v', "n"},
    {"AI_CombatReactToDamage", 'v', "n"},
    {"AI_ReadySpell", 'v', "nii"},
    {"AI_UnreadySpell", 'v', "n"},
    {"Npc_HasSpell", 'i', "ni"},
    {"AI_Attack", 'v', "n"},
    {"AI_FinishingMove", 'v', "nn"},
    {"AI_Dodge", 'v', "n"},
    {"AI_UseItem", 'v', "ni"},
    {"AI_UseItemToState", 'v', "nii"},
    {"Npc_RefuseTalk", 'i', "n"},
    {"Npc_SetRefuseTalk", 'v', "ni"},
    {"AI_Ask", 'v', "ncc"},
    {"AI_AskText", 'v', "nccss"},
    {"AI_WaitForQuestion", 'v', "nc"},
    {"Hlp_IsItem", 'i', "ni"},
    {"Hlp_GetInstanceID", 'i', "n"},
    {"Hlp_Random", 'i', "i"},
    {"Hlp_StrCmp", 'i', "ss"},
    {"Hlp_GetNpc", 'n', "i"},
    {"Hlp_IsValidNpc", 'i', "n"},
    {"Hlp_IsValidItem", 'i', "n"},
    {"AI_Snd_Play", 'v', "ns"},
    {"AI_Snd_Play3D", 'v', "nns"},
    {"Snd_Play", 'v', "s"},
    {"Snd_Play3d", 'v', "ns"},
    {"Snd_GetDistToSource", 'i', "n"},
    {"Snd_IsSourceNpc", 'i', "n"},
    {"Snd_IsSourceItem", 'i', "n"},
    {"Npc_CanSeeSource", 'i', "n"},
    {"Mis_GetStatus", 'i', "i"},
    {"Mis_SetStatus", 'v', "ii"},
    {"Mis_OnTime", 'i', "i"},
    {"Log_CreateTopic", 'v', "si"},
    {"Log_AddEntry", 'v', "ss"},
    {"Log_SetTopicStatus", 'v', "si"},
    {"Mis_AddMissionEntry", 'v', "ns"},
    {"Mis_RemoveMission", 'v', "n"},
    {"Npc_CheckAvailableMission", 'i', "nii"},
    {"Npc_CheckRunningMission", 'i', "ni"},
    {"Npc_CheckOfferMission", 'i', "ni"},
    {"Mdl_SetVisual", 'v', "ns"},
    {"Mdl_SetVisualBody", 'v', "nsiisiii"},
    {"Mdl_ApplyOverlayMds", 'v', "ns"},
    {"Mdl_ApplyOverlayMdsTimed", 'v', "nsi"},
    {"Mdl_RemoveOverlayMds", 'v', "ns"},
    {"Mdl_ApplyRandomAni", 'v', "nss"},
    {"Mdl_ApplyRandomAniFreq", 'v', "nsf"},
    {"Mdl_SetModelScale", 'v', "nfff"},
    {"Mdl_SetModelFatness", 'v', "nf"},
    {"Mdl_StartFaceAni", 'v', "nsff"},
    {"Mdl_ApplyRandomFaceAni", 'v', "nsfffff"},
    {"Wld_IsTime", 'i', "iiii"},
    {"Wld_GetDay", 'i', ""},
    {"Wld_IsRaining", 'i', ""},
    {"Wld_SetTime", 'v', "ii"},
    {"Wld_InsertNpc", 'v', "is"},
    {"Wld_SpawnNpcRange", 'v', "niif"},
    {"Wld_PlayEffect", 'v', "snniiii"},
    {"Wld_StopEffect", 'v', "s"},
    {"AI_PlayFX", 'v', "nns"},
    {"AI_StopFX", 'v', "ns"},
    {"Wld_RemoveNpc", 'v', "i"},
    {"Wld_InsertNpcAndRespawn", 'v', "isi"},
    {"Wld_InsertItem", 'v', "is"},
    {"Wld_InsertObject", 'v', "ss"},
    {"Wld_RemoveItem", 'i', "n"},
    {"Wld_ExchangeGuildAttitudes", 'v', "s"},
    {"Wld_SetObjectRoutine", 'v', "iisi"},
    {"Wld_SetMobRoutine", 'v', "iisi"},
    {"Wld_SendTrigger", 'v', "s"},
    {"Wld_SendUntrigger", 'v', "s"},
    {"Npc_OwnedByNpc", 'i', "nn"},
    {"Npc_OwnedByGuild", 'i', "ni"},
    {"AI_TakeMob", 'v', "ns"},
    {"AI_DropMob", 'v', "n"},
    {"AI_UseMob", 'i', "nsi"},
    {"Mob_CreateItems", 'v', "sii"},
    {"Mob_HasItems", 'i', "si"},
    {"Doc_Create", 'i', ""},
    {"Doc_CreateMap", 'i', ""},
    {"Doc_SetPages", 'v', "ii"},
    {"Doc_SetPage", 'v', "iisi"},
    {"Doc_SetFont", 'v', "iis"},
    {"Doc_SetLevel", 'v', "is"},
    {"Doc_SetLevelCoords", 'v', "iiiii"},
    {"Doc_SetMargins", 'v', "iiiiiii"},
    {"Doc_PrintLine", 'v', "iis"},
    {"Doc_PrintLines", 'v', "iis"},
    {"Doc_Show", 'v', "i"},
    {"Doc_Open", 'v', "s"},
    {"Doc_Font", 'v', "s"},
    {"Doc_Print", 'v', "s"},
    {"Doc_MapCoordinates", 'v', "sffffffff"},
    {"TA", 'v', "niics"},
    {"TA_Min", 'v', "niiiics"},
    {"TA_CS", 'v', "nss"},
    {"TA_BeginOverlay", 'v', "n"},
    {"TA_EndOverlay", 'v', "n"},
    {"TA_RemoveOverlay", 'v', "n"},
    {"Npc_ExchangeRoutine", 'v', "ns"},
    {"Rtn_Exchange", 'v', "ss"},
    {"Perc_SetRange", 'v', "ii"},
    {"Npc_SetPercTime", 'v', "nf"},
    {"Npc_PercEnable", 'v', "nic"},
    {"Npc_PercDisable", 'v', "ni"},
    {"Npc_SendPassivePerc", 'v', "ninn"},
    {"Npc_SendSinglePerc", 'v', "nni"},
    {"Npc_PerceiveAll", 'v', "n"},
    {"Wld_AssignRoomToGuild", 'v', "si"},
    {"Wld_AssignRoomToNpc", 'v', "sn"},
    {"Wld_GetPlayerPortalOwner", 'n', ""},
    {"Wld_GetPlayerPortalGuild", 'i', ""},
    {"Wld_GetFormerPlayerPortalOwner", 'n', ""},
    {"Wld_GetFormerPlayerPortalGuild", 'i', ""},
    {"Npc_IsPlayerInMyRoom", 'i', "n"},
    {"Npc_IsInPlayersRoom", 'i', "n"},
    {"Npc_WasPlayerInMyRoom", 'i', "n"},
    {"Npc_GetPortalOwner", 'n', "n"},
    {"Npc_GetPortalGuild", 'i', "n"},
    {"Hlp_CutscenePlayed", 'i', "s"},
};
// The count also sizes the placeholder handlers and the report flags, and all three are indexed by
// the row in the table.
constexpr int kNumFunctions = static_cast<int>(sizeof(kFunctions) / sizeof(kFunctions[0]));
// Stops the build when a row is added or lost by accident. Whoever changes the table on purpose
// changes this number too.
static_assert(kNumFunctions == 308);

// Functions still served by a placeholder. Each family removes its names
// here when it gets its handlers.
// Every function has its handler now; the list stays for functions that a
// later script version adds before their behaviour is built.
constexpr std::array<const char*, 0> kPlaceholders{};

// The letters serve for results and parameters alike. A result of 'v', like any letter not listed,
// gives the void type.
int TypeCode(char letter) {
    switch (letter) {
    case 'f': return zPAR_TYPE_FLOAT;
    case 'i': return zPAR_TYPE_INT;
    case 's': return zPAR_TYPE_STRING;
    case 'c': return zPAR_TYPE_FUNC;
    case 'n': return zPAR_TYPE_INSTANCE;
    default: return zPAR_TYPE_VOID;
    }
}

}  // namespace

namespace oGameExternal {

// Outside a script call there may be no current parser. The empty static one then takes the pops
// and returns, so no handler has to test for null.
zCScriptParser& Parser() {
    // The machine sets the current parser before it calls a handler.
    static zCScriptParser none;
    zCScriptParser* p = zCScriptParser::GetCurrent();
    return p ? *p : none;
}

// Also used for function parameters, letter 'c', which reach the handler as a number. The value
// starts at 0, which is what the handler sees if the parser writes nothing.
int PopInt() {
    int v = 0;
    Parser().PopInt(v);
    return v;
}

float PopFloat() {
    float v = 0;
    Parser().PopFloat(v);
    return v;
}

zSTRING PopString() {
    zSTRING s;
    Parser().PopString(s);
    return s;
}

// Gives null when the instance on the stack is no npc, so callers test the result before using it.
oCNpc* PopNpc() { return ScriptNpc(Parser().PopInstance()); }

// For parameters that may be an npc or an item. The block is popped once and then tried as both,
// because a second pop would take the next argument.
zCVob* PopVob() {
    const zCScriptBlock* block = Parser().PopInstance();
    if (oCNpc* npc = ScriptNpc(block)) return npc;
    return oCItem::FromScriptBlock(block);
}

// The text is moved into a string that the handler keeps static, so it outlives the handler's
// return. It stays valid until the same function runs again and overwrites it.
void ReturnString(zSTRING& own, zSTRING&& text) {
    own = std::move(text);
    Parser().ReturnString(own);
}

}  // namespace oGameExternal

namespace {

using namespace oGameExternal;

// ---------------------------------------------------------------------------
// Placeholders

// The result a placeholder leaves for an int function: the neutral value of
// its family for a missing object.
int NeutralInt(const char* name) {
    // These functions report a missing object with -1. Names not listed here get 0, so
    // Hlp_GetInstanceID leaves -1 and Npc_HasItems leaves 0.
    static const std::unordered_map<std::string, int> kSpecial = {
        {"Hlp_GetInstanceID", -1},
        {"Wld_GetMobState", -1},
        {"Npc_GetPortalGuild", -1},
        {"Wld_GetPlayerPortalGuild", -1},
        {"Wld_GetFormerPlayerPortalGuild", -1},
    };
    const auto it = kSpecial.find(name);
    return it == kSpecial.end() ? 0 : it->second;
}

// One flag for each row of the table, set once its placeholder has been reported. The array lives
// in a function so that RunPlaceholder and ResetPlaceholderReports share it and it exists on first
// use.
std::array<bool, kNumFunctions>& Reported() {
    static std::array<bool, kNumFunctions> reported{};
    return reported;
}

// Stands in for a function without a handler: it clears the arguments off the stack, reports
// itself once and leaves a neutral result, so the calling script can go on.
int RunPlaceholder(int row) {
    const oTScriptFunction& f = kFunctions[row];
    zCScriptParser& p = Parser();
    // The last argument lies on top of the stack, so the letters are read backwards: "ncis" pops a
    // string, an int, the function and then the instance.
    for (int i = static_cast<int>(std::strlen(f.params)) - 1; i >= 0; --i) {
        switch (f.params[i]) {
        case 'f': PopFloat(); break;
        case 's': PopString(); break;
        case 'n': p.PopInstance(); break;
        // Covers 'i' and 'c', since a function argument is popped as an int.
        default: PopInt(); break;
        }
    }
    // A script may call the function in every frame, so only the first call is logged until the
    // flags are reset.
    if (!Reported()[static_cast<size_t>(row)]) {
        Reported()[static_cast<size_t>(row)] = true;
        zERR_FAULT(zSTRING("U:Skript: the script function ") + f.name + " is not built yet; it does nothing");
    }
    // A result has to be left for every type but void, because the script goes on to take it from
    // the stack.
    switch (f.result) {
    case 'i': p.ReturnInt(NeutralInt(f.name)); break;
    case 'f': p.ReturnFloat(0.0f); break;
    case 's': {
        static const zSTRING empty;
        p.ReturnString(empty);
        break;
    }
    case 'n': p.ReturnInstance(nullptr); break;
    default: break;
    }
    return 0;
}

// A script external gets no arguments that could tell which function was called. Each row
// therefore has its own instance of this template, with the row number built in.
template <size_t Row>
int Placeholder() {
    return RunPlaceholder(static_cast<int>(Row));
}

template <size_t... Rows>
constexpr std::array<zTScriptExternal, sizeof...(Rows)> MakePlaceholders(std::index_sequence<Rows...>) {
    // The pack expands to one function address for each row, in table order.
    return {&Placeholder<Rows>...};
}

// Built at compile time from the numbers 0 to 307, so the entry at an index belongs to the table
// row with the same index.
constexpr auto kPlaceholderHandlers = MakePlaceholders(std::make_index_sequence<kNumFunctions>{});

// ---------------------------------------------------------------------------
// Conversions

int Ext_IntToString() {
    // Static because the returned text must outlast this call; see ReturnString. The other string
    // handlers here do the same.
    static zSTRING result;
    ReturnString(result, zSTRING(PopInt()));
    return 0;
}

int Ext_FloatToString() {
    static zSTRING result;
    const float value = PopFloat();
    // "%f" in the C locale whatever the process locale: six decimals.
    char buf[64];
    // to_chars writes no terminating zero, so the length comes from the end pointer. The largest
    // float needs 47 characters (a sign, 39 digits, the point and six decimals), which fits the
    // buffer. 1.5 becomes "1.500000".
    const auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<double>(value), std::chars_format::fixed, 6);
    ReturnString(result, r.ec == std::errc() ? zSTRING(buf, static_cast<size_t>(r.ptr - buf)) : zSTRING("0.000000"));
    return 0;
}

int Ext_FloatToInt() {
    const float value = PopFloat();
    // Cut toward zero; values beyond the int range and NaN saturate / give 0.
    int result = 0;
    // Casting a float outside the int range is undefined in C++, so these cases are sorted out
    // before the cast. The upper limit is 2147483648, because a float cannot hold 2147483647
    // exactly. Inside the range -2.9 becomes -2.
    if (std::isnan(value)) result = 0;
    else if (value >= 2147483648.0f) result = std::numeric_limits<int>::max();
    else if (value <= -2147483648.0f) result = std::numeric_limits<int>::min();
    else result = static_cast<int>(value);
    Parser().ReturnInt(result);
    return 0;
}

int Ext_IntToFloat() {
    // A float holds whole numbers exactly only up to 16777216; beyond that the value is rounded,
    // so 16777217 comes back as 16777216.
    Parser().ReturnFloat(static_cast<float>(PopInt()));
    return 0;
}

int Ext_ConcatStrings() {
    static zSTRING result;
    // Two separate statements fix the order of the pops. Within one expression C++ could evaluate
    // either operand first and swap the texts.
    zSTRING second = PopString();
    zSTRING first = PopString();
    ReturnString(result, first + second);
    return 0;
}

// ---------------------------------------------------------------------------
// Output

zCView* PrintView(int number) {
    // Scripts pass the number freely, so it is checked before it is used as an index. Callers must
    // still expect null, both from here and from the game.
    if (!ogame || number < 0 || number >= oCGame::kNumGameViews) return nullptr;
    return ogame->GetGameView(number);
}

// Selects the font for the view; 1 when the view now uses a font of exactly
// that name (case-sensitive), 1 for an empty name.
int SelectFont(zCView& view, const zSTRING& font) {
    if (font.empty()) return 1;
    view.SelectFontByName(font);
    // The name is read back because that shows whether the view really took the font. A view left
    // with another font, or with none, gives 0.
    const zCTextFont* used = view.GetTextFont();
    return used && used->GetName() == font ? 1 : 0;
}

// Turns a percentage into view units, 81.92 for each percent, cut to a whole number: 50 gives 4096
// and 1 gives 81. The value -1 means centred, so callers sort it out before they come here.
int ToVirtual(int percent) { return static_cast<int>(static_cast<float>(percent) * 81.92f); }

int Ext_Print() {
    const zSTRING text = PopString();
    // Without a game or a text window the text is dropped; it has been popped by then, so the
    // stack is in order.
    if (ogame && ogame->GetTextWindow()) ogame->GetTextWindow()->AppendWrappedText(text + "\n");
    return 0;
}

int Ext_PrintMulti() {
    zSTRING s[5];
    // Filled from the back, so that s[0] is the first text the script wrote.
    for (int i = 4; i >= 0; --i) s[i] = PopString();
    // Counts the texts up to the first empty one. "A", "B", "", "D", "" gives 2, so D can never be
    // chosen.
    int n = 0;
    while (n < 5 && !s[n].empty()) ++n;
    // Nothing to choose from when the first text is empty.
    if (n == 0) return 0;
    // At least one text is there at this point, so the remainder is never taken by zero.
    const int r = zRand() % n;
    if (ogame && ogame->GetTextWindow()) ogame->GetTextWindow()->AppendWrappedText(s[r]);
    return 0;
}

int Ext_PrintScreen() {
    const int seconds = PopInt();
    const zSTRING font = PopString();
    const int y = PopInt();
    const int x = PopInt();
    const zSTRING text = PopString();
    // The view is looked up only after all five arguments are popped, so the early return leaves
    // nothing behind on the stack.
    zCView* view = PrintView(oCGame::GAME_VIEW_SCREEN);
    if (!view) {
        // The function is declared to return an int, so the failing path has to leave one too.
        Parser().ReturnInt(0);
        return 0;
    }
    // The font is chosen before the text is shown so that the text can use it. The script gets
    // this result and can tell whether its font was found; the text appears either way.
    const int fontResult = SelectFont(*view, font);
    // Scripts give whole seconds, while the view counts in milliseconds: 3 becomes 3000.
    const float ms = static_cast<float>(seconds) * 1000.0f;
    // A coordinate of -1 centres the text on that axis. With x = -1 and y = 20 it is centred
    // across the view at height 1638. The case of both being -1 must come first, or the next
    // branch would turn the -1 in y into a position.
    if (x == -1 && y == -1) view->ShowTimedTextCentered(text, ms);
    else if (x == -1) view->ShowTimedTextCenteredX(ToVirtual(y), text, ms);
    else if (y == -1) view->ShowTimedTextCenteredY(ToVirtual(x), text, ms);
    else view->ShowTimedText(ToVirtual(x), ToVirtual(y), text, ms);
    Parser().ReturnInt(fontResult);
    return 0;
}

int Ext_PrintDialog() {
    const int seconds = PopInt();
    const zSTRING font = PopString();
    const int y = PopInt();
    const int x = PopInt();
    const zSTRING text = PopString();
    // The view number is the first parameter of the script function and therefore the last one
    // popped.
    const int number = PopInt();
    zCView* view = PrintView(number);
    if (!view) {
        Parser().ReturnInt(0);
        return 0;
    }
    // The game pointer needs no test here, since PrintView returns a view only when there is a
    // game. The early return above keeps a bad number from getting this far.
    ogame->ShowGameView(number);
    const int fontResult = SelectFont(*view, font);
    const float ms = static_cast<float>(seconds) * 1000.0f;
    const zRGBA white(255, 255, 255, 255);
    // The text replaces what the view showed; the view opens anew with it and
    // closes once its time has run out.
    if (x == -1) view->OpenWithTimedTextCentered(text, ms, &white);
    else if (y == -1) view->OpenWithTimedTextCenteredY(ToVirtual(x), text, ms, &white);
    else view->OpenWithTimedText(ToVirtual(x), ToVirtual(y), text, ms, &white);
    Parser().ReturnInt(fontResult);
    return 0;
}

// Without a game every channel counts as off.
bool ChannelOn(int channel) { return ogame && ogame->IsDebugChannelSet(channel); }

// Tells whether debug output is wanted for the npc that SELF is bound to at this moment. When all
// instances are switched on, SELF is not looked at.
bool SelfIsDebugInstance() {
    if (!ogame) return false;
    if (ogame->AreAllDebugInstancesOn()) return true;
    // SELF is looked up anew on each call, because a different npc may be bound to it every time.
    // If the symbol is missing, the game is asked with null.
    const zCScriptSymbol* self = Parser().FindSymbol("SELF");
    return ogame->IsDebugInstance(self ? ScriptNpc(self->GetBoundObject()) : nullptr);
}

// Developer output goes to the log's script-debug output, which writes
// nothing; the line is composed for it all the same.
void DebugLine(const zSTRING& text) {
    const zSTRING line = "U:Skript: " + text;
    (void)line;
}

int Ext_PrintDebug() {
    const zSTRING text = PopString();
    // The switch is tested after the pop, because the script has put the text on the stack whether
    // output is on or not.
    if (zCView::IsMessageOutputOn()) DebugLine(text);
    return 0;
}

int Ext_PrintDebugInst() {
    const zSTRING text = PopString();
    if (zCView::IsMessageOutputOn() && SelfIsDebugInstance()) DebugLine(text);
    return 0;
}

int Ext_PrintDebugInstCh() {
    const zSTRING text = PopString();
    const int channel = PopInt();
    // Three conditions must hold: output is on, SELF is a debug instance and the channel is set.
    // The cheap global switch is tested first, which saves the symbol lookup when output is off.
    if (zCView::IsMessageOutputOn() && SelfIsDebugInstance() && ChannelOn(channel)) DebugLine(text);
    return 0;
}

int Ext_PrintDebugCh() {
    const zSTRING text = PopString();
    const int channel = PopInt();
    if (zCView::IsMessageOutputOn() && ChannelOn(channel)) DebugLine(text);
    return 0;
}

// ---------------------------------------------------------------------------
// Session, videos, progress

int Ext_ExitGame() {
    // The request goes to the game manager; without one it has no effect.
    if (gameMan) gameMan->ExitGame();
    return 0;
}

int Ext_ExitSession() {
    if (gameMan) gameMan->ExitSession();
    return 0;
}

int Ext_PlayVideoEx() {
    // The script order is name, screen blend, end of session, so the flags are popped in reverse.
    // Any number other than 0 counts as yes. Without a game manager the script gets 0.
    const int endSession = PopInt();
    const int screenBlend = PopInt();
    const zSTRING name = PopString();
    // The game manager refuses names outside the video folder; an ending
    // video ends the session whether it played or not.
    Parser().ReturnInt(gameMan ? gameMan->PlayVideoFile(name, screenBlend != 0, endSession != 0) : 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Quest log

int Ext_Log_CreateTopic() {
    // The script names the topic first and the section second, so the section is popped first and
    // the two are passed on in the script's order.
    const int section = PopInt();
    const zSTRING name = PopString();
    if (ogame) ogame->GetQuestLog()->CreateTopic(name, section);
    return 0;
}

int Ext_Log_AddEntry() {
    // The text is the second parameter. Both are strings, so swapping these two pops would still
    // compile but would file the topic name as an entry under the text.
    const zSTRING text = PopString();
    const zSTRING name = PopString();
    if (ogame) ogame->GetQuestLog()->AddEntry(name, text);
    return 0;
}

int Ext_Log_SetTopicStatus() {
    const int status = PopInt();
    const zSTRING name = PopString();
    if (ogame) ogame->GetQuestLog()->SetTopicStatus(name, status);
    return 0;
}

int Ext_IntroduceChapter() {
    // This time is already in milliseconds and is passed on as it is, unlike the seconds of
    // PrintScreen. The four strings after it come off in reverse: sound, picture, subtitle, title.
    const int displayMillis = PopInt();
    const zSTRING sound = PopString();
    const zSTRING picture = PopString();
    const zSTRING subtitle = PopString();
    const zSTRING title = PopString();
    if (gameMan) gameMan->IntroduceChapter(title, subtitle, picture, sound, displayMillis);
    return 0;
}

int Ext_SetPercentDone() {
    const int percent = PopInt();
    // Values outside 0 to 100 are drawn to the nearer end: -5 reports 0 and 130 reports 100. The
    // report goes to the parser that is running the script.
    Parser().ReportLoadProgress(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    return 0;
}

// ---------------------------------------------------------------------------
// Guild attitudes, NPC helpers, sound

// Wld_SetGuildAttitude(guild1, attitude, guild2).
int Ext_Wld_SetGuildAttitude() {
    // The attitude stands between the two guilds in the script call but comes last in SetAttitude,
    // so the three ints are easily mixed up. The first guild is popped last.
    const int b = PopInt();
    const int attitude = PopInt();
    const int a = PopInt();
    if (ogame && ogame->GetGuildTable()) ogame->GetGuildTable()->SetAttitude(a, b, attitude);
    return 0;
}

int Ext_Wld_GetGuildAttitude() {
    const int b = PopInt();
    const int a = PopInt();
    // The table can be missing with or without a game. The script then gets the attitude that the
    // table class names for guilds outside it.
    const oCGuildAttitudeTable* table = ogame ? ogame->GetGuildTable() : nullptr;
    Parser().ReturnInt(table ? table->AttitudeBetween(a, b) : oCGuildAttitudeTable::kOutsideAttitude);
    return 0;
}

int Ext_Hlp_IsValidNpc() {
    // Valid means that the instance is bound to an npc. An item or an unbound instance gives 0.
    Parser().ReturnInt(PopNpc() ? 1 : 0);
    return 0;
}

int Ext_Npc_IsPlayer() {
    const oCNpc* npc = PopNpc();
    // The test for null comes first because the hero can be null as well; comparing the pointers
    // alone would then call a missing npc the player.
    Parser().ReturnInt(npc && npc == oCGame::GetHero() ? 1 : 0);
    return 0;
}

int Ext_Snd_Play() {
    const zSTRING name = PopString();
    // Any further use of the name is left to the game; without one the call stays silent.
    if (ogame) ogame->PlaySoundByName(name);
    return 0;
}

// The handlers of this file; the families in their own files add theirs.
oTScriptHandlerList CoreHandlers() {
    // The names must match the table letter for letter, since registration looks them up with
    // case. An entry whose name is not in the table is never registered.
    return {
        {"IntToString", &Ext_IntToString},
        {"FloatToString", &Ext_FloatToString},
        {"FloatToInt", &Ext_FloatToInt},
        {"IntToFloat", &Ext_IntToFloat},
        {"ConcatStrings", &Ext_ConcatStrings},
        {"Print", &Ext_Print},
        {"PrintDebug", &Ext_PrintDebug},
        {"PrintScreen", &Ext_PrintScreen},
        {"PrintDialog", &Ext_PrintDialog},
        {"PrintDebugInst", &Ext_PrintDebugInst},
        {"PrintDebugInstCh", &Ext_PrintDebugInstCh},
        {"PrintDebugCh", &Ext_PrintDebugCh},
        {"PrintMulti", &Ext_PrintMulti},
        {"ExitGame", &Ext_ExitGame},
        {"ExitSession", &Ext_ExitSession},
        {"PlayVideo", &ScriptPlayVideo},  // the menu parser's handler too
        {"PlayVideoEx", &Ext_PlayVideoEx},
        {"IntroduceChapter", &Ext_IntroduceChapter},
        {"Log_CreateTopic", &Ext_Log_CreateTopic},
        {"Log_AddEntry", &Ext_Log_AddEntry},
        {"Log_SetTopicStatus", &Ext_Log_SetTopicStatus},
        {"SetPercentDone", &Ext_SetPercentDone},
        {"Wld_SetGuildAttitude", &Ext_Wld_SetGuildAttitude},
        {"Wld_GetGuildAttitude", &Ext_Wld_GetGuildAttitude},
        {"Hlp_IsValidNpc", &Ext_Hlp_IsValidNpc},
        {"Npc_IsPlayer", &Ext_Npc_IsPlayer},
        {"Snd_Play", &Ext_Snd_Play},
    };
}

const std::unordered_map<std::string, zTScriptExternal>& Handlers() {
    // Collected once, on first use, and then shared by every parser that gets registered.
    static const std::unordered_map<std::string, zTScriptExternal> kHandlers = [] {
        // The handlers of this file go in first. Of two entries with the same name the map keeps
        // the earlier one and reports the later, so the order of these calls decides which one
        // runs.
        oTScriptHandlerList list = CoreHandlers();
        AddNpcScriptHandlers(list);
        AddNpcItemScriptHandlers(list);
        AddSoundModelScriptHandlers(list);
        AddWorldScriptHandlers(list);
        AddActionQueueScriptHandlers(list);
        AddLookupScriptHandlers(list);
        AddInfoScriptHandlers(list);
        AddStateScriptHandlers(list);
        AddRoutineScriptHandlers(list);
        AddDocumentScriptHandlers(list);
        AddWorldQueryScriptHandlers(list);
        AddWorldChangeScriptHandlers(list);
        AddSenseScriptHandlers(list);
        std::unordered_map<std::string, zTScriptExternal> map;
        for (const auto& [name, handler] : list)
            if (!map.emplace(name, handler).second) zERR_FAULT(zSTRING("U:Skript: two handlers for ") + name);
        return map;
    }();
    return kHandlers;
}

bool InPlaceholderList(const char* name) {
    // Compares with case, as both names come from this code. IsPlaceholderScriptFunction takes
    // names from outside and ignores case.
    for (const char* p : kPlaceholders)
        if (std::strcmp(p, name) == 0) return true;
    return false;
}

// The instance symbols a keeper keeps.
const char* const kInstanceNames[3] = {"SELF", "OTHER", "VICTIM"};

}  // namespace

// The one way from a script block to an npc, used by the pops, the debug check and the keeper
// alike. A block that is not an npc's gives null.
oCNpc* ScriptNpc(const zCScriptBlock* block) { return oCNpc::FromScriptBlock(block); }

// Hands out the static table itself, so the caller must neither change nor free it. The number of
// rows comes back through the argument.
const oTScriptFunction* GetScriptFunctionTable(int& count) {
    count = kNumFunctions;
    return kFunctions;
}

// Registers all rows in table order with the given parser. It keeps no state of its own, so it can
// be called for more than one parser.
void RegisterGameScriptFunctions(zCScriptParser& parser) {
    for (int row = 0; row < kNumFunctions; ++row) {
        const oTScriptFunction& f = kFunctions[row];
        // The placeholder is the starting value, so a row without a handler still gets a function
        // that clears the arguments and leaves a result. The missing handler is reported and
        // registration goes on.
        zTScriptExternal handler = kPlaceholderHandlers[static_cast<size_t>(row)];
        if (!InPlaceholderList(f.name)) {
            const auto it = Handlers().find(f.name);
            if (it != Handlers().end()) handler = it->second;
            else zERR_FAULT(zSTRING("U:Skript: the script function ") + f.name + " has no handler");
        }
        // Room for 15 types and the closing 0. The longest row, Doc_MapCoordinates, has 9
        // parameters.
        int params[16] = {};
        int n = 0;
        // The loop stops at 15 even for a longer list, which keeps the closing 0 inside the array.
        // "ni" becomes the instance type, the int type and 0.
        for (const char* c = f.params; *c && n < 15; ++c) params[n++] = TypeCode(*c);
        params[n] = 0;
        parser.RegisterExternalList(f.name, handler, TypeCode(f.result), params);
    }
}

void InstallGameScriptFunctions() { oCGame::SetScriptFunctionRegistrar(&RegisterGameScriptFunctions); }

bool IsPlaceholderScriptFunction(const zSTRING& name) {
    // Both sides are raised to upper case, so the caller may write the name in any case.
    const zSTRING upper = name.Upper();
    for (const char* p : kPlaceholders)
        if (zSTRING(p).Upper() == upper) return true;
    return false;
}

// After this each placeholder reports its next call again.
void ResetPlaceholderReports() { Reported().fill(false); }

// Without a game there is no parser; saving and restoring then both do nothing.
oCSelfOtherVictimKeeper::oCSelfOtherVictimKeeper() : parser(ogame ? &ogame->GetGameParser() : nullptr) { Keep(); }

// Only the address of the parser is kept, so the parser must live longer than the keeper.
oCSelfOtherVictimKeeper::oCSelfOtherVictimKeeper(zCScriptParser& p) : parser(&p) { Keep(); }

// Saves the raw address word of each symbol, which the destructor can write back unchanged.
void oCSelfOtherVictimKeeper::Keep() {
    if (!parser) return;
    for (size_t i = 0; i < std::size(kInstanceNames); ++i) {
        const zCScriptSymbol* sym = parser->FindSymbol(kInstanceNames[i]);
        // A script may lack one of the names or use it for something other than an instance. Such
        // a symbol is passed over here and in the destructor alike.
        if (!sym || sym->GetType() != zPAR_TYPE_INSTANCE) continue;
        // Only bindings to an npc are saved. For any other binding the handle keeps its initial
        // value, and the destructor writes that value back.
        if (ScriptNpc(sym->GetBoundObject())) handles[i] = sym->GetAddressWord();
    }
}

// Restores the three symbols when the scope ends, also on an early return, so code in between may
// bind them as it likes. Nested keepers unwind from the inside out.
oCSelfOtherVictimKeeper::~oCSelfOtherVictimKeeper() {
    if (!parser) return;
    // The symbols are looked up by name again, so no pointer to a symbol has to stay valid during
    // the keeper's life.
    for (size_t i = 0; i < std::size(kInstanceNames); ++i)
        if (zCScriptSymbol* sym = parser->FindSymbol(kInstanceNames[i]); sym && sym->GetType() == zPAR_TYPE_INSTANCE)
            sym->SetAddressWord(handles[i]);
}

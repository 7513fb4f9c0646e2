// The external script functions: the registered table against a transcription
// of its own, and a generated script that calls every function once.
#include "game/bindings/oGameExternal.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameOptions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Name(parameters) result, in registration order.
const char* const kTranscription[] = {
    "IntToString(int) string",
    "FloatToString(float) string",
    "FloatToInt(float) int",
    "IntToFloat(int) float",
    "ConcatStrings(string, string) string",
    "Print(string) void",
    "PrintDebug(string) void",
    "PrintScreen(string, int, int, string, int) int",
    "AI_PrintScreen(string, int, int, string, int) int",
    "PrintDialog(int, string, int, int, string, int) int",
    "PrintDebugInst(string) void",
    "PrintDebugInstCh(int, string) void",
    "PrintDebugCh(int, string) void",
    "PrintMulti(string, string, string, string, string) void",
    "ExitGame() void",
    "ExitSession() void",
    "PlayVideo(string) int",
    "PlayVideoEx(string, int, int) int",
    "SetPercentDone(int) void",
    "IntroduceChapter(string, string, string, string, int) void",
    "Npc_MemoryEntry(instance, int, instance, int, instance) void",
    "Npc_MemoryEntryGuild(instance, int, instance, int, instance) void",
    "Npc_HasNews(instance, int, instance, instance) int",
    "Npc_GetNewsWitness(instance, int) instance",
    "Npc_GetNewsOffender(instance, int) instance",
    "Npc_GetNewsVictim(instance, int) instance",
    "Npc_IsNewsGossip(instance, int) int",
    "Npc_DeleteNews(instance, int) int",
    "Npc_GetGuildAttitude(instance, instance) int",
    "Npc_GetActiveSpell(instance) int",
    "Npc_GetActiveSpellCat(instance) int",
    "Npc_GetActiveSpellLevel(instance) int",
    "Npc_SetActiveSpellInfo(instance, int) int",
    "Wld_DetectItem(instance, int) int",
    "Wld_DetectPlayer(instance) int",
    "Wld_DetectNpc(instance, int, func, int) int",
    "Wld_DetectNpcEx(instance, int, func, int, int) int",
    "Wld_DetectNpcExAtt(instance, int, func, int, int, int) int",
    "Wld_SetGuildAttitude(int, int, int) void",
    "Wld_GetGuildAttitude(int, int) int",
    "Wld_IsMobAvailable(instance, string) int",
    "Wld_IsFPAvailable(instance, string) int",
    "Wld_IsNextFPAvailable(instance, string) int",
    "Npc_CreateSpell(instance, int) void",
    "Npc_LearnSpell(instance, int) void",
    "Npc_HasItems(instance, int) int",
    "Npc_GiveItem(instance, int, instance) void",
    "CreateInvItem(instance, int) void",
    "CreateInvItems(instance, int, int) void",
    "Npc_GetInvItem(instance, int) int",
    "Npc_GetInvItemBySlot(instance, int, int) int",
    "Npc_RemoveInvItem(instance, int) int",
    "Npc_RemoveInvItems(instance, int, int) int",
    "Npc_ClearInventory(instance) void",
    "Npc_IsInState(instance, func) int",
    "Npc_WasInState(instance, func) int",
    "Npc_IsInRoutine(instance, func) int",
    "AI_SetNpcsToState(instance, func, int) void",
    "Npc_HasDetectedNpc(instance, instance) int",
    "Npc_SetAttitude(instance, int) void",
    "Npc_SetTempAttitude(instance, int) void",
    "Npc_GetAttitude(instance, instance) int",
    "Npc_GetPermAttitude(instance, instance) int",
    "Npc_ChangeAttribute(instance, int, int) void",
    "Npc_GetComrades(instance) int",
    "Npc_IsNear(instance, instance) int",
    "Npc_GetDistToNpc(instance, instance) int",
    "Npc_GetHeightToNpc(instance, instance) int",
    "Npc_GetDistToPlayer(instance) int",
    "Npc_GetDistToItem(instance, instance) int",
    "Npc_GetDistToWP(instance, string) int",
    "Npc_CanSeeNpc(instance, instance) int",
    "Npc_CanSeeNpcFreeLOS(instance, instance) int",
    "Npc_CanSeeItem(instance, instance) int",
    "Npc_IsPlayer(instance) int",
    "Npc_KnowsPlayer(instance, instance) int",
    "Npc_SetKnowsPlayer(instance, instance) void",
    "Npc_IsInFightMode(instance, int) int",
    "Npc_IsAiming(instance, instance) int",
    "Npc_StartItemReactModules(instance, instance, instance) int",
    "Npc_HasOffered(instance, instance, int) int",
    "EquipItem(instance, int) void",
    "Npc_SetToFistMode(instance) void",
    "Npc_SetToFightMode(instance, int) void",
    "Npc_IsDead(instance) int",
    "AI_StartState(instance, func, int, string) void",
    "AI_ContinueRoutine(instance) void",
    "Npc_GetStateTime(instance) int",
    "Npc_SetStateTime(instance, int) void",
    "AI_Output(instance, instance, string) void",
    "AI_OutputSVM(instance, instance, string) void",
    "AI_OutputSVM_Overlay(instance, instance, string) void",
    "AI_PlayCutscene(instance, string) void",
    "AI_CanSeeNpc(instance, instance, func) void",
    "AI_Wait(instance, float) void",
    "AI_Waitms(instance, int) void",
    "AI_WaitTillEnd(instance, instance) void",
    "AI_AlignToWP(instance) void",
    "AI_SetWalkMode(instance, int) void",
    "AI_PlayAni(instance, string) void",
    "AI_PlayAniBS(instance, string, int) void",
    "AI_GotoWP(instance, string) void",
    "AI_Teleport(instance, string) void",
    "AI_GotoItem(instance, instance) void",
    "AI_GotoNpc(instance, instance) void",
    "AI_AlignToFP(instance) void",
    "AI_GotoFP(instance, string) void",
    "Npc_IsOnFP(instance, string) int",
    "AI_GotoNextFP(instance, string) void",
    "AI_GotoSound(instance) void",
    "AI_TakeItem(instance, instance) void",
    "AI_DropItem(instance, int) void",
    "AI_DrawWeapon(instance) void",
    "AI_RemoveWeapon(instance) void",
    "Npc_HasRangedWeaponWithAmmo(instance) int",
    "Npc_HasEquippedWeapon(instance) int",
    "Npc_HasEquippedMeleeWeapon(instance) int",
    "Npc_HasEquippedRangedWeapon(instance) int",
    "Npc_HasEquippedArmor(instance) int",
    "Npc_HasReadiedWeapon(instance) int",
    "Npc_HasReadiedMeleeWeapon(instance) int",
    "Npc_HasReadiedRangedWeapon(instance) int",
    "Npc_GetTrueGuild(instance) int",
    "Npc_SetTrueGuild(instance, int) int",
    "Npc_AreWeStronger(instance, instance) int",
    "Npc_GetTarget(instance) int",
    "Npc_GetNextTarget(instance) int",
    "Npc_GetLookAtTarget(instance) instance",
    "Npc_IsNextTargetAvailable(instance) int",
    "Npc_SetTarget(instance, instance) void",
    "Npc_GetBodyState(instance) int",
    "Npc_HasBodyFlag(instance, int) int",
    "Npc_IsInCutscene(instance) int",
    "Npc_IsVoiceActive(instance) int",
    "Npc_StopAni(instance, string) void",
    "Npc_GetDetectedMob(instance) string",
    "Npc_PlayAni(instance, string) void",
    "Npc_IsDetectedMobOwnedByNpc(instance, instance) int",
    "Npc_IsDetectedMobOwnedByGuild(instance, int) int",
    "Wld_GetMobState(instance, string) int",
    "Npc_ClearAIQueue(instance) void",
    "InfoManager_HasFinished() int",
    "AI_StopProcessInfos(instance) void",
    "AI_ProcessInfos(instance) void",
    "Info_AddChoice(int, string, func) void",
    "Info_ClearChoices(int) void",
    "Npc_KnowsInfo(instance, int) int",
    "Npc_CheckInfo(instance, int) int",
    "Npc_GiveInfo(instance, int) int",
    "Npc_GetTalentSkill(instance, int) int",
    "Npc_GetTalentValue(instance, int) int",
    "Npc_SetTalentSkill(instance, int, int) void",
    "Npc_SetTalentValue(instance, int, int) void",
    "Tal_Configure(int, int) void",
    "Npc_GetNearestWP(instance) string",
    "Npc_GetNextWP(instance) string",
    "Npc_IsWayBlocked(instance) int",
    "Npc_GetReadiedWeapon(instance) instance",
    "Npc_GetEquippedMeleeWeapon(instance) instance",
    "Npc_GetEquippedRangedWeapon(instance) instance",
    "Npc_GetEquippedArmor(instance) instance",
    "AI_EquipBestMeleeWeapon(instance) int",
    "AI_EquipBestRangedWeapon(instance) int",
    "AI_EquipBestArmor(instance) void",
    "AI_UnequipWeapons(instance) void",
    "AI_UnequipArmor(instance) void",
    "AI_EquipArmor(instance, int) void",
    "AI_ReadyMeleeWeapon(instance) void",
    "AI_ReadyRangedWeapon(instance) void",
    "AI_TurnAway(instance, instance) void",
    "AI_TurnToNPC(instance, instance) void",
    "AI_WhirlAround(instance, instance) void",
    "AI_WhirlAroundToSource(instance) void",
    "AI_TurnToSound(instance) void",
    "AI_QuickLook(instance, instance) void",
    "AI_LookAt(instance, string) void",
    "AI_LookAtNpc(instance, instance) void",
    "AI_StopLookAt(instance) void",
    "AI_PointAt(instance, string) void",
    "AI_PointAtNpc(instance, instance) void",
    "AI_StopPointAt(instance) void",
    "AI_Standup(instance) void",
    "AI_StandupQuick(instance) void",
    "AI_Flee(instance) void",
    "AI_AimAt(instance, instance) void",
    "AI_StopAim(instance) void",
    "AI_ShootAt(instance, instance) void",
    "AI_Defend(instance) void",
    "AI_CombatReactToDamage(instance) void",
    "AI_ReadySpell(instance, int, int) void",
    "AI_UnreadySpell(instance) void",
    "Npc_HasSpell(instance, int) int",
    "AI_Attack(instance) void",
    "AI_FinishingMove(instance, instance) void",
    "AI_Dodge(instance) void",
    "AI_UseItem(instance, int) void",
    "AI_UseItemToState(instance, int, int) void",
    "Npc_RefuseTalk(instance) int",
    "Npc_SetRefuseTalk(instance, int) void",
    "AI_Ask(instance, func, func) void",
    "AI_AskText(instance, func, func, string, string) void",
    "AI_WaitForQuestion(instance, func) void",
    "Hlp_IsItem(instance, int) int",
    "Hlp_GetInstanceID(instance) int",
    "Hlp_Random(int) int",
    "Hlp_StrCmp(string, string) int",
    "Hlp_GetNpc(int) instance",
    "Hlp_IsValidNpc(instance) int",
    "Hlp_IsValidItem(instance) int",
    "AI_Snd_Play(instance, string) void",
    "AI_Snd_Play3D(instance, instance, string) void",
    "Snd_Play(string) void",
    "Snd_Play3d(instance, string) void",
    "Snd_GetDistToSource(instance) int",
    "Snd_IsSourceNpc(instance) int",
    "Snd_IsSourceItem(instance) int",
    "Npc_CanSeeSource(instance) int",
    "Mis_GetStatus(int) int",
    "Mis_SetStatus(int, int) void",
    "Mis_OnTime(int) int",
    "Log_CreateTopic(string, int) void",
    "Log_AddEntry(string, string) void",
    "Log_SetTopicStatus(string, int) void",
    "Mis_AddMissionEntry(instance, string) void",
    "Mis_RemoveMission(instance) void",
    "Npc_CheckAvailableMission(instance, int, int) int",
    "Npc_CheckRunningMission(instance, int) int",
    "Npc_CheckOfferMission(instance, int) int",
    "Mdl_SetVisual(instance, string) void",
    "Mdl_SetVisualBody(instance, string, int, int, string, int, int, int) void",
    "Mdl_ApplyOverlayMds(instance, string) void",
    "Mdl_ApplyOverlayMdsTimed(instance, string, int) void",
    "Mdl_RemoveOverlayMds(instance, string) void",
    "Mdl_ApplyRandomAni(instance, string, string) void",
    "Mdl_ApplyRandomAniFreq(instance, string, float) void",
    "Mdl_SetModelScale(instance, float, float, float) void",
    "Mdl_SetModelFatness(instance, float) void",
    "Mdl_StartFaceAni(instance, string, float, float) void",
    "Mdl_ApplyRandomFaceAni(instance, string, float, float, float, float, float) void",
    "Wld_IsTime(int, int, int, int) int",
    "Wld_GetDay() int",
    "Wld_IsRaining() int",
    "Wld_SetTime(int, int) void",
    "Wld_InsertNpc(int, string) void",
    "Wld_SpawnNpcRange(instance, int, int, float) void",
    "Wld_PlayEffect(string, instance, instance, int, int, int, int) void",
    "Wld_StopEffect(string) void",
    "AI_PlayFX(instance, instance, string) void",
    "AI_StopFX(instance, string) void",
    "Wld_RemoveNpc(int) void",
    "Wld_InsertNpcAndRespawn(int, string, int) void",
    "Wld_InsertItem(int, string) void",
    "Wld_InsertObject(string, string) void",
    "Wld_RemoveItem(instance) int",
    "Wld_ExchangeGuildAttitudes(string) void",
    "Wld_SetObjectRoutine(int, int, string, int) void",
    "Wld_SetMobRoutine(int, int, string, int) void",
    "Wld_SendTrigger(string) void",
    "Wld_SendUntrigger(string) void",
    "Npc_OwnedByNpc(instance, instance) int",
    "Npc_OwnedByGuild(instance, int) int",
    "AI_TakeMob(instance, string) void",
    "AI_DropMob(instance) void",
    "AI_UseMob(instance, string, int) int",
    "Mob_CreateItems(string, int, int) void",
    "Mob_HasItems(string, int) int",
    "Doc_Create() int",
    "Doc_CreateMap() int",
    "Doc_SetPages(int, int) void",
    "Doc_SetPage(int, int, string, int) void",
    "Doc_SetFont(int, int, string) void",
    "Doc_SetLevel(int, string) void",
    "Doc_SetLevelCoords(int, int, int, int, int) void",
    "Doc_SetMargins(int, int, int, int, int, int, int) void",
    "Doc_PrintLine(int, int, string) void",
    "Doc_PrintLines(int, int, string) void",
    "Doc_Show(int) void",
    "Doc_Open(string) void",
    "Doc_Font(string) void",
    "Doc_Print(string) void",
    "Doc_MapCoordinates(string, float, float, float, float, float, float, float, float) void",
    "TA(instance, int, int, func, string) void",
    "TA_Min(instance, int, int, int, int, func, string) void",
    "TA_CS(instance, string, string) void",
    "TA_BeginOverlay(instance) void",
    "TA_EndOverlay(instance) void",
    "TA_RemoveOverlay(instance) void",
    "Npc_ExchangeRoutine(instance, string) void",
    "Rtn_Exchange(string, string) void",
    "Perc_SetRange(int, int) void",
    "Npc_SetPercTime(instance, float) void",
    "Npc_PercEnable(instance, int, func) void",
    "Npc_PercDisable(instance, int) void",
    "Npc_SendPassivePerc(instance, int, instance, instance) void",
    "Npc_SendSinglePerc(instance, instance, int) void",
    "Npc_PerceiveAll(instance) void",
    "Wld_AssignRoomToGuild(string, int) void",
    "Wld_AssignRoomToNpc(string, instance) void",
    "Wld_GetPlayerPortalOwner() instance",
    "Wld_GetPlayerPortalGuild() int",
    "Wld_GetFormerPlayerPortalOwner() instance",
    "Wld_GetFormerPlayerPortalGuild() int",
    "Npc_IsPlayerInMyRoom(instance) int",
    "Npc_IsInPlayersRoom(instance) int",
    "Npc_WasPlayerInMyRoom(instance) int",
    "Npc_GetPortalOwner(instance) instance",
    "Npc_GetPortalGuild(instance) int",
    "Hlp_CutscenePlayed(string) int",
};

// One parsed line of the transcription. Types are held as the numbers Code gives, so they can be
// compared directly with what the parser stores in its symbols.
struct Row {
    std::string name;
    std::vector<int> params;
    int result;
};

// The numbers are the type codes the signature test expects in the symbols, with 0 for no result.
// The lookup uses at, so a misspelt type word in the transcription throws and fails the test
// instead of passing as some default.
int Code(const std::string& word) {
    static const std::map<std::string, int> kCodes = {{"void", 0},   {"float", 1}, {"int", 2},
                                                      {"string", 3}, {"func", 5},  {"instance", 7}};
    return kCodes.at(word);
}

// Turns each transcription line into a Row and keeps the order, which the tests rely on.
// "Npc_HasItems(instance, int) int" becomes the name Npc_HasItems, the parameters {7, 2} and the
// result 2.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const char* line : kTranscription) {
        const std::string s = line;
        const size_t open = s.find('('), close = s.find(')');
        Row r;
        r.name = s.substr(0, open);
        std::stringstream params(s.substr(open + 1, close - open - 1));
        std::string word;
        // Nothing stands between the brackets of "ExitGame() void", so the first getline already
        // fails and params stays empty.
        while (std::getline(params, word, ',')) {
            // Splitting at the comma leaves a blank before the second and later words, and " int"
            // would not be found in the code map.
            word.erase(0, word.find_first_not_of(' '));
            r.params.push_back(Code(word));
        }
        // Skips the closing bracket and the single blank after it, so a line must have exactly
        // that spacing.
        r.result = Code(s.substr(close + 2));
        rows.push_back(r);
    }
    return rows;
}

// The tests look symbols up and generate calls in upper case, whereas the transcription is in
// mixed case. The cast to unsigned char is needed because toupper is undefined for negative values
// other than EOF.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void IgnoreFatal() {}

// Replaces the global fatal handler with an empty function for the length of a test and installs
// the game's script functions, so that oCGame::RegisterScriptFunctions has something to register.
// Both are global state, which is why TearDown puts the handler back and clears the registrar.
class ExternalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before it is replaced; TearDown has no other way to know the former handler.
        oldFatal = zerr.onFatal;
        zerr.onFatal = &IgnoreFatal;
        InstallGameScriptFunctions();
        zScriptNoteError(zSTRING());
    }
    void TearDown() override {
        zerr.onFatal = oldFatal;
        oCGame::SetScriptFunctionRegistrar(nullptr);
    }
    zERROR::FatalHandler oldFatal{};
};

// Compares the symbols the registration leaves in a fresh parser with the transcription, row by
// row. The expected values come from the text above and not from the function table, so a change
// to the table does not change the expectation with it. A new external needs a line there, at its
// place in the order, and a higher row count.
TEST_F(ExternalTest, EveryFunctionIsRegisteredWithItsSignatureInTableOrder) {
    const std::vector<Row> rows = Rows();
    // Without the fixed count, a line lost from the transcription would just mean one function
    // fewer is checked.
    ASSERT_EQ(rows.size(), 308u);
    zCScriptParser p;
    oCGame::RegisterScriptFunctions(p);
    int previous = -1;
    for (const Row& r : rows) {
        const std::string upper = Upper(r.name);
        const int index = p.FindSymbolIndex(upper);
        ASSERT_GE(index, 0) << r.name;
        // Indices have to rise but need not follow one another, since the parameters are symbols
        // with indices too. Starting from -1 lets the first function have index 0.
        EXPECT_GT(index, previous) << r.name << " is out of order";
        previous = index;
        const zCScriptSymbol* sym = p.GetSymbolByIndex(index);
        EXPECT_EQ(std::string(sym->name), upper);
        EXPECT_EQ(sym->GetType(), zPAR_TYPE_FUNC) << r.name;
        EXPECT_TRUE(sym->HasFlag(zPAR_FLAG_EXTERNAL)) << r.name;
        // For an external the address word is expected to hold the type code of the result, and
        // the element count the number of parameters. Npc_HasItems thus has the return flag,
        // address word 2 and element count 2; ExitGame has no return flag and 0 in both.
        EXPECT_EQ(sym->HasFlag(zPAR_FLAG_RETURN), r.result != 0) << r.name;
        EXPECT_EQ(sym->GetAddressWord(), r.result) << r.name;
        EXPECT_EQ(sym->GetElementCount(), static_cast<int>(r.params.size())) << r.name;
        for (size_t i = 0; i < r.params.size(); ++i) {
            // Parameters are symbols named after the function, counted from zero:
            // NPC_HASITEMS.PAR0 is the instance, NPC_HASITEMS.PAR1 the int.
            const zCScriptSymbol* par = p.FindSymbol(upper + ".PAR" + std::to_string(i));
            ASSERT_NE(par, nullptr) << r.name << " parameter " << i;
            EXPECT_EQ(par->GetType(), r.params[i]) << r.name << " parameter " << i;
        }
        // The name one past the last must be unknown: PAR2 for a function of two parameters, PAR0
        // for one that takes none. This catches a surplus parameter symbol that the element count
        // would not show.
        EXPECT_EQ(p.FindSymbol(upper + ".PAR" + std::to_string(r.params.size())), nullptr) << r.name;
    }
    EXPECT_EQ(p.HasErrors(), 0);

    // The menu parser has a registration of its own. It is checked on a separate parser, so that
    // the symbols registered above cannot stand in for missing ones.
    zCScriptParser menu;
    RegisterMenuScriptFunctions(menu);
    const zCScriptSymbol* video = menu.FindSymbol("PLAYVIDEO");
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->HasFlag(zPAR_FLAG_EXTERNAL));
    EXPECT_EQ(video->GetAddressWord(), zPAR_TYPE_INT);
    ASSERT_NE(menu.FindSymbol("PLAYVIDEO.PAR0"), nullptr);
    EXPECT_EQ(menu.FindSymbol("PLAYVIDEO.PAR0")->GetType(), zPAR_TYPE_STRING);
}

// The script: every external is called once per argument kind ("null",
// "wrong", "valid" instance) inside RUN_<row>_<kind>, with a sentinel below
// it on the data stack (KEEP's first argument) so that a handler that reads
// too much or leaves too much shows.
std::string CallScript(const std::vector<Row>& rows) {
    // The R_ variables carry results out to the test, one for each result type. NPC_NULL,
    // NPC_WRONG and NPC_VALID are declared alike; what sets them apart is what the test binds to
    // them before the calls. KEEP copies its two arguments to SENT and KEPT, where the test can
    // read them.
    std::string s =
        "CLASS C_NPC { VAR INT ID; };\n"
        "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC);\n"
        "INSTANCE NPC_NULL(C_NPC); INSTANCE NPC_WRONG(C_NPC); INSTANCE NPC_VALID(C_NPC);\n"
        "VAR INT SENT; VAR INT KEPT; VAR INT R_INT; VAR FLOAT R_FLOAT; VAR STRING R_STRING; VAR INT R_VALID;\n"
        "VAR FLOAT FL; VAR C_NPC R_INST;\n"
        "FUNC VOID DUMMYF() {};\n"
        "FUNC VOID KEEP(VAR INT S, VAR INT R) { SENT = S; KEPT = R; };\n";
    const char* kinds[] = {"NULL", "WRONG", "VALID"};
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const char* kind : kinds) {
            std::string args;
            // Non-instance arguments are the same for all three kinds, so a difference between the
            // runs of one function can come from the instance alone. Ints are 0, strings "X", and
            // floats come from the variable FL, which the script never assigns.
            for (size_t a = 0; a < rows[i].params.size(); ++a) {
                if (a) args += ", ";
                switch (rows[i].params[a]) {
                case 1: args += "FL"; break;
                case 2: args += "0"; break;
                case 3: args += "\"X\""; break;
                case 5: args += "DUMMYF"; break;
                default: args += std::string("NPC_") + kind; break;
                }
            }
            const std::string call = Upper(rows[i].name) + "(" + args + ")";
            std::string stmt;
            // The result is assigned to a variable of its own type, which takes it off the data
            // stack. A handler that pushed no result would make this assignment take the sentinel
            // instead.
            switch (rows[i].result) {
            case 0: stmt = call + ";"; break;
            case 1: stmt = "R_FLOAT = " + call + ";"; break;
            case 2: stmt = "R_INT = " + call + ";"; break;
            case 3: stmt = "R_STRING = " + call + ";"; break;
            // An instance result cannot be read as a plain number, so the script passes it to
            // HLP_ISVALIDNPC and the test looks at the answer in R_VALID.
            default: stmt = "R_INST = " + call + "; R_VALID = HLP_ISVALIDNPC(R_INST);"; break;
            }
            // For row 0 and kind NULL this yields "FUNC INT RUN_0_NULL() { R_STRING =
            // INTTOSTRING(0); RETURN 7; };". The fixed 7 is unrelated to the external's own result
            // and is what KEPT has to show afterwards.
            s += "FUNC INT RUN_" + std::to_string(i) + "_" + kind + "() { " + stmt + " RETURN 7; };\n";
            // The sentinel 4242 is the first argument, so it already lies on the stack while RUN,
            // the second, is evaluated and calls the external.
            s += "FUNC VOID CALL_" + std::to_string(i) + "_" + kind + "() { KEEP(4242, RUN_" + std::to_string(i) + "_" +
                 kind + "()); };\n";
        }
    }
    return s;
}

// What a call left in the four result variables, taken together so that the run with no instance
// and the run with a wrong one can be compared in a single step.
struct Outcome {
    int rInt;
    float rFloat;
    std::string rString;
    int rValid;
    bool operator==(const Outcome& o) const {
        return rInt == o.rInt && rFloat == o.rFloat && rString == o.rString && rValid == o.rValid;
    }
};

// Runs the generated script for each row and kind. Three things are checked: the stack is
// balanced, a result was really left, and an instance of the wrong kind has the same outcome as no
// instance. What a function does for a valid NPC is hardly looked at here; that run mainly shows
// that the stack stays right.
TEST_F(ExternalTest, AGeneratedScriptCallsEveryFunctionAndEachLeavesExactlyItsResult) {
    const std::vector<Row> rows = Rows();
    zCScriptParser p;
    oCGame::RegisterScriptFunctions(p);
    ASSERT_EQ(p.CompileSourceText("CALLS.D", CallScript(rows)), 0) << zScriptLastError();
    ASSERT_EQ(p.LinkCode(), 0) << zScriptLastError();

    auto* npc = new oCNpc;
    // The block points to the same NPC as the valid one and differs in its kind. A handler that
    // looked at the pointer and not at the kind would act on a real NPC, and its outcome could
    // then differ from the null run.
    zCScriptBlock wrong(4, npc, "another kind");
    // NPC_NULL is deliberately left unbound: that is the null case.
    p.BindInstance("NPC_VALID", npc->GetScriptBlock());
    p.BindInstance("NPC_WRONG", &wrong);

    // Collects the result variables after a call. The float is fetched as its raw 32 bits through
    // the int accessor and copied into a float, because a plain conversion would turn the bit
    // pattern into a large number.
    auto read = [&]() {
        Outcome o{};
        p.FindSymbol("R_INT")->GetIntValue(o.rInt);
        int bits = 0;
        p.FindSymbol("R_FLOAT")->GetIntValue(bits);
        std::memcpy(&o.rFloat, &bits, 4);
        o.rString = p.GetStringElement(p.FindSymbolIndex("R_STRING"), 0);
        p.FindSymbol("R_VALID")->GetIntValue(o.rValid);
        return o;
    };
    // SENT and KEPT go to 0 so that a call that never reaches KEEP cannot pass on the values of
    // the one before. -99 marks an int result as not written. R_FLOAT and R_STRING keep their
    // earlier values, so for a row that does not write them both compared runs see the same
    // leftovers.
    auto reset = [&]() {
        p.FindSymbol("SENT")->SetIntValue(0);
        p.FindSymbol("KEPT")->SetIntValue(0);
        p.FindSymbol("R_INT")->SetIntValue(-99);
        p.FindSymbol("R_VALID")->SetIntValue(-99);
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Outcome outcome[2];
        int k = 0;
        for (const char* kind : {"NULL", "WRONG", "VALID"}) {
            reset();
            p.CallScriptFunctionByName("CALL_" + std::to_string(i) + "_" + kind);
            int sent = 0, kept = 0;
            p.FindSymbol("SENT")->GetIntValue(sent);
            p.FindSymbol("KEPT")->GetIntValue(kept);
            // If an external left a stray value, it would lie between 4242 and the 7 that RUN
            // returns. KEEP would then take 7 and the stray value, SENT would be wrong, and 4242
            // would remain for the count check below.
            EXPECT_EQ(sent, 4242) << rows[i].name << " " << kind << " read too much";
            EXPECT_EQ(kept, 7) << rows[i].name << " " << kind << " left a wrong stack";
            EXPECT_EQ(p.GetDataStack().GetCount(), 0) << rows[i].name << " " << kind;
            // Applies to all three kinds: an int function has to push a number even when it is
            // given no usable instance.
            if (rows[i].result == 2) {
                int r = 0;
                p.FindSymbol("R_INT")->GetIntValue(r);
                EXPECT_NE(r, -99) << rows[i].name << " left no int";
            }
            // Without a valid NPC to work on, an instance result must not be a valid NPC. This
            // includes functions with no instance parameter, such as Hlp_GetNpc, which is called
            // with 0. For the valid kind nothing is demanded, as the answer depends on the
            // function.
            if (rows[i].result == 7) {
                int v = -99;
                p.FindSymbol("R_VALID")->GetIntValue(v);
                if (std::string(kind) != "VALID") EXPECT_EQ(v, 0) << rows[i].name;
            }
            // Keeps the first two runs, NULL and WRONG, for the comparison after the loop. The
            // order of the kinds in the loop matters for this; VALID has to stay last.
            if (k < 2) outcome[k++] = read();
        }
        EXPECT_TRUE(outcome[0] == outcome[1]) << rows[i].name << ": a wrong-class instance differs from null";
    }
    EXPECT_EQ(p.HasErrors(), 0) << zScriptLastError();
    // Unbound before the release because the parser outlives the NPC and would otherwise hold a
    // pointer into a deleted object.
    p.BindInstance("NPC_VALID", nullptr);
    npc->Release();
}

// Runs FUNC <type> T() { RETURN <expr>; } on a prepared parser.
class ScriptCall {
public:
    // Compiles and links but runs nothing; the test calls T itself. KEPT and OTHERS are declared
    // in front of the body, so the body must not declare them again. If compiling fails, the link
    // is skipped and ok stays false, which a test has to check before it makes a call.
    explicit ScriptCall(const std::string& body) {
        oCGame::RegisterScriptFunctions(p);
        ok = p.CompileSourceText("T.D", "VAR STRING KEPT; VAR STRING OTHERS;\n" + body) == 0 && p.LinkCode() == 0;
    }
    zCScriptParser p;
    bool ok = false;
};

// Both results come from the same external, one straight after the other. KEPT must still read "5"
// after the second call has produced "6"; if the assignment merely referred to a buffer shared
// between calls, both variables would read "6".
TEST_F(ExternalTest, StringResultsSurviveTheCallAndASecondCallReplacesThem) {
    ScriptCall s(
        "FUNC VOID T() { KEPT = INTTOSTRING(5); OTHERS = INTTOSTRING(6); };\n"
        "FUNC STRING BOTH() { RETURN CONCATSTRINGS(INTTOSTRING(1), INTTOSTRING(2)); };\n");
    ASSERT_TRUE(s.ok) << zScriptLastError();
    s.p.CallScriptFunctionByName("T");
    EXPECT_EQ(std::string(s.p.GetStringElement(s.p.FindSymbolIndex("KEPT"), 0)), "5");
    EXPECT_EQ(std::string(s.p.GetStringElement(s.p.FindSymbolIndex("OTHERS"), 0)), "6");
}

// Runs the same conversions under several locales and expects the same text each time. German and
// French write a decimal comma, so formatting that followed the current locale would give
// "1,500000" where "1.500000" is expected.
TEST_F(ExternalTest, ConversionsFollowTheCLocale) {
    struct Case {
        const char* expr;
        const char* text;
    };
    // FL is 1.5 and NEG is -2.7. Conversion to int cuts towards zero, so NEG gives -2 and not -3,
    // and FL gives 1. Floats are written with six decimals. TWO and BACK are computed in the
    // script by INTTOFLOAT; BACK takes -123 to float and back again.
    const Case cases[] = {
        {"INTTOSTRING(-7)", "-7"},
        {"INTTOSTRING(0)", "0"},
        {"FLOATTOSTRING(TWO)", "2.000000"},
        {"FLOATTOSTRING(FL)", "1.500000"},
        {"INTTOSTRING(FLOATTOINT(NEG))", "-2"},
        {"INTTOSTRING(FLOATTOINT(FL))", "1"},
        {"CONCATSTRINGS(\"\", \"abc\")", "abc"},
        {"CONCATSTRINGS(\"ab\", \"cd\")", "abcd"},
        {"INTTOSTRING(FLOATTOINT(BACK))", "-123"},
    };
    const char* locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8"};
    for (const char* locale : locales) {
        const char* set = std::setlocale(LC_ALL, locale);
        // setlocale returns null for a locale that is not installed on the machine. Such a locale
        // is skipped, not failed, so the test may cover fewer than three; "C" is tried regardless.
        if (!set && std::string(locale) != "C") continue;
        for (const Case& c : cases) {
            // A new parser for each case, so no variable carries over from the one before. TWO and
            // BACK are assigned inside T ahead of the expression, since the expression may use
            // them.
            ScriptCall s(std::string("VAR FLOAT FL; VAR FLOAT NEG; VAR FLOAT TWO; VAR FLOAT BACK;\n"
                                     "FUNC VOID T() { TWO = INTTOFLOAT(2); BACK = INTTOFLOAT(-123); KEPT = ") +
                         c.expr + "; };\n");
            ASSERT_TRUE(s.ok) << c.expr << " " << zScriptLastError();
            const float fl = 1.5f, neg = -2.7f;
            int bits = 0;
            std::memcpy(&bits, &fl, 4);
            // The int accessor stores the raw bits of the float. Passing 1.5f itself would convert
            // it to the integer 1, which read back as a float is a number close to zero.
            s.p.FindSymbol("FL")->SetIntValue(bits);
            std::memcpy(&bits, &neg, 4);
            s.p.FindSymbol("NEG")->SetIntValue(bits);
            s.p.CallScriptFunctionByName("T");
            EXPECT_EQ(std::string(s.p.GetStringElement(s.p.FindSymbolIndex("KEPT"), 0)), c.text)
                << c.expr << " in " << locale;
        }
    }
    // The locale belongs to the whole process, so leaving the last one set would affect tests that
    // run later.
    std::setlocale(LC_ALL, "C");
}

// A keeper binds SELF, OTHER and VICTIM again as it found them when its
// scope ends; anything but an NPC comes back as nothing, and so does an
// NPC deleted meanwhile. Keepers nest: the inner one's end leaves the outer
// one's record as it was.
TEST_F(ExternalTest, SelfOtherVictimComeBackAsTheyWereAndKeepersNest) {
    // These tests need just the class and the three instances, so the parser gets no externals.
    // The keepers are scoped by the inner blocks, and the expectations stand right after the
    // closing braces, when the destructor has run.
    zCScriptParser p;
    ASSERT_EQ(p.CompileSourceText("T.D",
                                  "CLASS C_NPC { VAR INT ID; };\n"
                                  "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC);\n"
                                  "FUNC VOID T() {};\n"),
              0);
    p.LinkCode();
    auto* a = new oCNpc;
    auto* b = new oCNpc;
    auto* gone = new oCNpc;
    // Wraps a live NPC in a block of another kind, so that VICTIM starts out bound to something
    // that exists but is not an NPC.
    zCScriptBlock item(4, a, "item kind");
    const auto bound = [&](const char* name) { return p.FindSymbol(name)->GetBoundObject(); };
    p.BindInstance("SELF", a->GetScriptBlock());
    p.BindInstance("OTHER", b->GetScriptBlock());
    p.BindInstance("VICTIM", &item);
    {
        // Records SELF as a, OTHER as b and VICTIM as something other than an NPC. The three
        // bindings that follow change all of them, so that a restore which did nothing would show.
        const oCSelfOtherVictimKeeper outer(p);
        p.BindInstance("SELF", b->GetScriptBlock());
        p.BindInstance("OTHER", gone->GetScriptBlock());
        p.BindInstance("VICTIM", a->GetScriptBlock());
        {
            // Records the state set just above: SELF is b, OTHER is gone and VICTIM is a. VICTIM
            // is not changed inside this scope, which shows that an untouched binding survives the
            // restore as well.
            const oCSelfOtherVictimKeeper inner(p);
            p.BindInstance("SELF", nullptr);
            p.BindInstance("OTHER", a->GetScriptBlock());
            // Deleted while OTHER is bound to a, so at this moment the inner keeper's record is
            // what still refers to it. When the scope ends, the keeper has to notice and bind
            // nothing.
            gone->Release();
        }
        EXPECT_EQ(bound("SELF"), b->GetScriptBlock());
        EXPECT_EQ(bound("OTHER"), nullptr) << "the NPC deleted inside";
        EXPECT_EQ(bound("VICTIM"), a->GetScriptBlock());
        // An EXPECT that fails does not stop the test, so the binding is cleared here in any case.
        // It also means that b can come back to OTHER below only from the outer keeper's record.
        p.BindInstance("OTHER", nullptr);
    }
    // These are the values from before the outer keeper, not those the inner one restored: SELF
    // goes from b back to a.
    EXPECT_EQ(bound("SELF"), a->GetScriptBlock());
    EXPECT_EQ(bound("OTHER"), b->GetScriptBlock());
    EXPECT_EQ(bound("VICTIM"), nullptr) << "not an NPC";
    a->Release();
    b->Release();
}

// The loop covers whatever the table holds but would pass on an empty one, so some names are also
// asked for directly. Several are spelled in a different case from the transcription, such as
// wld_playEffect for Wld_PlayEffect.
TEST_F(ExternalTest, NoFunctionIsLeftOnAPlaceholder) {
    int count = 0;
    const oTScriptFunction* table = GetScriptFunctionTable(count);
    for (int i = 0; i < count; ++i) EXPECT_FALSE(IsPlaceholderScriptFunction(table[i].name)) << table[i].name;
    EXPECT_FALSE(IsPlaceholderScriptFunction("wld_playEffect"));
    EXPECT_FALSE(IsPlaceholderScriptFunction("npc_getActiveSpell"));
    EXPECT_FALSE(IsPlaceholderScriptFunction("npc_isInState"));
    EXPECT_FALSE(IsPlaceholderScriptFunction("Npc_GetTrueGuild"));
    EXPECT_FALSE(IsPlaceholderScriptFunction("IntToString"));
    EXPECT_FALSE(IsPlaceholderScriptFunction("Wld_GetGuildAttitude"));
}

}  // namespace

// The player's status, log and map screens as the NPC opens them: the
// status screen filled with attributes, experience, protections and talents,
// the log screen with the clock's date and time, the map after a calm pose.
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oMapScreen.h"
#include "game/session/oMenu_Log.h"
#include "game/session/oMenu_Status.h"

namespace {

zSTRING ScriptArrayText(const char* array, int index) {
    zSTRING text;
    const zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol(array) : nullptr;
    if (symbol) symbol->GetStringValue(text, index);
    return text;
}

// Runs a screen with the session's bars hidden, then restores them.
template <class Screen>
void RunWithoutBars(Screen& screen) {
    const bool barsWere = ogame && ogame->AreStatusBarsVisible();
    if (ogame) ogame->SetStatusBarsVisible(false);
    screen.Show();
    if (ogame) ogame->SetStatusBarsVisible(barsWere);
}

}  // namespace

void oCNpc::QueryTalentTexts(int index, zSTRING& name, zSTRING& description, zSTRING& skills) {
    name = ScriptArrayText("TXT_TALENTS", index);
    description = ScriptArrayText("TXT_TALENTS_DESC", index);
    skills = ScriptArrayText("TXT_TALENTS_SKILLS", index);
}

void oCNpc::OpenStatusScreen() {
    openScreen = SCREEN_STATUS;
    oCStatusScreen screen;
    oCMenu_Status& menu = *screen.GetMenu();
    struct Row {
        int value, maximum, description;
    };
    const Row rows[] = {{ATR_HITPOINTS, ATR_HITPOINTS_MAX, ATR_HITPOINTS}, {5, 5, 5}, {2, 3, 2}, {4, 4, 4}};
    for (const Row& row : rows) {
        oTStatusAttribute attribute;
        attribute.description = ScriptArrayText("TXT_ATTRIBUTE_DESC", row.description);
        attribute.value = QueryAttribute(row.value);
        attribute.maximum = QueryAttribute(row.maximum);
        attribute.kind = row.value;
        menu.AddAttribute(attribute);
    }
    menu.SetLevel(QueryLevel(), QueryXP(), QueryXPNext());
    menu.SetLearnPoints(QueryLP());
    for (int bits : {2, 64, 8, 32}) menu.AddProtection(QueryProtectionByDamageBits(bits));
    for (int i = 1; i < oCNpcTalent::NPC_TAL_MAX; ++i) {
        oTStatusTalent talent;
        QueryTalentTexts(i, talent.name, talent.description, talent.skillNames);
        if (QueryTalent(i)) {
            talent.skill = QueryTalentSkill(i);
            talent.value = i >= oCNpcTalent::NPC_TAL_1H && i <= oCNpcTalent::NPC_TAL_CROSSBOW ? QueryHitChance(i)
                                                                                              : QueryTalentValue(i);
        }
        menu.AddTalent(talent);
    }
    menu.SetPlayerName(GetName(0));
    menu.SetGuild(QueryGuildName());
    RunWithoutBars(screen);
}

void oCNpc::OpenLogScreen() {
    openScreen = SCREEN_LOG;
    oCLogScreen screen;
    if (ogame) screen.SetLogTopics(*ogame->GetQuestLog());
    int day = 0, hour = 0, minute = 0;
    if (oCGameClock* clock = ogame ? ogame->GetGameClock() : nullptr) {
        day = clock->DayNumber();
        clock->GetTime(hour, minute);
    }
    screen.SetDayTime(oLogDayText(day), oLogTimeText(hour, minute));
    RunWithoutBars(screen);
}

void oCNpc::OpenMapScreen() {
    openScreen = SCREEN_MAP;
    SwitchFightMode(0);
    if (oCAIHuman* ai = QueryAniCtrl()) ai->PlayStandAni();
    oCMapScreen screen;
    RunWithoutBars(screen);
}

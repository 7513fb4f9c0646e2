// The player's status, log and map screens as the NPC opens them: the
// status screen filled with attributes, experience, protections and talents,
// the log screen with the clock's date and time, the map after a calm pose;
// the own inventory screen and the plunder or steal session over another
// NPC's items.
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItemContainer.h"
#include "game/items/oStealContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oMapScreen.h"
#include "game/session/oMenu_Log.h"
#include "game/session/oMenu_Status.h"

namespace {

// Gives an empty text when no session runs or the parser has no symbol of that name, so the
// screens can call it without checks of their own.
zSTRING ScriptArrayText(const char* array, int index) {
    zSTRING text;
    const zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol(array) : nullptr;
    if (symbol) symbol->GetStringValue(text, index);
    return text;
}

// Runs a screen with the session's bars hidden, then restores them.
template <class Screen>
void RunWithoutBars(Screen& screen) {
    // The old state is read before the bars are hidden: bars that were already off stay off after
    // the screen.
    const bool barsWere = ogame && ogame->AreStatusBarsVisible();
    if (ogame) ogame->SetStatusBarsVisible(false);
    screen.Show();
    if (ogame) ogame->SetStatusBarsVisible(barsWere);
}

}  // namespace

// One index reads three parallel script arrays, so their entries must keep the same order as the
// talent numbers.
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
    // Each row names the attribute for the value, the one for the maximum and the index of the
    // description. {2, 3, 2} shows attribute 2 against attribute 3; {5, 5, 5} has no separate
    // maximum and shows attribute 5 against itself.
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
    // The order of these masks is the order in which the menu receives the protections.
    for (int bits : {2, 64, 8, 32}) menu.AddProtection(QueryProtectionByDamageBits(bits));
    // Talent 0 is left out. A talent the NPC lacks is still added with its texts, but its skill
    // and value keep the defaults of oTStatusTalent.
    for (int i = 1; i < oCNpcTalent::NPC_TAL_MAX; ++i) {
        oTStatusTalent talent;
        QueryTalentTexts(i, talent.name, talent.description, talent.skillNames);
        if (QueryTalent(i)) {
            talent.skill = QueryTalentSkill(i);
            // Talents from NPC_TAL_1H to NPC_TAL_CROSSBOW, both ends included, show the hit
            // chance; the others show their talent value.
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
    // Without a session or clock the screen shows day 0 and the time 0:00, and without a session
    // it gets no topics either.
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
    // Fight mode is left first and the standing animation started after it, both before the screen
    // is shown.
    SwitchFightMode(0);
    if (oCAIHuman* ai = QueryAniCtrl()) ai->PlayStandAni();
    oCMapScreen screen;
    RunWithoutBars(screen);
}

// ---- the inventory screen, plunder and steal ----------------------------------------------------

namespace {

constexpr int kBodyStateStand = 0;
constexpr int kBodyStateItemInteract = 14;
// Counted down with frameMillis, so this is milliseconds: the target assesses the theft every
// three seconds.
constexpr float kTheftCheckInterval = 3000.0f;

// Closes and deletes the plunder container; its deletion waits until the
// key dispatch has returned (its own key handler may be running).
void DropPlunderContainer(oTPlunderSession& session) {
    oCNpcContainer* container = session.plunderContainer;
    // The session forgets the container before Close runs, so whatever Close sets off finds none
    // there, and a second call returns at once.
    session.plunderContainer = nullptr;
    if (!container) return;
    container->Close();
    oCStealContainer::DeleteLater(container);
}

// The thief's side of a session's end: screens, exchange, containers.
void CloseSessionScreens(oCNpc* thief) {
    oTPlunderSession& session = oCStealContainer::Session();
    thief->CloseInventoryScreens();
    thief->EndExchangeSession();
    // A steal container is only closed and stays in the session, while a plunder container is also
    // handed over for deletion. The target is left to the callers, which clear it afterwards.
    if (session.mode == oTPlunderSession::MODE_STEAL) {
        if (session.stealContainer) session.stealContainer->Close();
        session.mode = oTPlunderSession::MODE_NONE;
    } else if (session.plunderContainer) {
        thief->CloseInventoryScreens();
        thief->EndExchangeSession();
        DropPlunderContainer(session);
        session.mode = oTPlunderSession::MODE_NONE;
    }
}

}  // namespace

void oCNpc::OpenInventory(int mode) {
    // A frame of zero length or a body state that can't be broken off refuses the screen before
    // anything is changed.
    if (ztimer.frameMillis == 0.0f || !IsBodyStateBreakable()) return;
    // Set before the test for an open screen, so an inventory that is already open still takes the
    // new mode.
    inventory.SetMode(mode);
    if (inventory.IsOpen() || IsCreatureGuild()) return;
    // A weapon being drawn or put away runs to its end before the screen opens.
    if (const oCAIHuman* ai = QueryAniCtrl(); ai && (ai->IsDrawAniActive() || ai->IsWeaponlessDrawAniActive())) return;
    // The weapon is put away by a message to the NPC's own event manager; the screen opens in this
    // same call without waiting for it.
    if (QueryFightMode() != 0) {
        if (zCEventManager* manager = GetEventManager())
            manager->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0), this);
    }
    if (oCAIHuman* ai = QueryAniCtrl()) ai->EndTurning();
    inventory.SetSkipEquipped(false);
    inventory.SetTransferOneByOne(false);
    inventory.SetName(GetName(0));
    // The player's list opens at 4096, which leaves the place at 0 to the container that
    // StartPlunder opens there.
    inventory.OpenScreenAt(IsAnyPlayer() ? 4096 : 0, 0, mode);
}

void oCNpc::StartCatchThief(oCNpc* thief) {
    if (thief) CatchThief(thief);
}

// Plundering needs a focused NPC that is dead or unconscious and has something to take. In all
// other cases, a missing focus included, control falls through to the script call at the end.
void oCNpc::StartPlunder() {
    oTPlunderSession& session = oCStealContainer::Session();
    oCNpc* target = QueryFocusNpc();
    session.target = target;
    if (target && (target->IsLifeless() || target->IsInUnconsciousState())) {
        // A container from an earlier plunder goes first, so the session holds one at most.
        DropPlunderContainer(session);
        auto* container = new oCNpcContainer();
        session.plunderContainer = container;
        container->SetOwner(target);
        if (!container->IsEmpty()) {
            container->SetName(target->GetName(0));
            container->OpenScreen(0, 0, oCItemContainer::MODE_PLUNDER);
            // The own inventory opens second, and the target's container is activated after it.
            // OpenInventory may refuse; the plunder then goes on with the target's container
            // alone.
            OpenInventory(oCItemContainer::MODE_INVENTORY);
            container->Activate();
            session.mode = oTPlunderSession::MODE_PLUNDER;
            return;
        }
    }
    if (zCEventManager* manager = GetEventManager())
        manager->ReceiveMessage(
            new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, zSTRING("PLAYER_PLUNDER_IS_EMPTY"), -1), this);
}

void oCNpc::CheckPlunderSession() {
    // Containers put aside by DropPlunderContainer are deleted here, ahead of the session tests,
    // so they go even when the session is already over.
    oCStealContainer::DeleteDeferred();
    oTPlunderSession& session = oCStealContainer::Session();
    oCNpc* target = session.target;
    if (!target || (session.mode != oTPlunderSession::MODE_PLUNDER && session.mode != oTPlunderSession::MODE_STEAL))
        return;
    const bool focusChanged = QueryFocusNpc() != target;
    const bool downed = target->IsLifeless() || target->IsInUnconsciousState();
    const int bodyState = target->QueryBodyState();
    // A target that isn't dead notices the thief when it has him among its nearby vobs.
    bool noticed = !target->IsLifeless() && target->HasNearbyVob(this);
    // A target back on its feet ends a plunder at once. A theft goes on only while the target is
    // in body state 0 or 14; any other state counts as noticed.
    if (!downed && !(session.mode == oTPlunderSession::MODE_STEAL &&
                     (bodyState == kBodyStateStand || bodyState == kBodyStateItemInteract)))
        noticed = true;
    if (!focusChanged && !noticed) {
        // The interval is added to the timer, not assigned, so an overshoot carries over: with 10
        // left, a frame of 25 gives -15, and the next check is due in 2985.
        session.checkTimer -= ztimer.frameMillis;
        if (session.checkTimer <= 0.0f) {
            target->AssessTheft(this);
            session.checkTimer += kTheftCheckInterval;
        }
        return;
    }
    // A mere change of focus skips this block: the session closes without the target going after
    // the thief.
    if (noticed) {
        // The thief's movement phase is ended before the target reacts and started again only if
        // it was running.
        const bool inPhase = IsInMovementPhase();
        if (inPhase) FinishMovementPhase();
        target->StartCatchThief(this);
        if (inPhase) StartMovementPhase();
    }
    CloseSessionScreens(this);
    session.target = nullptr;
}

// The movement phase handled here is that of the NPC the method is called on, while the screens
// closed are the thief's. The target must still be set when the thief is caught, so it is cleared
// last.
void oCNpc::EndPlunderSession(oCNpc* thief, bool caught) {
    if (!thief) return;
    oTPlunderSession& session = oCStealContainer::Session();
    if (caught) {
        const bool inPhase = IsInMovementPhase();
        if (inPhase) FinishMovementPhase();
        if (session.target) session.target->StartCatchThief(thief);
        if (inPhase) StartMovementPhase();
    }
    CloseSessionScreens(thief);
    session.target = nullptr;
}

// The session's target stays set, unlike in EndPlunderSession; the mode of none is enough to make
// CheckPlunderSession return early.
void oCNpc::ClosePlunderContainer() {
    oTPlunderSession& session = oCStealContainer::Session();
    if (!session.plunderContainer) return;
    CloseInventoryScreens();
    EndExchangeSession();
    DropPlunderContainer(session);
    session.mode = oTPlunderSession::MODE_NONE;
}

// The container is closed but not deleted and stays in the session.
void oCNpc::CloseStealContainer() {
    oTPlunderSession& session = oCStealContainer::Session();
    if (!session.stealContainer) return;
    session.stealContainer->Close();
    session.mode = oTPlunderSession::MODE_NONE;
}

/*
 * Plays the steps of a scenario in the running game, one call of Tick per frame. Tick counts the
 * frame, sends the key events that have come due and then runs steps until one has to wait;
 * `readyAt` holds the frame the next step may begin in, and `stepStarted` the frame the current
 * one was first tried. Steps that need later key events plan them in `keyEvents`. Checks look at
 * the game's state, the mark of an earlier step or the strikes counted by a listener. A failure
 * goes through Fail, which ends the process, so the code after such a call relies on it not
 * returning.
 */
#include "app/ScenarioRunner.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zView.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobContainer.h"
#include "game/items/oQuestLog.h"
#include "game/items/oStealContainer.h"
#include "game/items/oViewDialogTrade.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oSavegame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

using scenario::CheckKind;
using scenario::Step;
using scenario::StepKind;

namespace {

// How far loading may move the hero: it is put back onto the floor.
constexpr float kRestoreTolerance = 10.0f;
// How much higher or lower than at the mark the hero may stand after a walk
// along the floor.
constexpr float kFloorTolerance = 60.0f;
// A face step is done within this many degrees of the target.
constexpr float kFaceDegrees = 8.0f;
// The frames a face step may take without "within".
constexpr long kDefaultFaceFrames = 400;

// Used for the messages only; the comparisons are made with the unrounded values.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

std::string PositionText(const zVECTOR3& p) { return Number(p[0]) + " " + Number(p[1]) + " " + Number(p[2]); }

// Index 1 is the height and is left out, so a climb or a fall adds nothing to the distance.
float HorizontalDistance(const zVECTOR3& a, const zVECTOR3& b) {
    const float dx = a[0] - b[0], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dz * dz);
}

oCWorld* GameWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

std::string Upper(const std::string& text) { return zSTRING(text.c_str()).Upper().c_str(); }

// The script instance of a name; -1 when the game script has none.
int InstanceIndex(const std::string& name) {
    if (!ogame) return -1;
    // The name is put in upper case first, so a scenario may write an instance in any case.
    return ogame->GetGameParser().FindSymbolIndex(zSTRING(Upper(name).c_str()));
}

oCNpc* FindNpc(const std::string& instance) {
    oCWorld* world = GameWorld();
    const int index = InstanceIndex(instance);
    if (!world || index < 0) return nullptr;
    // Several NPCs may share one instance; the first of the world's list is taken, so a check on
    // such an instance looks at that one alone.
    for (oCNpc* npc : world->GetNpcList())
        if (npc && npc->QueryInstanceIndex() == index) return npc;
    return nullptr;
}

// Where a named object, NPC (by instance) or waypoint stands.
bool FindPlace(const std::string& name, zVECTOR3& at) {
    // The order decides when a name fits more than one thing: an object by its name, then an NPC
    // by its instance, then a waypoint. `at` is written only when something was found.
    oCWorld* world = GameWorld();
    if (!world) return false;
    if (zCVob* vob = world->LookupVobByName(zSTRING(name.c_str()))) {
        at = vob->GetWorldPos();
        return true;
    }
    if (oCNpc* npc = FindNpc(name)) {
        at = npc->GetWorldPos();
        return true;
    }
    if (zCWayNet* net = world->GetWayNet()) {
        const std::string wanted = Upper(name);
        for (zCWaypoint* wp : net->GetWaypointList())
            if (wp && Upper(wp->GetName().c_str()) == wanted) {
                at = wp->GetPositionWorld();
                return true;
            }
    }
    return false;
}

long ClockMinutes() {
    if (!ogame) return 0;
    int day = 0, hour = 0, minute = 0;
    ogame->GetWorldTime(day, hour, minute);
    // Counts the days in, so that two times on different days differ: day 2 at 07:05 is (2 * 24 +
    // 7) * 60 + 5 = 3305. Take the rest by 1440 for the time of day.
    return (static_cast<long>(day) * 24 + hour) * 60 + minute;
}

std::string ClockText(long minutes) {
    char text[48];
    // The reverse of ClockMinutes: 3305 gives day 2, then 55 hours, of which 7 are left after
    // whole days, and 5 minutes.
    std::snprintf(text, sizeof(text), "day %ld %02ld:%02ld", minutes / 1440, minutes / 60 % 24, minutes % 60);
    return text;
}

std::string BodyStateName(const oCNpc& npc) {
    const int state = npc.QueryBodyState();
    // The range is tested before the table is read, and an empty place in the table is passed
    // over. The plain number is given in both cases.
    if (state >= 0 && state < oCNpc::kNumBodyStates && oCNpc::kBodyStateNames[state])
        return std::string(oCNpc::kBodyStateNames[state]) + " (" + std::to_string(state) + ")";
    return std::to_string(state);
}

// Looks for words in the name of the body state, so it depends on how the states are named. A
// state without a name is only a number and counts as on the floor.
bool IsOffTheFloor(const oCNpc& npc) {
    const std::string name = BodyStateName(npc);
    for (const char* airborne : {"FALL", "JUMP", "SWIM", "DIVE", "CLIMB"})
        if (name.find(airborne) != std::string::npos) return true;
    return false;
}

oCMobInter* FindMob(const std::string& name) {
    oCWorld* world = GameWorld();
    // The cast gives null for an object of that name that is not interactive, so the caller treats
    // it like a missing one.
    return world ? zDYNAMIC_CAST<oCMobInter>(world->LookupVobByName(zSTRING(name.c_str()))) : nullptr;
}

// The trade screen while the hero trades; null otherwise.
oCViewDialogTrade* OpenTrade() {
    oCDialogueManager* dialogue = ogame ? ogame->GetDialogueManager() : nullptr;
    oCViewDialogTrade* trade = dialogue ? dialogue->GetTradeView() : nullptr;
    // An existing trade view is not enough: the dialogue must be in its trade mode and the view
    // active, or an inventory check would look at a screen that is not open.
    return trade && dialogue->GetMode() == oCDialogueManager::INFO_MGR_MODE_TRADE && trade->IsActive() ? trade
                                                                                                       : nullptr;
}

// Whether the hero has an item of the instance equipped.
bool IsEquipped(oCNpc& hero, int instance) {
    oCNpcInventory& inventory = hero.QueryInventory();
    for (int i = 0; i < inventory.GetNumItems(); ++i)
        if (oCItem* item = inventory.GetItem(i))
            if (item->GetInstanceIndex() == instance && item->TestFlags(oCItem::ITEM_ACTIVE)) return true;
    return false;
}

// What the hero holds ready in his hand: the drawn weapon, or in magic mode
// the rune or scroll whose spell he holds out; null for none.
oCItem* ReadiedItem(oCNpc& hero) {
    // Outside magic mode the item is the weapon in the hand. In magic mode the spell book must be
    // open with its circle put away; while the circle is shown the hero is still choosing, and
    // nothing counts as ready.
    if (hero.QueryFightMode() != oCNpc::NPC_WEAPON_MAG) return hero.QueryHandWeapon();
    const oCSpellBook* book = hero.QuerySpellBook();
    return book && book->IsOpen() && !book->IsCircleShown() ? book->GetSelectedItem() : nullptr;
}

}  // namespace

// The strike listener is static and holds this object's address. The runner must therefore stay
// where it is while the game runs, and a second one would take the listener over from the first.
ScenarioRunner::ScenarioRunner(scenario::Scenario s, KeySender sender, float seconds)
    : scenario(std::move(s)),
      sendKey(sender),
      frameSeconds(seconds) {
    // Every hit, parade and strike on the level the fighters make heard.
    oCAniCtrl_Human::s_strikeListener = [this](oCAniCtrl_Human&, const oCAniCtrl_Human::StrikeRecord& record) {
        // A kind without a counter is ignored, so that the index stays within the array.
        if (record.kind >= 0 && static_cast<size_t>(record.kind) < strikes.size())
            ++strikes[static_cast<size_t>(record.kind)];
    };
}

// Without this a later strike would call into a runner that is gone.
ScenarioRunner::~ScenarioRunner() { oCAniCtrl_Human::s_strikeListener = nullptr; }

void ScenarioRunner::Fail(int line, const std::string& what, const std::string& found) const {
    std::string message = "line " + std::to_string(line) + ": " + what;
    if (!found.empty()) message += " (found " + found + ")";
    message += " at frame " + std::to_string(frame);
    std::fprintf(stderr, "tarvos: scenario: %s\n", message.c_str());
    zERR_FAULT("N: SCENARIO: failed: " + zSTRING(message.c_str()));
    // The game is left as it stands, in the middle of its session: the
    // process ends at once, without the destructors of a running game.
    std::fflush(nullptr);
    // _Exit runs no destructors or exit handlers and need not write out buffered output, which is
    // why the streams are flushed just before.
    std::_Exit(kExitScenarioFailed);
}

// All keys of the scenario pass through here, because `keysDown` must match what was sent:
// CheckNoKeyLeftDown trusts it. A code stands in the list once, even when it is sent down twice,
// so one release clears it.
void ScenarioRunner::Send(int code, bool down, char typed) {
    const auto held = std::find(keysDown.begin(), keysDown.end(), code);
    if (down && held == keysDown.end()) keysDown.push_back(code);
    if (!down && held != keysDown.end()) keysDown.erase(held);
    if (!down) {
        // Kept for the message about a key that the game goes on seeing down.
        lastReleased = code;
        lastReleasedAt = frame;
    }
    sendKey(code, down, typed);
}

void ScenarioRunner::SendDueKeys() {
    // In the order they were planned, those of this frame and earlier.
    std::vector<KeyEvent> later;
    for (const KeyEvent& e : keyEvents) {
        // "Earlier" matters too: an event whose frame has passed is still sent and not lost. The
        // events left over keep their order, so a key's release cannot overtake its press.
        if (e.frame <= frame) Send(e.code, e.down, e.typed);
        else later.push_back(e);
    }
    keyEvents.swap(later);
}

int ScenarioRunner::KeyCode(const Step& step, const scenario::Key& key) const {
    if (!key.logical) return key.code;
    const zTKeyBinding* binding = zinput ? zinput->GetBinding(key.code) : nullptr;
    // A logical key may have several bindings. The first one from 1 to 255 is taken as a keyboard
    // key, and others are passed over. The scenario thus follows the player's own key settings.
    if (binding)
        for (int i = 0; i < binding->codes.GetNum(); ++i)
            if (binding->codes[i] > 0 && binding->codes[i] < 256) return binding->codes[i];
    Fail(step.line, "the key " + key.name + " is bound to no keyboard key", "");
}

void ScenarioRunner::Tick() {
    // Counted first, so all that happens in this call, including planned events and "at" steps,
    // uses the same frame number.
    ++frame;
    // The same frame time on a fast and a slow machine (a paused game keeps
    // its standing clock).
    // The game's frame timer gives the imposed time to the whole
    // milliseconds too (which turns and traces read).
    if (ogame && !ogame->IsPaused()) ogame->SetForcedFrameTime(frameSeconds);

    // Looks at the keys before this frame's events go out. A release sent in this call could not
    // have been read by the game yet and would count one frame too early.
    CheckNoKeyLeftDown();
    // Planned releases go out before a new step sends its own keys, so a step never finds an event
    // of an earlier frame still waiting.
    SendDueKeys();

    while (next < scenario.steps.size()) {
        // Most steps set `readyAt` to a later frame and the loop stops here. An "at" naming the
        // current frame does not, and the following step then runs in the same frame.
        if (frame < readyAt) return;
        const Step& step = scenario.steps[next];
        // Set at the first try only. It stays while the step returns false, so a "within" is
        // measured from that first try and not from the latest one.
        if (stepStarted < 0) stepStarted = frame;
        if (!RunStep(step)) return;
        stepStarted = -1;
        ++next;
        if (next == scenario.steps.size()) {
            zERR_MESSAGE(0, 0,
                         "N: SCENARIO: the last step (line " + zSTRING(step.line) + ") done at frame " +
                             zSTRING(static_cast<int>(frame)));
            // From here on `readyAt` is the frame the last step was done in, and the time the game
            // may go on is measured from it.
            readyAt = frame;
        }
    }
    // Waits until the planned keys are out and one more frame has begun. The last key can then
    // still take effect, for instance end the game by itself, before the menu is closed from here.
    if (IsDone() && keyEvents.empty() && frame > readyAt && LeaveFromTheMenu()) return;
    if (IsDone() && keyEvents.empty() && frame - readyAt > kFramesAfterLastStep)
        Fail(scenario.steps.back().line, "the game went on after the last step", "");
}

// A scenario whose steps end in the menus has no key left that would end the
// game: the game is left as the main menu's "leave the game" leaves it, one
// open menu closed per frame, and the run ends as a finished one.
bool ScenarioRunner::LeaveFromTheMenu() {
    zCMenu* menu = zCMenu::GetTopMenu();
    if (!menu || !gameMan) return false;
    // The flag keeps the message to one line in the log, as this method runs again in each frame
    // until the menus are closed.
    if (!leaving) {
        zERR_MESSAGE(0, 0,
                     "N: SCENARIO: the last step left the game in the menu " + menu->GetName() + ": the game is left");
        leaving = true;
    }
    if (zoptions) zoptions->SetString("INTERNAL", "menuAction", "LEAVE_GAME");
    gameMan->ExitGame();
    // Only the top menu is told to close. A menu below it becomes the top one and gets its turn in
    // a later frame.
    menu->exitState = 1;
    return true;
}

// The scenario's keys are the program's only input: while the scenario
// holds none, the game sees none down either, once the releases have been
// read (the devices are polled at the start of every frame; a frame drawn
// without a poll, as for a savegame's picture, may come between). A key
// the game goes on seeing is a release lost on its way in: the game would
// play on as if the key were held, and a later check fail far from the
// cause.
void ScenarioRunner::CheckNoKeyLeftDown() {
    // Any frame without a stray key sets the count back to 0, so only an unbroken run of frames
    // leads to a failure.
    if (!keysDown.empty() || !zinput || !zinput->IsAnyKeyDown()) {
        framesWithAKeyLeftDown = 0;
        return;
    }
    if (++framesWithAKeyLeftDown <= kFramesForARelease) return;
    // After the last step there is no step in progress, so the line of the last one is named.
    const int line = (next < scenario.steps.size() ? scenario.steps[next] : scenario.steps.back()).line;
    // The key named is the one let go last. The engine is only asked whether any key is down, so
    // this is a hint to the cause and not a proof.
    Fail(line, "the game sees a key down that the scenario has let go",
         "the key " + std::to_string(lastReleased) + " let go at frame " + std::to_string(lastReleasedAt));
}

// To be called when the game has ended. `next` is a valid index past the first line, since the run
// is not done.
void ScenarioRunner::Finish() const {
    if (IsDone()) return;
    Fail(scenario.steps[next].line, "the game ended before this step", "");
}

// Returns true when the step is done, with `readyAt` set for the next one, and false to be called
// again in the next frame. Face and Check are the steps that may return false.
bool ScenarioRunner::RunStep(const Step& step) {
    switch (step.kind) {
    case StepKind::Wait: readyAt = frame + step.frames; return true;
    case StepKind::At:
        // Frame numbers count from the start of the run, so an "at" can come too late when earlier
        // steps took longer than planned. Going on would shift all that follows, so the run fails.
        if (step.frames < frame) Fail(step.line, "frame " + std::to_string(step.frames) + " has passed", "");
        readyAt = step.frames;
        return true;
    case StepKind::Press: {
        const int code = KeyCode(step, step.key);
        Send(code, true);
        // Pressed at frame 10, the key goes up at 11 and the next step starts at 12. Two presses
        // of one key in a row are thus parted by a release in a frame of its own.
        Schedule(frame + 1, code, false);
        readyAt = frame + 2;
        return true;
    }
    case StepKind::Hold: {
        const int code = KeyCode(step, step.key);
        Send(code, true);
        // "hold KEY 5" at frame 10 sends the key down at 10 and up at 15, and the next step starts
        // at 16. A press is the same as a hold of one frame.
        Schedule(frame + step.frames, code, false);
        readyAt = frame + step.frames + 1;
        return true;
    }
    case StepKind::Down:
    case StepKind::Up:
        // Nothing is planned for the release: the key stays in `keysDown` until a step lets it go,
        // and the watch for stray keys rests for that time.
        Send(KeyCode(step, step.key), step.kind == StepKind::Down);
        readyAt = frame + 1;
        return true;
    case StepKind::Type: {
        // The whole text is planned in one go and then sent by the frames that follow. Tick has
        // already sent its due keys, so the first key needs the extra call after the loop;
        // otherwise it would go down in the same call as its release.
        long at = frame;
        // A shifted key: the shift goes down a frame before the key and up
        // a frame after it, as a typist's does. The character comes with the
        // key as the system's text input sends it, whatever the layout.
        for (size_t i = 0; i < step.typed.size() && i < step.text.size(); ++i) {
            // "aB" typed at frame 10: a goes down at 10 and up at 11, shift down at 12, B down at
            // 13 and up at 14, shift up at 15. `at` is then 16 and the next step starts at 17.
            const scenario::TypedKey& key = step.typed[i];
            if (key.shift) Schedule(at++, KEY_LSHIFT, true);
            Schedule(at, key.code, true, step.text[i]);
            Schedule(at + 1, key.code, false);
            at += 2;
            if (key.shift) Schedule(at++, KEY_LSHIFT, false);
        }
        // This frame's keys go out at once.
        SendDueKeys();
        readyAt = at + 1;
        return true;
    }
    case StepKind::Face: return Face(step);
    case StepKind::Mark:
        // A new mark replaces the old one. Without a hero it is left untaken, and a later "moved"
        // or "restored" fails for want of a mark.
        mark = TakeSnapshot();
        zERR_MESSAGE(0, 0, "N: SCENARIO: marked the hero at " + zSTRING(PositionText(mark.position).c_str()));
        readyAt = frame + 1;
        return true;
    case StepKind::Place: {
        oCNpc* hero = oCGame::GetHero();
        if (!hero) Fail(step.line, "the game has no hero", "");
        // The engine looks the place up itself, and the run fails at once when it refuses. The
        // next step waits a frame.
        if (!hero->BeamToNamedPlace(zSTRING(step.name.c_str())))
            Fail(step.line, "the hero cannot be placed at " + step.name, "no such waypoint or object");
        readyAt = frame + 1;
        return true;
    }
    case StepKind::Check: {
        std::string found;
        if (RunCheck(step, found)) {
            readyAt = frame + 1;
            return true;
        }
        // With "within 0" the first look decides. With "within 5" a check first tried at frame 100
        // is looked at from 100 to 105 and fails in the last of these.
        if (frame - stepStarted >= step.frames) Fail(step.line, "the check does not hold", found);
        return false;
    }
    }
    return true;
}

// Holds a turn key from frame to frame until the hero faces the target. The place is looked up
// anew in each frame, so a moving NPC is followed.
bool ScenarioRunner::Face(const Step& step) {
    oCNpc* hero = oCGame::GetHero();
    zVECTOR3 target;
    if (!hero) Fail(step.line, "the game has no hero", "");
    if (!FindPlace(step.name, target)) Fail(step.line, "nothing named " + step.name + " to face", "");
    float azimuth = 0.0f, elevation = 0.0f;
    hero->MeasureAnglesToPos(target, azimuth, elevation);
    // A positive angle is turned away with the right key, a negative one with the left. Within 8
    // degrees either way the result is 0, which stands for no key; KeyCode gives only codes above
    // 0 for a logical key.
    const int wanted =
        std::fabs(azimuth) <= kFaceDegrees ? 0 : KeyCode(step, {true, azimuth > 0 ? GAME_RIGHT : GAME_LEFT, ""});
    // Keys are sent on a change only, so a held key is not pressed again in each frame. When the
    // hero turns too far, the old key goes up before the opposite one goes down.
    if (faceKey != wanted) {
        if (faceKey) Send(faceKey, false);
        if (wanted) Send(wanted, true);
        faceKey = wanted;
    }
    // The key was already let go above, since `wanted` has become 0, so the next step starts with
    // no turn key held.
    if (wanted == 0) {
        readyAt = frame + 1;
        return true;
    }
    const long limit = step.frames > 0 ? step.frames : kDefaultFaceFrames;
    if (frame - stepStarted >= limit) {
        Send(faceKey, false);
        Fail(step.line, "the hero does not turn to face " + step.name, Number(azimuth) + " degrees off");
    }
    return false;
}

// Collects what a saved and loaded game must bring back. Both the mark and the later comparison
// use this method, so anything added here also needs its comparison in the "restored" check.
ScenarioRunner::Snapshot ScenarioRunner::TakeSnapshot() const {
    Snapshot snap;
    oCNpc* hero = oCGame::GetHero();
    if (!hero) return snap;
    snap.taken = true;
    snap.position = hero->GetWorldPos();
    snap.minutes = ClockMinutes();
    oCNpcInventory& inventory = hero->QueryInventory();
    snap.entries = inventory.GetEntryCount();
    // Every instance carried, with its whole amount (packed entries too).
    for (int i = 0; i < inventory.GetNumItems(); ++i)
        if (oCItem* item = inventory.GetItem(i))
            snap.items[item->GetInstanceName().c_str()] = inventory.GetAmount(item->GetInstanceIndex());
    if (oCQuestLogManager* log = ogame ? ogame->GetQuestLog() : nullptr)
        for (const auto& topic : log->GetTopics()) {
            // Topics, their status and entries are joined into one text in the log's order. A
            // single comparison then notices a changed, missing or reordered entry.
            snap.questLog += std::string(topic->description.c_str()) + "/" + std::to_string(topic->status) + ":";
            for (const zSTRING& entry : topic->entries) snap.questLog += std::string(entry.c_str()) + ";";
            snap.questLog += "\n";
        }
    // The hero is left out, so his own hitpoints are not compared. The map is keyed by instance:
    // where several NPCs share one, the last of the list gives the value.
    if (oCWorld* world = GameWorld())
        for (oCNpc* npc : world->GetNpcList())
            if (npc && npc != hero) snap.hitpoints[npc->QueryInstanceIndex()] = npc->GetHitpoints();
    return snap;
}

namespace {

// The text lines of the view and of the views below it, in drawing order.
void ShownTexts(const zCView& view, std::vector<std::string>& texts) {
    // A view's own lines come before those of its children, and the children are walked in the
    // same way to any depth.
    for (const zCViewText* line : view.GetTextLines())
        if (line && !line->text.IsEmpty()) texts.emplace_back(line->text.c_str());
    for (const zCView* child : view.GetChildren())
        if (child) ShownTexts(*child, texts);
}

}  // namespace

// Returns whether the check holds now and describes in `found` what was there instead. A state
// that may still come gives false, so that "within" can wait for it; an error in the scenario,
// such as an unknown instance, fails at once. "shown" is answered before the hero is looked for,
// because the menus have none.
bool ScenarioRunner::RunCheck(const Step& step, std::string& found) {
    if (step.check == CheckKind::Shown) {
        std::vector<std::string> texts;
        if (zCView::screenView) ShownTexts(*zCView::screenView, texts);
        // The text must stand within one line of a view; words spread over two lines are not
        // found.
        for (const std::string& text : texts)
            if (text.find(step.text) != std::string::npos) return true;
        // What the screen shows instead, the first few texts.
        found = "no view on the screen showing it; shown:";
        for (size_t i = 0; i < texts.size() && i < 12; ++i) found += " \"" + texts[i] + "\"";
        return false;
    }
    oCNpc* hero = oCGame::GetHero();
    // Not a failure in itself: a check with "within" can wait here while a game is being loaded.
    if (!hero) {
        found = "no hero";
        return false;
    }
    switch (step.check) {
    case CheckKind::Moved: {
        if (!mark.taken) Fail(step.line, "no mark to measure from", "");
        const zVECTOR3 at = hero->GetWorldPos();
        const float distance = HorizontalDistance(at, mark.position);
        found = "the hero " + Number(distance) + " further on, at " + PositionText(at) + ", " + BodyStateName(*hero);
        // All three must hold. The height limit and the body state keep a fall from a ledge or a
        // jump from passing as a walk, even when the hero got far enough.
        return distance >= step.distance && std::fabs(at[1] - mark.position[1]) <= kFloorTolerance &&
               !IsOffTheFloor(*hero);
    }
    case CheckKind::Near: {
        zVECTOR3 target;
        if (!FindPlace(step.name, target)) {
            found = "nothing named " + step.name;
            return false;
        }
        // Measured in all three directions, unlike "moved", so a target on the floor above is not
        // near.
        const float distance = (hero->GetWorldPos() - target).Length();
        found = "the hero " + Number(distance) + " away, at " + PositionText(hero->GetWorldPos());
        return distance <= step.distance;
    }
    case CheckKind::Dialogue: {
        oCDialogueManager* dialogue = ogame ? ogame->GetDialogueManager() : nullptr;
        const bool running = dialogue && !dialogue->HasFinished();
        found = running ? "a dialogue running" : "no dialogue running";
        // Without a dialogue manager nothing runs, so "ended" holds also when no dialogue has
        // taken place.
        return running == (step.text == "running");
    }
    case CheckKind::Topic: {
        oCQuestLogManager* log = ogame ? ogame->GetQuestLog() : nullptr;
        const oCQuestLogTopic* topic = log ? log->FindTopic(zSTRING(step.name.c_str())) : nullptr;
        if (!topic) {
            found = "no topic \"" + step.name + "\"";
            return false;
        }
        found =
            std::to_string(topic->entries.size()) + " entries: \"" + std::string(topic->EntriesText().c_str()) + "\"";
        // One entry must hold the whole text, while the message shows all entries together.
        for (const zSTRING& entry : topic->entries)
            if (std::string(entry.c_str()).find(step.text) != std::string::npos) return true;
        return false;
    }
    case CheckKind::Items: {
        const int index = InstanceIndex(step.name);
        // Waiting cannot add an instance to the script, so this fails at once even with "within".
        if (index < 0) Fail(step.line, "the game script has no instance " + step.name, "");
        const long amount = hero->QueryInventory().GetAmount(index);
        found = std::to_string(amount) + " carried";
        return scenario::Holds(amount, step.op, step.value);
    }
    case CheckKind::Hitpoints:
    case CheckKind::BodyState:
    case CheckKind::Mana:
    case CheckKind::Gold:
    case CheckKind::FightMode: {
        oCNpc* npc = FindNpc(step.name);
        // The NPC may still enter the world, so this only gives false.
        if (!npc) {
            found = "no NPC " + step.name + " in the world";
            return false;
        }
        long value = 0;
        switch (step.check) {
        case CheckKind::BodyState:
            found = "body state " + BodyStateName(*npc);
            // The body state has no comparison in the scenario, so it must be equal and returns
            // before the common comparison below.
            return npc->QueryBodyState() == step.value;
        case CheckKind::Hitpoints:
            value = npc->GetHitpoints();
            found = std::to_string(value) + " hitpoints";
            break;
        case CheckKind::Mana:
            value = npc->QueryAttribute(oCNpc::ATR_MANA);
            found = std::to_string(value) + " mana";
            break;
        case CheckKind::FightMode:
            value = npc->QueryFightMode();
            found = "fight mode " + std::to_string(value);
            break;
        default: {
            // Only gold is left here. The script names the currency, so it is counted like any
            // other item of the inventory.
            const std::string currency = oCItemContainer::GetCurrencyInstanceName().c_str();
            const int index = InstanceIndex(currency);
            if (index < 0) Fail(step.line, "the game script has no currency instance " + currency, "");
            value = npc->QueryInventory().GetAmount(index);
            found = std::to_string(value) + " gold";
            break;
        }
        }
        return scenario::Holds(value, step.op, step.value);
    }
    case CheckKind::Gone: {
        oCWorld* world = GameWorld();
        // Goes by the instance name in upper case. A single item of it in the world's list is
        // enough to fail, and its place is reported.
        const std::string wanted = Upper(step.name);
        if (world)
            for (oCItem* item : world->GetItemList())
                if (item && Upper(item->GetInstanceName().c_str()) == wanted) {
                    found = "one at " + PositionText(item->GetWorldPos());
                    return false;
                }
        return true;
    }
    case CheckKind::Slot: {
        // What the slot holds on disk: the menu's record carries a typed
        // title before (or without) a save that succeeded.
        oCSavegameManager onDisk;
        onDisk.Init();
        oCSavegameInfo* info = gameMan ? onDisk.GetSlotInfo(static_cast<int>(step.value)) : nullptr;
        if (!info || !info->IsValid()) {
            found = "an empty slot";
            return false;
        }
        found = "the title \"" + std::string(info->GetTitle().c_str()) + "\"";
        // The title must be the same from end to end, in the same case; a part of it is not
        // enough, unlike in "topic" and "shown".
        return !info->IsIncompatible() && std::string(info->GetTitle().c_str()) == step.text;
    }
    case CheckKind::Restored: {
        if (!mark.taken) Fail(step.line, "no mark to compare with", "");
        const Snapshot now = TakeSnapshot();
        // The tests below go from the position to the hitpoints, and the first difference is the
        // one reported. The distance takes in the height.
        const float moved = (now.position - mark.position).Length();
        if (moved > kRestoreTolerance) {
            found = "the hero at " + PositionText(now.position) + ", marked at " + PositionText(mark.position);
            return false;
        }
        // The minute may turn between the mark and this check, so a difference of one is let
        // through. The day is counted in, so midnight needs no special case: 1439 and 1440 differ
        // by 1.
        if (std::labs(now.minutes - mark.minutes) > 1) {
            found = "the clock at " + ClockText(now.minutes) + ", marked at " + ClockText(mark.minutes);
            return false;
        }
        // The loop below only visits what was carried at the mark. This count is what notices an
        // additional entry.
        if (now.entries != mark.entries) {
            found = std::to_string(now.entries) + " inventory entries, " + std::to_string(mark.entries) + " marked";
            return false;
        }
        for (const auto& [name, amount] : mark.items) {
            // The snapshot holds names, so the index is looked up again before the amount is asked
            // for.
            const long carried = hero->QueryInventory().GetAmount(InstanceIndex(name));
            if (carried != amount) {
                found = std::to_string(carried) + " of " + name + " carried, " + std::to_string(amount) + " marked";
                return false;
            }
        }
        if (now.questLog != mark.questLog) {
            found = "the quest log \"" + now.questLog + "\", marked \"" + mark.questLog + "\"";
            return false;
        }
        if (now.hitpoints != mark.hitpoints) {
            // Each NPC whose hitpoints differ, by its instance name.
            found = "other hitpoints of the NPCs than at the mark:";
            const auto text = [](const std::map<int, int>& from, int index) {
                const auto it = from.find(index);
                return it == from.end() ? std::string("none") : std::to_string(it->second);
            };
            // The instances of both sides are joined, so an NPC that has vanished or is new since
            // the mark is listed too, with "none" on the side that lacks it.
            std::set<int> instances;
            for (const auto& entry : mark.hitpoints) instances.insert(entry.first);
            for (const auto& entry : now.hitpoints) instances.insert(entry.first);
            for (const int index : instances) {
                if (text(now.hitpoints, index) == text(mark.hitpoints, index)) continue;
                const zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().GetSymbolByIndex(index) : nullptr;
                found += " " + (symbol ? std::string(symbol->name.c_str()) : "#" + std::to_string(index)) + " " +
                         text(now.hitpoints, index) + " (marked " + text(mark.hitpoints, index) + ")";
            }
            return false;
        }
        return true;
    }
    case CheckKind::Clock: {
        // The days are dropped, so the comparison does not reach over midnight: "clock >= 22:00"
        // holds from 1320 on and no longer at 00:10, which is 10.
        const long minutes = ClockMinutes() % 1440;
        found = ClockText(ClockMinutes());
        return scenario::Holds(minutes, step.op, step.value);
    }
    case CheckKind::Equipped: {
        const int index = InstanceIndex(step.name);
        if (index < 0) Fail(step.line, "the game script has no instance " + step.name, "");
        const bool equipped = IsEquipped(*hero, index);
        found = equipped ? "equipped" : "not equipped";
        // The answer is compared with the wanted one, so one line serves for both "yes" and "no".
        return equipped == (step.text == "yes");
    }
    case CheckKind::Readied: {
        const int index = InstanceIndex(step.name);
        if (index < 0) Fail(step.line, "the game script has no instance " + step.name, "");
        const oCItem* item = ReadiedItem(*hero);
        found = item ? std::string(item->GetInstanceName().c_str()) + " ready" : "nothing ready";
        // "no" holds when nothing is ready and also when another item is.
        return (item && item->GetInstanceIndex() == index) == (step.text == "yes");
    }
    case CheckKind::Focus: {
        zCVob* focus = hero->QueryFocusVob();
        std::string name = focus ? focus->GetObjectName().c_str() : "";
        // NPCs and items go by their instance name here, other objects by their object name. The
        // order of the tests is free, as an object is one or the other.
        if (auto* npc = zDYNAMIC_CAST<oCNpc>(focus)) name = npc->QueryInstanceName().c_str();
        else if (auto* item = zDYNAMIC_CAST<oCItem>(focus)) name = item->GetInstanceName().c_str();
        found = focus ? "the focus on " + name : "nothing in focus";
        return focus && Upper(name) == Upper(step.name);
    }
    case CheckKind::Selected: {
        // The trade screen's side with the focus while the hero trades, else
        // the inventory screen.
        oCItemContainer* shown = nullptr;
        // The trade screen comes first: while the hero trades, its side with the focus is what the
        // arrow keys move in.
        if (oCViewDialogTrade* trade = OpenTrade())
            shown = trade->GetFocus() == oCViewDialogTrade::FOCUS_LEFT
                        ? static_cast<oCItemContainer*>(trade->GetGoods())
                        : static_cast<oCItemContainer*>(&hero->QueryInventory());
        else if (hero->QueryInventory().IsOpen()) shown = &hero->QueryInventory();
        const oCItem* item = shown ? shown->GetSelectedItem() : nullptr;
        found = !shown ? "the inventory closed"
                : item ? "selected " + std::string(item->GetInstanceName().c_str())
                       : "nothing selected";
        if (shown) {
            // The screen's order, for the arrow keys a scenario presses.
            found += " of";
            for (int i = 0; i < shown->GetNumItems(); ++i)
                if (const oCItem* listed = shown->GetItem(i))
                    found += " " + std::string(listed->GetInstanceName().c_str());
        }
        // With no screen open `item` is null and the check fails, but it may be tried again within
        // its frames.
        return item && Upper(item->GetInstanceName().c_str()) == Upper(step.name);
    }
    case CheckKind::State:
    case CheckKind::Locked:
    case CheckKind::Contains: {
        oCMobInter* mob = FindMob(step.name);
        if (!mob) {
            found = "no interactive object " + step.name;
            return false;
        }
        if (step.check == CheckKind::State) {
            found = "the state " + std::to_string(mob->GetState()) +
                    (mob->IsOccupiedBy(hero) ? ", used by the hero"
                     : mob->IsOccupied()     ? ", in use"
                                             : ", free");
            return scenario::Holds(mob->GetState(), step.op, step.value);
        }
        if (step.check == CheckKind::Locked) {
            auto* lockable = zDYNAMIC_CAST<oCMobLockable>(mob);
            // An object without a lock will not get one by waiting, so this is an error in the
            // scenario and not a state of the game.
            if (!lockable) Fail(step.line, step.name + " has no lock", "");
            found = lockable->IsLocked() ? "locked" : "not locked";
            return lockable->IsLocked() == (step.text == "yes");
        }
        // For "contains" the instance stands in `text`, since `name` is taken by the chest.
        const int index = InstanceIndex(step.text);
        if (index < 0) Fail(step.line, "the game script has no instance " + step.text, "");
        const long count = mob->CountItems(index);
        found = std::to_string(count) + " in " + step.name;
        return scenario::Holds(count, step.op, step.value);
    }
    case CheckKind::Cutscene: {
        oCWorld* world = GameWorld();
        auto* player = world ? zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer()) : nullptr;
        zCCSManager* manager = player ? player->GetOwnerManager() : nullptr;
        if (!manager) {
            found = "no cutscene player";
            return false;
        }
        // Both the search for the running cutscene and the count of its plays need the name in
        // this form; the name as written could miss them.
        const zSTRING name = zCCSManager::NormalizeName(zSTRING(step.name.c_str()));
        zCCSCutsceneContext* context = player->FindContextByName(name);
        const bool running = context && context->IsRunning();
        const int played = manager->TimesPlayed(name);
        found = std::string(running ? "running" : "not running") + ", started " + std::to_string(played) + " times";
        // "ended" asks for at least one play besides not running, or it would hold before the
        // cutscene had ever begun.
        return step.text == "running" ? running : !running && played > 0;
    }
    case CheckKind::Shown: break;  // answered above, with or without a hero
    case CheckKind::Strikes: {
        // ReadCheck let only the three words through, so the last choice is "level". The message
        // below names the counters 0, 1 and 2 as hit, parade and level and depends on the kinds
        // keeping that order.
        const size_t kind = step.text == "hit"      ? oCAniCtrl_Human::StrikeRecord::ATTACK
                            : step.text == "parade" ? oCAniCtrl_Human::StrikeRecord::PARADE
                                                    : oCAniCtrl_Human::StrikeRecord::LEVEL;
        found = std::to_string(strikes[kind]) + " " + step.text + " strikes (hit " + std::to_string(strikes[0]) +
                ", parade " + std::to_string(strikes[1]) + ", level " + std::to_string(strikes[2]) + ")";
        return scenario::Holds(strikes[kind], step.op, step.value);
    }
    }
    return false;
}

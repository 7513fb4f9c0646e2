/*
 * Implements a lock opened by key or by a left/right combination, and the chests and doors that
 * use it. Interact and Unlock pass each move to PickLock, which counts correct ones in
 * pickProgress; while locked is set, the change from state 0 to 1 is refused. Reaching state 1
 * calls Open, returning to 0 calls Close. While a chest has a screen, the screen holds the current
 * contents, so TakeBackFromScreen refreshes the list before it is searched, counted or saved. The
 * list holds one reference on each item.
 */
#include "game/items/oMobContainer.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/ui/zInput.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cstdlib>
#include <string>

zCLASS_DEFINITION(oCMobLockable, oCMobInter, 0, 0)
zCLASS_DEFINITION(oCMobContainer, oCMobLockable, 0, 1)
zCLASS_DEFINITION(oCMobDoor, oCMobLockable, 0, 1)

namespace {

// Chests and doors of version 0 wrote what version 1 writes: worlds and
// savegames from before still read them.
const bool s_earlierVersionsRead = [] {
    zCArchiverGeneric::ReadEarlierVersions(oCMobContainer::GetStaticClassDef(), 0);
    zCArchiverGeneric::ReadEarlierVersions(oCMobDoor::GetStaticClassDef(), 0);
    return true;
}();

constexpr int kLogicalKeyLeft = 1;
constexpr int kLogicalKeyRight = 2;
constexpr int kLogicalKeyStrafeLeft = 18;
constexpr int kLogicalKeyStrafeRight = 19;
constexpr uint32_t kBodyStateFlagInventory = 0x8000;
constexpr const char* kLockPick = "ITKE_LOCKPICK";

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }
oCWorld* GameWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

// Accepts a null vob and gives null unless the visual is exactly a zCModel, so callers need only
// one check.
zCModel* ModelOf(zCVob* vob) {
    zCVisual* visual = vob ? vob->GetVisual() : nullptr;
    return visual && visual->GetClassDescriptor() == zCModel::GetStaticClassDef() ? static_cast<zCModel*>(visual)
                                                                                  : nullptr;
}

// Tells whether a turn or strafe key is really down; Interact asks this besides its left and right
// arguments before it counts a move.
bool SideKeyPressed() {
    if (!zinput) return false;
    for (int key : {kLogicalKeyLeft, kLogicalKeyRight, kLogicalKeyStrafeLeft, kLogicalKeyStrafeRight})
        if (zinput->GetLogicalKeyState(key) != 0.0f) return true;
    return false;
}

// A script call the character's own queue runs (sent by the object).
void SendScriptCall(oCNpc* npc, const char* function, zCVob* sender) {
    // Without an event manager the call is dropped and no message is created.
    if (zCEventManager* manager = npc->GetEventManager())
        manager->ReceiveMessage(new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, zSTRING(function), -1), sender);
}

}  // namespace

// ---- the lock: archive --------------------------------------------------------------------------

void oCMobLockable::WriteLockSection(zCArchiver& arc) {
    arc.WriteGroupBegin("Lockable");
    arc.WriteBool("locked", locked ? 1 : 0);
    arc.WriteString("keyInstance", keyInstance);
    arc.WriteString("pickLockStr", pickLockStr);
    arc.WriteGroupEnd("Lockable");
}

void oCMobLockable::ReadLockSection(zCArchiver& arc) {
    int value = locked ? 1 : 0;
    if (arc.ReadBool("locked", value)) locked = (value & 1) != 0;
    arc.ReadString("keyInstance", keyInstance);
    arc.ReadString("pickLockStr", pickLockStr);
    // Progress is not archived, so picking starts over after a load.
    pickProgress = 0;
    // The combination is mixed only while a savegame loads, never for a freshly read world.
    if (ogame && ogame->IsLoadingSavegameState() && !pickLockStr.IsEmpty()) ScrambleCombination(ScrambleSetting());
}

// ReadFromArchive goes through the two sections in this same order.
void oCMobLockable::WriteToArchive(zCArchiver& arc) {
    WriteInterSection(arc);
    WriteLockSection(arc);
}

void oCMobLockable::ReadFromArchive(zCArchiver& arc) {
    ReadInterSection(arc);
    ReadLockSection(arc);
}

int oCMobLockable::ScrambleSetting() {
    // -1 means not read yet. Values below 2 are stored as 0, which turns mixing off and also keeps
    // a negative option from looking unread. The option is read once, so a later change has no
    // effect.
    if (s_scrambleSetting < 0) {
        const int value = zoptions ? zoptions->GetInt("GAME", "pickLockScramble", 0) : 0;
        s_scrambleSetting = value < 2 ? 0 : value;
    }
    return s_scrambleSetting;
}

int oCMobLockable::s_scrambleSetting = -1;
const char oCMobLockable::scriptKind = 0;

void oCMobLockable::ScrambleCombination(int setting) {
    const size_t n = pickLockStr.size();
    // Only combinations of 2 up to setting characters are mixed: with a setting of 5, "LRLRR" is
    // and a sixth character would prevent it.
    if (setting < 2 || n <= 1 || n > static_cast<size_t>(setting)) return;
    std::string rest = pickLockStr;
    std::string mixed;
    // Draws characters at random without putting them back, so the counts of L and R stay the
    // same. From "LRR", drawing index 1 and then 0 gives "R", "RL" and, with the last one left,
    // "RLR".
    while (rest.size() > 1) {
        const size_t at = static_cast<size_t>(std::rand()) % rest.size();
        mixed += rest[at];
        rest.erase(at, 1);
    }
    mixed += rest;
    pickLockStr = mixed;
}

// ---- the lock: keys, picks and access ---------------------------------------------------------

bool oCMobLockable::Carries(oCNpc* npc, const zSTRING& instance) {
    // An empty instance name counts as not carried, so a lock without a key instance cannot be
    // opened by key.
    return npc && !instance.IsEmpty() && npc->FindInventoryItemByName(instance.Upper(), 1) != nullptr;
}

void oCMobLockable::PlayOwnAni(const zSTRING& name) {
    // A negative index means the model lacks the animation; it is then skipped without a message.
    if (zCModel* model = GetModel(); model && model->ResolveAniName(name) >= 0) model->PlayAniByName(name);
}

void oCMobLockable::PlayCharacterAni(oCNpc* npc, const zSTRING& name) {
    if (zCModel* model = ModelOf(npc); model && model->ResolveAniName(name) >= 0) model->PlayAniByName(name);
}

// Reports a move to the script, with SELF bound to this object and not to the character. The pairs
// used are 1,0 for a correct move with more to come, 1,1 for the last one in Unlock, 0,0 for a
// wrong move the pick survives and 0,1 for a broken pick.
void oCMobLockable::CallPickLockHook(int success, int broken) {
    zCScriptParser* parser = GameParser();
    if (!parser) return;
    const int function = parser->FindSymbolIndex("G_PICKLOCK");
    if (function < 0) return;
    parser->BindInstance("SELF", GetScriptBlock());
    parser->CallScriptFunction(function, success, broken);
}

bool oCMobLockable::BreakTest(oCNpc* npc) {
    // The roll runs from 1 to 100: dexterity 30 keeps the pick on rolls 1 to 30, 100 or more
    // always keeps it, 0 never does.
    const int roll = std::rand() % 100 + 1;
    if (npc->QueryAttribute(kAttributeDexterity) >= roll) {
        CallPickLockHook(0, 0);
        return false;
    }
    CallPickLockHook(0, 1);
    if (oCItem* pick = npc->WithdrawFromInventoryByName(kLockPick, 1)) {
        // The extra reference keeps the pick alive while the world's lists let go of it.
        pick->AddReference();
        if (oCWorld* world = GameWorld()) world->RemoveVobFromLists(pick);
        pick->Release();
    }
    pickProgress = 0;
    return true;
}

bool oCMobLockable::PickLock(oCNpc* npc, char move) {
    // Without a combination, or once it is complete, any move counts as wrong, and no animation
    // plays.
    if (pickLockStr.IsEmpty() || pickProgress >= pickLockStr.size()) return false;
    // The stored letter may be in either case, but move has to be upper case.
    const bool correct = std::toupper(static_cast<unsigned char>(pickLockStr[pickProgress])) == move;
    // A wrong move loses all progress and does not count as a new first move. With "LRR", the
    // moves L and R reach 2; another L falls back to 0.
    pickProgress = correct ? pickProgress + 1 : 0;
    PlayCharacterAni(npc, "T_" + GetSchemeName() + (move == 'L' ? "_S0_PICKLEFT" : "_S0_PICKRIGHT"));
    return correct;
}

const char* oCMobLockable::MissingAccessFunction(oCNpc* npc) const {
    // With both a key and a combination, a character who carries a pick but lacks the talent is
    // told only of the key, because another pick would not help. With neither, the text says it
    // never opens.
    const bool hasKey = !keyInstance.IsEmpty(), hasCombination = !pickLockStr.IsEmpty();
    if (hasKey && hasCombination)
        return Carries(npc, kLockPick) && npc->QueryTalentSkill(kTalentPickLock) < 1
                   ? "PLAYER_MOB_MISSING_KEY"
                   : "PLAYER_MOB_MISSING_KEY_OR_LOCKPICK";
    if (hasKey) return "PLAYER_MOB_MISSING_KEY";
    if (hasCombination) return "PLAYER_MOB_MISSING_LOCKPICK";
    return "PLAYER_MOB_NEVER_OPEN";
}

bool oCMobLockable::CanInteractWith(oCNpc* npc) {
    if (!oCMobInter::CanInteractWith(npc)) return false;
    if (!locked) return true;
    const bool key = Carries(npc, keyInstance);
    const bool pick = !pickLockStr.IsEmpty() && Carries(npc, kLockPick);
    const bool talent = npc->QueryTalentSkill(kTalentPickLock) >= 1;
    if (key || (pick && talent)) return true;
    // While probing, the answer is all that is wanted, so no message reaches the character.
    if (s_probing) return false;
    const char* function = MissingAccessFunction(npc);
    zCScriptParser* parser = GameParser();
    // If the script lacks the function, the character plays a plain "don't know" gesture instead.
    if (parser && parser->FindSymbolIndex(function) >= 0) {
        SendScriptCall(npc, function, this);
    } else if (zCEventManager* manager = npc->GetEventManager()) {
        manager->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PLAYANI, zSTRING("T_DONTKNOW")), this);
    }
    return false;
}

void oCMobLockable::Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right) {
    // The lock only matters for a character in state 0 who is not moving back; all other cases
    // take the normal route.
    if (!npc || !locked || backward || !IsInState(npc, 0)) {
        oCMobInter::Interact(npc, action, forward, backward, left, right);
        return;
    }
    if (Carries(npc, keyInstance)) {
        // Cleared before the message is sent, because CanChangeState refuses the change from 0 to
        // 1 while the lock holds.
        locked = false;
        auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, npc);
        message->from = 0;
        message->to = 1;
        SendToSelf(message, npc);
        return;
    }
    if ((!left && !right) || !SideKeyPressed()) {
        oCMobInter::Interact(npc, action, forward, backward, left, right);
        return;
    }
    npc->AddReference();  // a broken last pick ends the interaction
    if (PickLock(npc, left ? 'L' : 'R')) {
        // With "LR", L brings progress to 1, so the hook hears of it and the character goes on; R
        // brings it to 2, the full length, and the lock opens.
        if (pickProgress < pickLockStr.size()) {
            CallPickLockHook(1, 0);
        } else {
            locked = false;
            auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, npc);
            message->from = 0;
            message->to = 1;
            SendToSelf(message, npc);
        }
        npc->Release();
        return;
    }
    // The interaction ends only when the pick broke and no spare is left; otherwise the character
    // can go on trying.
    if (BreakTest(npc) && !Carries(npc, kLockPick)) OnEndInteraction(npc);
    oCMobInter::Interact(npc, action, forward, backward, left, right);
    npc->Release();
}

// Tries the key first, then the pick with the talent, and otherwise plays a failed attempt. left
// chooses the move and matters only for the pick.
void oCMobLockable::Unlock(oCNpc* npc, bool left) {
    zCScriptParser* parser = GameParser();
    if (!npc || !locked) return;
    if (Carries(npc, keyInstance)) {
        PlayOwnAni("T_S0_UNLOCK");
        PlayCharacterAni(npc, "T_" + GetSchemeName() + "_S0_UNLOCK");
        locked = false;
        return;
    }
    if (npc->QueryTalentSkill(kTalentPickLock) >= 1 && Carries(npc, kLockPick)) {
        // Keeps the character alive until the end of this branch, even if OnEndInteraction drops
        // other references.
        npc->AddReference();
        if (PickLock(npc, left ? 'L' : 'R')) {
            if (pickProgress < pickLockStr.size()) {
                CallPickLockHook(1, 0);
            } else {
                pickedOpen = true;
                CallPickLockHook(1, 1);
            }
        } else if (BreakTest(npc)) {
            OnEndInteraction(npc);
        }
        npc->Release();
        return;
    }
    if (parser && parser->FindSymbolIndex("G_NOKEY") >= 0) parser->CallScriptFunctionByName("G_NOKEY");
    PlayOwnAni("T_S0_TRY");
    const zSTRING tryAni = "T_" + GetSchemeName() + "_S0_TRY";
    zCModel* model = ModelOf(npc);
    if (model && model->ResolveAniName(tryAni) >= 0) {
        model->PlayAniByName(tryAni);
        // Queues the standing animation behind the attempt, so the character does not stay in its
        // last pose.
        if (oCAIHuman* controller = npc->QueryAniCtrl())
            controller->ChainAni(model->ResolveAniName(tryAni), controller->GetStandAni());
    }
}

void oCMobLockable::Lock(oCNpc* npc) {
    // Locking takes the matching key; a lock that has only a combination cannot be locked again
    // here.
    if (locked || keyInstance.IsEmpty() || !Carries(npc, keyInstance)) return;
    PlayOwnAni("T_S0_LOCK");
    PlayCharacterAni(npc, "T_" + GetSchemeName() + "_S0_LOCK");
    locked = true;
}

bool oCMobLockable::CanChangeState(oCNpc* npc, int from, int to) {
    if (!oCMobInter::CanChangeState(npc, from, to)) return false;
    // Only opening is blocked, so a locked object that stands open can still go back to state 0.
    return !(locked && from == 0 && to == 1);
}

void oCMobLockable::OnEndStateChange(oCNpc* npc, int from, int to) {
    // The base class finishes its part of the change before the contents are opened or closed.
    oCMobInter::OnEndStateChange(npc, from, to);
    if (to == 1) Open(npc);
    else if (to == 0) Close(npc);
}

// ---- the chest --------------------------------------------------------------------------------------

oCMobContainer::oCMobContainer() { schemeName = "CHEST"; }

oCMobContainer::~oCMobContainer() {
    delete screen;
    screen = nullptr;
    ReleaseItems();
}

void oCMobContainer::ReleaseItems() {
    // After this the list has its own reference on each item, so the loop can still use them once
    // the screen has dropped its contents.
    TakeBackFromScreen();
    if (screen) screen->DeleteContents();
    oCWorld* world = GameWorld();
    for (oCItem* item : items) {
        if (world) world->RemoveVobFromLists(item);
        item->Release();
    }
    items.clear();
}

// Replaces the list with what the screen shows, in the screen's order, so items moved in or out
// there are picked up. Does nothing without a screen.
void oCMobContainer::TakeBackFromScreen() const {
    if (!screen) return;
    std::list<oCItem*> shown;
    for (int i = 0; i < screen->GetNumItems(); ++i) {
        oCItem* item = screen->GetItem(i);
        // New references are taken before the old ones are released, so an item in both lists
        // never drops to zero in between.
        item->AddReference();
        shown.push_back(item);
    }
    for (oCItem* item : items) item->Release();
    items.swap(shown);
}

// The refresh swaps in new list nodes while a screen is open, so iterators from an earlier call do
// not survive another one.
const std::list<oCItem*>& oCMobContainer::GetItems() const {
    TakeBackFromScreen();
    return items;
}

void oCMobContainer::Insert(oCItem* item) {
    if (!item) return;
    if (screen) {
        // With a screen open, the item goes there and the refresh brings it into the list with its
        // reference.
        screen->Insert(item);
        TakeBackFromScreen();
        return;
    }
    // An item already listed is left alone, so it never holds two places or two references.
    for (const oCItem* listed : items)
        if (listed == item) return;
    // Taken before the item is detached from the world, which may hold the only other reference.
    item->AddReference();
    items.push_front(item);
    oCItemContainer::DetachFromGameWorld(item);
}

void oCMobContainer::RemoveAll(oCItem* item) {
    TakeBackFromScreen();
    auto it = std::find(items.begin(), items.end(), item);
    if (it == items.end()) return;
    if (screen) screen->Remove(item);
    items.erase(it);
    // The world's lists get the item before the list's reference goes; without a world this
    // release may delete it.
    if (oCWorld* world = GameWorld()) world->AddVobToLists(item);
    item->Release();
}

oCItem* oCMobContainer::Remove(oCItem* item, int amount) {
    TakeBackFromScreen();
    if (!item || std::find(items.begin(), items.end(), item) == items.end()) return nullptr;
    if (amount >= item->GetAmount()) {
        // Holds the item through RemoveAll, which releases the list's reference.
        item->AddReference();
        RemoveAll(item);
        // The world's lists hold it now; without a world the caller takes ours.
        if (item->GetRefCtr() > 1) item->Release();
        return item;
    }
    oCWorld* world = GameWorld();
    // Nothing has changed up to this point, so a null return leaves the stack whole.
    if (!world || amount <= 0) return nullptr;
    auto* part = zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, item->GetInstanceIndex()));
    if (!part) return nullptr;
    // Taking 3 from a stack of 10 leaves 7 here and gives a new item of the same instance with 3.
    item->SetAmount(item->GetAmount() - amount);
    part->SetAmount(amount);
    world->AddVobToLists(part);
    // The creation reference is given up, so the caller gets a pointer it does not own.
    part->Release();
    return part;
}

int oCMobContainer::CountItems(int instanceIndex) const {
    // Summed in a wider type and capped: two stacks of 2,000,000,000 give 2,147,483,647 and not a
    // negative number.
    long long sum = 0;
    for (const oCItem* item : GetItems())
        if (item->GetInstanceIndex() == instanceIndex) sum += item->GetAmount();
    return static_cast<int>(std::min<long long>(sum, INT32_MAX));
}

// Reads entries of the form NAME:AMOUNT separated by commas: "KEY_A:3, SWORD_B" asks for three of
// the first and one of the second. Names that are not C_ITEM instances are skipped.
void oCMobContainer::CreateContents(const zSTRING& text) {
    auto* world = GameWorld();
    if (!world) return;
    zCScriptParser& parser = ogame->GetGameParser();
    size_t start = 0;
    while (start <= text.size()) {
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r')) ++start;
        size_t end = text.find(',', start);
        if (end == zSTRING::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        // An empty entry ends the whole list: "A,,B" creates only A.
        if (entry.empty()) break;
        const size_t colon = entry.find(':');
        // Without a colon the position is npos, and substr then takes the whole entry.
        zSTRING name = zSTRING(entry.substr(0, colon)).Upper();
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
        int amount = 1;
        if (colon != std::string::npos) {
            const long parsed = std::strtol(entry.c_str() + colon + 1, nullptr, 10);
            // Zero, negative or unreadable amounts become 1; large ones are capped before the cast
            // to int.
            amount = parsed > 0 ? static_cast<int>(std::min<long>(parsed, kMaxAmount)) : 1;
        }
        if (parser.IsInstanceOfClass(parser.FindSymbolIndex(name), "C_ITEM")) {
            if (auto* item = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, name))) {
                item->SetAmount(amount);
                Insert(item);
                // Drops the creation reference; Insert has arranged for the chest's own.
                item->Release();
            }
        }
        // After the last entry end equals the text's length, so start passes it and the loop
        // stops.
        start = end + 1;
    }
}

void oCMobContainer::WriteToArchive(zCArchiver& arc) {
    TakeBackFromScreen();
    oCMobLockable::WriteToArchive(arc);
    arc.WriteGroupBegin("Container");
    arc.WriteString("contains", contains);
    arc.WriteGroupEnd("Container");
    // Outside a savegame only the contains text is written, from which reading creates the items
    // anew.
    if (!arc.InSaveGame()) return;
    arc.WriteInt("NumOfEntries", static_cast<int>(items.size()));
    for (oCItem* item : items) arc.WriteObject(item);
}

void oCMobContainer::ReadFromArchive(zCArchiver& arc) {
    oCMobLockable::ReadFromArchive(arc);
    arc.ReadString("contains", contains);
    contains.MakeUpperCase();
    if (!arc.InSaveGame()) {
        CreateContents(contains);
        return;
    }
    // Items already held go first, so the saved ones replace them and do not add to them.
    ReleaseItems();
    int count = 0;
    zArcReadCount(arc, "NumOfEntries", count);
    // Bounds the loop even if the stored count is negative or far too large.
    count = std::clamp(count, 0, kMaxEntries);
    auto* world = GameWorld();
    // Read in list order, the list is kept newest first: the last read goes
    // to the back so the order comes back as it was written.
    zCObject* object = nullptr;
    for (int i = 0; i < count && zArcReadListObject(arc, object); ++i) {
        auto* item = zDYNAMIC_CAST<oCItem>(object);
        if (!item) {
            // An object that is not an item still carries the read's reference, which has to be
            // given back before going on.
            if (object) object->Release();
            continue;
        }
        items.push_back(item);  // the read's reference
        if (world) world->AddVobToLists(item);
    }
}

void oCMobContainer::HandleEventMessage(zCEventMessage* message, zCVob* source) {
    if (auto* msg = zDYNAMIC_CAST<oCMobMsg>(message)) {
        // flag chooses the move: set means left. The base class gets the message afterwards in any
        // case.
        if (msg->GetSubType() == oCMobMsg::EV_UNLOCK) Unlock(msg->GetNpc(), msg->flag);
        else if (msg->GetSubType() == oCMobMsg::EV_LOCK) Lock(msg->GetNpc());
    }
    oCMobInter::HandleEventMessage(message, source);
}

void oCMobContainer::Open(oCNpc* npc) {
    // Only a player gets a screen; for other characters the state change passes without one.
    if (locked || !npc || !npc->IsAnyPlayer()) return;
    npc->SetBodyStateBits(kBodyStateFlagInventory);
    if (!screen) {
        screen = new oCItemContainer();
        screen->SetName(GetFocusName());
        // The list runs newest first, so it is inserted from the back and the newest item goes in
        // last.
        for (auto it = items.rbegin(); it != items.rend(); ++it) screen->Insert(*it);
        // From here on the list follows the order the screen keeps.
        TakeBackFromScreen();
        screen->OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    }
    npc->OpenInventory(oCItemContainer::MODE_INVENTORY);
    screen->Activate();
}

void oCMobContainer::Close(oCNpc* npc) {
    // A null character is allowed; the screen is still closed and its contents kept.
    if (npc) {
        npc->AssignMoveLock(false);
        npc->CloseInventoryScreens();
    }
    if (!screen) return;
    // Has to come before the screen is closed and deleted, or changes made in it would be lost.
    TakeBackFromScreen();
    oCItemContainer* closing = screen;
    // The member is cleared first, so a call back into the chest during closing finds no screen
    // and does not delete it twice.
    screen = nullptr;
    closing->Close();
    delete closing;
}

void oCMobContainer::Reset() {
    if (state == 1) {
        if (zCModel* model = GetModel(); model && model->ResolveAniName("T_S1_2_S0") >= 0) {
            if (model->GetNumActiveAnis() > 1) model->StopAnisInLayers(2, 256);
            model->PlayAniByName("T_S1_2_S0");
        }
    }
    // The state is set directly, without OnEndStateChange, so Close does not run from here.
    state = stateTarget = 0;
    direction = 0;
}

void oCMobContainer::Destroy() {
    oCMobLockable::Destroy();
    TakeBackFromScreen();
    if (screen) screen->DeleteContents();
    oCWorld* world = GameWorld();
    const zVECTOR3 position = GetWorldPos();
    std::list<oCItem*> spilled;
    // The chest's list is empty before the first item enters the world, so nothing reached from
    // there sees an item in both places, and a second Destroy has none to spill.
    spilled.swap(items);
    for (oCItem* item : spilled) {
        if (world) {
            // Collision stays off while the item is put at the chest's own position. It returns,
            // along with physics, only if the place is free; otherwise the item lies there without
            // either.
            item->SetCollDet(false);
            item->SetWorldPos(position);
            world->InsertVob(item);
            if (item->IsPlaceFree(position)) {
                item->SetCollDet(true);
                item->EnablePhysics(true);
                item->PutToSleep(false);
                if (zCPhysicsBody* body = item->GetPhysicsBody()) {
                    body->SetGravityEnabled(true);
                    // Each axis gets a random whole speed from 0 to 299, so the items scatter.
                    body->SetVelocity(zVECTOR3(static_cast<float>(std::rand() % 300),
                                               static_cast<float>(std::rand() % 300),
                                               static_cast<float>(std::rand() % 300)));
                }
            }
        }
        // Gives up the list's reference; without a world the item is simply let go.
        item->Release();
    }
}

// ---- doors ------------------------------------------------------------------------------------------

oCMobDoor::oCMobDoor() { schemeName = "DOOR"; }

// Takes the side from the spot that was found; a search without a result keeps the earlier side.
oTMobSpot* oCMobDoor::SearchFreePosition(oCNpc* npc, float maxDistance) {
    oTMobSpot* spot = oCMobInter::SearchFreePosition(npc, maxDistance);
    // A question only does not turn the door to the side found.
    if (spot && !IsProbing()) addName = SpotSide(spot->nodeName);
    return spot;
}

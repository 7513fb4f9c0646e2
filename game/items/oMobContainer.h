// Lockable interactive objects, chests and doors.
//
// oCMobLockable adds a lock to an interactive object: the locked flag, the
// script instance of its key and a lock-pick combination of left and right
// moves ("LRRL") that a character with lock picks and the talent enters with
// the turn keys. oCMobContainer (a chest) keeps a list of items, made from a
// contents text in world files and kept as the very items in savegames,
// shown on an item screen while the player has it open and spilled into the
// world when it is destroyed. oCMobDoor tells its front from its back by the
// spot a character uses.
#pragma once

#include "engine/script/zScriptBlock.h"
#include "game/items/oMobInter.h"

#include <cstdint>
#include <list>

class oCItem;
class oCItemContainer;

class oCMobLockable : public oCMobInter {
    zCLASS_DECLARATION(oCMobLockable)
    friend struct oCMobLockableTestAccess;

public:
    // Lock-pick talent and the attribute a wrong move is tested against.
    static constexpr int kTalentPickLock = 5;
    static constexpr int kAttributeDexterity = 5;

    oCMobLockable() = default;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right) override;
    bool CanInteractWith(oCNpc* npc) override;
    bool CanChangeState(oCNpc* npc, int from, int to) override;
    void OnEndStateChange(oCNpc* npc, int from, int to) override;

    bool IsLocked() const { return locked; }
    virtual void SetLocked(bool on) { locked = on; }
    const zSTRING& GetKeyInstance() const { return keyInstance; }
    virtual void SetKeyInstance(const zSTRING& name) { keyInstance = name; }
    const zSTRING& GetPickLockStr() const { return pickLockStr; }
    virtual void SetPickLockStr(const zSTRING& text) { pickLockStr = text; }
    // Open and close the object's screen (chests); nothing here.
    virtual void Open(oCNpc* npc) { (void)npc; }
    virtual void Close(oCNpc* npc) { (void)npc; }
    // With the key: locks (nothing without it or when locked already).
    virtual void Lock(oCNpc* npc);
    // With the key it opens; with the talent and a lock pick one move of
    // the combination is entered (left or right); otherwise "G_NOKEY" runs.
    virtual void Unlock(oCNpc* npc, bool left);
    // One move ('L' or 'R'); true when it was the next move of the
    // combination. A wrong move starts the combination over.
    virtual bool PickLock(oCNpc* npc, char move);

    bool IsPickedOpen() const { return pickedOpen; }
    unsigned GetPickProgress() const { return pickProgress; }
    // The access answer's script function for a locked object the character
    // may not open ("PLAYER_MOB_MISSING_KEY" and the like).
    const char* MissingAccessFunction(oCNpc* npc) const;
    // Whether the character carries an item of that instance.
    static bool Carries(oCNpc* npc, const zSTRING& instance);
    // [GAME] pickLockScramble as kept for the program run (values below 2
    // count as 0).
    static int ScrambleSetting();
    // Permutes the combination when the setting allows its length.
    void ScrambleCombination(int setting);

    // What script code sees of the object when an instance is bound to it
    // (the lock-pick function's SELF): no members, the object as owner.
    static const char scriptKind;
    zCScriptBlock* GetScriptBlock() { return &scriptBlock; }

private:
    static int s_scrambleSetting;  // -1: not read yet

protected:
    void WriteLockSection(zCArchiver& arc);
    void ReadLockSection(zCArchiver& arc);
    // "G_PICKLOCK" (success, broken) with SELF bound to the object.
    void CallPickLockHook(int success, int broken);
    // A wrong move: the pick breaks when the character's dexterity is below
    // a roll of 1..100; a broken pick uses up one lock pick. True when it broke.
    bool BreakTest(oCNpc* npc);
    void PlayOwnAni(const zSTRING& name);
    void PlayCharacterAni(oCNpc* npc, const zSTRING& name);

    bool locked = false;
    bool pickedOpen = false;
    unsigned pickProgress = 0;  // correct moves entered so far (not archived)
    zSTRING keyInstance;
    zSTRING pickLockStr;
    zCScriptBlock scriptBlock{0, this, &scriptKind};
};

class oCMobContainer : public oCMobLockable {
    zCLASS_DECLARATION(oCMobContainer)
public:
    // Items a savegame may give one chest.
    static constexpr int kMaxEntries = 4096;
    // Pieces one contents entry may ask for.
    static constexpr int kMaxAmount = 1000000;

    oCMobContainer();
    ~oCMobContainer() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void Reset() override;
    void Destroy() override;

    // Puts the item at the front of the chest's list (one reference) and
    // takes it out of the game world's lists.
    virtual void Insert(oCItem* item);
    // Takes `amount` pieces: the item itself when that is all of it, else a
    // new item of the instance holding them; null for an item not here.
    virtual oCItem* Remove(oCItem* item, int amount);
    // The very item leaves the chest and goes back to the game world's lists.
    virtual void RemoveAll(oCItem* item);
    // Items from a text "INSTANCE:amount, INSTANCE, ..." (amount 1 when
    // missing or not positive); unknown names are skipped.
    virtual void CreateContents(const zSTRING& text);
    // The sum of the amounts of the chest's items of that script instance.
    int CountItems(int instanceIndex) const override;
    void Open(oCNpc* npc) override;
    void Close(oCNpc* npc) override;

    // Newest first.
    const std::list<oCItem*>& GetItems() const;
    const zSTRING& GetContains() const { return contains; }
    void SetContains(const zSTRING& text) { contains = text; }
    // The screen while the player has the chest open, else null.
    oCItemContainer* GetScreen() const { return screen; }

private:
    void ReleaseItems();
    // The screen's list (the player may have moved items) becomes the
    // chest's list again.
    void TakeBackFromScreen() const;

    zSTRING contains;
    oCItemContainer* screen = nullptr;  // owned
    mutable std::list<oCItem*> items;  // one reference each
};

class oCMobDoor : public oCMobLockable {
    zCLASS_DECLARATION(oCMobDoor)
public:
    oCMobDoor();

    zSTRING GetSchemeName() override { return schemeName + "_" + addName; }
    oTMobSpot* SearchFreePosition(oCNpc* npc, float maxDistance) override;
    void Open(oCNpc* npc) override { (void)npc; }
    void Close(oCNpc* npc) override { (void)npc; }

    const zSTRING& GetAddName() const { return addName; }

private:
    zSTRING addName = "FRONT";
};

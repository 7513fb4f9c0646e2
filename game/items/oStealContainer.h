// The containers that show another NPC's items beside the player's
// inventory, and the one process-wide plunder session.
//
// oCStealContainer lists the very item objects of its owner (each with one
// extra reference), so that taking part of a stack lowers the owner's stack
// and taking all of it leaves the owner's inventory. Every taking is a roll
// against the thief's pickpocket talent; a failed roll or an attempt on an
// equipped item ends the session with the victim's reaction. The trade
// screen shows a trader's goods through it. oCNpcContainer shows what can be
// plundered from a dead or unconscious NPC, taken freely.
#pragma once

#include "game/items/oItemContainer.h"

class oCNpc;
class oCNpcContainer;
class oCStealContainer;

// The plunder or steal session: at most one runs.
struct oTPlunderSession {
    enum Mode : int {
        MODE_NONE,
        MODE_PLUNDER,
        MODE_STEAL
    };
    oCNpc* target = nullptr;  // no reference; null while no session runs
    int mode = MODE_NONE;
    float checkTimer = 0.0f;  // ms until the next theft notice; never reset
    oCStealContainer* stealContainer = nullptr;  // not owned
    oCNpcContainer* plunderContainer = nullptr;  // owned
};

class oCStealContainer : public oCItemContainer {
    friend struct oCStealContainerTestAccess;

public:
    // Pickpocket talent.
    static constexpr int kTalentPickpocket = 6;
    // Item flag of items nobody gives away.
    static constexpr uint32_t kItemFlagNotGiven = 0x10;

    oCStealContainer();
    ~oCStealContainer() override;

    int HandleInput(int key) override;
    virtual void SetOwner(oCNpc* npc);
    oCNpc* GetOwner() const { return owner; }
    // Refills the list from the owner's inventory.
    virtual void CreateList();
    // Taking a whole stack also takes it out of the owner's inventory.
    oCItem* RemoveItem(oCItem* item, int amount) override;

    // The process-wide session.
    static oTPlunderSession& Session();
    // A roll of 0..99 from the C library's random numbers.
    static int Roll();
    // Deletes containers whose deletion waited for the key dispatch to end.
    static void DeleteDeferred();
    static void DeleteLater(oCItemContainer* container);
    // An NPC goes away (it is being deleted): containers showing its items
    // forget it, and a session over it ends, its screens closed; so do a
    // trade and a conversation it takes part in.
    static void ForgetNpc(const oCNpc* npc);
    // The NPC dies or breaks off what it does: a session it runs as the
    // thief (the player) ends, without a reaction. Other NPCs leave it be.
    static void EndSessionOfThief(oCNpc* npc);

protected:
    // Takes the step or the whole selected stack for the player; true when
    // something was taken.
    bool TakeSelected(int& step);
    // Whether the item may be shown: not equipped, not flagged 0x10.
    static bool Listable(const oCItem* item);
    void FillFromOwner(bool skipCurrency);

    oCNpc* owner = nullptr;  // not owned

private:
    static int (*s_randomSource)();  // null: the C library's
};

class oCNpcContainer : public oCStealContainer {
public:
    int HandleInput(int key) override;
    void CreateList() override;
};

// oCSpellBook: the spells a character can cast, each paired with the item
// (rune or scroll) that carries it, the key slots 1 to 7 through which the
// player selects them, the selection and the spell circle, a ring of the
// spell items shown around the caster that turns when the selection moves.
// The owning NPC creates and deletes it; it is rebuilt from the spell items.
#pragma once

#include "engine/foundation/zAlgebra.h"

#include <vector>

class oCItem;
class oCNpc;
class oCSpell;
class zCVob;
class zCModel;
class zCWorld;
class zCViewCamera;

class oCSpellBook {
public:
    static constexpr int kMaxSpells = 7;
    // The answer for an item or key the book does not hold.
    static constexpr int kNoKey = 0x7F35;
    static constexpr float kCircleRadius = 90.0f;
    static constexpr float kAnimMillis = 250.0f;
    static constexpr float kOpenDelayMillis = 2000.0f;
    enum AnimState : int {
        ANIM_IDLE = 0,
        ANIM_TURN = 1,
        ANIM_OPEN = 2,
        ANIM_CLOSE = 3
    };

    oCSpellBook() = default;
    ~oCSpellBook();
    oCSpellBook(const oCSpellBook&) = delete;
    oCSpellBook& operator=(const oCSpellBook&) = delete;

    // The owner (normally an NPC); the circle stands 10 units above the top
    // of its bounding box.
    void SetOwner(zCVob* vob);
    zCVob* GetOwner() const { return owner; }
    zCModel* GetOwnerModel() const { return ownerModel; }
    float GetCircleHeight() const { return circleHeight; }

    // ---- spells and items ------------------------------------------------------------------
    // Adds the spell of a spell item (one reference on the item) in the
    // preset key slot when it is free, else the lowest free one. 0 when the
    // book is full or already holds the item.
    int InsertSpellItem(oCItem* item);
    // Frees the item's key slot and drops spell and item; 0 when absent.
    int RemoveSpellItem(oCItem* item);
    oCSpell* CreateSpell(int number);
    // The key slot for the next insertion: only 1 to 7 are taken.
    void SetPresetKey(int key);
    int GetPresetKey() const { return presetKey; }
    int GetNumSpells() const { return static_cast<int>(spells.size()); }
    unsigned GetKeyMask() const { return keyMask; }
    oCSpell* GetSpellByItem(const oCItem* item, int& index) const;
    oCItem* GetItemBySpell(const oCSpell* spell) const;
    oCSpell* GetSpellByKey(int key) const;
    oCItem* GetItemByKey(int key) const;
    int GetKeyByItem(const oCItem* item) const;
    // One-based position of the spell with the key; 0 when the key is free.
    int GetPositionOfKey(int key) const;
    oCSpell* GetSpell(int index) const;
    oCItem* GetItem(int index) const;

    // ---- selection and the circle ----------------------------------------------------------
    oCSpell* GetSelectedSpell() const;
    oCItem* GetSelectedItem() const;
    int GetSelectedIndex() const { return selectedIndex; }
    void Open(int showCircle);
    void StartClose(int flag);
    void SetOpen(int open);
    void NextSpell();
    void PreviousSpell();
    void SetSelection(int index);
    void StowSpell(int index);
    void StowSelectedSpell();
    int IsBusy() const { return busy; }
    // Every spell forgets its caster and targets (the owner leaves the world).
    void ReleaseTargets();
    void Update();

    bool IsOpen() const { return bookOpen != 0; }
    bool IsCircleShown() const { return circleShown != 0; }
    int GetAnimState() const { return animState; }
    float GetAngleStep() const { return angleStep; }
    float GetOpenDelay() const { return openDelay; }
    int IsEffectOpened() const { return effectOpened; }
    // Where the item at the angle (degrees) stands on the circle.
    zVECTOR3 CirclePosition(float angle) const;
    // The angle of item i while the circle stands still.
    float RestAngle(int index) const;

    // The texts the circle shows beside its items, at screen pixels: the
    // spell's key (the number key that selects it), the item's name while
    // message output is on, and the amount of a scroll.
    struct Label {
        zSTRING text;
        float x = 0.0f;
        float y = 0.0f;
    };
    std::vector<Label> CircleLabels(const zCViewCamera& camera) const;

    // ---- casting ---------------------------------------------------------------------------
    void Setup(zCVob* caster, zCVob* target, int force);
    int Invest();
    void Cast();
    // A piece of a spell item used up by casting, out of the inventory: it
    // leaves the world and its lists.
    static void DiscardUsedItem(oCItem* item);

    // The readied spell's status; -1 without a selected spell.
    int GetSelectedSpellState() const;
    bool HasSelectedSpell() const { return GetSelectedSpell() != nullptr; }

private:
    oCNpc* OwnerNpc() const;
    void PlaceEffect(int index, const zVECTOR3& position);
    void ShowItemVisual(int index);
    void RemoveEffectFromWorld(oCSpell* spell);
    void InsertEffectIntoWorld(oCSpell* spell);
    void FollowHand();
    // While the circle is out every item takes the owner's rotation.
    void AlignEffectsToOwner();
    static void DrawCircleLabels(const std::vector<Label>& labels);
    void MoveItems(float fromCentre);
    bool DoOpen();
    bool DoClose();
    bool DoMove();
    float StepAnimTime();

    std::vector<oCSpell*> spells;  // one reference each
    std::vector<oCItem*> spellItems;  // one reference each, parallel to spells
    zCWorld* world = nullptr;
    zCVob* owner = nullptr;
    zCModel* ownerModel = nullptr;
    int selectedIndex = 0;
    float circleHeight = 90.0f;
    int closeFlag = 0;
    int busy = 0;
    int bookOpen = 0;
    float angleStep = 0.0f;
    int animState = ANIM_IDLE;
    int circleShown = 0;
    float openDelay = 0.0f;
    int effectOpened = 0;
    float turnAngle = 0.0f;
    float animTime = 0.0f;
    zVECTOR3 circleCentre{0, 0, 0};
    int presetKey = 0;
    unsigned keyMask = 0;
};

// oCSpellBook: the spells an NPC can cast, each with the item that carries
// it, and the circle the spells are shown on. Every NPC with mana owns one;
// the NPC creates and deletes it and tells it its owner. So far: the owner,
// the circle's height above the owner and the selection.
#pragma once

class zCVob;
class zCModel;

class oCSpellBook {
public:
    oCSpellBook() = default;
    oCSpellBook(const oCSpellBook&) = delete;
    oCSpellBook& operator=(const oCSpellBook&) = delete;

    // The owner (normally an NPC); the circle stands 10 units above the top
    // of its bounding box.
    void SetOwner(zCVob* vob);
    zCVob* GetOwner() const { return owner; }
    zCModel* GetOwnerModel() const { return ownerModel; }
    float GetCircleHeight() const { return circleHeight; }
    int GetSelectedIndex() const { return selectedIndex; }

private:
    zCVob* owner = nullptr;
    zCModel* ownerModel = nullptr;
    int selectedIndex = 0;
    float circleHeight = 90.0f;
};

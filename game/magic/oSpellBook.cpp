/*
 * Keeps a character's castable spells beside the items that carry them, in two lists where equal
 * positions belong together. Stowing a spell or casting it with success puts a new object of the
 * same number into its slot, so a spell pointer has to be fetched again afterwards. The selection,
 * bookOpen and circleShown decide which effects are in the world and where they stand. With the
 * circle out, opening, closing and turning merely start an animation; Update must then run every
 * frame to move the effects and finish it. Cast also uses up stackable items and removes the spell
 * with the last piece.
 */
#include "game/magic/oSpellBook.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr float kPi = 3.14159265358979f;

bool ValidKey(int key) { return key >= 1 && key <= oCSpellBook::kMaxSpells; }
// Key 1 gives bit 0, key 3 gives 1 << 2 = 4 and key 7 gives 64. The key must already lie in 1 to
// 7: 0 or kNoKey would be an invalid shift.
unsigned KeyBit(int key) { return 1u << (key - 1); }

}  // namespace

// ---- construction and ownership ------------------------------------------------------------

oCSpellBook::~oCSpellBook() {
    // A spell is stopped while the book still holds its reference, since Release may delete it.
    for (oCSpell* spell : spells) {
        spell->Stop();
        spell->Release();
    }
    for (oCItem* item : spellItems) item->Release();
}

// A null owner clears the model but leaves world and circleHeight as they were.
void oCSpellBook::SetOwner(zCVob* vob) {
    owner = vob;
    ownerModel = nullptr;
    if (!vob) return;
    world = vob->GetHomeWorld();
    ownerModel = zDYNAMIC_CAST<zCModel>(vob->GetVisual());
    const zTAlignedBox3D box = vob->GetBBox3DWorld();
    // Stored relative to the owner's position, because CirclePosition adds it back: a box top at
    // 190 with the owner at y = 100 gives 100.
    circleHeight = box.maxs.y - vob->GetWorldPos().y + 10.0f;
}

oCNpc* oCSpellBook::OwnerNpc() const { return zDYNAMIC_CAST<oCNpc>(owner); }

// ---- spells and items ----------------------------------------------------------------------

oCSpell* oCSpellBook::CreateSpell(int number) { return new oCSpell(number); }

int oCSpellBook::InsertSpellItem(oCItem* item) {
    // A refused item leaves presetKey standing for the next attempt.
    if (!item || GetNumSpells() >= kMaxSpells || GetKeyByItem(item) != kNoKey) return 0;
    // The preset counts for one insertion; it is cleared even if its slot turns out to be taken.
    int key = presetKey;
    presetKey = 0;
    // A taken or invalid preset falls back to the lowest free slot, so two
    // spells never share a key.
    if (!ValidKey(key) || (keyMask & KeyBit(key))) {
        // With keys 1 and 3 taken (mask binary 101) the search stops at key 2.
        key = 1;
        while (key <= kMaxSpells && (keyMask & KeyBit(key))) ++key;
    }
    oCSpell* spell = CreateSpell(item->GetSpell());
    spell->SetKeyNo(key);
    keyMask |= KeyBit(key);
    // This reference is the book's own, given back in RemoveSpellItem or the destructor. The spell
    // needs none, as the list takes over the one it was created with.
    item->AddReference();
    spells.push_back(spell);
    spellItems.push_back(item);
    return 1;
}

int oCSpellBook::RemoveSpellItem(oCItem* item) {
    int index = kNoKey;
    oCSpell* spell = GetSpellByItem(item, index);
    if (!spell) return 0;
    if (ValidKey(spell->GetKeyNo())) keyMask &= ~KeyBit(spell->GetKeyNo());
    const auto at = static_cast<size_t>(index);
    // The last pair fills the gap in both lists, which keeps them parallel but changes positions:
    // removing index 0 of three moves the pair from index 2 to 0.
    spells[at] = spells.back();
    spellItems[at] = spellItems.back();
    spells.pop_back();
    spellItems.pop_back();
    // The effect is reached through the spell, so it leaves the world before the spell is stopped
    // and released.
    RemoveEffectFromWorld(spell);
    spell->Stop();
    spell->Release();
    // This may be the item's last reference; a caller that goes on using the item must hold one
    // itself, as Cast does.
    item->Release();
    if (selectedIndex >= GetNumSpells()) selectedIndex = 0;
    return 1;
}

void oCSpellBook::SetPresetKey(int key) {
    if (ValidKey(key)) presetKey = key;
}

// On a miss the result is null and index becomes kNoKey, so index may be used only after testing
// the spell.
oCSpell* oCSpellBook::GetSpellByItem(const oCItem* item, int& index) const {
    for (size_t i = 0; i < spellItems.size(); ++i)
        if (spellItems[i] == item) {
            index = static_cast<int>(i);
            return spells[i];
        }
    index = kNoKey;
    return nullptr;
}

oCItem* oCSpellBook::GetItemBySpell(const oCSpell* spell) const {
    for (size_t i = 0; i < spells.size(); ++i)
        if (spells[i] == spell) return spellItems[i];
    return nullptr;
}

oCSpell* oCSpellBook::GetSpellByKey(int key) const {
    for (oCSpell* spell : spells)
        if (spell->GetKeyNo() == key) return spell;
    return nullptr;
}

// An unknown key yields a null spell, which matches no entry, so the answer is null as well.
oCItem* oCSpellBook::GetItemByKey(int key) const { return GetItemBySpell(GetSpellByKey(key)); }

int oCSpellBook::GetKeyByItem(const oCItem* item) const {
    int index = kNoKey;
    const oCSpell* spell = GetSpellByItem(item, index);
    return spell ? spell->GetKeyNo() : kNoKey;
}

int oCSpellBook::GetPositionOfKey(int key) const {
    if (!ValidKey(key) || !(keyMask & KeyBit(key))) return 0;
    for (size_t i = 0; i < spells.size(); ++i)
        if (spells[i]->GetKeyNo() == key) return static_cast<int>(i) + 1;
    return 0;
}

// The range test also covers the selection, which can point past the list when the book is empty
// or SetSelection was given such an index.
oCSpell* oCSpellBook::GetSpell(int index) const {
    return index >= 0 && index < GetNumSpells() ? spells[static_cast<size_t>(index)] : nullptr;
}

oCItem* oCSpellBook::GetItem(int index) const {
    return index >= 0 && index < GetNumSpells() ? spellItems[static_cast<size_t>(index)] : nullptr;
}

oCSpell* oCSpellBook::GetSelectedSpell() const { return GetSpell(selectedIndex); }
oCItem* oCSpellBook::GetSelectedItem() const { return GetItem(selectedIndex); }

int oCSpellBook::GetSelectedSpellState() const {
    const oCSpell* spell = GetSelectedSpell();
    return spell ? spell->GetSpellStatus() : -1;
}

// ---- effects in the world -----------------------------------------------------------------

void oCSpellBook::InsertEffectIntoWorld(oCSpell* spell) {
    oCVisualFX* fx = spell ? spell->GetEffect() : nullptr;
    // An effect that already has a home world is left alone, so callers can repeat this without
    // inserting it twice.
    if (fx && world && !fx->GetHomeWorld()) world->InsertVob(fx);
}

void oCSpellBook::RemoveEffectFromWorld(oCSpell* spell) {
    oCVisualFX* fx = spell ? spell->GetEffect() : nullptr;
    if (fx && fx->GetHomeWorld()) fx->GetHomeWorld()->DetachVob(fx);
}

void oCSpellBook::ShowItemVisual(int index) {
    oCSpell* spell = GetSpell(index);
    oCItem* item = GetItem(index);
    oCVisualFX* fx = spell ? spell->GetEffect() : nullptr;
    if (!fx || !item) return;
    if (!item->GetVisual()) item->EnsureVisual();
    if (item->GetVisual()) fx->SetVisual(item->GetVisual());
}

void oCSpellBook::PlaceEffect(int index, const zVECTOR3& position) {
    oCSpell* spell = GetSpell(index);
    oCVisualFX* fx = spell ? spell->GetEffect() : nullptr;
    if (!fx) return;
    // Collision goes off before the move, so that an effect being shown does not hit what it is
    // moved through.
    fx->SetCollDet(false);
    fx->SetWorldPos(position);
}

zVECTOR3 oCSpellBook::CirclePosition(float angle) const {
    if (!owner) return circleCentre;
    const zVECTOR3 forward = owner->GetForwardDir();
    const float radians = angle * kPi / 180.0f;
    const float c = std::cos(radians), s = std::sin(radians);
    zVECTOR3 at = owner->GetWorldPos();
    // Turns the owner's forward direction about the vertical axis. Facing +z, angle 0 lies 90
    // units ahead at +z and angle 90 lies 90 units along +x.
    at.x += kCircleRadius * (forward.x * c + forward.z * s);
    at.z += kCircleRadius * (-forward.x * s + forward.z * c);
    float b = angle;
    if (b > 180.0f) b -= 360.0f;
    else if (b < -180.0f) b += 360.0f;
    // The ring tilts down towards the back: after wrapping to -180 to 180, an item at 0 degrees
    // keeps the full height, one at 90 stands 25 units lower and one at 180 stands 50 lower.
    at.y += circleHeight - 0.2777778f * static_cast<float>(std::abs(static_cast<int>(b)));
    return at;
}

// The selected item rests at 0, in front. With a step of 90 and index 1 selected, index 0 rests at
// -90 and index 3 at 180.
float oCSpellBook::RestAngle(int index) const { return static_cast<float>(index - selectedIndex) * angleStep; }

// ---- opening, closing, turning ------------------------------------------------------------

void oCSpellBook::Open(int showCircle) {
    // The test for an empty book also protects the division by the number of spells below.
    if (circleShown || spells.empty()) return;
    world = owner ? owner->GetHomeWorld() : nullptr;
    // A spell already readied in the hand is replaced first, so the book opens with an unused one.
    if (bookOpen) StowSpell(selectedIndex);
    if (showCircle) {
        circleShown = 1;
        // Integer division gives whole degrees: four spells stand 90 apart, seven stand 51 apart.
        angleStep = static_cast<float>(360 / GetNumSpells());
        circleCentre = owner ? owner->GetWorldPos() : zVECTOR3(0, 0, 0);
        for (int i = 0; i < GetNumSpells(); ++i) {
            InsertEffectIntoWorld(spells[static_cast<size_t>(i)]);
            spells[static_cast<size_t>(i)]->ResetEffect();
            PlaceEffect(i, circleCentre);
            ShowItemVisual(i);
        }
        animTime = 0.0f;
        animState = ANIM_OPEN;
        busy = 1;
        effectOpened = 0;
        openDelay = kOpenDelayMillis;
        // circleShown is already set, so this clears bookOpen without stowing the selected spell
        // or taking its effect out of the world.
        SetOpen(0);
        return;
    }
    for (oCSpell* spell : spells) spell->ResetEffect();
    if (oCSpell* selected = GetSelectedSpell()) {
        InsertEffectIntoWorld(selected);
        selected->ResetEffect();
        if (owner) PlaceEffect(selectedIndex, owner->GetWorldPos());
        ShowItemVisual(selectedIndex);
    }
    busy = 0;
    effectOpened = 0;
    openDelay = 0.0f;
    SetOpen(1);
}

void oCSpellBook::SetOpen(int open) {
    // Without a world nothing happens; even bookOpen keeps its value.
    if (!world) return;
    if (!open && !circleShown && bookOpen && GetSelectedSpell()) {
        StowSpell(selectedIndex);
        // StowSpell ran with bookOpen still set and so put the new spell's effect into the world.
        // It is taken out here, through a newly fetched pointer.
        RemoveEffectFromWorld(GetSelectedSpell());
    }
    bookOpen = open;
    if (open && !circleShown && GetSelectedSpell()) {
        oCSpell* spell = GetSelectedSpell();
        InsertEffectIntoWorld(spell);
        spell->Setup(OwnerNpc(), nullptr, 0);
        FollowHand();
    }
}

void oCSpellBook::FollowHand() {
    oCSpell* spell = GetSelectedSpell();
    oCVisualFX* fx = spell ? spell->GetEffect() : nullptr;
    if (!fx || !owner) return;
    fx->SetWorldPos(owner->GetNodeWorldMatrix(zSTRING("ZS_RIGHTHAND")).GetPosition());
}

// A flag of 0 puts the circle away but keeps the selected spell ready in the hand; another value
// closes the book too. With the circle out, DoClose applies the flag once the animation ends.
void oCSpellBook::StartClose(int flag) {
    if (circleShown) {
        busy = 1;
        animState = ANIM_CLOSE;
        animTime = 0.0f;
        closeFlag = flag;
        return;
    }
    SetOpen(flag == 0);
}

void oCSpellBook::NextSpell() {
    if (!circleShown || animState != ANIM_IDLE || GetNumSpells() < 2) return;
    busy = 1;
    // Must come before the index changes, since it is the spell leaving the front that is
    // replaced. It also restarts the delay after which the new front effect opens.
    StowSpell(selectedIndex);
    // The selection moves at once while the items catch up: DoMove starts them one step back and
    // turns them by this angle.
    turnAngle = -angleStep;
    animState = ANIM_TURN;
    animTime = 0.0f;
    selectedIndex = selectedIndex + 1 >= GetNumSpells() ? 0 : selectedIndex + 1;
}

void oCSpellBook::PreviousSpell() {
    if (!circleShown || animState != ANIM_IDLE || GetNumSpells() < 2) return;
    busy = 1;
    StowSpell(selectedIndex);
    turnAngle = angleStep;
    animState = ANIM_TURN;
    animTime = 0.0f;
    selectedIndex = selectedIndex - 1 < 0 ? GetNumSpells() - 1 : selectedIndex - 1;
}

void oCSpellBook::SetSelection(int index) {
    oCNpc* npc = OwnerNpc();
    // An NPC outside magic fight mode just remembers the index; no spell is set up and no effect
    // moves.
    if (npc && npc->QueryFightMode() != oCNpc::NPC_WEAPON_MAG) {
        selectedIndex = index;
        return;
    }
    const bool inPhase = owner && owner->IsInMovementPhase();
    // A running movement phase is finished before effects are placed or set up, and started again
    // at the end.
    if (inPhase) owner->FinishMovementPhase();
    if (index != selectedIndex && GetSelectedSpell()) {
        StowSpell(selectedIndex);
        // With the book open, StowSpell has put the replacement into the world, where a deselected
        // spell has no place unless the circle shows it.
        if (!circleShown) RemoveEffectFromWorld(GetSelectedSpell());
    }
    selectedIndex = index;
    busy = 0;
    animState = ANIM_IDLE;
    if (!circleShown) {
        if (oCSpell* spell = GetSelectedSpell()) spell->Setup(npc, nullptr, 0);
    } else {
        // The items jump to their resting places; a direct selection plays no turn.
        for (int i = 0; i < GetNumSpells(); ++i) PlaceEffect(i, CirclePosition(RestAngle(i)));
    }
    if (inPhase) owner->StartMovementPhase();
}

// Swaps the spell for a new one of the same number, dropping whatever state the old one had
// gathered. Item, list position and selection stay; pointers to the old spell may be dead
// afterwards.
void oCSpellBook::StowSpell(int index) {
    if (!world || index < 0 || index >= GetNumSpells()) return;
    const auto at = static_cast<size_t>(index);
    oCSpell* old = spells[at];
    const int number = old->GetSpellIndex();
    // Read before the old effect goes, so that the new one can appear in the same place.
    const zVECTOR3 position = old->GetEffect() ? old->GetEffect()->GetWorldPos() : zVECTOR3(0, 0, 0);
    RemoveEffectFromWorld(old);
    // Stop hands back the key slot, which the new spell takes over; keyMask therefore needs no
    // change.
    const int key = old->Stop();
    old->Release();
    oCSpell* fresh = CreateSpell(number);
    fresh->SetKeyNo(key);
    spells[at] = fresh;
    ShowItemVisual(index);
    if (bookOpen || circleShown) {
        PlaceEffect(index, position);
        InsertEffectIntoWorld(fresh);
        effectOpened = 0;
        openDelay = kOpenDelayMillis;
    }
}

void oCSpellBook::ReleaseTargets() {
    for (oCSpell* spell : spells) spell->ReleaseTargets();
}

void oCSpellBook::StowSelectedSpell() {
    if (GetSelectedSpell()) StowSpell(selectedIndex);
}

// ---- the circle's animations --------------------------------------------------------------

float oCSpellBook::StepAnimTime() {
    // Runs from 0 to 1 in 250 ms and stops at 1, however long the frame. The sine eases both ends:
    // a quarter of the time gives about 0.15 of the way, half gives 0.5.
    animTime = std::min(1.0f, animTime + ztimer.frameMillis / kAnimMillis);
    return (std::sin(animTime * kPi - kPi / 2.0f) + 1.0f) / 2.0f;
}

bool oCSpellBook::DoOpen() {
    const float s = StepAnimTime();
    // The centre is read anew each frame, so the ring opens around an owner who moves meanwhile.
    if (owner) circleCentre = owner->GetWorldPos();
    for (int i = 0; i < GetNumSpells(); ++i)
        PlaceEffect(i, circleCentre + (CirclePosition(RestAngle(i)) - circleCentre) * s);
    return animTime >= 1.0f;
}

bool oCSpellBook::DoClose() {
    const float s = StepAnimTime();
    const zVECTOR3 home = owner ? owner->GetWorldPos() : circleCentre;
    for (int i = 0; i < GetNumSpells(); ++i) {
        const zVECTOR3 from = CirclePosition(RestAngle(i));
        PlaceEffect(i, from + (home - from) * s);
    }
    if (animTime < 1.0f) return false;
    for (oCSpell* spell : spells) RemoveEffectFromWorld(spell);
    if (closeFlag && GetSelectedSpell()) {
        StowSpell(selectedIndex);
        // circleShown is still set here, so StowSpell has inserted the new effect again after the
        // loop above removed them.
        RemoveEffectFromWorld(GetSelectedSpell());
    }
    animState = ANIM_IDLE;
    busy = 0;
    // Has to be cleared before SetOpen, which sets up the selected spell in the hand only when no
    // circle is shown.
    circleShown = 0;
    effectOpened = 0;
    openDelay = 0.0f;
    SetOpen(closeFlag == 0);
    return true;
}

bool oCSpellBook::DoMove() {
    const float s = StepAnimTime();
    // The selection has already moved, so d takes the items back to where they stood. For
    // NextSpell with a step of 90, d is -1 and the new front item goes from 90 degrees at s = 0 to
    // 0 at s = 1.
    const int d = turnAngle > 0.0f ? 1 : -1;
    for (int i = 0; i < GetNumSpells(); ++i)
        PlaceEffect(i, CirclePosition(static_cast<float>(i - selectedIndex - d) * angleStep + s * turnAngle));
    return animTime >= 1.0f;
}

void oCSpellBook::Update() {
    if (animState == ANIM_IDLE && !circleShown && !bookOpen) return;
    bool done = true;
    switch (animState) {
    case ANIM_OPEN: done = DoOpen(); break;
    case ANIM_CLOSE: done = DoClose(); break;
    case ANIM_TURN: done = DoMove(); break;
    default: break;
    }
    // A finished turn names the spell now in front.
    if (done && animState == ANIM_TURN && zCView::messageView)
        if (oCSpell* front = GetSelectedSpell()) zCView::messageView->AppendWrappedText(front->GetName() + "\n");
    if (done) animState = ANIM_IDLE;
    busy = done ? 0 : 1;
    if (bookOpen && GetSelectedSpell()) FollowHand();
    if (!circleShown) return;
    oCSpell* selected = GetSelectedSpell();
    // The delay runs only while the ring stands still and the effect is in the world: 2000 ms at
    // 20 ms a frame take 100 frames.
    if (animState == ANIM_IDLE && !effectOpened && selected && selected->GetEffect() &&
        selected->GetEffect()->GetHomeWorld()) {
        openDelay -= ztimer.frameMillis;
        if (openDelay <= 0.0f) {
            selected->Open();
            // Its keys switch on the collision it has in flight; on the
            // circle it hits nobody, its caster least of all.
            if (oCVisualFX* fx = selected->GetEffect()) fx->SetCollDet(false);
            effectOpened = 1;
        }
    }
    // Comes after the placing above, because it keeps the positions it finds and changes only the
    // rotation.
    AlignEffectsToOwner();
    if (zCViewCamera::activeCam) DrawCircleLabels(CircleLabels(*zCViewCamera::activeCam));
}

void oCSpellBook::AlignEffectsToOwner() {
    if (!owner) return;
    // The items on the circle stand as the owner stands, turned by -90
    // degrees about their own X axis (their forward along the owner's up);
    // their positions stay.
    zMATRIX4 aligned = owner->GetEffectiveMatrix();
    aligned.TurnAboutX(-90.0f);
    for (oCSpell* spell : spells) {
        oCVisualFX* fx = spell ? spell->GetEffect() : nullptr;
        if (!fx) continue;
        aligned.SetPosition(fx->GetWorldPos());
        fx->SetWorldMatrix(aligned);
        fx->RefreshBBoxFromVisual();
    }
}

std::vector<oCSpellBook::Label> oCSpellBook::CircleLabels(const zCViewCamera& camera) const {
    std::vector<Label> labels;
    const zMATRIX4& toCamera = camera.GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA);
    for (size_t i = 0; i < spells.size(); ++i) {
        oCVisualFX* fx = spells[i] ? spells[i]->GetEffect() : nullptr;
        if (!fx) continue;
        const zVECTOR3 at = toCamera * fx->GetWorldPos();
        if (!(at.z > 0.0f)) continue;  // behind the camera
        float x = 0.0f, y = 0.0f;
        camera.ProjectToScreen(at, x, y);
        // Key slot 1 is labelled 4 and slot 7 is labelled 10.
        labels.push_back({zSTRING(spells[i]->GetKeyNo() + 3), x - 20.0f, y - 20.0f});
        oCItem* item = spellItems[i];
        if (!item) continue;
        if (zCView::IsMessageOutputOn()) labels.push_back({item->GetDisplayName(), x, y - 50.0f});
        if (item->TestFlags(oCItem::ITEM_MULTI)) labels.push_back({zSTRING(item->GetAmount()), x + 20.0f, y + 20.0f});
    }
    return labels;
}

void oCSpellBook::DrawCircleLabels(const std::vector<Label>& labels) {
    zCView* view = zCView::screenView;
    if (!view || labels.empty()) return;
    int px = 0, py = 0, width = 0, height = 0;
    view->GetPixelRect(px, py, width, height);
    // Both sizes are divisors below. At a width of 1024 pixels, x = 256 becomes 2048 units.
    if (width <= 0 || height <= 0) return;
    // Screen pixels to the view's virtual units (8192 per side).
    for (const Label& label : labels)
        view->PrintChars(static_cast<int>(label.x * 8192.0f / static_cast<float>(width)),
                         static_cast<int>(label.y * 8192.0f / static_cast<float>(height)), label.text);
}

// ---- casting -------------------------------------------------------------------------------

void oCSpellBook::DiscardUsedItem(oCItem* item) {
    if (!item) return;
    // Leaving the lists and the world may drop their references; this one keeps the item alive
    // until the last step.
    item->AddReference();
    if (oCWorld* gameWorld = ogame ? ogame->AsGameWorld() : nullptr)
        if (gameWorld->IsListed(item)) gameWorld->RemoveVobFromLists(item);
    if (zCWorld* home = item->GetHomeWorld()) home->DetachVob(item);
    item->Release();
}

void oCSpellBook::Setup(zCVob* caster, zCVob* target, int force) {
    if (oCSpell* spell = GetSelectedSpell()) spell->Setup(caster, target, force);
}

int oCSpellBook::Invest() {
    oCSpell* spell = GetSelectedSpell();
    // Without a selected spell the answer is 0, the same value as STATUS_NO_TARGET.
    return spell ? spell->Invest() : 0;
}

void oCSpellBook::Cast() {
    oCSpell* spell = GetSelectedSpell();
    if (!spell) return;
    const auto at = static_cast<size_t>(selectedIndex);
    oCItem* item = spellItems[at];
    if (zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr) {
        const int self = parser->FindSymbolIndex("SELF");
        const int other = parser->FindSymbolIndex("OTHER");
        // SELF and OTHER must be bound before the script function runs; a missing caster or target
        // binds null.
        if (self >= 0)
            parser->BindInstanceAt(self, spell->GetCasterNpc() ? spell->GetCasterNpc()->GetScriptBlock() : nullptr);
        if (other >= 0)
            parser->BindInstanceAt(other, spell->GetTargetNpc() ? spell->GetTargetNpc()->GetScriptBlock() : nullptr);
        const int function = parser->FindSymbolIndex("SPELL_CAST_" + spell->GetObjectName());
        // The script counts levels from 1, so spell level 0 arrives as 1. It runs before the cast
        // itself, even if that then fails.
        if (function > 0) parser->CallScriptFunction(function, spell->GetLevel() + 1);
    }
    // Number, key and mana are read now, because the cast may change or replace the spell.
    const int number = spell->GetSpellIndex();
    const int key = spell->GetKeyNo();
    const int invested = spell->GetInvestedMana();
    // A piece is used up only from a stackable item and only if mana was invested.
    const bool counted = item && item->IsStackable() && invested > 0;
    const bool usedUp = counted && item->GetAmount() <= 1;

    // The spell leaves its slot while it casts: a transformation may close
    // the book of its caster.
    spell->AddReference();
    if (!spell->Cast()) {
        spell->Release();
        return;
    }
    // The cast may have shortened the list or refilled the slot. Only if this spell is still there
    // is the list's reference released and a new spell put in; the extra reference goes further
    // down.
    if (at < spells.size() && spells[at] == spell) {
        spell->Release();
        oCSpell* fresh = CreateSpell(number);
        fresh->SetKeyNo(key);
        spells[at] = fresh;
        // For the last piece no new effect is shown, since its slot is about to be removed.
        if (bookOpen && !usedUp) {
            InsertEffectIntoWorld(fresh);
            fresh->Setup(OwnerNpc(), nullptr, 0);
        }
    }
    spell->Release();
    if (!counted) return;
    // Five pieces become four and the work ends at the next line; one becomes 0 and the item is
    // removed below.
    item->SetAmount(std::max(0, item->GetAmount() - 1));
    if (item->GetAmount() > 0) return;
    // The last piece: it leaves the inventory (which takes its spell out of
    // the book) and the world's lists.
    oCNpc* npc = OwnerNpc();
    item->AddReference();
    if (npc) npc->WithdrawFromInventory(item, 1);
    // Finds nothing and returns 0 if the withdrawal already removed the spell; without an NPC
    // owner this call does the removal.
    RemoveSpellItem(item);
    DiscardUsedItem(item);
    item->Release();
    if (spells.empty()) {
        // With no spell left the NPC is told to put its weapon away; otherwise the first remaining
        // spell is selected and set up.
        if (npc)
            if (zCEventManager* events = npc->GetEventManager(0))
                events->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0), npc);
    } else {
        selectedIndex = 0;
        if (oCSpell* first = GetSelectedSpell()) first->Setup(OwnerNpc(), nullptr, 0);
    }
}

// The NPC side of spells: the spell book, the learned-spell bits, the
// selected spell's queries for the scripts and the spells acting on the NPC.
#include "engine/foundation/zTimer.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"

#include <algorithm>

// The list holds one reference per entry, taken in AddActiveSpell; each way out of the list gives
// it back.
oCNpc::ActiveSpellList::~ActiveSpellList() {
    for (oCSpell* spell : list) spell->Release();
    list.clear();
}

// The book is made on first need, so other methods must expect a null spellBook.
oCSpellBook* oCNpc::EnsureSpellBook() {
    if (!spellBook) {
        spellBook = new oCSpellBook();
        spellBook->SetOwner(this);
    }
    return spellBook;
}

void oCNpc::LearnSpell(int number) {
    // The learned set is read as a signed byte: with bit 7 set every number
    // from 8 on counts as learned already.
    const int32_t learned = static_cast<int8_t>(spells);
    // With spells at 5, number 2 gives 4 and returns as learned; number 1 gives 0 and raises
    // spells to 7. The shift uses the low five bits only, so 34 is tested like 2.
    if ((learned & static_cast<int32_t>(1u << (static_cast<unsigned>(number) & 31u))) > 0) return;
    EnsureSpellBook();
    // A number outside 0 to 7 has no bit to set, though the spell book has been created by then.
    if (number >= 0 && number < 8) spells = static_cast<uint8_t>(spells | (1u << number));
}

namespace {

// There is a selected spell only in magic fight mode and with a spell book; otherwise the queries
// below return -1 and the setter does nothing.
oCSpell* SelectedSpell(const oCNpc& npc) {
    if (npc.QueryFightMode() != oCNpc::NPC_WEAPON_MAG || !npc.QuerySpellBook()) return nullptr;
    return npc.QuerySpellBook()->GetSelectedSpell();
}

}  // namespace

void oCNpc::SetActiveSpellInfo(int value) {
    if (oCSpell* spell = SelectedSpell(*this)) spell->SetSpellInfo(value);
}

int oCNpc::QueryActiveSpellIndex() const {
    const oCSpell* spell = SelectedSpell(*this);
    return spell ? spell->GetSpellIndex() : -1;
}

int oCNpc::QueryActiveSpellCategory() const {
    const oCSpell* spell = SelectedSpell(*this);
    return spell ? spell->GetCategory() : -1;
}

int oCNpc::QueryActiveSpellLevel() const {
    const oCSpell* spell = SelectedSpell(*this);
    return spell ? spell->GetLevel() : -1;
}

bool oCNpc::HasAnySpell() const { return spellBook && spellBook->GetNumSpells() > 0; }

void oCNpc::AddActiveSpell(oCSpell* spell) {
    if (!spell) return;
    spell->AddReference();
    // New spells go to the front, so FindActiveSpell returns the latest of several with the same
    // number. Duplicates aren't filtered out.
    activeSpells.list.insert(activeSpells.list.begin(), spell);
}

oCSpell* oCNpc::FindActiveSpell(int number) const {
    for (oCSpell* spell : activeSpells.list)
        if (spell->GetSpellIndex() == number) return spell;
    return nullptr;
}

// Updates the spells and lets go of the finished ones. When a finished spell is a transform spell
// it returns true at once, and the spells behind it get no update in this call.
bool oCNpc::ProcessActiveSpells() {
    std::vector<oCSpell*>& list = activeSpells.list;
    for (size_t i = 0; i < list.size();) {
        oCSpell* spell = list[i];
        spell->UpdateActiveSpell();
        if (!spell->CanBeDeleted()) {
            ++i;
            continue;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        // Asked before Release, which may destroy the spell.
        const bool transform = spell->IsTransformSpell();
        spell->Release();
        if (transform) return true;
    }
    return false;
}

void oCNpc::RemoveActiveSpell(oCSpell* spell) {
    std::vector<oCSpell*>& list = activeSpells.list;
    const auto at = std::find(list.begin(), list.end(), spell);
    if (at == list.end()) return;
    // Removes one entry only; a spell added twice stays active once.
    list.erase(at);
    spell->Release();
}

void oCNpc::ReleaseSpellTargets() {
    if (spellBook) spellBook->ReleaseTargets();
    for (oCSpell* spell : activeSpells.list) spell->ReleaseTargets();
}

void oCNpc::RemoveAllActiveSpells() {
    std::vector<oCSpell*> old;
    // The member list is already empty when the first spell is released, so nothing a release sets
    // off can meet a half-cleared list.
    old.swap(activeSpells.list);
    for (oCSpell* spell : old) spell->Release();
}

void oCNpc::ProcessSpellBook() {
    if (spellBook) spellBook->Update();
}

void oCNpc::CloseSpellBook(bool atOnce) {
    if (spellBook) spellBook->StartClose(atOnce ? 1 : 0);
}

// oCNpcInventory: the NPC's item list and its packed text.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Null without a session or when its world is no game world. Methods that create items check this
// before they take anything out of the list or the packed text.
oCWorld* GameWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

zSTRING InstanceNameOf(int index) {
    if (!ogame || index < 0) return zSTRING();
    zCScriptSymbol* symbol = ogame->GetGameParser().GetSymbolByIndex(index);
    return symbol ? symbol->name : zSTRING();
}

int InstanceIndexOf(const zSTRING& name) { return ogame ? ogame->GetGameParser().FindSymbolIndex(name) : -1; }

// The decimal number at the start of text (up to the first non-digit),
// saturated at the largest int.
int ParseAmount(const char* text, size_t length) {
    // Wider than int so the step before the clamp cannot overflow: from INT_MAX, one more digit 9
    // gives 21474836479, which is cut back to INT_MAX. Text without a leading digit gives 0, and
    // "12E" gives 12.
    long long value = 0;
    for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(value);
}

}  // namespace

oCNpcInventory::~oCNpcInventory() { ClearInventory(); }

void oCNpcInventory::ClearInventory() {
    DeleteContents();
    packed.clear();
}

// ---- list ----------------------------------------------------------------------------------------------

oCItem* oCNpcInventory::Insert(oCItem* item) {
    // Returns the item that now carries the amount: the given one, or the listed stack it was
    // merged into. Callers compare the result with their item, or ask Contains, to learn which
    // happened. An item without a script instance is not listed and gives null.
    if (!item) return nullptr;
    // The caller's reference keeps the item while it leaves the world.
    item->AddReference();
    if (item->GetHomeWorld()) item->LeaveWorld();
    oCItem* result = nullptr;
    if (item->GetInstanceIndex() >= 0) {
        // A listed stack of 5 and a new one of 3 become the listed stack with 8, and the new
        // object stays out of the list. The test against the item itself keeps an already listed
        // stack from being added to its own amount.
        if (item->IsStackable())
            for (oCItem* listed : contents)
                if (listed != item && listed->GetInstanceIndex() == item->GetInstanceIndex()) {
                    listed->SetAmount(SaturatingAdd(listed->GetAmount(), item->GetAmount()));
                    DetachFromGameWorld(item);
                    result = listed;
                    break;
                }
        if (!result && Contains(item)) result = item;
        if (!result) {
            InsertSorted(item);
            CheckSelection();
            DetachFromGameWorld(item);
            result = item;
        }
    }
    item->Release();
    return result;
}

oCItem* oCNpcInventory::RemoveItem(oCItem* item, int amount) {
    if (!item) return nullptr;
    if (item->IsStackable()) return RemoveAmount(item, amount);
    const int index = IndexOf(item);
    return index < 0 ? nullptr : HandOutItem(Unlink(static_cast<size_t>(index)));
}

oCItem* oCNpcInventory::RemoveAmount(oCItem* item, int amount) {
    if (!item || amount <= 0) return nullptr;
    // Tries the very object first and, when it is not listed, goes on to another item of the same
    // instance. RemoveItem calls back into this method only for stackable items, so the two cannot
    // call each other without end.
    if (!item->IsStackable())
        if (oCItem* removed = RemoveItem(item, amount)) return removed;
    const int instance = item->GetInstanceIndex();
    // The first pass skips items marked ITEM_ACTIVE, the second takes them too, so an equipped
    // item goes only when no other of its instance is listed.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < contents.size(); ++i) {
            oCItem* listed = contents[i];
            if (listed->GetInstanceIndex() != instance) continue;
            if (pass == 0 && listed->TestFlags(oCItem::ITEM_ACTIVE)) continue;
            // Asking for 10 from a stack of 4 hands out the whole stack, so the caller must read
            // the amount of what it gets; other stacks are not added to make up the rest.
            if (amount >= listed->GetAmount()) return HandOutItem(Unlink(i));
            oCWorld* world = GameWorld();
            auto* part = world ? zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, instance)) : nullptr;
            if (!part) return nullptr;
            // Reached only once the new item exists, so a failed creation leaves the stack
            // untouched. Taking 3 from 10 leaves 7 listed and gives a new item of 3.
            listed->SetAmount(listed->GetAmount() - amount);
            part->SetAmount(amount);
            // The pointer is returned after Release, so the world's lists must hold the item
            // before that reference goes.
            world->AddVobToLists(part);
            part->Release();
            return part;
        }
    return nullptr;
}

// Drops the list's reference without handing the item out, which can destroy it; a caller that
// goes on using the item needs a reference of its own, as PackAll takes.
bool oCNpcInventory::Remove(oCItem* item) {
    const int index = IndexOf(item);
    if (!item || index < 0) return false;
    Unlink(static_cast<size_t>(index))->Release();
    return true;
}

oCItem* oCNpcInventory::RemoveByInstance(int instanceIndex, int amount) {
    if (instanceIndex < 0) return nullptr;
    if (oCItem* listed = FindByInstance(instanceIndex)) return RemoveAmount(listed, amount);
    oCItem* unpacked = UnpackInstance(InstanceNameOf(instanceIndex));
    return unpacked ? RemoveAmount(unpacked, amount) : nullptr;
}

oCItem* oCNpcInventory::RemoveByInstanceName(const zSTRING& instanceName, int amount) {
    return RemoveByInstance(InstanceIndexOf(instanceName), amount);
}

// Looks for one item or stack that holds the whole amount; separate listed stacks are not summed.
// The search can change the inventory, since a matching packed entry is unpacked on the way.
oCItem* oCNpcInventory::IsIn(int instanceIndex, int amount) {
    if (instanceIndex < 0) return nullptr;
    for (oCItem* listed : contents)
        if (listed->GetInstanceIndex() == instanceIndex && listed->GetAmount() >= amount) return listed;
    int packedAmount = 0;
    bool equipped = false;
    const zSTRING name = InstanceNameOf(instanceIndex);
    if (!FindPackedEntry(name, false, packedAmount, equipped)) return nullptr;
    oCItem* item = UnpackInstance(name);
    // Checked after unpacking because the entry may have merged into a listed stack: 3 listed and
    // 4 packed satisfy a request for 6 with the stack of 7. If the amount still falls short, the
    // entry stays unpacked.
    return item && item->GetAmount() >= amount ? item : nullptr;
}

oCItem* oCNpcInventory::IsInByName(const zSTRING& instanceName, int amount) {
    return IsIn(InstanceIndexOf(instanceName), amount);
}

oCItem* oCNpcInventory::FindSame(oCItem* item, int amount) const {
    return Contains(item) && item->GetAmount() >= amount ? item : nullptr;
}

oCItem* oCNpcInventory::FindByInstance(int instanceIndex) const {
    for (oCItem* item : contents)
        if (item->GetInstanceIndex() == instanceIndex) return item;
    return nullptr;
}

bool oCNpcInventory::CountsAsEmpty(bool ignoreArmor) const {
    return std::all_of(contents.begin(), contents.end(),
                       [ignoreArmor](const oCItem* item) { return ignoreArmor && CategoryOfItem(item) == INV_ARMOR; });
}

int oCNpcInventory::GetAmount(int instanceIndex) {
    if (instanceIndex < 0) return 0;
    // Every packed entry of the instance becomes one item, taken out of the
    // text in a single pass.
    if (GameWorld() && !packed.empty()) {
        const zSTRING name = InstanceNameOf(instanceIndex);
        std::string kept;
        int packedAmount = 0;
        bool any = false;
        size_t pos = 0;
        while (pos <= packed.size() && !name.empty()) {
            size_t end = packed.find(',', pos);
            if (end == std::string::npos) end = packed.size();
            const size_t colon = packed.find(':', pos);
            // The first colon must stand right behind the name, so a longer name is no match:
            // looking for "A" in "AB:3,A:2", the first entry is kept and the second adds 2.
            if (colon == pos + name.size() && packed.compare(pos, name.size(), name) == 0) {
                packedAmount = SaturatingAdd(packedAmount, ParseAmount(packed.c_str() + colon + 1, end - colon - 1));
                any = true;
            } else if (end > pos) {
                if (!kept.empty()) kept += ',';
                kept.append(packed, pos, end - pos);
            }
            pos = end + 1;
        }
        if (any) {
            packed = kept;
            MakeAndInsert(name, packedAmount);
        }
    }
    int total = 0;
    for (const oCItem* item : contents)
        if (item->GetInstanceIndex() == instanceIndex) total = SaturatingAdd(total, item->GetAmount());
    return total;
}

oCItem* oCNpcInventory::GetEntry(int position) {
    if (position < 0 || position >= GetEntryCount()) return nullptr;
    // Positions run through the list first, then through the packed text. Asking for a packed
    // position unpacks that entry, so later positions can shift: with 3 listed, position 3 asks
    // for packed entry 0; once that is listed as a fourth item, position 4 asks for entry 0 again.
    if (position < GetNumItems()) return contents[static_cast<size_t>(position)];
    zSTRING name;
    if (!GetPackedInstanceName(position - GetNumItems(), name)) return nullptr;
    return UnpackInstance(name);
}

// ---- packed text ---------------------------------------------------------------------------------------

int oCNpcInventory::CountPackedEntries() const {
    return static_cast<int>(std::count(packed.begin(), packed.end(), ':'));
}

bool oCNpcInventory::GetPackedInstanceName(int k, zSTRING& instanceName) const {
    instanceName.clear();
    if (k < 0) return false;
    size_t start = 0;
    // Positions 0 and 1 both name the first entry; k >= 2 the entry after the
    // (k-1)-th comma.
    for (int comma = 1; comma < k; ++comma) {
        const size_t found = packed.find(',', start);
        if (found == std::string::npos) return false;
        start = found + 1;
    }
    while (start < packed.size() && packed[start] == ',') ++start;
    // For "A:1,B:2,C:3" and k = 2 one comma is passed and the search starts at B, giving "B"; k =
    // 3 gives "C".
    const size_t colon = packed.find(':', start);
    if (colon == std::string::npos) return false;
    instanceName = packed.substr(start, colon - start);
    return !instanceName.empty();
}

bool oCNpcInventory::FindPackedEntry(const zSTRING& instanceName, bool remove, int& amount, bool& equipped) {
    amount = 0;
    equipped = false;
    if (instanceName.empty()) return false;
    const size_t length = instanceName.size();
    // A hit inside a longer name is passed over: for "RING" in "GOLDRING:1,RING:2" the hit at 4
    // follows a D, so the one at 11 counts.
    size_t pos = packed.find(instanceName);
    // Only a whole name counts: at the start or after a comma, followed by a colon.
    while (pos != std::string::npos &&
           !((pos == 0 || packed[pos - 1] == ',') && pos + length < packed.size() && packed[pos + length] == ':'))
        pos = packed.find(instanceName, pos + 1);
    if (pos == std::string::npos) return false;
    const size_t valueStart = pos + length + 1;
    size_t end = packed.find(',', valueStart);
    if (end == std::string::npos) end = packed.size();
    amount = ParseAmount(packed.c_str() + valueStart, end - valueStart);
    // A missing E gives npos, the largest value, which is never below end; an E in a later entry's
    // name also lies behind end.
    equipped = packed.find('E', valueStart) < end;
    if (remove) {
        if (end < packed.size()) packed.erase(pos, end + 1 - pos);  // with the comma after it
        else if (pos > 0) packed.erase(pos - 1, end - pos + 1);  // the last: with the comma before it
        else packed.erase(pos, end - pos);
    }
    return true;
}

oCItem* oCNpcInventory::MakeAndInsert(const zSTRING& instanceName, int amount) {
    oCWorld* world = GameWorld();
    if (!world) return nullptr;
    auto* item = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, instanceName));
    if (!item) return nullptr;
    item->SetAmount(amount);
    // Insert may merge the new item into a listed stack, so the result, not the local item, is
    // what stays valid after Release.
    oCItem* result = Insert(item);
    item->Release();
    return result;
}

oCItem* oCNpcInventory::UnpackInstance(const zSTRING& instanceName) {
    int amount = 0;
    bool equipped = false;
    // Without a game world no item can be made: the entry stays.
    if (!GameWorld() || !FindPackedEntry(instanceName, true, amount, equipped)) return nullptr;
    return MakeAndInsert(instanceName, amount);
}

void oCNpcInventory::PackAll(bool includeEquipped) {
    std::string text;
    const std::vector<oCItem*> list = contents;
    for (oCItem* item : list) {
        if (!item) continue;
        const bool active = item->TestFlags(oCItem::ITEM_ACTIVE);
        if (active && !includeEquipped) continue;
        if (!text.empty()) text += ',';
        // An entry reads name, colon, amount and, for an equipped item, an E: 5 pieces of an
        // equipped item NAME become "NAME:5E".
        text += item->GetInstanceName();
        text += ':';
        text += std::to_string(item->GetAmount());
        if (active) text += 'E';
        // The item leaves the list and the game world's lists and is released.
        item->AddReference();
        Remove(item);
        if (oCWorld* world = GameWorld()) world->RemoveVobFromLists(item);
        item->Release();
    }
    while (!packed.empty() && packed.back() == ',') packed.pop_back();
    if (!packed.empty() && !text.empty()) packed += ',';
    packed += text;
}

void oCNpcInventory::UnpackAll() {
    oCWorld* world = GameWorld();
    // Without a game world no item can be made: the text stays.
    if (!world || packed.empty()) return;
    // The text is emptied first: equipping may ask for the whole inventory.
    std::string work = packed;
    packed.clear();
    size_t pos = 0;
    while (pos < work.size()) {
        size_t end = work.find(',', pos);
        if (end == std::string::npos) end = work.size();
        const std::string entry = work.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string::npos || colon == 0) continue;
        const std::string value = entry.substr(colon + 1);
        const int amount = ParseAmount(value.c_str(), value.size());
        const bool equipped = value.find('E') != std::string::npos;
        auto* item = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, entry.substr(0, colon)));
        if (!item) continue;
        item->SetAmount(amount);
        if (owner) owner->StoreInInventory(item);
        else Insert(item);
        // A stack that merged into another is not in the list itself and is therefore not
        // equipped.
        if (equipped && owner && Contains(item)) owner->EquipItem(item);
        item->Release();
    }
}

// ---- equipment ------------------------------------------------------------------------------------------

void oCNpcInventory::ReapplyEquipment(bool skipArmor) {
    if (!owner) return;
    // Equipping may move items; work on a copy.
    const std::vector<oCItem*> list = contents;
    for (oCItem* item : list) {
        if (!item->TestFlags(oCItem::ITEM_ACTIVE)) continue;
        const int category = CategoryOfItem(item);
        const bool armor = category == INV_ARMOR || item->TestFlags(oCItem::ITEM_ARMOR);
        if (armor && skipArmor) continue;
        // The mark is cleared first so that EquipItem meets the item as not yet equipped; items of
        // a kind handled by neither branch below stay unmarked.
        item->RemoveFlags(oCItem::ITEM_ACTIVE);
        if (item->TestFlags(oCItem::ITEM_MELEE) || item->TestFlags(oCItem::ITEM_RANGED) || armor) {
            owner->EquipItem(item);
        } else if (category == INV_RUNE) {
            owner->EquipItem(item);
            // Equipping may already have entered the rune; the key test keeps it from getting into
            // the book twice.
            if (oCSpellBook* book = owner->QuerySpellBook(); book && book->GetKeyByItem(item) == oCSpellBook::kNoKey)
                book->InsertSpellItem(item);
        }
    }
}

// ---- archive ----------------------------------------------------------------------------------------------

void oCNpcInventory::WriteToArchive(zCArchiver& arc) {
    // Saving changes the live inventory: unequipped items turn into packed text, so the contents
    // chunk below holds only those marked ITEM_ACTIVE. The packed ones become items again when
    // asked for.
    PackAll(false);
    arc.WriteString("packed", packed);
    arc.WriteChunkStart("contents", 0);
    arc.WriteInt("itemCount", GetNumItems());
    oCSpellBook* book = owner ? owner->QuerySpellBook() : nullptr;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string number = std::to_string(i);
        arc.WriteObject(("item" + number).c_str(), contents[i]);
        if (contents[i]->GetMainFlag() == oCItem::ITEM_KAT_RUNE)
            arc.WriteInt(("shortKey" + number).c_str(), book ? book->GetKeyByItem(contents[i]) : 0);
    }
    arc.WriteChunkEnd();
}

void oCNpcInventory::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    zSTRING text;
    if (arc.ReadString("packed", text)) packed = text;
    const bool inChunk = arc.ReadChunkStart("contents");
    int count = 0;
    zArcReadCount(arc, "itemCount", count);
    count = std::clamp(count, 0, kMaxEntries);
    oCSpellBook* book = owner ? owner->QuerySpellBook() : nullptr;
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        const std::string number = std::to_string(i);
        // A missing object skips its index; the later ones are still read.
        oCItem* item = arc.ReadObjectAs<oCItem>(("item" + number).c_str());
        if (!item) continue;
        const bool rune = item->GetMainFlag() == oCItem::ITEM_KAT_RUNE;
        if (rune) {
            // Handed to the book before the item is inserted or equipped, so the key is known when
            // the rune enters the book; -1 stands when the archive has none.
            int key = -1;
            arc.ReadInt(("shortKey" + number).c_str(), key);
            if (book) book->SetPresetKey(key);
        }
        if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
            // Cleared so the item is listed as unequipped. INV_MAGIC items of kind ITEM_KAT_MAGIC
            // just get the mark back, others are equipped through the owner, and INV_COMBAT and
            // INV_ARMOR items are only listed. A stack merged on insertion gets neither.
            item->RemoveFlags(oCItem::ITEM_ACTIVE);
            oCItem* held = Insert(item);
            const int category = CategoryOfItem(item);
            if (held == item && category == INV_MAGIC && item->GetMainFlag() == oCItem::ITEM_KAT_MAGIC) {
                item->AddFlags(oCItem::ITEM_ACTIVE);
            } else if (held == item && category != INV_COMBAT && category != INV_ARMOR && owner) {
                owner->EquipItem(item);
                if (rune && book && book->GetKeyByItem(item) == oCSpellBook::kNoKey) book->InsertSpellItem(item);
            }
        } else {
            Insert(item);
        }
        item->Release();
    }
    // Leaves the chunk even when entries remain unread, after a clamped count or damage, so what
    // follows it in the archive is found.
    if (inChunk) arc.SkipOpenChunk();
}

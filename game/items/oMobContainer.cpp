#include "game/items/oMobContainer.h"

#include "engine/foundation/zArchiver.h"
#include "game/items/oItem.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <string>

zCLASS_DEFINITION(oCMobLockable, oCMobInter, 0, 0)
zCLASS_DEFINITION(oCMobContainer, oCMobLockable, 0, 0)

// ---- the lock -------------------------------------------------------------------------------------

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
}

void oCMobLockable::WriteToArchive(zCArchiver& arc) {
    WriteInterSection(arc);
    WriteLockSection(arc);
}

void oCMobLockable::ReadFromArchive(zCArchiver& arc) {
    ReadInterSection(arc);
    ReadLockSection(arc);
}

// ---- the chest ------------------------------------------------------------------------------------

oCMobContainer::~oCMobContainer() { ReleaseItems(); }

void oCMobContainer::ReleaseItems() {
    for (oCItem* item : items) item->Release();
    items.clear();
}

void oCMobContainer::Insert(oCItem* item) {
    if (!item) return;
    for (const oCItem* listed : items)
        if (listed == item) return;
    item->AddReference();
    items.push_front(item);
}

int oCMobContainer::CountItems(int instanceIndex) const {
    int sum = 0;
    for (const oCItem* item : items)
        if (item->GetInstanceIndex() == instanceIndex) sum += item->GetAmount();
    return sum;
}

void oCMobContainer::CreateContents(const zSTRING& text) {
    auto* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!world) return;
    zCScriptParser& parser = ogame->GetGameParser();
    size_t start = 0;
    while (start <= text.size()) {
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r')) ++start;
        size_t end = text.find(',', start);
        if (end == zSTRING::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (entry.empty()) break;
        const size_t colon = entry.find(':');
        zSTRING name = zSTRING(entry.substr(0, colon)).Upper();
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
        int amount = 1;
        if (colon != std::string::npos) {
            const long parsed = std::strtol(entry.c_str() + colon + 1, nullptr, 10);
            amount = parsed > 0 ? static_cast<int>(std::min<long>(parsed, 1000000)) : 1;
        }
        if (parser.IsInstanceOfClass(parser.FindSymbolIndex(name), "C_ITEM")) {
            if (auto* item = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, name))) {
                item->SetAmount(amount);
                Insert(item);
                item->Release();
            }
        }
        start = end + 1;
    }
}

void oCMobContainer::WriteToArchive(zCArchiver& arc) {
    oCMobLockable::WriteToArchive(arc);
    arc.WriteGroupBegin("Container");
    arc.WriteString("contains", contains);
    arc.WriteGroupEnd("Container");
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
    ReleaseItems();
    int count = 0;
    arc.ReadInt("NumOfEntries", count);
    count = std::clamp(count, 0, kMaxEntries);
    auto* world = ogame ? ogame->AsGameWorld() : nullptr;
    // Read in list order, the list is kept newest first: the last read goes
    // to the back so the order comes back as it was written.
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        zCObject* object = arc.ReadObject(nullptr);
        auto* item = zDYNAMIC_CAST<oCItem>(object);
        if (!item) {
            if (object) object->Release();
            continue;
        }
        items.push_back(item);  // the read's reference
        if (world) world->AddVobToLists(item);
    }
}

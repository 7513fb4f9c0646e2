/*
 * Keeps the rooms sorted by portal name, so that a binary search finds them and several owners of
 * one portal lie side by side. UpdatePlayerPortal follows the hero's sector and remembers the one
 * before it, each with its room entry. The ownership questions then combine a sector name with an
 * NPC's instance name or guild. The guild and owner queries by portal look at one entry, while
 * IsOwnedBy looks at all entries of the name.
 */
#include "game/session/oRoom.h"

#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cstring>

namespace {
// Byte order of unsigned bytes, a prefix first.
bool NameLess(const zSTRING& a, const zSTRING& b) {
    const size_t n = static_cast<size_t>(std::min(a.Length(), b.Length()));
    const int c = std::memcmp(a.ToChar(), b.ToChar(), n);
    if (c != 0) return c < 0;
    return a.Length() < b.Length();
}

const zSTRING* SectorOf(const zCVob* vob) { return vob ? vob->GetSectorName() : nullptr; }
}  // namespace

oCRoomList::~oCRoomList() = default;

void oCRoomList::Insert(std::unique_ptr<oCRoomEntry> entry) {
    // After the entries with the same name.
    auto pos = std::upper_bound(rooms.begin(), rooms.end(), entry,
                                [](const auto& a, const auto& b) { return NameLess(a->portalName, b->portalName); });
    // The list holds pointers, so an insertion moves no entry and currentRoom and formerRoom stay
    // valid.
    rooms.insert(pos, std::move(entry));
}

void oCRoomList::AssignRoomToNpc(const zSTRING& portalName, const zSTRING& ownerName) {
    auto entry = std::make_unique<oCRoomEntry>();
    // Searches compare exactly, so a portal name must be passed to them in upper case to be found.
    entry->portalName = portalName.Upper();
    entry->ownerName = ownerName;
    entry->ownerGuild = -1;
    Insert(std::move(entry));
}

void oCRoomList::AssignRoomToGuild(const zSTRING& portalName, int guild) {
    auto entry = std::make_unique<oCRoomEntry>();
    entry->portalName = portalName.Upper();
    entry->ownerGuild = guild;
    Insert(std::move(entry));
}

int oCRoomList::FindRoomIndex(const zSTRING& portalName) const {
    if (rooms.empty() || portalName.IsEmpty()) return -1;
    auto pos = std::lower_bound(rooms.begin(), rooms.end(), portalName,
                                [](const auto& a, const zSTRING& name) { return NameLess(a->portalName, name); });
    // lower_bound gives the first entry that is not less, which may be another name: a search for
    // "HALL" can land on "HALL2".
    if (pos == rooms.end() || (*pos)->portalName != portalName) return -1;
    return static_cast<int>(pos - rooms.begin());
}

bool oCRoomList::IsOwnedBy(const zSTRING& portalName, oCNpc* npc) const {
    if (!npc) return false;
    const int found = FindRoomIndex(portalName);
    if (found < 0) return false;
    const zSTRING instanceName = npc->QueryInstanceName();
    auto owns = [&](const oCRoomEntry& e) {
        // An empty owner name marks a guild's room and must not match an NPC whose instance name
        // is empty.
        if (!e.ownerName.IsEmpty() && e.ownerName == instanceName) return true;
        // Guild 0 can own a room; -1 marks an NPC's room and matches no guild.
        return e.ownerGuild >= 0 && e.ownerGuild == npc->QueryTrueGuild();
    };
    // Walks both ways because the search promises just any one of the equal entries. With equal
    // names at 4 to 6 and 5 found, this loop checks 5 and 4, the next one 6.
    for (int i = found; i >= 0 && rooms[static_cast<size_t>(i)]->portalName == portalName; --i)
        if (owns(*rooms[static_cast<size_t>(i)])) return true;
    for (int i = found + 1; i < GetNumRooms() && rooms[static_cast<size_t>(i)]->portalName == portalName; ++i)
        if (owns(*rooms[static_cast<size_t>(i)])) return true;
    return false;
}

bool oCRoomList::IsPlayerInMyRoom(oCNpc* npc) {
    oCNpc* player = oCGame::GetHero();
    if (!player) return false;
    currentPortal = SectorOf(player);
    if (!currentPortal) return false;
    return IsOwnedBy(*currentPortal, npc);
}

bool oCRoomList::IsInPlayersRoom(oCNpc* npc, zCVob* vob) const {
    (void)npc;
    oCNpc* player = oCGame::GetHero();
    if (!player || !vob) return false;
    return SectorOf(player) == SectorOf(vob);
}

bool oCRoomList::WasPlayerInMyRoom(oCNpc* npc) const {
    if (!oCGame::GetHero() || !formerPortal) return false;
    return IsOwnedBy(*formerPortal, npc);
}

const oCRoomEntry* oCRoomList::RoomOf(const zSTRING* portal) const {
    if (!portal) return nullptr;
    const int index = FindRoomIndex(*portal);
    return index < 0 ? nullptr : rooms[static_cast<size_t>(index)].get();
}

bool oCRoomList::UpdatePlayerPortalTo(const zSTRING* sector) {
    // Sectors are compared by address, not by text. The pointers are kept, so the names must live
    // until the sector has been replaced as current and former, or Clear is called.
    if (sector == currentPortal) return false;
    // The former pair must be saved before the current one is overwritten. Going from A to B and
    // then outdoors (null) leaves B as former and no current room.
    formerPortal = currentPortal;
    formerRoom = currentRoom;
    currentPortal = sector;
    currentRoom = RoomOf(sector);
    return true;
}

bool oCRoomList::UpdatePlayerPortal() {
    oCNpc* player = oCGame::GetHero();
    if (!player) return false;
    return UpdatePlayerPortalTo(SectorOf(player));
}

// The owner is looked up by name at each call, so an NPC that is not in the world gives null, as a
// guild's room does.
oCNpc* oCRoomList::OwnerOf(const oCRoomEntry* room) const {
    if (!room || room->ownerName.IsEmpty() || !ogame || !ogame->QueryWorld()) return nullptr;
    return zDYNAMIC_CAST<oCNpc>(ogame->QueryWorld()->LookupVobByName(room->ownerName));
}

oCNpc* oCRoomList::GetOwnerOfPortal(const zSTRING* portal) const { return OwnerOf(RoomOf(portal)); }

int oCRoomList::GetGuildOfPortal(const zSTRING* portal) const {
    const oCRoomEntry* room = RoomOf(portal);
    // Answers -1 both for no room and for an NPC's room, whereas GetPlayerPortalGuild answers 0
    // when there is no room.
    return room ? room->ownerGuild : -1;
}

oCNpc* oCRoomList::GetPortalOwner(zCVob* vob) const { return GetOwnerOfPortal(SectorOf(vob)); }

int oCRoomList::GetPortalGuild(oCNpc* npc) const {
    if (!npc) return -1;
    return GetGuildOfPortal(SectorOf(npc));
}

void oCRoomList::Clear() {
    rooms.clear();
    formerPortal = currentPortal = nullptr;
    // These point into the entries just destroyed and must be reset with them.
    formerRoom = currentRoom = nullptr;
}

void oCGame::CreateRoomOwnership() {
    // The new list starts empty, so the rooms have to be assigned again afterwards.
    delete roomList;
    roomList = new oCRoomList();
}

// Room ownership: named sectors of the level that belong to an NPC or to a
// guild, and the sector the player stands in and stood in before, so that
// NPCs can react when the player enters or has just left their room.
#pragma once

#include "engine/foundation/zString.h"

#include <memory>
#include <vector>

class oCNpc;
class zCVob;

struct oCRoomEntry {
    zSTRING portalName;  // upper case
    zSTRING ownerName;  // the owner NPC's instance name; empty for a guild
    int ownerGuild = -1;  // -1 for an NPC's room
};

class oCRoomList {
public:
    oCRoomList() = default;
    ~oCRoomList();
    oCRoomList(const oCRoomList&) = delete;
    oCRoomList& operator=(const oCRoomList&) = delete;

    void AssignRoomToNpc(const zSTRING& portalName, const zSTRING& ownerName);
    void AssignRoomToGuild(const zSTRING& portalName, int guild);
    // Exact, case-sensitive search; any one of equal entries; -1 when none.
    int FindRoomIndex(const zSTRING& portalName) const;
    bool IsOwnedBy(const zSTRING& portalName, oCNpc* npc) const;

    bool IsPlayerInMyRoom(oCNpc* npc);
    bool IsInPlayersRoom(oCNpc* npc, zCVob* vob) const;
    bool WasPlayerInMyRoom(oCNpc* npc) const;
    // Follows the player's sector; true when it changed.
    bool UpdatePlayerPortal();
    // The same with the sector given (null: none).
    bool UpdatePlayerPortalTo(const zSTRING* sector);

    oCNpc* GetPlayerPortalOwner() const { return OwnerOf(currentRoom); }
    oCNpc* GetFormerPlayerPortalOwner() const { return OwnerOf(formerRoom); }
    int GetPlayerPortalGuild() const { return currentRoom ? currentRoom->ownerGuild : 0; }
    int GetFormerPlayerPortalGuild() const { return formerRoom ? formerRoom->ownerGuild : 0; }
    oCNpc* GetPortalOwner(zCVob* vob) const;
    int GetPortalGuild(oCNpc* npc) const;
    oCNpc* GetOwnerOfPortal(const zSTRING* portal) const;
    int GetGuildOfPortal(const zSTRING* portal) const;

    const zSTRING* GetCurrentPlayerPortal() const { return currentPortal; }
    const zSTRING* GetFormerPlayerPortal() const { return formerPortal; }
    int GetNumRooms() const { return static_cast<int>(rooms.size()); }
    const oCRoomEntry& GetRoom(int index) const { return *rooms[static_cast<size_t>(index)]; }

    void Clear();

private:
    void Insert(std::unique_ptr<oCRoomEntry> entry);
    oCNpc* OwnerOf(const oCRoomEntry* room) const;
    const oCRoomEntry* RoomOf(const zSTRING* portal) const;

    const zSTRING* formerPortal = nullptr;
    const zSTRING* currentPortal = nullptr;
    const oCRoomEntry* formerRoom = nullptr;
    const oCRoomEntry* currentRoom = nullptr;
    std::vector<std::unique_ptr<oCRoomEntry>> rooms;  // sorted by portal name
};

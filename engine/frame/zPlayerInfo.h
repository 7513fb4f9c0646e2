// Who takes part in a game session.
//
// zCPlayerInfo describes one player: name, player id, the world object the
// player controls (the player vob), the host of the player's machine and a
// ping measurement. zCPlayerGroup is a named set of players kept in ascending
// id order; one static group, "all", holds every player of the session and
// owns them. zCGameInfo describes the session: a name and the players of
// "all". The single-player game keeps its local player record here; hosts,
// pings and the packed forms serve the network layer, which is never active.
//
// Packed player record (bit stream, least significant bit first): 1 bit "a
// host follows", the packed host (zCNetHost) when it does, the name with its
// zero byte, 8 bits player id, 1 bit shared flag. Packed game info: 8 bits of
// flags; with bit 0 the name; with bit 1 a 16-bit player count and that many
// player records in the order of "all".
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class zCBuffer;
class zCNetHost;
class zCObject;
class zCPlayerGroup;
class zCPlayerParty;
struct zNET_HANDLE;
struct zTNetAddress;

class zCPlayerInfo {
public:
    zCPlayerInfo();
    // Clears the local player when it is this record, leaves every group,
    // gives its id back, drops the vob reference and deletes the host.
    virtual ~zCPlayerInfo();
    zCPlayerInfo(const zCPlayerInfo&) = delete;
    zCPlayerInfo& operator=(const zCPlayerInfo&) = delete;

    // Sets the name; with a stream handle the host is replaced by one for it.
    virtual void Init(const zSTRING& playerName, zNET_HANDLE* streamHandle);
    // Sets the name; with a host name the host is replaced by one resolving it.
    virtual void Init(const zSTRING& playerName, const zSTRING& hostName);
    virtual void SetName(const zSTRING& playerName);
    // Holds one reference to the vob (null allowed); returns it.
    virtual zCObject* SetPlayerVob(zCObject* vob);
    // Has nothing to do (the game's player record keeps it empty too).
    virtual void Reserved() {}
    // Store the lowest bit; return the previous flags word.
    virtual int SetLocalFlag(int flag);
    virtual int GetLocalFlag() const;
    virtual int SetSharedFlag(int flag);
    virtual int GetSharedFlag() const;
    virtual void Pack(zCBuffer& buffer);
    // Reads a packed record and returns the shared flag. A record cut short
    // changes nothing and leaves the buffer's error flag set.
    virtual int Unpack(zCBuffer& buffer);

    const zSTRING& GetName() const { return name; }
    zCObject* GetPlayerVob() const { return playerVob; }
    zCNetHost* GetHost() const { return host; }
    uint8_t GetPlayerID() const { return playerId; }
    zCPlayerParty* GetParty() const { return party; }
    void SetParty(zCPlayerParty* newParty) { party = newParty; }

    static zCPlayerInfo* GetLocalPlayer() { return localPlayer; }
    static void SetLocalPlayer(zCPlayerInfo* player) { localPlayer = player; }
    int IsLocalPlayer() const { return localPlayer == this; }

    // Pings, in milliseconds of the application clock.
    void StartPing();
    // The round trip, or 0 when no ping was under way.
    int StopPing();
    int GetPingTime() const { return pingTime; }
    int GetLostPings() const { return lostPings; }

    // A new record from the installed object factory, read from the buffer.
    // Null, with a Fault, when the factory makes none or the record is damaged.
    static zCPlayerInfo* CreatePlayerFromBuffer(zCBuffer& buffer);

    // Player ids: 1 to 255, 0 for none. They arrive with packed records
    // (Unpack); nothing here hands them out. A record gives its id back when
    // it goes: the counter steps back over the last id, any other id joins
    // the freed ones.
    static int GetNextPlayerID() { return nextPlayerId; }
    static const std::vector<int>& GetFreedPlayerIDs() { return FreedIds(); }

protected:
    enum : uint8_t { FLAG_SHARED = 1, FLAG_LOCAL = 2 };

private:
    void ReleasePlayerID();
    static std::vector<int>& FreedIds();

    static zCPlayerInfo* localPlayer;
    static uint8_t nextPlayerId;

    zCObject* playerVob = nullptr;  // one reference held
    zCNetHost* host = nullptr;      // owned
    zCPlayerParty* party = nullptr; // not owned
    zSTRING name;
    int32_t pingTime = 0;
    int32_t pingStart = 0;  // 0: no ping under way
    int32_t lostPings = 0;
    uint8_t playerId = 0;
    uint8_t flags = 0;
};

// ---------------------------------------------------------------------------

class zCPlayerGroup {
public:
    // Every group enters the global group list at its front.
    explicit zCPlayerGroup(const zSTRING& groupName = zSTRING());
    // Deletes every member and leaves the global group list.
    virtual ~zCPlayerGroup();
    zCPlayerGroup(const zCPlayerGroup&) = delete;
    zCPlayerGroup& operator=(const zCPlayerGroup&) = delete;

    // The static group "all" with every player of the session.
    static zCPlayerGroup& GetGroupAll();

    // Inserts in id order unless the player is a member already.
    void AddPlayer(zCPlayerInfo* player);
    // 1 when the player was a member.
    int RemovePlayer(zCPlayerInfo* player);
    zCPlayerInfo* GetPlayerByID(uint8_t id) const;
    bool IsMember(const zCPlayerInfo* player) const;
    int GetNumPlayers() const { return static_cast<int>(members.size()); }
    // Deletes every member (the group owns its members).
    void ClearPlayers();

    // Enumeration by position: index starts at 0, each call returns the
    // member at the index and advances it; null past the end.
    zCPlayerInfo* GetFirstPlayer(int& index) const;
    zCPlayerInfo* GetNextPlayer(int& index) const;
    // The same over the global group list.
    static zCPlayerGroup* GetFirstGroup(int& index);
    static zCPlayerGroup* GetNextGroup(int& index);

    const zSTRING& GetName() const { return name; }

private:
    friend class zCPlayerInfo;
    static std::vector<zCPlayerGroup*>& GroupList();

    zSTRING name;
    std::vector<zCPlayerInfo*> members;  // ascending player id
};

// A party: a player group and a list of further players. Nothing in this
// program makes one.
class zCPlayerParty {
public:
    zCPlayerParty() = default;
    zCPlayerParty(const zCPlayerParty&) = delete;
    zCPlayerParty& operator=(const zCPlayerParty&) = delete;

    // The first member of the group, else the first further player, else null.
    zCPlayerInfo* GetFirstPartyPlayer() const;
    zCPlayerGroup& GetGroup() { return group; }
    std::vector<zCPlayerInfo*>& GetPlayers() { return players; }

private:
    zCPlayerGroup group;
    std::vector<zCPlayerInfo*> players;  // not owned
};

// ---------------------------------------------------------------------------

enum : int {
    zGAMEINFO_PACK_NAME = 1,
    zGAMEINFO_PACK_PLAYERS = 2,
};

class zCGameInfo {
public:
    zCGameInfo() = default;
    virtual ~zCGameInfo() = default;
    zCGameInfo(const zCGameInfo&) = delete;
    zCGameInfo& operator=(const zCGameInfo&) = delete;

    // Both empty the group "all".
    virtual void Reset();
    virtual void Init();
    virtual void SetName(const zSTRING& gameName) { name = gameName; }
    virtual zSTRING GetName() const { return name; }
    // On the group "all".
    virtual void AddPlayer(zCPlayerInfo* player);
    virtual int RemovePlayer(zCPlayerInfo* player);
    virtual zCPlayerInfo* GetPlayerByID(int id);
    // The first player whose player vob has the vob id.
    virtual zCPlayerInfo* GetPlayerByVobID(uint32_t vobId);
    // The first player whose host is at that address; players without a host
    // are passed over.
    virtual zCPlayerInfo* GetPlayerByNetAddress(const zTNetAddress& address);
    virtual void Pack(zCBuffer& buffer, int packFlags);
    // Reads a packed game info. Every count and length is checked against the
    // data first: a damaged record is refused with a Fault (result 0) and
    // changes nothing. Otherwise the players of "all" are replaced; result 1.
    virtual int Unpack(zCBuffer& buffer);

private:
    zSTRING name;
};

/*
 * Keeps the players of a session in id-sorted groups and carries them through bit streams. Groups
 * enter one global list, which a player's destructor walks, so that no group keeps a pointer to a
 * deleted record. Game info works on the static group "all", and emptying that group deletes the
 * records. Reading goes from the game info through CreatePlayerFromBuffer to the record's Unpack;
 * name and players are replaced only once the whole stream has been read without error. Pack and
 * Unpack must keep the same field order and widths, as the stream has no field marks.
 */
#include "engine/frame/zPlayerInfo.h"

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zObjectFactory.h"
#include "platform/system/system.h"
#include "engine/frame/zNetHost.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <memory>

zCPlayerInfo* zCPlayerInfo::localPlayer = nullptr;
uint8_t zCPlayerInfo::nextPlayerId = 1;

namespace {

// The fewest bits a packed player record takes: the host bit, an empty name's
// zero byte, the id and the shared flag.
constexpr uint32_t kMinPlayerRecordBits = 1 + 8 + 8 + 1;

// A ping start time of 0 means "no ping under way", so a clock reading of 0
// is taken as 1.
int32_t PingClock() {
    const auto now = static_cast<int32_t>(plat::ElapsedMilliseconds());
    return now ? now : 1;
}

}  // namespace

// ---- player ------------------------------------------------------------------------

zCPlayerInfo::zCPlayerInfo() = default;

zCPlayerInfo::~zCPlayerInfo() {
    if (localPlayer == this) localPlayer = nullptr;
    // Each listed group is asked, not just "all"; RemovePlayer changes nothing in a group without
    // this player.
    for (zCPlayerGroup* group : zCPlayerGroup::GroupList()) group->RemovePlayer(this);
    ReleasePlayerID();
    SetPlayerVob(nullptr);
    delete host;
    host = nullptr;
}

std::vector<int>& zCPlayerInfo::FreedIds() {
    static std::vector<int> freed;
    return freed;
}

void zCPlayerInfo::ReleasePlayerID() {
    if (playerId == 0) return;
    std::vector<int>& freed = FreedIds();
    // With the counter at 6, giving back id 5 sets it to 5, while giving back id 3 leaves it at 6
    // and lists 3 as freed. The cast keeps the sum in id range: after 255 comes 0, not 256.
    if (static_cast<uint8_t>(playerId + 1) == nextPlayerId)
        nextPlayerId = playerId;
    else if (std::find(freed.begin(), freed.end(), playerId) == freed.end())
        freed.push_back(playerId);  // once: ids read from packets may repeat
    playerId = 0;
}

void zCPlayerInfo::Init(const zSTRING& playerName, zNET_HANDLE* streamHandle) {
    SetName(playerName);
    // Without a handle only the name changes; an earlier host stays in place.
    if (!streamHandle) return;
    delete host;
    host = new zCNetHost(streamHandle);
}

void zCPlayerInfo::Init(const zSTRING& playerName, const zSTRING& hostName) {
    SetName(playerName);
    if (hostName.IsEmpty()) return;
    delete host;
    host = new zCNetHost(hostName);
}

void zCPlayerInfo::SetName(const zSTRING& playerName) { name = playerName; }

zCObject* zCPlayerInfo::SetPlayerVob(zCObject* vob) {
    // The new reference is taken before the old one goes, so that setting
    // the same vob again never destroys it on the way.
    if (vob) vob->AddReference();
    // Release may destroy the old vob when this was its last reference, so the pointer is
    // overwritten straight after.
    if (playerVob) playerVob->Release();
    playerVob = vob;
    return vob;
}

// no caller here: a network peer flags its local player
int zCPlayerInfo::SetLocalFlag(int flag) {
    const int previous = flags;
    // Only bit 0 of the argument counts, so 2 clears the flag just as 0 does. With flags at 1
    // (shared), a call with 1 stores 3 and returns 1, the whole old word and not the old local
    // bit.
    flags = static_cast<uint8_t>((flags & ~FLAG_LOCAL) | ((flag & 1) ? FLAG_LOCAL : 0));
    return previous;
}

// no caller here: a network peer asks which player is local
int zCPlayerInfo::GetLocalFlag() const { return (flags & FLAG_LOCAL) ? 1 : 0; }

// Changes the shared bit alone. Unpack relies on that: a record read into this player leaves its
// local flag as it was.
int zCPlayerInfo::SetSharedFlag(int flag) {
    const int previous = flags;
    flags = static_cast<uint8_t>((flags & ~FLAG_SHARED) | ((flag & 1) ? FLAG_SHARED : 0));
    return previous;
}

int zCPlayerInfo::GetSharedFlag() const { return (flags & FLAG_SHARED) ? 1 : 0; }

// The local flag, the player vob and the ping values are not sent; they keep their own values on
// the reading side.
void zCPlayerInfo::Pack(zCBuffer& buffer) {
    buffer.WriteValueBits(host ? 1 : 0, 1);
    if (host) host->Pack(buffer);
    buffer.PutText(name);
    buffer.WriteValueBits(playerId, 8);
    buffer.WriteValueBits(GetSharedFlag(), 1);
}

int zCPlayerInfo::Unpack(zCBuffer& buffer) {
    if (buffer.GetError()) return 0;
    // Everything is read into locals first, and the members are written only after the last error
    // check. The smart pointer frees a new host when a later field turns out to be cut short.
    std::unique_ptr<zCNetHost> newHost;
    if (buffer.ReadValueBits(1)) {
        newHost.reset(zCNetHost::CreateFromBuffer(buffer));
        if (!newHost) return 0;
    }
    zSTRING newName = buffer.GetText();
    const uint8_t newId = buffer.ReadByteBits(8);
    const int shared = buffer.ReadValueBits(1);
    if (buffer.GetError()) return 0;
    delete host;
    host = newHost.release();
    name = newName;
    playerId = newId;
    SetSharedFlag(shared);
    // 0 can mean "not shared" as well as "failed", so a caller has to ask the buffer for its error
    // to tell them apart.
    return shared;
}

void zCPlayerInfo::StartPing() {
    // A ping still open here got no answer and counts as lost. Started at 1000 and again at 3000,
    // then stopped at 3050, the round trip is 50; the one lost ping shows until StopPing clears
    // the count.
    if (pingStart != 0) ++lostPings;
    pingStart = PingClock();
}

int zCPlayerInfo::StopPing() {
    pingTime = pingStart != 0 ? PingClock() - pingStart : 0;
    pingStart = 0;
    lostPings = 0;
    return pingTime;
}

zCPlayerInfo* zCPlayerInfo::CreatePlayerFromBuffer(zCBuffer& buffer) {
    zCPlayerInfo* player = theObjectFactory ? theObjectFactory->NewPlayerInfo() : nullptr;
    if (!player) {
        zERR_FAULT("B: (zCPlayerInfo) the object factory makes no player records");
        return nullptr;
    }
    player->Unpack(buffer);
    // The buffer is asked because Unpack's result is the shared flag. The record is in no group
    // yet, so it can simply be deleted; on success the caller owns it.
    if (buffer.GetError()) {
        zERR_FAULT("B: (zCPlayerInfo) damaged player record dropped");
        delete player;
        return nullptr;
    }
    return player;
}

// ---- groups ------------------------------------------------------------------------

std::vector<zCPlayerGroup*>& zCPlayerGroup::GroupList() {
    static std::vector<zCPlayerGroup*> groups;
    return groups;
}

zCPlayerGroup::zCPlayerGroup(const zSTRING& groupName) : name(groupName) {
    std::vector<zCPlayerGroup*>& groups = GroupList();
    if (std::find(groups.begin(), groups.end(), this) == groups.end()) groups.insert(groups.begin(), this);
}

zCPlayerGroup::~zCPlayerGroup() {
    // The members go while this group is still listed and whole, since their destructors call
    // RemovePlayer on it.
    ClearPlayers();
    std::vector<zCPlayerGroup*>& groups = GroupList();
    auto it = std::find(groups.begin(), groups.end(), this);
    if (it == groups.end()) {
        zERR_FAULT("B: (zCPlayerGroup::RemoveGroupFromList) Group is not in list");
        return;
    }
    groups.erase(it);
}

zCPlayerGroup& zCPlayerGroup::GetGroupAll() {
    // The group list is made first, so that it outlives the group at exit.
    GroupList();
    static zCPlayerGroup all("all");
    return all;
}

namespace {
// "all" exists from static initialisation on.
const zCPlayerGroup& groupAll = zCPlayerGroup::GetGroupAll();
}  // namespace

void zCPlayerGroup::AddPlayer(zCPlayerInfo* player) {
    if (!player || IsMember(player)) return;
    // Relies on the members being sorted already, so an id must not change while its player is in
    // a group. An equal id goes behind those present: a new 5 added to 2, 5, 7 lands between 5 and
    // 7. Membership is judged by pointer, so two records may share an id.
    auto at = std::upper_bound(members.begin(), members.end(), player->GetPlayerID(),
                               [](uint8_t id, const zCPlayerInfo* p) { return id < p->GetPlayerID(); });
    members.insert(at, player);
}

int zCPlayerGroup::RemovePlayer(zCPlayerInfo* player) {
    auto it = std::find(members.begin(), members.end(), player);
    if (it == members.end()) return 0;
    // The record is only taken out, not deleted; whoever removes it must see to its end.
    members.erase(it);
    return 1;
}

zCPlayerInfo* zCPlayerGroup::GetPlayerByID(uint8_t id) const {
    for (zCPlayerInfo* p : members)
        if (p->GetPlayerID() == id) return p;
    return nullptr;
}

bool zCPlayerGroup::IsMember(const zCPlayerInfo* player) const {
    return std::find(members.begin(), members.end(), player) != members.end();
}

void zCPlayerGroup::ClearPlayers() {
    // The list is taken over first: each deleted player leaves every group,
    // this one included.
    std::vector<zCPlayerInfo*> owned;
    owned.swap(members);
    for (zCPlayerInfo* p : owned) delete p;
}

zCPlayerInfo* zCPlayerGroup::GetFirstPlayer(int& index) const {
    index = 0;
    return GetNextPlayer(index);
}

zCPlayerInfo* zCPlayerGroup::GetNextPlayer(int& index) const {
    if (index < 0 || index >= static_cast<int>(members.size())) return nullptr;
    // The index is a plain position, so removing a member during a walk shifts the later ones
    // down. If the member at 0 is removed after the index became 1, its successor is skipped.
    return members[static_cast<size_t>(index++)];
}

// no caller here: a network peer walks the player groups
zCPlayerGroup* zCPlayerGroup::GetFirstGroup(int& index) {
    (void)groupAll;
    index = 0;
    return GetNextGroup(index);
}

zCPlayerGroup* zCPlayerGroup::GetNextGroup(int& index) {
    const std::vector<zCPlayerGroup*>& groups = GroupList();
    if (index < 0 || index >= static_cast<int>(groups.size())) return nullptr;
    return groups[static_cast<size_t>(index++)];
}

zCPlayerInfo* zCPlayerParty::GetFirstPartyPlayer() const {
    int index = 0;
    if (zCPlayerInfo* p = group.GetFirstPlayer(index)) return p;
    return players.empty() ? nullptr : players.front();
}

// ---- game info ---------------------------------------------------------------------

void zCGameInfo::Reset() { zCPlayerGroup::GetGroupAll().ClearPlayers(); }
void zCGameInfo::Init() { Reset(); }

// The group deletes its members, so the player must come from new and passes into the group's
// ownership here.
void zCGameInfo::AddPlayer(zCPlayerInfo* player) { zCPlayerGroup::GetGroupAll().AddPlayer(player); }
int zCGameInfo::RemovePlayer(zCPlayerInfo* player) { return zCPlayerGroup::GetGroupAll().RemovePlayer(player); }

zCPlayerInfo* zCGameInfo::GetPlayerByID(int id) {
    // Ids are 8 bits wide; without this test the cast would turn 259 into 3 and return a wrong
    // player.
    if (id < 0 || id > 255) return nullptr;
    return zCPlayerGroup::GetGroupAll().GetPlayerByID(static_cast<uint8_t>(id));
}

// no caller here: a network peer finds the player behind a vob
zCPlayerInfo* zCGameInfo::GetPlayerByVobID(uint32_t vobId) {
    const zCPlayerGroup& all = zCPlayerGroup::GetGroupAll();
    int index = 0;
    for (zCPlayerInfo* p = all.GetFirstPlayer(index); p; p = all.GetNextPlayer(index)) {
        // The record holds its vob as a plain zCObject; the cast gives access to the vob id, and a
        // null result passes the player over.
        const zCVob* vob = zDYNAMIC_CAST<zCVob>(p->GetPlayerVob());
        if (vob && vob->GetVobID() == vobId) return p;
    }
    return nullptr;
}

// no caller here: a network peer finds the player behind a sender address
zCPlayerInfo* zCGameInfo::GetPlayerByNetAddress(const zTNetAddress& address) {
    const zCPlayerGroup& all = zCPlayerGroup::GetGroupAll();
    int index = 0;
    for (zCPlayerInfo* p = all.GetFirstPlayer(index); p; p = all.GetNextPlayer(index))
        if (p->GetHost() && p->GetHost()->IsSameAddress(address)) return p;
    return nullptr;
}

void zCGameInfo::Pack(zCBuffer& buffer, int packFlags) {
    buffer.WriteValueBits(packFlags, 8);
    if (packFlags & zGAMEINFO_PACK_NAME) buffer.PutText(name);
    if (packFlags & zGAMEINFO_PACK_PLAYERS) {
        const zCPlayerGroup& all = zCPlayerGroup::GetGroupAll();
        // Limited to what the 16-bit field can hold, so that the count written matches the number
        // of records that follow.
        const int count = std::min(all.GetNumPlayers(), 0xFFFF);
        buffer.WriteValueBits(count, 16);
        int index = 0;
        for (int i = 0; i < count; ++i) all.GetNextPlayer(index)->Pack(buffer);
    }
}

int zCGameInfo::Unpack(zCBuffer& buffer) {
    if (buffer.GetError()) return 0;
    const int packFlags = buffer.ReadValueBits(8);
    // Starts as the present name, so that a stream without the name section leaves it unchanged.
    zSTRING newName = name;
    if (packFlags & zGAMEINFO_PACK_NAME) newName = buffer.GetText();
    std::vector<zCPlayerInfo*> players;
    // Players read so far are in no group yet and have no other owner, so each early return after
    // reading one must delete them.
    auto discard = [&players]() {
        for (zCPlayerInfo* p : players) delete p;
    };
    if (!buffer.GetError() && (packFlags & zGAMEINFO_PACK_PLAYERS)) {
        const uint32_t count = buffer.ReadShortBits(16);
        const uint32_t pos = buffer.GetPosBits();
        const uint32_t left = pos < buffer.GetUsedBits() ? buffer.GetUsedBits() - pos : 0;
        // Each record takes at least 18 bits, so 180 remaining bits can hold 10 at the most and a
        // count of 11 is refused before any record is made.
        if (!buffer.GetError() && count > left / kMinPlayerRecordBits) {
            zERR_FAULT("B: (zCGameInfo) damaged game info dropped: player count exceeds the data");
            return 0;
        }
        for (uint32_t i = 0; i < count && !buffer.GetError(); ++i) {
            zCPlayerInfo* player = zCPlayerInfo::CreatePlayerFromBuffer(buffer);
            if (!player) {
                discard();
                zERR_FAULT("B: (zCGameInfo) damaged game info dropped");
                return 0;
            }
            players.push_back(player);
        }
    }
    // Catches a failure in the flags, name or count as well, where no player was made and the loop
    // did not run.
    if (buffer.GetError()) {
        discard();
        zERR_FAULT("B: (zCGameInfo) damaged game info dropped");
        return 0;
    }
    name = newName;
    zCPlayerGroup& all = zCPlayerGroup::GetGroupAll();
    // Deletes the old records, the local player's among them if it is a member; its destructor
    // then clears the local player pointer.
    all.ClearPlayers();
    for (zCPlayerInfo* p : players) all.AddPlayer(p);
    return 1;
}

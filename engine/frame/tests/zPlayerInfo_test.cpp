// Player records, player groups and the game info.
#include "engine/frame/zPlayerInfo.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/frame/tests/net_testsupport.h"
#include "engine/frame/zNetHost.h"
#include "engine/frame/zNetSession.h"
#include "engine/world/zVob.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The game's factory makes player records; the engine's makes none.
class PlayerFactory : public zCObjectFactory {
public:
    zCPlayerInfo* NewPlayerInfo() override { return new zCPlayerInfo(); }
};

// Installs the player-making factory for one test. Needed wherever a game info or player is
// unpacked, because new records are requested from the installed factory.
struct FactoryScope {
    FactoryScope() { zInstallObjectFactory(new PlayerFactory()); }
    ~FactoryScope() { zReleaseObjectFactory(); }
};

// Builds a player with a chosen id by unpacking a handwritten record: host bit 0, the name with
// its zero byte, the id in 8 bits and the shared bit. Ids must therefore lie between 0 and 255.
// The record comes from new; a group that holds it takes it over, and otherwise the caller deletes
// it.
zCPlayerInfo* MakePlayer(const char* name, int id, int shared = 0) {
    auto* p = new zCPlayerInfo();
    p->SetName(name);
    zCBuffer b;
    b.WriteValueBits(0, 1);
    b.PutText(name);
    b.WriteValueBits(id, 8);
    b.WriteValueBits(shared, 1);
    // Without the rewind, Unpack would start reading behind the last written bit.
    b.Rewind();
    p->Unpack(b);
    return p;
}

// Lists the ids in the group's own order. The cursor i is set by GetFirstPlayer and moved on by
// GetNextPlayer, so both calls must share it.
std::vector<int> Ids(const zCPlayerGroup& group) {
    std::vector<int> ids;
    int i = 0;
    for (zCPlayerInfo* p = group.GetFirstPlayer(i); p; p = group.GetNextPlayer(i)) ids.push_back(p->GetPlayerID());
    return ids;
}

class PlayerTest : public testing::Test {
protected:
    // The "all" group and the local player are static and outlive a test, so they are emptied here
    // to keep players from leaking into the next one.
    void TearDown() override {
        zCPlayerGroup::GetGroupAll().ClearPlayers();
        zCPlayerInfo::SetLocalPlayer(nullptr);
    }
};

}  // namespace

TEST_F(PlayerTest, GroupsKeepPlayersInIdOrderOnce) {
    zCPlayerGroup group("party");
    zCPlayerInfo* p7 = MakePlayer("seven", 7);
    zCPlayerInfo* p2 = MakePlayer("two", 2);
    zCPlayerInfo* p5 = MakePlayer("five", 5);
    // Added out of order and with p2 twice; the group must sort by id and ignore the repeat.
    for (zCPlayerInfo* p : {p7, p2, p5, p2}) group.AddPlayer(p);
    EXPECT_EQ(Ids(group), (std::vector<int>{2, 5, 7}));
    EXPECT_EQ(group.GetPlayerByID(5), p5);
    EXPECT_EQ(group.GetPlayerByID(9), nullptr);

    int index = 0;
    EXPECT_EQ(group.GetFirstPlayer(index), p2);
    EXPECT_EQ(group.GetNextPlayer(index), p5);
    EXPECT_EQ(group.GetNextPlayer(index), p7);
    EXPECT_EQ(group.GetNextPlayer(index), nullptr);

    // The group is in the global list together with "all".
    bool foundAll = false, foundParty = false;
    int g = 0;
    for (zCPlayerGroup* each = zCPlayerGroup::GetFirstGroup(g); each; each = zCPlayerGroup::GetNextGroup(g)) {
        foundAll |= each == &zCPlayerGroup::GetGroupAll();
        foundParty |= each == &group;
    }
    EXPECT_TRUE(foundAll);
    EXPECT_TRUE(foundParty);
    EXPECT_EQ(zCPlayerGroup::GetGroupAll().GetName(), "all");

    // A deleted player leaves every group; the group owns and deletes the rest.
    zCGameInfo info;
    // Adding to a game info puts the player into "all", so p5 is now in two groups and its
    // deletion has to reach both.
    info.AddPlayer(p5);
    EXPECT_EQ(group.RemovePlayer(p5), 1);
    // Removing a player that is no longer a member reports 0.
    EXPECT_EQ(group.RemovePlayer(p5), 0);
    group.AddPlayer(p5);
    delete p5;
    EXPECT_EQ(Ids(group), (std::vector<int>{2, 7}));
    EXPECT_EQ(zCPlayerGroup::GetGroupAll().GetNumPlayers(), 0);
}

TEST_F(PlayerTest, PackedPlayerRecordBits) {
    zCPlayerInfo* p = MakePlayer("A", 5, 1);
    zCBuffer b;
    p->Pack(b);
    // 0 (no host), "A" and its zero byte, id 5 in 8 bits, shared 1: 26 bits.
    EXPECT_EQ(b.GetUsedBits(), 26u);
    // Bits fill each byte from the lowest up. After the host bit 0, 'A' (0x41) sits one bit higher
    // and gives 0x82, and its zero byte gives 0x00. The id 5 is shifted the same way to 0x0A, and
    // the shared flag lands in bit 1 of the last byte, 0x02.
    const std::vector<uint8_t> expected = {0x82, 0x00, 0x0A, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(b.GetDataPtr(), b.GetDataPtr() + 4), expected);

    zCPlayerInfo copy;
    b.Rewind();
    EXPECT_EQ(copy.Unpack(b), 1);
    EXPECT_EQ(copy.GetName(), "A");
    EXPECT_EQ(copy.GetPlayerID(), 5);
    EXPECT_EQ(copy.GetSharedFlag(), 1);
    EXPECT_EQ(copy.GetHost(), nullptr);

    // The local flag is not packed; the flags are separate bits.
    EXPECT_EQ(copy.SetLocalFlag(3), 1);
    // Only the lowest bit of the 3 is taken, so the neighbouring shared flag is not overwritten.
    EXPECT_EQ(copy.GetLocalFlag(), 1);
    EXPECT_EQ(copy.GetSharedFlag(), 1);
    EXPECT_EQ(copy.SetSharedFlag(0), 3);
    EXPECT_EQ(copy.GetSharedFlag(), 0);
    delete p;
}

TEST_F(PlayerTest, GameInfoRoundTripsNameAndPlayers) {
    FactoryScope factory;
    zCGameInfo sending;
    sending.SetName("Bay of Tarvos");
    sending.AddPlayer(MakePlayer("Rhea", 9, 1));
    sending.AddPlayer(MakePlayer("Oskar", 3));
    zCBuffer b;
    sending.Pack(b, zGAMEINFO_PACK_NAME | zGAMEINFO_PACK_PLAYERS);

    // Both game infos work on the one "all" group. Emptying it here ensures that the players found
    // below came out of the buffer and not from the sender.
    zCPlayerGroup::GetGroupAll().ClearPlayers();
    zCGameInfo receiving;
    b.Rewind();
    EXPECT_EQ(receiving.Unpack(b), 1);
    EXPECT_EQ(receiving.GetName(), "Bay of Tarvos");
    // Rhea (9) was added before Oskar (3), yet the ids come out sorted.
    EXPECT_EQ(Ids(zCPlayerGroup::GetGroupAll()), (std::vector<int>{3, 9}));
    EXPECT_EQ(receiving.GetPlayerByID(9)->GetName(), "Rhea");
    EXPECT_EQ(receiving.GetPlayerByID(9)->GetSharedFlag(), 1);
    EXPECT_EQ(receiving.GetPlayerByID(3)->GetName(), "Oskar");

    // Without the players bit the name comes alone, and "all" is emptied.
    zCBuffer nameOnly;
    sending.SetName("Other");
    sending.Pack(nameOnly, zGAMEINFO_PACK_NAME);
    // One byte of pack flags, then "Other" with its zero byte: 5 + 1 = 6.
    EXPECT_EQ(nameOnly.GetUsedBytes(), 1u + 6u);
    nameOnly.Rewind();
    EXPECT_EQ(receiving.Unpack(nameOnly), 1);
    EXPECT_EQ(receiving.GetName(), "Other");
    EXPECT_EQ(zCPlayerGroup::GetGroupAll().GetNumPlayers(), 0);
}

TEST_F(PlayerTest, DamagedGameInfoIsRefusedAndChangesNothing) {
    FactoryScope factory;
    zCGameInfo info;
    info.SetName("kept");
    info.AddPlayer(MakePlayer("stay", 4));

    zCBuffer good;
    {
        zCGameInfo other;
        other.SetName("new");
        other.Pack(good, 3);  // the one player of "all"
    }
    // Makes a buffer on the heap, fills it and rewinds it for reading. The loop below deletes each
    // one after its case.
    auto build = [](auto fill) {
        auto* b = new zCBuffer();
        fill(*b);
        b->Rewind();
        return b;
    };
    struct Case { const char* what; zCBuffer* buffer; };
    // The handwritten buffers follow the packed layout: 8 bits of pack flags (1 for the name, 2
    // for the players), the name if flagged, then a 16-bit player count and the records.
    const Case cases[] = {
        {"huge count", build([](zCBuffer& b) {
             b.WriteValueBits(2, 8);
             // Announces 65535 players with only 32 bits behind the count.
             b.WriteValueBits(0xFFFF, 16);
             b.WriteValueBits(0, 32);
         })},
        {"count beyond the records", build([](zCBuffer& b) {
             b.WriteValueBits(2, 8);
             // Two records are announced and one is complete. Even with an empty name a record
             // needs 1 + 8 + 8 + 1 = 18 bits, so the 10 bits left cannot hold the second. The
             // first, already readable, must not end up in "all".
             b.WriteValueBits(2, 16);
             b.WriteValueBits(0, 1);
             b.PutText("only one");
             b.WriteValueBits(1, 8);
             b.WriteValueBits(0, 1);
             b.WriteValueBits(0, 10);
         })},
        {"name without end", build([](zCBuffer& b) {
             b.WriteValueBits(1, 8);
             // Three letters without the closing zero byte, so the name runs into the end of the
             // buffer.
             b.WriteBytes("abc", 3);
         })},
        {"truncated", build([&good](zCBuffer& b) { b.WriteBytes(good.GetDataPtr(), static_cast<int>(good.GetUsedBytes()) - 2); })},
        {"host bit with no host", build([](zCBuffer& b) {
             b.WriteValueBits(2, 8);
             b.WriteValueBits(1, 16);
             // The set host bit promises a host description, but only zero bits follow.
             b.WriteValueBits(1, 1);
             b.WriteValueBits(0, 20);
         })},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that a fault logged for an earlier buffer cannot
        // satisfy the count.
        testsupport::LogCapture log;
        EXPECT_EQ(info.Unpack(*c.buffer), 0) << c.what;
        EXPECT_GE(log.Count("Fault:"), 1) << c.what;
        // In the truncated case the new name is intact and comes before the damage, so it may only
        // be applied once the records have been read as well.
        EXPECT_EQ(info.GetName(), "kept") << c.what;
        EXPECT_EQ(Ids(zCPlayerGroup::GetGroupAll()), (std::vector<int>{4})) << c.what;
        delete c.buffer;
    }

    // Without a factory that makes player records nothing is read either.
    zReleaseObjectFactory();
    // The plain factory replaces the one from FactoryScope, whose destructor then releases this
    // one instead.
    zInstallObjectFactory(new zCObjectFactory());
    testsupport::LogCapture log;
    good.Rewind();
    EXPECT_EQ(info.Unpack(good), 0);
    EXPECT_EQ(Ids(zCPlayerGroup::GetGroupAll()), (std::vector<int>{4}));
}

TEST_F(PlayerTest, LocalPlayerVobAndLookups) {
    zCPlayerInfo* p = MakePlayer("hero", 1);
    zCPlayerInfo::SetLocalPlayer(p);
    EXPECT_EQ(p->IsLocalPlayer(), 1);

    auto* vob = new zCVob();
    EXPECT_EQ(p->SetPlayerVob(vob), vob);
    // One reference belongs to this test and one to the player.
    EXPECT_EQ(vob->GetRefCtr(), 2);
    p->SetPlayerVob(vob);  // the same vob again keeps it alive
    EXPECT_EQ(vob->GetRefCtr(), 2);

    zCGameInfo info;
    info.AddPlayer(MakePlayer("other", 2));
    info.AddPlayer(p);
    EXPECT_EQ(info.GetPlayerByVobID(vob->GetVobID()), p);
    // The player "other" has no vob, and an id of 0 must not match it.
    EXPECT_EQ(info.GetPlayerByVobID(0), nullptr);
    // Players without a host are passed over.
    EXPECT_EQ(info.GetPlayerByNetAddress(zTNetAddress::MakeIP(0x7F000001u, 0)), nullptr);

    EXPECT_EQ(info.RemovePlayer(p), 1);
    delete p;
    // Deleting the player clears the static local player pointer and gives back its vob reference,
    // which leaves the test's own one to release.
    EXPECT_EQ(zCPlayerInfo::GetLocalPlayer(), nullptr);
    EXPECT_EQ(vob->GetRefCtr(), 1);
    vob->Release();
}

TEST_F(PlayerTest, PlayerWithHostRoundTrips) {
    FactoryScope factory;
    nettest::SessionScope session(1);
    zCPlayerInfo sender;
    sender.Init("far", zSTRING("10.0.0.9"));
    ASSERT_NE(sender.GetHost(), nullptr);
    zCBuffer b;
    sender.Pack(b);
    b.Rewind();
    zCPlayerInfo* back = zCPlayerInfo::CreatePlayerFromBuffer(b);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->GetHost(), nullptr);
    EXPECT_EQ(back->GetHost()->GetAddressText(), "10.0.0.9");

    zCGameInfo info;
    info.AddPlayer(back);
    // 0x0A000009 is 10.0.0.9. The host was made from an address without a port, and the lookup
    // with port 4444 still finds it.
    EXPECT_EQ(info.GetPlayerByNetAddress(zTNetAddress::MakeIP(0x0A000009u, 4444)), back);
}

TEST_F(PlayerTest, PingsCountLostRequests) {
    zCPlayerInfo p;
    EXPECT_EQ(p.StopPing(), 0);
    p.StartPing();
    // Starting again while the first request is unanswered counts that request as lost. An
    // answered ping sets the count back to 0, and StopPing with no ping under way returns 0.
    p.StartPing();
    EXPECT_EQ(p.GetLostPings(), 1);
    EXPECT_GE(p.StopPing(), 0);
    EXPECT_EQ(p.GetLostPings(), 0);
    EXPECT_EQ(p.StopPing(), 0);
}

// Ids arrive with packed records. A record that goes gives its id back:
// one that was not handed out last joins the freed ids, once however many
// records carried it; a record without an id gives nothing back.
TEST_F(PlayerTest, ReleasedIdsAreKeptForReuseOnce) {
    const auto count = [](int id) {
        const std::vector<int>& freed = zCPlayerInfo::GetFreedPlayerIDs();
        return std::count(freed.begin(), freed.end(), id);
    };
    const int next = zCPlayerInfo::GetNextPlayerID();
    // The freed list is static and may already hold ids from earlier tests, 200 included, so the
    // checks compare with its earlier size instead of a fixed number.
    const size_t freedBefore = zCPlayerInfo::GetFreedPlayerIDs().size();
    auto* a = new zCPlayerInfo();
    auto* b = new zCPlayerInfo();
    nettest::GivePlayerId(*a, 200);
    nettest::GivePlayerId(*b, 200);
    EXPECT_EQ(a->GetPlayerID(), 200);
    const auto before = count(200);
    delete a;
    EXPECT_EQ(count(200), 1);
    delete b;
    EXPECT_EQ(count(200), 1);
    EXPECT_EQ(zCPlayerInfo::GetFreedPlayerIDs().size(), freedBefore + (before ? 0 : 1));
    delete new zCPlayerInfo();
    EXPECT_EQ(zCPlayerInfo::GetFreedPlayerIDs().size(), freedBefore + (before ? 0 : 1));
    // Id 200 did not come from the counter, so giving it back must not move the counter.
    EXPECT_EQ(zCPlayerInfo::GetNextPlayerID(), next);
}

TEST_F(PlayerTest, PartyFirstPlayer) {
    zCPlayerParty party;
    EXPECT_EQ(party.GetFirstPartyPlayer(), nullptr);
    zCPlayerInfo loose;
    party.GetPlayers().push_back(&loose);
    EXPECT_EQ(party.GetFirstPartyPlayer(), &loose);
    zCPlayerInfo* member = MakePlayer("m", 8);
    party.GetGroup().AddPlayer(member);
    // A member of the party's group takes precedence over the entry in the plain player list,
    // which only served while the group was empty.
    EXPECT_EQ(party.GetFirstPartyPlayer(), member);
}

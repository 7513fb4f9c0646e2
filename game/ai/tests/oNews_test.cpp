// News and news memories on a compiled script: repeats and gossip, the
// memory cap, spreading to the NPCs its type selects over a guild attitude
// fixture, and the savegame form.
#include "game/ai/oNews.h"
#include "game/ai/tests/oAIScript_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "game/session/oGuilds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Tests how a witness stores news and passes it on, using a script that decides the spreading and
// leaves traces of it. CreateNews puts an item into the witness's memory, with the spread type
// taken from the global SPREAD. CheckSpreadNews then counts the delay down by frame time and
// delivers the item to the NPCs that the type selects. A delivery writes the news id into the
// listener's AIVAR[0] and adds to AIVAR[1], so the tests can see who heard what and how often. The
// last test saves a memory and loads it into another.
const char* const kNews =
    "INSTANCE W(C_NPC) { NAME[0] = \"W\"; ATTRIBUTE[0] = 10; GUILD = 1; };\n"
    "INSTANCE O(C_NPC) { ATTRIBUTE[0] = 10; GUILD = 5; };\n"
    "INSTANCE V(C_NPC) { ATTRIBUTE[0] = 10; GUILD = 3; };\n"
    "INSTANCE L_FRIEND(C_NPC) { ATTRIBUTE[0] = 10; GUILD = 2; };\n"
    "INSTANCE L_DEAD(C_NPC) { ATTRIBUTE[0] = 0; GUILD = 2; };\n"
    "INSTANCE L_VGUILD(C_NPC) { ATTRIBUTE[0] = 10; GUILD = 3; };\n"
    "INSTANCE L_OTHER(C_NPC) { ATTRIBUTE[0] = 10; GUILD = 4; };\n"
    "INSTANCE PC_HERO(C_NPC) { ATTRIBUTE[0] = 10; GUILD = 2; };\n"
    "VAR INT SPREAD;\n"
    "FUNC INT C_CANNEWSBESPREAD() { return SPREAD; };\n"
    "FUNC VOID B_SPREADANDMEMORIZE(VAR INT id, VAR INT heard) {\n"
    "  SELF.AIVAR[0] = id; SELF.AIVAR[1] = SELF.AIVAR[1] + heard; };\n";

class NewsTest : public aitest::AIScriptTest {
protected:
    void SetUp() override {
        AIScriptTest::SetUp();
        Compile(kNews);
        manager = std::make_unique<oCNewsManager>();
        w = Npc("W");
        o = Npc("O");
        v = Npc("V");
        // This covers the NPCs made so far. A test that creates more has to repeat it, as the
        // spreading test does.
        for (oCNpc* npc : npcs) npc->AssignTrueGuild(npc->QueryGuild());
    }
    // Call this before CreateNews, because the item takes its spread type when it is made.
    void SetSpread(int type) { Parser().FindSymbol("SPREAD")->SetIntValue(type); }

    std::unique_ptr<oCNewsManager> manager;
    oCNpc* w = nullptr;
    oCNpc* o = nullptr;
    oCNpc* v = nullptr;
};

TEST_F(NewsTest, RepeatsGossipAndThePlayer) {
    SetSpread(3);
    manager->CreateNews(7, false, w, o, v, false);
    manager->CreateNews(7, false, w, o, v, false);
    oCNewsMemory& memory = w->GetNewsMemory();
    ASSERT_EQ(memory.GetNumNews(), 1);
    EXPECT_EQ(memory.GetNews(1)->GetSpreadTime(), oCNewsManager::kSpreadDelay);
    // The same event heard as gossip: the item becomes gossip and will not spread.
    manager->CreateNews(7, true, w, o, v, false);
    ASSERT_EQ(memory.GetNumNews(), 1);
    EXPECT_TRUE(memory.GetNews(1)->IsGossip());
    EXPECT_EQ(memory.GetNews(1)->GetSpreadTime(), 0.0f);
    // Another victim is another event.
    manager->CreateNews(7, false, w, o, nullptr, false);
    EXPECT_EQ(memory.GetNumNews(), 2);
    // Items are numbered from 1 with the newest first, and null leaves the offender or victim
    // open. So the open search finds the newer item without a victim at 1, the search for v finds
    // the older one at 2, and 0 means no match.
    EXPECT_EQ(memory.SearchNews(7, nullptr, nullptr), 1);
    EXPECT_EQ(memory.SearchNews(7, nullptr, v), 2);
    EXPECT_EQ(memory.SearchNews(8, nullptr, nullptr), 0);
    EXPECT_TRUE(memory.DeleteNewsByNumber(1));
    // One item is left after the first deletion, so number 2 no longer exists.
    EXPECT_FALSE(memory.DeleteNewsByNumber(2));
    EXPECT_EQ(memory.GetNews(0), nullptr);

    oplayer = Npc("PC_HERO");
    // The player as witness remembers nothing, and a missing witness, tried last, must simply be
    // tolerated.
    manager->CreateNews(7, false, oplayer, o, v, false);
    EXPECT_EQ(oplayer->GetNewsMemory().GetNumNews(), 0);
    manager->CreateNews(7, false, nullptr, o, v, false);
}

TEST_F(NewsTest, AFullMemoryDropsItsOldestItem) {
    SetSpread(0);
    oCNewsMemory& memory = w->GetNewsMemory();
    // One item more than fits: the last id ends up at number 1, id 2 at the far end, and id 1 has
    // been pushed out.
    for (int id = 1; id <= oCNewsMemory::kMaxNews + 1; ++id) manager->CreateNews(id, false, w, o, v, false);
    EXPECT_EQ(memory.GetNumNews(), oCNewsMemory::kMaxNews);
    EXPECT_EQ(memory.GetNews(1)->GetID(), oCNewsMemory::kMaxNews + 1);
    EXPECT_EQ(memory.GetNews(oCNewsMemory::kMaxNews)->GetID(), 2);
    EXPECT_EQ(memory.SearchNews(1, nullptr, nullptr), 0);
}

TEST_F(NewsTest, SpreadingReachesTheNpcsTheTypeSelectsAfterTheDelay) {
    oCNpc* friendOfOffender = Npc("L_FRIEND");
    oCNpc* dead = Npc("L_DEAD");
    oCNpc* victimGuild = Npc("L_VGUILD");
    oCNpc* other = Npc("L_OTHER");
    oCNpc* hero = Npc("PC_HERO");
    oplayer = hero;
    for (oCNpc* npc : npcs) npc->AssignTrueGuild(npc->QueryGuild());
    // Friendly (3) only: offender guild 5 -> 2, witness guild 1 -> 4,
    // victim guild 3 -> 2 and 4. Every other pair is 1.
    oCGuildAttitudeTable& table = *game->GetGuildTable();
    for (int a = 0; a < oCGuildAttitudeTable::kNumGuilds; ++a)
        for (int b = 0; b < oCGuildAttitudeTable::kNumGuilds; ++b) table.SetAttitude(a, b, 1);
    table.SetAttitude(5, 2, 3);
    table.SetAttitude(1, 4, 3);
    table.SetAttitude(3, 2, 3);
    table.SetAttitude(3, 4, 3);

    struct Case {
        int type;
        std::set<oCNpc*> listeners;
    };
    // Type 1 selects guilds 2 and 4, friendly to victim guild 3; type 2 guild 4, friendly to the
    // witness; type 3 guild 2, friendly to the offender; type 4 the victim's own guild, including
    // v. Types 0 and 9 reach nobody. The dead NPC and the player are in guild 2 like L_FRIEND, so
    // their absence from the sets shows that both are left out.
    const Case cases[] = {
        {0, {}}, {1, {friendOfOffender, other}}, {2, {other}}, {3, {friendOfOffender}}, {4, {victimGuild, v}}, {9, {}},
    };
    ztimer.SetFrameTime(100.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Clears the delivery count in AIVAR[1] for the next case. The id in AIVAR[0] may stay,
        // since each case uses a different one.
        for (oCNpc* npc : npcs) npc->GetScriptBlock()->SetInt(oCNpc::OFS_AIVARS, 0, 1);
        w->GetNewsMemory().ClearNews();
        SetSpread(c.type);
        manager->CreateNews(40 + c.type, false, w, o, v, false);
        auto heard = [&] {
            std::set<oCNpc*> set;
            for (oCNpc* npc : npcs)
                if (npc->GetScriptBlock()->GetInt(oCNpc::OFS_AIVARS, 1) > 0) set.insert(npc);
            return set;
        };
        const int frames = static_cast<int>(oCNewsManager::kSpreadDelay / 100.0f);
        // Stops one frame short of the delay. If the delay were 1000, for instance, frames would
        // be 10 and nine calls would leave 100, the value expected after settling.
        for (int i = 0; i < frames - 1; ++i) w->GetNewsMemory().CheckSpreadNews();
        EXPECT_TRUE(heard().empty());
        // The summed frame times, handed to the item, leave one frame.
        w->GetNewsMemory().SettleSpreadTimes();
        EXPECT_EQ(w->GetNewsMemory().GetNews(1)->GetSpreadTime(), c.type ? 100.0f : 0.0f);
        // One frame would be enough to deliver. The extra calls show that the item is not spread
        // again, which would raise AIVAR[1] above 1.
        for (int i = 0; i < 5; ++i) w->GetNewsMemory().CheckSpreadNews();
        EXPECT_EQ(heard(), c.listeners);
        for (oCNpc* npc : c.listeners) {
            EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_AIVARS, 0), 40 + c.type);
            EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_AIVARS, 1), 1);
        }
    }
    (void)dead;
}

TEST_F(NewsTest, SaveAndLoadKeepsIdsFlagsAndNamesAndReversesTheOrder) {
    SetSpread(2);
    manager->CreateNews(1, false, w, o, v, false);
    // The second item covers the other side of each field: gossip, a guild victim and no offender,
    // which must come back as an empty name.
    manager->CreateNews(2, true, w, nullptr, v, true);
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 1);
    ASSERT_NE(out, nullptr);
    w->GetNewsMemory().WriteToArchive(*out);
    out->Close();
    out->Release();

    oCNewsMemory read;
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(in, nullptr);
    read.ReadFromArchive(*in);
    in->Release();
    ASSERT_EQ(read.GetNumNews(), 2);
    oCNews* first = read.GetNews(1);
    oCNews* second = read.GetNews(2);
    // In the saved memory id 2, the newer, was number 1; after loading id 1 is.
    EXPECT_EQ(first->GetID(), 1);
    EXPECT_FALSE(first->IsGossip());
    EXPECT_EQ(first->GetSpreadType(), 2);
    EXPECT_EQ(first->GetSpreadTime(), oCNewsManager::kSpreadDelay);
    EXPECT_EQ(second->GetID(), 2);
    EXPECT_TRUE(second->IsGossip());
    EXPECT_TRUE(second->IsGuildVictim());
    EXPECT_EQ(second->GetOffenderName(), "");
    // Unresolved until asked: the same event does not match yet.
    EXPECT_EQ(first->GetOffender(), nullptr);
    EXPECT_EQ(read.FindSameEvent(1, o, v), nullptr);
    int id = 0, gossip = 0;
    oCNpc *witness = nullptr, *offender = nullptr, *victim = nullptr;
    // Asking for the data resolves the saved names to NPCs and keeps them in the item. That is why
    // the same FindSameEvent call fails before this line and succeeds after it, so the order of
    // these checks matters.
    first->GetNewsData(id, gossip, witness, offender, victim);
    EXPECT_EQ(witness, w);
    EXPECT_EQ(offender, o);
    EXPECT_EQ(victim, v);
    EXPECT_EQ(read.FindSameEvent(1, o, v), first);
    read.ClearNews();
}

}  // namespace

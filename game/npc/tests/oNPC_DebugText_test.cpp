// The NPC's debug lines: their texts and positions for an NPC with a chosen
// walk mode, AI state, body state, attitudes and guilds, with and without
// the guild names of the script.
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "game/ai/oAIHuman.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Script text added only when a test wants guild names. The array index is the guild number, so
// guild 1 is Townsfolk and guild 2 is Guards. ZS_WATCH is defined here too, so a test can start
// that state only after Start(true).
const char* const kGuildNames =
    "CONST STRING TXT_GUILDS[3] = {\"Nobody\", \"Townsfolk\", \"Guards\"};\n"
    "FUNC VOID ZS_WATCH() {};\n"
    "FUNC INT ZS_WATCH_LOOP() { return 0; };\n";

// Builds a small game with a script, a world, a player at the origin and one NPC. The setup sits
// in Start and not in SetUp because each test chooses whether the script has guild names.
class DebugTextTest : public ::testing::Test {
protected:
    // The order matters: the factory must be installed before it makes the world and the NPCs, and
    // the script must be compiled and linked before NewNpc looks up an instance by name.
    void Start(bool withGuildNames) {
        zoptions = &options;
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        std::string script = itemfixture::kScript;
        if (withGuildNames) script += kGuildNames;
        ASSERT_EQ(game->GetGameParser().CompileSourceText("DEBUG.D", script.c_str()), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        player = NewNpc("NPC_TRADER", zVECTOR3(0, 0, 0));
        oplayer = player;
        // The offsets 300 and 400 form a 3-4-5 triangle with the player at the origin, so the
        // distance is exactly 500 cm.
        npc = NewNpc("NPC_MAGE", zVECTOR3(300, 0, 400));
    }
    // Takes things down in reverse: the player pointer, the NPCs, the world's lists, then the
    // game. The null checks cover a Start that ended early at a failed ASSERT, before the world
    // existed.
    void TearDown() override {
        oplayer = nullptr;
        for (oCNpc* n : npcs) n->Release();
        if (world) world->DeleteGameLists();
        if (game) {
            game->AssignWorld(nullptr);
            delete game;
        }
        ogame = nullptr;
        // Called on the class and not on an NPC, so what it resets would otherwise outlive this
        // test and meet the next one's different script.
        oCNpc::ResetScriptInfo();
        zReleaseObjectFactory();
        zoptions = nullptr;
    }
    oCNpc* NewNpc(const char* instance, const zVECTOR3& at) {
        auto* made =
            static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(game->GetGameParser().FindSymbolIndex(instance));
        // Recorded at once because TearDown releases exactly the NPCs in this list; tests must not
        // release them themselves.
        npcs.push_back(made);
        world->InsertVob(made);
        made->SetWorldPos(at);
        made->EnsureHumanAI();
        return made;
    }
    // Turns the lines into one string of "x,y text" rows, so a single comparison checks the
    // number, order, position and wording of the lines.
    static std::string Text(const std::vector<oCNpc::oTDebugTextLine>& lines) {
        std::string out;
        for (const auto& l : lines)
            out += std::to_string(l.x) + "," + std::to_string(l.y) + " " + l.text.ToChar() + "\n";
        return out;
    }

    // The global `zoptions` points at this member, so TearDown clears that pointer before the
    // fixture is destroyed.
    zCOption options;
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    oCNpc* player = nullptr;
    oCNpc* npc = nullptr;
    std::vector<oCNpc*> npcs;
};

TEST_F(DebugTextTest, SevenLinesAtTheirPlaces) {
    Start(true);
    npc->QueryAniCtrl()->AssignWalkModeValue(2);
    npc->state.StartStateByName("ZS_WATCH", true);
    // The permanent and temporary attitudes differ, as do the two guilds below, so a mix-up
    // between the paired lines would show.
    npc->AssignAttitude(3);
    npc->AssignTempAttitude(1);
    npc->AssignGuild(2);
    npc->AssignTrueGuild(1);
    // Being in the NPC's vob list is what makes the player count as detected.
    npc->AddToVobList(player);
    // The state line: the name, its phase, routine and cutscene marks, time
    // and references.
    const std::string state = npc->state.GetStateDebugText().ToChar();
    // The arguments are the left edge, the top and the line step. The first two lines start at x
    // 100, at y 2000 and 2150; the other five form a column at x 5800 that runs from 2000 to 2600
    // in steps of 150.
    EXPECT_EQ(Text(npc->DebugTextLines(100, 2000, 150)),
              "100,2000 Walk : Sneak   State : " + state + "\n" +
                  "100,2150 P.detect : yes    BS:" + npc->QueryBodyStateName().ToChar() + "()   D:500 cm\n" +
                  "5800,2000 NpcName : Mage\n"
                  "5800,2150 TempAttitude : angry\n"
                  "5800,2300 PermAttitude : friendly\n"
                  "5800,2450 Guild : Guards\n"
                  "5800,2600 TrueGuild : Townsfolk\n");
    // The comparison above takes the state text from the NPC itself, so its content is checked
    // here separately. Searching backwards from position 0 can match only at the start.
    EXPECT_EQ(state.rfind("ZS_WATCH", 0), 0u) << state;
    EXPECT_NE(state.find(" Ref:"), std::string::npos) << state;
}

TEST_F(DebugTextTest, WalkModesAttitudeWordsAndBodyStateLetters) {
    Start(true);
    const char* const walkNames[] = {"Run", "Walk", "Sneak", "Water", "Swim", "Dive"};
    for (int mode = 0; mode < 6; ++mode) {
        npc->QueryAniCtrl()->AssignWalkModeValue(mode);
        const zSTRING first = npc->DebugTextLines(0, 0, 100)[0].text;
        // "Walk : " is 7 characters long. Only this prefix and the mode name are compared, because
        // the state text follows on the same line.
        EXPECT_EQ(std::string(first.ToChar()).substr(0, 7 + std::string(walkNames[mode]).size()),
                  std::string("Walk : ") + walkNames[mode]);
    }
    // Attitudes 0 to 3 have words; 4 has none and is printed as its number.
    const struct {
        int attitude;
        const char* word;
    } words[] = {{0, "hostile"}, {1, "angry"}, {2, "neutral"}, {3, "friendly"}, {4, "4"}};
    for (const auto& w : words) {
        npc->AssignAttitude(w.attitude);
        npc->AssignTempAttitude(w.attitude);
        const auto lines = npc->DebugTextLines(0, 0, 100);
        EXPECT_EQ(lines[3].text, zSTRING("TempAttitude : ") + w.word);
        EXPECT_EQ(lines[4].text, zSTRING("PermAttitude : ") + w.word);
    }
    const struct {
        uint32_t bits;
        const char* letters;
    } states[] = {
        {oCNpc::BS_FLAG_INTERRUPTABLE, "I"},
        {oCNpc::BS_FLAG_FREEHANDS, "F"},
        {oCNpc::BS_FLAG_INTERRUPTABLE | oCNpc::BS_FLAG_FREEHANDS, "IF"},
        // A modifier hides the two flags.
        {oCNpc::BS_FLAG_INTERRUPTABLE | oCNpc::BS_MOD_HIDDEN, "H"},
        {oCNpc::BS_MOD_DRUNK, "D"},
        {oCNpc::BS_MOD_NUTS, "N"},
        {oCNpc::BS_MOD_BURNING, "B"},
        {oCNpc::BS_MOD_CONTROLLED, "C"},
        {oCNpc::BS_MOD_TRANSFORMED | oCNpc::BS_MOD_HIDDEN, "HT"},
    };
    for (const auto& s : states) {
        // A new NPC for each row keeps the bits of earlier rows out. It stands 100 cm from the
        // player, which gives the distance in the searched text.
        oCNpc* fresh = NewNpc("NPC_MAGE", zVECTOR3(0, 0, 100));
        fresh->SetBodyStateBits(s.bits);
        const std::string line = fresh->DebugTextLines(0, 0, 100)[1].text.ToChar();
        // The brackets are part of the search, so the letters must match completely: "(H)" would
        // not be found in a line that shows "(IH)".
        EXPECT_NE(line.find(std::string("(") + s.letters + ")   D:100 cm"), std::string::npos) << line;
    }
}

TEST_F(DebugTextTest, PlayerLineAndMissingGuildNames) {
    Start(false);
    // The player's list now holds the other NPC but not the player, so the player's own line still
    // says "no".
    player->AddToVobList(npc);
    const auto own = player->DebugTextLines(0, 0, 100);
    EXPECT_EQ(std::string(own[1].text.ToChar()).substr(0, 15), "P.detect : no  ");
    // Without TXT_GUILDS both guild lines say so.
    EXPECT_EQ(own[6].text, zSTRING("TrueGuild : Error : Missing guild-names !"));
    // Without a player the attitudes are neutral and nobody is detected.
    oplayer = nullptr;
    // Only the global pointer was cleared; the player object still exists and is released through
    // the list in TearDown.
    const auto alone = npc->DebugTextLines(0, 0, 100);
    EXPECT_EQ(alone[3].text, zSTRING("TempAttitude : neutral"));
    EXPECT_EQ(alone[4].text, zSTRING("PermAttitude : neutral"));
    EXPECT_EQ(std::string(alone[1].text.ToChar()).substr(0, 15), "P.detect : no  ");
}

}  // namespace

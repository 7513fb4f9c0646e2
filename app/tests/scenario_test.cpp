// The scenario reader: every step and check read with its values, and the
// refusals, each naming the line it found at fault.
#include "app/Scenario.h"
#include "engine/ui/zInput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace scenario;

// One scenario text goes through the reader in a single call, and the steps are then picked out by
// index. The indexes count steps, not lines, so a step inserted in the text shifts the index of
// whatever follows it, and both the total of 21 and the line numbers checked below have to be
// adjusted with it.
TEST(ScenarioReader, ReadsEveryStepWithItsValues) {
    // The adjacent literals join into one string of 23 lines. The first is a comment and the
    // second is blank, which leaves 23 - 2 = 21 steps. The third carries a comment after its step,
    // and the last ends in a carriage return and line feed.
    const char* text =
        "# a comment\n"
        "\n"
        "wait 30   # after the title\n"
        "at 100\n"
        "press KEY_RETURN\n"
        "hold keyUp 40\n"
        "down KEY_LSHIFT\n"
        "up KEY_LSHIFT\n"
        "type \"Ab 1?\"\n"
        "face NPC_BRAM within 90\n"
        "mark\n"
        "place WP_ROOM_CENTRE\n"
        "check moved 150.5\n"
        "check near WP_MOUTH 300 within 20\n"
        "check dialogue ended\n"
        "check topic \"Bram's ring\" \"lost his ring\"\n"
        "check items ItPo_Health >= 1\n"
        "check hitpoints NPC_GUARD < 40 within 500\n"
        "check bodystate NPC_GUARD 0\n"
        "check gone ItPo_Health\n"
        "check slot 2 \"At the mouth\"\n"
        "check restored\n"
        "check clock >= 08:05\r\n";
    Scenario s;
    std::string error;
    // ASSERT rather than EXPECT, here and for the count below: the checks that follow index
    // through a raw pointer without a bounds check, so a refused or shorter scenario has to end
    // the test first.
    ASSERT_TRUE(ReadScenario(text, s, error)) << error;
    ASSERT_EQ(s.steps.size(), 21u);
    const Step* st = s.steps.data();
    EXPECT_EQ(st[0].line, 3);
    EXPECT_EQ(st[0].kind, StepKind::Wait);
    EXPECT_EQ(st[0].frames, 30);
    // The number of an `at` step lands in the same field as the length of a `wait`, so the kind is
    // what tells the two apart.
    EXPECT_EQ(st[1].kind, StepKind::At);
    EXPECT_EQ(st[1].frames, 100);
    // A KEY_ name gives a key code with `logical` false, while keyUp gives a game action with
    // `logical` true. Whoever uses `code` has to look at the flag first, as the two are numbered
    // by different sets of constants.
    EXPECT_FALSE(st[2].key.logical);
    EXPECT_EQ(st[2].key.code, KEY_RETURN);
    EXPECT_TRUE(st[3].key.logical);
    EXPECT_EQ(st[3].key.code, GAME_UP);
    EXPECT_EQ(st[3].frames, 40);
    EXPECT_EQ(st[4].kind, StepKind::Down);
    EXPECT_EQ(st[5].kind, StepKind::Up);
    // A upper case (shift and A), b, blank, 1, ? (shift and /).
    ASSERT_EQ(st[6].typed.size(), 5u);
    // The codes stand for keys, not characters, so the case of a letter survives only in the shift
    // flag: 'A' is 30 with shift, 'b' is 48 without.
    EXPECT_EQ(st[6].typed[0].code, 30);
    EXPECT_TRUE(st[6].typed[0].shift);
    EXPECT_EQ(st[6].typed[1].code, 48);
    EXPECT_FALSE(st[6].typed[1].shift);
    EXPECT_EQ(st[6].typed[2].code, KEY_SPACE);
    EXPECT_EQ(st[6].typed[3].code, 2);
    EXPECT_EQ(st[6].typed[4].code, 53);
    EXPECT_TRUE(st[6].typed[4].shift);
    EXPECT_EQ(st[7].kind, StepKind::Face);
    EXPECT_EQ(st[7].name, "NPC_BRAM");
    // The limit after `within` is kept in `frames`, the field that also holds the length of a wait
    // or a hold.
    EXPECT_EQ(st[7].frames, 90);
    EXPECT_EQ(st[9].name, "WP_ROOM_CENTRE");
    EXPECT_EQ(st[10].check, CheckKind::Moved);
    EXPECT_DOUBLE_EQ(st[10].distance, 150.5);
    EXPECT_EQ(st[11].frames, 20);
    EXPECT_EQ(st[12].text, "ended");
    // The quotes are stripped, while the blank and the apostrophe inside them stay. The topic goes
    // into `name` and the words looked for go into `text`.
    EXPECT_EQ(st[13].name, "Bram's ring");
    EXPECT_EQ(st[13].text, "lost his ring");
    EXPECT_EQ(st[14].op, Compare::GreaterEqual);
    EXPECT_EQ(st[14].value, 1);
    // Here both numbers of one check are in play: 40 is the value compared against and 500 the
    // frames it may wait, so they must not end up in each other's field.
    EXPECT_EQ(st[15].op, Compare::Less);
    EXPECT_EQ(st[15].frames, 500);
    EXPECT_EQ(st[17].check, CheckKind::Gone);
    // A slot is identified by its number, so it goes into `value` and leaves `text` for the title.
    EXPECT_EQ(st[18].value, 2);
    EXPECT_EQ(st[18].text, "At the mouth");
    EXPECT_EQ(st[19].check, CheckKind::Restored);
    EXPECT_EQ(st[20].line, 23);
    EXPECT_EQ(st[20].check, CheckKind::Clock);
    // A time of day is stored as minutes since midnight, 08:05 as 485, so clock comparisons work
    // on one whole number. Reading it also shows that the carriage return before the line feed
    // does not spoil the last word of a line.
    EXPECT_EQ(st[20].value, 8 * 60 + 5);
}

// The strikes check: the kind, the comparison and the frames it may wait.
TEST(ScenarioReader, ReadsTheStrikesCheck) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(
        ReadScenario("check strikes hit >= 2\ncheck strikes parade = 0\ncheck strikes level > 1 within 50\n", s, error))
        << error;
    ASSERT_EQ(s.steps.size(), 3u);
    // The three arrays run parallel to the lines of the text: entry i of each belongs to step i.
    const char* const kinds[] = {"hit", "parade", "level"};
    const Compare ops[] = {Compare::GreaterEqual, Compare::Equal, Compare::Greater};
    const long values[] = {2, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.steps[i].check, CheckKind::Strikes);
        EXPECT_EQ(s.steps[i].text, kinds[i]);
        EXPECT_EQ(s.steps[i].op, ops[i]);
        EXPECT_EQ(s.steps[i].value, values[i]);
    }
    // The third line alone carries a `within`, so it is the one whose frames are looked at.
    EXPECT_EQ(s.steps[2].frames, 50);
}

// The checks of things, objects and screens: each with its names, words,
// comparison and value as written.
TEST(ScenarioReader, ReadsTheChecksOfThingsObjectsAndScreens) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(
        ReadScenario("check mana PC_HERO = 15 within 200\n"
                     "check gold PC_HERO >= 25\n"
                     "check equipped ITRW_BOW_SHORT yes\n"
                     "check state STOREROOM_DOOR != 0\n"
                     "check locked CHEST no\n"
                     "check contains CHEST ITMI_GOLD < 3\n"
                     "check cutscene DEMO_CORRIDOR running within 80\n"
                     "check selected ITPO_HEALTH\n"
                     "check focus LEVER within 20\n"
                     "check shown \"CURSOR UP\" within 5\n"
                     "check fightmode NPC_GUARD != 3\n"
                     "check readied ITRU_FIREBOLT yes within 60\n",
                     s, error))
        << error;
    ASSERT_EQ(s.steps.size(), 12u);
    // A reference into `s`, so it stays good as long as `s` is neither read into again nor
    // destroyed.
    const auto& st = s.steps;
    const CheckKind kinds[] = {CheckKind::Mana,   CheckKind::Gold,     CheckKind::Equipped,  CheckKind::State,
                               CheckKind::Locked, CheckKind::Contains, CheckKind::Cutscene,  CheckKind::Selected,
                               CheckKind::Focus,  CheckKind::Shown,    CheckKind::FightMode, CheckKind::Readied};
    // The index is printed because all twelve comparisons share this line, and a failure would
    // otherwise not say which check was read wrongly.
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(st[i].check, kinds[i]) << i;
    EXPECT_EQ(st[0].name, "PC_HERO");
    EXPECT_EQ(st[0].value, 15);
    EXPECT_EQ(st[0].frames, 200);
    EXPECT_EQ(st[1].op, Compare::GreaterEqual);
    EXPECT_EQ(st[2].name, "ITRW_BOW_SHORT");
    EXPECT_EQ(st[2].text, "yes");
    EXPECT_EQ(st[3].op, Compare::NotEqual);
    EXPECT_EQ(st[3].value, 0);
    EXPECT_EQ(st[4].text, "no");
    // `contains` names two things: the container goes into `name` and the item instance into
    // `text`, which leaves `value` for the count.
    EXPECT_EQ(st[5].name, "CHEST");
    EXPECT_EQ(st[5].text, "ITMI_GOLD");
    EXPECT_EQ(st[5].op, Compare::Less);
    EXPECT_EQ(st[5].value, 3);
    EXPECT_EQ(st[6].name, "DEMO_CORRIDOR");
    EXPECT_EQ(st[6].text, "running");
    EXPECT_EQ(st[6].frames, 80);
    EXPECT_EQ(st[7].name, "ITPO_HEALTH");
    EXPECT_EQ(st[8].name, "LEVER");
    // `shown` looks for words on the screen rather than a named object, so its argument is found
    // in `text`, not in `name`.
    EXPECT_EQ(st[9].text, "CURSOR UP");
    EXPECT_EQ(st[9].frames, 5);
    EXPECT_EQ(st[10].name, "NPC_GUARD");
    EXPECT_EQ(st[10].op, Compare::NotEqual);
    EXPECT_EQ(st[10].value, 3);
    EXPECT_EQ(st[11].name, "ITRU_FIREBOLT");
    EXPECT_EQ(st[11].text, "yes");
    EXPECT_EQ(st[11].frames, 60);
}

// Each refused text is paired with the start of its message. Where a line is at fault the message
// begins with its number; a scenario without steps has no such line and gets a message without
// one.
TEST(ScenarioReader, RefusesWhatItDoesNotUnderstandWithTheLine) {
    struct Case {
        // A std::string and not a character pointer, because one case holds a zero byte in the
        // middle, at which a pointer's text would end.
        std::string text;
        const char* error;
    };
    // Several numbers sit just outside their range: 0 and 100001 for frames 1 to 100000, slot 21
    // after 20, fight mode 8 after 7, and 65 letters where 64 are allowed. The zero byte case
    // gives its length of 11 explicitly; without it the string would stop at "ma" and be refused
    // as an unknown step instead.
    const Case cases[] = {
        {"wait 1\njump 3\n", "line 2: an unknown step 'jump'"},
        {"wait 0", "line 1: the frames must be a whole number from 1 to 100000, not '0'"},
        {"wait 100001", "line 1: the frames must be a whole number"},
        {"wait 12x", "line 1: the frames must be a whole number"},
        {"wait", "line 1: missing the frames"},
        {"wait 5 6", "line 1: unexpected '6' at the end"},
        {"press keyJump", "line 1: an unknown key 'keyJump'"},
        {"press KEY_", "line 1: an unknown key"},
        {"press KEY_F13", "line 1: an unknown key"},
        {"hold keyUp 0", "line 1: the frames must be a whole number"},
        {"type Hello", "line 1: expected the text in double quotes"},
        {"type \"Hello", "line 1: a text without its closing quote"},
        {"type \"a;b\"", "line 1: the character ';' cannot be typed"},
        {"type \"" + std::string(65, 'a') + "\"", "line 1: the text is longer than 64 characters"},
        {"\n\ncheck moved -3", "line 3: a distance must be a number from 0 to 1000000"},
        {"check moved nan", "line 1: a distance must be a number"},
        {"check near WP/ROOM 3", "line 1: a wrong object name 'WP/ROOM'"},
        {"check dialogue paused", "line 1: a dialogue is running or ended"},
        {"check items ItPo_Health ~ 1", "line 1: a comparison must be one of"},
        {"check hitpoints NPC_GUARD < 99999999999", "line 1: the value must be a whole number"},
        {"check slot 21 \"x\"", "line 1: the slot must be a whole number from 0 to 20"},
        {"check clock = 24:00", "line 1: a time is HH:MM"},
        {"check clock = 8:5", "line 1: a time is HH:MM"},
        {"check topic \"\" \"x\"", "line 1: an empty topic"},
        {"check restored within 0", "line 1: the frames of within must be a whole number from 1"},
        {"check restored after 3", "line 1: unexpected 'after'"},
        {"check weather", "line 1: an unknown check 'weather'"},
        {"check strikes kick > 0", "line 1: strikes are hit, parade or level, not 'kick'"},
        {"check strikes hit > -1", "line 1: the value must be a whole number"},
        {"check strikes level 3", "line 1: a comparison must be one of"},
        {"check topic \"a\x01\" \"x\"", "line 1: the topic holds a character that is not printable"},
        {"check mana PC_HERO 5", "line 1: a comparison must be one of"},
        {"check equipped ITRW_BOW_SHORT maybe", "line 1: yes or no, not 'maybe'"},
        {"check locked CHEST", "line 1: missing yes or no"},
        {"check fightmode PC_HERO = 8", "line 1: the fight mode must be a whole number from 0 to 7, not '8'"},
        {"check readied ITMW_SWORD", "line 1: missing yes or no"},
        {"check state LEVER = one", "line 1: the state must be a whole number"},
        {"check contains CHEST = 3", "line 1: a wrong instance name '='"},
        {"check cutscene DEMO_CORRIDOR paused", "line 1: a cutscene is running or ended, not 'paused'"},
        {"check focus LEVER.X", "line 1: a wrong object name 'LEVER.X'"},
        {"check shown \"\"", "line 1: an empty text"},
        {"mark\n" + std::string(600, ' ') + "mark", "line 2: longer than 512 characters"},
        {std::string("mark\nma\0rk", 11), "line 2: a zero byte"},
        {"# only a comment\n\n", "the scenario has no steps"},
        {"", "the scenario has no steps"},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so that neither steps nor a message left by the case before
        // can decide the result.
        Scenario s;
        std::string error;
        EXPECT_FALSE(ReadScenario(c.text, s, error)) << c.text;
        // rfind from position 0 can match only at the very start, so this tests for a prefix. The
        // table may therefore leave out the tail of a message, as "wait 100001" does with the
        // range and the offending word.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
        EXPECT_TRUE(s.steps.empty());
    }
}

TEST(ScenarioReader, BoundsTheFileAndTheNumberOfSteps) {
    Scenario s;
    std::string error;
    std::string many;
    // The limit of 5000 steps at five bytes each makes 25000 bytes, far below the file limit, so
    // the refusal that follows comes from the step count and not from the size.
    for (size_t i = 0; i < kMaxSteps; ++i) many += "mark\n";
    EXPECT_TRUE(ReadScenario(many, s, error)) << error;
    // Exactly the limit is accepted and one step more is refused, at the line of the first step
    // too many. The expected messages spell the limits out, so a change to either constant needs
    // its text changed here.
    EXPECT_FALSE(ReadScenario(many + "mark\n", s, error));
    EXPECT_EQ(error, "line 5001: more than 5000 steps");
    // One byte over the limit is also the most that LoadScenario in main.cpp reads from a file, so
    // an oversized file must be recognised at exactly this length. The text is nothing but line
    // ends, and the expected message shows that size is reported ahead of the lack of steps.
    EXPECT_FALSE(ReadScenario(std::string(kMaxFileBytes + 1, '\n'), s, error));
    EXPECT_EQ(error, "the scenario is larger than 256 KiB");
}

}  // namespace

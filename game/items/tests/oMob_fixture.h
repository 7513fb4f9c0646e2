// The script part the interactive-object tests and the mob fuzz target add
// to the item fixture: focus names, the body-state lists, state functions,
// a condition and the player's messages.
#pragma once

namespace mobtest {

inline constexpr const char* kMobScript =
    "CONST STRING MOBNAME_CHEST = \"Chest\"; CONST STRING MOBNAME_ALTE_TRUHE = \"Old chest\";\n"
    "CONST STRING MOBNAME_TRUHE_ALT = \"Chest, old\"; CONST STRING MOBNAME_DOOR_2 = \"Door\";\n"
    "CONST STRING MOBNAME_A_B = \"odd\"; CONST STRING MOBNAME_MOBNAME_CHEST = \"twice\";\n"
    "CONST INT GIL_SMITH = 7; CONST INT CALLS = 0; VAR INT LOG; VAR INT SELFSEEN; VAR INT ALLOW;\n"
    "CONST STRING MOB_NOTINTERRUPTABLE = \"DOOR,LEVER\"; CONST STRING MOB_SIT = \"BENCH,CHAIR\";\n"
    "CONST STRING MOB_LIE = \"BED\"; CONST STRING MOB_CLIMB = \"LADDER\";\n"
    "FUNC VOID OPENCHEST_S0() { LOG = LOG * 10 + 5; };\n"
    "FUNC VOID OPENCHEST_S1() { LOG = LOG * 10 + 1; };\n"
    "FUNC VOID OPENCHEST_S2() { LOG = LOG * 10 + 2; };\n"
    "FUNC INT MAYUSE() { SELFSEEN = SELF.ATTRIBUTE[3]; return ALLOW; };\n"
    "FUNC VOID PLAYER_MOB_TOO_FAR_AWAY() {}; FUNC VOID PLAYER_MOB_WRONG_SIDE() {};\n"
    "FUNC VOID PLAYER_MOB_MISSING_ITEM() {}; FUNC VOID PLAYER_MOB_ANOTHER_IS_USING() {};\n"
    // Locks: every G_PICKLOCK call appends a digit 1 + 2 * success + broken;
    // PLAYER_MOB_NEVER_OPEN is left out (its answer falls back to an animation).
    "VAR INT PICKS; VAR INT NOKEYS; FUNC VOID G_PICKLOCK(VAR INT SUCCESS, VAR INT BROKEN) {\n"
    "  PICKS = PICKS * 10 + 1 + 2 * SUCCESS + BROKEN; };\n"
    "FUNC VOID G_NOKEY() { NOKEYS = NOKEYS + 1; };\n"
    "FUNC VOID PLAYER_MOB_MISSING_KEY() {}; FUNC VOID PLAYER_MOB_MISSING_LOCKPICK() {};\n"
    "FUNC VOID PLAYER_MOB_MISSING_KEY_OR_LOCKPICK() {}; FUNC VOID PLAYER_PLUNDER_IS_EMPTY() {};\n"
    "CONST STRING MOBNAME_DOOR = \"Door\";\n"
    // The inventory title's currency label; the dummy generator's arrow.
    "CONST STRING NAME_CURRENCY = \"Coins: \";\n"
    "INSTANCE ARROW(ITEMPR) { NAME = \"Arrow\"; MAINFLAG = ITEM_KAT_MUN; FLAGS = 2097152; };\n"
    // An item used through a scheme of its own.
    "INSTANCE ITPO_DRINK(ITEMPR) { NAME = \"Drink\"; MAINFLAG = 128; SCHEME_NAME = \"POTION\"; };\n"
    // The reaction of a robbed NPC that catches the thief.
    "FUNC VOID ZS_CATCHTHIEF() {};\n"
    // A witness's reaction to a theft.
    "FUNC VOID ZS_ASSESSTHEFT() {};\n";

}  // namespace mobtest

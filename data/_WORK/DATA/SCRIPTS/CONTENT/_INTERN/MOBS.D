// Interactive objects: the names the focus shows, the body state of a
// user by scheme, and what the hero is told when a use is refused.

// Shown for an object whose focus name is "Lever", "Bench" and so on.
CONST STRING MOBNAME_LEVER = "Lever";
CONST STRING MOBNAME_BENCH = "Bench";
CONST STRING MOBNAME_CHEST = "Chest";
CONST STRING MOBNAME_DOOR = "Door";
CONST STRING MOBNAME_BED = "Bed";
CONST STRING MOBNAME_LADDER = "Ladder";

// Schemes whose users cannot be interrupted, sit, lie or climb (lists
// separated by ",").
CONST STRING MOB_NOTINTERRUPTABLE = "DOOR,LEVER,CHEST";
CONST STRING MOB_SIT = "BENCH,CHAIR,THRONE";
CONST STRING MOB_LIE = "BED";
CONST STRING MOB_CLIMB = "LADDER";

// The hero (SELF) is too far from every place at the object.
FUNC VOID PLAYER_MOB_TOO_FAR_AWAY() {
    PrintScreen("Too far away.", -1, -1, TEXT_FONT_10, 2);
};

// The way to the object's place is blocked.
FUNC VOID PLAYER_MOB_WRONG_SIDE() {
    PrintScreen("Not from this side.", -1, -1, TEXT_FONT_10, 2);
};

// The object needs an item the hero does not carry.
FUNC VOID PLAYER_MOB_MISSING_ITEM() {
    PrintScreen("Something is missing.", -1, -1, TEXT_FONT_10, 2);
};

// Someone else uses the object.
FUNC VOID PLAYER_MOB_ANOTHER_IS_USING() {
    PrintScreen("Someone is using it.", -1, -1, TEXT_FONT_10, 2);
};

// Locks: the key or the lock pick is missing, or the lock has neither.
FUNC VOID PLAYER_MOB_MISSING_KEY() {
    PrintScreen("The key is missing.", -1, -1, TEXT_FONT_10, 2);
};

FUNC VOID PLAYER_MOB_MISSING_LOCKPICK() {
    PrintScreen("A lock pick is missing.", -1, -1, TEXT_FONT_10, 2);
};

FUNC VOID PLAYER_MOB_MISSING_KEY_OR_LOCKPICK() {
    PrintScreen("A key or a lock pick is missing.", -1, -1, TEXT_FONT_10, 2);
};

FUNC VOID PLAYER_MOB_NEVER_OPEN() {
    PrintScreen("It cannot be opened.", -1, -1, TEXT_FONT_10, 2);
};

// The character (SELF) turned the pick once: success 1 when the turn was
// right, broken 1 when the pick broke. PICKLOCK_TURNS counts the turns and
// PICKLOCK_BROKEN the broken picks.
VAR INT PICKLOCK_TURNS;
VAR INT PICKLOCK_BROKEN;
FUNC VOID G_PICKLOCK(VAR INT success, VAR INT broken) {
    PICKLOCK_TURNS = PICKLOCK_TURNS + 1;
    if (broken) {
        PICKLOCK_BROKEN = PICKLOCK_BROKEN + 1;
        PrintScreen("The lock pick broke.", -1, -1, TEXT_FONT_10, 2);
    };
};

// Nothing left to take from a defeated character.
FUNC VOID PLAYER_PLUNDER_IS_EMPTY() {
    PrintScreen("Nothing to take.", -1, -1, TEXT_FONT_10, 2);
};

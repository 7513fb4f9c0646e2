// What runs when a game starts: once per new game (STARTUP_), and every time
// a world is entered or loaded (INIT_). A world adds functions of its own,
// named after it (STARTUP_DEMOLEVEL, INIT_DEMOLEVEL).

// The story's chapter, and how often a world was entered or loaded.
VAR INT CHAPTER;
VAR INT WORLDS_ENTERED;

FUNC VOID STARTUP_GLOBAL() {
    CHAPTER = 1;
};

FUNC VOID INIT_GLOBAL() {
    WORLDS_ENTERED = WORLDS_ENTERED + 1;
};

// The demo level's people and things. Each character starts at the
// waypoint its routine names for eight in the morning.
FUNC VOID STARTUP_DEMOLEVEL() {
    Wld_InsertNpc(NPC_BRAM, "WP_TERRAIN_EAST");
    Wld_InsertNpc(NPC_GUARD, "WP_MOUTH");
    Wld_InsertItem(ItPo_Health, "WP_ROOM_CENTRE");
    Wld_InsertItem(ITLSTORCH, "WP_ROOM_DOOR");
    Wld_InsertItem(ITWR_MAP_DEMOLEVEL, "WP_CORRIDOR");
    Wld_InsertItem(ITWR_BRAMSLETTER, "WP_ROOM_DOOR");
    // The key of the storeroom door and of the chest, beside the letter.
    Wld_InsertItem(ITKE_STOREROOM, "WP_ROOM_DOOR");
};

// How often the demo level was entered or loaded.
VAR INT DEMOLEVEL_ENTERED;

FUNC VOID INIT_DEMOLEVEL() {
    DEMOLEVEL_ENTERED = DEMOLEVEL_ENTERED + 1;
};

// What runs when a game starts: once per new game (STARTUP_), and every time
// a world is entered or loaded (INIT_). A world may add functions of its own,
// named after it (STARTUP_DEMOLEVEL, INIT_DEMOLEVEL).

FUNC VOID STARTUP_GLOBAL() {
};

FUNC VOID INIT_GLOBAL() {
};

// Called for every character that enters the world.
FUNC VOID B_REFRESHATINSERT() {
};

// Called once a day for every character but the player.
FUNC VOID B_REFRESHARMOR() {
};

// Functions the engine calls by name.

// Every character that enters the world (SELF), the dead included.
// A character comes back as it left: a hurt one keeps its hitpoints (loading
// a savegame and restarting the routines insert every character again).
FUNC VOID B_REFRESHATINSERT() {
};

// Once a day for every character but the hero (SELF).
FUNC VOID B_REFRESHARMOR() {
};

// The hero (SELF) cannot use the item (ITEM): the attribute and the value
// it asks for.
FUNC VOID G_CANNOTUSE(VAR INT isPlayer, VAR INT attribute, VAR INT needed) {
    if (isPlayer) {
        PrintScreen(ConcatStrings("Needed: ", IntToString(needed)), -1, -1, TEXT_FONT_10, 2);
    };
};

// The hero (SELF) cannot cast the spell of the rune or scroll (ITEM).
FUNC VOID G_CANNOTCAST(VAR INT isPlayer, VAR INT circleNeeded, VAR INT circle) {
    if (isPlayer) {
        PrintScreen(ConcatStrings("Magic circle needed: ", IntToString(circleNeeded)), -1, -1, TEXT_FONT_10, 2);
    };
};

// A character (SELF) waited for an answer that did not come.
FUNC VOID B_NPCBye() {
    AI_StopProcessInfos(self);
};

// The hero (SELF) has drawn a bow without arrows.
FUNC VOID PLAYER_RANGED_NO_AMMO() {
    PrintScreen("No arrows.", -1, -1, TEXT_FONT_10, 2);
};

// The six focus modes: what the hero can take into focus, by what he holds.
// Ranges in centimetres, angles in degrees; a priority below 0 switches a
// kind off, the higher priority wins.

PROTOTYPE FOCUS_DEFAULT(C_FOCUS) {
    npc_longrange = 0.0;
    npc_range1 = 0.0;
    npc_range2 = 600.0;
    npc_azi = 45.0;
    npc_elevdo = -45.0;
    npc_elevup = 45.0;
    npc_prio = 1;
    item_range1 = 0.0;
    item_range2 = 300.0;
    item_azi = 45.0;
    item_elevdo = -89.0;
    item_elevup = 45.0;
    item_prio = 0;
    mob_range1 = 0.0;
    mob_range2 = 300.0;
    mob_azi = 45.0;
    mob_elevdo = -45.0;
    mob_elevup = 45.0;
    mob_prio = 0;
};

// Empty hands: talk to people, take things, use objects.
INSTANCE Focus_Normal(FOCUS_DEFAULT) {
};

// A melee weapon drawn: only characters, close and in front.
INSTANCE Focus_Melee(FOCUS_DEFAULT) {
    npc_longrange = 1500.0;
    npc_range2 = 400.0;
    npc_azi = 60.0;
    item_prio = -1;
    mob_prio = -1;
};

// A bow drawn: characters far away.
INSTANCE Focus_Ranged(FOCUS_DEFAULT) {
    npc_range1 = 200.0;
    npc_range2 = 3000.0;
    npc_azi = 30.0;
    npc_elevdo = -60.0;
    npc_elevup = 60.0;
    item_prio = -1;
    mob_prio = -1;
};

// Throwing an item: characters and objects within a throw.
INSTANCE Focus_Throw_Item(FOCUS_DEFAULT) {
    npc_range2 = 1500.0;
    npc_azi = 30.0;
    item_prio = -1;
    mob_range2 = 1500.0;
    mob_azi = 30.0;
};

// Throwing an interactive object: characters only.
INSTANCE Focus_Throw_Mob(FOCUS_DEFAULT) {
    npc_range2 = 1500.0;
    npc_azi = 30.0;
    item_prio = -1;
    mob_prio = -1;
};

// A spell readied: characters far away, items for the spells that move them.
INSTANCE Focus_Magic(FOCUS_DEFAULT) {
    npc_range2 = 2500.0;
    npc_azi = 45.0;
    item_range2 = 1500.0;
    item_prio = -1;
    mob_prio = -1;
};

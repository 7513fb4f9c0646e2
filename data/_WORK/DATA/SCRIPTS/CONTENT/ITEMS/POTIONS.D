// Potions, and the keys that drink one. The crate stands in for a bottle.

CONST INT POTION_HEALTH = 30;

FUNC VOID UseItPo_Health() {
    Npc_ChangeAttribute(self, ATR_HITPOINTS, POTION_HEALTH);
};

INSTANCE ItPo_Health(C_ITEM) {
    name = "Healing potion";
    mainflag = ITEM_KAT_POTIONS;
    flags = ITEM_MULTI;
    material = MAT_GLAS;
    value = 20;
    visual = "POTION.3DS";
    scemeName = "POTION";
    on_state[0] = UseItPo_Health;
    description = name;
    text[1] = "Heals:";
    count[1] = POTION_HEALTH;
    text[5] = "Value:";
    count[5] = value;
};

// The potion keys: the hero (SELF) drinks a healing potion he carries.
FUNC VOID PLAYER_HOTKEY_LAME_POTION() {
    if (Npc_HasItems(self, ItPo_Health) > 0) {
        AI_UseItem(self, ItPo_Health);
    };
};

FUNC VOID PLAYER_HOTKEY_LAME_HEAL() {
    PLAYER_HOTKEY_LAME_POTION();
};

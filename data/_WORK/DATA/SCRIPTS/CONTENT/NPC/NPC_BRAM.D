// Bram, a villager: by day he stands in the fields east of the level's
// mouth, at night he sleeps in the room. He has something to ask of the
// hero (STORY\DIA_BRAM.D) and sells bread, arrows and a scroll.

FUNC VOID Rtn_Start_1() {
    TA_Stand(7, 20, "WP_TERRAIN_EAST");
    TA_Sleep(20, 7, "WP_ROOM_SOUTH");
};

INSTANCE NPC_BRAM(C_NPC) {
    id = 1;
    name[0] = "Bram";
    npcType = 1;
    guild = GIL_VILLAGER;
    level = 2;
    voice = 1;
    attribute[ATR_HITPOINTS] = 30;
    attribute[ATR_HITPOINTS_MAX] = 30;
    attribute[ATR_STRENGTH] = 8;
    attribute[ATR_DEXTERITY] = 8;
    fightTactic = FAI_HUMAN_COWARD;
    senses = 7;
    sensesRange = 2000;
    B_SetHumanVisual(self, 1, 1);
    dailyRoutine = Rtn_Start_1;
    // His goods, and gold of his own that he never sells.
    CreateInvItems(self, ItFo_Bread, 5);
    CreateInvItems(self, ItRw_Arrow, 20);
    CreateInvItem(self, ItSc_Light);
    CreateInvItems(self, ItMi_Gold, 50);
};

// Halvard, the guard at the mouth of the valley. He watches by day and
// keeps the door at night; whoever strikes him gets his sword.

FUNC VOID Rtn_Start_2() {
    TA_Guard(6, 22, "WP_MOUTH");
    TA_Stand(22, 6, "WP_ROOM_DOOR");
};

INSTANCE NPC_GUARD(C_NPC) {
    id = 2;
    name[0] = "Halvard";
    npcType = 1;
    guild = GIL_GUARD;
    level = 5;
    voice = 2;
    attribute[ATR_HITPOINTS] = 80;
    attribute[ATR_HITPOINTS_MAX] = 80;
    attribute[ATR_STRENGTH] = 25;
    attribute[ATR_DEXTERITY] = 15;
    protection[DAM_INDEX_EDGE] = 10;
    protection[DAM_INDEX_BLUNT] = 10;
    fightTactic = FAI_HUMAN_STRONG;
    senses = 7;
    sensesRange = 2000;
    B_SetHumanVisual(self, 2, 2);
    Npc_SetTalentSkill(self, NPC_TALENT_1H, 1);
    EquipItem(self, ItMw_Sword);
    // The guard also shoots.
    Npc_SetTalentSkill(self, NPC_TALENT_BOW, 1);
    EquipItem(self, ItRw_Bow_Short);
    CreateInvItems(self, ItRw_Arrow, 30);
    dailyRoutine = Rtn_Start_2;
};

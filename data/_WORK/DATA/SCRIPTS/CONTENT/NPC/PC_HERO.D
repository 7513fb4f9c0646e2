// The player: a human of the hero's guild with no magic, a short sword and
// a healing potion.

// A human's model, body and head.
FUNC VOID B_SetHumanVisual(VAR C_NPC slf, VAR INT bodyTex, VAR INT headTex) {
    Mdl_SetVisual(slf, "HUMANS.MDS");
    Mdl_SetVisualBody(slf, "HUM_BODY", bodyTex, 0, "HUM_HEAD", headTex, 0, -1);
};

INSTANCE PC_HERO(C_NPC) {
    name[0] = "Tarvos";
    npcType = 0;
    guild = GIL_HERO;
    level = 1;
    voice = 0;
    attribute[ATR_HITPOINTS] = 40;
    attribute[ATR_HITPOINTS_MAX] = 40;
    attribute[ATR_MANA] = 0;
    attribute[ATR_MANA_MAX] = 0;
    attribute[ATR_STRENGTH] = 10;
    attribute[ATR_DEXTERITY] = 10;
    xpNext = 500;
    senses = 7;
    sensesRange = 2000;
    B_SetHumanVisual(self, 0, 0);
    EquipItem(self, ItMw_Sword);
    CreateInvItem(self, ItPo_Health);
};

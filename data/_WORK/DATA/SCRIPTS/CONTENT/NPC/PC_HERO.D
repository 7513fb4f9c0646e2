// The player: a human of the hero's guild with a short sword, a short bow
// in his pack, a healing potion, a fire-bolt rune and a light scroll, and
// mana for a few spells.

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
    attribute[ATR_MANA] = 20;
    attribute[ATR_MANA_MAX] = 20;
    attribute[ATR_STRENGTH] = 10;
    attribute[ATR_DEXTERITY] = 10;
    xpNext = 500;
    senses = 7;
    sensesRange = 2000;
    B_SetHumanVisual(self, 0, 0);
    EquipItem(self, ItMw_Sword);
    CreateInvItem(self, ItRw_Bow_Short);
    CreateInvItem(self, ItPo_Health);
    // The rune and the scroll lie in the spell book on the first two spell
    // keys ("4" and "5").
    EquipItem(self, ItRu_FireBolt);
    EquipItem(self, ItSc_Light);
};

// Weapons. The module has no weapon meshes yet: the crate stands in.

INSTANCE ItMw_Sword(C_ITEM) {
    name = "Short sword";
    mainflag = ITEM_KAT_NF;
    flags = ITEM_SWD;
    material = MAT_METAL;
    value = 50;
    damageTotal = 12;
    damageType = DAM_EDGE;
    range = 100;
    cond_atr[2] = ATR_STRENGTH;
    cond_value[2] = 5;
    visual = "SWORD.3DS";
    description = name;
    text[2] = "Damage:";
    count[2] = damageTotal;
    text[3] = "Strength needed:";
    count[3] = cond_value[2];
    text[5] = "Value:";
    count[5] = value;
};

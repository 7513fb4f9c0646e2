// Supplies of the demo module: money, a bow with its arrows, food, a lock
// pick, a key, a rune and a scroll. Main flags and flag bits are written as
// numbers: 1 other, 4 ranged weapon, 8 munition, 32 food, 512 rune or scroll;
// 2097152 stackable, 524288 bow, 4096 mission item. No item meshes yet: the
// crate stands in.

INSTANCE ITMI_GOLD(C_ITEM) {
    name = "Gold";
    mainflag = 1;
    flags = 2097152;
    value = 1;
    visual = "COIN.3DS";
    material = 2;
    description = "Gold";
    text[5] = "Value:";
};

INSTANCE ITRW_ARROW(C_ITEM) {
    name = "Arrow";
    mainflag = 8;
    flags = 2097152;
    value = 1;
    damagetype = 8;
    damagetotal = 10;
    visual = "ARROW.3DS";
    material = 0;
    description = "Arrow";
    text[5] = "Value:";
    count[5] = value;
};

INSTANCE ITRW_BOW_SHORT(C_ITEM) {
    name = "Short bow";
    mainflag = 4;
    flags = 524288;
    value = 60;
    damagetype = 8;
    damagetotal = 20;
    munition = ITRW_ARROW;
    range = 1500;
    visual = "BOW.3DS";
    material = 0;
    description = "Short bow";
    text[1] = "Damage:";
    count[1] = 20;
};

INSTANCE ITFO_BREAD(C_ITEM) {
    name = "Bread";
    mainflag = 32;
    flags = 2097152;
    value = 4;
    nutrition = 10;
    visual = "LOAF.3DS";
    material = 0;
    description = "Bread";
    text[1] = "Hit points:";
    count[1] = 10;
    text[5] = "Value:";
    count[5] = value;
};

INSTANCE ITKE_LOCKPICK(C_ITEM) {
    name = "Lock pick";
    mainflag = 1;
    flags = 2097152;
    value = 10;
    visual = "KEY.3DS";
    material = 2;
    description = "Lock pick";
};

INSTANCE ITKE_STOREROOM(C_ITEM) {
    name = "Storeroom key";
    mainflag = 1;
    flags = 4096;
    value = 0;
    visual = "KEY.3DS";
    material = 2;
    description = "Storeroom key";
    text[0] = "Opens the storeroom.";
};

INSTANCE ITRU_FIREBOLT(C_ITEM) {
    name = "Rune";
    mainflag = 512;
    flags = 0;
    value = 300;
    spell = 3;
    visual = "RUNE.3DS";
    material = 1;
    description = "Fire bolt";
};

INSTANCE ITSC_LIGHT(C_ITEM) {
    name = "Scroll";
    mainflag = 512;
    flags = 2097152;
    value = 20;
    spell = 1;
    visual = "SHEET.3DS";
    material = 3;
    description = "Light";
    text[5] = "Value:";
    count[5] = value;
};

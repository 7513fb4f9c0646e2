// Texts the engine shows: guild names, talents and attributes on the
// status screen, spell names.

// Guild names, by guild number.
CONST STRING TXT_GUILDS[62] = {
    "",
    "Wanderer",
    "Villager",
    "Guard",
    "Meatbug",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
};

// Talent names, by talent number.
CONST STRING TXT_TALENTS[22] = {
    "",
    "One-handed",
    "Two-handed",
    "Bow",
    "Crossbow",
    "Picking locks",
    "",
    "Magic circle",
    "Sneaking",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
};

// What each talent does.
CONST STRING TXT_TALENTS_DESC[22] = {
    "",
    "Fighting with one-handed weapons",
    "Fighting with two-handed weapons",
    "Shooting with a bow",
    "Shooting with a crossbow",
    "Opening locks without a key",
    "",
    "The circles of magic one may cast",
    "Moving without a sound",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
};

// The skill levels of each talent.
CONST STRING TXT_TALENTS_SKILLS[22] = {
    "",
    "-|Trained|Master",
    "-|Trained|Master",
    "-|Trained|Master",
    "-|Trained|Master",
    "-|Learned",
    "",
    "-|1|2|3|4|5|6",
    "-|Learned",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
};

// Attribute descriptions, by attribute index: the status screen shows them
// as the attributes' titles, beside their values.
CONST STRING TXT_ATTRIBUTE_DESC[8] = {
    "Life",
    "",
    "Mana",
    "",
    "Strength",
    "Dexterity",
    "",
    ""
};

// Spell names, by spell number.
CONST STRING TXT_SPELLS[4] = {
    "",
    "Light",
    "",
    "Fire bolt"
};

// Effect names of the spells, by spell number.
CONST STRING spellFXInstanceNames[4] = {
    "Default",
    "Light",
    "Default",
    "Firebolt"
};

// Casting animation letters of the spells, by spell number.
CONST STRING spellFXAniLetters[4] = {
    "FBT",
    "SLE",
    "FBT",
    "FBT"
};

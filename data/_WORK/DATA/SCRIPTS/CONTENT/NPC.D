// The character class of the demo module. Its members lie exactly where the
// engine reads them (660 bytes; every string takes 20).

CLASS C_NPC {
    VAR INT id;
    VAR STRING name[5];
    VAR STRING slot;
    VAR INT npcType;
    VAR INT flags;
    VAR INT attribute[8];
    VAR INT hitChance[5];
    VAR INT protection[8];
    VAR INT damage[8];
    VAR INT damageType;
    VAR INT guild;
    VAR INT level;
    VAR INT mission[5];
    VAR INT fightTactic;
    VAR INT fightMode;
    VAR INT voice;
    VAR INT voicePitch;
    VAR INT bodyMass;
    VAR FUNC dailyRoutine;
    VAR FUNC startAiState;
    VAR STRING spawnPoint;
    VAR INT respawnTime;
    VAR INT senses;
    VAR INT sensesRange;
    VAR INT aiVar[70];
    VAR STRING wp;
    VAR INT xp;
    VAR INT xpNext;
    VAR INT lp;
    VAR INT bodyStateInterruptableOverride;
    VAR INT noFocus;
};

CONST INT ATR_HITPOINTS = 0;
CONST INT ATR_HITPOINTS_MAX = 1;
CONST INT ATR_MANA = 2;
CONST INT ATR_MANA_MAX = 3;
CONST INT ATR_STRENGTH = 4;
CONST INT ATR_DEXTERITY = 5;

// The characters a script function is called for and about.
INSTANCE SELF(C_NPC);
INSTANCE OTHER(C_NPC);
INSTANCE VICTIM(C_NPC);
INSTANCE HERO(C_NPC);

// The player.
INSTANCE PC_HERO(C_NPC) {
    name[0] = "Tarvos";
    guild = 1;
    level = 1;
    attribute[ATR_HITPOINTS] = 40;
    attribute[ATR_HITPOINTS_MAX] = 40;
    attribute[ATR_STRENGTH] = 10;
    attribute[ATR_DEXTERITY] = 10;
    xpNext = 500;
};

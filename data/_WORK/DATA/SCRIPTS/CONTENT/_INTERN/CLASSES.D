// The script classes of the demo module. The engine reads every member by
// its place in the class: the order, the types and the array sizes are fixed
// (4 bytes for an int, float or function, 20 for a string).

// A character (660 bytes).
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

// An item: weapons, armour, potions, lights, documents. The engine reads the
// members by their place (504 bytes).
CLASS C_ITEM {
    VAR INT id;
    VAR STRING name;
    VAR STRING nameID;
    VAR INT hp;
    VAR INT hp_max;
    VAR INT mainflag;
    VAR INT flags;
    VAR INT weight;
    VAR INT value;
    VAR INT damageType;
    VAR INT damageTotal;
    VAR INT damage[8];
    VAR INT wear;
    VAR INT protection[8];
    VAR INT nutrition;
    VAR INT cond_atr[3];
    VAR INT cond_value[3];
    VAR INT change_atr[3];
    VAR INT change_value[3];
    VAR INT mag_circle;
    VAR FUNC on_equip;
    VAR FUNC on_unequip;
    VAR FUNC on_state[4];
    VAR INT owner;
    VAR INT ownerGuild;
    VAR INT disguiseGuild;
    VAR STRING visual;
    VAR STRING visual_change;
    VAR INT visual_skin;
    VAR STRING scemeName;
    VAR INT material;
    VAR INT munition;
    VAR INT spell;
    VAR INT range;
    VAR INT reserved;
    VAR STRING description;
    VAR STRING text[6];
    VAR INT count[6];
    VAR INT inv_zbias;
    VAR INT inv_rotx;
    VAR INT inv_roty;
    VAR INT inv_rotz;
    VAR INT inv_animate;
};

// One piece of dialogue an NPC offers the hero (48 bytes).
CLASS C_INFO {
    VAR INT npc;
    VAR INT nr;
    VAR INT important;
    VAR FUNC condition;
    VAR FUNC information;
    VAR STRING description;
    VAR INT trade;
    VAR INT permanent;
};

// How an NPC answers an item handed to it (28 bytes).
CLASS C_ITEMREACT {
    VAR INT npc;
    VAR INT trade_item;
    VAR INT trade_amount;
    VAR INT requested_cat;
    VAR INT requested_item;
    VAR INT requested_amount;
    VAR FUNC reaction;
};

// A focus mode: how far away and at which angles characters, items and
// interactive objects can be taken into focus, and which kind wins.
CLASS C_FOCUS {
    VAR FLOAT npc_longrange;
    VAR FLOAT npc_range1;
    VAR FLOAT npc_range2;
    VAR FLOAT npc_azi;
    VAR FLOAT npc_elevdo;
    VAR FLOAT npc_elevup;
    VAR INT npc_prio;
    VAR FLOAT item_range1;
    VAR FLOAT item_range2;
    VAR FLOAT item_azi;
    VAR FLOAT item_elevdo;
    VAR FLOAT item_elevup;
    VAR INT item_prio;
    VAR FLOAT mob_range1;
    VAR FLOAT mob_range2;
    VAR FLOAT mob_azi;
    VAR FLOAT mob_elevdo;
    VAR FLOAT mob_elevup;
    VAR INT mob_prio;
};

// A voice: for every line any character can say, the output unit this voice
// plays. Every member is a string.
CLASS C_SVM {
    VAR STRING Greetings;
    VAR STRING Goodbye;
    VAR STRING WhatDoYouWant;
    VAR STRING DieEnemy;
    VAR STRING YouDefeatedMe;
    VAR STRING ThiefCaught;
    VAR STRING NotNow;
    VAR STRING Aargh;
};

// The settings of one spell (48 bytes).
CLASS C_SPELL {
    VAR FLOAT time_per_mana;
    VAR INT damage_per_level;
    VAR INT damageType;
    VAR INT spellType;
    VAR INT canTurnDuringInvest;
    VAR INT canChangeTargetDuringInvest;
    VAR INT isMultiEffect;
    VAR INT targetCollectAlgo;
    VAR INT targetCollectType;
    VAR INT targetCollectRange;
    VAR INT targetCollectAzi;
    VAR INT targetCollectElev;
};

// The characters and the item a script function is called for and about.
INSTANCE SELF(C_NPC);
INSTANCE OTHER(C_NPC);
INSTANCE VICTIM(C_NPC);
INSTANCE HERO(C_NPC);
INSTANCE ITEM(C_ITEM);

// The spells: their settings (SPELL_ followed by the effect name of
// spellFXInstanceNames) and the mana rules while a spell is invested.

CONST INT SPL_STATUS_DONTINVEST = 0;
CONST INT SPL_STATUS_CANINVEST = 1;
CONST INT SPL_STATUS_SENDCAST = 2;
CONST INT SPL_STATUS_SENDSTOP = 3;
CONST INT SPL_STATUS_NEXTLEVEL = 4;

CONST INT TARGET_COLLECT_NONE = 0;
CONST INT TARGET_COLLECT_FOCUS = 4;
CONST INT TARGET_TYPE_NPCS = 4;

PROTOTYPE SPELL_PROTOTYPE(C_SPELL) {
    time_per_mana = 500.0;
    damage_per_level = 0;
    damageType = DAM_MAGIC;
    spellType = 0;
    canTurnDuringInvest = 1;
    canChangeTargetDuringInvest = 1;
    isMultiEffect = 0;
    targetCollectAlgo = TARGET_COLLECT_FOCUS;
    targetCollectType = TARGET_TYPE_NPCS;
    targetCollectRange = 10000;
    targetCollectAzi = 60;
    targetCollectElev = 60;
};

INSTANCE SPELL_DEFAULT(SPELL_PROTOTYPE) {
};

// A light over the caster's head: no target.
INSTANCE SPELL_LIGHT(SPELL_PROTOTYPE) {
    targetCollectAlgo = TARGET_COLLECT_NONE;
    canTurnDuringInvest = 0;
};

// One invest step costs one point of mana; the spell is ready after it.
FUNC INT SPELL_PROCESSMANA(VAR INT manaInvested) {
    if (self.attribute[ATR_MANA] < 1) {
        return SPL_STATUS_DONTINVEST;
    };
    self.attribute[ATR_MANA] = self.attribute[ATR_MANA] - 1;
    return SPL_STATUS_SENDCAST;
};

// Letting go of the key casts a spell that is ready, else puts it away.
FUNC INT SPELL_PROCESSMANA_RELEASE(VAR INT manaInvested) {
    if (manaInvested > 0) {
        return SPL_STATUS_SENDCAST;
    };
    return SPL_STATUS_SENDSTOP;
};
